// A signal during each command of the real executable, against the simulated unit on a
// pseudo-terminal: the run says "Interrupted." (after an update, that the unit may still be
// busy) and nothing that reads like a fault of the unit, on stderr and in its job record.

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "sim/UnitSim.h"
#include "sim/UpdateUnit.h"
#include "sim/UserDataUnit.h"
#include "support/SignalOnRequest.h"
#include "support/Subprocess.h"
#include "support/TestSupport.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kBusyNote =
    "The unit may still be busy with the unfinished update; run the update again.";

// What the screens say of a unit that failed them; an interrupt is none of these.
constexpr const char* kFaultTexts[] = {
    "Timeout/Error Receiving Data!",
    "Serial Port Failed!",
    "stopped short",
    "No answer at all",
    "no frame",
    "did not acknowledge",
    "Could Not",
};

// The unit models of the updates; the paced one erases long enough for the signal to come in
// its erase wait.
constexpr const char* kIni =
    "[Stream]\nBaudDefault=115200\nBlockTransfer=0\n"
    "[Paced]\nBaudDefault=115200\nBaudProgram=38400\nStopBits=1\nBlockTransfer=1\n"
    "BlockTransferEraseTime=5000\n"
    "[Numbered]\nBaudDefault=115200\nStopBits=1\nBlockTransfer=2\n"
    "BlockTransferEraseTime=200\nBlockTransferBlockTime=200\n";

struct Unit {
    std::unique_ptr<sim::UnitSim> Sim;
    std::unique_ptr<sim::UpdateUnit> Update;
    std::unique_ptr<sim::UserDataUnit> UserData;
};

// Polls a state of the simulated unit that it offers no wait for.
bool Within(std::chrono::milliseconds limit, const std::function<bool()>& reached) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!reached()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

bool HasPhase(const sim::UpdateRecord& r, const std::string& name) {
    for (const sim::UpdatePhase& p : r.Phases)
        if (p.Name == name) return true;
    return false;
}

struct Case {
    const char* name;
    std::vector<std::string> args;
    int signal;
    // Where the signal comes: the unit is in the middle of the job. A number n: from the
    // unit's own thread once it has its nth request, before it answers it.
    std::variant<size_t, std::function<bool(Unit&)>> underWay;
    bool update = false;
    // The rxtest's probe is on the line for a millisecond and the job then ends: the signal
    // may come after it.
    bool mayFinish = false;
};

// The ending the case wants: "Interrupted." and the signal's exit status, no fault of the unit
// said or recorded.
void Judge(const Case& c, const test::RunResult& r, const std::string& report) {
    for (const char* fault : kFaultTexts)
        EXPECT_EQ(r.Err.find(fault), std::string::npos) << fault << " in\n" << r.Err;
    std::ifstream in(report);
    std::string last;
    for (std::string line; std::getline(in, line);) last = line;
    const json record = json::parse(last, nullptr, false);
    ASSERT_FALSE(record.is_discarded()) << "no record: " << last;
    EXPECT_EQ(record["messages"], json::array()) << record.dump();
    if (c.mayFinish && record["result"] == "done") {
        // The job ended before the signal came: the program exits 0, or, when the signal
        // comes after its handlers are gone, the signal ends it the default way.
        EXPECT_TRUE(r.ExitCode == 0 || r.Signal == c.signal) << r.Ending() << "\n" << r.Err;
        EXPECT_EQ(record["exit_status"], 0);
        EXPECT_EQ(r.Err.find("Interrupted."), std::string::npos) << r.Err;
        return;
    }
    EXPECT_EQ(r.ExitCode, 128 + c.signal) << strsignal(c.signal) << "\n" << r.Err;
    EXPECT_EQ(record["result"], "interrupted");
    EXPECT_EQ(record["exit_status"], 128 + c.signal);
    EXPECT_NE(r.Err.find("Interrupted.\n"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find(kBusyNote) != std::string::npos, c.update) << r.Err;
}

TEST(InterruptCommandLine, EveryCommandSaysInterruptedAndNoFault) {
    test::TempDir dir;
    const std::string ini = dir.Write("OrvoUpdate.ini", kIni);
    const std::string image(60000, '\x5a');
    for (const char* name : {"Stream_1.bin", "Paced_1.bin", "Numbered_1.bin"})
        dir.Write(name, image);
    const std::string toSend = dir.Write("send.usr", std::string(200000, '\x33'));

    // The signal goes at the unit's nth request.
    const auto requests = [](size_t n) { return n; };
    const auto received = [](size_t n) {
        return [n](Unit& u) { return Within(10s, [&] { return u.Sim->Received().size() > n; }); };
    };
    const auto updatePhase = [](const char* phase) {
        return [phase](Unit& u) {
            return u.Update->WaitFor([&](const auto& r) { return HasPhase(r, phase); }, 10s);
        };
    };
    const Case cases[] = {
        // The unit never answers: the signal comes in the 1000 ms reply wait.
        {"version", {"version"}, SIGINT, requests(1)},
        // The unit's screen takes 1.7 s on the line.
        {"capture", {"capture", dir.File("shot.bmp")}, SIGTERM, requests(1)},
        {"rxtest", {"rxtest"}, SIGHUP, requests(1), false, true},
        {"stream update", {"update", dir.File("Stream_1.bin")}, SIGHUP, received(2000), true},
        {"paced update in its erase wait",
         {"update", dir.File("Paced_1.bin")},
         SIGINT,
         updatePhase("start"),
         true},
        {"numbered update",
         {"update", dir.File("Numbered_1.bin")},
         SIGTERM,
         [](Unit& u) {
             return u.Update->WaitFor([](const auto& r) { return !r.BlockOrder.empty(); }, 10s);
         },
         true},
        // The probe at 115200, then the read request, whose answer comes in slow pieces.
        {"userdata save", {"userdata", "save", dir.File("saved.usr")}, SIGTERM, requests(2)},
        {"userdata send", {"userdata", "send", toSend}, SIGHUP, received(2000)},
        // The station's version request finds the unit, then the capture's request.
        {"station", {"station", "capture", dir.File("shot-{n}.bmp")}, SIGINT, requests(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unit unit;
        sim::SimConfig config = sim::SimConfig::Quillfern();
        config.Pace = true;
        config.PaceInput = true;
        unit.Sim = std::make_unique<sim::UnitSim>(config);
        unit.Update = std::make_unique<sim::UpdateUnit>(
            *unit.Sim, sim::UpdateSettings{.EraseTimeMs = 100, .BlockTimeMs = 100});
        unit.UserData = std::make_unique<sim::UserDataUnit>(*unit.Sim);
        unit.UserData->ChangeSettings([](sim::UserDataSettings& s) {
            s.Block = sim::UserDataPattern(5000);
            s.PieceSizes = {100, 100, 100};
            s.PausesMs = {1000, 1000, 1000};
        });
        if (c.args.front() == "version") unit.Sim->SetFault(sim::Fault::NoAnswer);
        ASSERT_TRUE(unit.Sim->Start());

        const std::string report = dir.File(std::string(c.name) + ".jsonl");
        std::vector<std::string> args = {"--ini",    ini,   "--port", unit.Sim->SlavePath(),
                                         "--report", report};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (const size_t* nth = std::get_if<size_t>(&c.underWay)) {
            test::SignalOnRequest signal(*unit.Sim, *nth, c.signal);
            test::Child child(ORVO_EXE, args);
            signal.Aim(child);
            ASSERT_TRUE(unit.Sim->WaitForRequests(*nth, 10s) && signal.Sent())
                << "the job never got under way";
            Judge(c, child.Wait(20s), report);
        } else {
            test::Child child(ORVO_EXE, args);
            ASSERT_TRUE(std::get<1>(c.underWay)(unit)) << "the job never got under way";
            child.Signal(c.signal);
            Judge(c, child.Wait(20s), report);
        }
    }
}

}  // namespace
}  // namespace orvo
