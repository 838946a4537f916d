// The serial port on a POSIX terminal device: termios line setting, exclusive open, and one
// poll() that waits for input and for the stop event together.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "link/DrainWatch.h"
#include "link/PortBackend.h"
#include "link/posix/SystemLine.h"
#include "platform/posix/WakeFds.h"

namespace orvo {
namespace {

struct StandardRate {
    uint32_t Baud;
    speed_t Speed;
};

constexpr StandardRate kStandardRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool FindStandardRate(uint32_t baud, speed_t& speed) {
    for (const StandardRate& rate : kStandardRates) {
        if (rate.Baud == baud) {
            speed = rate.Speed;
            return true;
        }
    }
    return false;
}

// The control flags that carry the line setting; the read-back compares exactly these.
constexpr tcflag_t kLineFlags =
    CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CREAD | CLOCAL | CRTSCTS;

tcflag_t LineFlags(const LineSetting& line) {
    tcflag_t flags = CREAD | CLOCAL;
    switch (line.DataBits) {
        case 5:
            flags |= CS5;
            break;
        case 6:
            flags |= CS6;
            break;
        case 7:
            flags |= CS7;
            break;
        default:
            flags |= CS8;
            break;
    }
    switch (line.Parity) {
        case 'E':
            flags |= PARENB;
            break;
        case 'O':
            flags |= PARENB | PARODD;
            break;
        case 'M':
            flags |= PARENB | CMSPAR | PARODD;
            break;
        case 'S':
            flags |= PARENB | CMSPAR;
            break;
        default:
            break;
    }
    if (line.StopBits == 2) flags |= CSTOPB;
    return flags;
}

std::string Reason(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// What the technician can do about a refused open(). A serial driver without hardware
// behind its node answers EIO.
PortOpenFault OpenFault(int error) {
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case EIO:
            return PortOpenFault::NoDevice;
        case EACCES:
        case EPERM:
            return PortOpenFault::Permission;
        case EBUSY:
            return PortOpenFault::InUse;
        default:
            return PortOpenFault::Other;
    }
}

// What the open node is: a pseudo-terminal by its major number (Unix98 slaves 136-143, the
// multiplexer 5:2, the old BSD pairs 2 and 3), a USB adapter when the device behind it sits on
// the usb-serial bus or is a USB interface (cdc_acm), else a UART. Unknown without sysfs.
PortKind KindOf(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return PortKind::Unknown;
    const unsigned int major = ::major(info.st_rdev);
    const unsigned int minor = ::minor(info.st_rdev);
    if ((major >= 136 && major <= 143) || major == 2 || major == 3 || (major == 5 && minor == 2))
        return PortKind::Pseudo;
    std::error_code error;
    const std::filesystem::path device =
        "/sys/dev/char/" + std::to_string(major) + ":" + std::to_string(minor) + "/device";
    const std::filesystem::path subsystem =
        std::filesystem::read_symlink(device / "subsystem", error);
    if (error) return PortKind::Unknown;
    const std::string bus = subsystem.filename().string();
    return bus == "usb-serial" || bus == "usb" ? PortKind::UsbAdapter : PortKind::Uart;
}

class PosixPort final : public PortBackend {
    using SteadyClock = std::chrono::steady_clock;

  public:
    PosixPort(int fd, posix::WakeFds stop, const LineSetting& line, termios saved,
              posix::SavedLine savedLine)
        : fd_(fd),
          stop_(stop),
          line_(line),
          saved_(saved),
          savedLine_(savedLine),
          kind_(KindOf(fd)) {}

    ~PosixPort() override {
        // Output of a write given up on may never leave; the close would wait for it for the
        // driver's closing time (tens of seconds), so it is dropped first.
        if (abandoned_) tcflush(fd_, TCOFLUSH);
        // Give the port back as it was found: line state, exclusion, lock (with the close).
        if (!posix::RestoreLine(fd_, savedLine_)) tcsetattr(fd_, TCSANOW, &saved_);
        ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        posix::CloseWakeFds(stop_);
    }

    PortWait WaitForInput() override {
        for (;;) {
            pollfd fds[2] = {{stop_.Read, POLLIN, 0}, {fd_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                gone_ = true;
                return PortWait::HangUp;
            }
            if (fds[0].revents != 0) return PortWait::Stop;
            if (fds[1].revents & POLLIN) return PortWait::Data;
            if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                gone_ = true;
                return PortWait::HangUp;
            }
        }
    }

    void WaitForStop() override {
        for (;;) {
            pollfd stop = {stop_.Read, POLLIN, 0};
            if (poll(&stop, 1, -1) > 0 || errno != EINTR) return;
        }
    }

    bool WaitForStopFor(uint32_t us) override {
        pollfd stop = {stop_.Read, POLLIN, 0};
        const timespec timeout{static_cast<time_t>(us / 1000000),
                               static_cast<long>(us % 1000000) * 1000};
        return ppoll(&stop, 1, &timeout, nullptr) > 0;
    }

    int32_t ReadAvailable(uint8_t* out, uint32_t capacity) override {
        for (;;) {
            const ssize_t got = ::read(fd_, out, capacity);
            if (got > 0) return static_cast<int32_t>(got);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
            // End of file (a hung-up terminal) or a read error: the device is gone.
            gone_ = true;
            return -1;
        }
    }

    void RequestStop() override {
        // The wake-up stays pending, so a wait that starts after this call ends at once too.
        posix::SignalWakeFds(stop_);
    }

    bool Write(const uint8_t* data, uint32_t count) override {
        if (gone_) return false;
        // The line clock of the drain: the bytes follow what is still on the line; a line
        // whose last stretch has certainly ended starts a new one.
        const int64_t now = NowNs();
        if (now >= lineDoneNs_ + StretchSlackNs()) stretchBytes_ = 0;
        lineDoneNs_ = std::max(now, lineDoneNs_) + static_cast<int64_t>(LineNs(count));
        stretchBytes_ += count;
        if (WriteAll(data, count)) return true;
        abandoned_ = true;
        return false;
    }

    DrainResult Drain() override {
        if (gone_) return DrainResult::Failed;
        // The driver's queue empties at the line's pace. tcdrain cannot be cut, so the queue
        // is watched instead, with the stop event and the writer's turn between looks; what
        // the queue and the line status mean on this kind of port is the watch's to judge.
        DrainWatch watch(kind_, statusTrusted_, NowNs(), lineDoneNs_, stretchBytes_, LineNs(1));
        Deadline never;
        never.At = SteadyClock::time_point::max();
        bool waited = false;
        for (;;) {
            int queued = 0;
            if (ioctl(fd_, TIOCOUTQ, &queued) != 0) queued = -1;
            const LineStatus status = watch.AskStatus() ? Transmitter() : LineStatus::Refused;
            const DrainWatch::Step step = watch.Look(NowNs(), queued, status);
            if (step == DrainWatch::Step::Done) break;
            if (step == DrainWatch::Step::Stuck) {
                abandoned_ = true;
                return DrainResult::Failed;
            }
            waited = true;
            const int64_t us =
                std::clamp<int64_t>(watch.WaitNs() / 1000 + 1, 1, int64_t{kWriteTurnMs} * 1000);
            if (!AwaitLine(0, static_cast<uint32_t>(us), never)) {
                abandoned_ = true;
                return DrainResult::Failed;
            }
        }
        if (watch.StatusNeverEmpty()) {
            statusTrusted_ = false;
            SetNote(
                "the line status does not say the transmitter is empty though the driver's "
                "queue is empty and the line time has passed: going by the line clock");
        }
        if (!watch.AskStatus()) statusTrusted_ = false;
        if (gone_) return DrainResult::Failed;
        // The line is idle now: the next write begins a new stretch.
        stretchBytes_ = 0;
        lineDoneNs_ = NowNs();
        return waited || watch.Settled() ? DrainResult::Emptied : DrainResult::WasEmpty;
    }

    bool SetLine(const LineSetting& line, std::string* reason) override;

    bool DeviceGone() const override { return gone_; }
    PortKind Kind() const override { return kind_; }

    void PurgeTx() override {
        tcflush(fd_, TCOFLUSH);
        stretchBytes_ = 0;
        lineDoneNs_ = NowNs();
    }
    void PurgeRx() override { tcflush(fd_, TCIFLUSH); }

  private:
    // The whole write handed to the driver, in slices while it is full. False when it was
    // refused or given up on.
    bool WriteAll(const uint8_t* data, uint32_t count) {
        Deadline deadline;
        deadline.Extend(LineNs(count));
        uint32_t done = 0;
        while (done < count) {
            const ssize_t put = ::write(fd_, data + done, count - done);
            if (put > 0) {
                done += static_cast<uint32_t>(put);
                deadline.Extend(LineNs(count - done));
                continue;
            }
            if (put < 0 && errno == EINTR) continue;
            if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!AwaitLine(POLLOUT, kWriteTurnMs * 1000, deadline)) return false;
                continue;
            }
            // EIO and the like: the device has gone.
            gone_ = true;
            return false;
        }
        return !gone_;
    }

    // The driver's word on its transmitter (TIOCSERGETLSR): most USB drivers and a
    // pseudo-terminal refuse the request.
    LineStatus Transmitter() {
        unsigned int lsr = 0;
        if (ioctl(fd_, TIOCSERGETLSR, &lsr) != 0) return LineStatus::Refused;
        return (lsr & TIOCSER_TEMT) != 0 ? LineStatus::Empty : LineStatus::NotEmpty;
    }

    static int64_t NowNs() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   SteadyClock::now().time_since_epoch())
            .count();
    }
    // How long after the line clock's end the last stretch may still be on the line.
    int64_t StretchSlackNs() const {
        return static_cast<int64_t>(LineNs(1) * stretchBytes_ * kRateErrorPercent / 100) +
               kAdapterStartNs;
    }

    // When a write gives up: twice the line time of what is left plus the margin, counted
    // afresh whenever the line takes more.
    struct Deadline {
        SteadyClock::time_point At = SteadyClock::now();
        void Extend(uint64_t lineNs) {
            const auto due = SteadyClock::now() + std::chrono::nanoseconds(2 * lineNs) +
                             std::chrono::milliseconds(kWriteMarginMs);
            At = std::max(At, due);
        }
    };

    // Wire time of `bytes` at the port's line setting.
    uint64_t LineNs(uint32_t bytes) const {
        const uint64_t bits =
            1u + line_.DataBits + (line_.Parity == 'N' ? 0u : 1u) + line_.StopBits;
        return uint64_t{bytes} * bits * 1000000000u / std::max<uint32_t>(line_.Baud, 1);
    }

    // One slice of a write's or drain's wait: up to sliceUs for `events` on the port (0: only
    // its hang-up) or the stop event, then the writer's turn. False when the device is gone, a
    // stop was requested, the turn gives up, or the deadline has passed.
    bool AwaitLine(short events, uint32_t sliceUs, const Deadline& deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline.At - SteadyClock::now());
        const int64_t us = std::clamp<int64_t>(left.count(), 0, int64_t{sliceUs});
        const timespec timeout{static_cast<time_t>(us / 1000000),
                               static_cast<long>(us % 1000000) * 1000};
        pollfd fds[2] = {{stop_.Read, POLLIN, 0}, {fd_, events, 0}};
        if (ppoll(fds, 2, &timeout, nullptr) < 0 && errno != EINTR) {
            gone_ = true;
            return false;
        }
        if (fds[0].revents != 0) return false;
        if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            gone_ = true;
            return false;
        }
        if (!WriteTurn()) return false;
        return SteadyClock::now() < deadline.At;
    }

    int fd_;
    posix::WakeFds stop_;
    LineSetting line_;
    termios saved_;
    posix::SavedLine savedLine_;
    std::atomic<bool> gone_{false};
    bool abandoned_ = false;  // a write ended before all of it had left
    const PortKind kind_;
    // The line status is asked for until the driver refuses it or it is found never to say
    // that the transmitter is empty.
    bool statusTrusted_ = true;
    // Line clock: when the nominal rate has carried the last byte written (steady clock, ns),
    // and the bytes written since the line was last idle.
    int64_t lineDoneNs_ = 0;
    uint64_t stretchBytes_ = 0;
};

// Applies the line setting and reads it back; false with a reason when the kernel refused it
// or did not take it.
bool ApplyLine(int fd, const termios& saved, const LineSetting& line, std::string& reason) {
    termios wanted = saved;
    cfmakeraw(&wanted);
    wanted.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    wanted.c_cflag &= ~kLineFlags;
    wanted.c_cflag |= LineFlags(line);
    // A non-blocking read of an empty queue then fails with EAGAIN instead of giving 0, so
    // 0 can only mean a hung-up device.
    wanted.c_cc[VMIN] = 1;
    wanted.c_cc[VTIME] = 0;
    speed_t speed = B0;
    const bool standard = FindStandardRate(line.Baud, speed);
    if (standard) {
        // An input rate left over from an arbitrary-rate setting would outlive the new
        // rate: with no input rate bits the input follows the output.
        wanted.c_cflag &= ~static_cast<tcflag_t>(CIBAUD);
        cfsetispeed(&wanted, speed);
        cfsetospeed(&wanted, speed);
    }
    if (tcsetattr(fd, TCSANOW, &wanted) != 0) {
        reason = Reason("line setting refused", errno);
        return false;
    }
    if (!standard && !posix::SetArbitraryRate(fd, line.Baud)) {
        reason = Reason("rate refused", errno);
        return false;
    }

    termios taken{};
    uint32_t inRate = 0;
    uint32_t outRate = 0;
    if (tcgetattr(fd, &taken) != 0 || !posix::ReadRates(fd, inRate, outRate)) {
        reason = Reason("line setting unreadable", errno);
        return false;
    }
    if ((taken.c_cflag & kLineFlags) != (wanted.c_cflag & kLineFlags)) {
        reason = "line setting not taken";
        return false;
    }
    // An input rate of 0 means "same as output".
    if (outRate != line.Baud || (inRate != line.Baud && inRate != 0) ||
        (standard && cfgetospeed(&taken) != speed)) {
        reason = "rate not taken";
        return false;
    }
    return true;
}

bool PosixPort::SetLine(const LineSetting& line, std::string* reason) {
    std::string why;
    if (gone_) {
        why = "the device is gone";
    } else if (ApplyLine(fd_, saved_, line, why)) {
        line_ = line;
        return true;
    }
    if (reason) *reason = why;
    return false;
}

}  // namespace

std::unique_ptr<PortBackend> OpenPortBackend(const std::string& path, const LineSetting& line,
                                             std::string* reason, PortOpenFault* fault) {
    std::string why;
    PortOpenFault kind = PortOpenFault::Other;
    auto fail = [&](int fd, const termios* restore, const posix::SavedLine* restoreLine) {
        if (restoreLine && !posix::RestoreLine(fd, *restoreLine) && restore)
            tcsetattr(fd, TCSANOW, restore);
        if (restore) ioctl(fd, TIOCNXCL);
        if (fd >= 0) ::close(fd);
        if (reason) *reason = why;
        if (fault) *fault = kind;
        return std::unique_ptr<PortBackend>();
    };

    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        kind = OpenFault(errno);
        why = Reason("cannot open", errno);
        return fail(-1, nullptr, nullptr);
    }
    // TIOCEXCL keeps other programs out unless they run as root; the lock covers that.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) kind = PortOpenFault::InUse;
        why = Reason("port in use", errno);
        return fail(fd, nullptr, nullptr);
    }
    termios saved{};
    posix::SavedLine savedLine;
    if (tcgetattr(fd, &saved) != 0 || !posix::SaveLine(fd, savedLine)) {
        why = Reason("not a serial port", errno);
        return fail(fd, nullptr, nullptr);
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        why = Reason("cannot take the port exclusively", errno);
        return fail(fd, nullptr, nullptr);
    }
    if (!ApplyLine(fd, saved, line, why)) return fail(fd, &saved, &savedLine);
    // Every open starts with an empty input queue.
    if (tcflush(fd, TCIFLUSH) != 0) {
        why = Reason("cannot flush input", errno);
        return fail(fd, &saved, &savedLine);
    }
    const posix::WakeFds stop = posix::OpenWakeFds();
    if (stop.Read < 0) {
        why = Reason("no stop event", errno);
        return fail(fd, &saved, &savedLine);
    }
    return std::make_unique<PosixPort>(fd, stop, line, saved, savedLine);
}

}  // namespace orvo
