#pragma once
// `OrvoUpdate update FILE.bin [--override-baud]`: the update window's SELECT FILE and UPDATE
// UNIT, played by the command line.

#include "cli/Commands.h"

namespace orvo::cli {

// Selects the unit by FILE's name as SELECT FILE does, says how long the update will take,
// runs UPDATE UNIT, prints the phases and the progress (with the retry, error and block
// counters of a numbered update). SIGINT acts as CANCEL. Returns the exit status: 0 the update
// ran to its end (a stream update only when the unit acknowledged it), 1 a stream update that
// the unit did not acknowledge, 2 a file name that names no unit, an invalid baud rate, a file
// that cannot be read or is too large, 3 the port, 130 cancelled.
int RunUpdateCommand(CommandContext& context, bool overrideBaud);

}  // namespace orvo::cli
