// Windows names its COM ports itself: COMn is the port, and access is the system's matter.

#include "link/PortOpenFailure.h"

namespace orvo {

std::string DescribePermission(const std::string&) {
    return "Permission denied";
}

std::string DefaultDeviceNote(uint16_t, const std::string&) {
    return "";
}

}  // namespace orvo
