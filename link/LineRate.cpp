#include "link/LineRate.h"

namespace orvo {

uint32_t LineRate::BitsPerChar() const {
    return 1u + DataBits + (Parity == 'N' || Parity == 'n' ? 0u : 1u) + StopBits;
}

double LineRate::CharsPerSecond() const {
    return Baud <= 0 ? 0.0 : double(Baud) / BitsPerChar();
}

double WireSeconds(uint64_t bytes, const LineRate& rate) {
    const double cps = rate.CharsPerSecond();
    return cps <= 0 ? 0.0 : double(bytes) / cps;
}

}  // namespace orvo
