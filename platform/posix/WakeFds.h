#pragma once
// A wake-up for poll(): Read turns readable once Signal ran and stays readable until Drain.
// The system's own half fills it (platform/linux/: one eventfd for both ends; a system
// without eventfd would use a pipe's two ends).

namespace orvo::posix {

struct WakeFds {
    int Read = -1;
    int Write = -1;
};

// Close-on-exec and non-blocking. Does not block. Both -1 on failure, with errno set.
WakeFds OpenWakeFds();
// Async-signal-safe. Does not block; a wake-up that is already pending stays pending.
void SignalWakeFds(const WakeFds& fds);
// Takes back every pending wake-up. Does not block.
void DrainWakeFds(const WakeFds& fds);
// Closes both ends and leaves them -1. Does not block.
void CloseWakeFds(WakeFds& fds);

}  // namespace orvo::posix
