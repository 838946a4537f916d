// The code-page conversion of the unit's texts on any bytes: well-formed UTF-8, one character
// per byte, every byte outside 0x80-0x9F its own code point.

#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzRig.h"
#include "commands/Cp1252.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string out =
        orvo::Cp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    size_t at = 0;
    for (size_t i = 0; i < size; ++i) {
        if (at >= out.size()) orvo::fuzz::Fail("one character for every byte");
        const auto lead = static_cast<uint8_t>(out[at]);
        const size_t length = lead < 0x80 ? 1 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (length == 0 || (lead >= 0xF0) || at + length > out.size())
            orvo::fuzz::Fail("a well-formed UTF-8 lead byte");
        char32_t cp = length == 1 ? lead : lead & (length == 2 ? 0x1F : 0x0F);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<uint8_t>(out[at + k]);
            if ((next & 0xC0) != 0x80) orvo::fuzz::Fail("UTF-8 continuation bytes");
            cp = (cp << 6) | (next & 0x3F);
        }
        if ((length == 3 && cp < 0x800) || (cp >= 0xD800 && cp <= 0xDFFF))
            orvo::fuzz::Fail("shortest form, no surrogate");
        at += length;
        const uint8_t b = data[i];
        if ((b < 0x80 || b >= 0xA0) && cp != b) orvo::fuzz::Fail("Latin-1 bytes keep their value");
        if (b >= 0x80 && b < 0xA0 && cp < 0x80) orvo::fuzz::Fail("a high byte stays non-ASCII");
    }
    if (at != out.size()) orvo::fuzz::Fail("nothing after the last character");
    return 0;
}
