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
};

// "/dev/ttyUSB0: Permission denied (add the user to the "dialout" group and log in again)";
// empty when Fault is None. Does not block.
std::string DescribePortOpenFailure(const PortOpenFailure& failure);

}  // namespace orvo
