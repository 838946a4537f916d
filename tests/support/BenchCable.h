#pragma once
// A cable of a station's bench, with a simulated unit on it now and then: plugged in (it
// answers, with its own version text and user data) or taken away (it answers nothing). The
// port is a link that stays while units come and go; the program opens it by that name.

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "sim/UnitSim.h"
#include "sim/UpdateUnit.h"
#include "sim/UserDataUnit.h"

namespace orvo::test {

class BenchCable {
  public:
    using Steady = std::chrono::steady_clock;

    // Starts with no unit on the cable; Started() says whether the link is there.
    explicit BenchCable(const std::string& link, sim::UpdateSettings update = {})
        : sim_(Config(link)), update_(sim_, update), data_(sim_) {
        started_ = sim_.Start();
        TakeAway();
    }
    ~BenchCable() { sim_.Stop(); }
    BenchCable(const BenchCable&) = delete;
    BenchCable& operator=(const BenchCable&) = delete;

    bool Started() const { return started_; }
    const std::string& Port() const { return sim_.LinkPath(); }
    sim::UnitSim& Sim() { return sim_; }
    sim::UpdateUnit& Update() { return update_; }
    sim::UserDataUnit& Data() { return data_; }

    void PlugIn(const std::string& version, std::vector<uint8_t> block = {}) {
        sim_.SetVersionText(version);
        data_.ChangeSettings([&](sim::UserDataSettings& s) { s.Block = std::move(block); });
        sim_.ClearFaults();
    }
    void TakeAway() {
        sim_.SetFault(sim::Fault::NoAnswer, 1 << 30);
        away_ = Steady::now();
    }
    // The station has seen the unit go and watches for the next: the third version request
    // since it was taken away has come (two unanswered ones, 2 s apart, end the departure).
    bool StationSawItGo(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto deadline = Steady::now() + timeout;
        while (VersionRequestsSince(away_) < 3) {
            if (Steady::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    bool WaitForReads(uint32_t reads,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return data_.WaitFor([reads](const sim::UserDataRecord& r) { return r.Reads >= reads; },
                             timeout);
    }
    size_t VersionRequestsSince(Steady::time_point since = {}) const {
        size_t asked = 0;
        for (const sim::Request& r : sim_.Requests())
            asked += r.Command() == 0 && r.LastByte > since;
        return asked;
    }

  private:
    static sim::SimConfig Config(const std::string& link) {
        sim::SimConfig config = sim::SimConfig::Quillfern();
        config.LinkPath = link;
        config.Pace = true;
        return config;
    }

    sim::UnitSim sim_;
    sim::UpdateUnit update_;
    sim::UserDataUnit data_;
    Steady::time_point away_{};
    bool started_ = false;
};

}  // namespace orvo::test
