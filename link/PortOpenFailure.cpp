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
            why = "Permission denied (add the user to the \"dialout\" group and log in again)";
            break;
        case PortOpenFault::InUse:
            why = "in use by another program";
            break;
        case PortOpenFault::Other:
            why = failure.Reason.empty() ? std::string("cannot be opened") : failure.Reason;
            break;
    }
    return failure.Path + ": " + why;
}

}  // namespace orvo
