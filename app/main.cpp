// Program entry: with a command the program runs headless; without one it opens the window.

#include "cli/Cli.h"
#ifdef ORVO_WITH_GUI
#include "gui/GuiMain.h"
#endif

#include <iostream>

int main(int argc, char** argv) {
    if (argc > 1) return orvo::cli::RunCli(argc, argv);
#ifdef ORVO_WITH_GUI
    return RunWindowProgram(argc, argv);
#else
    std::cerr << "This build has no window; run with a command (--help lists them)." << std::endl;
    return orvo::cli::kExitBadInput;
#endif
}
