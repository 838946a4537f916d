#pragma once
// Checksums of the unit link: CRC-8/MAXIM over every frame header and CRC-16/ARC over every
// payload and firmware block. Both tables are process-wide and only read after start-up.

#include <array>
#include <cstdint>

namespace orvo {

extern std::array<uint8_t, 256> Crc8Table;
extern std::array<uint16_t, 256> Crc16Table;

// Fill the tables. The main window does this at the end of its creation; the tables also hold
// the same values from program load, so a checksum computed earlier (the simulated unit, a
// test) is never wrong.
void InitCrc8Table();
void InitCrc16Table();

// CRC-8/MAXIM: reflected polynomial 0x8C, start 0, no final XOR. "123456789" gives 0xA1.
uint8_t Crc8(const uint8_t* data, uint32_t length);
// CRC-16/ARC: reflected polynomial 0xA001, start 0, no final XOR. "123456789" gives 0xBB3D.
uint16_t Crc16(const uint8_t* data, uint32_t length);
// Running forms: folding bytes in any number of calls from 0 equals Crc16 over all of them.
void Crc16Update(uint16_t& crc, uint8_t byte);
void Crc16UpdateBuffer(uint16_t& crc, const uint8_t* data, uint32_t length);

}  // namespace orvo
