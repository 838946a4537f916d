// The serial ports of a Windows machine: the COM names the system's device namespace holds
// (QueryDosDevice), each with the driver's device behind it.

#include <windows.h>

#include <algorithm>
#include <vector>

#include "link/PortList.h"
#include "platform/win32/Wide.h"

namespace orvo {

std::vector<PortInfo> ListPorts() {
    std::vector<PortInfo> ports;
    std::vector<wchar_t> target(1024);
    for (int n = 1; n <= 256; ++n) {
        const std::wstring name = L"COM" + std::to_wstring(n);
        const DWORD got = QueryDosDeviceW(name.c_str(), target.data(), DWORD(target.size()));
        if (got == 0) continue;
        PortInfo port;
        port.DevicePath = "\\\\.\\COM" + std::to_string(n);
        // The driver's device, such as \Device\Serial0 or \Device\VCP0.
        port.Driver = platform::win32::Narrow(target.data(), wcslen(target.data()));
        ports.push_back(std::move(port));
    }
    return ports;
}

}  // namespace orvo
