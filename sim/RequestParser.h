#pragma once
// The unit's frame reader: finds request headers in the bytes the line carried (sliding over
// bytes until the sync bytes and the CRC-8 hold), reads the payload and CRC-16 of the commands
// that carry one (2, 5 and 8) and gives each request whole. Every other header stands alone.
//
// Not thread-safe: it belongs to the simulation thread.

#include <cstdint>
#include <vector>

#include "sim/UnitSim.h"

namespace orvo::sim {

class RequestParser {
  public:
    struct Counts {
        uint32_t Skipped = 0;  // bytes passed over while searching for a header
        uint32_t BadHeaders = 0;
    };

    // Takes one byte, which the unit heard or not (it went at a setting the unit listens at);
    // true when it completes a request, which is then in `request` with the setting of its
    // last byte, heard when the unit heard every byte of it.
    bool Feed(const ReceivedByte& b, bool heard, Request& request, Counts& counts);
    // A frame whose bytes stopped coming: true with the incomplete request when its payload
    // had begun; otherwise the header candidate is dropped and counted as skipped.
    bool Abandon(Request& request, Counts& counts);
    // Part of a frame is in hand.
    bool Busy() const { return inPayload_ || !pending_.empty(); }

  private:
    void Finish(Request& request);

    std::vector<uint8_t> pending_;  // header candidate bytes
    std::vector<bool> pendingHeard_;
    bool inPayload_ = false;
    Request current_;
    uint32_t payloadWanted_ = 0;  // payload + CRC bytes still to come
};

}  // namespace orvo::sim
