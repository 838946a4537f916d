#include "link/serclass.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "link/Frame.h"
#include "link/PortBackend.h"

namespace orvo {
namespace {

bool ParseDecimal(std::string_view field, uint32_t& value) {
    if (field.empty()) return false;
    const char* end = field.data() + field.size();
    const auto [stop, error] = std::from_chars(field.data(), end, value);
    return error == std::errc() && stop == end;
}

}  // namespace

bool ParseModeText(std::string_view text, LineSetting& line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            fields.push_back(text.substr(start));
            break;
        }
        fields.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    // One final comma is allowed: it leaves an empty fifth field.
    if (fields.size() == 5 && fields[4].empty()) fields.pop_back();
    if (fields.size() != 4) return false;

    LineSetting parsed;
    uint32_t dataBits = 0;
    uint32_t stopBits = 0;
    if (!ParseDecimal(fields[0], parsed.Baud) || parsed.Baud == 0) return false;
    if (fields[1].size() != 1) return false;
    const char parity =
        fields[1][0] >= 'a' ? static_cast<char>(fields[1][0] - 'a' + 'A') : fields[1][0];
    if (parity != 'N' && parity != 'E' && parity != 'O' && parity != 'M' && parity != 'S')
        return false;
    parsed.Parity = parity;
    if (!ParseDecimal(fields[2], dataBits) || dataBits < 5 || dataBits > 8) return false;
    if (!ParseDecimal(fields[3], stopBits) || (stopBits != 1 && stopBits != 2)) return false;
    parsed.DataBits = static_cast<uint16_t>(dataBits);
    parsed.StopBits = static_cast<uint16_t>(stopBits);
    line = parsed;
    return true;
}

// ---- TRead ----

TRead::TRead(std::unique_ptr<PortBackend> port, std::function<void()> onData,
             const TraceSink* trace, Clock& clock, WakeState* wake, uint32_t bytesPerSecond)
    : PortHandle(std::move(port)),
      onData_(std::move(onData)),
      trace_(trace && *trace ? trace : nullptr),
      clock_(clock),
      wake_(wake ? *wake : ownWake_),
      bytesPerSecond_(bytesPerSecond),
      Ring(std::make_unique<std::array<uint8_t, kRingSize>>()) {}

TRead::~TRead() {
    Stop();
}

void TRead::Start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { Execute(); });
}

void TRead::Stop() {
    // The flag ends a run of back-to-back reads; the port's stop event ends a wait, whether
    // the thread is in it already or only about to enter it.
    stopRequested_ = true;
    {
        // Taken once so that a thread between its test of the flag and its wait for room
        // cannot miss the notification.
        std::lock_guard<std::mutex> guard(Lock);
    }
    roomSignal_.notify_all();
    PortHandle->RequestStop();
    if (thread_.joinable()) thread_.join();
}

void TRead::Pump() {
    if (hungUp_) return;
    // A full ring leaves the rest in the port until an access after a take.
    int32_t got = 0;
    uint32_t asked = 0;
    do {
        got = ReadChunk(asked);
    } while (asked != 0 && got == static_cast<int32_t>(asked));
    if (got < 0) HangUp();
}

void TRead::Execute() {
    while (!stopRequested_) {
        const PortWait wait = PortHandle->WaitForInput();
        if (wait == PortWait::Stop) return;
        if (wait == PortWait::HangUp) break;
        // Empty the driver's queue in chunks before sleeping again. A short read has emptied
        // it; what comes after that wakes the poll again, so no read is spent on finding the
        // queue empty.
        int32_t got = 0;
        uint32_t asked = 0;
        do {
            if (!WaitForRoom()) return;
            got = ReadChunk(asked);
        } while (got == static_cast<int32_t>(asked) && !stopRequested_);
        if (got < 0) break;
        if (!GatherPieces()) return;
    }
    if (stopRequested_) return;
    HangUp();
    PortHandle->WaitForStop();
}

bool TRead::WaitForRoom() {
    std::unique_lock<std::mutex> guard(Lock);
    roomWanted_ = true;
    roomSignal_.wait(guard, [this] { return RingCount < kRingSize || stopRequested_.load(); });
    roomWanted_ = false;
    return !stopRequested_;
}

int32_t TRead::ReadChunk(uint32_t& asked) {
    {
        std::lock_guard<std::mutex> guard(Lock);
        asked = std::min(kChunkSize, kRingSize - RingCount);
    }
    if (asked == 0) return 0;
    // Only the receive thread adds to the ring, so the room found above is there still.
    const int32_t got = PortHandle->ReadAvailable(Chunk.data(), asked);
    if (got <= 0) return got;
    ChunkLength = static_cast<uint32_t>(got);
    const int64_t arrived = clock_.PerfCounter();
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(Lock);
        const int64_t previous = lastArrival_;
        lastArrival_ = arrived;
        // The rest of an earlier answer goes as it comes, until a quiet gap ends it.
        // A read that begins with a frame's sync bytes is the unit's next answer.
        const bool frameStart = ChunkLength >= 2 && Chunk[0] == kSync1 && Chunk[1] == kSync2;
        if (leftoverBurst_ && arrived - previous < leftoverGap_ && !frameStart) {
            leftoverBytes_ += ChunkLength;
            leftoverLast_ = arrived;
            if (trace_)
                (*trace_)(clock_.TickCount(), TraceEvent::Read,
                          HexDump(Chunk.data(), ChunkLength));
            return got;
        }
        leftoverBurst_ = false;
        std::array<uint8_t, kRingSize>& ring = *Ring;
        for (uint32_t i = 0; i < ChunkLength; ++i) {
            ring[RingWrite] = Chunk[i];
            RingWrite = RingWrite + 1 == kRingSize ? 0 : RingWrite + 1;
        }
        RingCount += ChunkLength;
        arrivals_[arrivalCount_++ % kArrivalLog] = {arrived, totalIn_, totalIn_ + ChunkLength};
        totalIn_ += ChunkLength;
        wake = RingCount >= wake_.Threshold.load();
    }
    wake_.LastArrival.store(clock_.TickCount());
    wake_.Received.fetch_add(ChunkLength);
    if (trace_)
        (*trace_)(clock_.TickCount(), TraceEvent::Read, HexDump(Chunk.data(), ChunkLength));
    if (wake && onData_) onData_();
    return got;
}

bool TRead::GatherPieces() {
    const uint32_t bytesPerSecond = bytesPerSecond_.load();
    if (bytesPerSecond == 0) return true;
    const uint32_t threshold = wake_.Threshold.load();
    const uint32_t count = Count();
    if (threshold <= count + 1) return true;
    // Sleep until about a millisecond before the second-to-last byte the waiter needs can
    // have come, and never long: the last bytes are then seen as they come.
    constexpr uint64_t kMarginUs = 1000;
    constexpr uint64_t kLongestUs = 5000;
    const uint64_t dueUs = uint64_t{threshold - count - 1} * 1000000u / bytesPerSecond;
    if (dueUs < kMarginUs + 500) return true;
    const uint64_t sleepUs = std::min(dueUs - kMarginUs, kLongestUs);
    return !PortHandle->WaitForStopFor(static_cast<uint32_t>(sleepUs));
}

void TRead::HangUp() {
    hungUp_ = true;
    if (trace_) (*trace_)(clock_.TickCount(), TraceEvent::Hangup, {});
    if (onData_) onData_();
}

uint32_t TRead::Count() {
    std::lock_guard<std::mutex> guard(Lock);
    return RingCount;
}

uint32_t TRead::Take(uint8_t* out, uint32_t wanted) {
    std::lock_guard<std::mutex> guard(Lock);
    const std::array<uint8_t, kRingSize>& ring = *Ring;
    uint32_t taken = 0;
    while (taken < wanted && RingCount > 0) {
        out[taken++] = ring[RingRead];
        RingRead = RingRead + 1 == kRingSize ? 0 : RingRead + 1;
        --RingCount;
    }
    totalOut_ += taken;
    if (taken != 0 && roomWanted_) roomSignal_.notify_one();
    return taken;
}

uint32_t TRead::Clear(int64_t* firstArrival) {
    std::lock_guard<std::mutex> guard(Lock);
    const uint32_t dropped = RingCount;
    if (firstArrival && dropped != 0) {
        // The oldest logged read that still had bytes in the ring.
        const size_t logged = std::min(arrivalCount_, kArrivalLog);
        *firstArrival = lastArrival_;
        for (size_t back = 1; back <= logged; ++back) {
            const Arrival& a = arrivals_[(arrivalCount_ - back) % kArrivalLog];
            if (a.After <= totalOut_) break;
            *firstArrival = a.Counter;
        }
    }
    RingCount = 0;
    RingRead = 0;
    RingWrite = 0;
    totalOut_ = totalIn_;
    if (roomWanted_) roomSignal_.notify_one();
    return dropped;
}

uint64_t TRead::TotalIn() {
    std::lock_guard<std::mutex> guard(Lock);
    return totalIn_;
}

int64_t TRead::FirstArrivalAfter(int64_t counter) {
    std::lock_guard<std::mutex> guard(Lock);
    const size_t logged = std::min(arrivalCount_, kArrivalLog);
    int64_t first = counter;
    for (size_t back = 1; back <= logged; ++back) {
        const Arrival& a = arrivals_[(arrivalCount_ - back) % kArrivalLog];
        if (a.Counter < counter) break;
        first = a.Counter;
    }
    return first;
}

int64_t TRead::LastArrivalCounter() {
    std::lock_guard<std::mutex> guard(Lock);
    return lastArrival_;
}

void TRead::FollowLeftover(int64_t gapCounts) {
    std::lock_guard<std::mutex> guard(Lock);
    leftoverBurst_ = true;
    leftoverGap_ = gapCounts;
}

uint64_t TRead::TakeLeftover(int64_t* lastArrival) {
    std::lock_guard<std::mutex> guard(Lock);
    if (lastArrival) *lastArrival = leftoverLast_;
    return std::exchange(leftoverBytes_, 0);
}

uint32_t TRead::DropArrivedBefore(int64_t counter) {
    std::lock_guard<std::mutex> guard(Lock);
    // The reads are logged in order: the newest one before `counter` ends what goes. When every
    // logged read is later but older ones fell out of the log, those older ones go.
    const size_t logged = std::min(arrivalCount_, kArrivalLog);
    uint64_t end = 0;
    bool found = false;
    for (size_t back = 1; back <= logged && !found; ++back) {
        const Arrival& a = arrivals_[(arrivalCount_ - back) % kArrivalLog];
        if (a.Counter < counter) {
            end = a.After;
            found = true;
        } else if (back == logged && arrivalCount_ > kArrivalLog) {
            end = a.Before;
            found = true;
        }
    }
    if (!found || end <= totalOut_) return 0;
    const auto dropped = static_cast<uint32_t>(std::min<uint64_t>(end - totalOut_, RingCount));
    RingRead = static_cast<uint32_t>((uint64_t{RingRead} + dropped) % kRingSize);
    RingCount -= dropped;
    totalOut_ += dropped;
    if (dropped != 0 && roomWanted_) roomSignal_.notify_one();
    return dropped;
}

std::pair<uint32_t, uint32_t> TRead::Positions() {
    std::lock_guard<std::mutex> guard(Lock);
    return {RingRead, RingWrite};
}

// ---- SerialClass ----

SerialClass::SerialClass(Clock& clock) : clock_(clock) {}

SerialClass::~SerialClass() {
    Close();
}

std::string SerialClass::ModeText() const {
    return std::to_string(BaudRate) + "," + Parity + "," + std::to_string(DataBits) + "," +
           std::to_string(StopBitCount) + ",";
}

void SerialClass::MapPort(uint16_t port, std::string devicePath) {
    if (devicePath.empty())
        portMap_.erase(port);
    else
        portMap_[port] = std::move(devicePath);
}

void SerialClass::SetStoredPortLookup(std::function<std::string(uint16_t)> lookup) {
    storedLookup_ = std::move(lookup);
}

std::string SerialClass::DevicePath(uint16_t port, PortSource* source) const {
    PortSource ignored = PortSource::Default;
    PortSource& from = source ? *source : ignored;
    from = PortSource::Given;
    if (const auto mapped = portMap_.find(port); mapped != portMap_.end()) return mapped->second;
    from = PortSource::Environment;
    const std::string variable = "ORVO_COM" + std::to_string(port);
    if (const char* path = std::getenv(variable.c_str()); path && *path) return path;
    from = PortSource::Stored;
    if (storedLookup_) {
        if (std::string stored = storedLookup_(port); !stored.empty()) return stored;
    }
    from = PortSource::Default;
    return DefaultDevicePath(port);
}

void SerialClass::SetDataListener(std::function<void()> listener) {
    dataListener_ = std::move(listener);
}

void SerialClass::SetTrace(TraceSink sink) {
    trace_ = std::move(sink);
}

void SerialClass::TraceFrame(std::string_view text) {
    if (trace_) trace_(clock_.TickCount(), TraceEvent::Frame, text);
}

void SerialClass::SetPortOpener(PortOpener opener, ReceiveMode mode) {
    opener_ = std::move(opener);
    receiveMode_ = mode;
}

TRead* SerialClass::Ring() {
    if (Reader && receiveMode_ == ReceiveMode::Caller) Reader->Pump();
    return Reader.get();
}

bool SerialClass::Open() {
    if (writing_) {
        if (trace_) trace_(clock_.TickCount(), TraceEvent::OpenFailed, "a write is in progress");
        return false;
    }
    if (Opened) Close();
    failed_ = false;
    const std::string mode = ModeText();
    PortSource source = PortSource::Default;
    const std::string path = DevicePath(PortNumber, &source);
    std::string reason = "mode text refused";
    PortOpenFault fault = PortOpenFault::Other;
    LineSetting line;
    std::unique_ptr<PortBackend> port;
    if (ParseModeText(mode, line))
        port =
            opener_ ? opener_(path, line, &reason) : OpenPortBackend(path, line, &reason, &fault);
    if (!port) {
        lastFailure_ = {path, fault, reason, PortNumber, source == PortSource::Default};
        std::string text = mode + " " + path + ": " + reason;
        if (trace_ && text != lastTracedFailure_)
            trace_(clock_.TickCount(), TraceEvent::OpenFailed, text);
        lastTracedFailure_ = std::move(text);
        return false;
    }
    lastFailure_ = {};
    lastTracedFailure_.clear();
    openPath_ = path;
    wentAway_.clear();
    adapter_ = port->Kind() == PortKind::UsbAdapter;
    lineIdleAt_ = 0;
    unsent_ = false;
    cut_.store(false);
    port->SetWriteTurn([this] {
        if (turnsLive_ && writeTurn_) writeTurn_();
        return !cut_.load();
    });
    Reader = std::make_unique<TRead>(std::move(port), dataListener_, &trace_, clock_, &wake_);
    if (receiveMode_ == ReceiveMode::Thread) Reader->Start();
    Opened = 1;
    openedAt_ = clock_.PerfCounter();
    lastWriteAt_ = 0;
    inAtWrite_ = 0;
    if (trace_) trace_(clock_.TickCount(), TraceEvent::Open, mode);
    TakeLineRate(mode);
    return true;
}

void SerialClass::TakeLineRate(const std::string& mode) {
    // Start bit, data bits, a parity bit unless none, stop bits.
    bitsPerChar_ = 1u + DataBits + (Parity == 'N' || Parity == 'n' ? 0u : 1u) + StopBitCount;
    Reader->SetBytesPerSecond(static_cast<uint32_t>(BaudRate) / bitsPerChar_);
    if (trace_ && lastOpenBaud_ != BaudRate) trace_(clock_.TickCount(), TraceEvent::Rate, mode);
    lastOpenBaud_ = BaudRate;
    openRate_ = {BaudRate, StopBitCount, DataBits, Parity};
}

// A write, or a wait for the line, is in progress: re-entrant calls from the write turn leave
// the port alone (see SetWriteTurn). The turn runs only where the caller asked for it.
class SerialClass::WriteScope {
  public:
    WriteScope(SerialClass& serial, bool turns) : serial_(serial) {
        serial_.writing_ = true;
        serial_.turnsLive_ = turns;
    }
    ~WriteScope() {
        serial_.writing_ = false;
        serial_.turnsLive_ = false;
    }
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;

  private:
    SerialClass& serial_;
};

void SerialClass::Close() {
    if (writing_) {
        CutWrite();
        return;
    }
    if (!Opened) return;
    // Closing puts back the line setting the port had; bytes still on the line would go out
    // at it, or not at all. No write turn runs in this wait: a cut abandons the rest.
    WaitForLine(false);
    Opened = 0;
    Reader->Stop();
    WentAway();
    // Nothing was asked while the port was open: what came was no answer.
    if (lastWriteAt_ == 0) Uncount(wake_.Received.load());
    failed_ = failed_ || Reader->HungUp();
    Reader.reset();
    lineCounts_[openRate_].Received += wake_.Received.exchange(0);
    if (trace_) trace_(clock_.TickCount(), TraceEvent::Close, {});
}

bool SerialClass::WriteByte(uint8_t byte) {
    return Write(&byte, 1);
}

bool SerialClass::Write(const uint8_t* data, uint32_t count) {
    if (!Reader || PortFailed() || writing_) return false;
    cut_.store(false);
    const WriteScope scope(*this, true);
    const int64_t frequency = clock_.PerfFrequency();
    const bool timed = frequency > 0 && BaudRate > 0;
    // No further ahead of the line than the lead, so that the progress shown and a CANCEL
    // stay close to what the line has carried.
    if (timed && !AwaitLineAhead(CountsIn(clock_, int64_t{kWriteLeadMs} * 1000000), true))
        return false;
    if (trace_) trace_(clock_.TickCount(), TraceEvent::Write, HexDump(data, count));
    // The bytes start on the line now, or once it has carried what went before.
    const int64_t start = std::max(clock_.PerfCounter(), lineIdleAt_);
    lastWriteAt_ = clock_.PerfCounter();
    inAtWrite_ = Reader->TotalIn();
    unsent_ = true;
    if (!Reader->Port().Write(data, count)) {
        if (cut_.load()) return false;
        failed_ = true;
        if (trace_) trace_(clock_.TickCount(), TraceEvent::WriteFailed, {});
        return false;
    }
    lineCounts_[openRate_].Sent += count;
    if (timed) {
        const double seconds = static_cast<double>(count) * bitsPerChar_ / BaudRate;
        lineIdleAt_ =
            start + static_cast<int64_t>(std::ceil(seconds * static_cast<double>(frequency)));
    }
    return true;
}

bool SerialClass::WaitForLine(bool turns) {
    if (!Reader || writing_) return false;
    const WriteScope scope(*this, turns);
    if (!AwaitLineAhead(0, turns)) return false;
    if (!unsent_) return true;
    const DrainResult drained = Reader->Port().Drain();
    // Said once, however often the port is opened again.
    if (std::string note = Reader->Port().TakeNote(); !note.empty() && note != drainNote_) {
        if (trace_) trace_(clock_.TickCount(), TraceEvent::Note, note);
        drainNote_ = std::move(note);
    }
    if (drained == DrainResult::Failed) {
        if (cut_.load() || failed_) {
            PurgeTx();
        } else {
            failed_ = true;
            if (trace_) trace_(clock_.TickCount(), TraceEvent::WriteFailed, {});
        }
        return false;
    }
    unsent_ = false;
    // The driver still had bytes when the clock said the line was idle (an adapter a little
    // slower than its rate): the line is idle from the moment it was seen empty.
    if (drained == DrainResult::Emptied && lineIdleAt_ != 0)
        lineIdleAt_ = std::max(lineIdleAt_, clock_.PerfCounter());
    return !PortFailed();
}

bool SerialClass::ChangeBaud(int32_t baud, Input input) {
    BaudRate = baud;
    if (!Reader || PortFailed() || writing_) return false;
    // At the rate the port has, nothing is done to it, and nothing that came is dropped.
    if (baud == openRate_.Baud) return true;
    // The reply may follow the request's last byte within a fraction of a millisecond: the
    // rate changes as exactly as the clock allows, not a wake-up later.
    constexpr int64_t kExactStretchNs = 2000000;
    {
        const WriteScope scope(*this, false);
        if (!AwaitLineAhead(CountsIn(clock_, kExactStretchNs), false)) return false;
    }
    if (lineIdleAt_ != 0) WaitUntilExactly(clock_, lineIdleAt_);
    if (!WaitForLine(false)) return false;
    const int64_t carried = LineIdleAt();
    const std::string mode = ModeText();
    LineSetting line;
    std::string reason = "mode text refused";
    if (!ParseModeText(mode, line) || !Reader->Port().SetLine(line, &reason)) {
        lastFailure_ = {DevicePath(PortNumber), PortOpenFault::Other, reason};
        if (trace_) trace_(clock_.TickCount(), TraceEvent::OpenFailed, mode + ": " + reason);
        Close();
        return false;
    }
    // What came so far came at the former setting.
    lineCounts_[openRate_].Received += wake_.Received.exchange(0);
    TakeLineRate(mode);
    if (input == Input::Drop) {
        Reader->Port().PurgeRx();
        if (TRead* ring = Ring()) ring->Clear();
    } else if (TRead* ring = Ring()) {
        ring->DropArrivedBefore(carried);
    }
    return true;
}

std::string SerialClass::WentAway() {
    if (Reader && (Reader->HungUp() || Reader->Port().DeviceGone())) wentAway_ = openPath_;
    return wentAway_;
}

int64_t SerialClass::LineIdleAt() {
    return lineIdleAt_ != 0 ? lineIdleAt_ : clock_.PerfCounter();
}

bool SerialClass::AwaitLineAhead(int64_t ahead, bool turns) {
    if (lineIdleAt_ == 0) return true;
    // In slices, with the write turn between them, so that CANCEL is heard while a long
    // write is still on the line.
    const int64_t slice = CountsIn(clock_, int64_t{kWriteTurnMs} * 1000000);
    for (;;) {
        const int64_t until = lineIdleAt_ - ahead;
        const int64_t now = clock_.PerfCounter();
        if (now >= until) return true;
        if (cut_.load() || PortFailed()) {
            PurgeTx();
            return false;
        }
        clock_.SleepUntil(std::min(until, now + slice));
        // Only while the line is still busy: a short wait lets no user events run.
        if (turns && writeTurn_ && clock_.PerfCounter() < until) writeTurn_();
    }
}

std::map<LineRate, SerialClass::LineCount> SerialClass::LineCounts() {
    if (Opened) lineCounts_[openRate_].Received += wake_.Received.exchange(0);
    return lineCounts_;
}

void SerialClass::ResetLineCounts() {
    wake_.Received.store(0);
    lineCounts_.clear();
}

uint8_t SerialClass::ReadByte() {
    uint8_t byte = 0;
    if (TRead* ring = Ring()) ring->Take(&byte, 1);
    return byte;
}

void SerialClass::Read(uint8_t* data, uint32_t& count) {
    TRead* ring = Ring();
    count = ring ? ring->Take(data, count) : 0;
}

uint32_t SerialClass::BytesAvailable() {
    TRead* ring = Ring();
    return ring ? ring->Count() : 0;
}

int64_t SerialClass::QuietGapCounts() const {
    constexpr int64_t kNsPerMs = 1000000;
    if (adapter_) return CountsIn(clock_, 17 * kNsPerMs);
    const int64_t chars = BaudRate > 0 ? int64_t{4} * bitsPerChar_ * 1000000000 / BaudRate : 0;
    return CountsIn(clock_, std::max<int64_t>(chars, 2 * kNsPerMs));
}

void SerialClass::Uncount(uint64_t bytes) {
    const uint64_t counted = wake_.Received.load();
    wake_.Received.fetch_sub(std::min(bytes, counted));
}

void SerialClass::ClearBuffer() {
    TRead* ring = Ring();
    if (!ring) return;
    // Bytes of the earlier answer that have gone as they came since the last request.
    int64_t last = 0;
    const uint64_t followed = ring->TakeLeftover(&last);
    const int64_t gap = QuietGapCounts();
    const int64_t bound = clock_.PerfCounter() + CountsIn(clock_, int64_t{kQuietWaitMs} * 1000000);
    uint64_t dropped = 0;
    int64_t first = 0;
    bool busy = false;
    for (;;) {
        int64_t oldest = 0;
        if (const uint32_t n = ring->Clear(&oldest); n != 0) {
            dropped += n;
            if (first == 0 || oldest < first) first = oldest;
        }
        const int64_t arrived = ring->LastArrivalCounter();
        const int64_t quietSince = std::max(openedAt_, arrived);
        const int64_t now = clock_.PerfCounter();
        busy = arrived > openedAt_ && now - arrived < gap;
        if (now - quietSince >= gap || now >= bound || gap == 0) break;
        clock_.SleepUntil(std::min(quietSince + gap, bound));
        ring = Ring();
        if (!ring) return;
    }
    Uncount(dropped);
    if (!busy && dropped == 0 && followed == 0) {
        // A quiet line: nothing of an earlier answer is pending.
        leftoverBytes_ = 0;
        leftoverFirst_ = leftoverLast_ = 0;
        return;
    }
    leftoverBytes_ += followed;
    leftoverLast_ = std::max(leftoverLast_, last);
    if (dropped != 0) {
        if (leftoverFirst_ == 0 || first < leftoverFirst_) leftoverFirst_ = first;
        leftoverLast_ = std::max(leftoverLast_, ring->LastArrivalCounter());
        leftoverBytes_ += dropped;
    }
    if (busy) {
        // Still sending: the rest of that answer goes as it comes.
        ring->FollowLeftover(std::max(gap, CountsIn(clock_, 5000000)));
        if (trace_)
            trace_(clock_.TickCount(), TraceEvent::Note,
                   "the unit is still sending an earlier answer (" +
                       std::to_string(leftoverBytes_) +
                       " bytes so far): the request goes on a busy line");
    } else if (trace_) {
        // Kept for the failure's detail: an answer that came in bursts (an adapter's
        // packets, an emulator) may go on after a pause.
        trace_(clock_.TickCount(), TraceEvent::Note,
               std::to_string(leftoverBytes_) +
                   " bytes that came unasked dropped (the rest of an earlier answer)");
    }
}

uint32_t SerialClass::DropUnasked() {
    TRead* ring = Ring();
    if (!ring || lastWriteAt_ == 0) return 0;
    const uint32_t dropped = ring->DropArrivedBefore(lastWriteAt_);
    Uncount(dropped);
    if (dropped != 0 && trace_)
        trace_(clock_.TickCount(), TraceEvent::Note,
               std::to_string(dropped) +
                   " bytes that came unasked dropped (the rest of an earlier answer)");
    return dropped;
}

bool SerialClass::JudgeUnframedRun() {
    TRead* ring = Ring();
    if (!ring) return false;
    const int64_t gap = QuietGapCounts();
    const int64_t bound = clock_.PerfCounter() + CountsIn(clock_, int64_t{kQuietWaitMs} * 1000000);
    // Bytes of an earlier answer came just before the request: what followed is more of it.
    for (bool known = leftoverBytes_ != 0; !known;) {
        const int64_t last = ring->LastArrivalCounter();
        const int64_t now = clock_.PerfCounter();
        // The line went quiet: an answer that was garbled (another rate, noise), no talking
        // unit.
        if (gap == 0 || now - last >= gap) return false;
        if (now >= bound) break;
        clock_.SleepUntil(std::min(last + gap, bound));
        ring = Ring();
        if (!ring) return false;
    }
    const uint64_t in = ring->TotalIn();
    const uint64_t came = in > inAtWrite_ ? in - inAtWrite_ : in;
    const int64_t first = ring->FirstArrivalAfter(lastWriteAt_);
    Uncount(came);
    inAtWrite_ = in;  // judged once
    leftoverBytes_ += came;
    if (leftoverFirst_ == 0 || first < leftoverFirst_) leftoverFirst_ = first;
    leftoverLast_ = std::max(leftoverLast_, ring->LastArrivalCounter());
    if (trace_)
        trace_(clock_.TickCount(), TraceEvent::Note,
               "the unit is still sending: " + std::to_string(came) +
                   " bytes since the request, without a pause");
    return true;
}

SerialClass::Leftover SerialClass::StillSending() {
    if (TRead* ring = Reader.get()) {
        int64_t last = 0;
        leftoverBytes_ += ring->TakeLeftover(&last);
        leftoverLast_ = std::max(leftoverLast_, last);
    }
    if (leftoverBytes_ == 0) return {};
    const int64_t frequency = clock_.PerfFrequency();
    const int64_t span = leftoverLast_ - leftoverFirst_;
    Leftover l;
    l.Bytes = leftoverBytes_;
    if (frequency > 0 && span > 0) l.Ms = static_cast<uint32_t>(span * 1000 / frequency);
    return l;
}

void SerialClass::PurgeTx() {
    if (Reader) {
        // The bytes the line cannot yet have carried are thrown away with the queue: they
        // were never sent.
        const int64_t frequency = clock_.PerfFrequency();
        const int64_t ahead = lineIdleAt_ != 0 ? lineIdleAt_ - clock_.PerfCounter() : 0;
        if (ahead > 0 && frequency > 0 && BaudRate > 0) {
            const double seconds = static_cast<double>(ahead) / static_cast<double>(frequency);
            const auto unsent = static_cast<uint64_t>(seconds * BaudRate / bitsPerChar_);
            uint64_t& sent = lineCounts_[openRate_].Sent;
            sent -= std::min(sent, unsent);
        }
        Reader->Port().PurgeTx();
    }
    lineIdleAt_ = 0;
    unsent_ = false;
}

void SerialClass::StartTimer(uint32_t ms) {
    TimeoutMs = ms;
    TimerStart = clock_.TickCount();
}

void SerialClass::StartTimerAt(uint32_t start, uint32_t ms) {
    TimeoutMs = ms;
    TimerStart = start;
}

void SerialClass::StartTimerAfterLine(uint32_t ms) {
    // The line's remaining time, in whole ticks rounded up, lengthens the timer instead of
    // arming it in the future: a zero timer from CANCEL still ends it at once.
    const int64_t frequency = clock_.PerfFrequency();
    uint64_t lineMs = 0;
    if (frequency > 0 && lineIdleAt_ != 0) {
        const int64_t ahead = lineIdleAt_ - clock_.PerfCounter();
        const int64_t countsPerMs = std::max<int64_t>(frequency / 1000, 1);
        if (ahead > 0) lineMs = static_cast<uint64_t>((ahead + countsPerMs - 1) / countsPerMs);
    }
    StartTimer(static_cast<uint32_t>(std::min<uint64_t>(uint64_t{ms} + lineMs, UINT32_MAX)));
}

bool SerialClass::TimerExpired() {
    return clock_.TickCount() - TimerStart >= TimeoutMs;
}

uint32_t SerialClass::TimerRemaining() {
    const uint32_t elapsed = clock_.TickCount() - TimerStart;
    return elapsed >= TimeoutMs ? 0 : TimeoutMs - elapsed;
}

void SerialClass::Delay(uint32_t ms) {
    // The last stretch, as long as the clock's wake-up error, is watched on the clock, so that
    // the wake-up latency of a sleep cannot make the pause late.
    constexpr int64_t kNsPerMs = 1000000;
    uint32_t start = 0;
    clock_.TickAndPhase(start);
    for (;;) {
        uint32_t now = 0;
        const int64_t phase = clock_.TickAndPhase(now);
        const uint32_t elapsed = now - start;
        if (elapsed > ms) return;
        // The tick count must still advance (ms - elapsed + 1) times; that takes at least
        // (ms - elapsed) whole ticks plus the rest of the present one when its phase is known.
        int64_t aheadNs = static_cast<int64_t>(ms - elapsed) * kNsPerMs;
        if (phase >= 0) aheadNs += kNsPerMs - phase;
        const int64_t spinNs = clock_.WakeUpErrorNs(aheadNs);
        if (aheadNs > spinNs) clock_.Sleep(std::chrono::nanoseconds(aheadNs - spinNs));
    }
}

}  // namespace orvo
