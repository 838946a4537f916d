#pragma once
// UTF-8 inside the program, UTF-16 at the Windows calls.

#include <windows.h>

#include <string>

namespace orvo::platform::win32 {

inline std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                            n);
    return wide;
}

inline std::string Narrow(const wchar_t* wide, size_t length) {
    if (length == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0,
                                      nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), utf8.data(), n, nullptr,
                            nullptr);
    return utf8;
}

// The errno value closest to a Windows error, so that messages read as they do on Linux.
int ErrnoFor(DWORD error);

// True when the path names a device, not a file, whatever its folder holds: a name Windows keeps
// for a device in its last part, or a path in the device space (\\.\COM3, \\.\pipe\x).
bool IsDeviceName(const std::wstring& path);

// Opens path for writing as the trace and the report do: never a device's name nor through a
// symbolic link or junction; a named pipe (\\.\pipe\NAME) only while its server is there
// (none: ENXIO), as Linux takes a fifo with a reader. A binary descriptor, or -1 (errno set).
int OpenForWriting(const std::string& path, DWORD access, DWORD share, DWORD disposition);

}  // namespace orvo::platform::win32
