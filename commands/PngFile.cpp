/*
 * Encodes a grey picture as PNG in memory through libpng and writes the bytes only once they are
 * complete, so a failed encoding never touches the target file. libpng passes its output to
 * AppendToVector piece by piece; on an error it calls QuietError, which jumps back to the setjmp
 * in Encode. EncodePng turns that failure into an empty vector, which WritePngFile reports as lack
 * of memory.
 */
#include "commands/PngFile.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <new>

#include "platform/AtomicFile.h"

namespace orvo {
namespace {

void AppendToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    bool stored = true;
    try {
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        stored = false;
    }
    // Raised only after the catch block has ended, since png_error leaves by a long jump and would
    // skip the release of the caught exception.
    if (!stored) png_error(png, "out of memory");
}

void NoFlush(png_structp) {}

// The core prints nothing: a failure is the caller's to report.
[[noreturn]] void QuietError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void QuietWarning(png_structp, png_const_charp) {}

// libpng reports an error by a long jump out of the encoder; nothing with a destructor may
// live between the setjmp and the calls that can jump.
bool Encode(const GreyPicture& picture, std::vector<uint8_t>& out) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Gives 0 on the direct call and 1 after a jump from QuietError; both structs exist by then
    // and are freed together.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, AppendToVector, NoFlush);
    png_set_IHDR(png, info, png_uint_32(picture.Width), png_uint_32(picture.Height), 8,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < picture.Height; ++y)
        png_write_row(png, &picture.Grey[size_t(y) * size_t(picture.Width)]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::vector<uint8_t> EncodePng(const GreyPicture& picture) {
    std::vector<uint8_t> out;
    // A failure midway can leave the start of a PNG in out.
    if (!Encode(picture, out)) out.clear();
    return out;
}

std::optional<std::string> WritePngFile(const std::string& path, const GreyPicture& picture) {
    const std::vector<uint8_t> bytes = EncodePng(picture);
    if (bytes.empty()) return "Cannot create file \"" + path + "\". " + std::strerror(ENOMEM);
    return WriteFileAtomically(path, bytes);
}

}  // namespace orvo
