// The Windows build has no PNG library (none is packaged for the cross compiler): a capture
// is saved as a bitmap there, and a .png name is refused with a message that says so.

#include "commands/PngFile.h"

namespace orvo {

std::vector<uint8_t> EncodePng(const GreyPicture&) {
    return {};
}

std::optional<std::string> WritePngFile(const std::string& path, const GreyPicture&) {
    return "Cannot create file \"" + path +
           "\". This Windows build saves the screen as a bitmap: give a .bmp name.";
}

}  // namespace orvo
