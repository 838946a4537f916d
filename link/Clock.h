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
    // The tick count and how many ns of that tick have passed, read at one instant, so that
    // Delay can sleep up to the tick it waits for. A clock that cannot tell the phase gives
    // -1 (Delay then sleeps only whole ticks it is sure of). Does not block.
    virtual int64_t TickAndPhase(uint32_t& tick) {
        tick = TickCount();
        return -1;
    }
};

// The monotonic clock: ticks in ms, the counter in ns (PerfFrequency 1e9). Its increment is
// that of the tick count, 1 ms (10000), or the clock's resolution when that is coarser.
Clock& SystemClock();

}  // namespace orvo
