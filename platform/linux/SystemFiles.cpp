// The Linux half of the file and process services: what /proc and fcntl tell of this process.

#include "platform/posix/SystemFiles.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "platform/Files.h"

namespace orvo::posix {

int ReopenDescription(int fd, int flags) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::open(self.c_str(), flags);
}

int PipeCapacity(int fd) {
    return fcntl(fd, F_GETPIPE_SZ);
}

}  // namespace orvo::posix

namespace orvo::platform {

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace orvo::platform
