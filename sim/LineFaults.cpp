// The line faults. The flood sends random bytes, as fast as the line carries them at the
// terminal's present rate, for a while; its seed is fixed, so a run can be repeated byte for
// byte.

#include "sim/LineFaults.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "sim/UnitSim.h"

namespace orvo::sim {

namespace {

constexpr auto kTick = std::chrono::milliseconds(1);
constexpr uint32_t kBitsPerByte = 10;  // start, 8 data, 1 stop: the most a byte can be

struct Flood {
    std::mt19937 Random{20050302u};
    std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point End;
    uint64_t Sent = 0;
};

void FloodTick(const std::shared_ptr<Flood>& flood, UnitContext& ctx) {
    const auto now = std::chrono::steady_clock::now();
    const int32_t rate = ctx.Sim().CurrentRate();
    if (rate > 0) {
        const auto elapsedUs =
            std::chrono::duration_cast<std::chrono::microseconds>(now - flood->Start).count();
        const uint64_t due = static_cast<uint64_t>(elapsedUs) * static_cast<uint64_t>(rate) /
                             kBitsPerByte / 1000000u;
        if (due > flood->Sent) {
            std::vector<uint8_t> bytes(due - flood->Sent);
            for (uint8_t& b : bytes) b = static_cast<uint8_t>(flood->Random());
            flood->Sent = due;
            ctx.SendRaw(std::move(bytes), rate, std::chrono::milliseconds(0));
        }
    }
    if (now < flood->End) ctx.After(kTick, [flood](UnitContext& c) { FloodTick(flood, c); });
}

}  // namespace

void LineFaults::Configure(const SimConfig& c) {
    vanishAfter_ = c.VanishAfterBytes;
    vanishDelayMs_ = c.VanishDelayMs;
    stopReadingAfter_ = c.StopReadingAfterBytes;
    floodAfter_ = c.FloodAfterBytes;
    floodDelayMs_ = c.FloodDelayMs;
    floodMs_ = c.FloodMs;
}

size_t LineFaults::ReadAllowance(uint64_t taken) const {
    if (stopReadingAfter_ == 0) return SIZE_MAX;
    return taken >= stopReadingAfter_ ? 0 : static_cast<size_t>(stopReadingAfter_ - taken);
}

void LineFaults::Arm(UnitContext& ctx, std::function<void()> vanish) {
    if (vanishAfter_ != 0 && !vanishArmed_ && total_ >= vanishAfter_) {
        vanishArmed_ = true;
        ctx.After(std::chrono::milliseconds(vanishDelayMs_),
                  [vanish = std::move(vanish)](UnitContext&) { vanish(); });
    }
    if (floodAfter_ != 0 && !floodArmed_ && total_ >= floodAfter_) {
        floodArmed_ = true;
        const uint32_t ms = floodMs_;
        ctx.After(std::chrono::milliseconds(floodDelayMs_),
                  [ms](UnitContext& c) { StartFlood(c, ms); });
    }
}

void StartFlood(UnitContext& ctx, uint32_t ms) {
    auto flood = std::make_shared<Flood>();
    flood->End = flood->Start + std::chrono::milliseconds(ms);
    FloodTick(flood, ctx);
}

}  // namespace orvo::sim
