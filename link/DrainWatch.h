#pragma once
// When the line has carried what was written: the judgement behind a port's drain, free of the
// platform so that every driver's way of answering can be played against it.
//
// A driver tells two things, each in its own way. Its output queue (TIOCOUTQ on Linux) counts
// what it has not yet handed on: a UART driver's buffer, a USB serial driver's buffer and the
// transfers in flight (cdc_acm counts whole transfer buffers, so a few bytes read as a
// kilobyte), nothing at all on a pseudo-terminal. Its line status (TIOCSERGETLSR) says
// whether the transmitter is empty: live on a UART; on an FTDI adapter the last status the
// chip reported, which lags by its latency timer and, on some emulated chips, never says
// empty; most USB drivers (cp210x, ch341, pl2303, cdc_acm) refuse the request.
//
// What an empty queue does not say: a USB adapter's chip still holds up to a few hundred bytes
// (kAdapterBufferBytes) and sends them at its own real rate, which can be a few per cent off
// the nominal one. So on any port that is not a pseudo-terminal and has no live transmitter
// status, the line counts as idle only at the earlier of two bounds, each safe on its own:
//  - the line clock: when the nominal rate has carried every byte since the line was last idle,
//    plus kRateErrorPercent of that time and kAdapterStartNs for the adapter to begin;
//  - the chip: when the queue was first seen empty, plus the line time of what the chip can
//    hold (no more than was written), slowed by kRateErrorPercent, plus kAdapterStartNs.
// A line status that still does not say empty once the queue is empty and that idle moment
// has come is not a stuck write: the drain goes on by the clock, and says so once. A queue
// that takes nothing for twice the line time of what it holds plus kWriteMarginMs is stuck,
// and the drain fails.

#include <cstdint>

namespace orvo {

// What stands behind a serial device node, as far as a drain cares.
enum class PortKind {
    Pseudo,      // a pseudo-terminal: no line of its own, nothing to wait for beyond the queue
    Uart,        // a UART on the machine (8250 and the like): its line status is live
    UsbAdapter,  // a USB serial adapter (usb-serial drivers, cdc_acm): a chip with a buffer
    Unknown,     // the platform could not tell: waited for as an adapter
};

// The driver's answer to "is the transmitter empty?".
enum class LineStatus { Refused, Empty, NotEmpty };

// Largest transmit buffer of the common single-port adapter chips (CP2102: 640 bytes; FT232R
// 128, PL2303 256, CH340 32).
inline constexpr uint32_t kAdapterBufferBytes = 640;
// How far an adapter's real rate may lie from the nominal one (UART framing tolerates about
// that much before the receiver misreads).
inline constexpr uint32_t kRateErrorPercent = 5;
// From the moment the driver hands the last bytes to the USB host until the chip starts them:
// about one USB frame, doubled for the host's scheduling.
inline constexpr int64_t kAdapterStartNs = 2000000;

class DrainWatch {
  public:
    // nowNs: the time of the drain's start; lineDoneNs: when the nominal rate has carried the
    // last byte written (the same clock); stretchBytes: bytes written since the line was last
    // idle; byteNs: the line time of one character. trustStatus: the line status has not yet
    // been found never to say empty on this port.
    DrainWatch(PortKind kind, bool trustStatus, int64_t nowNs, int64_t lineDoneNs,
               uint64_t stretchBytes, uint64_t byteNs);

    enum class Step { Wait, Done, Stuck };
    // One look at the driver: queued is its output queue (negative: it cannot say, taken as
    // empty), status its line status (not asked, Refused, once the watch no longer trusts it:
    // see AskStatus). Wait: look again within WaitNs.
    Step Look(int64_t nowNs, int32_t queued, LineStatus status);
    // Whether the next look wants the line status (false once it is refused or distrusted, or
    // where it means nothing).
    bool AskStatus() const { return trust_; }
    // How long to sleep before the next look (at most a few ms beyond what is due).
    int64_t WaitNs() const { return waitNs_; }
    // This drain found that the line status never says empty: said once, then not asked again.
    bool StatusNeverEmpty() const { return neverEmpty_; }
    // The drain waited beyond the queue: for the line clock or the chip's buffer.
    bool Settled() const { return settled_; }

  private:
    int64_t IdleBound(int64_t nowNs) const;

    PortKind kind_;
    bool trust_;
    int64_t lineDoneNs_;
    uint64_t stretchBytes_;
    uint64_t byteNs_;
    int64_t deadlineNs_;
    int32_t before_ = INT32_MAX;
    bool seenEmpty_ = false;
    int64_t firstEmptyNs_ = 0;
    int64_t waitNs_ = 0;
    bool neverEmpty_ = false;
    bool settled_ = false;
};

}  // namespace orvo
