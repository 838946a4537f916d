#pragma once
// The captured screen as a PNG file: 8-bit grey, one sample per pixel, so every grey level of
// every capture format is stored exactly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/Controls.h"

namespace orvo {

// The picture encoded as PNG (8-bit greyscale, not interlaced). Empty only if the encoder
// failed (out of memory).
std::vector<uint8_t> EncodePng(const GreyPicture& picture);

// Writes picture to path as PNG, complete or not at all (see WriteFileAtomically). nullopt on
// success; otherwise the text for the message box.
std::optional<std::string> WritePngFile(const std::string& path, const GreyPicture& picture);

// True when the file name ends in ".png", in any letter case.
bool HasPngExtension(std::string_view path);

}  // namespace orvo
