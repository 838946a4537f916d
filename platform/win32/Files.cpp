// File and process services on Windows: wide-character calls at the edge, binary files, a
// console control handler for Ctrl+C.

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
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
    // The right to append only: every write goes to the end, as with O_APPEND, and other
    // programs may append to the same report meanwhile.
    return win32::OpenForWriting(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 OPEN_ALWAYS);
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

namespace {

// A write on a pipe that may not wait for ever. A pipe's free room cannot be learnt on its
// writing end here (the write quota the system reports counts a reader's pending read as
// used, and Wine reports none for a Linux pipe), so the bytes go out on a thread of the
// system's pool and the caller waits for them at most waitMs: a write still pending then is
// cancelled (CancelSynchronousIo), or, where the system cannot cancel it (a Linux pipe under
// Wine), left to end when it may; it owns its copy of the bytes and its own handle. A pipe's
// mode is never changed (PIPE_NOWAIT would change it for every program that shares the pipe,
// and Wine does not honour it for a Linux pipe), nor is an overlapped write possible on a
// handle that was not opened for one.
struct PipeWrite {
    HANDLE Pipe = nullptr;
    HANDLE Finished = nullptr;
    std::string Bytes;
    std::mutex Lock;
    DWORD ThreadId = 0;  // the pool thread's, while it writes
    bool Done = false;
    bool GivenUp = false;  // the caller stopped waiting before the write began: it never does
    DWORD Error = 0;
    ~PipeWrite() {
        if (Pipe) CloseHandle(Pipe);
        if (Finished) CloseHandle(Finished);
    }
};

void CALLBACK WriteOnPoolThread(PTP_CALLBACK_INSTANCE, void* context) {
    std::shared_ptr<PipeWrite> job = std::move(*static_cast<std::shared_ptr<PipeWrite>*>(context));
    delete static_cast<std::shared_ptr<PipeWrite>*>(context);
    {
        std::lock_guard<std::mutex> guard(job->Lock);
        if (job->GivenUp) return;
        job->ThreadId = GetCurrentThreadId();
    }
    DWORD error = 0;
    for (size_t at = 0; at < job->Bytes.size() && error == 0;) {
        const size_t left = job->Bytes.size() - at;
        DWORD written = 0;
        if (!WriteFile(job->Pipe, job->Bytes.data() + at,
                       left > 0x40000000 ? 0x40000000u : static_cast<DWORD>(left), &written,
                       nullptr))
            error = GetLastError();
        else if (written == 0)
            error = ERROR_WRITE_FAULT;
        at += written;
    }
    {
        std::lock_guard<std::mutex> guard(job->Lock);
        job->ThreadId = 0;
        job->Done = true;
        job->Error = error;
    }
    SetEvent(job->Finished);
}

// Whether fd turns "\n" into "\r\n" as the runtime's own writes to it do (a standard stream
// is opened so): learnt by setting it to binary and back, with every pipe write here held.
bool TranslatesLineEnds(int fd) {
    const int mode = _setmode(fd, _O_BINARY);
    if (mode == -1) return false;
    if (mode != _O_BINARY) _setmode(fd, mode);
    return (mode & _O_TEXT) != 0;
}

int ErrnoForPipe(DWORD error) {
    // The reader has gone: as a write to a pipe without a reader on Linux.
    if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE) return EPIPE;
    return win32::ErrnoFor(error);
}

}  // namespace

bool WriteUnlessFull(int fd, const void* data, size_t length, size_t, uint32_t waitMs) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    // A file, a console or a device is written as any file is (a console held by a selection
    // waits as a terminal held by ^S does on Linux).
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_PIPE)
        return WriteAll(fd, data, length);
    // One pipe write at a time: a line is never mixed into another, and the mode is asked
    // while nobody else here changes it.
    static std::mutex pipeWrites;
    std::lock_guard<std::mutex> one(pipeWrites);
    auto job = std::make_shared<PipeWrite>();
    const char* bytes = static_cast<const char*>(data);
    if (TranslatesLineEnds(fd)) {
        job->Bytes.reserve(length + length / 8);
        for (size_t i = 0; i < length; ++i) {
            if (bytes[i] == '\n') job->Bytes.push_back('\r');
            job->Bytes.push_back(bytes[i]);
        }
    } else {
        job->Bytes.assign(bytes, length);
    }
    job->Finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (job->Finished == nullptr ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &job->Pipe, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        errno = win32::ErrnoFor(GetLastError());
        return false;
    }
    auto* handed = new std::shared_ptr<PipeWrite>(job);
    if (!TrySubmitThreadpoolCallback(WriteOnPoolThread, handed, nullptr)) {
        delete handed;
        errno = win32::ErrnoFor(GetLastError());
        return false;
    }
    if (WaitForSingleObject(job->Finished, waitMs) != WAIT_OBJECT_0) {
        // Cancelled within a few tries: the pool thread may only be about to begin its write.
        constexpr int kTries = 10;
        constexpr DWORD kTryMs = 2;
        for (int i = 0; i < kTries; ++i) {
            {
                std::lock_guard<std::mutex> guard(job->Lock);
                if (job->ThreadId != 0) {
                    const HANDLE thread = OpenThread(THREAD_TERMINATE, FALSE, job->ThreadId);
                    if (thread != nullptr) {
                        CancelSynchronousIo(thread);
                        CloseHandle(thread);
                    }
                }
            }
            if (WaitForSingleObject(job->Finished, kTryMs) == WAIT_OBJECT_0) break;
        }
    }
    std::lock_guard<std::mutex> guard(job->Lock);
    if (!job->Done || job->Error == ERROR_OPERATION_ABORTED) {
        job->GivenUp = true;
        errno = EAGAIN;  // nobody takes the bytes; a part of them may have gone
        return false;
    }
    if (job->Error != 0) {
        errno = ErrnoForPipe(job->Error);
        return false;
    }
    return true;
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
