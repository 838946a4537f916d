// The capture decoder, its encoder and the bitmap file on any bytes. The first input byte
// chooses the case:
//   0-2  a payload of each capture format (the input repeated to its length): decode, encode
//        back to the same payload, bitmap written and read back to the same picture
//   3    the rest of the input as a bitmap file to read
//   4    a picture of any grey levels encoded to a format: every pixel the nearest level
//   else the rest as a payload of its own length: a picture only for a format's length

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzFiles.h"
#include "FuzzRig.h"
#include "commands/BitmapFile.h"
#include "commands/CaptureDecode.h"

namespace {

using namespace orvo;

constexpr uint32_t kLengths[] = {kCapture16Length, kCapture4Length, kCapture2Length};
constexpr int kWidths[] = {160, 132, 65};
constexpr int kHeights[] = {240, 168, 128};

std::vector<uint8_t> Repeated(const uint8_t* data, size_t size, uint32_t length) {
    std::vector<uint8_t> out(length, 0);
    for (uint32_t i = 0; size && i < length; ++i) out[i] = data[i % size];
    return out;
}

std::vector<uint8_t> LevelsOf(size_t format) {
    std::vector<uint8_t> levels;
    if (format == 0)
        for (uint8_t v = 0; v < 16; ++v) levels.push_back(Grey16(v));
    else if (format == 1)
        levels.assign(std::begin(kGrey4Levels), std::end(kGrey4Levels));
    else
        levels = {255, 0};
    return levels;
}

void FormatRoundTrip(size_t format, const uint8_t* data, size_t size) {
    const uint32_t length = kLengths[format];
    const std::vector<uint8_t> payload = Repeated(data, size, length);
    const std::optional<GreyPicture> picture = DecodeCapture(payload.data(), length);
    if (!picture || picture->Width != kWidths[format] || picture->Height != kHeights[format])
        fuzz::Fail("a payload of a format's length decodes to that format's size");
    const std::vector<uint8_t> levels = LevelsOf(format);
    for (uint8_t grey : picture->Grey)
        if (std::find(levels.begin(), levels.end(), grey) == levels.end())
            fuzz::Fail("every pixel one of the format's grey levels");
    if (EncodeCapture(*picture, length) != payload)
        fuzz::Fail("encoding the decoded picture gives the payload back");

    const std::string path = fuzz::ScratchFolder() + "/capture.bmp";
    if (WriteBitmapFile(path, *picture)) fuzz::Fail("the bitmap is written");
    const std::optional<GreyPicture> back = ReadBitmapFile(path);
    if (!back || back->Width != picture->Width || back->Height != picture->Height ||
        back->Grey != picture->Grey)
        fuzz::Fail("the bitmap reads back as the picture");
}

void NearestLevels(const uint8_t* data, size_t size) {
    if (size == 0) return;
    const size_t format = data[0] % 3;
    GreyPicture picture(kWidths[format], kHeights[format]);
    for (size_t i = 0; i < picture.Grey.size(); ++i)
        picture.Grey[i] = size > 1 ? data[1 + i % (size - 1)] : 0;
    const std::vector<uint8_t> payload = EncodeCapture(picture, kLengths[format]);
    const std::optional<GreyPicture> decoded = DecodeCapture(payload.data(), kLengths[format]);
    if (!decoded) fuzz::Fail("an encoded picture decodes");
    const std::vector<uint8_t> levels = LevelsOf(format);
    for (size_t i = 0; i < picture.Grey.size(); ++i) {
        const int wanted = picture.Grey[i];
        const int got = decoded->Grey[i];
        for (uint8_t level : levels)
            if (std::abs(level - wanted) < std::abs(got - wanted))
                fuzz::Fail("each pixel becomes the nearest grey level of the format");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t choice = data[0];
    ++data;
    --size;
    if (choice < 3) {
        FormatRoundTrip(choice, data, size);
    } else if (choice == 3) {
        const std::string path = fuzz::WriteScratch("any.bmp", data, size);
        const std::optional<GreyPicture> picture = ReadBitmapFile(path);
        if (picture && (picture->Width <= 0 || picture->Height <= 0 ||
                        picture->Grey.size() != size_t(picture->Width) * size_t(picture->Height)))
            fuzz::Fail("a bitmap read has the pixels of its size");
    } else if (choice == 4) {
        NearestLevels(data, size);
    } else {
        const auto length = static_cast<uint32_t>(size);
        const bool format =
            length == kCapture16Length || length == kCapture4Length || length == kCapture2Length;
        if (DecodeCapture(data, length).has_value() != format)
            fuzz::Fail("a picture exactly for the lengths of the formats");
    }
    return 0;
}
