// The one-shot timer and Delay through a clock whose time only moves when it is read or slept.

#include <gtest/gtest.h>

#include "link/Clock.h"
#include "link/serclass.h"

namespace orvo {
namespace {

constexpr uint64_t kNsPerMs = 1000000;

// A single time, Ns, stands behind the tick count, the performance counter and the phase, so they
// cannot disagree. It moves by SetTick, by readings and by sleeps, and the last two are summed
// apart so that a test can tell spinning from sleeping. Code that spins needs a ReadStepNs above
// 0, or its loop would never see time pass.
class FakeClock : public Clock {
  public:
    uint64_t Ns = 0;
    uint64_t ReadStepNs = 0;  // time that passes with every reading
    uint64_t WakeLateNs = 0;  // how late every sleep returns
    bool KnowsPhase = true;
    uint64_t SleptNs = 0;
    uint64_t ReadNs = 0;

    // Sets the time outright and may move it back: going from tick 0xFFFFFFFF to 743 lowers Ns,
    // but code that sees only 32-bit ticks takes it for a wrap.
    void SetTick(uint32_t tick, uint64_t intoTickNs = 0) {
        Ns = static_cast<uint64_t>(tick) * kNsPerMs + intoTickNs;
    }
    // The cast keeps the low 32 bits, which makes the count wrap to 0 after 0xFFFFFFFF. Asking
    // here costs no time, unlike TickCount.
    uint32_t Tick() const { return static_cast<uint32_t>(Ns / kNsPerMs); }

    uint32_t TickCount() override {
        Advance();
        return Tick();
    }
    // At 1000000000 counts a second, one count is one nanosecond and PerfCounter can return Ns as
    // it is.
    int64_t PerfFrequency() override { return 1000000000; }
    int64_t PerfCounter() override {
        Advance();
        return static_cast<int64_t>(Ns);
    }
    // 10000 units of 100 ns are 1 ms, the same tick length as kNsPerMs.
    uint32_t ClockIncrement100ns() override { return 10000; }
    void Sleep(std::chrono::nanoseconds duration) override {
        // The late part counts as slept, so a late wake-up never looks like spinning.
        Ns += static_cast<uint64_t>(duration.count()) + WakeLateNs;
        SleptNs += static_cast<uint64_t>(duration.count()) + WakeLateNs;
    }
    int64_t TickAndPhase(uint32_t& tick) override {
        if (!KnowsPhase) return Clock::TickAndPhase(tick);
        // One advance serves both results, so the tick and the nanoseconds into it belong to the
        // same instant.
        Advance();
        tick = Tick();
        return static_cast<int64_t>(Ns % kNsPerMs);
    }

  private:
    void Advance() {
        Ns += ReadStepNs;
        ReadNs += ReadStepNs;
    }
};

// The clock stands still here, so the timer must be expired in the very tick that armed it.
TEST(LinkTimer, ZeroIsExpiredAtOnce) {
    FakeClock clock;
    clock.SetTick(5000);
    SerialClass serial(clock);
    serial.StartTimer(0);
    EXPECT_TRUE(serial.TimerExpired());
    EXPECT_EQ(serial.TimerRemaining(), 0u);
}

// Elapsed time has to be the unsigned difference of two ticks, which stays right across the wrap.
// Armed at 0xFFFFFF00, the timer has run 255 ms at 0xFFFFFFFF and has 745 left; at tick 743 it has
// run 256 + 743 = 999.
TEST(LinkTimer, ArmedBeforeTheWrapExpiresAfterIt) {
    FakeClock clock;
    clock.SetTick(0xFFFFFFFFu - 255);  // 256 ms before the tick count wraps to 0
    SerialClass serial(clock);
    serial.StartTimer(1000);
    EXPECT_FALSE(serial.TimerExpired());
    EXPECT_EQ(serial.TimerRemaining(), 1000u);
    clock.SetTick(0xFFFFFFFFu);
    EXPECT_FALSE(serial.TimerExpired());
    EXPECT_EQ(serial.TimerRemaining(), 745u);
    clock.SetTick(743);
    EXPECT_FALSE(serial.TimerExpired()) << "tick 743 is 999 ms after arming";
    EXPECT_EQ(serial.TimerRemaining(), 1u);
    clock.SetTick(744);
    EXPECT_TRUE(serial.TimerExpired()) << "tick 744 is 1000 ms after arming";
    EXPECT_EQ(serial.TimerRemaining(), 0u);
    clock.SetTick(100000);
    EXPECT_TRUE(serial.TimerExpired());
}

// Delay starts somewhere inside a tick, so ms tick changes can take less than ms. From 990000 ns
// into a tick, 100 changes pass in 99.01 ms, and only the 101st makes it a full 100. By the same
// rule a delay of 0 lasts until the next tick.
TEST(LinkDelay, WaitsMoreThanTheTicksAndSleepsAlmostAllOfIt) {
    struct Case {
        const char* name;
        uint32_t startTick;
        uint64_t intoTickNs;
        bool knowsPhase;
        uint32_t ms;
    };
    const Case cases[] = {
        {"early in a tick", 1000, 100000, true, 100},
        {"late in a tick", 1000, 990000, true, 100},
        {"across the wrap", 0xFFFFFFFFu - 40, 500000, true, 100},
        {"phase unknown", 0xFFFFFFFFu - 40, 500000, false, 100},
        {"zero", 77, 300000, true, 0},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        // Each reading costs 1 us, so the limits below allow about 300 readings with a known phase
        // and 1100 without. Every sleep returns 50 us late, which Delay must allow for to avoid
        // overshooting the tick.
        clock.ReadStepNs = 1000;
        clock.WakeLateNs = 50000;
        clock.KnowsPhase = c.knowsPhase;
        clock.SetTick(c.startTick, c.intoTickNs);
        SerialClass serial(clock);
        serial.Delay(c.ms);
        // The unsigned difference holds across the wrap: from 0xFFFFFFD7, 101 ticks later the
        // count is 60.
        const uint32_t advanced = clock.Tick() - c.startTick;
        EXPECT_EQ(advanced, c.ms + 1) << c.name << ": returns as the tick count passes ms";
        // Time spent reading the clock is the spin; it stays within the last part of a tick
        // (within the last tick when the phase is unknown).
        const uint64_t spinLimit = c.knowsPhase ? 300000 : 1100000;
        EXPECT_LE(clock.ReadNs, spinLimit) << c.name << ": spun instead of sleeping";
    }
}

}  // namespace
}  // namespace orvo
