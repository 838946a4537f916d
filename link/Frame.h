#pragma once
// The frame every exchange with a unit travels in.
//
//   byte 0-1  0xAA 0x55 (sync)
//   byte 2    command code
//   byte 3-5  24-bit payload length, most significant byte first
//             (start frames of commands 6, 9, 10: baud code, 16-bit count)
//   byte 6-7  parameters: unit Class/Type (2, 6, 9, 10), probe word (4), else 0
//   byte 8    Crc8 over bytes 0-7
//   then, when the length is not 0 (and always in a reply): payload, Crc16 high byte first.

#include <array>
#include <cstdint>
#include <vector>

#include "link/Crc.h"

namespace orvo {

using FrameHeader = std::array<uint8_t, 9>;

inline constexpr uint8_t kSync1 = 0xAA;
inline constexpr uint8_t kSync2 = 0x55;
inline constexpr uint32_t kHeaderSize = 9;
inline constexpr uint32_t kMaxFrameLength = 0xFFFFFF;  // 24-bit length field

// The unit's firmware compares bytes 6-7 of every command-4 request with this word.
inline constexpr uint16_t kProbeWord = 0x5A3C;

namespace Command {
inline constexpr uint8_t Version = 0;
inline constexpr uint8_t Capture = 1;
inline constexpr uint8_t ProgramImage = 2;
inline constexpr uint8_t Probe = 4;
inline constexpr uint8_t SetBaud = 5;
inline constexpr uint8_t PacedBlocks = 6;
inline constexpr uint8_t ReadUserData = 7;
inline constexpr uint8_t WriteUserData = 8;
inline constexpr uint8_t NumberedBlocks = 9;
inline constexpr uint8_t NumberedBlocksAlt = 10;
}  // namespace Command

// A header template: CRC byte 0, to be completed with CompleteHeader just before sending.
constexpr FrameHeader HeaderTemplate(uint8_t command, uint8_t b3, uint8_t b4, uint8_t b5,
                                     uint8_t p1, uint8_t p2) {
    return {kSync1, kSync2, command, b3, b4, b5, p1, p2, 0};
}

constexpr FrameHeader HeaderTemplate(uint8_t command, uint32_t length, uint8_t p1 = 0,
                                     uint8_t p2 = 0) {
    return HeaderTemplate(command, static_cast<uint8_t>(length >> 16),
                          static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), p1, p2);
}

// Byte 8 = Crc8 over bytes 0-7.
inline void CompleteHeader(FrameHeader& header) {
    header[8] = Crc8(header.data(), 8);
}

inline FrameHeader Completed(FrameHeader header) {
    CompleteHeader(header);
    return header;
}

// Templates of the requests the main screen and the user data window send.
inline constexpr FrameHeader kVersionRequest = HeaderTemplate(Command::Version, 0u);  // ..63
inline constexpr FrameHeader kCaptureRequest = HeaderTemplate(Command::Capture, 0u);  // ..54
inline constexpr FrameHeader kProbeRequest =
    HeaderTemplate(Command::Probe, 0u, static_cast<uint8_t>(kProbeWord >> 8),
                   static_cast<uint8_t>(kProbeWord & 0xFF));
inline constexpr FrameHeader kUserDataReadRequest =
    HeaderTemplate(Command::ReadUserData, 0u);  // ..E6

// A whole frame with payload and payload CRC, as a unit sends its replies.
std::vector<uint8_t> BuildFrame(uint8_t command, const uint8_t* payload, uint32_t length,
                                uint8_t p1 = 0, uint8_t p2 = 0);

inline uint32_t HeaderLength(const FrameHeader& h) {
    return (uint32_t{h[3]} << 16) | (uint32_t{h[4]} << 8) | h[5];
}

}  // namespace orvo
