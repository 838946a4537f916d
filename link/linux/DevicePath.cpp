// The device a COMn name opens on Linux when nothing maps it.

#include <string>

#include "link/PortBackend.h"

namespace orvo {

std::string DefaultDevicePath(uint16_t port) {
    return "/dev/ttyS" + std::to_string(static_cast<int32_t>(port) - 1);
}

}  // namespace orvo
