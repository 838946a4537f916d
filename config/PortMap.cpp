#include "config/PortMap.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "config/ConfigFolders.h"
#include "config/IniFile.h"
#include "platform/AtomicFile.h"

namespace orvo {
namespace {

constexpr std::string_view kSection = "Ports";

// Creates the folder and its missing parents, new ones private to the user.
std::optional<std::string> MakeFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return std::nullopt;
#ifdef _WIN32
    // Windows keeps no port map of its own (no per-user folder there); kept for completeness.
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return std::nullopt;
    if (!std::filesystem::create_directories(folder, error) && error)
        return "Cannot create folder \"" + folder.string() + "\". " + error.message();
    return std::nullopt;
#else
    struct stat there {};
    if (stat(folder.c_str(), &there) == 0) {
        if (S_ISDIR(there.st_mode)) return std::nullopt;
        return "Cannot create folder \"" + folder.string() + "\". Not a folder";
    }
    if (const auto parent = MakeFolder(folder.parent_path())) return parent;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return "Cannot create folder \"" + folder.string() + "\". " + std::strerror(errno);
    return std::nullopt;
#endif
}

}  // namespace

std::optional<uint16_t> ParseComName(std::string_view text) {
    if (text.size() != 4) return std::nullopt;
    for (size_t i = 0; i < 3; ++i)
        if ((text[i] & ~0x20) != "COM"[i]) return std::nullopt;
    if (text[3] < '0' + kFirstComPort || text[3] > '0' + kLastComPort) return std::nullopt;
    return static_cast<uint16_t>(text[3] - '0');
}

std::string PortMap::DefaultFile() {
    const std::string folder = UserConfigFolder();
    return folder.empty() ? std::string() : folder + "/ports.ini";
}

PortMap PortMap::Load(const std::string& file) {
    PortMap map;
    if (file.empty()) return map;
    const std::optional<IniFile> ini = IniFile::Load(file);
    if (!ini) return map;
    for (uint16_t port = kFirstComPort; port <= kLastComPort; ++port) {
        const std::optional<std::string> device =
            ini->ReadString(kSection, "COM" + std::to_string(port));
        if (device && !device->empty()) map.entries_[port] = *device;
    }
    return map;
}

std::optional<std::string> PortMap::Save(const std::string& file) const {
    if (file.empty()) return "No configuration folder: neither XDG_CONFIG_HOME nor HOME is set";
    if (const auto error = MakeFolder(std::filesystem::path(file).parent_path())) return error;
    std::string text =
        "; Which device each COM port of OrvoUpdate opens (OrvoUpdate ports map/unmap).\n[";
    text += kSection;
    text += "]\n";
    for (const auto& [port, device] : entries_)
        text += "COM" + std::to_string(port) + "=" + device + "\n";
    return WriteFileAtomically(file, std::vector<uint8_t>(text.begin(), text.end()));
}

std::optional<std::string> PortMap::Lookup(uint16_t port) const {
    const auto found = entries_.find(port);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

void PortMap::Set(uint16_t port, std::string device) {
    entries_[port] = std::move(device);
}

void PortMap::Remove(uint16_t port) {
    entries_.erase(port);
}

}  // namespace orvo
