// Program entry: with a command the program runs headless; without one it opens the window.

#include "cli/Cli.h"
#ifdef ORVO_WITH_GUI
#include "gui/qt/GuiMain.h"
#endif

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Files.h"

#ifdef ORVO_WITH_GUI
namespace {

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// A display to connect to, or a Qt platform that needs none (offscreen, vnc, linuxfb, ...).
// Without either, Qt would abort the program instead of saying why.
bool WindowCanComeUp() {
    if (Set("DISPLAY") || Set("WAYLAND_DISPLAY")) return true;
    const char* platforms = std::getenv("QT_QPA_PLATFORM");
    if (platforms == nullptr) return false;
    // "name:options", or several of them separated by ';', tried in turn.
    std::string_view rest = platforms;
    while (!rest.empty()) {
        const size_t end = rest.find(';');
        std::string_view name = rest.substr(0, end);
        name = name.substr(0, name.find(':'));
        if (!name.empty() && name != "xcb" && !name.starts_with("wayland")) return true;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return false;
}

}  // namespace
#endif

int main(int argc, char** argv) {
    if (argc > 1) {
        std::vector<std::string> args = orvo::platform::ProgramArguments(argc, argv);
        std::vector<char*> pointers;
        for (std::string& arg : args) pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        return orvo::cli::RunCli(static_cast<int>(args.size()), pointers.data());
    }
#ifdef ORVO_WITH_GUI
    if (!WindowCanComeUp()) {
        std::cerr << "No display: start it in a desktop session, or give a command "
                     "(OrvoUpdate --help)"
                  << std::endl;
        return orvo::cli::kExitBadInput;
    }
    return RunWindowProgram(argc, argv);
#else
    std::cerr << "This build has no window; run with a command (--help lists them)." << std::endl;
    return orvo::cli::kExitBadInput;
#endif
}
