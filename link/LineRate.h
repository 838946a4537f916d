#pragma once
// The line's time arithmetic: how many bits a character takes at a line setting, and how long
// the line needs to carry a number of characters.

#include <compare>
#include <cstdint>

namespace orvo {

// A line setting as far as its speed goes.
struct LineRate {
    int32_t Baud = 0;
    uint16_t StopBits = 1;
    uint16_t DataBits = 8;
    char Parity = 'N';

    // Start bit, data bits, a parity bit unless none, stop bits.
    uint32_t BitsPerChar() const;
    // Characters per second the line carries (0 for a rate of 0 or less).
    double CharsPerSecond() const;
    auto operator<=>(const LineRate&) const = default;
};

// Seconds the line needs for `bytes` characters at `rate` (0 for no rate).
double WireSeconds(uint64_t bytes, const LineRate& rate);

}  // namespace orvo
