#pragma once
// The scripted faults of the unit's replies: each applies to the next reply frame (or the next
// count replies), and a reply frame is built with the ones that strike it.

#include <cstdint>
#include <string>
#include <vector>

namespace orvo::sim {

enum class Fault : uint8_t {
    NoAnswer,       // the reply is not sent at all
    WrongCommand,   // byte 2 of the reply is the request's code with bit 0 flipped
    BadHeaderCrc,   // byte 8 of the reply is inverted
    BadPayloadCrc,  // the payload CRC-16 of the reply is inverted
    LeadingBytes,   // three stray bytes go out before the reply's header
    LongPayload,    // four bytes more payload than the header announces (CRC over all sent)
};
inline constexpr int kFaultCount = 6;
// Names as the program takes them: no-answer, wrong-command, bad-crc8, bad-crc16,
// leading-bytes, long-payload. ParseFault gives false for an unknown name.
const char* FaultName(Fault fault);
bool ParseFault(const std::string& name, Fault& fault);

// The faults that strike one reply.
struct FaultSet {
    bool On[kFaultCount] = {};
    bool Has(Fault f) const { return On[static_cast<int>(f)]; }
};

// How many replies each fault still spoils.
struct PendingFaults {
    int Count[kFaultCount] = {};

    void Set(Fault fault, int count);
    void Clear();
    // The faults of the next reply; each one counts down.
    FaultSet TakeNext();
};

// The reply frame (header, payload, CRC-16) as the faults make it; NoAnswer leaves the frame
// whole (the caller drops it).
std::vector<uint8_t> ReplyFrame(uint8_t command, const std::vector<uint8_t>& payload, uint8_t p1,
                                uint8_t p2, const FaultSet& faults);

}  // namespace orvo::sim
