// A unit whose cable is pulled or that stops reading, during an update or a main-screen
// command: it ends at once as a failed one with its failure message, no success text, the port
// closed, and the next command opens it again cleanly. (The user data transfers' cases are
// with the other user data tests.)

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "UpdateRig.h"
#include "app/MainForm.h"
#include "program/Program.h"
#include "sim/UnitSim.h"
#include "support/TestSupport.h"
#include "ui/HeadlessApplication.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;
using Messages = std::vector<std::pair<std::string, std::string>>;
using SteadyClock = std::chrono::steady_clock;

Messages Shown(const HeadlessApplication& app) {
    Messages got;
    for (const MessageRecord& m : app.Messages) got.emplace_back(m.Text, m.Caption);
    return got;
}

// ------------------------------------------------------------------------------------------
// Updates

struct UpdateFailureCase {
    const char* name;
    UnitModel model;
    size_t size;
    // The line fault, in bytes the unit has read.
    uint64_t vanishAfter;
    uint32_t vanishDelayMs;
    uint64_t stopReadingAfter;
    uint32_t programTimeMs;  // stream: the unit's time before it would answer
    std::chrono::milliseconds within;
};
void PrintTo(const UpdateFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdatePortFailure : public ::testing::TestWithParam<UpdateFailureCase> {};

TEST_P(UpdatePortFailure, EndsAtOnceWithTheFailureAndNoSuccess) {
    const UpdateFailureCase& c = GetParam();
    UpdateRig rig(c.model, 0,
                  {.ProgramTimeMs = c.programTimeMs, .EraseTimeMs = 100, .BlockTimeMs = 1});
    rig.Sim->UpdateConfig([&](sim::SimConfig& config) {
        config.VanishAfterBytes = c.vanishAfter;
        config.VanishDelayMs = c.vanishDelayMs;
        config.StopReadingAfterBytes = c.stopReadingAfter;
    });
    rig.Choose(FirmwarePattern(c.size));
    const auto start = SteadyClock::now();
    rig.Update();
    const auto took = SteadyClock::now() - start;

    EXPECT_EQ(Shown(rig.App), (Messages{{kPortFailed, "Error"}}));
    // The box's detail says that the device went away, and only when it did.
    ASSERT_FALSE(rig.App.Messages.empty());
    const std::string& detail = rig.App.Messages.front().Detail;
    if (c.vanishAfter != 0)
        EXPECT_TRUE(detail.starts_with(kPortGoneOpening)) << detail;
    else
        EXPECT_EQ(detail.find("went away"), std::string::npos) << detail;
    EXPECT_LT(took, c.within) << "the failure was not noticed at once";
    EXPECT_TRUE(rig.Idle());
    EXPECT_FALSE(rig.Record().Finished);
}

const UnitModel kStream{.BlockTransfer = 0};
const UnitModel kPaced{
    .BlockTransfer = 1, .BaudDefault = 38400, .BaudProgram = 38400, .EraseTime = 3000};
const UnitModel kNumbered{.BlockTransfer = 2, .EraseTime = 3000};
const UnitModel kNumberedShortErase{.BlockTransfer = 2, .EraseTime = 200};

INSTANTIATE_TEST_SUITE_P(
    Faults, UpdatePortFailure,
    ::testing::Values(
        // The 7 s reply wait ends with the hang-up, not with its time-out.
        UpdateFailureCase{"StreamVanishesWhileProgramming", kStream, 5000, 9 + 5000 + 2, 200, 0,
                          6000, 4000ms},
        UpdateFailureCase{"StreamVanishesDuringTheImage", kStream, 300000, 30000, 0, 0, 20,
                          4000ms},
        // The erase wait (3 s) ends with the hang-up.
        UpdateFailureCase{"PacedVanishesWhileErasing", kPaced, 2000, 9, 300, 0, 20, 2500ms},
        UpdateFailureCase{"NumberedVanishesWhileErasing", kNumbered, 2000, 9, 300, 0, 20, 2500ms},
        UpdateFailureCase{"NumberedVanishesDuringTheBlocks", kNumberedShortErase, 60000, 9 + 5000,
                          0, 0, 20, 4000ms},
        // Writes stop being taken once the terminal is full: the write gives up after its
        // bound, seconds rather than never.
        UpdateFailureCase{"NumberedUnitStopsReading", kNumberedShortErase, 60000, 0, 0, 9 + 1000,
                          20, 20000ms}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdatePortFailure, PacedBlocksEndWhenTheCableIsPulled) {
    UpdateRig rig(
        {.BlockTransfer = 1, .BaudDefault = 38400, .BaudProgram = 38400, .EraseTime = 200}, 0,
        {.EraseTimeMs = 100, .BlockTimeMs = 1});
    rig.Sim->UpdateConfig([](sim::SimConfig& config) { config.VanishAfterBytes = 9 + 3000; });
    rig.Choose(FirmwarePattern(60000));
    rig.Update();
    EXPECT_EQ(Shown(rig.App), (Messages{{kPortFailed, "Error"}}));
    EXPECT_TRUE(rig.Idle());
    EXPECT_LT(rig.Record().Image.size(), 60000u);
}

// CANCEL reaches a write that waits on a unit that has stopped reading.
TEST(UpdatePortFailure, CancelCutsAWriteToAUnitThatStoppedReading) {
    UpdateRig rig({.BlockTransfer = 0}, 0,
                  {.ProgramTimeMs = 20, .Ack = sim::StreamAck::None, .EraseTimeMs = 100});
    rig.Sim->UpdateConfig([](sim::SimConfig& config) { config.StopReadingAfterBytes = 20000; });
    rig.Choose(FirmwarePattern(1000000));
    TUpdateScreen& screen = rig.Screen();
    SteadyClock::time_point transmitting{};
    SteadyClock::time_point clicked{};
    rig.App.OnIdle = [&] {
        if (!screen.CancelBitBtn.Enabled() || clicked != SteadyClock::time_point{}) return;
        const auto now = SteadyClock::now();
        if (transmitting == SteadyClock::time_point{}) transmitting = now;
        // By then the pieces fill the terminal and the write waits for room.
        if (now - transmitting > 500ms) {
            clicked = now;
            screen.CancelBitBtnClick();
        }
    };
    rig.Update();
    ASSERT_NE(clicked, SteadyClock::time_point{}) << "the write kept the window from CANCEL";
    EXPECT_LT(SteadyClock::now() - clicked, 1000ms) << "CANCEL did not cut the write";
    EXPECT_TRUE(rig.App.Messages.empty()) << "a cancel is not a failure";
    EXPECT_TRUE(rig.Idle());
}

// A unit that babbles: random bytes at the line's pace from the start frame on. Its silence
// after the last block is the only agreement the numbered protocol has, so noise then is no
// agreement; noise that has stopped before the last block leaves the update as sent.
TEST(UpdateLineNoise, NoiseIsNeverTheUnitsAgreement) {
    struct Case {
        const char* name;
        uint32_t floodMs;
        bool confirmed;
    };
    for (const Case& c :
         {Case{"NoiseToTheEnd", 10000, false}, Case{"NoiseEarlyOnly", 250, true}}) {
        SCOPED_TRACE(c.name);
        UpdateRig rig({.BlockTransfer = 2, .EraseTime = 200, .BlockTime = 20}, 0,
                      {.EraseTimeMs = 100, .BlockTimeMs = 1});
        rig.Sim->UpdateConfig([&](sim::SimConfig& config) {
            config.FloodAfterBytes = 9;
            config.FloodMs = c.floodMs;
        });
        rig.Choose(FirmwarePattern(20 * 1024));
        const auto start = SteadyClock::now();
        rig.Update();
        const auto took = SteadyClock::now() - start;
        EXPECT_LT(took, 8000ms) << "the noise held up the blocks";
        size_t noise = 0;
        for (const sim::SentReply& s : rig.Sim->Sent()) noise += s.Bytes.size();
        EXPECT_GT(noise, 1000u) << "no noise went out";
        EXPECT_EQ(rig.Screen().LabelRetry.Caption(), "Retries Received: 0")
            << "noise taken for a resend request";
        EXPECT_NE(rig.Screen().LabelRetryErrors.Caption(), "Retry Errors: 0");
        EXPECT_EQ(Shown(rig.App), c.confirmed ? Messages{} : (Messages{{kTimeoutError, "Error"}}));
        EXPECT_TRUE(rig.Idle());
    }
}

// ------------------------------------------------------------------------------------------
// Main screen, and the port opened again by the next command

TEST(MainScreenPortFailure, CaptureEndsAtTheHangUpAndTheNextCommandReopens) {
    TempDir dir;
    HeadlessApplication app;
    sim::SimConfig config = sim::SimConfig::Quillfern();
    config.LinkPath = dir.File("unit.pty");
    config.Pace = true;  // the 19200-byte picture takes about 2 s on the line
    config.VanishAfterBytes = 9;
    config.VanishDelayMs = 100;
    auto unit = std::make_unique<sim::UnitSim>(config);
    ASSERT_TRUE(unit->Start());
    Program program(app);
    TMainScreen& main = program.MainScreen;
    main.ConfigPathOverride = dir.Write("OrvoUpdate.ini", "[Quillfern]\n");
    main.PrepareSerial = [&](SerialClass& serial) { serial.MapPort(1, config.LinkPath); };
    ASSERT_TRUE(program.Create());

    const auto start = SteadyClock::now();
    main.CaptureBitBtnClick();
    EXPECT_LT(SteadyClock::now() - start, 1500ms) << "waited for the 3 s reply time-out";
    // The port cannot be opened again at the default rate while the unit is gone.
    EXPECT_EQ(Shown(app), (Messages{{kTimeoutError, "Error"}, {kCouldNotOpenPort, "Error"}}));
    // Both boxes say that the adapter or its cable went away, with the device's name.
    for (const MessageRecord& m : app.Messages)
        EXPECT_TRUE(m.Detail.starts_with(PortGoneText(config.LinkPath))) << m.Detail;
    EXPECT_FALSE(main.SaveBitBtn.Enabled());

    // The cable back in: the next command opens the port and talks to the unit.
    unit->Stop();
    config.VanishAfterBytes = 0;
    config.Pace = false;
    unit = std::make_unique<sim::UnitSim>(config);
    ASSERT_TRUE(unit->Start());
    app.Messages.clear();
    main.VersionBitBtnClick();
    EXPECT_TRUE(app.Messages.empty());
    EXPECT_EQ(main.UnitLabel.Caption(), config.VersionText);
    EXPECT_FALSE(main.Serial->PortFailed());
}

}  // namespace
}  // namespace orvo::test
