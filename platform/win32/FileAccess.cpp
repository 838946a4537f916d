// The program's files on Windows: wide-character calls, binary content, plain files only.

#include <windows.h>
// The system header names its own file replacer ReplaceFile; ours is orvo::ReplaceFile.
#undef ReplaceFile

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cwchar>
#include <cwctype>
#include <new>

#include "platform/FileAccess.h"
#include "platform/win32/Wide.h"

namespace orvo {
namespace {

using platform::win32::ErrnoFor;
using platform::win32::IsDeviceName;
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

bool IsAsciiLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// The last part of a path: after its last separator, or after a drive's colon ("C:nul"). A
// colon further on ("prn:stream") stays: it ends the name, not a folder.
std::wstring LastPart(const std::wstring& path) {
    const size_t at = path.find_last_of(L"\\/");
    if (at != std::wstring::npos) return path.substr(at + 1);
    return path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == L':' ? path.substr(2) : path;
}

// A name the system keeps for a device in every folder. Windows before Windows 11 takes the
// part before the first dot (and before a colon), without its trailing blanks, for the whole
// name: "com3.bmp", "nul .txt" and "LPT1:" are the devices COM3, NUL and LPT1. That older rule
// is followed on every version, since writing to a port or printer under a file's name is the
// harm to avoid, and a name Windows 11 would give a file of its own can be chosen otherwise.
bool IsReservedName(std::wstring name) {
    name = name.substr(0, name.find_first_of(L".:"));
    while (!name.empty() && name.back() == L' ') name.pop_back();
    for (wchar_t& c : name)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    if (name == L"CON" || name == L"PRN" || name == L"AUX" || name == L"NUL" ||
        name == L"CONIN$" || name == L"CONOUT$")
        return true;
    if (name.size() != 4 || (name.compare(0, 3, L"COM") != 0 && name.compare(0, 3, L"LPT") != 0))
        return false;
    // COM1-9 and LPT1-9, and the superscript digits one to three that Windows counts too.
    const wchar_t digit = name[3];
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
           digit == L'\u00B3';
}

// \\.\pipe\NAME (either slash, any case): a named pipe.
bool IsPipePath(std::wstring path) {
    if (path.size() < 10) return false;
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return path.rfind(L"\\\\.\\pipe\\", 0) == 0;
}

// A temporary file's name: the target's name, a dot, this mark and 12 hexadecimal digits, or,
// beside a target near the longest path, "~", the mark and 8 of them. Nothing else the program
// writes, nor anything a user names, looks so; a file of that name that is a minute old is one
// that a killed run left behind.
constexpr wchar_t kTempMark[] = L"orvotmp.";
constexpr size_t kMarkLength = sizeof kTempMark / sizeof kTempMark[0] - 1;
constexpr size_t kLongDigits = 12;
constexpr size_t kShortDigits = 8;
constexpr ULONGLONG kLeftoverAge100ns = 60ull * 10000000ull;

bool IsHexTail(const std::wstring& name, size_t from) {
    for (size_t i = from; i < name.size(); ++i)
        if (!iswxdigit(name[i])) return false;
    return true;
}

bool IsTempName(const std::wstring& name) {
    if (name.size() == 1 + kMarkLength + kShortDigits && name[0] == L'~' &&
        name.compare(1, kMarkLength, kTempMark) == 0 && IsHexTail(name, 1 + kMarkLength))
        return true;
    if (name.size() < 2 + kMarkLength + kLongDigits) return false;
    const size_t mark = name.size() - kLongDigits - kMarkLength;
    return name[mark - 1] == L'.' && name.compare(mark, kMarkLength, kTempMark) == 0 &&
           IsHexTail(name, mark + kMarkLength);
}

ULONGLONG Ticks(const FILETIME& t) {
    return (ULONGLONG{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}

// Removes the temporary files that runs killed while they wrote (the task ended, a power cut)
// left in the folder (`folder` is empty or ends in a separator): plain files with a temporary
// file's name, untouched for a minute (a run that writes one now keeps it fresh). Anything
// else stays; failures are no concern of the write.
void RemoveLeftovers(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = folder + L"*" + kTempMark + L"*";
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    FILETIME nowTime{};
    GetSystemTimeAsFileTime(&nowTime);
    const ULONGLONG now = Ticks(nowTime);
    do {
        const std::wstring name = found.cFileName;
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        if (!IsTempName(name)) continue;
        const ULONGLONG written = Ticks(found.ftLastWriteTime);
        if (written > now || now - written < kLeftoverAge100ns) continue;
        DeleteFileW((folder + name).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

namespace platform::win32 {

bool IsDeviceName(const std::wstring& path) {
    std::wstring p = path;
    for (wchar_t& c : p)
        if (c == L'/') c = L'\\';
    const bool deviceSpace = p.rfind(L"\\\\.\\", 0) == 0;
    const bool literal = p.rfind(L"\\\\?\\", 0) == 0;
    if (deviceSpace || literal) {
        // A drive's or a volume's path in those spaces is still a file's path; anything else
        // there (COM3, pipe\x, PhysicalDrive0, a bare volume) is a device.
        const std::wstring rest = p.substr(4);
        const bool onDrive =
            rest.size() > 3 && IsAsciiLetter(rest[0]) && rest[1] == L':' && rest[2] == L'\\';
        const size_t volumeEnd = rest.find(L"}\\");
        const bool onVolume = rest.rfind(L"Volume{", 0) == 0 && volumeEnd != std::wstring::npos &&
                              volumeEnd + 2 < rest.size();
        const bool onShare = literal && rest.rfind(L"UNC\\", 0) == 0;
        if (!onDrive && !onVolume && !onShare) return true;
        // A literal path's names are taken as they stand: there nul.txt is a file.
        if (literal) return false;
    }
    return IsReservedName(LastPart(p));
}

int OpenForWriting(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
    const std::wstring wide = Widen(path);
    const bool pipe = IsPipePath(wide);
    // A device's name is not opened at all: opening a port can change its lines.
    if (IsDeviceName(wide) && !pipe) {
        errno = ENODEV;
        return -1;
    }
    // Never through a symbolic link or junction: the bytes go to the file named.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        errno = ELOOP;
        return -1;
    }
    // A pipe is opened as it stands (its append right would be the right to make a pipe); one
    // without a server, or whose server serves another, has nobody to read it.
    HANDLE file = CreateFileW(wide.c_str(), pipe ? GENERIC_WRITE : access, share, nullptr,
                              pipe ? OPEN_EXISTING : disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        errno = pipe && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PIPE_BUSY)
                    ? ENXIO
                    : ErrnoFor(error);
        return -1;
    }
    // A file, or a pipe whose reader is there (a named pipe that opened has its server), as a
    // fifo with a reader is taken on Linux; its writes go through WriteUnlessFull.
    const DWORD type = GetFileType(file);
    if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) {
        CloseHandle(file);
        errno = ENODEV;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) CloseHandle(file);
    return fd;
}

}  // namespace platform::win32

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

NameKind KindAt(const std::string& path) {
    const std::wstring wide = Widen(path);
    if (IsDeviceName(wide)) return NameKind::DeviceName;
    // Opened for its attributes only (no read or write access), and a link as itself: the name
    // is what a write would replace.
    Handle file(CreateFileW(
        wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? NameKind::Missing
                                                                              : NameKind::Unknown;
    }
    switch (GetFileType(file.Get())) {
        case FILE_TYPE_DISK: {
            BY_HANDLE_FILE_INFORMATION info{};
            if (!GetFileInformationByHandle(file.Get(), &info)) return NameKind::Unknown;
            return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? NameKind::Folder
                                                                      : NameKind::PlainFile;
        }
        case FILE_TYPE_PIPE:
            return NameKind::Fifo;
        default:
            return NameKind::Device;
    }
}

int ReplaceFile(const std::string& path, const uint8_t* data, size_t length) {
    static std::atomic<uint32_t> serial{0};
    const std::wstring target = Widen(path);
    // Nothing goes to a device, nor to the temporary name beside one (com3.bmp.1234 is COM3
    // too): a device, pipe or folder under the name stays as it was.
    switch (KindAt(path)) {
        case NameKind::DeviceName:
        case NameKind::Device:
        case NameKind::Fifo:
        case NameKind::Socket:
            return EEXIST;
        case NameKind::Folder:
            return EISDIR;
        default:
            break;
    }
    std::wstring temp;
    HANDLE created = INVALID_HANDLE_VALUE;
    // Beside the target under its own name and a suffix; a target so near the longest path
    // allowed that the suffix would not fit gets a short name of its own in the same folder.
    const std::wstring folder = target.substr(0, target.find_last_of(L"\\/:") + 1);
    RemoveLeftovers(folder);
    const bool shortName = target.size() + 1 + kMarkLength + kLongDigits >= MAX_PATH;
    const std::wstring stem = shortName ? folder + L"~" + kTempMark : target + L"." + kTempMark;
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

int ProbeReplaceFile(const std::string& path) {
    // Named as ReplaceFile names its temporary file, and gone with the handle whatever ends
    // the program.
    const std::wstring target = Widen(path);
    const bool shortName = target.size() + 13 >= MAX_PATH;
    wchar_t suffix[32];
    swprintf(suffix, 32, shortName ? L"%04lx%04x" : L"%08lx%04x",
             GetCurrentProcessId() & (shortName ? 0xFFFF : 0xFFFFFFFF),
             static_cast<unsigned>(GetTickCount() & 0xFFFF));
    const std::wstring probe =
        (shortName ? target.substr(0, target.find_last_of(L"\\/:") + 1) + L"~" : target + L".") +
        suffix;
    const HANDLE created = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (created == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_EXISTS ? 0 : ErrnoFor(GetLastError());
    CloseHandle(created);
    return 0;
}

int OpenTraceFile(const std::string& path) {
    return platform::win32::OpenForWriting(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
}

}  // namespace orvo
