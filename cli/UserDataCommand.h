#pragma once
// `OrvoUpdate userdata save FILE.usr` and `OrvoUpdate userdata send FILE.usr`.

#include "cli/Commands.h"

namespace orvo::cli {

// Runs the user data window's save (save true) or send on FILE, answering its file dialog
// with FILE, printing its phases and progress, and the expected duration once the unit's rate
// (and for a save the length of its data) is known. SIGINT acts as CANCEL, as soon as CANCEL
// can be clicked. Returns the exit status: 0 saved or sent, 1 no answer or read failed, 2 a
// file that cannot be read or written, 3 the port, 130 cancelled.
int RunUserDataCommand(CommandContext& context, bool save);

}  // namespace orvo::cli
