// The Windows window under Wine against the simulated unit: each case prepares the unit behind
// Wine's COM1, a folder with a copy of OrvoUpdate.exe beside its own OrvoUpdate.ini, and the
// files; then the window driver (tests/win32/window/) starts the program and clicks through
// its windows, and this side checks what the unit received and what the window wrote.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jobs/LeastTime.h"
#include "sim/UnitSim.h"
#include "sim/UpdateUnit.h"
#include "sim/UserDataUnit.h"
#include "support/Subprocess.h"
#include "support/TestSupport.h"
#include "update/UpdateMethods.h"
#include "wine/WineSupport.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using namespace test;

class WindowUnderWine : public ::testing::Test {
  protected:
    void SetUp() override {
        build = Env("ORVO_WINDOWS_BUILD");
        prefix = Env("WINEPREFIX");
        if (build.empty() || prefix.empty())
            GTEST_SKIP() << "set ORVO_WINDOWS_BUILD and WINEPREFIX (scripts/test windows)";
        if (Env("DISPLAY").empty()) GTEST_SKIP() << "the window needs an X display (Xvfb)";
        sim::ShareOneCore();
        std::filesystem::copy_file(build + "/OrvoUpdate.exe", dir.File("OrvoUpdate.exe"));
        WriteIni("[Quillfern]\n");
    }
    void WriteIni(const std::string& text) { dir.Write("OrvoUpdate.ini", text); }
    void StartUnit(sim::SimConfig config = sim::SimConfig::Quillfern()) {
        config.LinkPath = prefix + "/orvo-ports/com1";
        unit = std::make_unique<sim::UnitSim>(std::move(config));
        ASSERT_TRUE(unit->Start());
    }
    // Runs one test of the window driver; it passes or this test fails with its output.
    void Drive(const std::string& test, std::map<std::string, std::string> env = {}) {
        env["WINEDEBUG"] = "-all";
        env["ORVO_WINDOW_EXE"] = WinPath(dir.File("OrvoUpdate.exe"));
        env["ORVO_WINDOW_FOLDER"] = WinPath(dir.Path().string());
        Child driver(
            "/usr/bin/wine",
            {build + "/tests/win32/orvo_window_tests.exe", "--gtest_filter=Window." + test}, env);
        const RunResult r = driver.Wait(180s);
        EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
        EXPECT_NE(r.Out.find("[  PASSED  ] 1 test"), std::string::npos) << r.Out << r.Err;
        std::printf(
            "%s",
            r.Out.substr(0, r.Out.find("[----------] Global test environment tear-down")).c_str());
    }

    std::string build, prefix;
    TempDir dir;
    std::unique_ptr<sim::UnitSim> unit;
};

TEST_F(WindowUnderWine, StartsWithoutAPortOnComOne) {
    Drive("StartsWithTheCaptionAndSizeAndReportsAMissingPort");
}

TEST_F(WindowUnderWine, VersionCaptureSaveAndRxTest) {
    StartUnit();
    // "&&" shows as one ampersand, as in every caption of the windows.
    // A text longer than the badge's plate: the window keeps it there.
    unit->SetVersionText("QF 2.07 && more, built for the long plate");
    Drive("VersionCaptureSaveAndRxTest",
          {{"ORVO_EXPECT_VERSION", "QF 2.07 & more, built for the long plate"}});
    ASSERT_FALSE(unit->Requests().empty());
    EXPECT_EQ(unit->Requests().back().Command(), Command::Probe);
    EXPECT_TRUE(unit->Requests().back().Heard);
    // What the window saved is what the Linux command line saves from the same unit.
    const std::string linuxBitmap = dir.File("linux.bmp"), linuxPng = dir.File("linux.png");
    for (const std::string& file : {linuxBitmap, linuxPng}) {
        const RunResult l = test::Run(ORVO_EXE, {"--ini", dir.File("OrvoUpdate.ini"), "--port",
                                                 unit->SlavePath(), "capture", file});
        ASSERT_EQ(l.ExitCode, 0) << l.Err;
    }
    EXPECT_TRUE(ReadAll(dir.File("shot.bmp")) == ReadAll(linuxBitmap)) << "the bitmaps differ";
    int w = 0, h = 0, lw = 0, lh = 0;
    const std::vector<uint8_t> shown = GreyPngPixels(ReadAll(dir.File("shot.png")), w, h);
    ASSERT_FALSE(shown.empty()) << "the window wrote no 8-bit grey PNG";
    EXPECT_TRUE(shown == GreyPngPixels(ReadAll(linuxPng), lw, lh)) << "the PNG pixels differ";
}

TEST_F(WindowUnderWine, ScalesAtOneHundredFiftyPercent) {
    StartUnit();
    Drive("ScalesAtOneHundredFiftyPercent");
}

TEST_F(WindowUnderWine, BoldCaptionsStayBoldAtOneHundredFiftyPercent) {
    Drive("BoldCaptionsStayBoldAtOneHundredFiftyPercent");
}

TEST_F(WindowUnderWine, SettingsChangePortUnitTypeAndOverride) {
    StartUnit();
    Drive("SettingsChangePortUnitTypeAndOverride");
}

TEST_F(WindowUnderWine, UpdateOfEachProtocolWithCancelAndAHeldClose) {
    struct Case {
        int32_t BlockTransfer;
        int32_t BaudDefault, BaudProgram;
        size_t Size;
        const char* Status;  // the texts the window shows, in order
        const char* Counters;
        const char* Done;      // the message box at the end
        const char* CancelAt;  // the text during which CANCEL and a close are tried
    } cases[] = {
        {0, 115200, 57600, 12000, "TRANSMITTING DATA...|WAITING FOR UNIT TO PROGRAM...", "0",
         "Program: Programming Successful!", ""},
        // No CANCEL here: a unit that heard a start frame takes what follows as its blocks,
        // so a cancelled paced update cannot be followed by a checked one.
        {1, 19200, 38400, 600, "WAITING FOR UNIT TO ERASE...|TRANSMITTING DATA...", "0", "", ""},
        {2, 19200, 115200, 2500, "WAITING FOR UNIT TO ERASE...|TRANSMITTING DATA...", "1", "",
         "WAITING FOR UNIT TO ERASE..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.BlockTransfer);
        WriteIni("[Orvo]\nClass=0x12\nType=0x34\nBaudDefault=" + std::to_string(c.BaudDefault) +
                 "\nBaudProgram=" + std::to_string(c.BaudProgram) +
                 "\nStopBits=1\nBlockTransfer=" + std::to_string(c.BlockTransfer) +
                 "\nBlockTransferEraseTime=1500\nBlockTransferBlockTime=20\n");
        sim::SimConfig config;
        config.ListenRates = {c.BaudDefault, 115200};
        config.AnswerRate = c.BaudDefault;
        config.PaceInput = true;
        StartUnit(config);
        sim::UpdateUnit updater(*unit, {.ProgramTimeMs = 400, .EraseTimeMs = 100});
        std::vector<uint8_t> image(c.Size);
        for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t((i * 31 + 7) ^ (i >> 8));
        const std::string file = dir.File("Orvo_fw.bin");
        WriteAll(file, image);
        // UPDATE UNIT's tooltip: the least time of this file's update at these settings.
        const std::string estimate =
            jobs::EstimateText(orvo::PlanUpdate({.BlockTransfer = c.BlockTransfer,
                                                 .BaudDefault = c.BaudDefault,
                                                 .BaudProgram = c.BaudProgram,
                                                 .StopBits = 1,
                                                 .EraseTimeMs = 1500,
                                                 .BlockTimeMs = 20},
                                                c.Size));
        Drive("UpdateRunsItsProtocolAndCancelsAndHoldsAClose",
              {{"ORVO_FIRMWARE", WinPath(file)},
               {"ORVO_EXPECT_ESTIMATE", estimate},
               {"ORVO_EXPECT_STATUS", c.Status},
               {"ORVO_EXPECT_COUNTERS", c.Counters},
               {"ORVO_EXPECT_DONE", c.Done},
               {"ORVO_CANCEL_AT", c.CancelAt}});
        // The last update, whose end the window's close waited for, reached the unit whole.
        EXPECT_TRUE(
            updater.WaitFor([](const sim::UpdateRecord& u) { return u.Finished; }, 5000ms));
        const sim::UpdateRecord record = updater.Record();
        EXPECT_EQ(record.AnnouncedRate, c.BaudProgram);
        std::vector<uint8_t> expected = image;
        if (c.BlockTransfer == 2) expected.resize(3 * 1024, 0xFF);
        EXPECT_TRUE(record.Image == expected) << "the unit's image differs";
        unit.reset();
    }
}

TEST_F(WindowUnderWine, UserDataSaveSendCancelAndAHeldClose) {
    sim::SimConfig config = sim::SimConfig::Quillfern();
    StartUnit(config);
    sim::UserDataUnit userData(*unit);
    const std::vector<uint8_t> block = sim::UserDataPattern(40000, 7);
    userData.ChangeSettings([&](sim::UserDataSettings& s) {
        s.Block = block;
        // Every reply stops for 600 ms before its last 100 payload bytes and the CRC: time for
        // a CANCEL or a close within the payload, well inside the receiver's 1 s without bytes.
        // What a cancelled save leaves unread is then small enough for the pseudo-terminal to
        // hold until the next transfer empties it (a unit's line would have carried it away).
        s.PieceSizes = {uint32_t(9 + block.size() - 100)};
        s.PausesMs = {600};
    });
    Drive("UserDataSaveSendCancelAndAHeldClose");
    EXPECT_TRUE(ReadAll(dir.File("data.usr")) == block) << "the saved file differs";
    EXPECT_TRUE(ReadAll(dir.File("held.usr")) == block) << "the save of the held close differs";
    EXPECT_EQ(userData.Record().Reads, 3u);
    ASSERT_TRUE(userData.WaitFor([](const auto& rec) { return rec.Writes == 1; }, 10s));
    EXPECT_TRUE(userData.Record().Stored == block) << "the unit received another block";
}

// A numbered update of three blocks, whose counter the window shows: run whole, then started
// from the keyboard and cancelled from it in the unit's erase wait.
TEST_F(WindowUnderWine, BlockCounterAndTheKeyboardInAnUpdate) {
    WriteIni(
        "[Orvo]\nClass=0x12\nType=0x34\nBaudDefault=19200\nBaudProgram=115200\nStopBits=1\n"
        "BlockTransfer=2\nBlockTransferEraseTime=1500\nBlockTransferBlockTime=20\n");
    sim::SimConfig config;
    config.ListenRates = {19200, 115200};
    config.AnswerRate = 19200;
    config.PaceInput = true;
    StartUnit(config);
    sim::UpdateUnit updater(*unit, {.ProgramTimeMs = 400, .EraseTimeMs = 100});
    const std::string file = dir.File("Orvo_fw.bin");
    WriteAll(file, std::vector<uint8_t>(2500, 0x5A));
    Drive("BlockCounterShowsOnlyItsLastText", {{"ORVO_FIRMWARE", WinPath(file)}});
    EXPECT_TRUE(updater.WaitFor([](const sim::UpdateRecord& u) { return u.Finished; }, 5000ms));
    Drive("KeyboardStartsAnUpdateAndCancelsIt",
          {{"ORVO_FIRMWARE", WinPath(file)}, {"ORVO_CANCEL_AT", "WAITING FOR UNIT TO ERASE..."}});
}

TEST_F(WindowUnderWine, KeyboardCancelsAUserDataSave) {
    StartUnit();
    sim::UserDataUnit userData(*unit);
    const std::vector<uint8_t> block = sim::UserDataPattern(40000, 7);
    userData.ChangeSettings([&](sim::UserDataSettings& s) {
        s.Block = block;
        // A pause within the reply, in which the keys come.
        s.PieceSizes = {uint32_t(9 + block.size() - 100)};
        s.PausesMs = {600};
    });
    Drive("KeyboardStartsAUserDataSaveAndCancelsIt");
    EXPECT_EQ(userData.Record().Reads, 1u);
}

}  // namespace
}  // namespace orvo
