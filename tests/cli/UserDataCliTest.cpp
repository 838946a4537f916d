// `OrvoUpdate userdata save|send` through the real executable against the simulated unit.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "sim/UnitSim.h"
#include "sim/UserDataUnit.h"
#include "support/Subprocess.h"
#include "support/TestSupport.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class UserDataCommandLine : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::SimConfig config = sim::SimConfig::Quillfern();  // answers at 115200 only
        config.HeardWindowMs = 0;
        unit = std::make_unique<sim::UnitSim>(config);
        ASSERT_TRUE(unit->Start());
        userData = std::make_unique<sim::UserDataUnit>(*unit);
    }
    void TearDown() override {
        userData.reset();
        unit->Stop();
    }
    std::vector<std::string> Args(std::vector<std::string> args, bool withPort = true) {
        args.insert(args.begin(), {"--ini", ini});
        if (withPort) args.insert(args.end(), {"--port", unit->SlavePath()});
        return args;
    }

    test::TempDir dir;
    std::string ini = dir.Write("OrvoUpdate.ini", "[Quillfern]\n");
    std::unique_ptr<sim::UnitSim> unit;
    std::unique_ptr<sim::UserDataUnit> userData;
};

TEST_F(UserDataCommandLine, SaveThenSendBack) {
    const std::vector<uint8_t> block = sim::UserDataPattern(150000, 7);
    userData->ChangeSettings([&](sim::UserDataSettings& s) { s.Block = block; });
    const std::string file = dir.File("unit.usr");
    test::RunResult r = test::Run(ORVO_EXE, Args({"userdata", "save", file}));
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(ReadAll(file), block);
    EXPECT_NE(r.Err.find("DONE!"), std::string::npos) << r.Err;

    userData->ChangeSettings([](sim::UserDataSettings& s) { s.Block.clear(); });
    r = test::Run(ORVO_EXE, Args({"userdata", "send", file}));
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    ASSERT_TRUE(userData->WaitFor([](const auto& rec) { return rec.Writes == 1; }, 30s));
    EXPECT_EQ(userData->Record().Stored, block);
}

TEST_F(UserDataCommandLine, ExitStatuses) {
    struct {
        const char* name;
        std::vector<std::string> args;
        sim::ReadFault fault;
        int exitCode;
        std::string err;
    } cases[] = {
        {"ReadFails", Args({"userdata", "save", dir.File("a.usr")}), sim::ReadFault::BadCrc, 1,
         "Timeout/Error Receiving Data!"},
        {"FileToSendMissing", Args({"userdata", "send", dir.File("none.usr")}),
         sim::ReadFault::None, 2, "Could Not Open File!"},
        {"FolderToSaveMissing", Args({"userdata", "save", dir.File("no/such/a.usr")}),
         sim::ReadFault::None, 2, ""},
        {"NoPort", Args({"userdata", "save", dir.File("b.usr"), "--port", dir.File("tty")}, false),
         sim::ReadFault::None, 3, "Could Not Open Serial Port!  Check Settings!"},
        {"NoSubcommand", Args({"userdata"}), sim::ReadFault::None, 2, ""},
    };
    for (const auto& c : cases) {
        userData->ChangeSettings([&](sim::UserDataSettings& s) { s.Fault = c.fault; });
        const test::RunResult r = test::Run(ORVO_EXE, c.args);
        EXPECT_EQ(r.ExitCode, c.exitCode) << c.name << "\n" << r.Err;
        EXPECT_NE(r.Err.find(c.err), std::string::npos) << c.name << "\n" << r.Err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("a.usr")));
}

TEST_F(UserDataCommandLine, InterruptDuringTheSaveCancels) {
    // A long block in pieces with pauses, so the save is surely under way when SIGINT comes.
    userData->ChangeSettings([](sim::UserDataSettings& s) {
        s.Block = sim::UserDataPattern(5000);
        s.PieceSizes = {100, 100, 100, 100};
        s.PausesMs = {300, 300, 300, 300};
    });
    const std::string file = dir.File("c.usr");
    test::Child child(ORVO_EXE, Args({"userdata", "save", file}));
    std::this_thread::sleep_for(1200ms);  // detection takes one probe at 9600 (750 ms)
    child.Signal(SIGINT);
    const test::RunResult r = child.Wait();
    EXPECT_EQ(r.ExitCode, 130) << r.Err;
    EXPECT_NE(r.Err.find("CANCELED!"), std::string::npos) << r.Err;
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace orvo
