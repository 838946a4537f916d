/*
 * These tests pin down how DecodeCapture turns a payload into a grey picture and how EncodeCapture
 * reverses it. The payload's length alone selects one of three formats, with 16, 4 or 2 grey
 * levels. In each of them the bytes run down a column before going on to the next, and a zero byte
 * is white. The layout is checked with nearly empty payloads whose few set bytes must darken
 * exactly the listed pixels.
 */
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "commands/CaptureDecode.h"

namespace orvo {
namespace {

// An expected pixel; row 0 is the top, grey 0 is black and 255 white.
struct Pixel {
    int X, Y;
    uint8_t Grey;
};

// One payload given by its exceptions: bytes that are not zero and the pixels they darken.
struct DecodeCase {
    const char* Name;
    uint32_t Length;
    std::vector<std::pair<uint32_t, uint8_t>> Bytes;  // offset, value; all others 0
    std::vector<Pixel> NotWhite;                      // every other pixel is white
};

TEST(CaptureDecode, PixelPlacesAndGreyLevelsOfEachFormat) {
    // A column takes 240 / 2 = 120 bytes with 16 levels, 128 / 8 = 16 with 2 levels and 168 / 4 =
    // 42 with 4 levels. In the last, two bytes cover eight rows, the second holding the upper
    // four. So byte 5543 = 131 * 42 + 41 belongs to column 131 and rows 160 to 163, and its lowest
    // pair is row 160.
    const DecodeCase cases[] = {
        {"16 levels: low nibble is the lower pixel", 19200, {{0, 0x0F}}, {{0, 1, 0}}},
        {"16 levels: high nibble is the upper pixel", 19200, {{0, 0x30}}, {{0, 0, 204}}},
        {"16 levels: offset 120 tops column 1", 19200, {{120, 0xF9}}, {{1, 0, 0}, {1, 1, 102}}},
        {"16 levels: last byte", 19200, {{19199, 0x1E}}, {{159, 238, 238}, {159, 239, 17}}},
        {"2 levels: bit 7 is the top row", 1040, {{0, 0x80}}, {{0, 0, 0}}},
        {"2 levels: bit 0 is row 7", 1040, {{0, 0x01}}, {{0, 7, 0}}},
        {"2 levels: byte 1 is rows 8-15, byte 16 column 1",
         1040,
         {{1, 0x80}, {16, 0x01}},
         {{0, 8, 0}, {1, 7, 0}}},
        {"2 levels: last byte", 1040, {{1039, 0x01}}, {{64, 127, 0}}},
        {"4 levels: second byte's low pair is the top row", 5544, {{1, 0x03}}, {{0, 0, 0}}},
        {"4 levels: first byte's high pair is row 7", 5544, {{0, 0xC0}}, {{0, 7, 0}}},
        {"4 levels: values 1 and 2", 5544, {{1, 0x09}}, {{0, 0, 204}, {0, 1, 102}}},
        {"4 levels: rows 3 and 4 meet across the bytes",
         5544,
         {{0, 0x01}, {1, 0x80}},
         {{0, 4, 204}, {0, 3, 102}}},
        {"4 levels: group 1 is rows 8-15, byte 42 column 1",
         5544,
         {{3, 0x03}, {42, 0xC0}},
         {{0, 8, 0}, {1, 7, 0}}},
        {"4 levels: last byte", 5544, {{5543, 0x03}}, {{131, 160, 0}}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> payload(c.Length, 0);
        for (const auto& [at, v] : c.Bytes) payload[at] = v;
        const std::optional<GreyPicture> picture = DecodeCapture(payload.data(), c.Length);
        ASSERT_TRUE(picture);
        // Every pixel is compared, so a byte that also darkens a wrong place fails the case.
        for (int y = 0; y < picture->Height; ++y) {
            for (int x = 0; x < picture->Width; ++x) {
                uint8_t want = 255;
                for (const Pixel& p : c.NotWhite)
                    if (p.X == x && p.Y == y) want = p.Grey;
                ASSERT_EQ(picture->At(x, y), want) << "pixel (" << x << ", " << y << ")";
            }
        }
    }
}

TEST(CaptureDecode, LengthSelectsTheFormat) {
    // Each length is width * height * bits / 8: 160 * 240 * 4 / 8 = 19200, 132 * 168 * 2 / 8 =
    // 5544 and 65 * 128 / 8 = 1040.
    const std::tuple<uint32_t, int, int> sizes[] = {
        {19200, 160, 240}, {5544, 132, 168}, {1040, 65, 128}};
    for (const auto& [length, w, h] : sizes) {
        const std::vector<uint8_t> payload(length, 0);
        const std::optional<GreyPicture> p = DecodeCapture(payload.data(), length);
        ASSERT_TRUE(p) << length;
        EXPECT_EQ(p->Width, w);
        EXPECT_EQ(p->Height, h);
    }
    // As long as the longest length tried below, so the pointer covers every one of them.
    const std::vector<uint8_t> other(19201, 0);
    for (uint32_t length : {0u, 1u, 1039u, 1041u, 5543u, 19199u, 19201u})
        EXPECT_FALSE(DecodeCapture(other.data(), length)) << length;
}

TEST(CaptureDecode, SixteenLevelTableRunsFromWhiteToBlack) {
    std::vector<uint8_t> payload(19200, 0);
    // Each byte carries two successive values, the even one in the high nibble: v = 2 puts 0x23 in
    // byte 1, which is rows 2 and 3 of column 0.
    for (uint8_t v = 0; v < 16; v += 2) payload[v / 2] = uint8_t(v << 4 | (v + 1));
    const std::optional<GreyPicture> p = DecodeCapture(payload.data(), 19200);
    ASSERT_TRUE(p);
    for (int v = 0; v < 16; ++v) EXPECT_EQ(p->At(0, v), 255 - 17 * v) << "value " << v;
}

TEST(CaptureDecode, EncodeThenDecodeGivesTheSamePayload) {
    // The fixed seed gives the same payloads on every run.
    std::mt19937 random(7);
    for (uint32_t length : {19200u, 5544u, 1040u}) {
        std::vector<uint8_t> payload(length);
        for (uint8_t& b : payload) b = uint8_t(random());
        const std::optional<GreyPicture> p = DecodeCapture(payload.data(), length);
        ASSERT_TRUE(p);
        // Random bytes can come back unchanged because every payload bit belongs to a pixel and
        // each value has a grey level of its own.
        EXPECT_EQ(EncodeCapture(*p, length), payload) << length;
    }
    // Grey levels between the table's entries go to the nearest value.
    GreyPicture picture(132, 168);
    picture.Grey[0] = 200;  // nearest 204: value 1
    picture.Grey[1] = 60;   // 42 from 102, 60 from 0: value 2
    const std::vector<uint8_t> encoded = EncodeCapture(picture, 5544);
    // Decoding again shows which value was chosen without relying on bit positions.
    const std::optional<GreyPicture> back = DecodeCapture(encoded.data(), 5544);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->At(0, 0), 204);
    EXPECT_EQ(back->At(1, 0), 102);
    // A picture whose size does not match the format of that length gives an empty payload.
    EXPECT_TRUE(EncodeCapture(GreyPicture(10, 10), 5544).empty()) << "wrong size";
}

}  // namespace
}  // namespace orvo
