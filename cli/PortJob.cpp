#include "cli/PortJob.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iostream>
#include <memory>
#include <mutex>

#include "app/MainForm.h"
#include "app/SettingsForm.h"
#include "cli/JobCheck.h"
#include "cli/ReplyDetail.h"
#include "cli/UnitCheck.h"
#include "link/Trace.h"
#include "link/UnitTypes.h"
#include "platform/FileAccess.h"
#include "platform/Files.h"
#include "platform/Interrupts.h"
#include "program/Program.h"
#include "ui/ShownText.h"

namespace orvo::cli {

namespace {

constexpr std::string_view kProgrammingSuccessful = "Programming Successful!";
constexpr std::string_view kUpdateInterruptedNote =
    "The unit may still be busy with the unfinished update; run the update again.";

// Records printed on stdout by several ports come out whole.
std::mutex gStdoutLock;

void PrintRecordLine(const std::string& line) {
    std::lock_guard<std::mutex> guard(gStdoutLock);
    std::cout << line << std::endl;
}

// Said once on stderr, in one write (it may come from the receive thread); the command goes on.
// Stderr may be the very pipe that took no more of the trace: the text goes through a
// description of its own, taken now, and waits for room no longer than a trace line does. (On
// Linux the trace left room for it; a Windows pipe cannot tell its room, so there a pipe that
// stays full loses it rather than stall the job.)
std::function<void(int)> TraceFailureReport(const std::string& trace) {
    constexpr uint32_t kRoomWaitMs = 50;
    const std::string name = trace == "-" ? "stderr" : trace;
    const std::shared_ptr<const int> own(
        new int(platform::ReopenWithoutWaiting(platform::StandardErrorFd())), [](const int* fd) {
            platform::CloseFd(*fd);
            delete fd;
        });
    return [name, own](int error) {
        const std::string text = "Cannot write the trace to " + name + ": " +
                                 WriteFailureReason(error) +
                                 " The trace ends here; the command goes on.\n";
        const int fd = *own >= 0 ? *own : platform::StandardErrorFd();
        platform::WriteUnlessFull(fd, text.data(), text.size(), 0, kRoomWaitMs);
    };
}

// --check-unit: the job runs only when a unit answered VERSION's request first; otherwise its
// failure is shown (with the detail that names the port and the rate) and nothing else is sent.
// Before an update the model is known by the file's name: it is asked at the rates of the unit
// type whose request rate is the model's BaudDefault (9600: the Zeph/Halvek's 9600 out and
// 38400 back; 115200: the Quillfern's), whatever --unit-type says; the unit type's rates are
// back for the job, which opens the port anew at its own.
int CheckUnitThenRun(const PortTarget& port, const CommandSpec& command, CommandContext& context,
                     const bool& interrupted) {
    TMainScreen& main = context.Prog.MainScreen;
    const int32_t defaultBaud = main.DefaultBaud;
    const int32_t altBaud = main.AltBaud;
    if (command.Kind == jobs::JobKind::Update) {
        const uint32_t index = FindUnitForFile(main.UnitIDs, platform::FileNamePart(context.File));
        const int32_t modelRate = index < kMaxUnits ? main.UnitIDs[index].BaudDefault : 0;
        if (const UnitTypeRow* type = UnitTypeForRate(modelRate)) {
            main.DefaultBaud = type->RequestBaud;
            main.AltBaud = type->AnswerBaud;
            // VERSION asks on an open port at the rate it has: it opens at these instead.
            if (main.Serial && main.DefaultBaud != defaultBaud) main.Serial->Close();
        }
    }
    const int32_t askedAt = main.DefaultBaud;
    const UnitAnswer answer = AskUnitVersion(context.Prog, context.App);
    main.DefaultBaud = defaultBaud;
    main.AltBaud = altBaud;
    if (interrupted) return kExitInterrupted;
    if (!answer.Answered) {
        ReportNoUnit(context.App, answer, port.Name, askedAt);
        return ExitStatusFor(context.App.Messages);
    }
    context.Out.Line("Unit answered: " + EscapeControls(answer.Version));
    context.Job.UnitAnswered(answer.Version);
    return command.Run(context);
}

// What a trace on stderr leaves free in a pipe for the program's own messages, so that a trace
// nobody reads cannot stall them: half of a pipe's usual 64 KiB, since the pipe counts its room
// in pages that short lines leave part empty.
constexpr size_t kStderrReserve = 32768;

}  // namespace

std::string PortTarget::Token() const {
    if (DevicePath.empty()) return Name;
    const size_t slash = DevicePath.find_last_of('/');
    return slash == std::string::npos ? DevicePath : DevicePath.substr(slash + 1);
}

std::string ReplaceToken(const std::string& text, std::string_view token, const std::string& by) {
    std::string out;
    size_t from = 0;
    for (size_t at; (at = text.find(token, from)) != std::string::npos; from = at + token.size())
        out += text.substr(from, at - from) + by;
    return out + text.substr(from);
}

std::string ForPort(const std::string& text, const PortTarget& port) {
    return ReplaceToken(text, "{port}", port.Token());
}

void ApplySettings(TMainScreen& main, const RunSettings& settings, const PortTarget& port) {
    if (!settings.Ini.empty()) main.ConfigPathOverride = settings.Ini;
    main.PrepareSerial = [port](SerialClass& serial) {
        if (!port.DevicePath.empty()) serial.MapPort(port.Number, port.DevicePath);
    };
    // The dialog lists the unit types in the table's order; a name of none was refused before.
    const UnitTypeRow* type = FindUnitType(CLI::detail::to_lower(settings.UnitType));
    const int32_t typeIndex = type ? static_cast<int32_t>(type - kUnitTypes.data()) : 0;
    const bool overrideBaud = settings.OverrideBaud;
    main.BeforeFirstOpen = [number = port.Number, typeIndex, overrideBaud](TMainScreen& screen) {
        TSettingsScreen& dialog = *screen.SettingsScreen;
        dialog.FormShow();
        dialog.RadioGroupComPort.SetItemIndex(number - 1);
        dialog.RadioGroupUnitType.SetItemIndex(typeIndex);
        dialog.CheckBoxBaudOverride.SetChecked(overrideBaud);
        dialog.BitBtnOKClick();
    };
}

std::string ResultText(int status) {
    switch (status) {
        case kExitDone:
            return "done";
        case kExitFailed:
            return "failed";
        case kExitBadInput:
            return "bad input";
        case kExitPortError:
            return "port error";
        default:
            return status > 128 ? "interrupted" : "failed";
    }
}

namespace {

// Opens the job's trace: stderr for "-", else a new file. False (after the message) when the
// file cannot be made; fd is -1 when there is no trace.
bool OpenJobTrace(const std::string& traceName, CliOutput& out, int& fd) {
    fd = -1;
    if (traceName == "-") {
        fd = platform::ReopenWithoutWaiting(platform::StandardErrorFd());
        if (fd < 0) fd = platform::StandardErrorFd();
    } else if (!traceName.empty()) {
        fd = OpenTraceFile(traceName);
        if (fd < 0) {
            out.Line("Cannot create trace file " + traceName + ": " + WriteFailureReason(errno));
            return false;
        }
    }
    return true;
}

// The job's message boxes as the command line shows them: each box's text, then its detail
// with what the reply waits saw, kept for the record.
class JobMessages {
  public:
    JobMessages(const HeadlessApplication& app, CliOutput& out, const CommandSpec& command,
                const RunSettings& settings)
        : app_(app),
          out_(out),
          replyDetail_(command.Kind != jobs::JobKind::Update),
          unitTypeSetsRates_(command.Kind == jobs::JobKind::Version ||
                             command.Kind == jobs::JobKind::Capture),
          unitType_(CLI::detail::to_lower(settings.UnitType)) {}

    // An update's own "Timeout/Error Receiving Data!" speaks of garbled resend requests, not
    // of one reply: it keeps its text alone.
    ReplyWatch Replies;
    // Set by the interrupt, before the boxes it causes.
    bool Interrupted = false;
    // Set once the port object exists: nothing answered a COM port that opened its default
    // device, perhaps not the one the unit hangs on.
    std::string DefaultDeviceNote;

    void Show(const MessageRecord& m) {
        // Once a signal came, an "Error" box is its echo, not news of the unit: the reply wait
        // it ended says "Timeout/Error Receiving Data!", the write it cut a port failure. Such
        // boxes are neither printed nor recorded (their places in app.Messages are kept here);
        // the run says "Interrupted." instead. File errors are facts of their own and still
        // show.
        if (m.Caption == "Error" && (Interrupted || platform::InterruptSignals::Flag().load())) {
            echoes_.push_back(app_.Messages.size() - 1);
            Replies.Clear();
            return;
        }
        if (m.Text == kProgrammingSuccessful) {
            out_.Result(m.Text);
            return;
        }
        out_.Line(m.Text);
        std::string detail = m.Detail;
        const bool gone = detail.starts_with(kPortGoneOpening);
        const bool link = gone || detail.starts_with(kStillSendingOpening);
        if ((detail.empty() || link) && replyDetail_ && m.Text == kTimeoutError) {
            std::string reply =
                Replies.TakeDetail(unitTypeSetsRates_, unitType_, DefaultDeviceNote);
            // Once the device has gone, that nothing more came says nothing new; while the
            // unit was still sending, what came was not this request's answer.
            if ((gone && reply.starts_with("No answer at all")) || (link && !gone)) reply.clear();
            if (!reply.empty()) detail += (detail.empty() ? "" : "\n") + reply;
        }
        Replies.Clear();
        if (!detail.empty()) {
            out_.Line(detail);
            details_.push_back(detail);
        }
    }

    // The texts of the boxes shown since `before`, without the interrupt's echoes.
    std::vector<std::string> Texts(size_t before) const {
        std::vector<std::string> texts;
        for (size_t i = before; i < app_.Messages.size(); ++i)
            if (std::find(echoes_.begin(), echoes_.end(), i) == echoes_.end())
                texts.push_back(app_.Messages[i].Text);
        return texts;
    }
    // The detail lines printed under the boxes.
    std::vector<std::string> TakeDetails() { return std::move(details_); }

  private:
    const HeadlessApplication& app_;
    CliOutput& out_;
    const bool replyDetail_;
    const bool unitTypeSetsRates_;
    const std::string unitType_;
    std::vector<size_t> echoes_;
    std::vector<std::string> details_;
};

// After the job: its end lines, its record in the report and on stdout, and the outcome's
// figures from the record.
void FinishJob(const RunSettings& settings, const CommandSpec& command, jobs::JobRecord record,
               CliOutput& out, PortOutcome& outcome) {
    outcome.Seconds = record.WallSeconds;
    if (outcome.Status != kExitDone)
        outcome.Reason = record.Messages.empty() ? out.LastLine() : record.Messages.back();
    // The end line tells a transfer's figures; a job refused before it sent a byte has none.
    const bool transfer = command.Kind == jobs::JobKind::Update ||
                          command.Kind == jobs::JobKind::UserDataSave ||
                          command.Kind == jobs::JobKind::UserDataSend;
    if (outcome.Status > kExitSignalBase) {
        out.Line("Interrupted.");
        // A unit that had the start of an image waits for the rest, or is still erasing or
        // programming what it got: only a whole update leaves it sound.
        if (command.Kind == jobs::JobKind::Update && record.BytesSent > 0)
            out.Line(kUpdateInterruptedNote);
    }
    if (transfer && record.BytesSent > 0) out.Line(jobs::SummaryText(record));
    if (settings.ReportFd >= 0 && !jobs::AppendRecord(settings.ReportFd, record)) {
        out.Line("Cannot write the report: " + WriteFailureReason(errno) +
                 " This job's record is lost (it did not go in whole).");
        if (settings.ReportRequired && outcome.Status == kExitDone) {
            outcome.Status = kExitFailed;
            outcome.Result = ResultText(outcome.Status);
            outcome.Reason = "the job's record is lost";
            out.Line("The job counts as failed: --report-required.");
        }
    }
    if (settings.Json) PrintRecordLine(jobs::ToJsonLine(record));
}

}  // namespace

PortOutcome RunOnPort(const RunSettings& settings, const PortTarget& port,
                      const CommandSpec& command, CliOutput& out, const ArrivedUnit* arrived) {
    PortOutcome outcome;
    const std::string traceName = ForPort(settings.Trace, port);
    int traceFd = -1;
    if (!OpenJobTrace(traceName, out, traceFd)) {
        outcome.Status = kExitBadInput;
        outcome.Result = ResultText(outcome.Status);
        return outcome;
    }

    HeadlessApplication app;
    app.WatchInterrupt(&platform::InterruptSignals::Flag(), platform::InterruptSignals::Fd());
    JobMessages messages(app, out, command, settings);
    app.OnMessage = [&messages](const MessageRecord& m) { messages.Show(m); };
    {
        Program program(app);
        TMainScreen& main = program.MainScreen;
        // An interrupt ends a reply wait or a write at once; a command with a CANCEL button
        // clicks it too.
        app.OnInterrupt = [&messages, &main] {
            messages.Interrupted = true;
            if (!main.Serial) return;
            main.Serial->StartTimer(0);
            main.Serial->CutWrite();
        };
        ApplySettings(main, settings, port);
        main.OnReply = [&messages](const ReplyAttempt& attempt) {
            messages.Replies.Note(attempt);
        };
        main.PrepareSerial = [&, mapPort = std::move(main.PrepareSerial)](SerialClass& serial) {
            mapPort(serial);
            SerialClass::PortSource source = SerialClass::PortSource::Given;
            const std::string device = serial.DevicePath(port.Number, &source);
            if (source == SerialClass::PortSource::Default)
                messages.DefaultDeviceNote = DefaultDeviceNote(port.Number, device);
            if (traceFd >= 0)
                serial.SetTrace(MakeFdTraceSink(traceFd, TraceFailureReport(traceName),
                                                traceName == "-" ? kStderrReserve : 0));
        };

        const bool refused = arrived && !arrived->Refusal.empty();
        if (refused)
            app.MessageBox(arrived->Refusal, "File Error", MsgButtons::OK, arrived->RefusalDetail);
        const bool created = !refused && program.Create();
        // Every port's program reads the same file: its warnings are told once.
        static std::atomic<bool> warned{false};
        if (!main.Configuration.Warnings.empty() && !warned.exchange(true))
            for (const std::string& warning : main.Configuration.Warnings)
                out.Line("Warning: " + warning);
        const std::string file = command.File ? ForPort(*command.File, port) : std::string();
        jobs::JobRecorder recorder(program, command.Kind, port.Name, file);
        if (arrived) recorder.UnitArrived(arrived->Index, arrived->Version);
        const size_t before = app.Messages.size();
        CommandContext context{program, app, out, recorder, file, false, {}};
        if (!created)
            outcome.Status = kExitBadInput;
        else if (platform::InterruptSignals::Flag().load())
            messages.Interrupted = true;
        else if (settings.CheckUnit && command.Kind != jobs::JobKind::Version)
            outcome.Status = CheckUnitThenRun(port, command, context, messages.Interrupted);
        else
            outcome.Status = command.Run(context);
        out.FinishBar();
        // A signal ends the run as interrupted even when it came after the last wait (while a
        // file was put in place): the job did not end the way it was asked to run.
        if (messages.Interrupted || platform::InterruptSignals::Signal() != 0)
            outcome.Status = platform::InterruptSignals::ExitStatus();
        outcome.Result = ResultText(outcome.Status);

        jobs::JobRecord record = recorder.Finish(outcome.Status, outcome.Result,
                                                 messages.Texts(before), context.Confirmed);
        record.Details = messages.TakeDetails();
        record.Details.insert(record.Details.end(), context.Details.begin(),
                              context.Details.end());
        FinishJob(settings, command, std::move(record), out, outcome);
    }
    if (traceFd > platform::StandardErrorFd()) platform::CloseFd(traceFd);
    return outcome;
}

}  // namespace orvo::cli
