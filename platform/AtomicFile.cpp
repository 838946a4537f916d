#include "platform/AtomicFile.h"

#include <cstring>

#include "platform/FileAccess.h"

namespace orvo {

std::optional<std::string> WriteFileAtomically(const std::string& path,
                                               const std::vector<uint8_t>& bytes) {
    const int error = ReplaceFile(path, bytes.data(), bytes.size());
    if (error == 0) return std::nullopt;
    return "Cannot create file \"" + path + "\". " + std::strerror(error);
}

}  // namespace orvo
