// The program's files on Windows: wide-character calls, binary content, plain files only.

#include <windows.h>
// The system header names its own file replacer ReplaceFile; ours is orvo::ReplaceFile.
#undef ReplaceFile

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cwchar>
#include <new>

#include "platform/FileAccess.h"
#include "platform/win32/Wide.h"

namespace orvo {
namespace {

using platform::win32::ErrnoFor;
using platform::win32::Widen;

constexpr DWORD kPiece = 1u << 30;

class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return h_; }
    // Closes now; false (the system's error kept) when the close reported a failed write.
    bool Close() {
        const HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return CloseHandle(h) != 0;
    }

  private:
    HANDLE h_;
};

bool WriteAllTo(HANDLE file, const uint8_t* data, size_t length) {
    while (length > 0) {
        const DWORD piece = length > kPiece ? kPiece : static_cast<DWORD>(length);
        DWORD written = 0;
        if (!WriteFile(file, data, piece, &written, nullptr)) return false;
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        data += written;
        length -= written;
    }
    return true;
}

}  // namespace

FileReadError ReadPlainFile(const std::string& path, uint64_t maxSize, size_t spare,
                            std::vector<uint8_t>& bytes, size_t& length) {
    Handle file(CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) return FileReadError::CannotOpen;
    // A console, pipe or device is no file to read.
    if (GetFileType(file.Get()) != FILE_TYPE_DISK) return FileReadError::NotPlainFile;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0) return FileReadError::CannotRead;
    const uint64_t total = static_cast<uint64_t>(size.QuadPart);
    if (total > maxSize || total > SIZE_MAX - spare) return FileReadError::TooLarge;
    try {
        bytes.assign(static_cast<size_t>(total) + spare, 0);
    } catch (const std::bad_alloc&) {
        return FileReadError::NoMemory;
    }
    size_t done = 0;
    while (done < total) {
        const uint64_t left = total - done;
        DWORD got = 0;
        if (!ReadFile(file.Get(), bytes.data() + done,
                      left > kPiece ? kPiece : static_cast<DWORD>(left), &got, nullptr))
            return FileReadError::CannotRead;
        if (got == 0) break;  // the file shrank meanwhile
        done += got;
    }
    bytes.resize(done + spare);
    length = done;
    return FileReadError::None;
}

FileReadError InspectPlainFile(const std::string& path, uint64_t& size, int& error) {
    error = 0;
    Handle file(CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) {
        error = ErrnoFor(GetLastError());
        return FileReadError::CannotOpen;
    }
    if (GetFileType(file.Get()) != FILE_TYPE_DISK) return FileReadError::NotPlainFile;
    LARGE_INTEGER bytes{};
    if (!GetFileSizeEx(file.Get(), &bytes) || bytes.QuadPart < 0) {
        error = ErrnoFor(GetLastError());
        return FileReadError::CannotRead;
    }
    size = static_cast<uint64_t>(bytes.QuadPart);
    return FileReadError::None;
}

int ReplaceFile(const std::string& path, const uint8_t* data, size_t length) {
    static std::atomic<uint32_t> serial{0};
    const std::wstring target = Widen(path);
    std::wstring temp;
    HANDLE created = INVALID_HANDLE_VALUE;
    // Beside the target under its own name and a suffix; a target so near the longest path
    // allowed that the suffix would not fit gets a short name of its own in the same folder.
    const bool shortName = target.size() + 13 >= MAX_PATH;
    const std::wstring stem =
        shortName ? target.substr(0, target.find_last_of(L"\\/:") + 1) + L"~" : target + L".";
    for (int attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
        wchar_t suffix[32];
        const unsigned serialPart = static_cast<unsigned>((GetTickCount() + serial++) & 0xFFFF);
        if (shortName)
            swprintf(suffix, 32, L"%04lx%04x", GetCurrentProcessId() & 0xFFFF, serialPart);
        else
            swprintf(suffix, 32, L"%08lx%04x", GetCurrentProcessId(), serialPart);
        temp = stem + suffix;
        created = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return ErrnoFor(GetLastError());
    }
    if (created == INVALID_HANDLE_VALUE) return EEXIST;

    Handle file(created);
    DWORD error = 0;
    if (!WriteAllTo(file.Get(), data, length) || !FlushFileBuffers(file.Get()))
        error = GetLastError();
    if (!file.Close() && error == 0) error = GetLastError();
    if (error == 0) {
        // An existing file hands its attributes and permissions on to the new content.
        const DWORD attributes = GetFileAttributesW(target.c_str());
        const bool exists =
            attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
        const bool moved =
            exists ? ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                                  REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
                   : MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
        if (!moved) error = GetLastError();
    }
    if (error != 0) {
        DeleteFileW(temp.c_str());
        return ErrnoFor(error);
    }
    return 0;
}

int OpenTraceFile(const std::string& path) {
    const std::wstring wide = Widen(path);
    // Never through a symbolic link or junction: the trace goes to the file named.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        errno = ELOOP;
        return -1;
    }
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = ErrnoFor(GetLastError());
        return -1;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        errno = ENXIO;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) CloseHandle(file);
    return fd;
}

}  // namespace orvo
