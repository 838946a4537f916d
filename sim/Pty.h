#pragma once
// The pseudo-terminal under the simulated unit. This header holds no platform type; the
// descriptors are plain ints and the line setting is read through the system's own half
// (sim/linux/Pty.cpp: the kernel's termios2).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

namespace orvo::sim {

struct PtyPair {
    int Master = -1;  // the unit's end, non-blocking, in packet mode
    int Slave = -1;   // kept open for the unit's whole life: the program may close freely
    std::string SlavePath;
};

struct LineSetting {
    int32_t Rate = 0;
    uint16_t StopBits = 1;
    uint16_t DataBits = 8;
    bool Parity = false;

    bool operator==(const LineSetting&) const = default;
    // 1 start bit + data bits + parity + stop bits.
    uint32_t BitsPerByte() const { return 1u + DataBits + (Parity ? 1u : 0u) + StopBits; }
    // How long one byte of this framing is on the line at `rate`.
    std::chrono::nanoseconds ByteTime(int32_t rate) const {
        return std::chrono::nanoseconds(1'000'000'000LL * BitsPerByte() /
                                        std::max<int64_t>(rate, 1));
    }
};

// Opens a pair, sets the slave raw without echo at the given rate and 1 stop bit, and puts
// the master into packet mode so that every change of the line setting wakes its reader.
// False with nothing left open on failure.
bool OpenPty(int32_t initialRate, PtyPair& pty);
void ClosePty(PtyPair& pty);
// The setting now in force on the slave. *notifying tells whether a change of it still wakes
// the master's reader: a program that sets the local flags wholesale (Wine's serial layer
// does) clears EXTPROC. Does not block.
bool ReadLineSetting(int slave, LineSetting& setting, bool* notifying = nullptr);

// Packet mode: a read on the master gives either this byte followed by data, or one status
// byte alone.
inline constexpr uint8_t kPacketData = 0;

}  // namespace orvo::sim
