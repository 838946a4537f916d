// Port discovery through udev: the tty devices that have hardware behind them, with their
// USB identity and the stable names udev gave them.

#include <libudev.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <system_error>

#include "link/PortList.h"

namespace orvo {
namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <class T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

std::string Text(const char* value) {
    return value ? std::string(value) : std::string();
}

std::string Attribute(udev_device* device, const char* name) {
    std::string value = Text(udev_device_get_sysattr_value(device, name));
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    return value;
}

constexpr std::string_view kById = "/dev/serial/by-id/";

// udev's by-id link of the node; where udev keeps no database (a container), the link that
// points at the node in /dev/serial/by-id.
std::string StableName(udev_device* device, const std::string& node) {
    for (udev_list_entry* link = udev_device_get_devlinks_list_entry(device); link;
         link = udev_list_entry_get_next(link)) {
        const std::string name = Text(udev_list_entry_get_name(link));
        if (name.starts_with(kById)) return name;
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(kById, error)) {
        std::error_code same;
        if (std::filesystem::equivalent(entry.path(), node, same) && !same)
            return entry.path().string();
    }
    return {};
}

}  // namespace

std::vector<PortInfo> ListPorts() {
    std::vector<PortInfo> ports;
    UdevPtr<udev> context(udev_new());
    if (!context) return ports;
    UdevPtr<udev_enumerate> scan(udev_enumerate_new(context.get()));
    if (!scan || udev_enumerate_add_match_subsystem(scan.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(scan.get()) < 0)
        return ports;
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(scan.get()); entry;
         entry = udev_list_entry_get_next(entry)) {
        UdevPtr<udev_device> device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!device) continue;
        const char* node = udev_device_get_devnode(device.get());
        // Consoles and virtual terminals have no parent device: they are no serial ports.
        udev_device* parent = udev_device_get_parent(device.get());
        if (!node || !parent) continue;
        PortInfo port;
        port.DevicePath = node;
        // The serial core's own port and controller devices stand between a UART's node and
        // the driver that serves it.
        udev_device* served = parent;
        while (served && Text(udev_device_get_subsystem(served)) == "serial-base")
            served = udev_device_get_parent(served);
        port.Driver = Text(udev_device_get_driver(served ? served : parent));
        if (port.Driver.empty())
            port.Driver = Text(udev_device_get_property_value(device.get(), "ID_USB_DRIVER"));
        // A serial8250 node whose UART type is "unknown" (0) has no chip behind it.
        const std::string type = Attribute(device.get(), "type");
        port.HasUart = type != "0";
        port.StablePath = StableName(device.get(), port.DevicePath);
        if (udev_device* usb =
                udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_device")) {
            port.VendorId = Attribute(usb, "idVendor");
            port.ProductId = Attribute(usb, "idProduct");
            port.Manufacturer = Attribute(usb, "manufacturer");
            port.Product = Attribute(usb, "product");
            port.SerialNumber = Attribute(usb, "serial");
        }
        ports.push_back(std::move(port));
    }
    // ttyS2 before ttyS10: by the name's stem, then its number.
    const auto split = [](const std::string& path) {
        size_t digits = path.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(path[digits - 1]))) --digits;
        const std::string number = path.substr(digits);
        return std::make_pair(path.substr(0, digits),
                              number.empty() ? -1L : std::stol(number.substr(0, 9)));
    };
    std::sort(ports.begin(), ports.end(), [&split](const PortInfo& a, const PortInfo& b) {
        return split(a.DevicePath) < split(b.DevicePath);
    });
    return ports;
}

}  // namespace orvo
