#pragma once
// The user's port map: which device each COM port opens on this machine, kept in the user's
// configuration folder (ports.ini) so that the window and the command line open COMn alike.
// USB adapters are best named by their stable /dev/serial/by-id/ link, which follows the
// adapter when it comes back under another device name.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace orvo {

inline constexpr uint16_t kFirstComPort = 1;
inline constexpr uint16_t kLastComPort = 6;

class PortMap {
  public:
    // ports.ini in UserConfigFolder(); empty when the user has no configuration folder.
    // Reads the environment; does not block.
    static std::string DefaultFile();
    // Reads the map; a missing or unreadable file is an empty map, and lines that name no
    // COM1..COM6 are ignored. Blocks for one small file read.
    static PortMap Load(const std::string& file);
    // Writes the map through a temporary file renamed over the old one, creating the folder
    // (0700) when needed. nullopt on success, else a short text saying what failed. Blocks for
    // the write.
    std::optional<std::string> Save(const std::string& file) const;

    // The device stored for COMn, if any.
    std::optional<std::string> Lookup(uint16_t port) const;
    void Set(uint16_t port, std::string device);
    void Remove(uint16_t port);
    const std::map<uint16_t, std::string>& Entries() const { return entries_; }

  private:
    std::map<uint16_t, std::string> entries_;
};

// "COM3" -> 3; nullopt unless COM1..COM6 (letter case aside).
std::optional<uint16_t> ParseComName(std::string_view text);

}  // namespace orvo
