#include "link/Frame.h"

#include <algorithm>

namespace orvo {

std::vector<uint8_t> BuildFrame(uint8_t command, const uint8_t* payload, uint32_t length,
                                uint8_t p1, uint8_t p2) {
    const FrameHeader header = Completed(HeaderTemplate(command, length, p1, p2));
    // Sized once and filled in place: header, payload, payload CRC high byte first.
    std::vector<uint8_t> frame(kHeaderSize + size_t(length) + 2);
    std::copy(header.begin(), header.end(), frame.begin());
    if (length != 0) std::copy(payload, payload + length, frame.begin() + kHeaderSize);
    const uint16_t crc = Crc16(payload, length);
    frame[kHeaderSize + length] = static_cast<uint8_t>(crc >> 8);
    frame[kHeaderSize + length + 1] = static_cast<uint8_t>(crc & 0xFF);
    return frame;
}

}  // namespace orvo
