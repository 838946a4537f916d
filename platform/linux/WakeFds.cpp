// Linux keeps a wake-up in one eventfd: its counter is both ends.

#include "platform/posix/WakeFds.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace orvo::posix {

WakeFds OpenWakeFds() {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return WakeFds{fd, fd};
}

void SignalWakeFds(const WakeFds& fds) {
    const uint64_t one = 1;
    // A full counter still wakes the waiter; nothing else to do on failure.
    while (::write(fds.Write, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void DrainWakeFds(const WakeFds& fds) {
    uint64_t count;
    while (::read(fds.Read, &count, sizeof count) == sizeof count) {
    }
}

void CloseWakeFds(WakeFds& fds) {
    if (fds.Read >= 0) ::close(fds.Read);
    fds = WakeFds{};
}

}  // namespace orvo::posix
