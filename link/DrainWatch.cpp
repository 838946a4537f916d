/*
 * Judges, one look at a time, when the line has carried what was written. The caller passes Look
 * the time, queue count and line status, sleeps WaitNs after a Wait and looks again until Done or
 * Stuck. While the queue holds bytes, only the progress deadline counts; once it reads empty,
 * IdleBound gives the moment the line counts as idle, unless a UART's trusted status ends the wait
 * sooner.
 */
#include "link/DrainWatch.h"

#include <algorithm>

#include "link/PortBackend.h"

namespace orvo {

namespace {

constexpr int64_t kNsPerMs = 1000000;
// A UART's transmitter is looked at this often while its last bytes leave.
constexpr int64_t kStatusLookNs = kNsPerMs;

}  // namespace

DrainWatch::DrainWatch(PortKind kind, bool trustStatus, int64_t nowNs, int64_t lineDoneNs,
                       uint64_t stretchBytes, uint64_t byteNs)
    : kind_(kind),
      trust_(trustStatus && kind != PortKind::Pseudo),
      lineDoneNs_(lineDoneNs),
      stretchBytes_(stretchBytes),
      byteNs_(byteNs),
      deadlineNs_(nowNs) {}

int64_t DrainWatch::IdleBound(int64_t nowNs) const {
    if (kind_ == PortKind::Pseudo || stretchBytes_ == 0) return nowNs;
    const auto slowed = [](uint64_t ns) { return ns * (100 + kRateErrorPercent) / 100; };
    const uint64_t stretchNs = stretchBytes_ * byteNs_;
    // With 1000 bytes of 100 us each, the stretch takes 100 ms, so this bound lies 5 + 2 = 7 ms
    // after lineDoneNs_.
    const int64_t byClock =
        lineDoneNs_ + static_cast<int64_t>(slowed(stretchNs) - stretchNs) + kAdapterStartNs;
    const uint64_t held = std::min<uint64_t>(stretchBytes_, kAdapterBufferBytes);
    const int64_t byChip =
        firstEmptyNs_ + static_cast<int64_t>(slowed(held * byteNs_)) + kAdapterStartNs;
    return std::min(byClock, byChip);
}

DrainWatch::Step DrainWatch::Look(int64_t nowNs, int32_t queued, LineStatus status) {
    // before_ starts at INT32_MAX, so the first count passes as progress and replaces the
    // constructor's deadline, which is the start time itself.
    if (queued > 0) {
        // The driver still holds bytes: it must keep taking them at the line's pace.
        if (queued < before_)
            deadlineNs_ = std::max(deadlineNs_, nowNs + 2 * int64_t{queued} * int64_t(byteNs_) +
                                                    int64_t{kWriteMarginMs} * kNsPerMs);
        before_ = queued;
        if (nowNs >= deadlineNs_) return Step::Stuck;
        waitNs_ = std::min<int64_t>(int64_t{queued} * int64_t(byteNs_) + 1000,
                                    int64_t{kWriteTurnMs} * kNsPerMs);
        // Never sleep past the deadline, so a stuck queue is noticed on time.
        waitNs_ = std::min(waitNs_, deadlineNs_ - nowNs);
        return Step::Wait;
    }
    // Only the first empty look sets the time; moving it on later looks would push the chip bound
    // ahead of the clock.
    if (!seenEmpty_) {
        seenEmpty_ = true;
        firstEmptyNs_ = nowNs;
    }
    if (kind_ == PortKind::Pseudo) return Step::Done;
    if (status == LineStatus::Refused) trust_ = false;
    // Only a UART's own status is live: an adapter's may be a report from before the write.
    if (kind_ == PortKind::Uart && trust_ && status == LineStatus::Empty) return Step::Done;
    const int64_t idle = IdleBound(nowNs);
    if (nowNs >= idle) {
        if (trust_ && status == LineStatus::NotEmpty) {
            neverEmpty_ = true;
            trust_ = false;
        }
        settled_ = settled_ || idle > firstEmptyNs_;
        return Step::Done;
    }
    settled_ = true;
    waitNs_ = idle - nowNs;
    if (kind_ == PortKind::Uart && trust_) waitNs_ = std::min(waitNs_, kStatusLookNs);
    return Step::Wait;
}

}  // namespace orvo
