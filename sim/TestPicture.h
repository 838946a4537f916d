#pragma once
// The built-in test picture in the capture format of the given payload length (19200, 5544
// or 1040): a black frame round the edge, a left-to-right gradient through every grey level
// in the upper half, and a checkerboard of all levels in the lower half. Other lengths give a
// counting byte pattern of that length.

#include <cstdint>
#include <vector>

namespace orvo::sim {

struct CaptureFormat {
    uint32_t Length;
    uint32_t Width;
    uint32_t Height;
    uint32_t Levels;
};
// The format for a payload length; false for a length that is none of the three.
bool FindCaptureFormat(uint32_t length, CaptureFormat& format);
// The pixel values (0 white to Levels - 1 black) of the picture, index x * Height + y.
std::vector<uint8_t> TestPictureValues(const CaptureFormat& format);
// Packs pixel values (index x * Height + y) into the display memory layout of the format.
std::vector<uint8_t> EncodeCapture(const CaptureFormat& format,
                                   const std::vector<uint8_t>& values);
std::vector<uint8_t> TestPicture(uint32_t length);

}  // namespace orvo::sim
