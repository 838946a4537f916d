#pragma once
// Where the program looks for its files on Linux: the executable's own folder first, as the
// Windows program always did, then the user's configuration folder, then the installed
// defaults.

#include <string>
#include <string_view>
#include <vector>

namespace orvo {

// The installed defaults (the package puts its sample configuration there).
inline constexpr std::string_view kSystemConfigFolder = "/etc/orvoupdate";

// The per-user folder of this program: $XDG_CONFIG_HOME/OrvoUpdate, or ~/.config/OrvoUpdate
// when XDG_CONFIG_HOME is unset, empty or not an absolute path. Empty when neither gives an
// absolute folder. Reads the environment; does not create the folder.
std::string UserConfigFolder();
// The same from given values (nullptr for an unset variable).
std::string UserConfigFolderFrom(const char* xdgConfigHome, const char* home);

// The installed copy of the sample configuration, kept by the package apart from the one in
// the system folder that a technician may edit or remove.
inline constexpr std::string_view kSampleConfigFile =
    "/usr/share/doc/orvoupdate/examples/OrvoUpdate.ini";

// Where a technician's own configuration goes and where the sample is, for the message that
// none was found. Does not block.
std::string ConfigFileHint(std::string_view userFolder);

// The line of the not-found message that says how its bracket, "(MUST BE SAME NAME AS
// EXECUTABLE)", stands to the files looked for; empty where it holds (the one file beside the
// program). paths: the files looked for; named: whether --ini named them. A file --ini names
// may bear any name: the line says whether it is missing or no readable file, and where a
// relative name was looked for. The configuration folders after the program's own take
// OrvoUpdate.ini whatever the program is called. Looks at the file --ini names.
std::string ConfigNameNote(const std::vector<std::string>& paths, bool named);

// The configuration files in the order they are looked for: the executable's path with ".ini"
// (see ConfigPathFor), OrvoUpdate.ini in userFolder (left out when empty), and OrvoUpdate.ini
// in systemFolder.
std::vector<std::string> ConfigSearchPaths(std::string_view exePath, std::string_view userFolder,
                                           std::string_view systemFolder);

}  // namespace orvo
