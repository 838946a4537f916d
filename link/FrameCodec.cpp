/*
 * Turns received bytes into judged frames and firmware data into blocks ready to send. DecodeFrame
 * passes the header to DecodeHeader, and only when that gives Ok does it look for the payload and
 * pass it to CheckPayload. Both block encoders append a CRC-16 high byte first, the order
 * CheckPayload expects. No state is kept between calls.
 */
#include "link/FrameCodec.h"

#include <algorithm>

#include "link/Crc.h"

namespace orvo {

bool HeaderCrcHolds(const uint8_t* header) {
    return Crc8(header, 8) == header[8];
}

HeaderVerdict DecodeHeader(const FrameHeader& header, uint32_t capacity) {
    HeaderVerdict verdict;
    if (header[0] != kSync1 || header[1] != kSync2) {
        verdict.Result = FrameResult::BadSync;
        return verdict;
    }
    if (!HeaderCrcHolds(header.data())) {
        verdict.Result = FrameResult::BadHeaderCrc;
        return verdict;
    }
    // Set before the capacity test, so a TooLong verdict still tells which command and length were
    // announced.
    verdict.Command = header[2];
    verdict.Length = HeaderLength(header);
    if (verdict.Length > capacity) verdict.Result = FrameResult::TooLong;
    return verdict;
}

uint8_t CheckPayload(const uint8_t* payload, uint32_t length, uint8_t crcHigh, uint8_t crcLow) {
    const auto received = static_cast<uint16_t>((crcHigh << 8) | crcLow);
    return Crc16(payload, length) == received ? FrameResult::Ok : FrameResult::BadPayloadCrc;
}

DecodedFrame DecodeFrame(std::span<const uint8_t> bytes, uint32_t capacity) {
    DecodedFrame frame;
    if (bytes.size() < kHeaderSize) return frame;
    FrameHeader header{};
    std::copy_n(bytes.begin(), kHeaderSize, header.begin());
    const HeaderVerdict verdict = DecodeHeader(header, capacity);
    frame.Result = verdict.Result;
    frame.Command = verdict.Command;
    if (verdict.Result != FrameResult::Ok) return frame;
    const uint64_t n = verdict.Length;
    // A 4-byte payload needs 9 + 4 + 2 = 15 bytes; bytes beyond the frame are ignored.
    if (bytes.size() < kHeaderSize + n + 2) {
        frame.Result = FrameResult::PayloadTimeout;
        return frame;
    }
    const uint8_t* payload = bytes.data() + kHeaderSize;
    // Copied before the CRC check, so the caller also gets a payload that fails it.
    frame.Payload.assign(payload, payload + n);
    frame.Result = CheckPayload(payload, verdict.Length, payload[n], payload[n + 1]);
    return frame;
}

std::vector<uint8_t> EncodePacedBlock(const uint8_t* data, uint32_t size) {
    std::vector<uint8_t> block(data, data + size);
    const uint16_t crc = Crc16(data, size);
    block.push_back(static_cast<uint8_t>(crc >> 8));
    block.push_back(static_cast<uint8_t>(crc));
    return block;
}

NumberedBlock EncodeNumberedBlock(uint16_t number, const uint8_t* data, uint32_t size) {
    NumberedBlock block{};
    block[0] = static_cast<uint8_t>(number >> 8);
    block[1] = static_cast<uint8_t>(number);
    // Bytes beyond 1024 are dropped, so the caller must split the image. With 1000 bytes, the fill
    // covers block bytes 1002 to 1025.
    const uint32_t taken = std::min(size, kNumberedBlockSize);
    std::copy_n(data, taken, block.begin() + 2);
    std::fill(block.begin() + 2 + taken, block.begin() + 2 + kNumberedBlockSize,
              kNumberedBlockFill);
    // The CRC also covers the number and the fill, so it is computed after both are in place.
    const uint16_t crc = Crc16(block.data(), 2 + kNumberedBlockSize);
    block[2 + kNumberedBlockSize] = static_cast<uint8_t>(crc >> 8);
    block[3 + kNumberedBlockSize] = static_cast<uint8_t>(crc);
    return block;
}

}  // namespace orvo
