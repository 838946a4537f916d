// The simulated unit's line on Linux: a pseudo-terminal in packet mode with EXTPROC, so that
// the master hears of every setting change, and the rates through termios2.

#include "sim/Pty.h"

// The kernel's termios2 (arbitrary rates in c_ospeed); not to be mixed with <termios.h>.
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

namespace orvo::sim {

bool OpenPty(int32_t initialRate, PtyPair& pty) {
    PtyPair p;
    p.Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.Master < 0) return false;
    const char* name = nullptr;
    if (grantpt(p.Master) == 0 && unlockpt(p.Master) == 0) name = ptsname(p.Master);
    if (name != nullptr) {
        p.SlavePath = name;
        p.Slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    bool ok = p.Slave >= 0;
    termios2 t{};
    if (ok) ok = ioctl(p.Slave, TCGETS2, &t) == 0;
    if (ok) {
        // cfmakeraw, and EXTPROC so that the master hears of every setting change.
        t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                            ICRNL | IXON);
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        t.c_lflag |= EXTPROC;
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CBAUD | (CBAUD << IBSHIFT));
        t.c_cflag |= CS8 | BOTHER | (BOTHER << IBSHIFT) | CREAD | CLOCAL;
        t.c_ospeed = static_cast<speed_t>(initialRate);
        t.c_ispeed = static_cast<speed_t>(initialRate);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ok = ioctl(p.Slave, TCSETS2, &t) == 0;
    }
    int one = 1;
    if (ok) ok = ioctl(p.Master, TIOCPKT, &one) == 0;
    if (ok) {
        const int flags = fcntl(p.Master, F_GETFL);
        ok = flags >= 0 && fcntl(p.Master, F_SETFL, flags | O_NONBLOCK) == 0;
    }
    if (!ok) {
        ClosePty(p);
        return false;
    }
    pty = std::move(p);
    return true;
}

void ClosePty(PtyPair& pty) {
    if (pty.Slave >= 0) close(pty.Slave);
    if (pty.Master >= 0) close(pty.Master);
    pty.Slave = -1;
    pty.Master = -1;
}

bool ReadLineSetting(int slave, LineSetting& setting, bool* notifying) {
    termios2 t{};
    if (ioctl(slave, TCGETS2, &t) != 0) return false;
    if (notifying) *notifying = (t.c_lflag & EXTPROC) != 0;
    setting.Rate = static_cast<int32_t>(t.c_ospeed);
    setting.StopBits = (t.c_cflag & CSTOPB) != 0 ? 2 : 1;
    switch (t.c_cflag & CSIZE) {
        case CS5:
            setting.DataBits = 5;
            break;
        case CS6:
            setting.DataBits = 6;
            break;
        case CS7:
            setting.DataBits = 7;
            break;
        default:
            setting.DataBits = 8;
            break;
    }
    setting.Parity = (t.c_cflag & PARENB) != 0;
    return true;
}

}  // namespace orvo::sim
