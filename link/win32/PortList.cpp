// The serial ports of a Windows machine, from the system's own list: the serial drivers name
// each port they serve under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (the driver's device, such as
// \Device\Serial0 or \Device\VCP0, with its COM name). A COM name that only the device
// namespace holds (QueryDosDevice) is added with the device behind it.

#include <windows.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "link/PortList.h"
#include "platform/win32/Wide.h"

namespace orvo {

namespace {

// The number of a name "COMn", or nullopt.
std::optional<int> ComNumber(const std::wstring& name) {
    if (name.size() < 4 || name.size() > 6 || _wcsnicmp(name.c_str(), L"COM", 3) != 0)
        return std::nullopt;
    int n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < L'0' || name[i] > L'9') return std::nullopt;
        n = n * 10 + (name[i] - L'0');
    }
    if (n < 1 || n > 256) return std::nullopt;
    return n;
}

std::string Narrowed(const std::wstring& text) {
    return platform::win32::Narrow(text.data(), text.size());
}

// COM number -> driver device, from SERIALCOMM.
void AddRegisteredPorts(std::map<int, std::string>& ports) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        wchar_t device[256] = {};
        DWORD deviceLength = 256;
        wchar_t com[64] = {};
        DWORD comBytes = sizeof com - sizeof(wchar_t);
        DWORD type = 0;
        const LONG got = RegEnumValueW(key, index, device, &deviceLength, nullptr, &type,
                                       reinterpret_cast<BYTE*>(com), &comBytes);
        if (got == ERROR_NO_MORE_ITEMS) break;
        if (got != ERROR_SUCCESS || type != REG_SZ) continue;
        com[comBytes / sizeof(wchar_t)] = L'\0';
        if (const std::optional<int> n = ComNumber(com))
            ports.emplace(*n, Narrowed(std::wstring(device, deviceLength)));
    }
    RegCloseKey(key);
}

void AddNamespacePorts(std::map<int, std::string>& ports) {
    std::vector<wchar_t> target(1024);
    for (int n = 1; n <= 256; ++n) {
        if (ports.contains(n)) continue;
        const std::wstring name = L"COM" + std::to_wstring(n);
        if (QueryDosDeviceW(name.c_str(), target.data(), DWORD(target.size())) == 0) continue;
        ports.emplace(n, Narrowed(target.data()));
    }
}

}  // namespace

std::vector<PortInfo> ListPorts() {
    std::map<int, std::string> found;
    AddRegisteredPorts(found);
    AddNamespacePorts(found);
    std::vector<PortInfo> ports;
    for (const auto& [n, driver] : found) {
        PortInfo port;
        port.DevicePath = "\\\\.\\COM" + std::to_string(n);
        port.Driver = driver;
        ports.push_back(std::move(port));
    }
    return ports;
}

}  // namespace orvo
