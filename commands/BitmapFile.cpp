/*
 * Builds an 8-bit palettised bitmap of a grey picture in memory and hands it to
 * WriteFileAtomically, and reads such files, or 24-bit ones, back as grey levels. The writer sizes
 * one buffer up front and fills headers, palette and rows at computed offsets, so Put16 and Put32
 * overwrite existing bytes and never append. The reader checks the header fields first, then that
 * rows and palette lie inside the file, and only then touches a pixel; whatever does not fit gives
 * nullopt.
 */
#include "commands/BitmapFile.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/FileAccess.h"

namespace orvo {
namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kPaletteSize = 256 * 4;
constexpr uint32_t kPixelOffset = kFileHeaderSize + kInfoHeaderSize + kPaletteSize;
constexpr int32_t kPixelsPerMetre = 2835;  // 72 dots per inch

// Low byte first, as the format demands, whatever the host's byte order. The buffer must already
// reach past at + 1.
void Put16(std::vector<uint8_t>& out, uint32_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& out, uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + uint32_t(i)] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get16(const std::vector<uint8_t>& in, size_t at) {
    return uint32_t(in[at]) | uint32_t(in[at + 1]) << 8;
}

uint32_t Get32(const std::vector<uint8_t>& in, size_t at) {
    return Get16(in, at) | Get16(in, at + 2) << 16;
}

std::vector<uint8_t> BuildBitmap(const GreyPicture& picture) {
    const uint32_t width = uint32_t(picture.Width);
    const uint32_t height = uint32_t(picture.Height);
    // Rounds a row up to a multiple of 4 bytes: width 65 gives 68, width 160 stays 160. The
    // padding keeps the zeros the buffer starts with.
    const uint32_t stride = (width + 3) & ~3u;
    const uint32_t imageSize = stride * height;
    std::vector<uint8_t> out(kPixelOffset + imageSize, 0);

    out[0] = 'B';
    out[1] = 'M';
    Put32(out, 2, kPixelOffset + imageSize);
    Put32(out, 10, kPixelOffset);

    Put32(out, 14, kInfoHeaderSize);
    Put32(out, 18, width);
    Put32(out, 22, height);
    Put16(out, 26, 1);
    Put16(out, 28, 8);
    Put32(out, 30, 0);  // BI_RGB
    Put32(out, 34, imageSize);
    Put32(out, 38, uint32_t(kPixelsPerMetre));
    Put32(out, 42, uint32_t(kPixelsPerMetre));
    Put32(out, 46, 256);
    Put32(out, 50, 0);

    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t at = kFileHeaderSize + kInfoHeaderSize + i * 4;
        out[at] = out[at + 1] = out[at + 2] = static_cast<uint8_t>(i);
    }
    for (uint32_t y = 0; y < height; ++y) {
        // Row 0 of the picture is the top one and goes last in the file: with height 128 it lands
        // in file row 127.
        const uint32_t row = kPixelOffset + (height - 1 - y) * stride;
        std::memcpy(&out[row], &picture.Grey[size_t(y) * width], width);
    }
    return out;
}

}  // namespace

std::optional<std::string> WriteBitmapFile(const std::string& path, const GreyPicture& picture) {
    return WriteFileAtomically(path, BuildBitmap(picture));
}

std::optional<GreyPicture> ReadBitmapFile(const std::string& path) {
    std::vector<uint8_t> in;
    size_t length = 0;
    if (ReadPlainFile(path, UINT64_MAX, 0, in, length) != FileReadError::None) return std::nullopt;
    if (in.size() < kFileHeaderSize + kInfoHeaderSize) return std::nullopt;
    // A longer info header is accepted because its first 40 bytes hold the same fields at the same
    // offsets.
    if (in[0] != 'B' || in[1] != 'M' || Get32(in, 14) < kInfoHeaderSize) return std::nullopt;

    const int32_t width = int32_t(Get32(in, 18));
    const int32_t rawHeight = int32_t(Get32(in, 22));
    const uint32_t bits = Get16(in, 28);
    if (Get32(in, 30) != 0 || (bits != 8 && bits != 24)) return std::nullopt;
    // The height is bounded on both sides before it is negated below, so the negation cannot
    // overflow.
    if (width <= 0 || rawHeight == 0 || width > 65536 || rawHeight > 65536 || rawHeight < -65536)
        return std::nullopt;
    const bool bottomUp = rawHeight > 0;
    const int32_t height = bottomUp ? rawHeight : -rawHeight;

    const size_t pixels = Get32(in, 10);
    const size_t stride = ((size_t(width) * bits / 8) + 3) & ~size_t(3);
    if (pixels + stride * size_t(height) > in.size()) return std::nullopt;

    const size_t palette = kFileHeaderSize + Get32(in, 14);
    uint32_t colours = bits == 8 ? Get32(in, 46) : 0;
    // A colour count of 0 means the full 256 entries for 8 bits.
    if (bits == 8 && colours == 0) colours = 256;
    if (bits == 8 && (colours > 256 || palette + colours * 4 > pixels)) return std::nullopt;

    GreyPicture picture(width, height);
    for (int32_t y = 0; y < height; ++y) {
        const size_t row = pixels + size_t(bottomUp ? height - 1 - y : y) * stride;
        for (int32_t x = 0; x < width; ++x) {
            uint8_t grey;
            if (bits == 8) {
                const uint8_t index = in[row + size_t(x)];
                // With a short palette an index may point past its end, where other bytes follow;
                // the whole file is refused then.
                if (index >= colours) return std::nullopt;
                // Entries are stored blue, green, red, so + 1 picks green. In a file from
                // BuildBitmap all three are equal and the exact level comes back.
                grey = in[palette + size_t(index) * 4 + 1];
            } else {
                grey = in[row + size_t(x) * 3 + 1];
            }
            picture.Grey[size_t(y) * size_t(width) + size_t(x)] = grey;
        }
    }
    return picture;
}

}  // namespace orvo
