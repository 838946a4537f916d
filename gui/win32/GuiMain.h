#pragma once
// Entry of the window program on Windows: OrvoUpdate started without a command.

// Creates the application and the program's windows, runs the message loop until the main
// window closes, and returns 0. A failed start-up returns after its message box.
int RunWindowProgram(int argc, char** argv);

// For a command given to the window program's executable (the window subsystem, no console
// of its own): when its output goes nowhere, it goes to the console the program was started
// from, if there is one. Does nothing where the output already has a place (a console, a
// pipe, a file).
void UseStartingConsole();
