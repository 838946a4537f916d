// The drain's judgement against models of the kernel's serial drivers: how each one answers
// for its output queue (TIOCOUTQ) and its transmitter (TIOCSERGETLSR) while a write leaves
// the wire at the chip's own pace. A drain must never end before the last stop bit has left
// (a rate change then garbles it), must not fail on a status that never says empty, and must
// still fail on bytes the driver cannot get rid of.

#include "link/DrainWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace orvo {
namespace {

constexpr int64_t kMs = 1000000;

// One driver and its chip, playing a write of `bytes` handed over at time 0.
struct DriverModel {
    enum class Status { Refused, Live, Lags16Ms, NeverEmpty };
    enum class Queue { Exact, WholeBuffers, ChipSendsNothing, None };
    PortKind Kind;
    Status Answer;
    Queue Count;
    uint32_t ChipBytes;  // what the chip (a UART's FIFO) holds beyond the driver's queue
    double RealRate;     // of the nominal one
    int64_t StartNs;     // from the write until the chip starts sending
};

struct Wire {
    DriverModel Model;
    uint64_t Bytes;
    uint64_t ByteNs;

    double RealByteNs() const { return double(ByteNs) / Model.RealRate; }
    int64_t EndNs() const {
        if (Model.Count == DriverModel::Queue::None) return 0;
        return Model.StartNs + int64_t(std::ceil(double(Bytes) * RealByteNs()));
    }
    uint64_t SentBy(int64_t t) const {
        if (Model.Count == DriverModel::Queue::ChipSendsNothing) return 0;
        if (Model.Count == DriverModel::Queue::None || t >= EndNs()) return Bytes;
        if (t <= Model.StartNs) return 0;
        return std::min<uint64_t>(Bytes, uint64_t(double(t - Model.StartNs) / RealByteNs()));
    }
    int32_t Queued(int64_t t) const {
        const uint64_t left = Bytes - SentBy(t);
        const uint64_t queued = left > Model.ChipBytes ? left - Model.ChipBytes : 0;
        if (Model.Count == DriverModel::Queue::WholeBuffers) {
            // cdc_acm: every transfer buffer in use counts whole (its writesize), and the
            // last one stays in use until the device has taken it, about a millisecond.
            constexpr uint64_t kBuffer = 1280;
            const uint64_t buffers = (queued + kBuffer - 1) / kBuffer + (t < kMs ? 1 : 0);
            return int32_t(std::min<uint64_t>(buffers, 16) * kBuffer);
        }
        return int32_t(queued);
    }
    LineStatus Status(int64_t t) const {
        switch (Model.Answer) {
            case DriverModel::Status::Refused:
                return LineStatus::Refused;
            case DriverModel::Status::NeverEmpty:
                return LineStatus::NotEmpty;
            case DriverModel::Status::Live:
                return SentBy(t) == Bytes ? LineStatus::Empty : LineStatus::NotEmpty;
            case DriverModel::Status::Lags16Ms: {
                // The chip's last status report, every 16 ms; the one before the write said
                // empty.
                const int64_t report = (t / (16 * kMs)) * 16 * kMs - 1;
                return report < 0 || SentBy(report) == Bytes ? LineStatus::Empty
                                                             : LineStatus::NotEmpty;
            }
        }
        return LineStatus::Refused;
    }
};

struct Outcome {
    DrainWatch::Step Step;
    int64_t AtNs;
    bool NeverEmpty;
    bool AsksAgain;
};

// Runs a drain the way the port runs it: it starts when the nominal line clock says the line
// is done, and sleeps what the watch asks (at most one write turn) between looks.
Outcome Drain(const Wire& wire) {
    const int64_t lineDone = int64_t(wire.Bytes * wire.ByteNs);
    int64_t t = lineDone;
    DrainWatch watch(wire.Model.Kind, true, t, lineDone, wire.Bytes, wire.ByteNs);
    for (int looks = 0; looks < 100000; ++looks) {
        const LineStatus status = watch.AskStatus() ? wire.Status(t) : LineStatus::Refused;
        const DrainWatch::Step step = watch.Look(t, wire.Queued(t), status);
        if (step != DrainWatch::Step::Wait)
            return {step, t, watch.StatusNeverEmpty(), watch.AskStatus()};
        t += std::clamp<int64_t>(watch.WaitNs(), 1000, 20 * kMs);
    }
    ADD_FAILURE() << "the drain never ended";
    return {DrainWatch::Step::Wait, t, false, false};
}

uint64_t ByteNs(uint32_t baud) {
    return 11u * 1000000000u / baud;  // 8 data bits, 2 stop bits
}

TEST(DrainWatch, EndsOnlyOnceTheLastByteHasLeftWhateverTheDriverSays) {
    using S = DriverModel::Status;
    using Q = DriverModel::Queue;
    struct Case {
        const char* name;
        DriverModel model;
        uint64_t bytes;
        uint32_t baud;
        bool neverEmpty;  // the watch finds that the status never says empty
        int64_t costNs;   // at most this long after the last stop bit or the nominal line time
    };
    const Case cases[] = {
        // 8250: the queue is the serial core's buffer, the status the UART's own register
        // (cleared while the buffer holds bytes); the 16-byte FIFO drains at the true rate.
        {"8250 UART", {PortKind::Uart, S::Live, Q::Exact, 16, 1.0, 0}, 4000, 9600, false, kMs},
        // ftdi_sio on QEMU's emulated chip: the bytes leave at once, the status never says
        // empty; no job may fail for that.
        {"ftdi_sio, emulated chip",
         {PortKind::UsbAdapter, S::NeverEmpty, Q::Exact, 0, 1000.0, 0},
         9,
         9600,
         true,
         3 * kMs},
        // ftdi_sio on an FT232R 3 % slow: the status is the chip's report of up to 16 ms ago,
        // "empty" from before the write at first; it must not end the drain early.
        {"ftdi_sio, FT232R",
         {PortKind::UsbAdapter, S::Lags16Ms, Q::Exact, 128, 0.97, kMs},
         9,
         9600,
         false,
         3 * kMs},
        // cp210x: the status is refused (ENOTTY), the queue empties while the 640-byte
        // buffer of a CP2102 3 % slow still holds a long write's tail.
        {"cp210x, long write",
         {PortKind::UsbAdapter, S::Refused, Q::Exact, 640, 0.97, kMs},
         60000,
         115200,
         false,
         80 * kMs},
        // ch341 and pl2303: refused, small buffers; a request's few bytes.
        {"ch341",
         {PortKind::UsbAdapter, S::Refused, Q::Exact, 32, 0.98, kMs},
         9,
         9600,
         false,
         3 * kMs},
        {"pl2303",
         {PortKind::UsbAdapter, S::Refused, Q::Exact, 256, 0.97, kMs},
         9,
         115200,
         false,
         3 * kMs},
        // cdc_acm: refused, and the queue counts whole transfer buffers (9 bytes read 1280).
        {"cdc_acm",
         {PortKind::UsbAdapter, S::Refused, Q::WholeBuffers, 64, 0.97, kMs},
         9,
         9600,
         false,
         3 * kMs},
        // A UART whose status register never says empty is judged by the clock, as an adapter.
        {"UART that never says empty",
         {PortKind::Uart, S::NeverEmpty, Q::Exact, 16, 1.0, 0},
         9,
         9600,
         true,
         3 * kMs},
        // A driver the platform could not place: waited for as an adapter.
        {"unknown driver",
         {PortKind::Unknown, S::Refused, Q::Exact, 128, 0.97, kMs},
         300,
         9600,
         false,
         20 * kMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Wire wire{c.model, c.bytes, ByteNs(c.baud)};
        const Outcome o = Drain(wire);
        ASSERT_EQ(o.Step, DrainWatch::Step::Done);
        EXPECT_GE(o.AtNs, wire.EndNs()) << "the drain ended while bytes were still on the wire";
        const int64_t lineDone = int64_t(c.bytes * wire.ByteNs);
        EXPECT_LE(o.AtNs, std::max(wire.EndNs(), lineDone) + c.costNs);
        EXPECT_EQ(o.NeverEmpty, c.neverEmpty);
        // Once found never to say empty, the status is not asked again.
        if (c.neverEmpty) {
            EXPECT_FALSE(o.AsksAgain);
        }
    }
}

TEST(DrainWatch, APseudoTerminalIsDoneOnceItsQueueIsEmpty) {
    // No line of its own: the unit at the far end paces it. Any wait would cost a reply that
    // follows the request within a fraction of a millisecond.
    const Wire wire{
        {PortKind::Pseudo, DriverModel::Status::Refused, DriverModel::Queue::None, 0, 1.0, 0},
        9,
        ByteNs(115200)};
    const Outcome o = Drain(wire);
    EXPECT_EQ(o.Step, DrainWatch::Step::Done);
    EXPECT_EQ(o.AtNs, int64_t(9 * ByteNs(115200)));
}

TEST(DrainWatch, BytesTheDriverCannotGetRidOfStillFail) {
    // The chip sends nothing (flow held, a dead adapter): the queue never drains. The drain
    // gives up after twice the line time of what is queued plus the margin, as a write does.
    for (PortKind kind : {PortKind::Uart, PortKind::UsbAdapter}) {
        const Wire wire{{kind, DriverModel::Status::Refused, DriverModel::Queue::ChipSendsNothing,
                         128, 1.0, 0},
                        3000,
                        ByteNs(115200)};
        const Outcome o = Drain(wire);
        EXPECT_EQ(o.Step, DrainWatch::Step::Stuck);
        const int64_t lineDone = int64_t(3000 * ByteNs(115200));
        const int64_t queuedNs = int64_t((3000 - 128) * ByteNs(115200));
        EXPECT_GE(o.AtNs, lineDone + 2 * queuedNs + 2000 * kMs);
        EXPECT_LE(o.AtNs, lineDone + 2 * queuedNs + 2000 * kMs + 20 * kMs);
    }
}

}  // namespace
}  // namespace orvo
