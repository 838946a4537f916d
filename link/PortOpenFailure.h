#pragma once
// Why a port did not open, in the terms the technician can act on, and the line that tells
// them: the device, the reason, and the fix where there is a known one.

#include <string>

namespace orvo {

enum class PortOpenFault {
    None,
    NoDevice,    // nothing at that path, or the adapter is gone
    Permission,  // the user may not open the device
    InUse,       // another program holds the port
    Other,       // not a serial port, a line setting refused, ...: Reason says which
};

struct PortOpenFailure {
    std::string Path;  // the device that was tried
    PortOpenFault Fault = PortOpenFault::None;
    std::string Reason;  // the platform's own words, for the trace and the Other case
    // COMn opened its default device: nothing (option, environment, port map) named one.
    uint16_t ComPort = 0;
    bool DefaultDevice = false;
};

// "/dev/ttyUSB0: Permission denied (add the user to the "dialout" group and log in again)";
// the dialout advice only for a node of the serial group, else its owner, group and mode. When
// COMn fell back to its default device, a second line says so and how to map an adapter.
// Empty when Fault is None. Blocks for a look at the device node.
std::string DescribePortOpenFailure(const PortOpenFailure& failure);

// The platform's halves of the description (link/posix/, link/win32/).
// "Permission denied (...)": what keeps this user from the device at path, and the fix.
std::string DescribePermission(const std::string& path);
// The line for a COM port that opened its default device, or "" where that device is the
// COM port itself.
std::string DefaultDeviceNote(uint16_t port, const std::string& path);

}  // namespace orvo
