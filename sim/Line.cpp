#include "sim/Line.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orvo::sim {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// What a byte becomes on a line whose two ends disagree on the rate: deterministic, and never
// the byte itself.
uint8_t Scramble(uint8_t b) {
    return static_cast<uint8_t>(b * 37u + 101u);
}

}  // namespace

bool Hearing::Hears(int32_t rate, uint16_t stopBits) const {
    if (StopBits != 0 && stopBits != StopBits) return false;
    return std::find(Rates.begin(), Rates.end(), rate) != Rates.end();
}

bool Line::Open(int32_t initialRate) {
    return OpenPty(initialRate, pty_);
}

void Line::Close() {
    ClosePty(pty_);
}

void Line::HangUp() {
    if (pty_.Master < 0) return;
    close(pty_.Master);
    pty_.Master = -1;
    out_.clear();
    carrying_.clear();
    wantWritable_ = false;
}

void Line::Sample(SteadyTime now) {
    LineSetting s;
    if (!ReadLineSetting(pty_.Slave, s, &notified_)) return;
    if (!sampled_ || !(setting_ == s)) {
        sampled_ = true;
        ++changes_;
        setting_ = s;
        lastChange_ = now;
        Rate.store(s.Rate);
        StopBits.store(s.StopBits);
    }
}

short Line::PollEvents(bool reading) const {
    short events = reading ? static_cast<short>(POLLIN | POLLPRI) : short{0};
    if (wantWritable_) events |= POLLOUT;
    return events;
}

void Line::ReadInput(short revents, SteadyTime woke, size_t limit, const Deliver& deliver) {
    if (revents & (POLLIN | POLLPRI)) Take(woke, limit);
    DeliverCarried(Clock::now(), deliver);
}

size_t Line::HeldInTerminal() const {
    int held = 0;
    if (ioctl(pty_.Master, FIONREAD, &held) != 0) held = 0;
    if (held == 0) {
        // The terminal reports a change at once, but hands over the bytes written before it
        // through a worker of its own, which may not have run yet. A look at an empty queue
        // waits for that worker, so that every byte written by now is counted.
        pollfd look{pty_.Master, POLLIN, 0};
        poll(&look, 1, 0);
        if (ioctl(pty_.Master, FIONREAD, &held) != 0) held = 0;
    }
    return held > 0 ? static_cast<size_t>(held) : 0;
}

void Line::Woke(short revents) {
    settingBefore_ = setting_;
    heldBefore_ = 0;
    heldCounted_ = false;
    statusSeen_ = false;
    if (!(revents & POLLPRI) || pty_.Master < 0) return;
    // A change of the setting waits to be read. The terminal reports a change ahead of the
    // bytes written before it, so which came first is decided here, by what the program does.
    // Its port empties its input when it opens: a change that comes without that (the port
    // closing and giving the line back, or changing the rate while open) follows the
    // program's last bytes, which went at the setting before it. A change made by opening the
    // port comes before the bytes the program writes then. (The program changes the setting
    // only once the line has carried what it wrote, so bytes written before an opening are
    // normally read long before it.)
    heldBefore_ = HeldInTerminal();
    heldCounted_ = true;
}

void Line::Take(SteadyTime woke, size_t limit) {
    uint8_t buffer[4097];
    size_t taken = 0;
    for (;;) {
        // With nothing more allowed a one-byte read still takes a status packet; a data
        // packet then gives only its marker and leaves the bytes where they are.
        const size_t want = std::min(limit - taken, sizeof buffer - 1);
        // Without change notifications the setting is known only by sampling; the one in
        // force just before the read is the bytes' setting.
        if (!notified_) Sample(Clock::now());
        const ssize_t n = read(pty_.Master, buffer, want + 1);
        const SteadyTime now = Clock::now();
        // EAGAIN (or EIO while no slave is open, which we prevent): the terminal is empty, the
        // worker that hands over its bytes included (an empty read waits for it).
        if (n <= 0) {
            emptied_ = true;
            return;
        }
        emptied_ = false;
        if (buffer[0] != kPacketData) {
            // A status byte: the program changed the line setting or flushed. Bytes behind the
            // ones held before it went at the new setting. A change that came after the poll
            // looked is counted now, against the setting the line had until now.
            if (!statusSeen_) {
                if (!heldCounted_) {
                    settingBefore_ = setting_;
                    heldBefore_ = HeldInTerminal();
                    heldCounted_ = true;
                }
                if (buffer[0] & TIOCPKT_FLUSHREAD) heldBefore_ = 0;
            }
            statusSeen_ = true;
            Sample(now);
            continue;
        }
        if (n == 1) return;  // data waits, but nothing more is allowed
        const size_t got = static_cast<size_t>(n - 1);
        taken += got;
        taken_ += got;
        // The terminal took these bytes at the latest when the poll woke for them; the line
        // carries them one after the other from then, or from when it is free again.
        SteadyTime carried = std::max(lineFree_, woke);
        for (size_t i = 1; i <= got; ++i) {
            const LineSetting& s = heldBefore_ > 0 ? settingBefore_ : setting_;
            if (heldBefore_ > 0) --heldBefore_;
            carried += s.ByteTime(s.Rate);
            carrying_.push_back(
                {buffer[i], s.Rate, s.StopBits, now, false, pacing_.Input ? carried : now});
        }
        // Without paced input the unit has the bytes at once, but the line is still busy
        // with them until then.
        lineFree_ = carried;
        if (taken >= limit) return;
    }
}

void Line::DeliverCarried(SteadyTime now, const Deliver& deliver) {
    if (carrying_.empty()) return;
    std::vector<ReceivedByte> bytes;
    while (!carrying_.empty() && carrying_.front().Carried <= now) {
        bytes.push_back(carrying_.front());
        carrying_.pop_front();
    }
    if (bytes.empty()) return;
    for (ReceivedByte& b : bytes) b.Time = now;
    lastByte_ = now;
    deliver(bytes);
}

void Line::Queue(std::vector<uint8_t> bytes, int32_t rate, std::chrono::nanoseconds delay,
                 bool dropped) {
    OutItem item;
    item.Bytes = std::move(bytes);
    item.Rate = rate;
    item.NotBefore = Clock::now() + delay;
    item.Dropped = dropped;
    out_.push_back(std::move(item));
}

void Line::DropOutput() {
    out_.clear();
    wantWritable_ = false;
}

void Line::ServiceOutput(SteadyTime now, std::vector<SentReply>& finished) {
    wantWritable_ = false;
    if (pty_.Master < 0) {
        out_.clear();  // vanished: nothing goes out any more
        return;
    }
    while (!out_.empty()) {
        OutItem& item = out_.front();
        if (now < item.NotBefore) return;
        if (!item.Started) {
            item.Started = true;
            item.PaceStart = now;
        }
        const LineSetting& line = setting_;
        size_t chunk = item.Bytes.size() - item.Position;
        if (pacing_.Output && !item.Dropped && item.Rate > 0) {
            // Absolute deadlines from the start of the reply: byte k is due at k byte times.
            const auto byteTime = line.ByteTime(item.Rate);
            const auto due = item.PaceStart + byteTime * static_cast<int64_t>(item.Position);
            if (now < due) return;
            const size_t perMs =
                std::max<size_t>(1, static_cast<size_t>(1'000'000 / byteTime.count()));
            const size_t owed =
                static_cast<size_t>((now - item.PaceStart) / byteTime) + 1 - item.Position;
            chunk = std::min({chunk, std::max(perMs, owed)});
        }
        if (!item.Dropped && chunk > 0) {
            std::vector<uint8_t> wire(
                item.Bytes.begin() + static_cast<ptrdiff_t>(item.Position),
                item.Bytes.begin() + static_cast<ptrdiff_t>(item.Position + chunk));
            // The rate check is made at the moment of writing.
            if (line.Rate != item.Rate) {
                for (uint8_t& b : wire) b = Scramble(b);
                item.Garbled = true;
            }
            const ssize_t n = write(pty_.Master, wire.data(), wire.size());
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) wantWritable_ = true;
                return;
            }
            item.Position += static_cast<size_t>(n);
            written_ += static_cast<uint64_t>(n);
            if (static_cast<size_t>(n) < chunk) {
                wantWritable_ = true;
                return;
            }
            if (item.Position < item.Bytes.size()) continue;
        }
        SentReply s;
        s.Bytes = std::move(item.Bytes);
        s.Rate = item.Rate;
        s.Garbled = item.Garbled;
        s.Dropped = item.Dropped;
        s.Finished = Clock::now();
        out_.pop_front();
        finished.push_back(std::move(s));
    }
}

SteadyTime Line::NextDue(SteadyTime now, SteadyTime next) const {
    if (!out_.empty() && !wantWritable_) {
        const OutItem& item = out_.front();
        SteadyTime due = item.NotBefore;
        if (item.Started && pacing_.Output && item.Rate > 0) {
            const LineSetting& line = setting_;
            const auto byteTime = line.ByteTime(item.Rate);
            due = item.PaceStart + byteTime * static_cast<int64_t>(item.Position);
        }
        next = std::min(next, std::max(due, now));
    }
    if (!carrying_.empty()) next = std::min(next, std::max(carrying_.front().Carried, now));
    return next;
}

}  // namespace orvo::sim
