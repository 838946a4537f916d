#include <gtest/gtest.h>

#include <vector>

#include "link/Frame.h"

namespace orvo {
namespace {

std::vector<uint8_t> Bytes(const FrameHeader& h) {
    return {h.begin(), h.end()};
}

TEST(Frame, MainScreenRequestsCompleteToTheSentBytes) {
    EXPECT_EQ(Bytes(Completed(kVersionRequest)),
              (std::vector<uint8_t>{0xAA, 0x55, 0x00, 0, 0, 0, 0, 0, 0x63}));
    EXPECT_EQ(Bytes(Completed(kCaptureRequest)),
              (std::vector<uint8_t>{0xAA, 0x55, 0x01, 0, 0, 0, 0, 0, 0x54}));
    EXPECT_EQ(Bytes(Completed(kUserDataReadRequest)),
              (std::vector<uint8_t>{0xAA, 0x55, 0x07, 0, 0, 0, 0, 0, 0xE6}));
    EXPECT_EQ(kVersionRequest[8], 0) << "templates carry a zero CRC byte";

    const FrameHeader probe = Completed(kProbeRequest);
    EXPECT_EQ(probe[2], Command::Probe);
    EXPECT_EQ(HeaderLength(probe), 0u);
    EXPECT_EQ(probe[6], kProbeWord >> 8) << "probe word high byte first";
    EXPECT_EQ(probe[7], kProbeWord & 0xFF);
    EXPECT_EQ(probe[8], Crc8(probe.data(), 8));
}

TEST(Frame, HeaderLengthIs24BitsHighByteFirst) {
    const FrameHeader h = HeaderTemplate(Command::ReadUserData, 600000u);  // 0x0927C0
    EXPECT_EQ(h[3], 0x09);
    EXPECT_EQ(h[4], 0x27);
    EXPECT_EQ(h[5], 0xC0);
    EXPECT_EQ(HeaderLength(h), 600000u);
    EXPECT_EQ(HeaderLength(HeaderTemplate(0, kMaxFrameLength)), kMaxFrameLength);

    // The start frames of the block protocols give bytes 3-5 another meaning.
    const FrameHeader start = HeaderTemplate(Command::NumberedBlocks, 4, 0x01, 0x2C, 0x03, 0x21);
    EXPECT_EQ(Bytes(start), (std::vector<uint8_t>{0xAA, 0x55, 9, 4, 0x01, 0x2C, 0x03, 0x21, 0}));
}

TEST(Frame, BuildFrameAppendsPayloadAndItsCrcHighByteFirst) {
    const std::vector<uint8_t> empty = BuildFrame(Command::Version, nullptr, 0);
    ASSERT_EQ(empty.size(), 11u) << "a reply without payload still ends with two CRC bytes";
    EXPECT_EQ(empty[8], 0x63);
    EXPECT_EQ(empty[9], 0);
    EXPECT_EQ(empty[10], 0);

    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    const std::vector<uint8_t> f = BuildFrame(Command::Version, text, 9, 0x12, 0x34);
    ASSERT_EQ(f.size(), 9u + 9u + 2u);
    EXPECT_EQ(HeaderLength(FrameHeader{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]}), 9u);
    EXPECT_EQ(f[6], 0x12);
    EXPECT_EQ(f[7], 0x34);
    EXPECT_EQ(f[8], Crc8(f.data(), 8));
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 9, f.begin() + 18),
              std::vector<uint8_t>(text, text + 9));
    EXPECT_EQ(f[18], 0xBB);
    EXPECT_EQ(f[19], 0x3D);
}

}  // namespace
}  // namespace orvo
