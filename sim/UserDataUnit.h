#pragma once
// The user data exchanges of the simulated unit:
//   - read (command 7): the unit answers, at the rate the request was heard at, with its stored
//     user data block as one command-7 frame, optionally cut into pieces with pauses between
//     them (and paced at the line speed when the simulation paces);
//   - write (command 8): the frame is read whole and its block stored when the payload CRC-16
//     holds (a header with a wrong CRC-8 is never taken as a frame at all).
// Scripted faults change the read reply: another command, a wrong CRC-16, a header that
// announces 600001 bytes, or an empty block in place of the stored one.
//
// Thread-safe: the public operations may be called from any thread; the exchanges run on the
// simulation thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sim/UnitSim.h"

namespace orvo::sim {

enum class ReadFault : uint8_t {
    None,
    WrongCommand,  // the reply carries command 6 instead of 7
    BadCrc,        // the payload CRC-16 is inverted
    TooLong,       // the header announces 600001 bytes
    EmptyBlock,    // an empty payload, whatever the stored block
};

struct UserDataSettings {
    std::vector<uint8_t> Block = {};  // the unit's stored user data
    ReadFault Fault = ReadFault::None;
    // The read reply (header, payload, CRC) goes out in pieces of these sizes, the rest in a
    // last piece; PausesMs[k] is the quiet time after piece k.
    std::vector<uint32_t> PieceSizes = {};
    std::vector<uint32_t> PausesMs = {};
};

struct UserDataRecord {
    std::vector<uint8_t> Stored;  // the block as it is now
    uint32_t Reads = 0;           // read requests answered
    uint32_t Writes = 0;          // write frames stored
    uint32_t RejectedWrites = 0;  // write frames whose CRC-16 was wrong
};

// A counting pattern of n bytes that a byte swap or a shift would show.
std::vector<uint8_t> UserDataPattern(uint32_t n, uint8_t seed = 0);

class UserDataUnit {
  public:
    // Registers the handlers of commands 7 and 8 on sim.
    UserDataUnit(UnitSim& sim, UserDataSettings settings = {});
    UserDataUnit(const UserDataUnit&) = delete;
    UserDataUnit& operator=(const UserDataUnit&) = delete;

    UserDataSettings Settings() const;
    void ChangeSettings(const std::function<void(UserDataSettings&)>& change);

    UserDataRecord Record() const;
    // Blocks until the record satisfies the condition or the timeout has passed.
    bool WaitFor(const std::function<bool(const UserDataRecord&)>& condition,
                 std::chrono::milliseconds timeout) const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace orvo::sim
