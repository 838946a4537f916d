#include "app/WindowModule.h"

#include <dlfcn.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Files.h"

namespace orvo {
namespace {

// The places the module is looked for, in order: beside the executable, then in the folder
// the install rules put it in (ORVO_WINDOW_MODULE_DIR, relative to the executable's folder).
// Only these: no search path of the environment can bring in another module.
std::vector<std::filesystem::path> ModulePlaces() {
    const std::filesystem::path exe = platform::ExecutablePath();
    if (exe.empty()) return {};
    const std::filesystem::path folder = exe.parent_path();
    std::vector<std::filesystem::path> places{folder / ORVO_WINDOW_MODULE};
    places.push_back((folder / ORVO_WINDOW_MODULE_DIR / ORVO_WINDOW_MODULE).lexically_normal());
    return places;
}

}  // namespace

bool RunWindowModule(int argc, char** argv, int& status) {
    const std::vector<std::filesystem::path> places = ModulePlaces();
    std::string why = "the program's own path is unknown";
    for (const std::filesystem::path& place : places) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(place, error)) {
            why = place.string() + ": not found";
            continue;
        }
        // Every symbol now, so that a module that does not fit this program says so here and
        // not in the middle of a job.
        void* module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* reason = dlerror();
            why = reason != nullptr ? reason : place.string() + ": cannot be loaded";
            break;
        }
        const auto entry = reinterpret_cast<WindowModuleEntry>(dlsym(module, kWindowModuleEntry));
        if (entry == nullptr) {
            why = place.string() + ": no window entry";
            break;
        }
        // The module stays loaded until the program ends: the window's objects may outlive
        // the entry in handlers the framework runs at exit.
        status = entry(argc, argv);
        return true;
    }
    std::cerr << "The window cannot be opened (" << why << "); give a command (OrvoUpdate --help)"
              << std::endl;
    return false;
}

}  // namespace orvo
