#pragma once
// The serial ports of this machine, as the platform's device manager knows them. The list is
// platform-free; link/linux/ fills it from udev.

#include <string>
#include <vector>

namespace orvo {

struct PortInfo {
    std::string DevicePath;  // the device node, e.g. /dev/ttyUSB0
    std::string StablePath;  // a name that follows the adapter (/dev/serial/by-id/...), or empty
    std::string Driver;      // e.g. ftdi_sio, cdc_acm, serial8250
    std::string VendorId;    // USB vendor and product, four hex digits each; empty if not USB
    std::string ProductId;
    std::string Manufacturer;
    std::string Product;
    std::string SerialNumber;
    bool HasUart = true;  // false: a node of a serial driver with no hardware behind it
};

// Every serial port device node, sorted by device path, those without hardware included
// (HasUart false). Empty when the platform cannot tell. Blocks for the device scan (a few ms).
std::vector<PortInfo> ListPorts();

// What kind of port it is: "USB adapter (ftdi_sio)" for a port behind USB (a usb-serial
// driver or cdc_acm), "UART (serial8250)" for one on the machine itself.
std::string PortKindText(const PortInfo& port);

// "FTDI FT232R USB UART (0403:6001, serial A1B2C3)": what a technician recognises an adapter
// by; the driver name when nothing else is known.
std::string DescribePort(const PortInfo& port);

}  // namespace orvo
