#include "link/Clock.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "link/posix/SystemLine.h"

namespace orvo {
namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;

int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

// What the recent sleeps of one length class overslept. A sleep wakes later the longer it
// was (the processor has gone into deeper idle states), so short, middle and long sleeps each
// keep their own record. The estimate is the second largest of the last 16, which leaves out
// a single preemption but covers nearly every wake-up.
class WakeUpRecord {
  public:
    int64_t Estimate(int64_t sleepNs) {
        std::lock_guard<std::mutex> guard(lock_);
        const Class& c = classes_[ClassOf(sleepNs)];
        int64_t largest = 0;
        int64_t second = 0;
        for (const int64_t late : c.Late) {
            if (late > largest) {
                second = largest;
                largest = late;
            } else if (late > second) {
                second = late;
            }
        }
        return std::clamp(second, kLeast, kMost);
    }
    void Note(int64_t sleepNs, int64_t lateNs) {
        std::lock_guard<std::mutex> guard(lock_);
        Class& c = classes_[ClassOf(sleepNs)];
        c.Late[c.Next] = std::max<int64_t>(lateNs, 0);
        c.Next = (c.Next + 1) % c.Late.size();
    }

  private:
    static constexpr int64_t kLeast = 10000;
    static constexpr int64_t kMost = kNsPerMs;
    static constexpr int64_t kFirstGuess = 100000;
    struct Class {
        Class() { Late.fill(kFirstGuess); }
        std::array<int64_t, 16> Late;
        size_t Next = 0;
    };
    static size_t ClassOf(int64_t sleepNs) {
        return sleepNs < kNsPerMs ? 0 : sleepNs < 10 * kNsPerMs ? 1 : 2;
    }
    std::mutex lock_;
    std::array<Class, 3> classes_;
};

class MonotonicClock final : public Clock {
  public:
    uint32_t TickCount() override { return static_cast<uint32_t>(MonotonicNs() / kNsPerMs); }
    int64_t PerfFrequency() override { return kNsPerSecond; }
    int64_t PerfCounter() override { return MonotonicNs(); }
    uint32_t ClockIncrement100ns() override {
        // The tick count advances every millisecond; a coarser clock advances less often.
        timespec res{};
        int64_t ns = kNsPerMs;
        if (clock_getres(CLOCK_MONOTONIC, &res) == 0)
            ns = std::max<int64_t>(ns,
                                   static_cast<int64_t>(res.tv_sec) * kNsPerSecond + res.tv_nsec);
        return static_cast<uint32_t>((ns + 99) / 100);
    }
    void Sleep(std::chrono::nanoseconds duration) override {
        if (duration.count() > 0) SleepUntil(MonotonicNs() + duration.count());
    }
    void SleepUntil(int64_t counter) override {
        const int64_t from = MonotonicNs();
        if (counter <= from) return;
        posix::SleepUntilMonotonicNs(counter);
        record_.Note(counter - from, MonotonicNs() - counter);
    }
    int64_t WakeUpErrorNs(int64_t sleepNs) override { return record_.Estimate(sleepNs); }
    int64_t TickAndPhase(uint32_t& tick) override {
        const int64_t ns = MonotonicNs();
        tick = static_cast<uint32_t>(ns / kNsPerMs);
        return ns % kNsPerMs;
    }

  private:
    WakeUpRecord record_;
};

}  // namespace

Clock& SystemClock() {
    static MonotonicClock clock;
    return clock;
}

}  // namespace orvo
