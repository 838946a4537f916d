// File and process services on POSIX systems.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <thread>

#include "platform/Files.h"
#include "platform/posix/SystemFiles.h"

namespace orvo::platform {
int OpenForAppending(const std::string& path) {
    const int fd = ::open(
        path.c_str(),
        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) return -1;
    // A fifo's writes must not wait for its reader either (they go through WriteUnlessFull);
    // a file's block as usual.
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) return fd;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int StandardErrorFd() {
    return STDERR_FILENO;
}

namespace {

using Deadline = std::chrono::steady_clock::time_point;

// Until the deadline: true once fd takes bytes again, false when the time is up.
bool WaitWritable(int fd, Deadline deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        const int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// Writes all bytes. A descriptor that takes none for now (EAGAIN) is waited on until the
// deadline when one is given (then EAGAIN), else it is a failure.
bool WriteOut(int fd, const char* at, size_t length, const Deadline* deadline) {
    while (length > 0) {
        const ssize_t n = ::write(fd, at, length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && deadline && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (WaitWritable(fd, *deadline)) continue;
            errno = EAGAIN;
            return false;
        }
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        at += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// A write to a pipe whose reader has gone must fail with EPIPE, not end the program: SIGPIPE
// is held back on this thread for the write and a pending one taken off again.
class HoldBackSigpipe {
  public:
    HoldBackSigpipe() {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigpending(&pending_);
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous_);
    }
    ~HoldBackSigpipe() {
        // Taken off only when this write raised it (it was not pending before).
        sigset_t now;
        sigpending(&now);
        if (sigismember(&now, SIGPIPE) && !sigismember(&pending_, SIGPIPE)) {
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            const timespec none{0, 0};
            sigtimedwait(&pipeOnly, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    HoldBackSigpipe(const HoldBackSigpipe&) = delete;
    HoldBackSigpipe& operator=(const HoldBackSigpipe&) = delete;

  private:
    sigset_t pending_;
    sigset_t previous_;
};

}  // namespace

bool WriteAll(int fd, const void* data, size_t length) {
    return WriteOut(fd, static_cast<const char*>(data), length, nullptr);
}

int ReopenWithoutWaiting(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return -1;
    if (S_ISFIFO(st.st_mode)) {
        // A description of our own: the one fd shares with other programs stays blocking.
        const int own = posix::ReopenDescription(fd, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (own >= 0) return own;
    }
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

bool WriteUnlessFull(int fd, const void* data, size_t length, size_t reserve, uint32_t waitMs) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    const char* at = static_cast<const char*>(data);
    if (S_ISSOCK(st.st_mode)) {
        while (length > 0) {
            const ssize_t n = send(fd, at, length, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (WaitWritable(fd, deadline)) continue;
                errno = EAGAIN;
                return false;
            }
            if (n <= 0) return false;
            at += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }
    if (!S_ISFIFO(st.st_mode)) return WriteAll(fd, data, length);
    // The room kept for the pipe's other writers: what it holds is counted in bytes; while
    // the reader is only behind, room comes soon, so look again in short naps.
    const int capacity = posix::PipeCapacity(fd);
    for (int queued = 0;
         capacity > 0 && ioctl(fd, FIONREAD, &queued) == 0 &&
         static_cast<size_t>(queued) + length + reserve > static_cast<size_t>(capacity);) {
        if (std::chrono::steady_clock::now() >= deadline) {
            errno = EAGAIN;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const HoldBackSigpipe held;
    return WriteOut(fd, at, length, &deadline);
}

void CloseFd(int fd) {
    if (fd >= 0) ::close(fd);
}

bool StandardErrorIsTerminal() {
    return isatty(STDERR_FILENO) != 0;
}

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace orvo::platform
