#pragma once
// What each COM port opens on this machine, told the same way by the command line's port list
// and the settings dialog: the device, where that choice came from, and the adapter behind it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/PortList.h"
#include "link/serclass.h"

namespace orvo {

struct ComPortTarget {
    uint16_t Port = 1;
    std::string Path;  // what Open would open
    SerialClass::PortSource Source = SerialClass::PortSource::Default;
    std::optional<PortInfo> Device;  // the listed port the path leads to, if any
    bool Present = false;            // the path leads to a device that can be opened
};

// Resolves COMn as the port object would open it, against the listed ports. Blocks for a
// stat of the path.
ComPortTarget ResolveComPort(const SerialClass& serial, uint16_t port,
                             const std::vector<PortInfo>& ports);

// "/dev/ttyUSB0: FTDI FT232R USB UART (0403:6001, serial A1)", "/dev/pts/3", or
// "/dev/ttyS3: not present".
std::string DescribeComPort(const ComPortTarget& target);
// "--port", "ORVO_COM2", "port map", "default".
std::string PortSourceName(SerialClass::PortSource source, uint16_t port);

// The name to store for a device: its stable /dev/serial/by-id/ link where it has one, so that
// the map still finds the adapter when it comes back under another node; else the path given.
std::string PreferredPortName(const std::string& device, const std::vector<PortInfo>& ports);

// The listed port at path (a node, or a link to one), if any.
const PortInfo* FindPort(const std::string& path, const std::vector<PortInfo>& ports);

}  // namespace orvo
