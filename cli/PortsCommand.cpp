#include "cli/PortsCommand.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <vector>

#include "cli/Cli.h"
#include "config/ComPortTarget.h"
#include "config/PortMap.h"
#include "link/PortList.h"

namespace orvo::cli {
namespace {

void Field(const char* name, const std::string& value) {
    if (!value.empty()) std::cout << "  " << name << value << "\n";
}

// COM1..COM6, or nullopt after saying what is wrong.
std::optional<uint16_t> ComArgument(const std::string& text) {
    const std::optional<uint16_t> port = ParseComName(text);
    if (!port) std::cerr << "Unknown port " << text << ": use COM1..COM6." << std::endl;
    return port;
}

// Writes the map; false after saying why it could not.
bool Store(const PortMap& map, const std::string& file) {
    const std::optional<std::string> error = map.Save(file);
    if (error) std::cerr << "Cannot store the port map in " << file << ": " << *error << std::endl;
    return !error;
}

}  // namespace

PortsCommand::PortsCommand(CLI::App& cli) {
    ports_ = cli.add_subcommand("ports", "list the serial ports and what COM1..COM6 open");
    map_ = ports_->add_subcommand("map", "make COMn open DEVICE (stored for this user)");
    map_->add_option("COMn", com_, "COM1..COM6")->required();
    map_->add_option("DEVICE", device_, "device path, e.g. /dev/ttyUSB0")->required();
    unmap_ = ports_->add_subcommand("unmap", "forget the stored device of COMn");
    unmap_->add_option("COMn", com_, "COM1..COM6")->required();
}

bool PortsCommand::Parsed() const {
    return ports_->parsed();
}

int PortsCommand::Run(uint16_t givenPort, const std::string& givenDevice) const {
    if (map_->parsed()) return Map();
    if (unmap_->parsed()) return Unmap();
    return List(givenPort, givenDevice);
}

int PortsCommand::List(uint16_t givenPort, const std::string& givenDevice) const {
    const std::vector<PortInfo> ports = ListPorts();
    SerialClass serial;
    if (!givenDevice.empty()) serial.MapPort(givenPort, givenDevice);
    const std::string file = PortMap::DefaultFile();
    const PortMap map = PortMap::Load(file);
    serial.SetStoredPortLookup(
        [&map](uint16_t port) { return map.Lookup(port).value_or(std::string()); });
    std::vector<ComPortTarget> targets;
    for (uint16_t port = kFirstComPort; port <= kLastComPort; ++port)
        targets.push_back(ResolveComPort(serial, port, ports));

    size_t withoutUart = 0;
    size_t shown = 0;
    for (const PortInfo& port : ports) {
        if (!port.HasUart) {
            ++withoutUart;
            continue;
        }
        ++shown;
        std::cout << port.DevicePath << "\n";
        Field("kind:         ", PortKindText(port));
        Field("by-id:        ", port.StablePath);
        Field("driver:       ", port.Driver);
        if (!port.VendorId.empty()) Field("usb:          ", port.VendorId + ":" + port.ProductId);
        Field("manufacturer: ", port.Manufacturer);
        Field("product:      ", port.Product);
        Field("serial:       ", port.SerialNumber);
        std::string openedBy;
        for (const ComPortTarget& target : targets)
            if (target.Device && target.Device->DevicePath == port.DevicePath)
                openedBy += (openedBy.empty() ? "" : ", ") + ("COM" + std::to_string(target.Port));
        std::cout << "  opened by:    " << (openedBy.empty() ? "no COM port" : openedBy) << "\n";
    }
    if (shown == 0) std::cout << "No serial ports found.\n";
    if (withoutUart > 0)
        std::cout << "(" << withoutUart << " /dev/ttyS node" << (withoutUart == 1 ? "" : "s")
                  << " without a UART left out)\n";

    std::cout << "\n";
    for (const ComPortTarget& target : targets)
        std::cout << "COM" << target.Port << "  " << DescribeComPort(target) << "  ["
                  << PortSourceName(target.Source, target.Port) << "]\n";
    std::cout << "Port map: " << (file.empty() ? "none (no configuration folder)" : file)
              << std::endl;
    return kExitDone;
}

int PortsCommand::Map() const {
    const std::optional<uint16_t> port = ComArgument(com_);
    if (!port) return kExitBadInput;
    if (device_.empty() || device_[0] != '/' || device_.find('\n') != std::string::npos) {
        std::cerr << "Not a device path: " << device_ << " (give one such as /dev/ttyUSB0)."
                  << std::endl;
        return kExitBadInput;
    }
    const std::string file = PortMap::DefaultFile();
    PortMap map = PortMap::Load(file);
    const std::string name = PreferredPortName(device_, ListPorts());
    map.Set(*port, name);
    if (!Store(map, file)) return kExitBadInput;
    std::cout << com_ << " opens " << name;
    if (name != device_) std::cout << " (the stable name of " << device_ << ")";
    std::cout << "\nStored in " << file << std::endl;
    if (std::getenv(("ORVO_COM" + std::to_string(*port)).c_str()))
        std::cerr << "Note: ORVO_COM" << *port << " is set and comes before the port map."
                  << std::endl;
    return kExitDone;
}

int PortsCommand::Unmap() const {
    const std::optional<uint16_t> port = ComArgument(com_);
    if (!port) return kExitBadInput;
    const std::string file = PortMap::DefaultFile();
    PortMap map = PortMap::Load(file);
    if (!map.Lookup(*port)) {
        std::cout << com_ << " is not in the port map." << std::endl;
        return kExitDone;
    }
    map.Remove(*port);
    if (!Store(map, file)) return kExitBadInput;
    std::cout << com_ << " removed from the port map (" << file << ")." << std::endl;
    return kExitDone;
}

}  // namespace orvo::cli
