// Program entry: with a command the program runs headless; without one it opens the window.

#include "cli/Cli.h"
#ifdef ORVO_WITH_GUI
#include "app/DisplayCheck.h"
#include "gui/qt/GuiMain.h"
#endif

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/Files.h"

int main(int argc, char** argv) {
    if (argc > 1) {
        std::vector<std::string> args = orvo::platform::ProgramArguments(argc, argv);
        std::vector<char*> pointers;
        for (std::string& arg : args) pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        return orvo::cli::RunCli(static_cast<int>(args.size()), pointers.data());
    }
#ifdef ORVO_WITH_GUI
    if (const orvo::DisplayAnswer display = orvo::CheckDisplay(); !display.Usable) {
        std::cerr << "No display: start it in a desktop session, or give a command "
                     "(OrvoUpdate --help)"
                  << std::endl;
        if (!display.Silent.empty())
            std::cerr << display.Silent << ": the display does not answer." << std::endl;
        return orvo::cli::kExitBadInput;
    }
    return RunWindowProgram(argc, argv);
#else
    std::cerr << "This build has no window; run with a command (--help lists them)." << std::endl;
    return orvo::cli::kExitBadInput;
#endif
}
