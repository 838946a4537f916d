// The real executable right after an interrupted job, while the unit still sends the rest of
// its answer: those bytes are not counted as received, an update's acknowledgement is still
// heard, and a request that fails on the busy line says the unit was still sending.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/UnitSim.h"
#include "sim/UpdateUnit.h"
#include "support/SignalOnRequest.h"
#include "support/Subprocess.h"
#include "support/TestSupport.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;

class StillSendingCommandLine : public ::testing::Test {
  protected:
    void Start(uint32_t captureLength, std::vector<uint8_t> capture = {}) {
        sim::ShareOneCore();
        ini = dir.Write("OrvoUpdate.ini",
                        "[Quillfern]\nBaudDefault=115200\nBaudProgram=115200\nStopBits=2\n"
                        "BlockTransfer=0\n");
        sim::SimConfig config = sim::SimConfig::Quillfern();
        config.Pace = true;
        config.CaptureLength = captureLength;
        config.CapturePayload = std::move(capture);
        unit = std::make_unique<sim::UnitSim>(config);
        update = std::make_unique<sim::UpdateUnit>(
            *unit, sim::UpdateSettings{.ProgramTimeMs = 20, .Ack = sim::StreamAck::Ack});
        ASSERT_TRUE(unit->Start());
    }
    // A capture interrupted once the unit has its request (the signal goes from the unit's
    // own thread, before it answers), then the unit's answer under way all the same: the next
    // job starts while the rest of it comes.
    void InterruptedCapture() {
        test::SignalOnRequest signal(*unit, 1, SIGINT);
        test::Child child(
            ORVO_EXE, {"--ini", ini, "--port", unit->SlavePath(), "capture", dir.File("x.bmp")});
        signal.Aim(child);
        ASSERT_TRUE(unit->WaitForRequests(1, 10s) && signal.Sent())
            << "the unit never had the capture's request";
        const test::RunResult r = child.Wait(10s);
        EXPECT_EQ(r.ExitCode, 130) << r.Ending() << "\n" << r.Err;
        ASSERT_TRUE(unit->WaitForWritten(1, 10s)) << "the unit never answered";
    }
    nlohmann::json Record(const std::string& path) {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        return nlohmann::json::parse(line);
    }

    test::TempDir dir;
    std::string ini;
    std::unique_ptr<sim::UnitSim> unit;
    std::unique_ptr<sim::UpdateUnit> update;
};

TEST_F(StillSendingCommandLine, AnUpdateRightAfterAnInterruptedCaptureCountsOnlyItsOwnBytes) {
    // The rest of the capture (half a second) comes while the image (2 s) is on the line.
    Start(5544);
    InterruptedCapture();
    std::vector<uint8_t> image(20000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    const std::string file = dir.File("Quillfern_2.07.bin");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    const std::string report = dir.File("update.jsonl");
    const test::RunResult r = test::Run(
        ORVO_EXE, {"--ini", ini, "--port", unit->SlavePath(), "--report", report, "update", file});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Out.find("Programming Successful!"), std::string::npos) << r.Out << r.Err;
    // The acknowledgement's 11 bytes, none of the capture's.
    const nlohmann::json record = Record(report);
    EXPECT_EQ(record["bytes_received"], 11) << record.dump();
}

TEST_F(StillSendingCommandLine, ARequestOnTheBusyLineSaysTheUnitWasStillSending) {
    // An answer of 60000 bytes: more than five seconds on the line.
    Start(19200, std::vector<uint8_t>(60000, 0x99));
    InterruptedCapture();
    const std::string report = dir.File("version.jsonl");
    const test::RunResult r = test::Run(
        ORVO_EXE, {"--ini", ini, "--port", unit->SlavePath(), "--report", report, "version"});
    EXPECT_EQ(r.ExitCode, 1) << r.Err;
    EXPECT_NE(r.Err.find("Timeout/Error Receiving Data!"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("The unit was still sending an earlier answer when the request went: "),
              std::string::npos)
        << r.Err;
    EXPECT_NE(r.Err.find("Let it finish"), std::string::npos) << r.Err;
    const nlohmann::json record = Record(report);
    EXPECT_EQ(record["bytes_received"], 0) << record.dump();
    ASSERT_FALSE(record["details"].empty()) << record.dump();
    EXPECT_NE(record["details"][0].get<std::string>().find("still sending"), std::string::npos);
}

}  // namespace
}  // namespace orvo
