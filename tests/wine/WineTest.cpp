// The Windows build under Wine against the simulated unit: Wine's COM1 and COM12 lead to the
// unit's pseudo-terminal (scripts/test windows prepares the Wine prefix). The Windows link
// tests run as they are; the command line is driven as a technician's script drives it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/UnitSim.h"
#include "sim/UpdateUnit.h"
#include "sim/UserDataUnit.h"
#include "support/Subprocess.h"
#include "support/TestSupport.h"
#include "wine/WineSupport.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using test::RunResult;
using namespace test;

class UnderWine : public ::testing::Test {
  protected:
    void SetUp() override {
        build = Env("ORVO_WINDOWS_BUILD");
        prefix = Env("WINEPREFIX");
        if (build.empty() || prefix.empty())
            GTEST_SKIP() << "set ORVO_WINDOWS_BUILD and WINEPREFIX (scripts/test windows)";
        // The unit then sees every line setting the program makes.
        sim::ShareOneCore();
    }
    void StartUnit(sim::SimConfig config = sim::SimConfig::Quillfern(),
                   const std::string& port = "com1") {
        config.LinkPath = prefix + "/orvo-ports/" + port;
        unit = std::make_unique<sim::UnitSim>(std::move(config));
        ASSERT_TRUE(unit->Start());
    }
    std::vector<std::string> WineArgs(const std::string& exe, std::vector<std::string> args) {
        args.insert(args.begin(), exe);
        return args;
    }
    RunResult RunExe(const std::string& exe, std::vector<std::string> args,
                     std::map<std::string, std::string> env = {}) {
        env["WINEDEBUG"] = "-all";
        test::Child child("/usr/bin/wine", WineArgs(exe, std::move(args)), env);
        return child.Wait(120s);
    }
    // The console program OrvoUpdate.com with the configuration of this test.
    RunResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--ini", WinPath(ini)});
        return RunExe(build + "/OrvoUpdate.com", std::move(args));
    }

    std::string build;
    std::string prefix;
    test::TempDir dir;
    std::string ini = dir.Write("OrvoUpdate.ini", "[Quillfern]\n");
    std::unique_ptr<sim::UnitSim> unit;
};

TEST_F(UnderWine, WindowsLinkTestsPassAndEveryLineSettingReachesTheUnit) {
    sim::SimConfig config = sim::SimConfig::Quillfern();
    config.ListenRates = {9600, 19200, 38400, 57600, 115200, 230400, 460800};
    StartUnit(config);
    const RunResult r =
        RunExe(build + "/tests/win32/orvo_win32_tests.exe", {},
               {{"ORVO_TEST_PORT", "COM1"}, {"ORVO_TEST_VERSION", config.VersionText}});
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    EXPECT_NE(r.Out.find("[  PASSED  ]"), std::string::npos) << r.Out;

    // The probes of the line-setting test, each at the rate and stop bits it was sent with.
    std::string heard;
    for (const sim::Request& q : unit->Requests())
        if (q.Command() == Command::Probe)
            heard +=
                std::to_string(q.Rate) + "/" + std::to_string(q.StopBits) + (q.Heard ? " " : "? ");
    EXPECT_EQ(heard,
              "9600/1 9600/2 19200/1 19200/2 38400/1 38400/2 57600/1 57600/2 115200/1 "
              "115200/2 230400/1 230400/2 460800/1 460800/2 ");
}

TEST_F(UnderWine, VersionOnComOneAndOnATwoDigitPort) {
    StartUnit();
    unit->SetVersionText("QF 2.07");
    RunResult r = Run({"--port", "COM1", "version"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "QF 2.07\r\n");
    unit.reset();

    StartUnit(sim::SimConfig::Quillfern(), "com12");
    r = Run({"--port", "COM12", "version"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "QUILLFERN SIM V1.40\r\n");

    r = Run({"--port", "COM257", "version"});
    EXPECT_EQ(r.ExitCode, 2) << r.Err;
}

// `ports` gives one answer from the system's list: a COM port listed with the COM name that
// opens it is present in the COM lines below, and one that is not listed is not present.
TEST_F(UnderWine, PortsListsComOneAndCallsItPresent) {
    StartUnit();
    const RunResult r = Run({"ports"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    std::set<std::string> listed;
    std::map<std::string, std::string> comLines;
    std::istringstream lines(r.Out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("\\\\.\\COM")) listed.insert(line.substr(4));
        if (line.starts_with("COM") && line.find("  ") != std::string::npos)
            comLines[line.substr(0, line.find("  "))] = line;
    }
    ASSERT_TRUE(listed.contains("COM1")) << r.Out;
    // COM1's entry names its kind, then its driver.
    const size_t com1 = r.Out.find("\\\\.\\COM1\r\n  kind:         ");
    ASSERT_NE(com1, std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.find("\r\n  driver:       \\Device\\", com1),
              r.Out.find("\r\n", r.Out.find("\r\n", com1) + 2))
        << r.Out;
    ASSERT_EQ(comLines.size(), 6u) << r.Out;
    for (const auto& [com, line] : comLines) {
        const bool absent = line.find(": not present") != std::string::npos;
        EXPECT_EQ(absent, !listed.contains(com)) << line << "\n" << r.Out;
    }
    EXPECT_EQ(comLines["COM1"].rfind("COM1  \\\\.\\COM1: \\Device\\", 0), 0u) << r.Out;
    // The unit on COM1 answers through what `ports` called present.
    EXPECT_EQ(Run({"--port", "COM1", "version"}).ExitCode, 0);
}

TEST_F(UnderWine, CaptureWritesTheSameBitmapAsTheLinuxProgram) {
    StartUnit();
    const std::string windows = dir.File("Bildschirm \xC3\xBC.bmp");
    const RunResult r = Run({"--port", "COM1", "capture", WinPath(windows)});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const std::string linux = dir.File("linux.bmp");
    const RunResult l =
        test::Run(ORVO_EXE, {"--ini", ini, "--port", unit->SlavePath(), "capture", linux});
    ASSERT_EQ(l.ExitCode, 0) << l.Err;
    const std::vector<uint8_t> bytes = ReadAll(windows);
    EXPECT_GT(bytes.size(), 1078u);
    EXPECT_TRUE(bytes == ReadAll(linux)) << "the bitmaps differ";
}

TEST_F(UnderWine, CaptureWritesTheSameGreyPngAsTheLinuxProgram) {
    StartUnit();
    const std::string windows = dir.File("Bildschirm \xC3\xBC.PNG");
    const RunResult r = Run({"--port", "COM1", "capture", WinPath(windows)});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const std::string linux = dir.File("linux.png");
    const RunResult l =
        test::Run(ORVO_EXE, {"--ini", ini, "--port", unit->SlavePath(), "capture", linux});
    ASSERT_EQ(l.ExitCode, 0) << l.Err;
    int w = 0, h = 0, lw = 0, lh = 0;
    const std::vector<uint8_t> shown = GreyPngPixels(ReadAll(windows), w, h);
    ASSERT_FALSE(shown.empty()) << "the Windows program wrote no 8-bit grey PNG";
    EXPECT_TRUE(shown == GreyPngPixels(ReadAll(linux), lw, lh)) << "the pixels differ";
    EXPECT_EQ(w, lw);
    EXPECT_EQ(h, lh);
}

// A path that begins with a slash is a path on the current drive (Z:, this machine's root),
// not a Windows-style option.
TEST_F(UnderWine, APathThatBeginsWithASlashIsAPath) {
    StartUnit();
    const std::string shot = dir.File("slash.bmp");
    const RunResult r = Run({"--port", "COM1", "capture", shot});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_GT(ReadAll(shot).size(), 1078u) << r.Err;
}

TEST_F(UnderWine, RxTestSendsTheProbe) {
    StartUnit();
    const RunResult r = Run({"--port", "COM1", "rxtest"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    ASSERT_FALSE(unit->Requests().empty());
    EXPECT_EQ(unit->Requests().back().Command(), Command::Probe);
    EXPECT_TRUE(unit->Requests().back().Heard);
}

TEST_F(UnderWine, OneUpdateOfEachProtocol) {
    struct Case {
        int32_t BlockTransfer;
        int32_t BaudDefault;
        int32_t BaudProgram;
        uint8_t StartCommand;
        size_t Size;
        const char* done;  // on stdout or stderr
    } cases[] = {
        {0, 115200, 57600, Command::ProgramImage, 12000, "Programming Successful!"},
        {1, 19200, 38400, Command::PacedBlocks, 600, "Update sent; this method has no"},
        {2, 19200, 115200, Command::NumberedBlocks, 2500, "Update sent; this method has no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.BlockTransfer);
        ini = dir.Write(
            "OrvoUpdate.ini",
            "[Orvo]\nClass=0x12\nType=0x34\nBaudDefault=" + std::to_string(c.BaudDefault) +
                "\nBaudProgram=" + std::to_string(c.BaudProgram) +
                "\nStopBits=1\nBlockTransfer=" + std::to_string(c.BlockTransfer) +
                "\nBlockTransferEraseTime=200\nBlockTransferBlockTime=20\n");
        sim::SimConfig config;
        config.ListenRates = {c.BaudDefault};
        config.AnswerRate = c.BaudDefault;
        // The unit reads at the line's speed: an instant reader would take each of the
        // stream's 10000-byte pieces at once and give up on the frame in the silence while
        // the line carries it.
        config.PaceInput = true;
        StartUnit(config);
        sim::UpdateUnit updater(*unit, {.ProgramTimeMs = 2, .EraseTimeMs = 100});
        std::vector<uint8_t> image(c.Size);
        for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t((i * 31 + 7) ^ (i >> 8));
        const std::string file = dir.File("Orvo_fw.bin");
        WriteAll(file, image);

        const RunResult r = Run({"--port", "COM1", "update", WinPath(file)});
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_NE((r.Out + r.Err).find(c.done), std::string::npos) << r.Out << r.Err;
        ASSERT_TRUE(
            updater.WaitFor([](const sim::UpdateRecord& u) { return u.Finished; }, 3000ms));
        const sim::UpdateRecord record = updater.Record();
        EXPECT_EQ(record.StartCommand, c.StartCommand);
        EXPECT_EQ(record.AnnouncedRate, c.BaudProgram);
        std::vector<uint8_t> expected = image;
        if (c.BlockTransfer == 2) expected.resize(3 * 1024, 0xFF);
        EXPECT_TRUE(record.Image == expected) << "the unit's image differs";
        unit.reset();
    }
}

TEST_F(UnderWine, UserDataSaveThenSendBack) {
    sim::SimConfig config = sim::SimConfig::Quillfern();
    StartUnit(config);
    sim::UserDataUnit userData(*unit);
    const std::vector<uint8_t> block = sim::UserDataPattern(150000, 7);
    userData.ChangeSettings([&](sim::UserDataSettings& s) { s.Block = block; });
    const std::string file = dir.File("Ger\xC3\xA4t.usr");
    RunResult r = Run({"--port", "COM1", "userdata", "save", WinPath(file)});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_TRUE(ReadAll(file) == block) << "the saved file differs from the unit's block";

    userData.ChangeSettings([](sim::UserDataSettings& s) { s.Block.clear(); });
    r = Run({"--port", "COM1", "userdata", "send", WinPath(file)});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    ASSERT_TRUE(userData.WaitFor([](const auto& rec) { return rec.Writes == 1; }, 30s));
    EXPECT_TRUE(userData.Record().Stored == block) << "the unit received another block";
}

// A name Windows keeps for a device (in any folder, whatever follows a dot, with trailing
// blanks or dots), a path in the device space and a folder are refused before the port opens,
// for a capture and a save alike; a name that only looks like one is a file like any other.
TEST_F(UnderWine, OutputNameThatIsADevice_IsRefusedBeforeThePortOpens) {
    StartUnit();
    const std::string folder = WinPath(dir.Path());
    std::filesystem::create_directory(dir.File("folder.bmp"));
    const std::string deviceName =
        " is a device's name on Windows (a path under \\\\.\\, or CON, PRN, AUX, NUL, "
        "COM1-9 or LPT1-9 in any folder, whatever follows a dot); nothing is written to it. "
        "Give a file's name.\r\n";
    const std::string names[] = {
        "NUL.bmp",         "com3.bmp",       folder + "\\LPT1 .png",      "aux.tar.bmp",
        "CoM9.bmp",        "con..bmp",       "Com\xC2\xB9.png",           "conout$.bmp",
        "\\\\.\\COM1.bmp", "//./pipe/x.png", folder + "\\prn:stream.bmp",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        RunResult r = Run({"--port", "COM1", "capture", name});
        EXPECT_EQ(r.ExitCode, 2) << r.Err;
        EXPECT_EQ(r.Err, "Cannot create file \"" + name + "\".\r\n" + name + deviceName);
        r = Run({"--port", "COM1", "userdata", "save", name});
        EXPECT_EQ(r.ExitCode, 2) << r.Err;
        EXPECT_EQ(r.Err, "Could Not Write File!\r\n" + name + deviceName);
    }
    const std::string folderName = WinPath(dir.File("folder.bmp"));
    const RunResult r = Run({"--port", "COM1", "capture", folderName});
    EXPECT_EQ(r.ExitCode, 2) << r.Err;
    EXPECT_NE(r.Err.find(folderName + " is a folder, not a plain file"), std::string::npos)
        << r.Err;
    // The report and the trace do not open a device's name either.
    const std::string device = ": it names a device, not a file; give a file's name.\r\n";
    const RunResult report = Run({"--port", "COM1", "--report", "COM3", "version"});
    EXPECT_EQ(report.ExitCode, 2) << report.Err;
    EXPECT_EQ(report.Err, "Cannot open report file COM3" + device);
    const RunResult trace = Run({"--port", "COM1", "--trace", "nul.txt", "version"});
    EXPECT_EQ(trace.ExitCode, 2) << trace.Err;
    EXPECT_EQ(trace.Err, "Cannot create trace file nul.txt" + device);
    EXPECT_TRUE(unit->Requests().empty()) << "a refused job reached the unit";

    for (const char* plain : {"com10.bmp", "nulx.bmp", "lpt0.bmp", "com.bmp"}) {
        SCOPED_TRACE(plain);
        const RunResult written = Run({"--port", "COM1", "capture", folder + "\\" + plain});
        EXPECT_EQ(written.ExitCode, 0) << written.Err;
        EXPECT_GT(ReadAll(dir.File(plain)).size(), 1078u);
    }
}

// A folder that takes no file (Z:\sys, the Linux /sys, refuses even root) is found by the
// check's probe file before the port opens, with the system's reason.
TEST_F(UnderWine, FolderThatTakesNoFile_IsRefusedBeforeThePortOpens) {
    StartUnit();
    const std::vector<std::vector<std::string>> commands = {
        {"capture", "Z:\\sys\\orvo-screen.bmp"}, {"userdata", "save", "Z:\\sys\\orvo.usr"}};
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command.front());
        std::vector<std::string> args{"--port", "COM1"};
        args.insert(args.end(), command.begin(), command.end());
        const RunResult r = Run(args);
        EXPECT_EQ(r.ExitCode, 2) << r.Err;
        EXPECT_NE(r.Err.find("Z:\\sys: cannot write in this folder: Permission denied."),
                  std::string::npos)
            << r.Err;
    }
    EXPECT_TRUE(unit->Requests().empty()) << "a refused job reached the unit";
}

// A trace on stderr into a pipe nobody drains (this test reads it only once the program has
// ended) does not stall the job: the capture ends with its file and 0. Wine gives the program
// a Linux pipe that it can neither measure nor cancel a write on, so the trace stops on a full
// pipe and its one-time message finds no room there; what a Windows pipe shows is tested in
// tests/win32 (WindowsPipe).
TEST_F(UnderWine, TraceOnAStderrPipeNobodyDrains_DoesNotStallTheJob) {
    StartUnit();
    const std::string shot = dir.File("traced.bmp");
    test::Child child(
        "/usr/bin/wine",
        WineArgs(build + "/OrvoUpdate.com", {"--ini", WinPath(ini), "--port", "COM1", "--trace",
                                             "-", "capture", WinPath(shot)}),
        {{"WINEDEBUG", "-all"}});
    // A pipe of one page (before the program writes a byte), which the capture's trace of
    // about 48 KiB fills at once.
    const int err = open(("/proc/" + std::to_string(child.Pid()) + "/fd/2").c_str(),
                         O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(err, 0);
    ASSERT_EQ(fcntl(err, F_SETPIPE_SZ, 4096), 4096);
    close(err);
    const bool ended = child.EndsWithin(60s);
    const RunResult r = child.Wait(10s);
    ASSERT_TRUE(ended) << "the job stalled on its trace";
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_GT(ReadAll(shot).size(), 1078u);
    EXPECT_NE(r.Err.find(" ms  OPEN "), std::string::npos) << "no trace came";
    EXPECT_LE(r.Err.size(), 4096u + 4096u) << "the pipe held more than it can";
}

// Wine turns the interrupt signal of its process into the console's Ctrl+C event.
TEST_F(UnderWine, CtrlCEndsAReplyWaitWith130) {
    StartUnit();
    unit->SetFault(sim::Fault::NoAnswer, 100);
    test::Child child(
        "/usr/bin/wine",
        WineArgs(build + "/OrvoUpdate.com", {"--ini", WinPath(ini), "--port", "COM1", "version"}),
        {{"WINEDEBUG", "-all"}});
    // Ctrl+C once the request is out, while the program waits for the reply.
    ASSERT_TRUE(unit->WaitForRequests(1, 20s)) << "the request never came";
    child.Signal(SIGINT);
    const RunResult r = child.Wait(10s);
    EXPECT_EQ(r.ExitCode, 130) << r.Ending() << "\n" << r.Err;
}

// The station on Windows: a unit left on COM1 is served once, and Ctrl+C while the station only
// watches ends it with its table and 0.
TEST_F(UnderWine, StationServesAUnitOnceAndCtrlCWhileWatchingEndsIt) {
    StartUnit();
    unit->SetVersionText("QF STAYS");
    test::Child child("/usr/bin/wine",
                      WineArgs(build + "/OrvoUpdate.com",
                               {"--ini", WinPath(ini), "--port", "COM1", "station", "version"}),
                      {{"WINEDEBUG", "-all"}});
    // The arrival's question, the job's own, then the watch for its departure, still answered.
    const auto asked = [&] {
        size_t n = 0;
        for (const sim::Request& q : unit->Requests()) n += q.Command() == Command::Version;
        return n;
    };
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (asked() < 5 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    ASSERT_GE(asked(), 5u) << "the station never asked five times";
    child.Signal(SIGINT);
    const RunResult r = child.Wait(20s);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "COM1: QF STAYS\r\n") << "served once";
    EXPECT_NE(r.Err.find("UNITS  SUCCEEDED  FAILED  MEAN TIME"), std::string::npos) << r.Err;
}

}  // namespace
}  // namespace orvo
