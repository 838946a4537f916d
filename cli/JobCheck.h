#pragma once
// What a technician can trip over, judged before any port opens: the ports named (no device
// twice, by whatever names), the files the job reads (there, a plain file, readable), the files
// it writes (a name the command can write, one per port when there are several), the trace.

#include <vector>

#include "cli/PortJob.h"

namespace orvo::cli {

// Says what is wrong on stderr (the system's message where it has one, and a detail line
// naming the file or device and the reason) and returns false; nothing is opened or sent then.
// Blocks for a look at each file and device.
bool CheckJob(const RunSettings& settings, const std::vector<PortTarget>& ports,
              const CommandSpec& command);

}  // namespace orvo::cli
