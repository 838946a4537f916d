#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstring>

#include "platform/FileAccess.h"

namespace orvo {

std::optional<std::string> WriteFileAtomically(const std::string& path,
                                               const std::vector<uint8_t>& bytes) {
    const int error = ReplaceFile(path, bytes.data(), bytes.size());
    if (error == 0) return std::nullopt;
    const std::string head = "Cannot create file \"" + path + "\". ";
    if (error == EEXIST)
        return head + "It is not a plain file (a device, fifo or socket); it stays.";
    return head + std::strerror(error);
}

}  // namespace orvo
