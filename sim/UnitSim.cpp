#include "sim/UnitSim.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "platform/posix/WakeFds.h"
#include "sim/Exchanges.h"
#include "sim/Line.h"
#include "sim/LineFaults.h"
#include "sim/RequestParser.h"

namespace orvo::sim {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Sampling period while the program may be active, and when all has been quiet for a while.
constexpr auto kActiveSample = 1ms;
constexpr auto kIdleSample = 10ms;
constexpr auto kQuietAfter = 200ms;
// A frame whose bytes stop coming for this long is abandoned.
constexpr auto kFrameGap = 1000ms;

}  // namespace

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
    // Its reply comes at 38400: of the screen formats only 5544 and 1040 bytes reach the
    // program within the capture's 3000 ms there.
    c.CaptureLength = 5544;
    return c;
}

// ---------------------------------------------------------------------------------------------
// The simulation thread's state: the line, the frame reader, the unit's own setting, timers
// and the line faults. Touched only on that thread, except for the atomics.

struct UnitSim::Engine {
    struct Timer {
        uint64_t Id;
        UnitContext::TimerFn Fn;
    };

    explicit Engine(UnitSim& sim) : Sim(sim), Ctx(sim) {}

    UnitSim& Sim;
    UnitContext Ctx;
    sim::Line Line;
    posix::WakeFds Wake;
    std::atomic<bool> StopFlag{false};

    RequestParser Parser;
    UnitContext::RawHandler Raw;
    SteadyTime DeafUntil{};

    std::multimap<SteadyTime, Timer> Timers;
    uint64_t NextTimerId = 1;

    // The unit's own setting, refreshed from the shared config every pass.
    Hearing Listen;
    int32_t AnswerRate = 0;
    std::chrono::microseconds Delay{0};
    // While a request's handler runs: when the line had carried its last byte, from which its
    // replies are due after the delay (otherwise they are due after it from now).
    SteadyTime ReplyFrom{};

    LineFaults Faults;

    // The sequence of units: the step being played and when it ends, whether a unit is on
    // the line, and the unit's setting as it arrives.
    UnitSequence Sequence;
    size_t Step = 0;
    SteadyTime StepEnds = SteadyTime::max();
    bool Present = true;
    std::vector<int32_t> ArrivalListen;
    int32_t ArrivalAnswer = 0;
    std::string ArrivalVersion;

    // A caller waits until the line has taken everything written before its call (the
    // number of its request); the last request met.
    uint64_t TakeWanted = 0;
    uint64_t TakenUpTo = 0;
    uint64_t SettingsSeen = 0;

    void Run();
    // Tells the waiting callers of a new setting on the line, and of the terminal emptied
    // (when it was looked at in this pass).
    void NoteLine(bool looked);
    void BeginStep(size_t index, SteadyTime at);
    // A unit arrives (or none is there): the one before leaves with what it had under way.
    void Enter(const UnitStep& step, bool counts);
    void AdvanceSequence(SteadyTime now);
    void RefreshConfig();
    size_t ReadAllowance() const {
        return Line.Connected() ? Faults.ReadAllowance(Line.Taken()) : 0;
    }
    void Vanish();
    // Records a run of bytes from the line and hands the ones the unit heard on.
    void Receive(std::vector<ReceivedByte>& bytes);
    void Dispatch(std::vector<ReceivedByte>& bytes);
    void CountParse(const RequestParser::Counts& counts);
    void FinishRequest(Request request);
    void AbandonPartial();
    void RunTimers(SteadyTime now);
    void ServiceOutput(SteadyTime now);
    SteadyTime NextDeadline(SteadyTime now) const;
};

void UnitSim::Engine::RefreshConfig() {
    std::lock_guard lock(Sim.mu_);
    const SimConfig& c = Sim.config_;
    Listen.Rates = c.ListenRates;
    Listen.StopBits = c.StopBits;
    AnswerRate = c.AnswerRate;
    Delay = std::chrono::milliseconds(c.ProcessingDelayMs) +
            std::chrono::microseconds(c.ProcessingDelayUs);
    Line.SetPacing({c.Pace, c.PaceInput});
    Faults.Configure(c);
}

// The cable is pulled: the master side closes, the program's end of the terminal hangs up,
// and nothing more goes out or comes in. The record says so by the time the program can have
// seen the hang-up: whoever asks for it while the terminal closes waits for the close.
void UnitSim::Engine::Vanish() {
    if (!Line.Connected()) return;
    {
        std::lock_guard lock(Sim.mu_);
        Line.HangUp();
        Sim.stats_.Vanished = true;
    }
    Sim.changed_.notify_all();
}

void UnitSim::Engine::NoteLine(bool looked) {
    bool changed = false;
    if (Line.Changes() != SettingsSeen) {
        SettingsSeen = Line.Changes();
        changed = true;
    }
    const bool taken = looked && TakeWanted > TakenUpTo && Line.Emptied() && !Line.InputPending();
    if (!changed && !taken) return;
    {
        // Under the lock, so that a caller between its look and its wait hears of it.
        std::lock_guard lock(Sim.mu_);
        if (taken) {
            TakenUpTo = TakeWanted;
            Sim.lineTaken_ = TakenUpTo;
        }
    }
    Sim.changed_.notify_all();
}

void UnitSim::Engine::BeginStep(size_t index, SteadyTime at) {
    Step = index;
    const UnitStep& step = Sequence.Steps[index];
    StepEnds = step.Ms != 0 ? at + std::chrono::milliseconds(step.Ms) : SteadyTime::max();
    Enter(step, true);
}

void UnitSim::Engine::Enter(const UnitStep& step, bool counts) {
    // The unit that was there leaves with what it had under way.
    Raw = nullptr;
    Parser = RequestParser{};
    Timers.clear();
    Line.DropOutput();
    DeafUntil = {};
    Present = step.Present;
    if (Present) {
        Listen.Rates = ArrivalListen;
        AnswerRate = ArrivalAnswer;
    }
    std::vector<std::function<void(const UnitStep&, UnitContext&)>> hooks;
    {
        std::lock_guard lock(Sim.mu_);
        if (Present) {
            Sim.config_.ListenRates = ArrivalListen;
            Sim.config_.AnswerRate = ArrivalAnswer;
            Sim.config_.VersionText = step.VersionText.empty() ? ArrivalVersion : step.VersionText;
        }
        Sim.present_ = Present;
        if (counts) ++Sim.stepsBegun_;
        hooks = Sim.stepHooks_;
    }
    for (auto& hook : hooks) hook(step, Ctx);
    Sim.changed_.notify_all();
}

void UnitSim::Engine::AdvanceSequence(SteadyTime now) {
    while (now >= StepEnds) {
        const SteadyTime at = StepEnds;
        if (Step + 1 < Sequence.Steps.size()) {
            BeginStep(Step + 1, at);
        } else if (Sequence.Repeat) {
            BeginStep(0, at);
        } else {
            // The sequence is over: no unit is left on the line.
            StepEnds = SteadyTime::max();
            Enter(UnitStep{}, false);
        }
    }
}

void UnitSim::Engine::Receive(std::vector<ReceivedByte>& bytes) {
    Faults.Received(bytes.size());
    // With no unit on the line the bytes go nowhere.
    for (ReceivedByte& b : bytes) b.Lost = !Present || b.Time < DeafUntil;
    {
        std::lock_guard lock(Sim.mu_);
        Sim.received_.insert(Sim.received_.end(), bytes.begin(), bytes.end());
        for (const ReceivedByte& b : bytes) Sim.stats_.LostBytes += b.Lost ? 1 : 0;
    }
    Sim.changed_.notify_all();
    std::erase_if(bytes, [](const ReceivedByte& b) { return b.Lost; });
    Dispatch(bytes);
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
        RequestParser::Counts counts;
        Request request;
        const ReceivedByte& b = bytes[i];
        const bool whole = Parser.Feed(b, Listen.Hears(b.Rate, b.StopBits), request, counts);
        CountParse(counts);
        ++i;
        if (whole) FinishRequest(std::move(request));
    }
}

void UnitSim::Engine::CountParse(const RequestParser::Counts& counts) {
    if (counts.Skipped == 0) return;
    std::lock_guard lock(Sim.mu_);
    Sim.stats_.SkippedBytes += counts.Skipped;
    Sim.stats_.BadHeaders += counts.BadHeaders;
}

void UnitSim::Engine::FinishRequest(Request r) {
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
    if (r.Heard && r.Complete && handler) {
        ReplyFrom = r.Carried;
        handler(r, Ctx);
        ReplyFrom = {};
    }
    {
        std::lock_guard lock(Sim.mu_);
        if (!r.Complete) ++Sim.stats_.IncompleteFrames;
        Sim.requests_.push_back(std::move(r));
    }
    Sim.changed_.notify_all();
}

void UnitSim::Engine::AbandonPartial() {
    RequestParser::Counts counts;
    Request request;
    const bool begun = Parser.Abandon(request, counts);
    CountParse(counts);
    if (begun) FinishRequest(std::move(request));
}

void UnitSim::Engine::RunTimers(SteadyTime now) {
    while (!Timers.empty() && Timers.begin()->first <= now) {
        Timer t = std::move(Timers.begin()->second);
        Timers.erase(Timers.begin());
        t.Fn(Ctx);
    }
}

void UnitSim::Engine::ServiceOutput(SteadyTime now) {
    std::vector<SentReply> finished;
    const uint64_t before = Line.Written();
    Line.ServiceOutput(now, finished);
    if (finished.empty() && Line.Written() == before) return;
    {
        std::lock_guard lock(Sim.mu_);
        for (SentReply& s : finished) Sim.sent_.push_back(std::move(s));
        Sim.written_ = Line.Written();
    }
    Sim.changed_.notify_all();
}

SteadyTime UnitSim::Engine::NextDeadline(SteadyTime now) const {
    const bool quiet = now - Line.IdleSince() > kQuietAfter &&
                       now - Line.LastChange() > kQuietAfter && !Line.OutputPending() &&
                       !Line.InputPending() && !Parser.Busy();
    SteadyTime next = now + (quiet ? kIdleSample : kActiveSample);
    if (!Timers.empty()) next = std::min(next, Timers.begin()->first);
    next = std::min(next, StepEnds);
    return Line.NextDue(now, next);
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
    Line.Sample(Clock::now());
    if (!Sequence.Steps.empty()) BeginStep(0, Clock::now());
    const sim::Line::Deliver deliver = [this](std::vector<ReceivedByte>& bytes) {
        Receive(bytes);
    };
    while (!StopFlag.load()) {
        SteadyTime now = Clock::now();
        const SteadyTime next = NextDeadline(now);
        const auto wait = std::max(next - now, Clock::duration::zero());
        timespec ts{};
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        const bool reading = ReadAllowance() != 0;
        pollfd fds[2] = {{Line.Master(), Line.PollEvents(reading), 0}, {Wake.Read, POLLIN, 0}};
        ppoll(fds, 2, &ts, nullptr);
        now = Clock::now();
        Line.Woke(reading ? fds[0].revents : short{0});
        RefreshConfig();
        // While the unit reads, the terminal reports each change of the setting in its place
        // among the bytes, and the line learns it there; otherwise it looks.
        if (!reading || !Line.Notified()) Line.Sample(now);
        if (fds[1].revents & POLLIN) {
            posix::DrainWakeFds(Wake);
            std::vector<UnitContext::TimerFn> posted;
            {
                std::lock_guard lock(Sim.mu_);
                posted.swap(Sim.posted_);
            }
            for (auto& fn : posted) fn(Ctx);
        }
        if (StopFlag.load()) break;
        AdvanceSequence(Clock::now());
        // Stopped reading or vanished: what the program writes stays where it is, and what
        // the line still carries reaches the unit. A caller waiting for the line to be taken
        // has the terminal looked at even when the poll saw nothing.
        short revents = reading ? fds[0].revents : short{0};
        if (reading && TakeWanted > TakenUpTo) revents |= POLLIN;
        Line.ReadInput(revents, now, ReadAllowance(), deliver);
        NoteLine(reading);
        Faults.Arm(Ctx, [this] { Vanish(); });
        now = Clock::now();
        // Bytes stopped coming for a while after the line carried the last one.
        if (Parser.Busy() && now - Line.IdleSince() > kFrameGap) AbandonPartial();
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
    if (!sim_.engine_->Present) return;
    FaultSet faults;
    {
        std::lock_guard lock(sim_.mu_);
        faults = sim_.faults_.TakeNext();
    }
    UnitSim::Engine& e = *sim_.engine_;
    const SteadyTime now = Clock::now();
    const SteadyTime from = e.ReplyFrom == SteadyTime{} ? now : std::min(e.ReplyFrom, now);
    e.Line.Queue(ReplyFrame(command, payload, p1, p2, faults), rate,
                 std::max<std::chrono::nanoseconds>(from + e.Delay - now, {}),
                 faults.Has(Fault::NoAnswer));
}

void UnitContext::SendRaw(std::vector<uint8_t> bytes, int32_t rate,
                          std::chrono::milliseconds delay) {
    if (!sim_.engine_->Present) return;
    sim_.engine_->Line.Queue(std::move(bytes), rate, delay, false);
}

void UnitContext::SetListenRates(std::vector<int32_t> rates) {
    sim_.engine_->Listen.Rates = rates;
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

bool ShareOneCore() {
    const int cpu = sched_getcpu();
    if (cpu < 0) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<unsigned>(cpu), &set);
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
    engine->Sequence = config_.Sequence;
    engine->ArrivalListen = config_.ListenRates;
    engine->ArrivalAnswer = config_.AnswerRate;
    engine->ArrivalVersion = config_.VersionText;
    const int32_t initial = config_.ListenRates.empty() ? 115200 : config_.ListenRates.front();
    if (!engine->Line.Open(initial)) return false;
    engine->Wake = posix::OpenWakeFds();
    bool ok = engine->Wake.Read >= 0;
    if (ok && !config_.LinkPath.empty()) {
        struct stat st {};
        if (lstat(config_.LinkPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            unlink(config_.LinkPath.c_str());
        }
        ok = symlink(engine->Line.SlavePath().c_str(), config_.LinkPath.c_str()) == 0;
    }
    if (!ok) {
        posix::CloseWakeFds(engine->Wake);
        engine->Line.Close();
        return false;
    }
    slavePath_ = engine->Line.SlavePath();
    engine_ = std::move(engine);
    thread_ = std::thread([this] { engine_->Run(); });
    return true;
}

void UnitSim::Stop() {
    if (!engine_) return;
    engine_->StopFlag.store(true);
    posix::SignalWakeFds(engine_->Wake);
    if (thread_.joinable()) thread_.join();
    posix::CloseWakeFds(engine_->Wake);
    engine_->Line.Close();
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
        posix::SignalWakeFds(engine_->Wake);
    }
}

void UnitSim::PlaySequence(UnitSequence sequence) {
    {
        std::lock_guard lock(mu_);
        if (!engine_) {
            config_.Sequence = std::move(sequence);
            return;
        }
    }
    Post([this, sequence = std::move(sequence)](UnitContext&) {
        Engine& e = *engine_;
        e.Sequence = sequence;
        if (!e.Sequence.Steps.empty()) {
            e.BeginStep(0, Clock::now());
        } else {
            e.StepEnds = SteadyTime::max();
            e.Enter(UnitStep{true, 0, "", {}}, true);
        }
    });
}

void UnitSim::OnStep(std::function<void(const UnitStep&, UnitContext&)> hook) {
    std::lock_guard lock(mu_);
    stepHooks_.push_back(std::move(hook));
}

bool UnitSim::UnitPresent() const {
    std::lock_guard lock(mu_);
    return present_;
}

size_t UnitSim::StepsBegun() const {
    std::lock_guard lock(mu_);
    return stepsBegun_;
}

bool UnitSim::WaitForSteps(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return stepsBegun_ >= n; });
}

void UnitSim::SetFault(Fault fault, int count) {
    std::lock_guard lock(mu_);
    faults_.Set(fault, count);
}

void UnitSim::ClearFaults() {
    std::lock_guard lock(mu_);
    faults_.Clear();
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
    return engine_ ? engine_->Line.Rate.load() : 0;
}
uint16_t UnitSim::CurrentStopBits() const {
    return engine_ ? engine_->Line.StopBits.load() : 0;
}

bool UnitSim::WaitForRequests(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

bool UnitSim::WaitForCommand(uint8_t command, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] {
        return std::any_of(requests_.begin(), requests_.end(),
                           [&](const Request& r) { return r.Command() == command; });
    });
}

bool UnitSim::WaitForReceived(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return received_.size() >= n; });
}

bool UnitSim::WaitForSetting(int32_t rate, uint16_t stopBits, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] {
        return engine_ && engine_->Line.Rate.load() == rate &&
               (stopBits == 0 || engine_->Line.StopBits.load() == stopBits);
    });
}

bool UnitSim::WaitForLineTaken(std::chrono::milliseconds timeout) {
    uint64_t wanted = 0;
    {
        std::lock_guard lock(mu_);
        wanted = ++lineWanted_;
    }
    Post([wanted](UnitContext& ctx) {
        UnitSim::Engine& e = *ctx.Sim().engine_;
        e.TakeWanted = std::max(e.TakeWanted, wanted);
    });
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return lineTaken_ >= wanted; });
}

bool UnitSim::WaitForSent(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return sent_.size() >= n; });
}

bool UnitSim::WaitForWritten(uint64_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return written_ >= n; });
}

}  // namespace orvo::sim
