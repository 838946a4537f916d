// `OrvoUpdate update FILE.bin` as a production line runs it: the real executable against the
// simulated unit, the image the unit ends up with, and the exit statuses.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/UnitSim.h"
#include "sim/UpdateUnit.h"
#include "support/Subprocess.h"
#include "support/TestSupport.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using test::RunResult;

// The values that Start writes into the unit's section of the configuration file. A test names
// only what it depends on and takes the rest from the defaults. The times are in milliseconds.
struct Model {
    int32_t BlockTransfer;
    int32_t BaudDefault = 19200;
    int32_t BaudProgram = 115200;
    int32_t EraseTime = 200;
    int32_t BlockTime = 5;
};

// Without the XOR the bytes would repeat every 256, since 31 * 256 is a multiple of 256. With it,
// byte 0 is 7 and byte 256 is 7 ^ 1 = 6, so neighbouring stretches of 256 differ and a lost,
// doubled or swapped block shows when images are compared.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i * 31 + 7) ^ (i >> 8));
    return bytes;
}

class UpdateCommandLine : public ::testing::Test {
  protected:
    // The unit model "Orvo" in the configuration and the simulated unit listening at its
    // default rate.
    void Start(const Model& m,
               sim::UpdateSettings settings = {.ProgramTimeMs = 20, .EraseTimeMs = 100}) {
        // The unit then sees every line setting the program makes (see ShareOneCore).
        sim::ShareOneCore();
        ini = dir.Write(
            "OrvoUpdate.ini",
            "[Orvo]\nClass=0x12\nType=0x34\nBaudDefault=" + std::to_string(m.BaudDefault) +
                "\nBaudProgram=" + std::to_string(m.BaudProgram) +
                "\nStopBits=1\nBlockTransfer=" + std::to_string(m.BlockTransfer) +
                "\nBlockTransferEraseTime=" + std::to_string(m.EraseTime) +
                "\nBlockTransferBlockTime=" + std::to_string(m.BlockTime) + "\n");
        sim::SimConfig config;
        config.ListenRates = {m.BaudDefault};
        config.AnswerRate = m.BaudDefault;
        // The program waits until the line can have carried what it wrote; a unit that read
        // faster would see the pieces of the stream as bursts with long silences between.
        config.PaceInput = true;
        sim = std::make_unique<sim::UnitSim>(config);
        unit = std::make_unique<sim::UpdateUnit>(*sim, settings);
        ASSERT_TRUE(sim->Start());
    }
    std::string Firmware(const std::string& name, size_t size) {
        firmware = Pattern(size);
        const std::string path = dir.File(name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(firmware.data()),
                   static_cast<std::streamsize>(firmware.size()));
        return path;
    }
    std::vector<std::string> Args(const std::string& file) {
        return {"--ini", ini, "--port", sim->SlavePath(), "update", file};
    }
    // SIGINT acts as CANCEL: the run ends soon with status 130. Returns once the unit has
    // taken everything the program sent, after it too.
    void InterruptEndsTheRun(test::Child& child) {
        const auto start = std::chrono::steady_clock::now();
        child.Signal(SIGINT);
        const RunResult r = child.Wait(10s);
        EXPECT_EQ(r.ExitCode, 130) << r.Ending() << "\n" << r.Err;
        EXPECT_NE(r.Err.find("\nInterrupted.\nThe unit may still be busy with the unfinished "
                             "update; run the update again.\nTook "),
                  std::string::npos)
            << r.Err;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
        EXPECT_TRUE(sim->WaitForLineTaken(10s));
    }
    bool Finished() {
        return unit->WaitFor([](const sim::UpdateRecord& r) { return r.Finished; }, 3000ms);
    }

    test::TempDir dir;
    std::string ini;
    std::vector<uint8_t> firmware;
    std::unique_ptr<sim::UnitSim> sim;
    // Declared after the simulator it was built on, so it is destroyed first. Keep this order.
    std::unique_ptr<sim::UpdateUnit> unit;
};

TEST_F(UpdateCommandLine, NumberedUpdate_ExitsZeroWithTheImageInTheUnit) {
    Start({.BlockTransfer = 2});
    const RunResult r = test::Run(ORVO_EXE, Args(Firmware("orvo_2.bin", 2500)));
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    ASSERT_TRUE(Finished());
    // The numbered update fills up its last block: 2500 bytes arrive as three blocks of 1024, that
    // is 3072 bytes, the last 572 of them 0xFF.
    std::vector<uint8_t> filled = firmware;
    filled.resize(3 * 1024, 0xFF);
    EXPECT_EQ(unit->Record().Image, filled);
    // The BaudProgram default of Model, carried through the configuration file to the unit.
    EXPECT_EQ(unit->Record().AnnouncedRate, 115200);
    EXPECT_NE(r.Err.find("Update sent; this method has no confirmation from the unit.\n"),
              std::string::npos)
        << r.Err;
}

TEST_F(UpdateCommandLine, StreamUpdate_ExitsZeroOnlyWhenTheUnitAcknowledges) {
    // Both passes send the same image and the unit receives it whole each time. Only the
    // acknowledgement differs, so it alone decides between exit status 0 and 1.
    for (sim::StreamAck ack : {sim::StreamAck::Ack, sim::StreamAck::None}) {
        SCOPED_TRACE(static_cast<int>(ack));
        Start({.BlockTransfer = 0, .BaudDefault = 115200, .BaudProgram = 57600},
              {.ProgramTimeMs = 20, .Ack = ack, .EraseTimeMs = 100});
        const RunResult r = test::Run(ORVO_EXE, Args(Firmware("ORVO-stream.bin", 12000)));
        EXPECT_TRUE(Finished());
        // Compared without padding: the stream update delivers exactly the 12000 bytes of the
        // file, unlike the numbered one.
        EXPECT_EQ(unit->Record().Image, firmware);
        if (ack == sim::StreamAck::Ack) {
            EXPECT_EQ(r.ExitCode, 0) << r.Err;
            EXPECT_NE(r.Out.find("Programming Successful!"), std::string::npos) << r.Out;
        } else {
            EXPECT_EQ(r.ExitCode, 1) << r.Err;
            EXPECT_NE(r.Err.find("did not acknowledge"), std::string::npos) << r.Err;
        }
        // The next pass calls Start again, which replaces the simulator before the unit. Letting
        // go of the unit first keeps it from outliving the simulator it refers to.
        unit.reset();
        sim.reset();
    }
}

TEST_F(UpdateCommandLine, BadInputAndPort_ExitTwoOrThree) {
    // The rate of 57600 is what makes the third case fail under the paced update; the paced test
    // further down runs with 38400.
    Start({.BlockTransfer = 1, .BaudDefault = 19200, .BaudProgram = 57600});
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* err;
    };
    const std::string valid = Firmware("Orvo_fw.bin", 300);
    // All cases share one configuration, so they also fix which error wins. The last one has the
    // same unusable rate as the third, yet reports the port that cannot be opened and exits with
    // 3.
    const Case cases[] = {
        {"UnknownUnitName", Args(Firmware("Quill_fw.bin", 300)), 2,
         "INVALID FILE:  UNIT NAME NOT RECOGNIZED!\n\"Quill_fw.bin\" begins with the name of no "
         "unit of "},
        {"MissingFile", Args(dir.File("Orvo_absent.bin")), 2, "Could Not Open File!"},
        {"PacedRateWithoutCode", Args(valid), 2, "INVALID BAUD RATE!  CHECK .INI FILE!"},
        {"Port",
         {"--ini", ini, "--port", dir.File("no-tty"), "update", valid},
         3,
         "Could Not Open Serial Port!  Check Settings!"},
    };
    for (const Case& c : cases) {
        const RunResult r = test::Run(ORVO_EXE, c.args);
        EXPECT_EQ(r.ExitCode, c.exitCode) << c.name << "\n" << r.Err;
        EXPECT_NE(r.Err.find(c.err), std::string::npos) << c.name << "\n" << r.Err;
        // No end line with the figures of a transfer that never began.
        EXPECT_EQ(r.Err.find("Took"), std::string::npos) << c.name << "\n" << r.Err;
        // Comparing with a std::string compares the text; two plain char pointers would compare
        // addresses.
        if (c.name == std::string("UnknownUnitName")) {
            EXPECT_NE(r.Err.find(ini + ": Orvo (letter case aside).\n"), std::string::npos)
                << r.Err;
        }
    }
    // Nothing went out for any of them.
    EXPECT_TRUE(sim->Requests().empty());
}

// Files that cannot be right are refused before the port opens (the trace shows no OPEN), by
// their size alone: a 2 GB file is never read into memory.
TEST_F(UpdateCommandLine, EmptyOrOversizedFiles_AreRefusedBeforeThePortOpens) {
    // This test does not call Start, so the fixture's simulator stays null and Args cannot be
    // used; the command lines are put together below. The sections give one unit for each update
    // method: stream, paced and numbered.
    ini = dir.Write("OrvoUpdate.ini",
                    "[Quillfern]\n[Strm]\nBlockTransfer=0\n[Pace]\nBaudDefault=19200\n"
                    "BaudProgram=38400\nBlockTransfer=1\n[Numb]\nBlockTransfer=2\n");
    sim::UnitSim unitSim(sim::SimConfig::Quillfern());
    ASSERT_TRUE(unitSim.Start());
    // Creates the file empty, because resize_file needs an existing one, then extends it without
    // writing data. On a file system with sparse files even the 2 GB one takes hardly any disk
    // space.
    const auto sparse = [this](const std::string& name, uint64_t size) {
        const std::string path = dir.File(name);
        std::ofstream(path, std::ios::binary).flush();
        std::filesystem::resize_file(path, size);
        return path;
    };
    struct Case {
        std::vector<std::string> command;
        std::string message;
        std::string detail;
    };
    // One byte over the limit of 65535, as the user data file below is one over 600000, so a limit
    // that is off by one shows.
    const std::string pacedLarge = sparse("Pace_large.bin", 65536);
    // The 64-bit operand matters: 2 << 30 is 2147483648, one more than a 32-bit int can hold.
    const std::string huge = sparse("Strm_huge.bin", uint64_t{2} << 30);
    const std::string usr = sparse("large.usr", 600001);
    std::vector<Case> cases;
    // An empty file has to be refused alike for each update method.
    for (const char* unitName : {"Strm", "Pace", "Numb"}) {
        const std::string empty = sparse(std::string(unitName) + "_empty.bin", 0);
        cases.push_back({{"update", empty},
                         "FILE IS EMPTY!",
                         empty + " holds no bytes: there is no firmware in it to send."});
    }
    cases.push_back({{"update", pacedLarge},
                     "FILE TOO LARGE FOR THIS UNIT!",
                     pacedLarge + " has 65536 bytes; the paced block update (BlockTransfer 1) "
                                  "of Pace announces at most 65535."});
    cases.push_back({{"update", huge},
                     "FILE TOO LARGE FOR THIS UNIT!",
                     huge + " has 2147483648 bytes; the stream update (BlockTransfer 0) of "
                            "Strm announces at most 16777215."});
    cases.push_back({{"userdata", "send", usr},
                     "File Too Large!",
                     usr + " has 600001 bytes; a unit's user data block holds at most 600000."});
    cases.push_back({{"userdata", "send", dir.File("no-such.usr")},
                     "Could Not Open File!",
                     dir.File("no-such.usr") + ": No such file or directory"});
    const std::string trace = dir.File("wire.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.back());
        std::vector<std::string> args{"--ini",   ini,  "--port", unitSim.SlavePath(),
                                      "--trace", trace};
        args.insert(args.end(), c.command.begin(), c.command.end());
        const RunResult r = test::Run(ORVO_EXE, args);
        EXPECT_EQ(r.ExitCode, 2) << r.Err;
        // Compared whole, not searched: stderr holds the message, the detail line and nothing
        // else.
        EXPECT_EQ(r.Err, c.message + "\n" + c.detail + "\n");
        // A trace file that was never created reads as an empty string too, so both outcomes count
        // as a port left closed.
        std::ifstream in(trace);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "")
            << "the port was opened";
    }
    EXPECT_TRUE(unitSim.Received().empty());
    // The largest of the programs that ran here: none held the 2 GB file.
    rusage usage{};
    // For children, ru_maxrss is the peak of the largest one waited for, not a sum, and Linux
    // gives it in kB. The bound is therefore 200 MB, about a tenth of the huge file. Programs run
    // by earlier tests in the same process count as well.
    getrusage(RUSAGE_CHILDREN, &usage);
    EXPECT_LT(usage.ru_maxrss, 200 * 1024) << "kB at most";
}

// The pause after the set-baud frame ends on SIGINT: no program frame follows it.
TEST_F(UpdateCommandLine, InterruptDuringTheSetBaudPause_SendsNothingMore) {
    Start({.BlockTransfer = 0, .BaudDefault = 115200, .BaudProgram = 57600});
    constexpr size_t kSetBaudFrameBytes = 14;
    test::Child child(ORVO_EXE, Args(Firmware("Orvo_fw.bin", 3000)));
    ASSERT_TRUE(sim->WaitForReceived(kSetBaudFrameBytes, 20s));
    ASSERT_EQ(sim->Received().size(), kSetBaudFrameBytes) << "the set-baud frame";
    child.Signal(SIGINT);
    const RunResult r = child.Wait(10s);
    EXPECT_EQ(r.ExitCode, 130) << r.Ending() << "\n" << r.Err;
    EXPECT_NE(r.Err.find("Interrupted."), std::string::npos) << r.Err;
    // The program has ended: once the unit has taken what the terminal holds, it has all.
    ASSERT_TRUE(sim->WaitForLineTaken(10s));
    EXPECT_EQ(sim->Received().size(), kSetBaudFrameBytes) << "bytes went out after it";
}

// An interrupt in the middle of a stream: what the driver still held is thrown away, and the
// end line counts as sent only what the line can have carried by then (no more than the unit
// got), never a share of the line above what it carries.
TEST_F(UpdateCommandLine, InterruptDuringAStream_CountsOnlyWhatTheLineCarried) {
    Start({.BlockTransfer = 0, .BaudDefault = 115200, .BaudProgram = 115200});
    test::Child child(ORVO_EXE, Args(Firmware("Orvo_fw.bin", 60000)));
    // Within the second piece of 10000 bytes; the program has handed the driver more.
    constexpr size_t kInSecondPiece = 9 + 12000;
    ASSERT_TRUE(sim->WaitForReceived(kInSecondPiece, 10s));
    child.Signal(SIGINT);
    const RunResult r = child.Wait(10s);
    EXPECT_EQ(r.ExitCode, 130) << r.Err;
    // The program has ended: once the unit has taken what the terminal holds, it has all.
    ASSERT_TRUE(sim->WaitForLineTaken(10s));
    const size_t carried = sim->Received().size();
    const size_t at = r.Err.find("; sent ");
    ASSERT_NE(at, std::string::npos) << r.Err;
    const unsigned long long sent = std::stoull(r.Err.substr(at + 7));
    // A few ms of line (100 bytes at 115200) between the program's clock and the unit's.
    EXPECT_LE(sent, carried + 100) << r.Err;
    const size_t use = r.Err.find("%)", r.Err.find("line use "));
    ASSERT_NE(use, std::string::npos) << r.Err;
    const size_t open = r.Err.rfind('(', use);
    EXPECT_LE(std::stod(r.Err.substr(open + 1)), 100.0) << r.Err;
}

TEST_F(UpdateCommandLine, InterruptDuringTheEraseWait_Exits130WithoutBlocks) {
    // The 5000 ms wait is longer than the 2000 ms InterruptEndsTheRun allows, so a program that
    // sat out the erase time before ending would fail.
    Start({.BlockTransfer = 2, .EraseTime = 5000});
    test::Child child(ORVO_EXE, Args(Firmware("Orvo_fw.bin", 4000)));
    ASSERT_TRUE(
        unit->WaitFor([](const sim::UpdateRecord& r) { return !r.Phases.empty(); }, 5000ms));
    InterruptEndsTheRun(child);
    EXPECT_EQ(unit->Record().Phases.size(), 1u) << "blocks were sent after the interrupt";
}

// The pause after a block is a minute long here; the interrupt ends it.
TEST_F(UpdateCommandLine, InterruptDuringALongBlockPause_Exits130) {
    Start({.BlockTransfer = 1,
           .BaudDefault = 19200,
           .BaudProgram = 38400,
           .EraseTime = 0,
           .BlockTime = 60000},
          {.EraseTimeMs = 0});
    test::Child child(ORVO_EXE, Args(Firmware("Orvo_fw.bin", 1000)));
    constexpr size_t kFirstBlock = 9 + 258;  // start frame, block and its CRC
    ASSERT_TRUE(sim->WaitForReceived(kFirstBlock, 20s));
    InterruptEndsTheRun(child);
    EXPECT_EQ(sim->Received().size(), kFirstBlock) << "a block was sent after the interrupt";
}

}  // namespace
}  // namespace orvo
