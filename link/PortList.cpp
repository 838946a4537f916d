#include "link/PortList.h"

namespace orvo {

std::string PortKindText(const PortInfo& port) {
    // A port behind USB has the USB device's identity; a UART's node has none.
    const bool usb = !port.VendorId.empty() || port.Driver == "cdc_acm";
    std::string text = usb ? "USB adapter" : "UART";
    if (!port.Driver.empty()) text += " (" + port.Driver + ")";
    return text;
}

std::string DescribePort(const PortInfo& port) {
    std::string text = port.Manufacturer;
    if (!port.Product.empty()) text += (text.empty() ? "" : " ") + port.Product;
    std::string ids;
    if (!port.VendorId.empty()) ids = port.VendorId + ":" + port.ProductId;
    if (!port.SerialNumber.empty())
        ids += (ids.empty() ? "" : ", ") + ("serial " + port.SerialNumber);
    if (text.empty()) text = port.Driver.empty() ? std::string("serial port") : port.Driver;
    if (!ids.empty()) text += " (" + ids + ")";
    if (!port.HasUart) text += " (no UART)";
    return text;
}

}  // namespace orvo
