// The link's clock on Windows: ticks and the high-resolution counter both from the
// performance counter; sleeps on a high-resolution waitable timer.

#include <windows.h>

#include <chrono>

#include "link/Clock.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace orvo {
namespace {

constexpr int64_t kNsPerMs = 1000000;

int64_t Frequency() {
    static const int64_t frequency = [] {
        LARGE_INTEGER f{};
        return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? f.QuadPart : int64_t{0};
    }();
    return frequency;
}

int64_t Counter() {
    LARGE_INTEGER c{};
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

int64_t CounterNs() {
    const int64_t f = Frequency();
    if (f == 0) return static_cast<int64_t>(GetTickCount64()) * kNsPerMs;
    const int64_t c = Counter();
    // Split so that the product cannot overflow for any uptime.
    return (c / f) * 1000000000 + (c % f) * 1000000000 / f;
}

// One waitable timer per thread that sleeps. Where the system has no high-resolution timer a
// plain one serves, woken up to a scheduler period late, which the caller's spin absorbs.
class SleepTimer {
  public:
    SleepTimer() {
        timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_ALL_ACCESS);
        highResolution_ = timer_ != nullptr;
        if (!timer_) timer_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }
    ~SleepTimer() {
        if (timer_) CloseHandle(timer_);
    }
    SleepTimer(const SleepTimer&) = delete;
    SleepTimer& operator=(const SleepTimer&) = delete;

    void Sleep(int64_t ns) {
        // The timer wakes late by up to its granularity; sleeping that much less and
        // returning early leaves the rest to the caller's loop on the counter.
        const int64_t early = highResolution_ ? 500000 : 2 * kNsPerMs;
        const int64_t sleepNs = ns - early;
        if (sleepNs <= 0) return;
        if (!timer_) {
            ::Sleep(static_cast<DWORD>(sleepNs / kNsPerMs));
            return;
        }
        LARGE_INTEGER due{};
        due.QuadPart = -(sleepNs / 100);  // relative, in units of 100 ns
        if (due.QuadPart == 0 || !SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE))
            return;
        WaitForSingleObject(timer_, INFINITE);
    }

  private:
    HANDLE timer_ = nullptr;
    bool highResolution_ = false;
};

class PerformanceClock final : public Clock {
  public:
    uint32_t TickCount() override { return static_cast<uint32_t>(CounterNs() / kNsPerMs); }
    int64_t PerfFrequency() override { return Frequency(); }
    int64_t PerfCounter() override { return Counter(); }
    // The tick count comes from the counter, so it advances every millisecond.
    uint32_t ClockIncrement100ns() override { return 10000; }
    void Sleep(std::chrono::nanoseconds duration) override {
        if (duration.count() <= 0) return;
        thread_local SleepTimer timer;
        timer.Sleep(duration.count());
    }
    int64_t TickAndPhase(uint32_t& tick) override {
        const int64_t ns = CounterNs();
        tick = static_cast<uint32_t>(ns / kNsPerMs);
        return ns % kNsPerMs;
    }
};

}  // namespace

Clock& SystemClock() {
    static PerformanceClock clock;
    return clock;
}

}  // namespace orvo
