// What the command line claims after a job, through the real executable: "confirmed" only where
// the unit answered, the words "no confirmation from the unit" where its protocol never does,
// and --check-unit, which asks for the unit's version before a job and sends nothing more when
// none answers.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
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
using nlohmann::json;

constexpr const char* kUnconfirmed = "sent; this method has no confirmation from the unit.\n";

class Confirmation : public ::testing::Test {
  protected:
    // The unit hears at the given rates (none: no unit on the cable at all) and answers at
    // 115200; it serves every exchange.
    void StartUnit(std::vector<int32_t> listen) {
        sim::SimConfig config = sim::SimConfig::Quillfern();
        config.ListenRates = std::move(listen);
        StartUnitAs(config);
    }
    void StartUnitAs(const sim::SimConfig& config) {
        unit = std::make_unique<sim::UnitSim>(config);
        update = std::make_unique<sim::UpdateUnit>(
            *unit, sim::UpdateSettings{.ProgramTimeMs = 20, .EraseTimeMs = 50, .BlockTimeMs = 1});
        userData = std::make_unique<sim::UserDataUnit>(
            *unit, sim::UserDataSettings{.Block = sim::UserDataPattern(2000, 4)});
        ASSERT_TRUE(unit->Start());
    }
    void TearDown() override {
        update.reset();
        userData.reset();
        unit.reset();
    }
    std::string File(const std::string& name, size_t size) {
        const std::vector<uint8_t> bytes = sim::UserDataPattern(static_cast<uint32_t>(size), 2);
        const std::string path = dir.File(name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(size));
        return path;
    }
    test::RunResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--ini", ini, "--port", unit->SlavePath(), "--json"});
        return test::Run(ORVO_EXE, args);
    }

    test::TempDir dir;
    // Paced and numbered units on the rates of the Quillfern type, and a stream unit.
    std::string ini = dir.Write("OrvoUpdate.ini",
                                "[Quillfern]\n"
                                "[Numb]\nBaudDefault=115200\nBaudProgram=115200\nStopBits=2\n"
                                "BlockTransfer=2\nBlockTransferEraseTime=100\n"
                                "BlockTransferBlockTime=1\n"
                                "[Pace]\nBaudDefault=38400\nBaudProgram=38400\nStopBits=2\n"
                                "BlockTransfer=1\nBlockTransferEraseTime=100\n"
                                "BlockTransferBlockTime=1\n"
                                "[Strm]\nBaudDefault=115200\nBaudProgram=115200\nStopBits=2\n"
                                "BlockTransfer=0\n"
                                "[Zeph]\nBaudDefault=9600\nBaudProgram=9600\nStopBits=1\n"
                                "BlockTransfer=2\nBlockTransferEraseTime=100\n"
                                "BlockTransferBlockTime=1\n");
    std::unique_ptr<sim::UnitSim> unit;
    std::unique_ptr<sim::UpdateUnit> update;
    std::unique_ptr<sim::UserDataUnit> userData;
};

// The paced and numbered updates and the send end "sent" whether or not a unit took a byte:
// nothing better can be known on a real line, so the end line and the record say so.
TEST_F(Confirmation, OnlyAnAnswerOfTheUnitConfirmsAJob) {
    struct Case {
        const char* name;
        std::vector<int32_t> listen;
        std::vector<std::string> command;
        bool confirmed;
        std::string endLine;  // on stderr
    };
    const std::string usr = File("unit.usr", 3000);
    const Case cases[] = {
        {"PacedToAUnit",
         {38400, 115200},
         {"update", File("Pace_fw.bin", 3000)},
         false,
         "Update " + std::string(kUnconfirmed)},
        {"PacedToNoUnitAtAll",
         {},
         {"update", File("Pace_fw.bin", 3000)},
         false,
         "Update " + std::string(kUnconfirmed)},
        {"NumberedToNoUnitAtAll",
         {},
         {"update", File("Numb_fw.bin", 3000)},
         false,
         "Update " + std::string(kUnconfirmed)},
        {"Send",
         {115200},
         {"userdata", "send", usr},
         false,
         "User data from " + usr + " " + kUnconfirmed},
        {"StreamAcknowledged", {115200}, {"update", File("Strm_fw.bin", 3000)}, true, ""},
        {"Save",
         {115200},
         {"userdata", "save", dir.File("saved.usr")},
         true,
         "User data saved to " + dir.File("saved.usr") + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartUnit(c.listen);
        const test::RunResult r = Run(c.command);
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        const json record = json::parse(r.Out);
        EXPECT_EQ(record["confirmed"], c.confirmed);
        EXPECT_EQ(record["result"], "done");
        EXPECT_NE(r.Err.find(c.endLine), std::string::npos) << r.Err;
        if (c.confirmed) {
            EXPECT_EQ(r.Err.find("confirmation"), std::string::npos) << r.Err;
        }
        TearDown();
    }
}

TEST_F(Confirmation, CheckUnit_NoAnswerSendsNothingMore_AnAnswerLetsTheJobRun) {
    const std::string firmware = File("Pace_fw.bin", 1000);
    const std::string usr = File("unit.usr", 500);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"update", firmware}, {"userdata", "send", usr}}) {
        SCOPED_TRACE(command.front());
        // Nothing on the cable hears anything.
        std::vector<std::string> args{"--check-unit"};
        args.insert(args.end(), command.begin(), command.end());
        StartUnit({});
        test::RunResult r = Run(args);
        EXPECT_EQ(r.ExitCode, 1) << r.Err;
        EXPECT_NE(r.Err.find("Timeout/Error Receiving Data!\nno unit answered a version request "
                             "on " +
                             unit->SlavePath() +
                             " at 115200: is it connected and switched on, is --unit-type "
                             "right?\n"),
                  std::string::npos)
            << r.Err;
        EXPECT_FALSE(json::parse(r.Out)["confirmed"]);
        // The program has ended: once the unit has taken what the terminal holds, it has all.
        ASSERT_TRUE(unit->WaitForLineTaken(10s));
        EXPECT_EQ(unit->Received().size(), 9u) << "more than the version request went out";
        TearDown();

        // A unit that answers: named, recorded, then the job.
        StartUnit({38400, 115200});
        unit->SetVersionText("QF 2.07");
        r = Run(args);
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_NE(r.Err.find("Unit answered: QF 2.07\n"), std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find(kUnconfirmed), std::string::npos) << r.Err;
        EXPECT_EQ(json::parse(r.Out)["version"], "QF 2.07");
        TearDown();
    }
}

// Before an update the model's own BaudDefault says at which rates its unit answers a version
// request, whatever --unit-type says: a Zeph (9600 out, 38400 back) without --unit-type zeph,
// a Quillfern-rate model with it.
TEST_F(Confirmation, CheckUnit_BeforeAnUpdateAsksAtTheModelsOwnRates) {
    struct Case {
        const char* name;
        sim::SimConfig unit;
        std::vector<std::string> options;
        const char* firmware;
    };
    const Case cases[] = {
        {"Zeph", sim::SimConfig::ZephHalvek(), {}, "Zeph_fw.bin"},
        {"StreamModelWithZephType",
         sim::SimConfig::Quillfern(),
         {"--unit-type", "zeph"},
         "Strm_fw.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartUnitAs(c.unit);
        unit->SetVersionText("UNIT 1");
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--check-unit", "update", File(c.firmware, 600)});
        const test::RunResult r = Run(args);
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_NE(r.Err.find("Unit answered: UNIT 1\n"), std::string::npos) << r.Err;
        TearDown();
    }
}

}  // namespace
}  // namespace orvo
