#pragma once
// The captured screen as an 8-bit Windows bitmap: a 256-entry grey palette (entry i is grey i),
// so every grey level of every capture format is stored exactly.
//
//   offset  size  field
//   0       14    file header: "BM", file size, 0, 0, offset of the pixels (1078)
//   14      40    info header: 40, width, height (positive: rows bottom-up), 1 plane,
//                 8 bits, no compression, image size, 2835 x 2835 px/m, 256 colours, 0
//   54      1024  palette: blue, green, red, 0 for i = 0..255
//   1078          rows from the bottom up, each padded with zeros to a multiple of 4 bytes

#include <optional>
#include <string>

#include "ui/Controls.h"

namespace orvo {

// Writes picture to path, replacing the file only once the whole bitmap is on disk (a file
// beside it, renamed over it). nullopt on success; otherwise the text for the message box,
// e.g. Cannot create file "x.bmp". Permission denied -- and the target is left as it was.
std::optional<std::string> WriteBitmapFile(const std::string& path, const GreyPicture& picture);

// Reads an uncompressed 8-bit palettised or 24-bit bitmap as grey levels (the green part of
// each colour). nullopt when the file is missing or is no such bitmap.
std::optional<GreyPicture> ReadBitmapFile(const std::string& path);

}  // namespace orvo
