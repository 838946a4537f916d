#pragma once
// Time sources of the link. A test injects its own Clock to drive the tick counter to its
// wrap-around; everything else uses SystemClock().

#include <chrono>
#include <cstdint>

namespace orvo {

class Clock {
  public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start, wrapping to 0 after 2^32 ms. Does not block.
    virtual uint32_t TickCount() = 0;
    // Counts per second of the high-resolution counter; 0 when there is none. Does not block.
    virtual int64_t PerfFrequency() = 0;
    // The high-resolution counter. Does not block.
    virtual int64_t PerfCounter() = 0;
    // Increment of the system clock in units of 100 ns. Does not block.
    virtual uint32_t ClockIncrement100ns() = 0;
    // Blocks for about the given time (may return early, never much later).
    virtual void Sleep(std::chrono::nanoseconds duration) = 0;
    // Blocks until the high-resolution counter has reached `counter` or a little later (by
    // the wake-up error); never returns before it. Returns at once when it has passed.
    virtual void SleepUntil(int64_t counter);
    // How late a sleep of about `sleepNs` is expected to wake, in ns: what an exact wait
    // watches on the counter instead of sleeping. Does not block.
    virtual int64_t WakeUpErrorNs(int64_t sleepNs) {
        (void)sleepNs;
        return 0;
    }
    // The tick count and how many ns of that tick have passed, read at one instant, so that
    // Delay can sleep up to the tick it waits for. A clock that cannot tell the phase gives
    // -1 (Delay then sleeps only whole ticks it is sure of). Does not block.
    virtual int64_t TickAndPhase(uint32_t& tick) {
        tick = TickCount();
        return -1;
    }
};

// Blocks until the counter has reached `counter`, as exactly as the counter allows: sleeps
// until the clock's wake-up error before it, then watches the counter for the rest. Returns at
// once when the counter has passed it or the clock has no counter.
void WaitUntilExactly(Clock& clock, int64_t counter);

// Counter counts in `ns` nanoseconds at the clock's frequency (rounded up). Does not block.
int64_t CountsIn(Clock& clock, int64_t ns);

// The monotonic clock: ticks in ms, the counter in ns (PerfFrequency 1e9). Its increment is
// that of the tick count, 1 ms (10000), or the clock's resolution when that is coarser. Its
// sleeps go to an absolute deadline with the thread's timer slack at its least, and it learns
// its own wake-up error from the sleeps it has made.
Clock& SystemClock();

}  // namespace orvo
