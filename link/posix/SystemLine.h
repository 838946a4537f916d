#pragma once
// What the POSIX port backend asks of the system's own half: the complete line state and
// rates beyond the classic table, and the precise sleep of the line clock. Linux fills it in
// link/linux/ (termios2 with BOTHER, kept apart because the kernel's termios header and the C
// library's <termios.h> cannot be included together; this header includes neither).

#include <array>
#include <cstdint>

namespace orvo::posix {

// A port's complete line state as the kernel holds it, rates included.
struct SavedLine {
    alignas(8) std::array<unsigned char, 64> Raw{};
    bool Valid = false;
};

// Reads the line state. Does not block. False when the descriptor is no terminal.
bool SaveLine(int fd, SavedLine& saved);
// Puts a saved line state back at once. Does not block.
bool RestoreLine(int fd, const SavedLine& saved);
// Sets both directions to any rate in bits per second (BOTHER). Does not block.
bool SetArbitraryRate(int fd, uint32_t baud);
// The rates the kernel reports (c_ispeed, c_ospeed). Does not block.
bool ReadRates(int fd, uint32_t& input, uint32_t& output);

// Sleeps until the monotonic clock reads deadlineNs, as close to it as the system wakes a
// thread. Blocks until then.
void SleepUntilMonotonicNs(int64_t deadlineNs);

}  // namespace orvo::posix
