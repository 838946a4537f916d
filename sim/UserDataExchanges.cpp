// The user data read (command 7) and write (command 8) of the simulated unit.

#include <condition_variable>
#include <mutex>

#include "sim/Exchanges.h"
#include "sim/UserDataUnit.h"

namespace orvo::sim {

namespace {

// Serves the user data exchanges through handlers that share one State by shared pointer. Both
// UserDataUnit and InstallUserDataExchanges fill Record.Stored first and then call Install, which
// registers the read handler, the write handler and a step callback. Record.Stored is the live
// block: writes, arriving units and ChangeSettings replace it, and Settings.Block is refreshed
// from it when settings are handed out. The read handler copies what it needs under the mutex and
// builds its frame outside it.
constexpr uint32_t kAnnouncedTooLong = 600001;

// What a new simulation holds until a test or the operator gives it another block.
constexpr uint32_t kDefaultBlockSize = 1000;

}  // namespace

// The handlers hold this through their own shared pointers, so it lives on after a UserDataUnit is
// destroyed. Mu guards both Settings and Record.
struct UserDataUnit::State {
    mutable std::mutex Mu;
    mutable std::condition_variable Changed;
    UserDataSettings Settings;
    UserDataRecord Record;
};

// The i >> 8 term keeps the runs of 256 bytes from being equal: with seed 0, byte 0 is 0, while
// byte 256 is (1792 + 1) & 0xFF = 1.
std::vector<uint8_t> UserDataPattern(uint32_t n, uint8_t seed) {
    std::vector<uint8_t> block(n);
    for (uint32_t i = 0; i < n; ++i)
        block[i] = static_cast<uint8_t>((i * 7u + (i >> 8) + seed) & 0xFF);
    return block;
}

namespace {

void Install(UnitSim& sim, const std::shared_ptr<UserDataUnit::State>& state) {
    sim.RegisterHandler(Command::ReadUserData, [state](const Request& r, UnitContext& ctx) {
        UserDataSettings s;
        {
            std::lock_guard lock(state->Mu);
            s = state->Settings;
            // The reply is built from this copy, so a later write or settings change cannot alter
            // a frame half sent.
            s.Block = state->Record.Stored;
            ++state->Record.Reads;
        }
        state->Changed.notify_all();

        std::vector<uint8_t> payload;
        if (s.Fault != ReadFault::EmptyBlock) payload = s.Block;
        const uint8_t command =
            s.Fault == ReadFault::WrongCommand ? uint8_t{6} : Command::ReadUserData;
        // Only the length in the header changes here; the payload and its CRC stay those of the
        // real block.
        const uint32_t announced = s.Fault == ReadFault::TooLong
                                       ? kAnnouncedTooLong
                                       : static_cast<uint32_t>(payload.size());
        const FrameHeader header = Completed(HeaderTemplate(command, announced));
        uint16_t crc = Crc16(payload.data(), static_cast<uint32_t>(payload.size()));
        // Inverting flips all 16 bits, so the result can never equal the right CRC.
        if (s.Fault == ReadFault::BadCrc) crc = static_cast<uint16_t>(~crc);
        std::vector<uint8_t> frame(header.begin(), header.end());
        frame.insert(frame.end(), payload.begin(), payload.end());
        frame.push_back(static_cast<uint8_t>(crc >> 8));
        frame.push_back(static_cast<uint8_t>(crc & 0xFF));

        // The unit answers at the rate it heard the request at. Each piece is held back until
        // the one before it has gone out (at the line speed when paced) and its pause is over.
        const SimConfig config = ctx.Sim().Config();
        const int32_t rate = r.Rate;
        // Start bit, eight data bits and stop bits; a StopBits of 0 counts as one.
        const uint32_t bitsPerByte = 1u + 8u + (r.StopBits ? r.StopBits : 1u);
        // The two delays add up and the sum is cut to whole milliseconds: 2 ms and 1500 us give 3
        // ms.
        auto due = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::milliseconds(config.ProcessingDelayMs) +
            std::chrono::microseconds(config.ProcessingDelayUs));
        size_t at = 0;
        for (size_t k = 0; at < frame.size(); ++k) {
            size_t size = frame.size() - at;
            // Sizes {4, 10} cut a 20-byte frame into 4, 10 and 6 bytes. A size of 0 gives an empty
            // piece, but k still advances, so the loop ends.
            if (k < s.PieceSizes.size()) size = std::min<size_t>(size, s.PieceSizes[k]);
            std::vector<uint8_t> piece(frame.begin() + static_cast<ptrdiff_t>(at),
                                       frame.begin() + static_cast<ptrdiff_t>(at + size));
            ctx.SendRaw(std::move(piece), rate, due);
            at += size;
            // Line time rounds down: 1000 bytes of 11 bits at 115200 add 95 ms. The rate check
            // prevents a division by zero.
            if (config.Pace && rate > 0)
                due += std::chrono::milliseconds(size * bitsPerByte * 1000 / uint32_t(rate));
            if (k < s.PausesMs.size()) due += std::chrono::milliseconds(s.PausesMs[k]);
        }
    });

    // A unit that arrives with its own block holds that one.
    sim.OnStep([state](const UnitStep& step, UnitContext&) {
        // An absent unit, or one without its own block, leaves the stored block as it was.
        if (!step.Present || !step.UserData) return;
        std::lock_guard lock(state->Mu);
        state->Record.Stored = *step.UserData;
    });

    sim.RegisterHandler(Command::WriteUserData, [state](const Request& r, UnitContext&) {
        {
            std::lock_guard lock(state->Mu);
            if (r.PayloadCrcOk) {
                state->Record.Stored = r.Payload;
                ++state->Record.Writes;
            } else {
                ++state->Record.RejectedWrites;
            }
        }
        state->Changed.notify_all();
    });
}

}  // namespace

UserDataUnit::UserDataUnit(UnitSim& sim, UserDataSettings settings)
    : state_(std::make_shared<State>()) {
    // Copy the block before the settings are moved from on the next line.
    state_->Record.Stored = settings.Block;
    state_->Settings = std::move(settings);
    Install(sim, state_);
}

UserDataSettings UserDataUnit::Settings() const {
    std::lock_guard lock(state_->Mu);
    UserDataSettings s = state_->Settings;
    s.Block = state_->Record.Stored;
    return s;
}

// The callback edits a copy with Mu held, so it must not call this object's methods, which would
// lock Mu again. If it throws, nothing has changed.
void UserDataUnit::ChangeSettings(const std::function<void(UserDataSettings&)>& change) {
    std::lock_guard lock(state_->Mu);
    UserDataSettings s = state_->Settings;
    s.Block = state_->Record.Stored;
    change(s);
    state_->Record.Stored = s.Block;
    state_->Settings = std::move(s);
}

UserDataRecord UserDataUnit::Record() const {
    std::lock_guard lock(state_->Mu);
    return state_->Record;
}

// The condition also runs with Mu held and is tested before any waiting; on timeout its last
// result is returned.
bool UserDataUnit::WaitFor(const std::function<bool(const UserDataRecord&)>& condition,
                           std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->Mu);
    return state_->Changed.wait_for(lock, timeout, [&] { return condition(state_->Record); });
}

void InstallUserDataExchanges(UnitSim& sim) {
    auto state = std::make_shared<UserDataUnit::State>();
    const SimConfig config = sim.Config();
    // A configured block counts even when empty; the pattern is used only when none is set.
    state->Record.Stored = config.UserData ? *config.UserData : UserDataPattern(kDefaultBlockSize);
    Install(sim, state);
}

}  // namespace orvo::sim
