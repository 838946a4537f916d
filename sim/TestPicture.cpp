// The built-in screen picture and the packing of pixels into the unit's display memory.

#include <array>

#include "sim/TestPicture.h"

namespace orvo::sim {

namespace {

constexpr std::array<CaptureFormat, 3> kFormats = {{
    {19200, 160, 240, 16},
    {5544, 132, 168, 4},
    {1040, 65, 128, 2},
}};

}  // namespace

bool FindCaptureFormat(uint32_t length, CaptureFormat& format) {
    for (const CaptureFormat& f : kFormats) {
        if (f.Length == length) {
            format = f;
            return true;
        }
    }
    return false;
}

std::vector<uint8_t> TestPictureValues(const CaptureFormat& f) {
    std::vector<uint8_t> v(f.Width * f.Height);
    const uint32_t black = f.Levels - 1;
    for (uint32_t x = 0; x < f.Width; ++x) {
        for (uint32_t y = 0; y < f.Height; ++y) {
            uint32_t value = 0;
            if (x == 0 || y == 0 || x == f.Width - 1 || y == f.Height - 1) {
                value = black;
            } else if (y < f.Height / 2) {
                value = (x - 1) * f.Levels / (f.Width - 2);  // gradient, white to black
            } else {
                value = (x / 8 + y / 8) % f.Levels;  // 8-pixel checkerboard of all levels
            }
            v[x * f.Height + y] = static_cast<uint8_t>(value);
        }
    }
    return v;
}

//   4 bits: column of 120 bytes; byte x * 120 + y / 2 holds row y (bits 7-4) and y + 1.
//   2 bits: column of 21 two-byte groups of 8 rows; as a 16-bit number (first byte high), row
//           y0 + k is bits 2k + 1 and 2k.
//   1 bit:  column of 16 bytes of 8 rows; bit 7 is row y0, bit 0 row y0 + 7.
std::vector<uint8_t> EncodeCapture(const CaptureFormat& f, const std::vector<uint8_t>& values) {
    std::vector<uint8_t> out(f.Length, 0);
    const uint32_t perColumn = f.Length / f.Width;
    for (uint32_t x = 0; x < f.Width; ++x) {
        uint8_t* column = out.data() + x * perColumn;
        for (uint32_t y = 0; y < f.Height; ++y) {
            const uint32_t v = values[x * f.Height + y] & (f.Levels - 1);
            switch (f.Levels) {
                case 16:
                    column[y / 2] |= static_cast<uint8_t>(y % 2 == 0 ? v << 4 : v);
                    break;
                case 4: {
                    const uint32_t group = y / 8, k = y % 8;
                    const uint32_t shift = 2 * k;  // within the 16-bit group
                    if (shift >= 8) {
                        column[2 * group] |= static_cast<uint8_t>(v << (shift - 8));
                    } else {
                        column[2 * group + 1] |= static_cast<uint8_t>(v << shift);
                    }
                    break;
                }
                default:
                    column[y / 8] |= static_cast<uint8_t>(v << (7 - y % 8));
                    break;
            }
        }
    }
    return out;
}

std::vector<uint8_t> TestPicture(uint32_t length) {
    CaptureFormat f{};
    if (FindCaptureFormat(length, f)) return EncodeCapture(f, TestPictureValues(f));
    std::vector<uint8_t> pattern(length);
    for (uint32_t i = 0; i < length; ++i) pattern[i] = static_cast<uint8_t>(i);
    return pattern;
}

}  // namespace orvo::sim
