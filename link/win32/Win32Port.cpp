// The serial port on Windows: an exclusive overlapped handle, the line setting in a device
// control record built from our own reading of the mode text, and an overlapped read that is
// waited for together with the stop event. With the time-outs set here Windows ends a read at
// once with what has arrived, and the thread then waits for a received character; Wine's
// serial layer instead keeps the read pending until bytes arrive. Both end in the same wait.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "link/PortBackend.h"
#include "platform/win32/Wide.h"

namespace orvo {
namespace {

using platform::win32::Widen;

constexpr DWORD kInputQueue = 100000;
constexpr DWORD kOutputQueue = 2000000;
constexpr DWORD kReadPiece = 999;
// Writes pending in the driver beyond this many bytes make the next write wait: the port
// object keeps its lead on the line short by itself, this only bounds what is in flight.
constexpr uint64_t kMostInFlight = kOutputQueue;

std::string Reason(const char* what, DWORD error) {
    char text[256] = {};
    DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' ||
                     text[n - 1] == '.'))
        text[--n] = '\0';
    std::string reason = std::string(what) + " (error " + std::to_string(error);
    if (n > 0) reason += ": " + std::string(text, n);
    return reason + ")";
}

// "COM12" names the device \\.\COM12; a name in the device namespace is used as given.
std::string DeviceName(const std::string& path) {
    if (path.size() > 3 && (path.rfind("COM", 0) == 0 || path.rfind("com", 0) == 0))
        return "\\\\.\\" + path;
    return path;
}

DCB LineRecord(const LineSetting& line) {
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = line.Baud;
    dcb.fBinary = TRUE;
    dcb.fParity = line.Parity == 'N' ? FALSE : TRUE;
    // No flow control of any kind; DTR and RTS raised, as a terminal device leaves them open.
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.ByteSize = static_cast<BYTE>(line.DataBits);
    switch (line.Parity) {
        case 'E':
            dcb.Parity = EVENPARITY;
            break;
        case 'O':
            dcb.Parity = ODDPARITY;
            break;
        case 'M':
            dcb.Parity = MARKPARITY;
            break;
        case 'S':
            dcb.Parity = SPACEPARITY;
            break;
        default:
            dcb.Parity = NOPARITY;
            break;
    }
    dcb.StopBits = line.StopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    return dcb;
}

// The kind of an open's failure. Windows says "access denied" for a port another program
// holds.
PortOpenFault OpenFault(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_UNIT:
        case ERROR_DEVICE_NOT_CONNECTED:
            return PortOpenFault::NoDevice;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return PortOpenFault::InUse;
        default:
            return PortOpenFault::Other;
    }
}

// What the port had before the open, put back at the close where it could be read.
struct SavedState {
    bool HasTimeouts = false;
    COMMTIMEOUTS Timeouts{};
    bool HasLine = false;
    DCB Line{};
};

class Event {
  public:
    Event() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() {
        if (handle_) CloseHandle(handle_);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE Get() const { return handle_; }

  private:
    HANDLE handle_;
};

class Win32Port final : public PortBackend {
  public:
    Win32Port(HANDLE port, SavedState saved, const LineSetting& line)
        : port_(port), saved_(saved), line_(line) {
        readOv_.hEvent = readEvent_.Get();
        waitOv_.hEvent = waitEvent_.Get();
    }

    bool Ready() const { return stop_.Get() && readEvent_.Get() && waitEvent_.Get(); }

    ~Win32Port() override {
        // The receive thread has ended; a read it left in flight is cancelled and waited for,
        // since it writes into this object. Output already written still goes out.
        if (readPending_) {
            DWORD n = 0;
            CancelIoEx(port_, &readOv_);
            GetOverlappedResult(port_, &readOv_, &n, TRUE);
        }
        // Output of a write given up on may never leave; the close would wait for it, so it
        // is dropped first. A write still in flight here is one nobody waited for: it goes too,
        // and its record is collected before it is freed.
        if (abandoned_ || !inFlight_.empty()) PurgeTx();
        if (saved_.HasLine) SetCommState(port_, &saved_.Line);
        if (saved_.HasTimeouts) SetCommTimeouts(port_, &saved_.Timeouts);
        CloseHandle(port_);
    }

    PortWait WaitForInput() override {
        for (;;) {
            if (WaitForSingleObject(stop_.Get(), 0) == WAIT_OBJECT_0) return PortWait::Stop;
            if (at_ < have_) return PortWait::Data;
            if (!readPending_) {
                const int32_t got = StartRead();
                if (got < 0) return PortWait::HangUp;
                if (got > 0) return PortWait::Data;
                if (!readPending_) {
                    // Nothing had arrived: wait for a character.
                    const PortWait wait = WaitForCharacter();
                    if (wait != PortWait::Data) return wait;
                    continue;
                }
            }
            const HANDLE both[2] = {stop_.Get(), readEvent_.Get()};
            const DWORD woke = WaitForMultipleObjects(2, both, FALSE, INFINITE);
            if (woke == WAIT_OBJECT_0) return PortWait::Stop;
            if (woke != WAIT_OBJECT_0 + 1) {
                gone_ = true;
                return PortWait::HangUp;
            }
            const int32_t got = FinishRead();
            if (got < 0) return PortWait::HangUp;
            if (got > 0) return PortWait::Data;
        }
    }

    void WaitForStop() override { WaitForSingleObject(stop_.Get(), INFINITE); }

    bool WaitForStopFor(uint32_t us) override {
        return WaitForSingleObject(stop_.Get(), (us + 999) / 1000) == WAIT_OBJECT_0;
    }

    int32_t ReadAvailable(uint8_t* out, uint32_t capacity) override {
        if (at_ == have_) {
            const int32_t got = readPending_ ? FinishRead() : StartRead();
            if (got <= 0) return got;
        }
        const uint32_t n = have_ - at_ < capacity ? have_ - at_ : capacity;
        std::memcpy(out, piece_ + at_, n);
        at_ += n;
        if (at_ == have_) at_ = have_ = 0;
        return static_cast<int32_t>(n);
    }

    void RequestStop() override { SetEvent(stop_.Get()); }

    bool Write(const uint8_t* data, uint32_t count) override {
        if (gone_) return false;
        if (WriteQueued(data, count)) return true;
        abandoned_ = true;
        return false;
    }

    DrainResult Drain() override {
        if (gone_) return DrainResult::Failed;
        bool waited = !inFlight_.empty();
        if (!Collect(0)) {
            abandoned_ = true;
            return DrainResult::Failed;
        }
        // The driver's queue empties at the line's pace; it is watched rather than flushed,
        // so that a stop and the writer's turn still get their say.
        uint64_t deadline = GetTickCount64() + kWriteMarginMs;
        DWORD before = MAXDWORD;
        for (;;) {
            DWORD errors = 0;
            COMSTAT status{};
            if (!ClearCommError(port_, &errors, &status)) {
                Failed(GetLastError());
                return DrainResult::Failed;
            }
            if (status.cbOutQue == 0) break;
            waited = true;
            if (status.cbOutQue < before) {
                deadline = std::max(deadline, GetTickCount64() + GiveUpMs(status.cbOutQue));
                before = status.cbOutQue;
            }
            const DWORD slice = std::min<DWORD>(LineTimeMs(status.cbOutQue) + 1, kWriteTurnMs);
            if (WaitForSingleObject(stop_.Get(), slice) == WAIT_OBJECT_0 || !WriteTurn() ||
                GetTickCount64() >= deadline) {
                abandoned_ = true;
                return DrainResult::Failed;
            }
        }
        // What is left sits in the port's own buffer: the flush returns once it has gone out.
        if (!FlushFileBuffers(port_)) {
            Failed(GetLastError());
            return DrainResult::Failed;
        }
        return waited ? DrainResult::Emptied : DrainResult::WasEmpty;
    }

    bool SetLine(const LineSetting& line, std::string* reason) override {
        DCB dcb = LineRecord(line);
        if (gone_ || !SetCommState(port_, &dcb)) {
            if (reason)
                *reason =
                    gone_ ? "the device is gone" : Reason("line setting refused", GetLastError());
            return false;
        }
        line_ = line;
        return true;
    }

    // The receive thread's read stays pending; it ends later with what comes after.
    void PurgeRx() override { PurgeComm(port_, PURGE_RXCLEAR); }

    bool DeviceGone() const override { return gone_; }

    void PurgeTx() override {
        PurgeComm(port_, PURGE_TXABORT | PURGE_TXCLEAR);
        // The aborted writes end at once; their records are collected before they go.
        for (const auto& pending : inFlight_) {
            DWORD n = 0;
            GetOverlappedResult(port_, &pending->Ov, &n, TRUE);
        }
        inFlight_.clear();
        inFlightBytes_ = 0;
    }

  private:
    // One overlapped write the driver holds: its own copy of the bytes, record and event.
    struct PendingWrite {
        std::vector<uint8_t> Bytes;
        OVERLAPPED Ov{};
        Event Done;
    };

    // Hands the bytes to the driver as one overlapped write and returns while it is pending,
    // once the writes in flight before it are few enough. False when it was refused or given
    // up on.
    bool WriteQueued(const uint8_t* data, uint32_t count) {
        if (count == 0) return true;
        if (!Collect(kMostInFlight)) return false;
        auto pending = std::make_unique<PendingWrite>();
        if (!pending->Done.Get()) return Failed(GetLastError());
        pending->Bytes.assign(data, data + count);
        pending->Ov.hEvent = pending->Done.Get();
        DWORD written = 0;
        if (WriteFile(port_, pending->Bytes.data(), count, &written, &pending->Ov))
            return written == count;
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) return Failed(error);
        inFlightBytes_ += count;
        inFlight_.push_back(std::move(pending));
        if (inFlight_.size() == 1) writeDeadline_ = GetTickCount64() + GiveUpMs(count);
        return true;
    }

    // Collects the writes in flight that have ended, and waits (in slices, with the stop event
    // and the writer's turn between them) until no more than `most` bytes are in flight. A
    // write gives up when the line has taken nothing for twice the line time of what is in
    // flight plus the margin. False when a write failed or was given up on.
    bool Collect(uint64_t most) {
        while (!inFlight_.empty()) {
            PendingWrite& oldest = *inFlight_.front();
            DWORD written = 0;
            if (GetOverlappedResult(port_, &oldest.Ov, &written, FALSE)) {
                if (written != oldest.Bytes.size()) return false;
                inFlightBytes_ -= oldest.Bytes.size();
                inFlight_.pop_front();
                // The line took a whole write: the bound starts afresh for what is left.
                writeDeadline_ = GetTickCount64() + GiveUpMs(inFlightBytes_);
                continue;
            }
            const DWORD error = GetLastError();
            if (error != ERROR_IO_INCOMPLETE) return Failed(error);
            if (inFlightBytes_ <= most) return true;
            const HANDLE both[2] = {oldest.Done.Get(), stop_.Get()};
            const DWORD woke = WaitForMultipleObjects(2, both, FALSE, kWriteTurnMs);
            if (woke == WAIT_OBJECT_0) continue;
            if (woke == WAIT_TIMEOUT && WriteTurn() && GetTickCount64() < writeDeadline_) continue;
            PurgeTx();
            return false;
        }
        return true;
    }

    // Starts a read of up to one piece: the number of bytes it got at once, 0 when it got none
    // or is still pending (readPending_), -1 when the device is gone.
    int32_t StartRead() {
        ResetEvent(readEvent_.Get());
        DWORD n = 0;
        if (ReadFile(port_, piece_, kReadPiece, &n, &readOv_)) {
            at_ = 0;
            have_ = n;
            return static_cast<int32_t>(n);
        }
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            readPending_ = true;
            return 0;
        }
        if (error == ERROR_OPERATION_ABORTED) return 0;  // a purge ended it
        gone_ = true;
        return -1;
    }

    // Collects the pending read without waiting: its byte count (0 while it still waits or
    // when it ended empty), -1 when the device is gone.
    int32_t FinishRead() {
        DWORD n = 0;
        if (!GetOverlappedResult(port_, &readOv_, &n, FALSE)) {
            const DWORD error = GetLastError();
            if (error == ERROR_IO_INCOMPLETE) return 0;
            readPending_ = false;
            if (error == ERROR_OPERATION_ABORTED) return 0;
            gone_ = true;
            return -1;
        }
        readPending_ = false;
        at_ = 0;
        have_ = n;
        return static_cast<int32_t>(n);
    }

    // Waits for a received character or the stop. A character that arrived after the read
    // is in the port's event history and ends the wait at once. Data also when the wait
    // cannot be made: the next read tells whether the device is gone, after a pause that
    // keeps a driver refusing waits from costing a processor.
    PortWait WaitForCharacter() {
        ResetEvent(waitEvent_.Get());
        events_ = 0;
        if (WaitCommEvent(port_, &events_, &waitOv_)) return PortWait::Data;
        if (GetLastError() != ERROR_IO_PENDING) {
            return WaitForSingleObject(stop_.Get(), 1) == WAIT_OBJECT_0 ? PortWait::Stop
                                                                        : PortWait::Data;
        }
        const HANDLE both[2] = {stop_.Get(), waitEvent_.Get()};
        const DWORD woke = WaitForMultipleObjects(2, both, FALSE, INFINITE);
        if (woke != WAIT_OBJECT_0 + 1) {
            // A stop: end the wait and let the port finish with the record before it goes.
            SetCommMask(port_, 0);
            CancelIoEx(port_, &waitOv_);
            DWORD n = 0;
            GetOverlappedResult(port_, &waitOv_, &n, TRUE);
            return PortWait::Stop;
        }
        DWORD n = 0;
        if (!GetOverlappedResult(port_, &waitOv_, &n, FALSE) &&
            WaitForSingleObject(stop_.Get(), 1) == WAIT_OBJECT_0)
            return PortWait::Stop;
        return PortWait::Data;
    }

    bool Failed(DWORD error) {
        // A device that went away fails every call from now on.
        if (error != ERROR_OPERATION_ABORTED) gone_ = true;
        return false;
    }

    // A write gives up when the line has taken nothing for twice the line time of what is
    // left plus the margin.
    uint64_t GiveUpMs(uint64_t count) const {
        return 2 * uint64_t{LineTimeMs(count)} + kWriteMarginMs;
    }

    DWORD LineTimeMs(uint64_t count) const {
        const uint64_t bits =
            1u + line_.DataBits + (line_.Parity == 'N' ? 0u : 1u) + line_.StopBits;
        const uint64_t ms = (uint64_t{count} * bits * 1000 + line_.Baud - 1) / line_.Baud;
        return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(ms);
    }

    HANDLE port_;
    SavedState saved_;
    LineSetting line_;
    Event stop_;
    Event readEvent_;
    Event waitEvent_;
    OVERLAPPED readOv_{};
    OVERLAPPED waitOv_{};
    DWORD events_ = 0;
    bool readPending_ = false;  // receive thread only, and the destructor after it
    uint8_t piece_[kReadPiece] = {};
    uint32_t at_ = 0;
    uint32_t have_ = 0;
    std::atomic<bool> gone_{false};
    // User-interface thread only, and the destructor after it.
    bool abandoned_ = false;
    std::deque<std::unique_ptr<PendingWrite>> inFlight_;
    uint64_t inFlightBytes_ = 0;
    uint64_t writeDeadline_ = 0;
};

}  // namespace

std::string DefaultDevicePath(uint16_t port) {
    return "\\\\.\\COM" + std::to_string(port);
}

std::unique_ptr<PortBackend> OpenPortBackend(const std::string& path, const LineSetting& line,
                                             std::string* reason, PortOpenFault* fault) {
    SavedState saved;
    HANDLE port = INVALID_HANDLE_VALUE;
    auto fail = [&](const char* what, DWORD error) {
        if (fault) *fault = OpenFault(error);
        if (port != INVALID_HANDLE_VALUE) {
            if (saved.HasLine) SetCommState(port, &saved.Line);
            if (saved.HasTimeouts) SetCommTimeouts(port, &saved.Timeouts);
            CloseHandle(port);
        }
        if (reason) *reason = Reason(what, error);
        return std::unique_ptr<PortBackend>();
    };

    // Not shared: a second opener, in this program or another, is refused.
    port = CreateFileW(Widen(DeviceName(path)).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return fail(error == ERROR_ACCESS_DENIED ? "port in use" : "cannot open", error);
    }
    if (GetFileType(port) != FILE_TYPE_CHAR) return fail("not a serial port", ERROR_BAD_DEVICE);
    if (!SetupComm(port, kInputQueue, kOutputQueue))
        return fail("driver queues refused", GetLastError());
    // Some drivers cannot report their present state; then there is nothing to put back.
    saved.HasTimeouts = GetCommTimeouts(port, &saved.Timeouts) != 0;
    saved.Line.DCBlength = sizeof saved.Line;
    saved.HasLine = GetCommState(port, &saved.Line) != 0;

    COMMTIMEOUTS timeouts{};
    // A read returns at once with the bytes already received; writes have no time-out.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    if (!SetCommTimeouts(port, &timeouts)) return fail("time-outs refused", GetLastError());
    DCB dcb = LineRecord(line);
    if (!SetCommState(port, &dcb)) return fail("line setting refused", GetLastError());
    if (!SetCommMask(port, EV_RXCHAR)) return fail("port events refused", GetLastError());
    // Every open starts with an empty input queue.
    if (!PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR))
        return fail("cannot flush input", GetLastError());

    auto opened = std::make_unique<Win32Port>(port, saved, line);
    if (!opened->Ready()) {
        const DWORD error = GetLastError();
        opened.reset();  // closes the port and puts back its state
        if (reason) *reason = Reason("no events", error);
        if (fault) *fault = PortOpenFault::Other;
        return nullptr;
    }
    return opened;
}

}  // namespace orvo
