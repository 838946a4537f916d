/*
 * Compares the last four characters with ".png", folding only A to Z by hand so the locale plays
 * no part; a bare ".png" matches too.
 */
#include "commands/PngFile.h"

namespace orvo {

bool HasPngExtension(std::string_view path) {
    constexpr std::string_view kPng = ".png";
    if (path.size() < kPng.size()) return false;
    const std::string_view tail = path.substr(path.size() - kPng.size());
    for (size_t i = 0; i < kPng.size(); ++i) {
        const char c = tail[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != kPng[i]) return false;
    }
    return true;
}

}  // namespace orvo
