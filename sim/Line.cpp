#include "sim/Line.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orvo::sim {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Settings history: ~50 ms kept.
constexpr auto kHistoryKeep = 50ms;
// A setting sampled just after a read may already have been in force when the bytes came.
constexpr auto kSampleSlack = 1ms;
// Paced input is read at most once per this period (or once per byte time when longer).
constexpr auto kInputPeriod = 1ms;

// What a byte becomes on a line whose two ends disagree on the rate: deterministic, and never
// the byte itself.
uint8_t Scramble(uint8_t b) {
    return static_cast<uint8_t>(b * 37u + 101u);
}

}  // namespace

bool Hearing::Hears(const LineSetting& s) const {
    if (StopBits != 0 && s.StopBits != StopBits) return false;
    return std::find(Rates.begin(), Rates.end(), s.Rate) != Rates.end();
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
    wantWritable_ = false;
}

void Line::Sample(SteadyTime now) {
    LineSetting s;
    if (!ReadLineSetting(pty_.Slave, s, &notified_)) return;
    if (history_.empty() || !(history_.back().Setting == s)) {
        history_.push_back({now, s});
        lastChange_ = now;
        Rate.store(s.Rate);
        StopBits.store(s.StopBits);
    }
    // Keep the entry that was in force at the start of the kept span.
    while (history_.size() > 1 && history_[1].Time < now - kHistoryKeep) history_.pop_front();
}

int32_t Line::Judge(SteadyTime last, const Hearing& hearing, uint16_t& stopBits,
                    bool& heard) const {
    heard = false;
    if (history_.empty()) {
        stopBits = 0;
        return 0;
    }
    size_t atLast = 0;
    for (size_t i = 0; i < history_.size(); ++i) {
        if (history_[i].Time <= last) atLast = i;
    }
    const LineSetting& inForce = history_[atLast].Setting;
    stopBits = inForce.StopBits;
    if (hearing.Hears(inForce)) {
        heard = true;
        return inForce.Rate;
    }
    if (pacing_.HeardWindow.count() == 0) return inForce.Rate;
    for (size_t i = atLast; i-- > 0;) {
        // Entry i was in force until entry i + 1 began.
        if (history_[i + 1].Time < last - pacing_.HeardWindow) break;
        if (hearing.Hears(history_[i].Setting)) {
            heard = true;
            stopBits = history_[i].Setting.StopBits;
            return history_[i].Setting.Rate;
        }
    }
    return inForce.Rate;
}

// Entry i was in force from its time until entry i + 1 began (the last one until now).
bool Line::InForceNear(int32_t rate, SteadyTime at) const {
    const SteadyTime from = at - pacing_.HeardWindow;
    const SteadyTime to = at + kSampleSlack;
    for (size_t i = 0; i < history_.size(); ++i) {
        if (history_[i].Setting.Rate != rate || history_[i].Time > to) continue;
        if (i + 1 == history_.size() || history_[i + 1].Time >= from) return true;
    }
    return false;
}

short Line::PollEvents(bool reading) const {
    // Paced input waits for the wire time of the bytes, not for their arrival; a change of
    // the line setting (a status packet) still wakes the unit at once.
    const bool waitForData = !pacing_.Input || inputIdle_;
    short events = 0;
    if (reading) events = static_cast<short>(waitForData ? POLLIN | POLLPRI : POLLPRI);
    if (wantWritable_) events |= POLLOUT;
    return events;
}

void Line::ReadInput(short revents, SteadyTime now, size_t limit, const Deliver& deliver) {
    if (!pacing_.Input) {
        size_t taken = 0;
        if (revents & (POLLIN | POLLPRI)) Read(limit, taken, deliver);
        return;
    }
    if (inputIdle_ && (revents & POLLIN)) {
        // The first byte of a new burst starts on the line now.
        inputIdle_ = false;
        inputDue_ = std::max(inputDue_, now);
        burstSetting_ = history_.back().Setting;
    }
    ReadPaced(Clock::now(), limit, deliver);
}

std::chrono::nanoseconds Line::InputByteTime() const {
    const LineSetting& line = inputIdle_ ? history_.back().Setting : burstSetting_;
    const int64_t rate = std::max<int64_t>(line.Rate, 1);
    return std::chrono::nanoseconds(1'000'000'000LL * line.BitsPerByte() / rate);
}

bool Line::Read(size_t limit, size_t& taken, const Deliver& deliver) {
    uint8_t buffer[4097];
    taken = 0;
    for (;;) {
        // With nothing more allowed a one-byte read still takes a status packet; a data
        // packet then gives only its marker and leaves the bytes where they are.
        const size_t want = std::min(limit - taken, sizeof buffer - 1);
        // Without change notifications the history may lag. The program's write waits until
        // its bytes are read, so the setting in force just before the read is theirs.
        if (!notified_) Sample(Clock::now());
        const ssize_t n = read(pty_.Master, buffer, want + 1);
        if (n <= 0) return true;  // EAGAIN (or EIO while no slave is open, which we prevent)
        const SteadyTime now = Clock::now();
        if (buffer[0] != kPacketData) {
            // A status byte: the program changed the line setting or flushed.
            Sample(now);
            continue;
        }
        if (n == 1) return want != 0;
        lastByte_ = now;
        taken += static_cast<size_t>(n - 1);
        const bool paced = pacing_.Input && !inputIdle_;
        const LineSetting s = paced ? burstSetting_ : history_.back().Setting;
        // The program may have switched the line right after these bytes; the history then
        // holds both settings for the judgement of the bytes.
        Sample(Clock::now());
        std::vector<ReceivedByte> bytes;
        bytes.reserve(static_cast<size_t>(n - 1));
        const auto byteTime = InputByteTime();
        const size_t before = taken - static_cast<size_t>(n - 1);
        for (ssize_t i = 1; i < n; ++i) {
            const SteadyTime carried =
                paced
                    ? inputDue_ + byteTime * static_cast<int64_t>(before + static_cast<size_t>(i))
                    : now;
            bytes.push_back({buffer[i], s.Rate, s.StopBits, now, false, carried});
        }
        deliver(bytes);
        if (taken >= limit) return false;
        if (static_cast<size_t>(n - 1) < want) return true;
    }
}

// Only the bytes whose wire time has passed are read; once the terminal holds no more the
// line is idle until the program writes again.
void Line::ReadPaced(SteadyTime now, size_t limit, const Deliver& deliver) {
    const auto byteTime = InputByteTime();
    size_t allowed = 0;
    if (!inputIdle_ && now >= inputDue_)
        allowed = static_cast<size_t>((now - inputDue_) / byteTime);
    allowed = std::min(allowed, limit);
    size_t got = 0;
    const bool drained = Read(allowed, got, deliver);
    inputDue_ += byteTime * static_cast<int64_t>(got);
    if (drained && !inputIdle_ && got < allowed) inputIdle_ = true;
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
        const LineSetting& line = history_.back().Setting;
        size_t chunk = item.Bytes.size() - item.Position;
        if (pacing_.Output && !item.Dropped && item.Rate > 0) {
            // Absolute deadlines from the start of the reply: byte k is due at k byte times.
            const auto byteTime =
                std::chrono::nanoseconds(1'000'000'000LL * line.BitsPerByte() / item.Rate);
            const auto due = item.PaceStart + byteTime * static_cast<int64_t>(item.Position);
            if (now < due) return;
            const size_t perMs = std::max<size_t>(1, 1'000'000 / byteTime.count());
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
            const LineSetting& line = history_.back().Setting;
            const auto byteTime =
                std::chrono::nanoseconds(1'000'000'000LL * line.BitsPerByte() / item.Rate);
            due = item.PaceStart + byteTime * static_cast<int64_t>(item.Position);
        }
        next = std::min(next, std::max(due, now));
    }
    if (pacing_.Input && !inputIdle_) {
        const auto period = std::max<std::chrono::nanoseconds>(InputByteTime(), kInputPeriod);
        next = std::min(next, std::max(inputDue_ + period, now));
    }
    return next;
}

}  // namespace orvo::sim
