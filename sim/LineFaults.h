#pragma once
// The faults of the line itself, counted in bytes received from the program: the unit
// vanishes (the cable is pulled), stops reading (a stuck adapter), or floods the line with
// random bytes (a noisy line or a babbling unit).
//
// Not thread-safe: it belongs to the simulation thread.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace orvo::sim {

struct SimConfig;
class UnitContext;

class LineFaults {
  public:
    // Takes the fault settings of the configuration (read again on every pass).
    void Configure(const SimConfig& config);
    // Counts bytes the unit received from the program.
    void Received(uint64_t bytes) { total_ += bytes; }
    // How many more bytes the unit takes from the terminal, of which it has taken `taken`,
    // before it stops reading (SIZE_MAX: no limit).
    size_t ReadAllowance(uint64_t taken) const;
    // Arms the vanish and flood faults once their byte counts have come: vanish runs on the
    // simulation thread the vanish delay later, the flood starts its delay later.
    void Arm(UnitContext& ctx, std::function<void()> vanish);

  private:
    uint64_t total_ = 0;
    uint64_t vanishAfter_ = 0;
    uint32_t vanishDelayMs_ = 0;
    uint64_t stopReadingAfter_ = 0;
    uint64_t floodAfter_ = 0;
    uint32_t floodDelayMs_ = 0;
    uint32_t floodMs_ = 0;
    bool vanishArmed_ = false;
    bool floodArmed_ = false;
};

// The flood fault: random bytes at the pace of the terminal's rate for ms, from now on, in
// ticks of a millisecond on the simulation thread.
void StartFlood(UnitContext& ctx, uint32_t ms);

}  // namespace orvo::sim
