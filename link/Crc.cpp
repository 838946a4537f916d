#include "link/Crc.h"

namespace orvo {
namespace {

constexpr std::array<uint8_t, 256> BuildCrc8Table() {
    std::array<uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint8_t r = static_cast<uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 1) ? static_cast<uint8_t>((r >> 1) ^ 0x8C) : r >> 1;
        table[i] = r;
    }
    return table;
}

// The unit's firmware builds its table from the single-bit entries: each set bit k of the
// index folds in v_k, where v_0 = 0xC0C1 and v_{k+1} = (v_k << 1) ^ 0x4003.
constexpr std::array<uint16_t, 256> BuildCrc16Table() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t r = 0;
        uint16_t v = 0xC0C1;
        for (int bit = 0; bit < 8; ++bit) {
            if (i & (1u << bit)) r ^= v;
            v = static_cast<uint16_t>((v << 1) ^ 0x4003);
        }
        table[i] = r;
    }
    return table;
}

}  // namespace

std::array<uint8_t, 256> Crc8Table = BuildCrc8Table();
std::array<uint16_t, 256> Crc16Table = BuildCrc16Table();

// The tables hold their values from program load, while other threads (a simulated unit in the
// same process) may already be computing checksums: rewrite them only when they differ.
void InitCrc8Table() {
    static constexpr std::array<uint8_t, 256> kTable = BuildCrc8Table();
    if (Crc8Table != kTable) Crc8Table = kTable;
}

void InitCrc16Table() {
    static constexpr std::array<uint16_t, 256> kTable = BuildCrc16Table();
    if (Crc16Table != kTable) Crc16Table = kTable;
}

uint8_t Crc8(const uint8_t* data, uint32_t length) {
    uint8_t r = 0;
    for (uint32_t i = 0; i < length; ++i) r = Crc8Table[data[i] ^ r];
    return r;
}

void Crc16Update(uint16_t& crc, uint8_t byte) {
    crc = static_cast<uint16_t>(Crc16Table[(crc ^ byte) & 0xFF] ^ (crc >> 8));
}

void Crc16UpdateBuffer(uint16_t& crc, const uint8_t* data, uint32_t length) {
    uint16_t r = crc;
    for (uint32_t i = 0; i < length; ++i)
        r = static_cast<uint16_t>(Crc16Table[(r ^ data[i]) & 0xFF] ^ (r >> 8));
    crc = r;
}

uint16_t Crc16(const uint8_t* data, uint32_t length) {
    uint16_t r = 0;
    Crc16UpdateBuffer(r, data, length);
    return r;
}

}  // namespace orvo
