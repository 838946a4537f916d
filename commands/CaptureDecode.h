#pragma once
// The unit's display memory as the capture reply carries it, and the grey picture it shows.
// The payload length alone names the format:
//
//   length  picture    bits  column layout
//   19200   160 x 240  4     120 bytes; high nibble row y (even), low nibble row y + 1
//   5544    132 x 168  2     21 groups of 2 bytes, 8 rows each; as a 16-bit number, first
//                            byte high, row y0 + k is bits 2k+1..2k
//   1040    65 x 128   1     16 bytes, 8 rows each; bit 7 row y0 down to bit 0 row y0 + 7
//
// Columns follow each other from the left edge; value 0 is white, the highest value black.

#include <cstdint>
#include <optional>
#include <vector>

#include "ui/Controls.h"

namespace orvo {

inline constexpr uint32_t kCapture16Length = 19200;
inline constexpr uint32_t kCapture4Length = 5544;
inline constexpr uint32_t kCapture2Length = 1040;

// Grey level of each pixel value, per format.
inline constexpr uint8_t kGrey4Levels[4] = {255, 204, 102, 0};
inline constexpr uint8_t Grey16(uint8_t v) {
    return static_cast<uint8_t>(255 - 17 * v);
}

// The picture of a capture payload; nullopt for a length that names no format.
std::optional<GreyPicture> DecodeCapture(const uint8_t* payload, uint32_t length);

// The payload of the format with that length showing picture (the size of that format): each
// grey level becomes the pixel value whose table entry is nearest to it. Empty for a length
// that names no format or a picture of another size.
std::vector<uint8_t> EncodeCapture(const GreyPicture& picture, uint32_t length);

}  // namespace orvo
