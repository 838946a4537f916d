#include "config/ConfigFolders.h"

#include <cstdlib>
#include <filesystem>

#include "config/UnitTable.h"
#include "platform/Files.h"

namespace orvo {

namespace {

constexpr std::string_view kConfigFileName = "OrvoUpdate.ini";

bool Absolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

std::string Join(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (path.empty() || path.back() != '/') path += '/';
    return path.append(name);
}

}  // namespace

std::string UserConfigFolderFrom(const char* xdgConfigHome, const char* home) {
    if (Absolute(xdgConfigHome)) return Join(xdgConfigHome, "OrvoUpdate");
    if (Absolute(home)) return Join(Join(home, ".config"), "OrvoUpdate");
    return {};
}

std::string ConfigNameNote(const std::vector<std::string>& paths, bool named) {
    if (named && paths.size() == 1) {
        const std::filesystem::path path = platform::FsPath(paths.front());
        std::error_code error;
        std::string where;
        if (path.is_relative()) {
            const std::filesystem::path folder = std::filesystem::current_path(error);
            const std::u8string text = folder.u8string();
            if (!error) where = " (in " + std::string(text.begin(), text.end()) + ")";
        }
        const bool there = std::filesystem::exists(path, error);
        return "A file named with --ini may bear any name, but " + paths.front() + where +
               (there ? " is no readable file." : " is not there.");
    }
    if (paths.size() < 2) return {};
    return "Only the file beside the program must bear its name; the configuration folders "
           "after it take OrvoUpdate.ini, whatever the program is called.";
}

#ifdef _WIN32
// On Windows the configuration lies beside the program only, as it always did there.
std::string UserConfigFolder() {
    return {};
}

std::vector<std::string> ConfigSearchPaths(std::string_view exePath, std::string_view,
                                           std::string_view) {
    return {ConfigPathFor(exePath)};
}

std::string ConfigFileHint(std::string_view) {
    return "OrvoUpdate.ini belongs beside OrvoUpdate.exe; the installer and the zip put the "
           "sample there.";
}
#else
std::string ConfigFileHint(std::string_view userFolder) {
    std::string hint = userFolder.empty()
                           ? std::string("The sample is ")
                           : "A configuration of your own goes in " +
                                 Join(userFolder, kConfigFileName) + "; the sample is ";
    hint.append(kSampleConfigFile);
    hint += " once the package is installed, resources/OrvoUpdate.ini in the source.";
    return hint;
}

std::string UserConfigFolder() {
    return UserConfigFolderFrom(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

std::vector<std::string> ConfigSearchPaths(std::string_view exePath, std::string_view userFolder,
                                           std::string_view systemFolder) {
    std::vector<std::string> paths{ConfigPathFor(exePath)};
    if (!userFolder.empty()) paths.push_back(Join(userFolder, kConfigFileName));
    paths.push_back(Join(systemFolder, kConfigFileName));
    return paths;
}
#endif

}  // namespace orvo
