#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "link/Crc.h"

namespace orvo {
namespace {

const uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(Crc, TablesHoldTheStatedEntries) {
    InitCrc8Table();
    InitCrc16Table();
    EXPECT_EQ(Crc8Table[0], 0x00);
    EXPECT_EQ(Crc8Table[1], 0x5E);
    EXPECT_EQ(Crc8Table[128], 0x8C);
    EXPECT_EQ(Crc8Table[255], 0x35);

    const std::pair<int, uint16_t> single[] = {{1, 0xC0C1},  {2, 0xC181},  {4, 0xC301},
                                               {8, 0xC601},  {16, 0xCC01}, {32, 0xD801},
                                               {64, 0xF001}, {128, 0xA001}};
    for (const auto& [i, v] : single) EXPECT_EQ(Crc16Table[size_t(i)], v) << "entry " << i;
    EXPECT_EQ(Crc16Table[255], 0x4040);

    // The whole table is the bitwise CRC-16/ARC of each byte.
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t r = uint16_t(i);
        for (int k = 0; k < 8; ++k) r = (r & 1) ? uint16_t((r >> 1) ^ 0xA001) : uint16_t(r >> 1);
        ASSERT_EQ(Crc16Table[i], r) << "entry " << i;
    }
}

TEST(Crc, CheckValuesAndRequestHeaders) {
    EXPECT_EQ(Crc8(kCheck, 9), 0xA1);
    EXPECT_EQ(Crc16(kCheck, 9), 0xBB3D);
    EXPECT_EQ(Crc16(nullptr, 0), 0);
    EXPECT_EQ(Crc8(nullptr, 0), 0);

    const std::pair<std::vector<uint8_t>, uint8_t> headers[] = {
        {{0xAA, 0x55, 0x00, 0, 0, 0, 0, 0}, 0x63},  // version query
        {{0xAA, 0x55, 0x01, 0, 0, 0, 0, 0}, 0x54},  // screen capture
        {{0xAA, 0x55, 0x07, 0, 0, 0, 0, 0}, 0xE6},  // user data read
    };
    for (const auto& [bytes, crc] : headers)
        EXPECT_EQ(Crc8(bytes.data(), 8), crc) << "command " << int(bytes[2]);
}

TEST(Crc, RunningFormEqualsOnePass) {
    std::vector<uint8_t> data(1500);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 37 + 11);
    data[0] = 0x00;
    data[1] = 0x01;

    uint16_t crc = 0;
    Crc16Update(crc, data[0]);
    Crc16Update(crc, data[1]);
    Crc16UpdateBuffer(crc, data.data() + 2, 700);
    Crc16UpdateBuffer(crc, data.data() + 702, 0);
    Crc16UpdateBuffer(crc, data.data() + 702, uint32_t(data.size() - 702));
    EXPECT_EQ(crc, Crc16(data.data(), uint32_t(data.size())));

    // A single flipped bit changes the CRC-16.
    data[900] ^= 0x10;
    EXPECT_NE(crc, Crc16(data.data(), uint32_t(data.size())));
}

}  // namespace
}  // namespace orvo
