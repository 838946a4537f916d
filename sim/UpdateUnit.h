#pragma once
// The firmware update exchanges of the simulated unit:
//   - set baud (command 5): the unit listens and answers at the announced rate from then on;
//   - stream image (command 2): header and CRC checks, a programming time, then the command-2
//     acknowledgement (or none, or one with a bad CRC-16);
//   - paced blocks (command 6) and numbered blocks (commands 9 and 10): the baud code switches
//     the unit's rate, it erases for a while (bytes arriving then are lost), takes the raw block
//     stream with a CRC-16 check per block and a minimum time per block (a block that comes
//     before the previous one is programmed is lost), and for numbered blocks asks for a bad or
//     missing block again with a frame of the start frame's command and a 2-byte block number.
// Tests script further requests (after a given block, or at once) and read the record: the image
// the unit ends up with, the rate of each phase and every fault it saw.
//
// Thread-safe: the public operations may be called from any thread; the exchanges themselves run
// on the simulation thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/UnitSim.h"

namespace orvo::sim {

enum class StreamAck : uint8_t {
    Ack,     // command 2 with an empty payload
    None,    // no answer at all
    BadCrc,  // command 2 whose payload CRC-16 is wrong
};

struct UpdateSettings {
    uint32_t ProgramTimeMs = 50;  // command 2: from the image's last byte to the answer
    StreamAck Ack = StreamAck::Ack;
    uint32_t EraseTimeMs = 50;  // commands 6, 9, 10: deaf time after the start frame
    uint32_t BlockTimeMs = 0;   // programming time of one block; the next must not come sooner
    // Numbered blocks: quiet time after which the unit gives up the block stream.
    uint32_t StreamQuietMs = 2500;
};

// One phase of an update as the unit saw it.
struct UpdatePhase {
    std::string Name;  // "set-baud", "program", "start", "blocks"
    int32_t Rate = 0;  // the rate it arrived at
};

struct UpdateRecord {
    uint8_t StartCommand = 0;  // 2, 6, 9 or 10 of the last update begun
    std::vector<UpdatePhase> Phases;
    int32_t AnnouncedRate = 0;    // from the set-baud frame or the baud code
    uint32_t AnnouncedCount = 0;  // image length (2, 6) or block count (9, 10)
    uint8_t Class = 0;
    uint8_t Type = 0;
    // The image: for command 2 the payload, for command 6 the blocks in order, for 9 and 10
    // every block at its place (block count x 1024 bytes, filled with 0xFF where none came).
    std::vector<uint8_t> Image;
    bool Finished = false;             // the whole image came in (and, for 2, was programmed)
    std::vector<uint16_t> BlockOrder;  // numbers of the good blocks in arrival order (9, 10)
    uint32_t BadBlocks = 0;            // CRC-16 wrong
    uint32_t LostBlocks = 0;           // came while the unit was still programming
    uint32_t LostBytes = 0;            // came while erasing
    uint32_t WrongRateBytes = 0;       // came at a rate the unit was not at
    uint32_t RequestsSent = 0;         // resend requests, own and scripted
    std::vector<std::string> Faults;   // everything above that went wrong, in words
};

// A request the unit sends during a numbered update: raw bytes (normally a resend frame).
struct ScriptedRequest {
    static constexpr int32_t kNow = -1;
    int32_t AfterBlock = kNow;  // sent once when this block number has been received
    std::vector<uint8_t> Bytes;
    uint32_t DelayMs = 0;
};

// The 13-byte resend request: command, payload = block number, most significant byte first.
std::vector<uint8_t> ResendRequest(uint8_t command, uint16_t block);

class UpdateUnit {
  public:
    // Registers the handlers of commands 2, 5, 6, 9 and 10 on sim.
    UpdateUnit(UnitSim& sim, UpdateSettings settings = {});
    ~UpdateUnit();
    UpdateUnit(const UpdateUnit&) = delete;
    UpdateUnit& operator=(const UpdateUnit&) = delete;

    UpdateSettings Settings() const;
    void ChangeSettings(const std::function<void(UpdateSettings&)>& change);

    // Numbered blocks: send these bytes once block n has been received (or at once).
    void Script(ScriptedRequest request);
    // Numbered blocks: the next arrival of block n counts as damaged (its CRC check fails).
    void DamageBlock(uint16_t block);

    UpdateRecord Record() const;
    void ClearRecord();
    // Blocks until the record satisfies the condition or the timeout has passed.
    bool WaitFor(const std::function<bool(const UpdateRecord&)>& condition,
                 std::chrono::milliseconds timeout) const;

    struct State;

  private:
    UnitSim& sim_;
    std::shared_ptr<State> state_;
};

}  // namespace orvo::sim
