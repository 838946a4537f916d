#include "cli/JobCheck.h"

#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "app/PortMap.h"
#include "link/serclass.h"
#include "platform/FileAccess.h"
#include "platform/Files.h"
#include "update/UpdateForm.h"

namespace orvo::cli {

namespace {

bool HasPortToken(const std::string& name) {
    return name.find("{port}") != std::string::npos;
}

bool EndsWithNoCase(const std::string& text, std::string_view end) {
    if (text.size() < end.size()) return false;
    for (size_t i = 0; i < end.size(); ++i) {
        char c = text[text.size() - end.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != end[i]) return false;
    }
    return true;
}

// A file the job reads: there, a plain file, and open to this user.
bool CheckInput(const std::string& file) {
    uint64_t size = 0;
    int error = 0;
    const FileReadError result = InspectPlainFile(file, size, error);
    if (result == FileReadError::None) return true;
    std::cerr << kCouldNotOpenFile << "\n"
              << file << ": "
              << (result == FileReadError::NotPlainFile ? "not a plain file (a folder, device or "
                                                          "fifo)"
                                                        : std::strerror(error))
              << std::endl;
    return false;
}

// A screen capture is saved as a bitmap or as PNG, chosen by the name's end.
bool CheckCaptureName(const std::string& file) {
    if (EndsWithNoCase(file, ".bmp") || EndsWithNoCase(file, ".png")) return true;
    std::cerr << "Cannot save the screen as " << file
              << ": the name must end in .bmp (a bitmap) or .png (a PNG file)." << std::endl;
    return false;
}

// The device a port opens, in a form two names of one device share: a COM port through the
// port mapping as its program would open it, a link (by-id) as the node it leads to.
std::string DeviceOf(const PortTarget& port, SerialClass& resolver) {
    const std::string path =
        port.DevicePath.empty() ? resolver.DevicePath(port.Number) : port.DevicePath;
    std::error_code error;
    const std::filesystem::path canonical =
        std::filesystem::canonical(platform::FsPath(path), error);
    if (error) return path;
    const std::u8string text = canonical.u8string();
    return std::string(text.begin(), text.end());
}

bool CheckPortsDistinct(const std::vector<PortTarget>& ports) {
    if (ports.size() < 2) return true;
    SerialClass resolver;
    const PortMap map = PortMap::Load(PortMap::DefaultFile());
    resolver.SetStoredPortLookup(
        [&map](uint16_t port) { return map.Lookup(port).value_or(std::string()); });
    std::vector<std::string> devices;
    for (const PortTarget& port : ports) devices.push_back(DeviceOf(port, resolver));
    for (size_t i = 0; i < ports.size(); ++i)
        for (size_t k = 0; k < i; ++k) {
            if (devices[i] != devices[k]) continue;
            std::cerr << "Ports " << ports[k].Name << " and " << ports[i].Name
                      << " are one device, " << devices[i] << ": give each unit's port once."
                      << std::endl;
            return false;
        }
    return true;
}

}  // namespace

bool CheckJob(const RunSettings& settings, const std::vector<PortTarget>& ports,
              const CommandSpec& command) {
    if (!CheckPortsDistinct(ports)) return false;
    // One file per port: a fixed output name would have every unit write over the others.
    if (ports.size() > 1) {
        if (command.WritesFile && !HasPortToken(*command.File)) {
            std::cerr << "Several ports write " << *command.File
                      << ": put {port} in the file name to give each port its own file."
                      << std::endl;
            return false;
        }
        if (!settings.Trace.empty() && !HasPortToken(settings.Trace)) {
            std::cerr << "Several ports need one trace file each: put {port} in its name."
                      << std::endl;
            return false;
        }
    }
    if (!command.File) return true;
    for (const PortTarget& port : ports) {
        const std::string file = ForPort(*command.File, port);
        if (!command.WritesFile && !CheckInput(file)) return false;
        if (command.Kind == jobs::JobKind::Capture && !CheckCaptureName(file)) return false;
        // Several ports reading one file need to look at it once.
        if (!HasPortToken(*command.File)) break;
    }
    return true;
}

}  // namespace orvo::cli
