// The line clock's sleep on Linux: to an absolute deadline, with the least timer slack.

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

#include "link/posix/SystemLine.h"

namespace orvo::posix {

void SleepUntilMonotonicNs(int64_t deadlineNs) {
    constexpr int64_t kNsPerSecond = 1000000000;
    // The kernel may otherwise let a sleep of this thread run 50 us or more beyond its
    // deadline to gather wake-ups.
    thread_local const bool leastSlack = prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0;
    (void)leastSlack;
    const timespec deadline{static_cast<time_t>(deadlineNs / kNsPerSecond),
                            static_cast<long>(deadlineNs % kNsPerSecond)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace orvo::posix
