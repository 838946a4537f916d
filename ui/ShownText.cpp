/*
 * Cuts UTF-8 text into one-character pieces and lets each public function decide how a piece is
 * written. Map drives the loop: Next classifies the front of the text, Map drops those bytes, and
 * the given lambda appends the output. A piece holds at least one byte, so the loop ends even on
 * broken input.
 */
#include "ui/ShownText.h"

#include <cstdint>
#include <cstdio>

namespace orvo {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// One character of the text: its bytes, and whether it is a control character. A control
// character carries its code (code point, or the stray byte itself) for an escape.
struct Piece {
    std::string_view Bytes;
    bool Control = false;
    bool Stray = false;  // not valid UTF-8
    uint32_t Code = 0;
};

bool Continuation(uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// The character at the start of text (text not empty).
Piece Next(std::string_view text) {
    const auto b0 = static_cast<uint8_t>(text[0]);
    if (b0 < 0x80) return {text.substr(0, 1), b0 < 0x20 || b0 == 0x7F, false, b0};
    size_t length = 0;
    uint32_t cp = 0;
    // Smallest code point that needs this length; C0 80 decodes to 0, below 0x80, and is refused
    // as overlong.
    uint32_t least = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1F, least = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0F, least = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07, least = 0x10000;
    }
    // Length 0 means the byte cannot start a sequence; one cut off by the end of the text is
    // invalid too.
    bool valid = length != 0 && text.size() >= length;
    for (size_t i = 1; valid && i < length; ++i) {
        const auto b = static_cast<uint8_t>(text[i]);
        valid = Continuation(b);
        cp = cp << 6 | (b & 0x3F);
    }
    valid = valid && cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    // Only one byte is consumed, so E2 82 41 gives two strays and then a plain A.
    if (!valid) return {text.substr(0, 1), true, true, b0};
    return {text.substr(0, length), cp <= 0x9F, false, cp};
}

template <class Shown>
std::string Map(std::string_view text, Shown shown) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Piece piece = Next(text);
        text.remove_prefix(piece.Bytes.size());
        shown(out, piece);
    }
    return out;
}

void AppendHex(std::string& out, const char* format, uint32_t code) {
    // Codes here are at most 0xFF, so the longest escape is six characters plus the terminator.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned>(code));
    out += buffer;
}

}  // namespace

std::string EscapeControls(std::string_view utf8) {
    return Map(utf8, [](std::string& out, const Piece& p) {
        if (p.Control)
            AppendHex(out, "\\x%02x", p.Code);
        else
            out += p.Bytes;
    });
}

std::string ReplaceControls(std::string_view utf8) {
    return Map(
        utf8, [](std::string& out, const Piece& p) { out += p.Control ? kReplacement : p.Bytes; });
}

std::string JsonQuoted(std::string_view utf8) {
    std::string out = Map(utf8, [](std::string& to, const Piece& p) {
        // Strays are also marked Control, so this test must come first.
        if (p.Stray)
            to += kReplacement;
        else if (p.Control)
            AppendHex(to, "\\u%04x", p.Code);
        else if (p.Bytes == "\"" || p.Bytes == "\\")
            to.append("\\").append(p.Bytes);
        else
            to += p.Bytes;
    });
    out.insert(out.begin(), '"');
    out.push_back('"');
    return out;
}

}  // namespace orvo
