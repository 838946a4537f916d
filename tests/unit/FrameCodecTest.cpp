// The frame decoder and the block encoders on wire vectors, without a port.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/FrameCodec.h"

namespace orvo {
namespace {

using Bytes = std::vector<uint8_t>;

// The first argument is taken by value, so appending leaves shared constants such as kDigits
// unchanged.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// CRC-16/ARC of "123456789" is 0xBB3D; CRC-8/MAXIM of the empty version header is 0x63.
const Bytes kDigits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
// Nine header bytes with their CRC-8 at index 8, then the payload's CRC-16. CRC-16/ARC starts from
// zero, so the CRC of no bytes is 0x0000.
const Bytes kEmptyVersionReply{0xAA, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x63, 0x00, 0x00};

// The result is 20 bytes: header at 0 to 8, digits at 9 to 17, CRC at 18 and 19. The damage cases
// below index into this layout.
Bytes DigitsReply() {
    const FrameHeader h = Completed(HeaderTemplate(Command::Version, 9u));
    return Cat(Cat(Bytes(h.begin(), h.end()), kDigits), {0xBB, 0x3D});
}

// Works on its own copy, so one good frame can serve every case. The index is not checked and must
// lie within the bytes.
Bytes With(Bytes bytes, size_t at, uint8_t value) {
    bytes[at] = value;
    return bytes;
}

TEST(FrameCodec, DecodeFrame_WireVectors_GiveTheReceiversResults) {
    struct Case {
        const char* Name;
        Bytes Wire;
        uint32_t Capacity;
        uint8_t Result;
        Bytes Payload;
    };
    const Bytes digits = DigitsReply();
    const std::vector<Case> cases{
        {"EmptyReply", kEmptyVersionReply, 99, FrameResult::Ok, {}},
        {"Payload", digits, 99, FrameResult::Ok, kDigits},
        {"PayloadExactlyCapacity", digits, 9, FrameResult::Ok, kDigits},
        {"PayloadOneOverCapacity", digits, 8, FrameResult::TooLong, {}},
        {"BadFirstSync", With(digits, 0, 0xAB), 99, FrameResult::BadSync, {}},
        {"BadSecondSync", With(digits, 1, 0x56), 99, FrameResult::BadSync, {}},
        {"BadHeaderCrc",
         With(digits, 8, uint8_t(digits[8] ^ 1)),
         99,
         FrameResult::BadHeaderCrc,
         {}},
        {"DamagedPayload", With(digits, 12, '0'), 99, FrameResult::BadPayloadCrc,
         With(kDigits, 3, '0')},
        {"DamagedCrc", With(digits, 19, 0x3C), 99, FrameResult::BadPayloadCrc, kDigits},
        {"HeaderIncomplete",
         Bytes(digits.begin(), digits.begin() + 8),
         99,
         FrameResult::NoHeader,
         {}},
        {"CrcIncomplete",
         Bytes(digits.begin(), digits.end() - 1),
         99,
         FrameResult::PayloadTimeout,
         {}},
    };
    for (const Case& c : cases) {
        const DecodedFrame frame = DecodeFrame(c.Wire, c.Capacity);
        EXPECT_EQ(frame.Result, c.Result) << c.Name;
        // Compared on failures too: a refused header or a cut-off frame must give an empty
        // payload.
        EXPECT_EQ(frame.Payload, c.Payload) << c.Name;
    }
}

TEST(FrameCodec, DecodeHeader_TooLong_StillNamesCommandAndLength) {
    // One byte over the capacity of 19200, in a header that is otherwise valid.
    const FrameHeader h = Completed(HeaderTemplate(Command::Capture, 19201u));
    const HeaderVerdict verdict = DecodeHeader(h, 19200);
    EXPECT_EQ(verdict.Result, FrameResult::TooLong);
    EXPECT_EQ(verdict.Command, Command::Capture);
    EXPECT_EQ(verdict.Length, 19201u);
}

TEST(FrameCodec, EncodePacedBlock_IsTheBytesThenTheirCrcHighFirst) {
    EXPECT_EQ(EncodePacedBlock(kDigits.data(), 9), Cat(kDigits, {0xBB, 0x3D}));
}

TEST(FrameCodec, EncodeNumberedBlock_NumberBytesFillAndCrc) {
    const NumberedBlock block = EncodeNumberedBlock(0x0102, kDigits.data(), 9);
    EXPECT_EQ(block[0], 0x01);
    EXPECT_EQ(block[1], 0x02);
    EXPECT_EQ(Bytes(block.begin() + 2, block.begin() + 11), kDigits);
    // The short block is filled up with 0xFF: the same block as a whole one ending in 0xFF.
    Bytes whole(kNumberedBlockSize, 0xFF);
    std::copy(kDigits.begin(), kDigits.end(), whole.begin());
    EXPECT_EQ(EncodeNumberedBlock(0x0102, whole.data(), kNumberedBlockSize), block);
    // The CRC covers the number and the 1024 bytes; any changed byte breaks it.
    EXPECT_EQ(CheckPayload(block.data(), 1026, block[1026], block[1027]), FrameResult::Ok);
    // Same data under the next number: its CRC must differ, and the first block's CRC must not
    // pass for it.
    const NumberedBlock other = EncodeNumberedBlock(0x0103, kDigits.data(), 9);
    EXPECT_NE(Bytes(other.end() - 2, other.end()), Bytes(block.end() - 2, block.end()));
    EXPECT_EQ(CheckPayload(other.data(), 1026, block[1026], block[1027]),
              FrameResult::BadPayloadCrc);
}

TEST(FrameCodec, EncodeNumberedBlock_WholeBlockTakesNoMoreThan1024Bytes) {
    const Bytes image(kNumberedBlockSize + 5, 0x11);
    const NumberedBlock block = EncodeNumberedBlock(7, image.data(), uint32_t(image.size()));
    // Cutting two bytes off each end leaves the data alone, which must be exactly 1024 bytes
    // although 1029 were offered.
    EXPECT_EQ(Bytes(block.begin() + 2, block.end() - 2), Bytes(kNumberedBlockSize, 0x11));
}

}  // namespace
}  // namespace orvo
