#include "link/Frame.h"

namespace orvo {

std::vector<uint8_t> BuildFrame(uint8_t command, const uint8_t* payload, uint32_t length,
                                uint8_t p1, uint8_t p2) {
    FrameHeader header = Completed(HeaderTemplate(command, length, p1, p2));
    std::vector<uint8_t> frame(header.begin(), header.end());
    if (length != 0) frame.insert(frame.end(), payload, payload + length);
    const uint16_t crc = Crc16(payload, length);
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    return frame;
}

}  // namespace orvo
