// File and process services on Windows: wide-character calls at the edge, binary files, a
// console control handler for Ctrl+C.

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "platform/Files.h"
#include "platform/win32/Wide.h"

namespace orvo::platform {

namespace win32 {

int ErrnoFor(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EBUSY;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        default:
            return EIO;
    }
}

}  // namespace win32

using win32::Narrow;

int OpenForAppending(const std::string& path) {
    // A device's name is not opened at all (opening a port can change its lines).
    if (win32::IsDeviceName(win32::Widen(path))) {
        errno = ENODEV;
        return -1;
    }
    // Never through a symbolic link or junction, as the trace.
    const DWORD attributes = GetFileAttributesW(win32::Widen(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        errno = ELOOP;
        return -1;
    }
    return _wopen(win32::Widen(path).c_str(),
                  _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

int StandardErrorFd() {
    return 2;
}

bool WriteAll(int fd, const void* data, size_t length) {
    const char* at = static_cast<const char*>(data);
    while (length > 0) {
        const unsigned piece = length > 0x40000000 ? 0x40000000u : static_cast<unsigned>(length);
        const int n = _write(fd, at, piece);
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        at += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

int ReopenWithoutWaiting(int fd) {
    return _dup(fd);
}

// A pipe's free room cannot be learnt on its writing end here: written as any file is.
bool WriteUnlessFull(int fd, const void* data, size_t length, size_t, uint32_t) {
    return WriteAll(fd, data, length);
}

void CloseFd(int fd) {
    if (fd >= 0) _close(fd);
}

bool StandardErrorIsTerminal() {
    // The progress bar redraws its line with terminal sequences, which a console shows only
    // with their processing switched on.
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err == INVALID_HANDLE_VALUE || !GetConsoleMode(err, &mode)) return false;
    return SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::string HostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size)) return {};
    return Narrow(name, size);
}

std::string ExecutablePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return Narrow(buffer.data(), n);
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(Narrow(wide[i], wcslen(wide[i])));
    LocalFree(wide);
    SetConsoleOutputCP(CP_UTF8);
    return args;
}

}  // namespace orvo::platform
