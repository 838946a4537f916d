// The clock's waits that every platform shares; the clocks themselves are in posix/ and
// win32/.

#include "link/Clock.h"

#include <cmath>

namespace orvo {
namespace {

constexpr int64_t kNsPerSecond = 1000000000;

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

void Clock::SleepUntil(int64_t counter) {
    const int64_t frequency = PerfFrequency();
    if (frequency <= 0) return;
    for (;;) {
        const int64_t ahead = counter - PerfCounter();
        if (ahead <= 0) return;
        Sleep(std::chrono::nanoseconds(static_cast<int64_t>(
            std::ceil(static_cast<double>(ahead) * 1e9 / static_cast<double>(frequency)))));
    }
}

int64_t CountsIn(Clock& clock, int64_t ns) {
    const int64_t frequency = clock.PerfFrequency();
    if (frequency == kNsPerSecond) return ns;
    return static_cast<int64_t>(
        std::ceil(static_cast<double>(ns) * static_cast<double>(frequency) * 1e-9));
}

void WaitUntilExactly(Clock& clock, int64_t counter) {
    const int64_t frequency = clock.PerfFrequency();
    if (frequency <= 0) return;
    const int64_t ahead = counter - clock.PerfCounter();
    if (ahead <= 0) return;
    const auto aheadNs =
        static_cast<int64_t>(static_cast<double>(ahead) * 1e9 / static_cast<double>(frequency));
    const int64_t spinNs = clock.WakeUpErrorNs(aheadNs);
    if (aheadNs > spinNs) clock.SleepUntil(counter - CountsIn(clock, spinNs));
    while (clock.PerfCounter() < counter) CpuRelax();
}

}  // namespace orvo
