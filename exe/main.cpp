// Program entry: with a command the program runs headless; without one it opens the window.
//
// On Windows the same entry makes two programs (see CMakeLists.txt): OrvoUpdate.exe, of the
// window subsystem, and OrvoUpdate.com, of the console subsystem. Both open the window when
// given no command and run the command line when given one. The .exe has no console of its
// own: a command given to it writes to the console it was started from, if any, or where its
// output was sent; a console does not wait for it, so scripts and technicians at a console
// use the .com, which cmd.exe and PowerShell run for `OrvoUpdate`.

#include "cli/Cli.h"
#if defined(ORVO_WITH_GUI) && defined(_WIN32)
#include "gui/win32/GuiMain.h"
#elif defined(ORVO_WITH_GUI)
#include "exe/DisplayCheck.h"
#include "exe/WindowModule.h"
#endif

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/Files.h"

int main(int argc, char** argv) {
    if (argc > 1) {
#if defined(ORVO_WITH_GUI) && defined(_WIN32)
        UseStartingConsole();
#endif
        std::vector<std::string> args = orvo::platform::ProgramArguments(argc, argv);
        std::vector<char*> pointers;
        for (std::string& arg : args) pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        return orvo::cli::RunCli(static_cast<int>(args.size()), pointers.data());
    }
#if defined(ORVO_WITH_GUI) && defined(_WIN32)
    return RunWindowProgram(argc, argv);
#elif defined(ORVO_WITH_GUI)
    if (const orvo::DisplayAnswer display = orvo::CheckDisplay(); !display.Usable) {
        std::cerr << "No display: start it in a desktop session, or give a command "
                     "(OrvoUpdate --help)"
                  << std::endl;
        if (!display.Silent.empty())
            std::cerr << display.Silent << ": the display does not answer." << std::endl;
        return orvo::cli::kExitBadInput;
    }
    // The Qt window is a module of its own, loaded only now: a command maps none of it.
    int status = 0;
    if (!orvo::RunWindowModule(argc, argv, status)) return orvo::cli::kExitBadInput;
    return status;
#else
    std::cerr << "This build has no window; run with a command (--help lists them)." << std::endl;
    return orvo::cli::kExitBadInput;
#endif
}
