#pragma once
// Entry of the window program: OrvoUpdate started without a command.

// Creates the application and the program's windows, runs the message loop until the main
// window closes, and returns 0 (128 + the signal's number when SIGINT, SIGTERM or SIGHUP
// closed it). A failed start-up returns after its message box.
int RunWindowProgram(int argc, char** argv);

// The same, as the entry of the window module that OrvoUpdate loads only when it opens the
// window (exe/WindowModule.h names it).
extern "C" __attribute__((visibility("default"))) int OrvoRunWindowProgram(int argc, char** argv);
