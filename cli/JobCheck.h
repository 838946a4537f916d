#pragma once
// What a technician can trip over, judged before any port opens: the ports named (no device
// twice, by whatever names), the files the job reads (there, a plain file, readable, and of a
// size its protocol can carry: read by their size alone), the files it writes (a name the
// command can write, in a folder that exists, where nothing but a plain file stands; one per
// port when there are several, {port} giving each its own), the trace.

#include <ostream>
#include <string>
#include <vector>

#include "cli/PortJob.h"

namespace orvo::cli {

// Says what is wrong on stderr (the system's message where it has one, and a detail line
// naming the file or device and the reason) and returns false; nothing is opened or sent then.
// Blocks for a look at each file and device, and at the configuration (for an update).
bool CheckJob(const RunSettings& settings, const std::vector<PortTarget>& ports,
              const CommandSpec& command);
// The same, said on `out`.
bool CheckJob(const RunSettings& settings, const std::vector<PortTarget>& ports,
              const CommandSpec& command, std::ostream& out);

// The configuration files the command line reads, in order: --ini's alone, else the search path
// beside the program, the user's folder and the system's.
std::vector<std::string> ConfigPathsFor(const std::string& ini);

// Why a file the program writes (the trace, the report) could not be opened or written, as the
// line after the message says it: a symbolic link, a fifo that nobody reads, or the system's
// text for the errno, each ending in a full stop.
std::string WriteFailureReason(int error);

}  // namespace orvo::cli
