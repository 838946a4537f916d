#pragma once
// The unit's texts are 8-bit characters of the Windows code page 1252; the screens show UTF-8.

#include <string>
#include <string_view>

namespace orvo {

// Every byte becomes one character: 0x00-0x7F and 0xA0-0xFF as Latin-1, 0x80-0x9F through
// the code page's table (bytes the code page leaves unassigned keep their C1 code point).
std::string Cp1252ToUtf8(std::string_view bytes);

}  // namespace orvo
