#include "sim/ReplyFaults.h"

#include <algorithm>
#include <iterator>

#include "link/Frame.h"

namespace orvo::sim {

namespace {

constexpr uint8_t kLeadingBytes[] = {0x00, 0x13, 0x37};
constexpr uint8_t kLongPayloadExtra[] = {0xEE, 0xEE, 0xEE, 0xEE};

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

void PendingFaults::Set(Fault fault, int count) {
    Count[static_cast<int>(fault)] = std::max(count, 0);
}

void PendingFaults::Clear() {
    std::fill(std::begin(Count), std::end(Count), 0);
}

FaultSet PendingFaults::TakeNext() {
    FaultSet set;
    for (int i = 0; i < kFaultCount; ++i) {
        if (Count[i] > 0) {
            set.On[i] = true;
            --Count[i];
        }
    }
    return set;
}

std::vector<uint8_t> ReplyFrame(uint8_t command, const std::vector<uint8_t>& payload, uint8_t p1,
                                uint8_t p2, const FaultSet& faults) {
    const uint8_t code =
        faults.Has(Fault::WrongCommand) ? static_cast<uint8_t>(command ^ 0x01) : command;
    std::vector<uint8_t> body = payload;
    if (faults.Has(Fault::LongPayload)) {
        body.insert(body.end(), std::begin(kLongPayloadExtra), std::end(kLongPayloadExtra));
    }
    FrameHeader header =
        Completed(HeaderTemplate(code, static_cast<uint32_t>(payload.size()), p1, p2));
    if (faults.Has(Fault::BadHeaderCrc)) header[8] = static_cast<uint8_t>(~header[8]);
    uint16_t crc = Crc16(body.data(), static_cast<uint32_t>(body.size()));
    if (faults.Has(Fault::BadPayloadCrc)) crc = static_cast<uint16_t>(~crc);
    const size_t lead = faults.Has(Fault::LeadingBytes) ? std::size(kLeadingBytes) : 0;
    std::vector<uint8_t> frame(lead + header.size() + body.size() + 2);
    const auto at = frame.begin() + static_cast<ptrdiff_t>(lead);
    std::copy_n(std::begin(kLeadingBytes), lead, frame.begin());
    std::copy(header.begin(), header.end(), at);
    std::copy(body.begin(), body.end(), at + static_cast<ptrdiff_t>(header.size()));
    frame[frame.size() - 2] = static_cast<uint8_t>(crc >> 8);
    frame.back() = static_cast<uint8_t>(crc & 0xFF);
    return frame;
}

}  // namespace orvo::sim
