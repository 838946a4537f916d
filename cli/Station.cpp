#include "cli/Station.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "cli/JobCheck.h"
#include "cli/PortBoard.h"
#include "cli/UnitCheck.h"
#include "jobs/JobRecord.h"
#include "platform/Files.h"
#include "platform/Interrupts.h"
#include "program/Program.h"
#include "ui/ShownText.h"

namespace orvo::cli {

namespace {

using Steady = std::chrono::steady_clock;

// The row of a port shows this much of a unit's version text; its record keeps all of it.
constexpr size_t kVersionShown = 40;

std::string Shown(const std::string& version) {
    const std::string shown = EscapeControls(version);
    return shown.size() <= kVersionShown ? shown : shown.substr(0, kVersionShown) + "...";
}

// The units served, shared by the ports' threads.
class Tally {
  public:
    Tally(size_t ports, uint32_t limit) : ports_(ports), limit_(limit) {}

    // A unit has arrived: true when it may be served (--units not yet taken).
    bool Claim() {
        std::lock_guard<std::mutex> guard(lock_);
        if (limit_ != 0 && claimed_ >= limit_) return false;
        ++claimed_;
        return true;
    }
    // No unit will be served any more: --units are taken.
    bool Exhausted() const {
        std::lock_guard<std::mutex> guard(lock_);
        return limit_ != 0 && claimed_ >= limit_;
    }
    void Served(size_t port, int status, double seconds) {
        std::lock_guard<std::mutex> guard(lock_);
        Count& c = ports_[port];
        ++c.Units;
        ++(status == kExitDone ? c.Succeeded : c.Failed);
        c.Seconds += seconds;
    }
    bool AllSucceeded() const {
        std::lock_guard<std::mutex> guard(lock_);
        return Sum().Failed == 0;
    }
    // "served 5: 4 succeeded, 1 failed"
    std::string TotalText() const {
        std::lock_guard<std::mutex> guard(lock_);
        const Count all = Sum();
        return "served " + std::to_string(all.Units) + ": " + std::to_string(all.Succeeded) +
               " succeeded, " + std::to_string(all.Failed) + " failed";
    }
    // Per port: units, succeeded, failed, mean time of a unit's job; a line for all ports
    // when there are several.
    std::string Table(const std::vector<PortTarget>& ports) const {
        std::lock_guard<std::mutex> guard(lock_);
        size_t width = 4;
        for (const PortTarget& port : ports) width = std::max(width, port.Name.size());
        const auto line = [&](const std::string& name, const Count& c) {
            return Pad(name, width) + "  " + Pad(std::to_string(c.Units), 5, true) + "  " +
                   Pad(std::to_string(c.Succeeded), 9, true) + "  " +
                   Pad(std::to_string(c.Failed), 6, true) + "  " +
                   Pad(c.Units ? Seconds(c.Seconds / c.Units) : "-", 9, true) + "\n";
        };
        std::string table = Pad("PORT", width) + "  UNITS  SUCCEEDED  FAILED  MEAN TIME\n";
        for (size_t i = 0; i < ports.size(); ++i) table += line(ports[i].Name, ports_[i]);
        if (ports.size() > 1) table += line("all", Sum());
        return table;
    }

  private:
    struct Count {
        uint32_t Units = 0;
        uint32_t Succeeded = 0;
        uint32_t Failed = 0;
        double Seconds = 0;
    };
    Count Sum() const {
        Count all;
        for (const Count& c : ports_) {
            all.Units += c.Units;
            all.Succeeded += c.Succeeded;
            all.Failed += c.Failed;
            all.Seconds += c.Seconds;
        }
        return all;
    }

    mutable std::mutex lock_;
    std::vector<Count> ports_;
    uint32_t limit_;
    uint32_t claimed_ = 0;
};

// The watch of one port between units: a program of its own that asks VERSION's question (a
// read the unit answers anyway, nothing that changes it) and writes no trace and no record.
// Its waits end within moments of a signal.
class PortWatch {
  public:
    PortWatch(const RunSettings& settings, const PortTarget& port, std::function<bool()> ending,
              std::function<void(const std::string&)> say)
        : program_(app_), ending_(std::move(ending)) {
        app_.WatchInterrupt(&platform::InterruptSignals::Flag(), platform::InterruptSignals::Fd());
        app_.OnInterrupt = [this] {
            if (program_.MainScreen.Serial) program_.MainScreen.Serial->StartTimer(0);
        };
        app_.OnMessage = [say = std::move(say)](const MessageRecord& m) {
            say(m.Text);
            if (!m.Detail.empty()) say(m.Detail);
        };
        ApplySettings(program_.MainScreen, settings, port);
    }

    // False when the program could not start (the configuration; its message was shown).
    bool Start() { return program_.Create(); }

    // Asks once a second until a unit answers: its version text, or nothing when the station
    // ends first. trouble: told when the port stops or starts opening (empty when it opens).
    std::optional<std::string> WaitForArrival(
        const std::function<void(const std::string&)>& trouble) {
        std::string told;
        while (!ending_()) {
            const Steady::time_point sent = Steady::now();
            const UnitAnswer answer = AskUnitVersion(program_, app_);
            if (ending_()) break;
            if (answer.Answered) return answer.Version;
            std::string now;
            if (!answer.Messages.empty())
                now = answer.Messages.front().Detail.empty() ? answer.Messages.front().Text
                                                             : answer.Messages.front().Detail;
            if (now != told) trouble(now);
            told = now;
            PauseUntil(sent + kStationPollInterval);
        }
        return std::nullopt;
    }

    // Asks once a second until nothing has answered for kStationDepartureSilence: true then,
    // false when the station ends first. A port that does not open (an adapter unplugged with
    // its unit) answers nothing.
    bool WaitForDeparture() {
        std::optional<Steady::time_point> silentSince;
        while (!ending_()) {
            const Steady::time_point sent = Steady::now();
            if (AskUnitVersion(program_, app_).Answered) {
                silentSince.reset();
            } else {
                if (!silentSince) silentSince = sent;
                if (Steady::now() - *silentSince >= kStationDepartureSilence) return !ending_();
            }
            PauseUntil(sent + kStationPollInterval);
        }
        return false;
    }

    // Gives the port to the job's own program; the next question opens it again.
    void Release() {
        if (program_.MainScreen.Serial) program_.MainScreen.Serial->Close();
    }

  private:
    // Sleeps until then on the application's wait, which a signal ends.
    void PauseUntil(Steady::time_point until) {
        while (!ending_()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(until - Steady::now()).count();
            if (left <= 0) return;
            app_.WaitForEvent(static_cast<uint32_t>(left));
        }
    }

    HeadlessApplication app_;
    Program program_;
    std::function<bool()> ending_;
};

// What the files of a unit's job are called, {n} and {time} filled in ({port} is RunOnPort's).
struct UnitJob {
    RunSettings Settings;
    CommandSpec Job;
};

UnitJob ForUnitJob(const RunSettings& settings, const CommandSpec& job, uint32_t n,
                   const std::string& time) {
    UnitJob unit{settings, job};
    unit.Settings.Trace = ForUnit(settings.Trace, n, time);
    unit.Settings.CheckUnit = false;  // its arrival was the check
    if (job.File) unit.Job.File = std::make_shared<std::string>(ForUnit(*job.File, n, time));
    return unit;
}

// The first file of the unit's job on the port that the job would write over: its name, or
// nothing. A station never writes over a file, not even one a unit before it wrote.
std::optional<std::string> ExistingOutput(const UnitJob& unit, const PortTarget& port) {
    std::vector<std::string> written;
    if (unit.Job.WritesFile && unit.Job.File) written.push_back(ForPort(*unit.Job.File, port));
    if (!unit.Settings.Trace.empty() && unit.Settings.Trace != "-")
        written.push_back(ForPort(unit.Settings.Trace, port));
    for (const std::string& name : written) {
        std::error_code error;
        const auto status = std::filesystem::symlink_status(platform::FsPath(name), error);
        // A folder that cannot be looked into is the job's own check to tell.
        if (!error && status.type() != std::filesystem::file_type::not_found) return name;
    }
    return std::nullopt;
}

std::string ExistsText(const std::string& name) {
    return name + " exists: a station never writes over a file.";
}
constexpr const char* kExistsDetail = "Move it away or give the files another name.";

// The unit's own files are judged as any job's are before the port opens (a file to send
// may be the unit's own), and none of those it writes may exist: what is wrong becomes the
// refusal of its job.
void RefuseIfWrong(const UnitJob& unit, const PortTarget& port, ArrivedUnit& arrived) {
    if (const std::optional<std::string> existing = ExistingOutput(unit, port)) {
        arrived.Refusal = ExistsText(*existing);
        arrived.RefusalDetail = kExistsDetail;
        return;
    }
    std::ostringstream said;
    if (CheckJob(unit.Settings, {port}, unit.Job, said)) return;
    std::string text = said.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const size_t end = text.find('\n');
    arrived.Refusal = text.substr(0, end);
    if (end != std::string::npos) arrived.RefusalDetail = text.substr(end + 1);
    std::replace(arrived.RefusalDetail.begin(), arrived.RefusalDetail.end(), '\n', ' ');
}

// The port's line once the job has ended.
std::string AfterJobText(const PortOutcome& outcome) {
    if (outcome.Status == kExitDone)
        return "done in " + Seconds(outcome.Seconds) + ": remove the unit";
    if (outcome.Status > kExitSignalBase) return "interrupted after " + Seconds(outcome.Seconds);
    const std::string why = outcome.Reason.empty() ? outcome.Result : outcome.Reason;
    return "failed in " + Seconds(outcome.Seconds) + " (" + why + "): remove the unit";
}

// Serves unit after unit on one port until the station ends. True when a signal cut a job.
bool ServePort(PortWatch& watch, const RunSettings& settings, const PortTarget& port,
               const CommandSpec& job, size_t row, PortBoard& board, Tally& tally) {
    for (uint32_t n = 1;; ++n) {
        board.State(row, "waiting for a unit");
        const std::optional<std::string> version =
            watch.WaitForArrival([&](const std::string& trouble) {
                board.State(row, trouble.empty()
                                     ? "waiting for a unit"
                                     : "waiting for a unit; the port does not open: " + trouble);
            });
        if (!version || !tally.Claim()) break;
        const std::string time = jobs::CompactUtcTimestamp(std::chrono::system_clock::now());
        board.State(row, "unit " + std::to_string(n) + " present: " + Shown(*version));
        watch.Release();

        UnitJob unit = ForUnitJob(settings, job, n, time);
        ArrivedUnit arrived{n, *version, {}, {}};
        RefuseIfWrong(unit, port, arrived);
        if (!arrived.Refusal.empty()) unit.Settings.Trace.clear();  // not even the trace begun
        PortOutcome outcome;
        {
            CliOutput out(board, row);
            outcome = RunOnPort(unit.Settings, port, unit.Job, out, &arrived);
        }
        tally.Served(row, outcome.Status, outcome.Seconds);
        board.State(row, AfterJobText(outcome));
        board.Footer(tally.TotalText());
        if (outcome.Status > kExitSignalBase) return true;
        if (tally.Exhausted() || !watch.WaitForDeparture()) break;
        board.State(row, "unit " + std::to_string(n) + " removed");
    }
    return false;
}

}  // namespace

std::string ForUnit(const std::string& text, uint32_t n, const std::string& time) {
    return ReplaceToken(ReplaceToken(text, "{n}", std::to_string(n)), "{time}", time);
}

bool NamesEachUnit(const std::string& text) {
    return text.find("{n}") != std::string::npos || text.find("{time}") != std::string::npos;
}

StationCommand::StationCommand(CLI::App& cli) {
    station_ = cli.add_subcommand(
        "station",
        "serve unit after unit on the same cables: each unit that answers VERSION gets JOB once, "
        "then the port waits for it to go and for the next; {n} and {time} name its files");
    station_->add_option("--units", units_, "end after N units in all (default: until Ctrl+C)")
        ->type_name("N")
        ->check(CLI::Range(1u, 100000000u).description(""));
    station_->require_subcommand(1);
    jobs_ = AllCommands(*station_);
}

bool StationCommand::Parsed() const {
    return station_->parsed();
}

const CommandSpec* StationCommand::Job() const {
    for (const CommandSpec& job : jobs_)
        if (job.Subcommand->parsed()) return &job;
    return nullptr;
}

CommandSpec StationCommand::FirstUnitJob() const {
    const CommandSpec* job = Job();
    if (job == nullptr) return {};
    CommandSpec first = *job;
    if (job->File)
        first.File = std::make_shared<std::string>(
            ForUnit(*job->File, 1, jobs::CompactUtcTimestamp(std::chrono::system_clock::now())));
    return first;
}

bool StationCommand::Check(const RunSettings& settings,
                           const std::vector<PortTarget>& ports) const {
    const CommandSpec* job = Job();
    if (job == nullptr) return false;
    if (job->WritesFile && !NamesEachUnit(*job->File)) {
        std::cerr << "A station writes " << *job->File
                  << " for every unit: put {n} (the unit's count on its port) or {time} (its "
                     "arrival, UTC) in the name so that no unit writes over another's."
                  << std::endl;
        return false;
    }
    if (!settings.Trace.empty() && settings.Trace != "-" && !NamesEachUnit(settings.Trace)) {
        std::cerr << "A station traces every unit to a file of its own: put {n} or {time} in "
                     "the trace file's name."
                  << std::endl;
        return false;
    }
    const std::string time = jobs::CompactUtcTimestamp(std::chrono::system_clock::now());
    for (const PortTarget& port : ports)
        if (const auto existing = ExistingOutput(ForUnitJob(settings, *job, 1, time), port)) {
            std::cerr << ExistsText(*existing) << "\n" << kExistsDetail << std::endl;
            return false;
        }
    return true;
}

int StationCommand::Run(const RunSettings& settings, const std::vector<PortTarget>& ports) const {
    const CommandSpec* job = Job();
    if (job == nullptr) return kExitBadInput;
    std::vector<std::string> names;
    for (const PortTarget& port : ports) names.push_back(port.Name);
    PortBoard board(names, platform::StandardErrorIsTerminal(), !settings.Json, true);
    Tally tally(ports.size(), units_);
    const auto ending = [&tally] {
        return platform::InterruptSignals::Flag().load() || tally.Exhausted();
    };
    // Every port's watch starts before any waits, so that a configuration that cannot be read
    // is told once and nothing is sent.
    std::vector<std::unique_ptr<PortWatch>> watches;
    for (size_t i = 0; i < ports.size(); ++i) {
        watches.push_back(std::make_unique<PortWatch>(
            settings, ports[i], ending,
            [&board, i](const std::string& text) { board.Message(i, text); }));
        if (!watches.back()->Start()) return kExitBadInput;
    }
    std::vector<char> interrupted(ports.size(), 0);
    {
        std::vector<std::jthread> threads;
        for (size_t i = 0; i < ports.size(); ++i)
            threads.emplace_back([&, i] {
                interrupted[i] = ServePort(*watches[i], settings, ports[i], *job, i, board, tally);
            });
    }
    board.Text(tally.Table(ports));
    for (const char cut : interrupted)
        if (cut) return platform::InterruptSignals::ExitStatus();
    return tally.AllSucceeded() ? kExitDone : kExitFailed;
}

}  // namespace orvo::cli
