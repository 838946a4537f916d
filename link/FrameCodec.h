#pragma once
// Decoding the frames a unit sends and encoding the firmware blocks the program sends, without
// any I/O: bytes in, result out. The receivers (the main window's, the user data read's, the
// simulated unit's request reader) take the bytes from the line and hand them here; the
// update methods send what the block encoders return.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "link/Frame.h"

namespace orvo {

// How receiving a frame ended.
namespace FrameResult {
inline constexpr uint8_t Ok = 0;
inline constexpr uint8_t NoHeader = 1;
inline constexpr uint8_t BadSync = 2;
inline constexpr uint8_t BadHeaderCrc = 3;
inline constexpr uint8_t BadPayloadCrc = 4;
inline constexpr uint8_t TooLong = 5;
inline constexpr uint8_t PayloadTimeout = 6;
inline constexpr uint8_t Cancelled = 7;
}  // namespace FrameResult

// A header judged: Ok, BadSync, BadHeaderCrc, or TooLong when the announced payload exceeds
// `capacity`. Command and Length are those of the header once its CRC-8 holds.
struct HeaderVerdict {
    uint8_t Result = FrameResult::Ok;
    uint8_t Command = 0;
    uint32_t Length = 0;
};
HeaderVerdict DecodeHeader(const FrameHeader& header, uint32_t capacity);

// Whether the CRC-8 in byte 8 holds over bytes 0-7 of `header` (9 bytes).
bool HeaderCrcHolds(const uint8_t* header);

// The payload's CRC-16 against the two bytes that follow it, high byte first: Ok or
// BadPayloadCrc.
uint8_t CheckPayload(const uint8_t* payload, uint32_t length, uint8_t crcHigh, uint8_t crcLow);

// A whole frame from the bytes in hand: NoHeader while fewer than 9 bytes are there,
// PayloadTimeout while the payload and its CRC are not all there, else as DecodeHeader and
// CheckPayload say. Payload holds the payload when Result is Ok or BadPayloadCrc.
struct DecodedFrame {
    uint8_t Result = FrameResult::NoHeader;
    uint8_t Command = 0;
    std::vector<uint8_t> Payload;
};
DecodedFrame DecodeFrame(std::span<const uint8_t> bytes, uint32_t capacity);

// Paced block (update method 1): up to 256 image bytes, then their CRC-16, high byte first.
inline constexpr uint32_t kPacedBlockSize = 256;
std::vector<uint8_t> EncodePacedBlock(const uint8_t* data, uint32_t size);

// Numbered block (update methods 2 and 3):
//   0-1     block number, high byte first
//   2-1025  1024 image bytes; a short last block is filled up with 0xFF
//   1026-7  CRC-16 over bytes 0-1025, high byte first
inline constexpr uint32_t kNumberedBlockSize = 1024;
inline constexpr uint32_t kNumberedBlockWire = 2 + kNumberedBlockSize + 2;
inline constexpr uint8_t kNumberedBlockFill = 0xFF;
using NumberedBlock = std::array<uint8_t, kNumberedBlockWire>;
NumberedBlock EncodeNumberedBlock(uint16_t number, const uint8_t* data, uint32_t size);

}  // namespace orvo
