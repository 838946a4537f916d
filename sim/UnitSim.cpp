#include "sim/UnitSim.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>

#include "sim/Exchanges.h"
#include "sim/Pty.h"

namespace orvo::sim {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Settings history: ~50 ms kept, a request counts at a rate in force during the last ~20 ms
// before its last byte.
constexpr auto kHistoryKeep = 50ms;
constexpr auto kHeardWindow = 20ms;
// Sampling period while the program may be active, and when all has been quiet for a while.
constexpr auto kActiveSample = 1ms;
constexpr auto kIdleSample = 10ms;
constexpr auto kQuietAfter = 200ms;
// A frame whose bytes stop coming for this long is abandoned.
constexpr auto kFrameGap = 1000ms;
// A setting sampled just after a read may already have been in force when the bytes came.
constexpr auto kSampleSlack = 1ms;
// Paced input is read at most once per this period (or once per byte time when longer).
constexpr auto kInputPeriod = 1ms;

constexpr uint8_t kLeadingBytes[] = {0x00, 0x13, 0x37};
constexpr uint8_t kLongPayloadExtra[] = {0xEE, 0xEE, 0xEE, 0xEE};

bool CarriesPayload(uint8_t command) {
    return command == Command::ProgramImage || command == Command::SetBaud ||
           command == Command::WriteUserData;
}

// What a byte becomes on a line whose two ends disagree on the rate: deterministic, and never
// the byte itself.
uint8_t Scramble(uint8_t b) {
    return static_cast<uint8_t>(b * 37u + 101u);
}

}  // namespace

const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::NoAnswer:
            return "no-answer";
        case Fault::WrongCommand:
            return "wrong-command";
        case Fault::BadHeaderCrc:
            return "bad-crc8";
        case Fault::BadPayloadCrc:
            return "bad-crc16";
        case Fault::LeadingBytes:
            return "leading-bytes";
        case Fault::LongPayload:
            return "long-payload";
    }
    return "?";
}

bool ParseFault(const std::string& name, Fault& fault) {
    for (int i = 0; i < kFaultCount; ++i) {
        if (name == FaultName(static_cast<Fault>(i))) {
            fault = static_cast<Fault>(i);
            return true;
        }
    }
    return false;
}

SimConfig SimConfig::Quillfern() {
    SimConfig c;
    c.ListenRates = {115200};
    c.AnswerRate = 115200;
    c.VersionText = "QUILLFERN SIM V1.40";
    return c;
}

SimConfig SimConfig::ZephHalvek() {
    SimConfig c;
    c.ListenRates = {9600};
    c.AnswerRate = 38400;
    c.VersionText = "ZEPH/HALVEK SIM V1.40";
    return c;
}

// ---------------------------------------------------------------------------------------------
// The simulation thread's state. Touched only on that thread, except for the atomics.

struct UnitSim::Engine {
    struct Sample {
        SteadyTime Time;
        LineSetting Setting;
    };
    struct OutItem {
        std::vector<uint8_t> Bytes;
        int32_t Rate = 0;
        SteadyTime NotBefore{};
        size_t Position = 0;
        bool Started = false;
        SteadyTime PaceStart{};
        bool Garbled = false;
        bool Dropped = false;
    };
    struct Timer {
        uint64_t Id;
        UnitContext::TimerFn Fn;
    };

    explicit Engine(UnitSim& sim) : Sim(sim), Ctx(sim) {}

    UnitSim& Sim;
    UnitContext Ctx;
    PtyPair Pty;
    int WakeFd = -1;
    std::atomic<bool> StopFlag{false};
    std::atomic<int32_t> Rate{0};
    std::atomic<uint16_t> StopBits{1};

    std::deque<Sample> History;
    SteadyTime LastChange{};
    SteadyTime LastByte{};

    // Frame parser.
    std::vector<uint8_t> Pending;  // header candidate bytes
    bool InPayload = false;
    Request Current;
    uint32_t PayloadWanted = 0;  // payload + CRC bytes still to come
    SteadyTime PartialSince{};

    UnitContext::RawHandler Raw;
    SteadyTime DeafUntil{};

    std::multimap<SteadyTime, Timer> Timers;
    uint64_t NextTimerId = 1;
    std::deque<OutItem> Out;
    bool WantWritable = false;

    // Line configuration of the unit, refreshed from the shared config every pass.
    std::vector<int32_t> ListenRates;
    uint16_t ExpectedStopBits = 0;
    int32_t AnswerRate = 0;
    uint32_t DelayMs = 0;
    bool Pace = false;
    bool PaceInput = false;
    std::chrono::milliseconds HeardWindow = kHeardWindow;

    // Line faults: bytes read from the program so far, and which faults have struck.
    uint64_t TotalReceived = 0;
    uint64_t VanishAfter = 0;
    uint32_t VanishDelayMs = 0;
    uint64_t StopReadingAfter = 0;
    uint64_t FloodAfter = 0;
    uint32_t FloodDelayMs = 0;
    uint32_t FloodMs = 0;
    bool VanishArmed = false;
    bool FloodArmed = false;

    // Paced input: the line has carried every byte read so far by InputDue; while idle, the
    // next byte the program writes starts at once (or when the line is free again).
    bool InputIdle = true;
    SteadyTime InputDue{};
    // The setting a burst began at: bytes still on the line when the program changes the
    // setting were sent at it (on a real line the program's write waits until they are out).
    LineSetting BurstSetting;

    void Run();
    void RefreshConfig();
    // How many more bytes the unit reads before it stops reading (SIZE_MAX: no limit).
    size_t ReadAllowance() const;
    // Arms the vanish and flood faults once their byte counts have come.
    void ApplyLineFaults();
    void Vanish();
    void SampleLine(SteadyTime now);
    bool Notified = true;  // the slave still reports setting changes to the master
    bool Listening(const LineSetting& s) const;
    int32_t Judge(SteadyTime last, uint16_t& stopBits, bool& heard) const;
    bool InForceNear(int32_t rate, SteadyTime at) const;
    std::chrono::nanoseconds InputByteTime() const;
    // Reads at most limit data bytes (status packets do not count); true when the terminal
    // held fewer than were allowed.
    bool ReadInput(size_t limit, size_t& taken);
    void ReadPacedInput(SteadyTime now);
    void Dispatch(std::vector<ReceivedByte>& bytes);
    void ParseByte(const ReceivedByte& b);
    void FinishRequest(Request request);
    void AbandonPartial();
    void RunTimers(SteadyTime now);
    void ServiceOutput(SteadyTime now);
    SteadyTime NextDeadline(SteadyTime now) const;
    void Queue(std::vector<uint8_t> bytes, int32_t rate, std::chrono::nanoseconds delay,
               bool dropped);
};

void UnitSim::Engine::RefreshConfig() {
    std::lock_guard lock(Sim.mu_);
    ListenRates = Sim.config_.ListenRates;
    ExpectedStopBits = Sim.config_.StopBits;
    AnswerRate = Sim.config_.AnswerRate;
    DelayMs = Sim.config_.ProcessingDelayMs;
    Pace = Sim.config_.Pace;
    PaceInput = Sim.config_.PaceInput;
    HeardWindow = std::chrono::milliseconds(Sim.config_.HeardWindowMs);
    VanishAfter = Sim.config_.VanishAfterBytes;
    VanishDelayMs = Sim.config_.VanishDelayMs;
    StopReadingAfter = Sim.config_.StopReadingAfterBytes;
    FloodAfter = Sim.config_.FloodAfterBytes;
    FloodDelayMs = Sim.config_.FloodDelayMs;
    FloodMs = Sim.config_.FloodMs;
}

size_t UnitSim::Engine::ReadAllowance() const {
    if (Pty.Master < 0) return 0;
    if (StopReadingAfter == 0) return SIZE_MAX;
    return TotalReceived >= StopReadingAfter
               ? 0
               : static_cast<size_t>(StopReadingAfter - TotalReceived);
}

void UnitSim::Engine::ApplyLineFaults() {
    if (VanishAfter != 0 && !VanishArmed && TotalReceived >= VanishAfter) {
        VanishArmed = true;
        Ctx.After(std::chrono::milliseconds(VanishDelayMs), [this](UnitContext&) { Vanish(); });
    }
    if (FloodAfter != 0 && !FloodArmed && TotalReceived >= FloodAfter) {
        FloodArmed = true;
        const uint32_t ms = FloodMs;
        Ctx.After(std::chrono::milliseconds(FloodDelayMs),
                  [ms](UnitContext& c) { StartFlood(c, ms); });
    }
}

// The cable is pulled: the master side closes, the program's end of the terminal hangs up,
// and nothing more goes out or comes in.
void UnitSim::Engine::Vanish() {
    if (Pty.Master < 0) return;
    close(Pty.Master);
    Pty.Master = -1;
    Out.clear();
    WantWritable = false;
    {
        std::lock_guard lock(Sim.mu_);
        Sim.stats_.Vanished = true;
    }
    Sim.changed_.notify_all();
}

void UnitSim::Engine::SampleLine(SteadyTime now) {
    LineSetting s;
    if (!ReadLineSetting(Pty.Slave, s, &Notified)) return;
    if (History.empty() || !(History.back().Setting == s)) {
        History.push_back({now, s});
        LastChange = now;
        Rate.store(s.Rate);
        StopBits.store(s.StopBits);
    }
    // Keep the entry that was in force at the start of the kept span.
    while (History.size() > 1 && History[1].Time < now - kHistoryKeep) History.pop_front();
}

bool UnitSim::Engine::Listening(const LineSetting& s) const {
    if (ExpectedStopBits != 0 && s.StopBits != ExpectedStopBits) return false;
    return std::find(ListenRates.begin(), ListenRates.end(), s.Rate) != ListenRates.end();
}

// The setting in force at the last byte wins when the unit listens at it; otherwise any
// setting in force during the window before it, newest first.
int32_t UnitSim::Engine::Judge(SteadyTime last, uint16_t& stopBits, bool& heard) const {
    heard = false;
    if (History.empty()) {
        stopBits = 0;
        return 0;
    }
    size_t atLast = 0;
    for (size_t i = 0; i < History.size(); ++i) {
        if (History[i].Time <= last) atLast = i;
    }
    const LineSetting& inForce = History[atLast].Setting;
    stopBits = inForce.StopBits;
    if (Listening(inForce)) {
        heard = true;
        return inForce.Rate;
    }
    if (HeardWindow.count() == 0) return inForce.Rate;
    for (size_t i = atLast; i-- > 0;) {
        // Entry i was in force until entry i + 1 began.
        if (History[i + 1].Time < last - HeardWindow) break;
        if (Listening(History[i].Setting)) {
            heard = true;
            stopBits = History[i].Setting.StopBits;
            return History[i].Setting.Rate;
        }
    }
    return inForce.Rate;
}

// Entry i was in force from its time until entry i + 1 began (the last one until now).
bool UnitSim::Engine::InForceNear(int32_t rate, SteadyTime at) const {
    const SteadyTime from = at - HeardWindow;
    const SteadyTime to = at + kSampleSlack;
    for (size_t i = 0; i < History.size(); ++i) {
        if (History[i].Setting.Rate != rate || History[i].Time > to) continue;
        if (i + 1 == History.size() || History[i + 1].Time >= from) return true;
    }
    return false;
}

std::chrono::nanoseconds UnitSim::Engine::InputByteTime() const {
    const LineSetting& line = InputIdle ? History.back().Setting : BurstSetting;
    const int64_t rate = std::max<int64_t>(line.Rate, 1);
    return std::chrono::nanoseconds(1'000'000'000LL * line.BitsPerByte() / rate);
}

bool UnitSim::Engine::ReadInput(size_t limit, size_t& taken) {
    uint8_t buffer[4097];
    taken = 0;
    for (;;) {
        // With nothing more allowed a one-byte read still takes a status packet; a data
        // packet then gives only its marker and leaves the bytes where they are.
        const size_t want = std::min(limit - taken, sizeof buffer - 1);
        // Without change notifications the history may lag. The program's write waits until
        // its bytes are read, so the setting in force just before the read is theirs.
        if (!Notified) SampleLine(Clock::now());
        const ssize_t n = read(Pty.Master, buffer, want + 1);
        if (n <= 0) return true;  // EAGAIN (or EIO while no slave is open, which we prevent)
        const SteadyTime now = Clock::now();
        if (buffer[0] != kPacketData) {
            // A status byte: the program changed the line setting or flushed.
            SampleLine(now);
            continue;
        }
        if (n == 1) return want != 0;
        LastByte = now;
        taken += static_cast<size_t>(n - 1);
        TotalReceived += static_cast<uint64_t>(n - 1);
        const LineSetting s = PaceInput && !InputIdle ? BurstSetting : History.back().Setting;
        // The program may have switched the line right after these bytes; the history then
        // holds both settings for the judgement of the bytes.
        SampleLine(Clock::now());
        std::vector<ReceivedByte> bytes;
        bytes.reserve(static_cast<size_t>(n - 1));
        const bool paced = PaceInput && !InputIdle;
        const auto byteTime = InputByteTime();
        const size_t before = taken - static_cast<size_t>(n - 1);
        for (ssize_t i = 1; i < n; ++i) {
            const SteadyTime carried =
                paced ? InputDue + byteTime * static_cast<int64_t>(before + static_cast<size_t>(i))
                      : now;
            bytes.push_back({buffer[i], s.Rate, s.StopBits, now, now < DeafUntil, carried});
        }
        {
            std::lock_guard lock(Sim.mu_);
            Sim.received_.insert(Sim.received_.end(), bytes.begin(), bytes.end());
            for (const ReceivedByte& b : bytes) Sim.stats_.LostBytes += b.Lost ? 1 : 0;
        }
        std::erase_if(bytes, [](const ReceivedByte& b) { return b.Lost; });
        Dispatch(bytes);
        if (taken >= limit) return false;
        if (static_cast<size_t>(n - 1) < want) return true;
    }
}

// Only the bytes whose wire time has passed are read; once the terminal holds no more the
// line is idle until the program writes again.
void UnitSim::Engine::ReadPacedInput(SteadyTime now) {
    const auto byteTime = InputByteTime();
    size_t allowed = 0;
    if (!InputIdle && now >= InputDue) allowed = static_cast<size_t>((now - InputDue) / byteTime);
    allowed = std::min(allowed, ReadAllowance());
    size_t got = 0;
    const bool drained = ReadInput(allowed, got);
    InputDue += byteTime * static_cast<int64_t>(got);
    if (drained && !InputIdle && got < allowed) InputIdle = true;
}

void UnitSim::Engine::Dispatch(std::vector<ReceivedByte>& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        if (Raw) {
            // Keep the callback alive while it runs, even if it releases the stream.
            UnitContext::RawHandler raw = Raw;
            const size_t taken = raw(bytes.data() + i, bytes.size() - i, Ctx);
            i += std::min(taken, bytes.size() - i);
            if (Raw) return;  // still taken: what it did not take is dropped
            continue;
        }
        ParseByte(bytes[i]);
        ++i;
    }
}

void UnitSim::Engine::ParseByte(const ReceivedByte& b) {
    if (InPayload) {
        Current.Payload.push_back(b.Value);
        Current.LastByte = b.Time;
        if (--PayloadWanted > 0) return;
        InPayload = false;
        const size_t n = Current.Payload.size() - 2;
        const uint16_t got =
            static_cast<uint16_t>((Current.Payload[n] << 8) | Current.Payload[n + 1]);
        // Dropping the two CRC bytes (a resize to n reads to the optimiser as a possible
        // growth and trips its overflow warning in the sanitizer build).
        Current.Payload.pop_back();
        Current.Payload.pop_back();
        Current.PayloadCrcOk = Crc16(Current.Payload.data(), static_cast<uint32_t>(n)) == got;
        FinishRequest(std::move(Current));
        Current = Request{};
        return;
    }
    if (Pending.empty()) PartialSince = b.Time;
    Pending.push_back(b.Value);
    // Slide over the candidate byte by byte until it starts with the sync bytes and, once
    // whole, its CRC-8 holds.
    uint32_t skipped = 0, bad = 0;
    for (;;) {
        if (Pending.empty()) break;
        if (Pending[0] != kSync1 || (Pending.size() >= 2 && Pending[1] != kSync2)) {
            Pending.erase(Pending.begin());
            ++skipped;
            continue;
        }
        if (Pending.size() < kHeaderSize) break;
        if (Crc8(Pending.data(), 8) != Pending[8]) {
            Pending.erase(Pending.begin());
            ++skipped;
            ++bad;
            continue;
        }
        break;
    }
    if (skipped != 0) {
        std::lock_guard lock(Sim.mu_);
        Sim.stats_.SkippedBytes += skipped;
        Sim.stats_.BadHeaders += bad;
    }
    if (Pending.size() < kHeaderSize) return;
    Request r;
    std::copy_n(Pending.begin(), kHeaderSize, r.Header.begin());
    Pending.clear();
    r.LastByte = b.Time;
    if (CarriesPayload(r.Command())) {
        Current = std::move(r);
        Current.Payload.reserve(Current.Length() + 2);
        PayloadWanted = Current.Length() + 2;
        InPayload = true;
        return;
    }
    FinishRequest(std::move(r));
}

void UnitSim::Engine::FinishRequest(Request r) {
    r.Rate = Judge(r.LastByte, r.StopBits, r.Heard);
    Handler handler;
    std::function<void(const Request&)> observer;
    {
        std::lock_guard lock(Sim.mu_);
        auto it = Sim.handlers_.find(r.Command());
        if (it != Sim.handlers_.end()) handler = it->second;
        observer = Sim.observer_;
    }
    if (observer) observer(r);
    // Handled before it is recorded, so that a caller who waited for the request sees what
    // its handler did.
    if (r.Heard && r.Complete && handler) handler(r, Ctx);
    {
        std::lock_guard lock(Sim.mu_);
        if (!r.Complete) ++Sim.stats_.IncompleteFrames;
        Sim.requests_.push_back(std::move(r));
    }
    Sim.changed_.notify_all();
}

void UnitSim::Engine::AbandonPartial() {
    if (InPayload) {
        InPayload = false;
        const size_t got = Current.Payload.size();
        const size_t want = Current.Length();
        Current.Payload.resize(std::min(got, want));
        Current.Complete = false;
        Current.PayloadCrcOk = false;
        FinishRequest(std::move(Current));
        Current = Request{};
    } else if (!Pending.empty()) {
        std::lock_guard lock(Sim.mu_);
        Sim.stats_.SkippedBytes += static_cast<uint32_t>(Pending.size());
        Pending.clear();
    }
}

void UnitSim::Engine::Queue(std::vector<uint8_t> bytes, int32_t rate,
                            std::chrono::nanoseconds delay, bool dropped) {
    OutItem item;
    item.Bytes = std::move(bytes);
    item.Rate = rate;
    item.NotBefore = Clock::now() + delay;
    item.Dropped = dropped;
    Out.push_back(std::move(item));
}

void UnitSim::Engine::RunTimers(SteadyTime now) {
    while (!Timers.empty() && Timers.begin()->first <= now) {
        Timer t = std::move(Timers.begin()->second);
        Timers.erase(Timers.begin());
        t.Fn(Ctx);
    }
}

void UnitSim::Engine::ServiceOutput(SteadyTime now) {
    WantWritable = false;
    if (Pty.Master < 0) {
        Out.clear();  // vanished: nothing goes out any more
        return;
    }
    while (!Out.empty()) {
        OutItem& item = Out.front();
        if (now < item.NotBefore) return;
        if (!item.Started) {
            item.Started = true;
            item.PaceStart = now;
        }
        const LineSetting& line = History.back().Setting;
        size_t chunk = item.Bytes.size() - item.Position;
        if (Pace && !item.Dropped && item.Rate > 0) {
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
            const ssize_t n = write(Pty.Master, wire.data(), wire.size());
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) WantWritable = true;
                return;
            }
            item.Position += static_cast<size_t>(n);
            if (static_cast<size_t>(n) < chunk) {
                WantWritable = true;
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
        Out.pop_front();
        {
            std::lock_guard lock(Sim.mu_);
            Sim.sent_.push_back(std::move(s));
        }
        Sim.changed_.notify_all();
    }
}

SteadyTime UnitSim::Engine::NextDeadline(SteadyTime now) const {
    const bool quiet = now - LastByte > kQuietAfter && now - LastChange > kQuietAfter &&
                       Out.empty() && !InPayload && Pending.empty();
    SteadyTime next = now + (quiet ? kIdleSample : kActiveSample);
    if (!Timers.empty()) next = std::min(next, Timers.begin()->first);
    if (!Out.empty() && !WantWritable) {
        const OutItem& item = Out.front();
        SteadyTime due = item.NotBefore;
        if (item.Started && Pace && item.Rate > 0) {
            const LineSetting& line = History.back().Setting;
            const auto byteTime =
                std::chrono::nanoseconds(1'000'000'000LL * line.BitsPerByte() / item.Rate);
            due = item.PaceStart + byteTime * static_cast<int64_t>(item.Position);
        }
        next = std::min(next, std::max(due, now));
    }
    if (PaceInput && !InputIdle) {
        const auto period = std::max<std::chrono::nanoseconds>(InputByteTime(), kInputPeriod);
        next = std::min(next, std::max(InputDue + period, now));
    }
    return next;
}

void UnitSim::Engine::Run() {
    // The unit hears a line setting only if it sees it: the program may set a rate, write a
    // start frame and switch away within a fraction of a millisecond, and every change wakes
    // this thread. Where the system allows it the thread is woken ahead of ordinary work; on
    // the program's own processor (ShareOneCore) it then runs before the program goes on.
    sched_param priority{};
    priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);

    RefreshConfig();
    SampleLine(Clock::now());
    while (!StopFlag.load()) {
        SteadyTime now = Clock::now();
        const SteadyTime next = NextDeadline(now);
        const auto wait = std::max(next - now, Clock::duration::zero());
        timespec ts{};
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        // Paced input waits for the wire time of the bytes, not for their arrival; a change of
        // the line setting (a status packet) still wakes the unit at once.
        const bool waitForData = !PaceInput || InputIdle;
        const bool reading = ReadAllowance() != 0;
        short events = 0;
        if (reading) events = static_cast<short>(waitForData ? POLLIN | POLLPRI : POLLPRI);
        pollfd fds[2] = {{Pty.Master, events, 0}, {WakeFd, POLLIN, 0}};
        if (WantWritable) fds[0].events |= POLLOUT;
        ppoll(fds, 2, &ts, nullptr);
        now = Clock::now();
        RefreshConfig();
        SampleLine(now);
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t r = read(WakeFd, &count, sizeof count);
            std::vector<UnitContext::TimerFn> posted;
            {
                std::lock_guard lock(Sim.mu_);
                posted.swap(Sim.posted_);
            }
            for (auto& fn : posted) fn(Ctx);
        }
        if (StopFlag.load()) break;
        if (!reading) {
            // Stopped reading or vanished: what the program writes stays where it is.
        } else if (!PaceInput) {
            size_t taken = 0;
            if (fds[0].revents & (POLLIN | POLLPRI)) ReadInput(ReadAllowance(), taken);
        } else {
            if (InputIdle && (fds[0].revents & POLLIN)) {
                // The first byte of a new burst starts on the line now.
                InputIdle = false;
                InputDue = std::max(InputDue, now);
                BurstSetting = History.back().Setting;
            }
            ReadPacedInput(Clock::now());
        }
        ApplyLineFaults();
        now = Clock::now();
        if ((InPayload || !Pending.empty()) && now - LastByte > kFrameGap) AbandonPartial();
        RunTimers(now);
        ServiceOutput(Clock::now());
    }
}

// ---------------------------------------------------------------------------------------------
// UnitContext: thin forwards to the engine, on the simulation thread.

void UnitContext::Reply(uint8_t command, const std::vector<uint8_t>& payload, uint8_t p1,
                        uint8_t p2) {
    ReplyAt(sim_.engine_->AnswerRate, command, payload, p1, p2);
}

void UnitContext::ReplyAt(int32_t rate, uint8_t command, const std::vector<uint8_t>& payload,
                          uint8_t p1, uint8_t p2) {
    bool apply[kFaultCount] = {};
    {
        std::lock_guard lock(sim_.mu_);
        for (int i = 0; i < kFaultCount; ++i) {
            if (sim_.faults_[i] > 0) {
                apply[i] = true;
                --sim_.faults_[i];
            }
        }
    }
    auto on = [&](Fault f) { return apply[static_cast<int>(f)]; };
    const uint8_t code = on(Fault::WrongCommand) ? static_cast<uint8_t>(command ^ 0x01) : command;
    std::vector<uint8_t> body = payload;
    if (on(Fault::LongPayload)) {
        body.insert(body.end(), std::begin(kLongPayloadExtra), std::end(kLongPayloadExtra));
    }
    FrameHeader header =
        Completed(HeaderTemplate(code, static_cast<uint32_t>(payload.size()), p1, p2));
    if (on(Fault::BadHeaderCrc)) header[8] = static_cast<uint8_t>(~header[8]);
    uint16_t crc = Crc16(body.data(), static_cast<uint32_t>(body.size()));
    if (on(Fault::BadPayloadCrc)) crc = static_cast<uint16_t>(~crc);
    std::vector<uint8_t> frame;
    if (on(Fault::LeadingBytes)) {
        frame.insert(frame.end(), std::begin(kLeadingBytes), std::end(kLeadingBytes));
    }
    frame.insert(frame.end(), header.begin(), header.end());
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    sim_.engine_->Queue(std::move(frame), rate, std::chrono::milliseconds(sim_.engine_->DelayMs),
                        on(Fault::NoAnswer));
}

void UnitContext::SendRaw(std::vector<uint8_t> bytes, int32_t rate,
                          std::chrono::milliseconds delay) {
    sim_.engine_->Queue(std::move(bytes), rate, delay, false);
}

void UnitContext::SetListenRates(std::vector<int32_t> rates) {
    sim_.engine_->ListenRates = rates;
    std::lock_guard lock(sim_.mu_);
    sim_.config_.ListenRates = std::move(rates);
}

void UnitContext::SetAnswerRate(int32_t rate) {
    sim_.engine_->AnswerRate = rate;
    std::lock_guard lock(sim_.mu_);
    sim_.config_.AnswerRate = rate;
}

void UnitContext::TakeRawStream(RawHandler handler) {
    sim_.engine_->Raw = std::move(handler);
}
void UnitContext::ReleaseRawStream() {
    sim_.engine_->Raw = nullptr;
}
bool UnitContext::RawStreamTaken() const {
    return static_cast<bool>(sim_.engine_->Raw);
}

void UnitContext::SetDeafFor(std::chrono::milliseconds duration) {
    sim_.engine_->DeafUntil = Clock::now() + duration;
}

uint64_t UnitContext::After(std::chrono::milliseconds ms, TimerFn fn) {
    UnitSim::Engine& e = *sim_.engine_;
    const uint64_t id = e.NextTimerId++;
    e.Timers.emplace(Clock::now() + ms, UnitSim::Engine::Timer{id, std::move(fn)});
    return id;
}

void UnitContext::CancelTimer(uint64_t id) {
    auto& timers = sim_.engine_->Timers;
    for (auto it = timers.begin(); it != timers.end(); ++it) {
        if (it->second.Id == id) {
            timers.erase(it);
            return;
        }
    }
}

int32_t UnitContext::RateHeardAt(SteadyTime last) const {
    uint16_t stopBits = 0;
    bool heard = false;
    const int32_t rate = sim_.engine_->Judge(last, stopBits, heard);
    return heard ? rate : 0;
}

bool UnitContext::CountsAt(const ReceivedByte& byte, int32_t rate) const {
    return byte.Rate == rate || sim_.engine_->InForceNear(rate, byte.Time);
}

bool ShareOneCore() {
    const int cpu = sched_getcpu();
    if (cpu < 0) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// ---------------------------------------------------------------------------------------------
// UnitSim: the caller's side.

UnitSim::UnitSim(SimConfig config) : config_(std::move(config)) {
    InstallExchanges(*this);
}

UnitSim::~UnitSim() {
    Stop();
}

bool UnitSim::Start() {
    if (engine_) return true;
    auto engine = std::make_unique<Engine>(*this);
    const int32_t initial = config_.ListenRates.empty() ? 115200 : config_.ListenRates.front();
    if (!OpenPty(initial, engine->Pty)) return false;
    engine->WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bool ok = engine->WakeFd >= 0;
    if (ok && !config_.LinkPath.empty()) {
        struct stat st {};
        if (lstat(config_.LinkPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            unlink(config_.LinkPath.c_str());
        }
        ok = symlink(engine->Pty.SlavePath.c_str(), config_.LinkPath.c_str()) == 0;
    }
    if (!ok) {
        if (engine->WakeFd >= 0) close(engine->WakeFd);
        ClosePty(engine->Pty);
        return false;
    }
    slavePath_ = engine->Pty.SlavePath;
    engine_ = std::move(engine);
    thread_ = std::thread([this] { engine_->Run(); });
    return true;
}

void UnitSim::Stop() {
    if (!engine_) return;
    engine_->StopFlag.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t r = write(engine_->WakeFd, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    close(engine_->WakeFd);
    ClosePty(engine_->Pty);
    if (!config_.LinkPath.empty()) unlink(config_.LinkPath.c_str());
    engine_.reset();
}

bool UnitSim::Running() const {
    return engine_ != nullptr;
}

void UnitSim::RegisterHandler(uint8_t command, Handler handler) {
    std::lock_guard lock(mu_);
    handlers_[command] = std::move(handler);
}

void UnitSim::SetRequestObserver(std::function<void(const Request&)> observer) {
    std::lock_guard lock(mu_);
    observer_ = std::move(observer);
}

void UnitSim::Post(UnitContext::TimerFn fn) {
    {
        std::lock_guard lock(mu_);
        posted_.push_back(std::move(fn));
    }
    if (engine_) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t r = write(engine_->WakeFd, &one, sizeof one);
    }
}

void UnitSim::SetFault(Fault fault, int count) {
    std::lock_guard lock(mu_);
    faults_[static_cast<int>(fault)] = std::max(count, 0);
}

void UnitSim::ClearFaults() {
    std::lock_guard lock(mu_);
    std::fill(std::begin(faults_), std::end(faults_), 0);
}

SimConfig UnitSim::Config() const {
    std::lock_guard lock(mu_);
    return config_;
}

void UnitSim::UpdateConfig(const std::function<void(SimConfig&)>& change) {
    std::lock_guard lock(mu_);
    const std::string link = config_.LinkPath;
    change(config_);
    config_.LinkPath = link;  // the link is made once, at Start
}

void UnitSim::SetVersionText(std::string text) {
    UpdateConfig([&](SimConfig& c) { c.VersionText = std::move(text); });
}

void UnitSim::SetCaptureLength(uint32_t length) {
    UpdateConfig([&](SimConfig& c) {
        c.CaptureLength = length;
        c.CapturePayload.clear();
    });
}

void UnitSim::SetCapturePayload(std::vector<uint8_t> payload) {
    UpdateConfig([&](SimConfig& c) { c.CapturePayload = std::move(payload); });
}

std::vector<ReceivedByte> UnitSim::Received() const {
    std::lock_guard lock(mu_);
    return received_;
}

std::vector<Request> UnitSim::Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

std::vector<SentReply> UnitSim::Sent() const {
    std::lock_guard lock(mu_);
    return sent_;
}

SimStats UnitSim::Stats() const {
    std::lock_guard lock(mu_);
    return stats_;
}

void UnitSim::ClearRecord() {
    std::lock_guard lock(mu_);
    received_.clear();
    requests_.clear();
    sent_.clear();
    stats_ = SimStats{};
}

int32_t UnitSim::CurrentRate() const {
    return engine_ ? engine_->Rate.load() : 0;
}
uint16_t UnitSim::CurrentStopBits() const {
    return engine_ ? engine_->StopBits.load() : 0;
}

bool UnitSim::WaitForRequests(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

bool UnitSim::WaitForSent(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return sent_.size() >= n; });
}

}  // namespace orvo::sim
