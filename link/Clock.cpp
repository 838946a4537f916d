#include "link/Clock.h"

#include <time.h>

#include <algorithm>
#include <thread>

namespace orvo {
namespace {

constexpr int64_t kNsPerMs = 1000000;

int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

class MonotonicClock final : public Clock {
  public:
    uint32_t TickCount() override { return static_cast<uint32_t>(MonotonicNs() / kNsPerMs); }
    int64_t PerfFrequency() override { return 1000000000; }
    int64_t PerfCounter() override { return MonotonicNs(); }
    uint32_t ClockIncrement100ns() override {
        // The tick count advances every millisecond; a coarser clock advances less often.
        timespec res{};
        int64_t ns = kNsPerMs;
        if (clock_getres(CLOCK_MONOTONIC, &res) == 0)
            ns =
                std::max<int64_t>(ns, static_cast<int64_t>(res.tv_sec) * 1000000000 + res.tv_nsec);
        return static_cast<uint32_t>((ns + 99) / 100);
    }
    void Sleep(std::chrono::nanoseconds duration) override {
        if (duration.count() > 0) std::this_thread::sleep_for(duration);
    }
    int64_t TickAndPhase(uint32_t& tick) override {
        const int64_t ns = MonotonicNs();
        tick = static_cast<uint32_t>(ns / kNsPerMs);
        return ns % kNsPerMs;
    }
};

}  // namespace

Clock& SystemClock() {
    static MonotonicClock clock;
    return clock;
}

}  // namespace orvo
