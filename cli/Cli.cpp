#include "cli/Cli.h"

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>

#include "app/MainForm.h"
#include "app/Program.h"
#include "app/SettingsForm.h"
#include "cli/Commands.h"
#include "link/FileAccess.h"
#include "link/Trace.h"
#include "ui/ShownText.h"

namespace orvo::cli {

namespace {

// Atomic: the signal may be handled on any thread of the process (the receive thread too).
std::atomic<HeadlessApplication*> gInterruptTarget{nullptr};
// The first of SIGINT, SIGTERM and SIGHUP that came; the exit status is 128 + its number.
std::atomic<int> gInterruptSignal{0};

// SIGINT, SIGTERM and SIGHUP all act as CANCEL: the run then ends the way a cancel ends it,
// removing what it had half written, instead of dying in the middle.
extern "C" void OnInterruptSignal(int sig) {
    int none = 0;
    gInterruptSignal.compare_exchange_strong(none, sig);
    if (HeadlessApplication* target = gInterruptTarget.load()) target->RequestInterrupt();
}

void CatchInterruptSignals() {
    struct sigaction action {};
    action.sa_handler = OnInterruptSignal;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, sig);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

constexpr std::string_view kProgrammingSuccessful = "Programming Successful!";

struct Options {
    std::string Port = "COM1";
    std::string UnitType = "quillfern";
    bool OverrideBaud = false;
    std::string Ini;
    std::string Trace;
};

// COM1..COM6 by number, anything else is a device path mapped onto COM1.
struct PortChoice {
    uint16_t Number = 1;
    std::string DevicePath;
};

std::optional<PortChoice> ParsePort(const std::string& text) {
    if (text.size() == 4 && (text.rfind("COM", 0) == 0 || text.rfind("com", 0) == 0) &&
        text[3] >= '1' && text[3] <= '6')
        return PortChoice{static_cast<uint16_t>(text[3] - '0'), {}};
    if (text.find('/') != std::string::npos) return PortChoice{1, text};
    return std::nullopt;
}

// Said once on stderr, in one write (it may come from the receive thread); the command goes on.
std::function<void(int)> TraceFailureReport(const Options& options) {
    const std::string name = options.Trace == "-" ? "stderr" : options.Trace;
    return [name](int error) {
        const std::string text = "Cannot write the trace to " + name + ": " +
                                 std::strerror(error) +
                                 ". The trace ends here; the command goes on.\n";
        [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, text.data(), text.size());
    };
}

// A word where a command belongs that names none: say so and list the commands there, instead
// of asking for one. True when it did.
bool ReportUnknownCommand(const CLI::App& cli) {
    // The innermost command given; a word it does not take falls through to the top.
    const CLI::App* at = &cli;
    std::string path;
    for (bool deeper = true; deeper;) {
        deeper = false;
        for (const CLI::App* sub : at->get_subcommands({})) {
            if (!sub->parsed()) continue;
            at = sub;
            path += sub->get_name() + " ";
            deeper = true;
            break;
        }
    }
    const std::vector<const CLI::App*> subs = at->get_subcommands({});
    if (subs.empty()) return false;
    std::string names;
    for (const CLI::App* sub : subs) names += (names.empty() ? "" : ", ") + sub->get_name();
    const std::string list = std::string(" The commands") +
                             (path.empty() ? "" : " of " + path.substr(0, path.size() - 1)) +
                             " are: " + names + " (OrvoUpdate --help).";
    for (const std::string& word : cli.remaining(true)) {
        if (word.empty() || word[0] == '-') continue;
        std::cerr << "Unknown command \"" << path << word << "\"." << list << std::endl;
        return true;
    }
    if (!cli.remaining(true).empty()) return false;  // an unknown option: CLI11 says which
    std::cerr << "No command given." << list << std::endl;
    return true;
}

}  // namespace

CliOutput::CliOutput(bool terminal) : terminal_(terminal) {}

CliOutput::~CliOutput() {
    FinishBar();
}

void CliOutput::WatchStatus(Label& status) {
    status.Subscribe([this, &status] {
        if (!status.Caption().empty() && status.Caption() != lastPhase_) Phase(status.Caption());
    });
}

void CliOutput::WatchProgress(ProgressBar& bar) {
    bar_ = &bar;
    bar.Subscribe([this] { DrawBar(); });
}

void CliOutput::WatchCounter(Label& counter) {
    counters_.push_back(&counter);
    counter.Subscribe([this] { DrawBar(); });
}

void CliOutput::Phase(std::string_view text) {
    lastPhase_ = std::string(text);
    Line(text);
}

void CliOutput::Line(std::string_view text) {
    FinishBar();
    std::cerr << text << std::endl;
}

void CliOutput::FinishBar() {
    if (!barShown_) return;
    std::cerr << '\n' << std::flush;
    barShown_ = false;
}

void CliOutput::DrawBar() {
    if (!terminal_ || bar_ == nullptr) return;
    const int32_t span = bar_->Max() - bar_->Min();
    const double fraction = span > 0 ? double(bar_->Position() - bar_->Min()) / span : 0.0;
    constexpr int kWidth = 40;
    const int filled = static_cast<int>(fraction * kWidth + 0.5);
    std::string line = "\r[" + std::string(size_t(filled), '#') +
                       std::string(size_t(kWidth - filled), '.') + "] " +
                       std::to_string(static_cast<int>(fraction * 100 + 0.5)) + "%";
    for (const Label* counter : counters_)
        if (counter->Visible()) line += "  " + counter->Caption();
    line += "\x1b[K";
    std::cerr << line << std::flush;
    barShown_ = true;
}

CancelOnInterrupt::CancelOnInterrupt(HeadlessApplication& app, Button& cancel,
                                     const uint8_t& cancelRequested, std::function<void()> click)
    : app_(app),
      cancel_(cancel),
      cancelRequested_(cancelRequested),
      click_(std::move(click)),
      previous_(std::move(app.OnInterrupt)),
      subscription_(cancel.Subscribe([this] { ClickIfWanted(); })) {
    app_.OnInterrupt = [this] {
        if (previous_) previous_();
        wanted_ = true;
        ClickIfWanted();
    };
}

CancelOnInterrupt::~CancelOnInterrupt() {
    cancel_.Unsubscribe(subscription_);
    app_.OnInterrupt = std::move(previous_);
}

void CancelOnInterrupt::ClickIfWanted() {
    if (wanted_ && cancel_.Enabled() && cancelRequested_ == 0) click_();
}

int ExitStatusFor(const std::vector<MessageRecord>& messages) {
    int status = kExitDone;
    for (const MessageRecord& m : messages) {
        if (m.Text == kCouldNotOpenPort) return kExitPortError;
        if (m.Caption == "File Error" || m.Caption == "Settings Error" || m.Caption == "ERROR")
            status = kExitBadInput;
        else if (m.Caption == "Error" && status == kExitDone)
            status = kExitFailed;
    }
    return status;
}

namespace {

int RunVersion(Program& program, HeadlessApplication& app) {
    TMainScreen& main = program.MainScreen;
    main.VersionBitBtnClick();
    if (const int status = ExitStatusFor(app.Messages); status != kExitDone) return status;
    // The unit's text, with its control characters shown as \xNN so that none reaches the
    // terminal (or whatever later shows the output) as a command, and it stays one line.
    std::cout << EscapeControls(main.UnitLabel.Caption()) << std::endl;
    return kExitDone;
}

int RunCapture(Program& program, HeadlessApplication& app, const std::string& file,
               CliOutput& out) {
    TMainScreen& main = program.MainScreen;
    main.CaptureBitBtnClick();
    if (const int status = ExitStatusFor(app.Messages); status != kExitDone) return status;
    if (!main.Image1.Picture()) {
        out.Line("The unit's screen has an unrecognised format; no file written.");
        return kExitFailed;
    }
    app.OnFileDialog = [&file](FileDialog& dialog) {
        dialog.FileName = file;
        return true;
    };
    main.SaveBitBtnClick();
    if (!app.Messages.empty()) return kExitBadInput;
    out.Line("Screen saved to " + file);
    return kExitDone;
}

int RunRxTest(Program& program, HeadlessApplication& app, CliOutput& out) {
    program.MainScreen.RXtestBitBtnClick();
    if (const int status = ExitStatusFor(app.Messages); status != kExitDone) return status;
    out.Line("Probe request sent.");
    return kExitDone;
}

}  // namespace

int RunCli(int argc, char** argv) {
    CLI::App cli{"OrvoUpdate: service tool for the units on a serial cable", "OrvoUpdate"};
    cli.fallthrough();
    cli.require_subcommand(1);
    Options options;
    cli.add_option("--port", options.Port,
                   "COM1..COM6, or a device path such as /dev/ttyUSB0 (default COM1)");
    cli.add_option("--unit-type", options.UnitType, "quillfern (default) or zeph")
        ->check(CLI::IsMember({"quillfern", "zeph"}, CLI::ignore_case));
    cli.add_flag("--override-baud", options.OverrideBaud,
                 "send firmware at the unit's default baud rate");
    cli.add_option("--ini", options.Ini,
                   "configuration file (default: the first of OrvoUpdate.ini beside the "
                   "executable, in $XDG_CONFIG_HOME/OrvoUpdate, in /etc/orvoupdate)");
    cli.add_option("--trace", options.Trace,
                   "timestamped hex dump of the wire traffic (- for "
                   "stderr)");

    auto* version = cli.add_subcommand("version", "print the unit's version text on stdout");
    std::string captureFile;
    auto* capture = cli.add_subcommand("capture",
                                       "capture the unit's screen and save it as a "
                                       "bitmap, or as PNG when FILE ends in .png");
    capture->add_option("FILE", captureFile, "bitmap file (.bmp) or PNG file (.png)")->required();
    auto* rxtest = cli.add_subcommand("rxtest", "send the probe request (receive test)");
    std::vector<CommandSpec> extra = ExtraCommands(cli);

    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const bool commandMissing = dynamic_cast<const CLI::RequiredError*>(&e) != nullptr ||
                                    dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr;
        if (commandMissing && ReportUnknownCommand(cli)) return kExitBadInput;
        const int code = cli.exit(e);
        return code == 0 ? kExitDone : kExitBadInput;
    }

    const std::optional<PortChoice> port = ParsePort(options.Port);
    if (!port) {
        std::cerr << "Unknown port " << options.Port << ": use COM1..COM6 or a device path."
                  << std::endl;
        return kExitBadInput;
    }

    int traceFd = -1;
    if (options.Trace == "-") {
        traceFd = STDERR_FILENO;
    } else if (!options.Trace.empty()) {
        traceFd = OpenTraceFile(options.Trace);
        if (traceFd < 0) {
            const int error = errno;
            std::cerr << "Cannot create trace file " << options.Trace << ": "
                      << (error == ELOOP   ? "it is a symbolic link; give the file itself."
                          : error == ENXIO ? "nothing reads it (a fifo without a reader?)."
                                           : std::strerror(error))
                      << std::endl;
            return kExitBadInput;
        }
    }

    HeadlessApplication app;
    CliOutput out(isatty(STDERR_FILENO) != 0);
    app.OnMessage = [&out](const MessageRecord& m) {
        if (m.Text == kProgrammingSuccessful) {
            out.FinishBar();
            std::cout << m.Text << std::endl;
        } else {
            out.Line(m.Text);
            if (!m.Detail.empty()) out.Line(m.Detail);
        }
    };
    gInterruptTarget = &app;
    CatchInterruptSignals();

    int status = kExitDone;
    bool interrupted = false;
    {
        Program program(app);
        TMainScreen& main = program.MainScreen;
        // An interrupt ends a reply wait or a write at once; a command with a CANCEL button
        // clicks it too.
        app.OnInterrupt = [&interrupted, &main] {
            interrupted = true;
            if (!main.Serial) return;
            main.Serial->StartTimer(0);
            main.Serial->CutWrite();
        };
        if (!options.Ini.empty()) main.ConfigPathOverride = options.Ini;
        main.PrepareSerial = [&](SerialClass& serial) {
            if (!port->DevicePath.empty()) serial.MapPort(port->Number, port->DevicePath);
            if (traceFd >= 0)
                serial.SetTrace(MakeFdTraceSink(traceFd, TraceFailureReport(options)));
        };
        // The options take effect as the settings dialog's OK would, before the port is
        // first opened.
        main.BeforeFirstOpen = [&](TMainScreen& screen) {
            TSettingsScreen& settings = *screen.SettingsScreen;
            settings.FormShow();
            settings.RadioGroupComPort.SetItemIndex(port->Number - 1);
            settings.RadioGroupUnitType.SetItemIndex(
                CLI::detail::to_lower(options.UnitType) == "zeph" ? 1 : 0);
            settings.CheckBoxBaudOverride.SetChecked(options.OverrideBaud);
            settings.BitBtnOKClick();
        };

        if (!program.Create()) {
            status = kExitBadInput;
        } else if (version->parsed()) {
            status = RunVersion(program, app);
        } else if (capture->parsed()) {
            status = RunCapture(program, app, captureFile, out);
        } else if (rxtest->parsed()) {
            status = RunRxTest(program, app, out);
        } else {
            for (CommandSpec& command : extra)
                if (command.Subcommand->parsed()) status = command.Run(program, app, out);
        }
        out.FinishBar();
    }
    gInterruptTarget = nullptr;
    if (traceFd > STDERR_FILENO) close(traceFd);
    if (const int sig = gInterruptSignal.load()) return kExitSignalBase + sig;
    return interrupted ? kExitInterrupted : status;
}

}  // namespace orvo::cli
