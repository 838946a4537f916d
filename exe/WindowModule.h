#pragma once
// The window of the Linux program lives in a module of its own that the program loads only
// when it opens the window, so that a command maps no window library. The module holds the Qt
// views; the core they show stays in the program, which exports it to the module (one copy of
// every piece of the core's state, whichever side touches it).

namespace orvo {

// The module's entry, called with the program's arguments: runs the window program until its
// main window closes and gives the program's exit status.
inline constexpr const char* kWindowModuleEntry = "OrvoRunWindowProgram";
using WindowModuleEntry = int (*)(int argc, char** argv);

// Loads the window module from beside the executable (a build folder) or from its installed
// folder, and runs its entry with status set to what it gives. Blocks for the window's whole
// life. False, after saying why on the standard error stream, when the module cannot be
// loaded, is shorter than its own headers say (damaged: it is then not loaded at all), or has
// no entry.
bool RunWindowModule(int argc, char** argv, int& status);

}  // namespace orvo
