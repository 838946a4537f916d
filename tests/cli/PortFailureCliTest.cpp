// The real executable against a unit whose cable is pulled or that stops reading: a failed
// transfer exits 1 with its message and no success text, and SIGINT reaches a write that
// waits for the line.

#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/UnitSim.h"
#include "sim/UpdateUnit.h"
#include "sim/UserDataUnit.h"
#include "support/Subprocess.h"
#include "support/TestSupport.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;

class PortFailureCommandLine : public ::testing::Test {
  protected:
    // A unit model "Orvo" with the given update protocol, both of its rates the same (38400
    // for the paced protocol, 115200 else), and the unit.
    void Start(int32_t blockTransfer, sim::SimConfig faults) {
        sim::ShareOneCore();
        const std::string rate = blockTransfer == 1 ? "38400" : "115200";
        ini = dir.Write("OrvoUpdate.ini",
                        "[Quillfern]\n[Orvo]\nBaudDefault=" + rate + "\nBaudProgram=" + rate +
                            "\nStopBits=2\nBlockTransfer=" + std::to_string(blockTransfer) +
                            "\nBlockTransferEraseTime=200\n"
                            "BlockTransferBlockTime=1\n");
        // The user data transfers find the unit at 115200.
        faults.ListenRates = {std::stoi(rate), 115200};
        faults.AnswerRate = std::stoi(rate);
        unit = std::make_unique<sim::UnitSim>(faults);
        update = std::make_unique<sim::UpdateUnit>(*unit,
                                                   sim::UpdateSettings{.ProgramTimeMs = 20,
                                                                       .Ack = sim::StreamAck::None,
                                                                       .EraseTimeMs = 100,
                                                                       .BlockTimeMs = 1});
        userData = std::make_unique<sim::UserDataUnit>(*unit);
        ASSERT_TRUE(unit->Start());
    }
    std::string File(const std::string& name, size_t size) {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
        const std::string path = dir.File(name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(size));
        return path;
    }
    std::vector<std::string> Args(std::vector<std::string> command) {
        command.insert(command.begin(), {"--ini", ini, "--port", unit->SlavePath()});
        return command;
    }

    test::TempDir dir;
    std::string ini;
    std::unique_ptr<sim::UnitSim> unit;
    std::unique_ptr<sim::UpdateUnit> update;
    std::unique_ptr<sim::UserDataUnit> userData;
};

TEST_F(PortFailureCommandLine, PulledCableFailsTheTransferWithExitOne) {
    struct Case {
        const char* name;
        int32_t blockTransfer;
        std::vector<std::string> command;
        uint64_t vanishAfter;
        uint32_t vanishDelayMs;
        const char* message;
        const char* success;
    };
    const Case cases[] = {
        {"NumberedUpdate",
         2,
         {"update", "Orvo_fw.bin"},
         9 + 4000,
         0,
         "Serial Port Failed!",
         "Update sent"},
        {"PacedUpdateWhileErasing",
         1,
         {"update", "Orvo_fw.bin"},
         9,
         100,
         "Serial Port Failed!",
         "Update sent"},
        {"UserDataSend",
         2,
         {"userdata", "send", "unit.usr"},
         9 + 9 + 20000,
         0,
         "Timeout/Error Receiving Data!",
         "DONE!"},
        // The cable goes while the unit's 60000 bytes come.
        {"UserDataSave",
         2,
         {"userdata", "save", "saved.usr"},
         9 + 9,
         1500,
         "Timeout/Error Receiving Data!",
         "DONE!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimConfig faults;
        faults.VanishAfterBytes = c.vanishAfter;
        faults.VanishDelayMs = c.vanishDelayMs;
        faults.Pace = true;
        Start(c.blockTransfer, faults);
        userData->ChangeSettings(
            [](sim::UserDataSettings& s) { s.Block = sim::UserDataPattern(60000); });
        std::vector<std::string> command = c.command;
        if (command[1] == "save")
            command.back() = dir.File(command.back());
        else
            command.back() = File(command.back(), c.blockTransfer == 1 ? 30000 : 200000);
        const std::string report = dir.File(std::string(c.name) + ".jsonl");
        command.insert(command.begin(), {"--report", report});
        const test::RunResult r = test::Run(ORVO_EXE, Args(command));
        EXPECT_EQ(r.ExitCode, 1) << r.Err;
        EXPECT_NE(r.Err.find(c.message), std::string::npos) << r.Err;
        EXPECT_EQ(r.Err.find(c.success), std::string::npos) << r.Err;
        EXPECT_EQ(r.Out.find(c.success), std::string::npos) << r.Out;
        // The detail says the adapter or its cable went away, and names the device; so does
        // the record.
        const std::string gone = "The adapter or its cable went away: " + unit->SlavePath();
        EXPECT_NE(r.Err.find(gone), std::string::npos) << r.Err;
        std::ifstream in(report);
        std::string line;
        ASSERT_TRUE(std::getline(in, line));
        const nlohmann::json record = nlohmann::json::parse(line);
        ASSERT_FALSE(record["details"].empty()) << line;
        EXPECT_NE(record["details"].back().get<std::string>().find(gone), std::string::npos)
            << line;
        userData.reset();
        update.reset();
        unit.reset();
    }
}

TEST_F(PortFailureCommandLine, InterruptCutsAWriteToAUnitThatStoppedReading) {
    sim::SimConfig faults;
    faults.StopReadingAfterBytes = 20000;
    Start(0, faults);
    test::Child child(ORVO_EXE, Args({"update", File("Orvo_fw.bin", 2000000)}));
    ASSERT_TRUE(unit->WaitForReceived(20000, 20s));
    // The program's write now waits for room that never comes.
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    child.Signal(SIGINT);
    const test::RunResult r = child.Wait(10s);
    EXPECT_EQ(r.ExitCode, 130) << r.Ending() << "\n" << r.Err;
    EXPECT_NE(r.Err.find("Interrupted."), std::string::npos) << r.Err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms) << "SIGINT did not cut the write";
}

}  // namespace
}  // namespace orvo
