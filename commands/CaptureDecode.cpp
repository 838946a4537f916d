#include "commands/CaptureDecode.h"

#include <cstdlib>

namespace orvo {
namespace {

struct CaptureFormat {
    uint32_t Length;
    int Width, Height;
    int Bits;
};

constexpr CaptureFormat kFormats[] = {
    {kCapture16Length, 160, 240, 4},
    {kCapture4Length, 132, 168, 2},
    {kCapture2Length, 65, 128, 1},
};

const CaptureFormat* FormatFor(uint32_t length) {
    for (const CaptureFormat& f : kFormats)
        if (f.Length == length) return &f;
    return nullptr;
}

uint8_t GreyOf(int bits, unsigned v) {
    switch (bits) {
        case 4:
            return Grey16(static_cast<uint8_t>(v));
        case 2:
            return kGrey4Levels[v];
        default:
            return v ? 0 : 255;
    }
}

// The pixel value of the format whose grey level lies nearest to grey.
unsigned ValueOf(int bits, uint8_t grey) {
    const unsigned count = 1u << bits;
    unsigned best = 0;
    for (unsigned v = 1; v < count; ++v)
        if (std::abs(GreyOf(bits, v) - grey) < std::abs(GreyOf(bits, best) - grey)) best = v;
    return best;
}

// Byte offset within the payload and bit shift of pixel (x, y), its value being
// (byte >> shift) & mask.
struct BitPlace {
    uint32_t Offset;
    int Shift;
};

BitPlace PlaceOf(const CaptureFormat& f, int x, int y) {
    switch (f.Bits) {
        case 4:
            return {uint32_t(x) * 120 + uint32_t(y) / 2, (y % 2) ? 0 : 4};
        case 2: {
            // Rows y0+7..y0+4 in the first byte of the group, y0+3..y0 in the second, each
            // from the top bit pair down.
            const int k = y % 8;
            const uint32_t group = uint32_t(x) * 42 + uint32_t(y / 8) * 2;
            return {group + (k >= 4 ? 0u : 1u), 2 * (k % 4)};
        }
        default:
            return {uint32_t(x) * 16 + uint32_t(y) / 8, 7 - y % 8};
    }
}

}  // namespace

std::optional<GreyPicture> DecodeCapture(const uint8_t* payload, uint32_t length) {
    const CaptureFormat* f = FormatFor(length);
    if (!f) return std::nullopt;
    GreyPicture picture(f->Width, f->Height);
    const unsigned mask = (1u << f->Bits) - 1;
    for (int x = 0; x < f->Width; ++x) {
        for (int y = 0; y < f->Height; ++y) {
            const BitPlace at = PlaceOf(*f, x, y);
            const unsigned v = (payload[at.Offset] >> at.Shift) & mask;
            picture.Grey[size_t(y) * size_t(f->Width) + size_t(x)] = GreyOf(f->Bits, v);
        }
    }
    return picture;
}

std::vector<uint8_t> EncodeCapture(const GreyPicture& picture, uint32_t length) {
    const CaptureFormat* f = FormatFor(length);
    if (!f || picture.Width != f->Width || picture.Height != f->Height) return {};
    std::vector<uint8_t> payload(length, 0);
    for (int x = 0; x < f->Width; ++x) {
        for (int y = 0; y < f->Height; ++y) {
            const BitPlace at = PlaceOf(*f, x, y);
            const unsigned v = ValueOf(f->Bits, picture.At(x, y));
            payload[at.Offset] = static_cast<uint8_t>(payload[at.Offset] | (v << at.Shift));
        }
    }
    return payload;
}

}  // namespace orvo
