#pragma once
// The platform-free face of one open serial port. SerialClass parses the line setting and
// hands it to the platform's opener; TRead waits and reads through this interface, and the
// user-interface thread writes and purges through it at the same time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "link/DrainWatch.h"
#include "link/PortOpenFailure.h"

namespace orvo {

// One line setting, as the mode text "115200,N,8,2," gives it.
struct LineSetting {
    uint32_t Baud = 0;
    char Parity = 'N';  // N, E, O, M (mark) or S (space), upper case
    uint16_t DataBits = 8;
    uint16_t StopBits = 1;
};

// Our own reading of a mode text in the classic "rate,parity,data,stop" form, a final comma
// allowed: a positive decimal rate, parity N/E/O/M/S in either case, 5 to 8 data bits and 1 or
// 2 stop bits. False for anything else. Does not block.
bool ParseModeText(std::string_view text, LineSetting& line);

enum class PortWait { Data, Stop, HangUp };

// How a wait for the driver to send everything ended: it had nothing left when asked, it
// emptied during the wait, or the wait failed (see Drain).
enum class DrainResult { WasEmpty, Emptied, Failed };

class PortBackend {
  public:
    virtual ~PortBackend() = default;

    // Receive thread. Blocks until input waits, a stop was requested or the device is gone.
    // A stop request made at any moment before or during the wait ends it.
    virtual PortWait WaitForInput() = 0;
    // Receive thread. Blocks until a stop has been requested; used once the device is gone.
    virtual void WaitForStop() = 0;
    // Receive thread. Blocks for about `us` microseconds, less when a stop is requested;
    // true when it was.
    virtual bool WaitForStopFor(uint32_t us) = 0;
    // Receive thread. Does not block: the number of bytes read (0 when none waits), or -1
    // when the device failed or hung up. Once the device is seen gone, writes fail at once.
    virtual int32_t ReadAvailable(uint8_t* out, uint32_t capacity) = 0;

    // Any thread. Does not block; wakes WaitForInput and WaitForStop for good.
    virtual void RequestStop() = 0;

    // User-interface thread. Blocks until the driver holds every byte (not until the line has
    // carried them), and gives up when the driver has taken nothing for twice the line time of
    // what is left plus kWriteMarginMs. False when the port refuses the write, is gone, a stop
    // was requested, that time ran out, or the write turn asked to give up.
    virtual bool Write(const uint8_t* data, uint32_t count) = 0;
    // User-interface thread. Blocks until the driver reports that it has sent everything it
    // was given (as far as it can tell: a pseudo-terminal, or an adapter that cannot see its
    // own buffer, says so at once), bounded and cut as Write is.
    virtual DrainResult Drain() = 0;
    // User-interface thread. Applies a line setting to the open port without closing it: the
    // input queue and the receive thread's wait are kept. Call it once the driver has sent
    // everything (Drain). Does not block. False, with the reason in *reason if given, when the
    // port refuses the setting or does not take it; the port's setting is then unknown.
    virtual bool SetLine(const LineSetting& line, std::string* reason) = 0;
    // User-interface thread. Abandons pending output. Does not block.
    virtual void PurgeTx() = 0;
    // User-interface thread. Drops what waits in the driver's input queue, as an open does.
    // Does not block.
    virtual void PurgeRx() = 0;

    // The writer's turn while a Write or Drain waits for the line: called on the writing thread at
    // least every kWriteTurnMs of such a wait; returning false ends the Write with false.
    // Set by the port object before the first Write. Does not block.
    void SetWriteTurn(std::function<bool()> turn) { writeTurn_ = std::move(turn); }

    // Any thread. What stands behind the device (see PortKind). Does not block.
    virtual PortKind Kind() const { return PortKind::Unknown; }
    // Any thread. The device has gone (hung up, its node vanished), as a read, write or wait
    // found. Does not block.
    virtual bool DeviceGone() const { return false; }

    // User-interface thread. A remark of the last Write or Drain for the trace (how the driver
    // was judged), given once; empty when there is none. Does not block.
    std::string TakeNote() { return std::exchange(note_, {}); }

  protected:
    // For backends: the turn's answer (true when none is set).
    bool WriteTurn() const { return !writeTurn_ || writeTurn_(); }
    void SetNote(std::string note) { note_ = std::move(note); }

  private:
    std::function<bool()> writeTurn_;
    std::string note_;
};

// Longest wait of a Write or Drain between two write turns, and its margin beyond the line
// time.
inline constexpr uint32_t kWriteTurnMs = 20;
inline constexpr uint32_t kWriteMarginMs = 2000;

// The device COMn names when nothing maps it: /dev/ttyS(n-1) on Linux, \\.\COMn on Windows.
// Does not block.
std::string DefaultDevicePath(uint16_t port);

// Opens the device at path exclusively with the given line setting and an empty input queue.
// Blocks only for the open itself. Nullptr on failure, with the reason in *reason and its kind
// in *fault if given.
std::unique_ptr<PortBackend> OpenPortBackend(const std::string& path, const LineSetting& line,
                                             std::string* reason = nullptr,
                                             PortOpenFault* fault = nullptr);

}  // namespace orvo
