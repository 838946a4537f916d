#pragma once
// The station: unit after unit on the same cables, hands-free. Each port is watched with
// VERSION's request about once a second; a unit that answers is served with the job, told to be
// taken away, and watched until it has gone (no answer for 2 s in a row) before the port waits
// for the next, so that a unit left connected is never served twice. The job is the command
// line's own (RunOnPort) with {n} and {time} of the unit in its file names; the screens and
// protocols know nothing of stations.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/PortJob.h"

namespace CLI {
class App;
}

namespace orvo::cli {

// What a station waits for: the request once a second, a unit gone after this much silence.
inline constexpr std::chrono::milliseconds kStationPollInterval{1000};
inline constexpr std::chrono::milliseconds kStationDepartureSilence{2000};

// Replaces every {n} by the unit's count on its port and every {time} by its arrival time
// (jobs::CompactUtcTimestamp: "20261221T101500Z").
std::string ForUnit(const std::string& text, uint32_t n, const std::string& time);
// Whether a name gives every unit its own file ({n} or {time} in it).
bool NamesEachUnit(const std::string& text);

// `OrvoUpdate station [--units N] JOB`: JOB is any job of the command line with its options.
class StationCommand {
  public:
    // Registers the subcommand, --units and the jobs under it.
    explicit StationCommand(CLI::App& cli);
    bool Parsed() const;
    // The job given after `station`, or nullptr when none was.
    const CommandSpec* Job() const;
    // The job as the first unit on its port gets it (its file names with {n} and {time} filled
    // in), for the checks made before any port opens.
    CommandSpec FirstUnitJob() const;
    // Refuses, on stderr, what cannot be right for a station before anything is sent: a fixed
    // name for a file every unit writes, a name that exists for a unit's first file. False then.
    bool Check(const RunSettings& settings, const std::vector<PortTarget>& ports) const;
    // Serves units on every port until --units are served or a signal comes; prints the summary
    // table. The exit status: 0 when every unit served succeeded, 1 when one failed, 128 plus
    // the signal's number when a signal cut a job, 2 when the configuration could not be read.
    int Run(const RunSettings& settings, const std::vector<PortTarget>& ports) const;

  private:
    CLI::App* station_;
    uint32_t units_ = 0;  // 0: no end but a signal
    std::vector<CommandSpec> jobs_;
};

}  // namespace orvo::cli
