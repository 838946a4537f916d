#include "config/ComPortTarget.h"

#include <filesystem>
#include <system_error>

namespace orvo {

const PortInfo* FindPort(const std::string& path, const std::vector<PortInfo>& ports) {
    for (const PortInfo& port : ports) {
        std::error_code error;
        if (path == port.DevicePath || (!port.StablePath.empty() && path == port.StablePath) ||
            (std::filesystem::equivalent(path, port.DevicePath, error) && !error))
            return &port;
    }
    return nullptr;
}

ComPortTarget ResolveComPort(const SerialClass& serial, uint16_t port,
                             const std::vector<PortInfo>& ports) {
    ComPortTarget target;
    target.Port = port;
    target.Path = serial.DevicePath(port, &target.Source);
    if (const PortInfo* found = FindPort(target.Path, ports)) target.Device = *found;
    // A port of the system's list is there as the list says (a Windows device name such as
    // \\.\COM1 is no file to test for); any other path is there when it exists.
    if (target.Device) {
        target.Present = target.Device->HasUart;
    } else {
        std::error_code error;
        target.Present = std::filesystem::exists(target.Path, error) && !error;
    }
    return target;
}

std::string DescribeComPort(const ComPortTarget& target) {
    if (!target.Present) return target.Path + ": not present";
    if (!target.Device) return target.Path;
    std::string text = target.Path;
    if (target.Device->DevicePath != target.Path) text += " (" + target.Device->DevicePath + ")";
    return text + ": " + DescribePort(*target.Device);
}

std::string PortSourceName(SerialClass::PortSource source, uint16_t port) {
    switch (source) {
        case SerialClass::PortSource::Given:
            return "--port";
        case SerialClass::PortSource::Environment:
            return "ORVO_COM" + std::to_string(port);
        case SerialClass::PortSource::Stored:
            return "port map";
        case SerialClass::PortSource::Default:
            break;
    }
    return "default";
}

std::string PreferredPortName(const std::string& device, const std::vector<PortInfo>& ports) {
    const PortInfo* found = FindPort(device, ports);
    return found && !found->StablePath.empty() ? found->StablePath : device;
}

}  // namespace orvo
