/*
 * Plays the unit's side of an update and records how the program under test went about it. A
 * set-baud frame changes the unit's rates, a whole image arrives in one request, and a block start
 * hands the raw bytes behind it to TakeByte, which collects blocks and passes them to the paced or
 * numbered check. Handlers, stream callback and timers run on the simulation thread, while tests
 * script, read and wait from their own. Both sides meet in one State under its mutex, and Changed
 * wakes the waiters after a change to the record.
 */
#include "sim/UpdateUnit.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "link/Crc.h"
#include "link/Frame.h"
#include "sim/Exchanges.h"

namespace orvo::sim {

namespace {
// Paced blocks carry up to 256 data bytes and a CRC-16 but no number, so their place follows from
// arrival order alone.
constexpr uint32_t kPacedBlock = 256;
constexpr uint32_t kNumberedBlock = 1024;
constexpr uint32_t kNumberedWire = kNumberedBlock + 4;  // number, data, CRC-16

// The code is an index into the table: 0 gives 9600, 4 gives 115200, and 7 or more gives nothing,
// which the start handler records as a fault.
std::optional<int32_t> RateOfCode(uint8_t code) {
    static constexpr int32_t kRates[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800};
    if (code >= std::size(kRates)) return std::nullopt;
    return kRates[code];
}

// High byte first: 0x01 0x2C gives 300. The caller must have two readable bytes.
uint16_t Word(const uint8_t* bytes) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}
}  // namespace

// The payload is the block number, high byte first: block 258 goes out as 0x01 0x02.
std::vector<uint8_t> ResendRequest(uint8_t command, uint16_t block) {
    const uint8_t payload[2] = {static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
    return BuildFrame(command, payload, 2);
}

// Shared by the handlers, timers and the UpdateUnit. Its methods take no lock themselves: the
// caller must hold Mu, which is not recursive, so locking again inside them would deadlock.
struct UpdateUnit::State {
    mutable std::mutex Mu;
    mutable std::condition_variable Changed;
    UpdateSettings Settings;
    UpdateRecord Record;
    std::vector<ScriptedRequest> Scripts;
    // Numbers of blocks to treat as bad on arrival. One entry spoils one arrival, so the same
    // number twice spoils the block and its first resend.
    std::multiset<uint16_t> Damaged;

    // The unit's line setting before a set-baud frame changed it.
    std::optional<std::vector<int32_t>> SavedListen;
    // Meaningful only while SavedListen has a value.
    int32_t SavedAnswer = 0;

    // The block stream of the update in progress (simulation thread).
    uint8_t Command = 0;
    int32_t DataRate = 0;
    uint32_t Count = 0;  // bytes (6) or blocks (9, 10)
    SteadyTime EraseEnd{};
    SteadyTime BusyUntil{};
    // Settled at a block's first byte and kept until its last, so a block that begins during
    // programming is lost whole even if programming ends meanwhile.
    bool BlockLost = false;
    bool StreamActive = false;
    bool FirstByteSeen = false;
    std::vector<uint8_t> Block;
    uint32_t PacedBlocksDone = 0;
    uint32_t PacedBytesDone = 0;
    // The number that should come next; it can go back when an earlier block is sent again.
    uint32_t Expected = 0;
    // The block asked for and not yet received intact; while it is set, a gap in the numbers
    // brings no further request.
    std::optional<uint32_t> Pending;
    std::vector<bool> Good;
    // 0 means that no timer is armed.
    uint64_t QuietTimer = 0;

    void Fault(std::string text) { Record.Faults.push_back(std::move(text)); }

    void SendRequest(UnitContext& ctx, std::vector<uint8_t> bytes, uint32_t delayMs) {
        ++Record.RequestsSent;
        ctx.SendRaw(std::move(bytes), DataRate, std::chrono::milliseconds(delayMs));
    }

    // Does nothing unless a set-baud was obeyed before. Dropping the saved setting lets the next
    // set-baud save afresh.
    void RestoreLine(UnitContext& ctx) {
        if (!SavedListen) return;
        ctx.SetListenRates(*SavedListen);
        ctx.SetAnswerRate(SavedAnswer);
        SavedListen.reset();
    }

    // May be called again at no cost: StreamActive is cleared first and guards the rest. Releasing
    // the stream returns later bytes to the frame parser.
    void EndStream(UnitContext& ctx) {
        if (!StreamActive) return;
        StreamActive = false;
        if (QuietTimer != 0) ctx.CancelTimer(QuietTimer);
        QuietTimer = 0;
        ctx.ReleaseRawStream();
    }

    // Restarts the silence count; called at the start and after each run of bytes. The timer holds
    // its own reference to the state, so the state outlives an UpdateUnit destroyed meanwhile.
    void ArmQuiet(UnitContext& ctx, std::shared_ptr<State> self) {
        if (QuietTimer != 0) ctx.CancelTimer(QuietTimer);
        QuietTimer =
            ctx.After(std::chrono::milliseconds(Settings.StreamQuietMs), [self](UnitContext& c) {
                std::lock_guard lock(self->Mu);
                // This timer has fired, so its id is forgotten before EndStream, which would
                // otherwise cancel it.
                self->QuietTimer = 0;
                self->EndStream(c);
                self->Changed.notify_all();
            });
    }

    // Phases is left alone on purpose of the sequence: set-baud, start and blocks of one update
    // follow each other in it across several requests, until ClearRecord.
    void BeginUpdate(uint8_t command) {
        Record.StartCommand = command;
        Record.Image.clear();
        Record.Finished = false;
        Record.BlockOrder.clear();
        Record.BadBlocks = Record.LostBlocks = Record.LostBytes = Record.WrongRateBytes = 0;
        Record.RequestsSent = 0;
        Record.Faults.clear();
    }

    // One byte of the block stream as the unit's receiver gives it; false once the unit
    // has nothing more to take.
    bool TakeByte(const ReceivedByte& b, UnitContext& ctx) {
        // A lost byte never enters Block, so block boundaries count from the first byte kept. If
        // the erase swallows 10 bytes, the first block is made up with 10 bytes of the next one
        // and its CRC-16 no longer fits.
        if (b.Lost || b.Time < EraseEnd) {
            ++Record.LostBytes;
            Fault("byte lost while erasing");
            return true;
        }
        uint8_t value = b.Value;
        const bool atDataRate = ctx.CountsAt(b, DataRate);
        if (!atDataRate) {
            ++Record.WrongRateBytes;
            Fault("byte at " + std::to_string(b.Rate) + " instead of " + std::to_string(DataRate));
            // A byte at the wrong rate is kept but inverted: it holds its place in the block while
            // its content is spoiled for the CRC-16.
            value = static_cast<uint8_t>(~value);
        }
        if (!FirstByteSeen) {
            FirstByteSeen = true;
            Record.Phases.push_back({"blocks", atDataRate ? DataRate : b.Rate});
        }
        // The unit programs from the moment the line has carried a block's last byte.
        if (Block.empty()) BlockLost = b.Carried < BusyUntil;
        Block.push_back(value);
        return Command == Command::PacedBlocks ? PacedByte(b, ctx) : NumberedByte(b, ctx);
    }

    bool PacedByte(const ReceivedByte& b, UnitContext& /*ctx*/) {
        // The last block may be short: a count of 600 gives blocks of 256, 256 and 88 bytes, each
        // followed by two CRC bytes.
        const uint32_t size = std::min(kPacedBlock, Count - PacedBytesDone);
        if (Block.size() < size + 2) return true;
        // Set before the block is judged, so a lost or bad block keeps the unit busy too.
        BusyUntil = b.Carried + std::chrono::milliseconds(Settings.BlockTimeMs);
        if (BlockLost) {
            ++Record.LostBlocks;
            Fault("block " + std::to_string(PacedBlocksDone) + " came while programming");
        } else if (Crc16(Block.data(), size) != Word(Block.data() + size)) {
            ++Record.BadBlocks;
            Fault("block " + std::to_string(PacedBlocksDone) + " has a bad CRC-16");
        } else {
            Record.Image.insert(Record.Image.end(), Block.begin(), Block.begin() + size);
        }
        // Progress counts rejected blocks as well, so the stream ends after the announced bytes.
        // The image holds just the good blocks, joined without gaps, and its size shows whether
        // one was rejected.
        ++PacedBlocksDone;
        PacedBytesDone += size;
        Block.clear();
        if (PacedBytesDone < Count) return true;
        Record.Finished = Record.Image.size() == Count && Record.Faults.empty();
        return false;
    }

    // Returns true even when the image is complete, so late resends are still taken; the stream
    // ends through the quiet timer, a new start or a sequence step.
    bool NumberedByte(const ReceivedByte& b, UnitContext& ctx) {
        if (Block.size() < kNumberedWire) return true;
        BusyUntil = b.Carried + std::chrono::milliseconds(Settings.BlockTimeMs);
        const uint16_t number = Word(Block.data());
        bool bad = false;
        if (auto it = Damaged.find(number); it != Damaged.end()) {
            Damaged.erase(it);
            bad = true;
        }
        // The CRC-16 covers the number and the data, 1026 bytes, and sits in the last two of the
        // 1028.
        if (Crc16(Block.data(), kNumberedBlock + 2) != Word(Block.data() + kNumberedBlock + 2))
            bad = true;
        const bool lost = BlockLost;
        std::vector<uint8_t> block = std::move(Block);
        Block.clear();

        // The range check also keeps the writes to Image and Good below inside their size, Count
        // blocks.
        if (lost || bad || number >= Count) {
            if (lost) {
                ++Record.LostBlocks;
                Fault("block " + std::to_string(number) + " came while programming");
            } else if (bad) {
                ++Record.BadBlocks;
                Fault("block " + std::to_string(number) + " has a bad CRC-16");
            } else {
                Fault("block number " + std::to_string(number) + " beyond the count");
            }
            // Ask again for the block the unit wanted; a request in flight is not repeated
            // until that block has come.
            if (!Pending || *Pending == Expected) {
                Pending = Expected;
                SendRequest(ctx, ResendRequest(Command, static_cast<uint16_t>(Expected)), 0);
            }
            return true;
        }

        std::copy(block.begin() + 2, block.begin() + 2 + kNumberedBlock,
                  Record.Image.begin() + static_cast<ptrdiff_t>(number) * kNumberedBlock);
        Record.BlockOrder.push_back(number);
        Good[number] = true;
        if (Pending && *Pending == number) Pending.reset();
        // After a resend the unit expects the blocks behind it again, even those it holds. If 2
        // fails, 3 arrives and then 2 is resent, Expected becomes 3; a 4 coming next counts as a
        // gap and brings a request for 3.
        if (number <= Expected) {
            Expected = number + 1u;
        } else if (!Pending) {
            Fault("block " + std::to_string(Expected) + " missing");
            Pending = Expected;
            SendRequest(ctx, ResendRequest(Command, static_cast<uint16_t>(Expected)), 0);
        }
        // Unlike paced blocks, earlier faults do not matter here once each block has arrived
        // intact.
        Record.Finished = std::all_of(Good.begin(), Good.end(), [](bool g) { return g; });

        // Scripts fire on intact blocks only, once each; one whose block has not come stays for a
        // later update.
        for (auto it = Scripts.begin(); it != Scripts.end();) {
            if (it->AfterBlock == number) {
                SendRequest(ctx, std::move(it->Bytes), it->DelayMs);
                it = Scripts.erase(it);
            } else {
                ++it;
            }
        }
        return true;
    }
};

namespace {
void Install(UnitSim& sim, const std::shared_ptr<UpdateUnit::State>& st) {
    // A unit that leaves takes its update under way with it (the line has already dropped
    // the block stream and the timers); the next one starts at its own rates.
    sim.OnStep([st](const UnitStep&, UnitContext&) {
        std::lock_guard lock(st->Mu);
        st->StreamActive = false;
        st->QuietTimer = 0;
        st->SavedListen.reset();
        st->Changed.notify_all();
    });

    sim.RegisterHandler(Command::SetBaud, [st](const Request& request, UnitContext& ctx) {
        std::lock_guard lock(st->Mu);
        st->BeginUpdate(Command::SetBaud);
        st->Record.Phases.push_back({"set-baud", request.Rate});
        if (!request.Complete || !request.PayloadCrcOk || request.Payload.size() != 3) {
            st->Fault("set-baud frame damaged");
        } else {
            const auto& p = request.Payload;
            // Three bytes, high byte first: 0x01 0xC2 0x00 is 115200.
            const int32_t rate = (int32_t{p[0]} << 16) | (int32_t{p[1]} << 8) | p[2];
            st->Record.AnnouncedRate = rate;
            // A second set-baud must not overwrite the saved setting, or RestoreLine would return
            // to the first announced rate instead of the unit's own.
            if (!st->SavedListen) {
                const SimConfig config = ctx.Sim().Config();
                st->SavedListen = config.ListenRates;
                st->SavedAnswer = config.AnswerRate;
            }
            ctx.SetListenRates({rate});
            ctx.SetAnswerRate(rate);
        }
        st->Changed.notify_all();
    });

    sim.RegisterHandler(Command::ProgramImage, [st](const Request& request, UnitContext& ctx) {
        std::lock_guard lock(st->Mu);
        const bool afterSetBaud = st->Record.StartCommand == Command::SetBaud;
        const std::vector<UpdatePhase> phases = st->Record.Phases;
        const int32_t announced = st->Record.AnnouncedRate;
        st->BeginUpdate(Command::ProgramImage);
        if (afterSetBaud) st->Record.AnnouncedRate = announced;
        st->Record.Phases.push_back({"program", request.Rate});
        st->Record.AnnouncedCount = request.Length();
        st->Record.Class = request.Header[6];
        st->Record.Type = request.Header[7];
        if (!request.Complete || !request.PayloadCrcOk) {
            st->Fault(request.Complete ? "image CRC-16 wrong" : "image incomplete");
            st->RestoreLine(ctx);
            st->Changed.notify_all();
            return;
        }
        st->Record.Image = request.Payload;
        const int32_t rate = request.Rate;
        // The answer waits for the programming time. Ack is read when the timer fires, so a change
        // of settings during programming still counts.
        ctx.After(std::chrono::milliseconds(st->Settings.ProgramTimeMs),
                  [st, rate](UnitContext& c) {
                      std::lock_guard lock2(st->Mu);
                      st->Record.Finished = true;
                      // The fault has to be pending before ReplyAt, which applies it to this
                      // reply.
                      if (st->Settings.Ack == StreamAck::BadCrc)
                          c.Sim().SetFault(Fault::BadPayloadCrc);
                      if (st->Settings.Ack != StreamAck::None)
                          c.ReplyAt(rate, Command::ProgramImage, {});
                      st->RestoreLine(c);
                      st->Changed.notify_all();
                  });
        st->Changed.notify_all();
    });

    const auto startBlocks = [st](const Request& request, UnitContext& ctx) {
        std::lock_guard lock(st->Mu);
        const uint8_t command = request.Command();
        st->EndStream(ctx);
        st->BeginUpdate(command);
        st->Record.Phases.push_back({"start", request.Rate});
        st->Record.Class = request.Header[6];
        st->Record.Type = request.Header[7];
        const std::optional<int32_t> rate = RateOfCode(request.Header[3]);
        const uint32_t count = Word(request.Header.data() + 4);
        st->Record.AnnouncedCount = count;
        // Paced blocks accept codes 0 to 2, up to 38400. After a refusal no stream is taken, so
        // the bytes that follow go to the frame parser.
        if (!rate || (command == Command::PacedBlocks && request.Header[3] > 2)) {
            st->Fault("baud code " + std::to_string(request.Header[3]) + " not known");
            st->Changed.notify_all();
            return;
        }
        st->Record.AnnouncedRate = *rate;
        st->Command = command;
        st->DataRate = *rate;
        st->Count = count;
        st->EraseEnd = request.LastByte + std::chrono::milliseconds(st->Settings.EraseTimeMs);
        // The clock's zero point lies in the past, so the first block cannot count as sent during
        // programming.
        st->BusyUntil = {};
        st->Block.clear();
        st->FirstByteSeen = false;
        st->PacedBlocksDone = st->PacedBytesDone = 0;
        st->Expected = 0;
        st->Pending.reset();
        if (command == Command::PacedBlocks) {
            st->Record.Image.reserve(count);
        } else {
            // Blocks that never arrive read as 0xFF in the image.
            st->Record.Image.assign(size_t{count} * kNumberedBlock, 0xFF);
            st->Good.assign(count, false);
        }
        if (count == 0) {
            st->Record.Finished = true;
            st->Changed.notify_all();
            return;
        }
        st->StreamActive = true;
        ctx.TakeRawStream([st](const ReceivedByte* bytes, size_t n, UnitContext& c) -> size_t {
            std::lock_guard lock2(st->Mu);
            size_t taken = 0;
            bool more = st->StreamActive;
            while (more && taken < n) more = st->TakeByte(bytes[taken++], c);
            if (!more) {
                st->EndStream(c);
            } else {
                st->ArmQuiet(c, st);
            }
            st->Changed.notify_all();
            return taken;
        });
        // Armed before the first byte, so a program that sends no blocks does not hold the stream.
        // StreamQuietMs must exceed the program's wait for the erase, or the stream ends before
        // the blocks come.
        st->ArmQuiet(ctx, st);
        st->Changed.notify_all();
    };
    sim.RegisterHandler(Command::PacedBlocks, startBlocks);
    sim.RegisterHandler(Command::NumberedBlocks, startBlocks);
    sim.RegisterHandler(Command::NumberedBlocksAlt, startBlocks);
}
}  // namespace

// Installs the exchanges with default settings; an UpdateUnit built later on the same simulation
// replaces these command handlers with its own.
void InstallUpdateExchanges(UnitSim& sim) {
    Install(sim, std::make_shared<UpdateUnit::State>());
}

UpdateUnit::UpdateUnit(UnitSim& sim, UpdateSettings settings)
    : sim_(sim), state_(std::make_shared<State>()) {
    state_->Settings = settings;
    Install(sim_, state_);
}

// The handlers stay installed and keep the state alive through their own references.
UpdateUnit::~UpdateUnit() = default;

UpdateSettings UpdateUnit::Settings() const {
    std::lock_guard lock(state_->Mu);
    return state_->Settings;
}

// The change runs under the lock, so it must not call back into this object.
void UpdateUnit::ChangeSettings(const std::function<void(UpdateSettings&)>& change) {
    std::lock_guard lock(state_->Mu);
    change(state_->Settings);
}

void UpdateUnit::Script(ScriptedRequest request) {
    if (request.AfterBlock != ScriptedRequest::kNow) {
        std::lock_guard lock(state_->Mu);
        state_->Scripts.push_back(std::move(request));
        return;
    }
    std::shared_ptr<State> st = state_;
    // A context is valid on the simulation thread only, hence the Post. The bytes go at the data
    // rate of the latest accepted block start, so one must have come before.
    sim_.Post([st, request](UnitContext& ctx) {
        std::lock_guard lock(st->Mu);
        st->SendRequest(ctx, request.Bytes, request.DelayMs);
        st->Changed.notify_all();
    });
}

void UpdateUnit::DamageBlock(uint16_t block) {
    std::lock_guard lock(state_->Mu);
    state_->Damaged.insert(block);
}

UpdateRecord UpdateUnit::Record() const {
    std::lock_guard lock(state_->Mu);
    return state_->Record;
}

void UpdateUnit::ClearRecord() {
    std::lock_guard lock(state_->Mu);
    state_->Record = {};
}

// The condition runs on the waiting thread with the lock held and must not call other methods
// here. It is checked before waiting and once more at the timeout, whose result is returned.
bool UpdateUnit::WaitFor(const std::function<bool(const UpdateRecord&)>& condition,
                         std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->Mu);
    return state_->Changed.wait_for(lock, timeout, [&] { return condition(state_->Record); });
}

}  // namespace orvo::sim
