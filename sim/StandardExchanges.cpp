// The main screen's exchanges: version text, screen capture and the probe.

#include "sim/Exchanges.h"
#include "sim/UnitSim.h"

namespace orvo::sim {

namespace {

// The unit's answer to a probe carrying its probe word: one byte.
constexpr uint8_t kProbeAnswer = 0x01;

}  // namespace

void InstallStandardExchanges(UnitSim& sim) {
    sim.RegisterHandler(Command::Version, [](const Request&, UnitContext& ctx) {
        const std::string text = ctx.Sim().Config().VersionText;
        ctx.Reply(Command::Version, std::vector<uint8_t>(text.begin(), text.end()));
    });
    sim.RegisterHandler(Command::Capture, [](const Request&, UnitContext& ctx) {
        const SimConfig c = ctx.Sim().Config();
        ctx.Reply(Command::Capture,
                  c.CapturePayload.empty() ? TestPicture(c.CaptureLength) : c.CapturePayload);
    });
    // The probe is also how a user data transfer finds the unit's rate, so the answer goes
    // back at the rate the request was heard at, not at the answer rate.
    sim.RegisterHandler(Command::Probe, [](const Request& r, UnitContext& ctx) {
        if (r.Param() != kProbeWord) return;
        ctx.ReplyAt(r.Rate, Command::Probe, {kProbeAnswer});
    });
}

}  // namespace orvo::sim
