#include "link/posix/SystemLine.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstring>

namespace orvo::posix {

static_assert(sizeof(termios2) <= sizeof(SavedLine::Raw));

bool SaveLine(int fd, SavedLine& saved) {
    termios2 line{};
    if (ioctl(fd, TCGETS2, &line) != 0) return false;
    std::memcpy(saved.Raw.data(), &line, sizeof line);
    saved.Valid = true;
    return true;
}

bool RestoreLine(int fd, const SavedLine& saved) {
    if (!saved.Valid) return false;
    termios2 line{};
    std::memcpy(&line, saved.Raw.data(), sizeof line);
    return ioctl(fd, TCSETS2, &line) == 0;
}

bool SetArbitraryRate(int fd, uint32_t baud) {
    termios2 line{};
    if (ioctl(fd, TCGETS2, &line) != 0) return false;
    line.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    line.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    line.c_ispeed = baud;
    line.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &line) == 0;
}

bool ReadRates(int fd, uint32_t& input, uint32_t& output) {
    termios2 line{};
    if (ioctl(fd, TCGETS2, &line) != 0) return false;
    input = line.c_ispeed;
    output = line.c_ospeed;
    return true;
}

}  // namespace orvo::posix
