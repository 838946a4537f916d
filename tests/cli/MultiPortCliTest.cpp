// Several units at once through the real executable: every unit gets its own image or file,
// a unit that fails leaves the others alone, and an interrupt cancels them all.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "jobs/Sha256.h"
#include "sim/UnitSim.h"
#include "sim/UpdateUnit.h"
#include "sim/UserDataUnit.h"
#include "support/Subprocess.h"
#include "support/TestSupport.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string Last(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

class SeveralPorts : public ::testing::Test {
  protected:
    // n simulated units, each with its update and user data exchanges.
    void StartUnits(size_t n,
                    sim::UpdateSettings settings = {.ProgramTimeMs = 20, .EraseTimeMs = 100}) {
        for (size_t i = 0; i < n; ++i) {
            sim::SimConfig config = sim::SimConfig::Quillfern();
            sims.push_back(std::make_unique<sim::UnitSim>(config));
            updates.push_back(std::make_unique<sim::UpdateUnit>(*sims.back(), settings));
            userData.push_back(std::make_unique<sim::UserDataUnit>(*sims.back()));
            ASSERT_TRUE(sims.back()->Start());
        }
    }
    void TearDown() override {
        updates.clear();
        userData.clear();
        for (auto& s : sims) s->Stop();
    }
    // "--port a,b,c" as one comma list.
    std::vector<std::string> Args(std::vector<std::string> args) {
        std::string list;
        for (auto& s : sims) list += (list.empty() ? "" : ",") + s->SlavePath();
        args.insert(args.begin(), {"--ini", ini, "--port", list});
        return args;
    }

    test::TempDir dir;
    // A stream update at 115200 both ways: the unit acknowledges the image (or does not).
    std::string ini = dir.Write("OrvoUpdate.ini",
                                "[Quillfern]\n[Orvo]\nClass=1\nType=2\nBaudDefault=115200\n"
                                "BaudProgram=115200\nStopBits=2\nBlockTransfer=0\n");
    std::vector<std::unique_ptr<sim::UnitSim>> sims;
    std::vector<std::unique_ptr<sim::UpdateUnit>> updates;
    std::vector<std::unique_ptr<sim::UserDataUnit>> userData;
};

TEST_F(SeveralPorts, Update_EveryImageExact_TheUnitThatDoesNotAnswerFailsAlone) {
    StartUnits(5);
    updates[2]->ChangeSettings([](sim::UpdateSettings& s) { s.Ack = sim::StreamAck::None; });
    const std::vector<uint8_t> image = sim::UserDataPattern(40000, 9);
    const std::string file = dir.File("orvo-fw.bin");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    const std::string report = dir.File("line.jsonl");

    const test::RunResult r = test::Run(ORVO_EXE, Args({"--report", report, "update", file}));
    EXPECT_EQ(r.ExitCode, 1) << r.Err;
    for (size_t i = 0; i < sims.size(); ++i)
        EXPECT_EQ(updates[i]->Record().Image, image) << "unit " << i;
    // Each port's success on stdout, led by its name; the summary table names every port.
    for (size_t i = 0; i < sims.size(); ++i) {
        const std::string ok = sims[i]->SlavePath() + ": Programming Successful!";
        EXPECT_EQ(r.Out.find(ok) != std::string::npos, i != 2) << r.Out;
    }
    EXPECT_NE(r.Err.find("PORT"), std::string::npos) << r.Err;

    std::ifstream in(report);
    size_t records = 0;
    for (std::string line; std::getline(in, line); ++records) {
        const json j = json::parse(line);
        const bool silent = j["port"] == sims[2]->SlavePath();
        EXPECT_EQ(j["exit_status"], silent ? 1 : 0) << line;
        EXPECT_EQ(j["sha256"], jobs::Sha256Hex(image.data(), image.size()));
        EXPECT_EQ(j["bytes_sent"], 9 + 40000 + 2) << line;
    }
    EXPECT_EQ(records, sims.size());
}

TEST_F(SeveralPorts, UserData_OneFilePerPort_AndAFixedNameRefusedBeforeAnythingIsSent) {
    StartUnits(4);
    const test::RunResult refused =
        test::Run(ORVO_EXE, Args({"userdata", "save", dir.File("backup.usr")}));
    EXPECT_EQ(refused.ExitCode, 2) << refused.Err;
    EXPECT_NE(refused.Err.find("{port}"), std::string::npos) << refused.Err;
    for (auto& s : sims) EXPECT_TRUE(s->Requests().empty());

    std::vector<std::vector<uint8_t>> blocks;
    for (size_t i = 0; i < sims.size(); ++i) {
        blocks.push_back(sim::UserDataPattern(uint32_t(20000 + 1000 * i), uint8_t(i)));
        userData[i]->ChangeSettings([&](sim::UserDataSettings& s) { s.Block = blocks[i]; });
    }
    const std::string pattern = dir.File("backup-{port}.usr");
    test::RunResult r = test::Run(ORVO_EXE, Args({"userdata", "save", pattern}));
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    for (size_t i = 0; i < sims.size(); ++i)
        EXPECT_EQ(ReadAll(dir.File("backup-" + Last(sims[i]->SlavePath()) + ".usr")), blocks[i])
            << "unit " << i;

    // Each unit's backup back into the next unit.
    for (size_t i = 0; i < sims.size(); ++i)
        std::filesystem::rename(
            dir.File("backup-" + Last(sims[i]->SlavePath()) + ".usr"),
            dir.File("next-" + Last(sims[(i + 1) % sims.size()]->SlavePath()) + ".usr"));
    r = test::Run(ORVO_EXE, Args({"userdata", "send", dir.File("next-{port}.usr")}));
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    for (size_t i = 0; i < sims.size(); ++i) {
        ASSERT_TRUE(userData[i]->WaitFor([](const auto& rec) { return rec.Writes == 1; }, 10s));
        EXPECT_EQ(userData[i]->Record().Stored, blocks[(i + sims.size() - 1) % sims.size()])
            << "unit " << i;
    }
}

// Two devices of the same last name give {port} the same text: one unit's file (or trace)
// would be lost under the other's. Refused before anything is sent, as a fixed name is.
TEST_F(SeveralPorts, PortNamesThatGiveOneFileName_AreRefusedBeforeAnythingIsSent) {
    std::vector<std::string> links;
    for (const char* folder : {"a", "b"}) {
        std::filesystem::create_directory(dir.File(folder));
        sim::SimConfig config = sim::SimConfig::Quillfern();
        config.LinkPath = dir.File(std::string(folder) + "/unit");
        links.push_back(config.LinkPath);
        sims.push_back(std::make_unique<sim::UnitSim>(config));
        ASSERT_TRUE(sims.back()->Start());
    }
    const std::string ports = links[0] + "," + links[1];
    const struct {
        std::vector<std::string> args;
        std::string what;
    } cases[] = {
        {{"userdata", "save", dir.File("save-{port}.usr")}, "write " + dir.File("save-unit.usr")},
        {{"--trace", dir.File("wire-{port}.txt"), "version"},
         "trace to " + dir.File("wire-unit.txt")},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--ini", ini, "--port", ports};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const test::RunResult r = test::Run(ORVO_EXE, args);
        EXPECT_EQ(r.ExitCode, 2) << r.Err;
        EXPECT_NE(r.Err.find("Ports " + links[0] + " and " + links[1] + " would both " + c.what),
                  std::string::npos)
            << r.Err;
    }
    for (auto& s : sims) EXPECT_TRUE(s->Received().empty());
    EXPECT_FALSE(std::filesystem::exists(dir.File("save-unit.usr")));
}

TEST_F(SeveralPorts, Interrupt_CancelsEveryPort) {
    StartUnits(4, {.ProgramTimeMs = 20, .EraseTimeMs = 100});
    // Numbered blocks with a long erase wait on every unit.
    ini = dir.Write("OrvoUpdate.ini",
                    "[Orvo]\nBaudDefault=115200\nBaudProgram=115200\nStopBits=2\n"
                    "BlockTransfer=2\nBlockTransferEraseTime=8000\nBlockTransferBlockTime=5\n");
    const std::string file = dir.Write("orvo.bin", std::string(5000, 'x'));
    test::Child child(ORVO_EXE, Args({"update", file}));
    for (auto& u : updates)
        ASSERT_TRUE(u->WaitFor([](const sim::UpdateRecord& r) { return !r.Phases.empty(); }, 5s));
    child.Signal(SIGINT);
    const auto start = std::chrono::steady_clock::now();
    const test::RunResult r = child.Wait(10s);
    EXPECT_EQ(r.ExitCode, 130) << r.Ending() << "\n" << r.Err;
    EXPECT_NE(r.Err.find("Interrupted."), std::string::npos) << r.Err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    for (auto& u : updates) EXPECT_EQ(u->Record().Phases.size(), 1u) << "no blocks after it";
}

TEST_F(SeveralPorts, PortListsRefused) {
    StartUnits(1);
    const std::string path = sims[0]->SlavePath();
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"Twice", {"--port", path, "--port", path, "version"}},
        {"TraceWithoutToken", {"--port", path + ",COM6", "--trace", dir.File("t"), "version"}},
        {"Unknown", {"--port", path + ",COM9", "version"}},
        {"NothingMapped", {"--port", "all-mapped", "version"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--ini", ini});
        std::map<std::string, std::string> env;
        for (int n = 1; n <= 6; ++n) env["ORVO_COM" + std::to_string(n)] = "";
        const test::RunResult r = test::Run(ORVO_EXE, args, env);
        EXPECT_EQ(r.ExitCode, 2) << c.name << "\n" << r.Err;
    }
    EXPECT_TRUE(sims[0]->Requests().empty());
}

TEST_F(SeveralPorts, AllMapped_RunsOnEveryMappedCom) {
    StartUnits(3);
    std::map<std::string, std::string> env;
    for (int n = 1; n <= 6; ++n) env["ORVO_COM" + std::to_string(n)] = "";
    env["ORVO_COM2"] = sims[0]->SlavePath();
    env["ORVO_COM4"] = sims[1]->SlavePath();
    env["ORVO_COM5"] = sims[2]->SlavePath();
    sims[1]->SetVersionText("unit four");
    const test::RunResult r =
        test::Run(ORVO_EXE, {"--ini", ini, "--port", "all-mapped", "version"}, env);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Out.find("COM2: QUILLFERN SIM V1.40"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("COM4: unit four"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("COM5: QUILLFERN SIM V1.40"), std::string::npos) << r.Out;
}

}  // namespace
}  // namespace orvo
