#include "link/PortOpenFailure.h"

namespace orvo {

std::string DescribePortOpenFailure(const PortOpenFailure& failure) {
    std::string why;
    switch (failure.Fault) {
        case PortOpenFault::None:
            return {};
        case PortOpenFault::NoDevice:
            why =
                "No such device (is the adapter plugged in? \"OrvoUpdate ports\" lists the ports)";
            break;
        case PortOpenFault::Permission:
            why = DescribePermission(failure.Path);
            break;
        case PortOpenFault::InUse:
            why = "another program holds it";
            break;
        case PortOpenFault::Other:
            why = failure.Reason.empty() ? std::string("cannot be opened") : failure.Reason;
            break;
    }
    std::string text = failure.Path + ": " + why;
    if (failure.DefaultDevice) {
        const std::string note = DefaultDeviceNote(failure.ComPort, failure.Path);
        if (!note.empty()) text += "\n" + note;
    }
    return text;
}

}  // namespace orvo
