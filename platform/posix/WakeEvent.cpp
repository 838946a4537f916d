#include "platform/WakeEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

namespace orvo::platform {

WakeEvent::WakeEvent() {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    handle_ = fd;
}

WakeEvent::~WakeEvent() {
    close(static_cast<int>(handle_));
}

void WakeEvent::Signal() {
    const uint64_t one = 1;
    // A full counter still wakes the waiter; nothing to do on failure.
    [[maybe_unused]] ssize_t n = write(static_cast<int>(handle_), &one, sizeof one);
}

void WakeEvent::Wait(uint32_t timeoutMs, intptr_t also) {
    const int fd = static_cast<int>(handle_);
    pollfd pfd[2] = {{fd, POLLIN, 0}, {static_cast<int>(also), POLLIN, 0}};
    const nfds_t watched = also >= 0 ? 2 : 1;
    const int timeout = timeoutMs > INT_MAX ? INT_MAX : static_cast<int>(timeoutMs);
    // A signal that interrupts the wait has signalled one of the two if it wants the wait to
    // end, so waiting again returns at once then.
    while (poll(pfd, watched, timeout) < 0 && errno == EINTR) {
    }
    uint64_t count;
    while (read(fd, &count, sizeof count) == sizeof count) {
    }
}

}  // namespace orvo::platform
