#include "sim/RequestParser.h"

#include <algorithm>

#include "link/FrameCodec.h"

namespace orvo::sim {

namespace {

bool CarriesPayload(uint8_t command) {
    return command == Command::ProgramImage || command == Command::SetBaud ||
           command == Command::WriteUserData;
}

}  // namespace

void RequestParser::Finish(Request& request) {
    request = std::move(current_);
    current_ = Request{};
}

bool RequestParser::Feed(const ReceivedByte& b, bool heard, Request& request, Counts& counts) {
    if (inPayload_) {
        current_.Payload.push_back(b.Value);
        current_.LastByte = b.Time;
        current_.Carried = b.Carried;
        current_.Rate = b.Rate;
        current_.StopBits = b.StopBits;
        current_.Heard = current_.Heard && heard;
        if (--payloadWanted_ > 0) return false;
        inPayload_ = false;
        const size_t n = current_.Payload.size() - 2;
        const uint8_t crcHigh = current_.Payload[n];
        const uint8_t crcLow = current_.Payload[n + 1];
        // Dropping the two CRC bytes (a resize to n reads to the optimiser as a possible
        // growth and trips its overflow warning in the sanitizer build).
        current_.Payload.pop_back();
        current_.Payload.pop_back();
        current_.PayloadCrcOk = CheckPayload(current_.Payload.data(), static_cast<uint32_t>(n),
                                             crcHigh, crcLow) == FrameResult::Ok;
        Finish(request);
        return true;
    }
    pending_.push_back(b.Value);
    pendingHeard_.push_back(heard);
    // Slide over the candidate byte by byte until it starts with the sync bytes and, once
    // whole, its CRC-8 holds.
    for (;;) {
        if (pending_.empty()) break;
        if (pending_[0] != kSync1 || (pending_.size() >= 2 && pending_[1] != kSync2)) {
            pending_.erase(pending_.begin());
            pendingHeard_.erase(pendingHeard_.begin());
            ++counts.Skipped;
            continue;
        }
        if (pending_.size() < kHeaderSize) break;
        if (!HeaderCrcHolds(pending_.data())) {
            pending_.erase(pending_.begin());
            pendingHeard_.erase(pendingHeard_.begin());
            ++counts.Skipped;
            ++counts.BadHeaders;
            continue;
        }
        break;
    }
    if (pending_.size() < kHeaderSize) return false;
    current_.Heard =
        std::all_of(pendingHeard_.begin(), pendingHeard_.end(), [](bool h) { return h; });
    std::copy_n(pending_.begin(), kHeaderSize, current_.Header.begin());
    pending_.clear();
    pendingHeard_.clear();
    current_.LastByte = b.Time;
    current_.Carried = b.Carried;
    current_.Rate = b.Rate;
    current_.StopBits = b.StopBits;
    if (CarriesPayload(current_.Command())) {
        current_.Payload.reserve(current_.Length() + 2);
        payloadWanted_ = current_.Length() + 2;
        inPayload_ = true;
        return false;
    }
    Finish(request);
    return true;
}

bool RequestParser::Abandon(Request& request, Counts& counts) {
    if (inPayload_) {
        inPayload_ = false;
        const size_t got = current_.Payload.size();
        const size_t want = current_.Length();
        current_.Payload.resize(std::min(got, want));
        current_.Complete = false;
        current_.PayloadCrcOk = false;
        Finish(request);
        return true;
    }
    counts.Skipped += static_cast<uint32_t>(pending_.size());
    pending_.clear();
    pendingHeard_.clear();
    return false;
}

}  // namespace orvo::sim
