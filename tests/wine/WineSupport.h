#pragma once
// What the tests of the Windows build under Wine share: paths as the Windows programs name
// them, whole files, and the pixels of a grey PNG.

#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orvo::test {

inline std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A path of this machine as the Windows program names it: Wine's drive Z: is the root.
inline std::string WinPath(const std::string& path) {
    std::string out = "Z:" + path;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The grey levels of an 8-bit grey PNG (colour type 0, depth 8 in its header), decoded here by
// libpng; empty when the file is no such PNG.
inline std::vector<uint8_t> GreyPngPixels(const std::vector<uint8_t>& file, int& width,
                                          int& height) {
    constexpr size_t kDepth = 24, kColourType = 25;  // offsets in the signature + IHDR chunk
    if (file.size() < 33 || file[kDepth] != 8 || file[kColourType] != 0) return {};
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return {};
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    width = int(image.width);
    height = int(image.height);
    return pixels;
}

}  // namespace orvo::test
