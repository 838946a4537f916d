#include "platform/WakeEvent.h"

#include <poll.h>

#include <cerrno>
#include <climits>
#include <system_error>

#include "platform/posix/WakeFds.h"

namespace orvo::platform {

namespace {
posix::WakeFds Fds(intptr_t read, intptr_t write) {
    return posix::WakeFds{static_cast<int>(read), static_cast<int>(write)};
}
}  // namespace

WakeEvent::WakeEvent() {
    const posix::WakeFds fds = posix::OpenWakeFds();
    if (fds.Read < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    handle_ = fds.Read;
    signal_ = fds.Write;
}

WakeEvent::~WakeEvent() {
    posix::WakeFds fds = Fds(handle_, signal_);
    posix::CloseWakeFds(fds);
}

void WakeEvent::Signal() {
    posix::SignalWakeFds(Fds(handle_, signal_));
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
    posix::DrainWakeFds(Fds(handle_, signal_));
}

}  // namespace orvo::platform
