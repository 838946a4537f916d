#pragma once
// The process services the core and the command line need from the operating system, and the
// path conventions. Paths are UTF-8 everywhere inside the program; each platform turns them
// into its own form at the call. The POSIX forms live in platform/posix/, the Windows ones in
// platform/win32/; the files themselves are opened through link/FileAccess.h.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

// The characters that end a folder name in a path: '/' here; '\\', '/' and a drive's ':' on
// Windows.
#ifdef _WIN32
inline constexpr std::string_view kPathSeparators = "\\/:";
#else
inline constexpr std::string_view kPathSeparators = "/";
#endif

// Position of the last folder separator in path, npos when there is none. Does not block.
inline size_t LastSeparator(std::string_view path) {
    return path.find_last_of(kPathSeparators);
}

// The last component of path, after its last folder separator. Does not block.
inline std::string_view FileNamePart(std::string_view path) {
    const size_t slash = LastSeparator(path);
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A UTF-8 path as the standard library's path type, so that names beyond ASCII open on every
// platform. Does not block.
inline std::filesystem::path FsPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The descriptor of the standard error stream.
int StandardErrorFd();
// A log file for appending (created when missing): its descriptor, or -1 (errno set). Never
// through a symbolic link (ELOOP), and without waiting for a fifo's reader (none: ENXIO); a
// fifo's writes do not wait either (write it with WriteUnlessFull).
int OpenForAppending(const std::string& path);
// Writes all bytes to a descriptor in one call where the system allows; false on an error.
// Blocks until written.
bool WriteAll(int fd, const void* data, size_t length);
void CloseFd(int fd);
// A descriptor of the caller's own for what fd leads to, for WriteUnlessFull: for a pipe or
// fifo a new description whose writes never wait (fd's own, shared with other programs, stays
// as it is), else a duplicate. -1 (errno set) on failure; the caller closes it.
int ReopenWithoutWaiting(int fd);
// Writes all bytes as WriteAll does, unless the descriptor leads to a pipe, fifo or socket that
// does not take them, with `reserve` bytes (as the pipe counts them) left for the stream's
// other writers, within waitMs: then the result is false with errno EAGAIN (nobody reads it),
// and a line may have been written in part. A pipe's reader that has gone gives EPIPE, never
// SIGPIPE. The descriptor of a pipe must not wait (ReopenWithoutWaiting, or a fifo opened so);
// the call then blocks at most waitMs beyond a plain file's own writing. On Windows a pipe's
// room cannot be learnt on its writing end, so `reserve` is not kept there: a write to a pipe
// that has not gone through within waitMs (a few ms more while it is cancelled) is given up
// with EAGAIN, and a console or file is written as WriteAll does.
bool WriteUnlessFull(int fd, const void* data, size_t length, size_t reserve, uint32_t waitMs);

// True when the standard error stream is a terminal (a console on Windows).
bool StandardErrorIsTerminal();

// The name of this computer; empty when unknown. Does not block.
std::string HostName();

// Full path of the running executable, UTF-8; empty when unknown. Does not block.
std::string ExecutablePath();

// The program's arguments as UTF-8. On Windows they are read again from the wide command
// line (the narrow ones are in the ANSI code page) and the console is switched to show UTF-8.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace orvo::platform
