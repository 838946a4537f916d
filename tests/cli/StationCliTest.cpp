// The station through the real executable: units come and go on simulated units that stop
// answering when "taken away" and answer again, with their own version text and user data, when
// the next is "plugged in". Each test takes real seconds (a unit is gone after 2 s of silence),
// so there are few of them and each covers a whole run.

#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/UnitSim.h"
#include "sim/UpdateUnit.h"
#include "sim/UserDataUnit.h"
#include "support/BenchCable.h"
#include "support/Subprocess.h"
#include "support/TestSupport.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Steady = std::chrono::steady_clock;

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<json> Records(const std::string& report) {
    std::vector<json> records;
    std::ifstream in(report);
    for (std::string line; std::getline(in, line);) records.push_back(json::parse(line));
    return records;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// "20261221T101500Z"
bool IsUnitTime(const std::string& text) {
    if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') return false;
    for (size_t i = 0; i < 15; ++i)
        if (i != 8 && (text[i] < '0' || text[i] > '9')) return false;
    return true;
}

// A line "PORT  HH:MM:SS  TEXT" whose text begins with `begins` and ends with `ends`.
bool HasEvent(const std::string& err, const std::string& port, const std::string& begins,
              const std::string& ends = "") {
    for (const std::string& line : Lines(err)) {
        if (line.rfind(port + "  ", 0) != 0 || line.size() < port.size() + 12) continue;
        const std::string time = line.substr(port.size() + 2, 8);
        const bool clock = time[2] == ':' && time[5] == ':' && std::isdigit(time[0] & 0xFF) &&
                           std::isdigit(time[7] & 0xFF);
        const std::string text = line.substr(port.size() + 12);
        if (clock && line.compare(port.size() + 10, 2, "  ") == 0 && text.rfind(begins, 0) == 0 &&
            text.size() >= ends.size() &&
            text.compare(text.size() - ends.size(), ends.size(), ends) == 0)
            return true;
    }
    return false;
}

// The summary table's line of a port: units, succeeded, failed.
std::vector<std::string> TableLine(const std::string& err, const std::string& port) {
    for (const std::string& line : Lines(err)) {
        const std::vector<std::string> words = Words(line);
        if (words.size() == 6 && words[0] == port && words[5] == "s")
            return {words[1], words[2], words[3]};
    }
    return {};
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = Steady::now() + timeout;
    while (!condition()) {
        if (Steady::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

using test::BenchCable;

class Station : public ::testing::Test {
  protected:
    // The station under test; what it said is shown when a test fails before it ended.
    test::Child& Start(const std::vector<std::string>& args) {
        station_ = std::make_unique<test::Child>(ORVO_EXE, args);
        return *station_;
    }
    void TearDown() override {
        if (!station_ || !HasFailure()) return;
        station_->Signal(SIGINT);
        const test::RunResult r = station_->Wait(10s);
        std::cerr << "The station said:\n" << r.Err << r.Out;
    }
    std::vector<std::string> Args(const std::vector<BenchCable*>& cables,
                                  std::vector<std::string> station) {
        std::vector<std::string> args{"--ini", ini, "--report", report};
        for (BenchCable* cable : cables) args.insert(args.end(), {"--port", cable->Port()});
        args.push_back("station");
        args.insert(args.end(), station.begin(), station.end());
        return args;
    }
    std::string Cable(const std::string& name) { return dir.File(name); }

    test::TempDir dir;
    // A stream update at 115200 both ways: the unit acknowledges the image once programmed.
    std::string ini = dir.Write("OrvoUpdate.ini",
                                "[Quillfern]\n[Orvo]\nClass=1\nType=2\nBaudDefault=115200\n"
                                "BaudProgram=115200\nStopBits=2\nBlockTransfer=0\n");
    std::string report = dir.File("station.jsonl");
    std::unique_ptr<test::Child> station_;
};

TEST_F(Station, ThreeUnitsInARow_EachServedOnce_EachWithItsOwnFileAndRecord) {
    BenchCable cable(Cable("bench1"));
    test::Child& child = Start(
        Args({&cable}, {"--units", "3", "userdata", "save", dir.File("backup-{port}-{n}.usr")}));
    std::vector<std::vector<uint8_t>> blocks;
    for (uint32_t k = 0; k < 3; ++k) {
        blocks.push_back(sim::UserDataPattern(3000 + 100 * k, static_cast<uint8_t>(k)));
        cable.PlugIn("UNIT " + std::to_string(k + 1), blocks.back());
        ASSERT_TRUE(cable.WaitForReads(k + 1)) << "unit " << k + 1 << " is served";
        if (k == 2) break;
        cable.TakeAway();
        ASSERT_TRUE(cable.StationSawItGo());
    }
    const test::RunResult r = child.Wait();
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(cable.Data().Record().Reads, 3u) << "no unit served twice";
    for (uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(ReadAll(dir.File("backup-bench1-" + std::to_string(k + 1) + ".usr")), blocks[k])
            << "unit " << k + 1;

    const std::vector<json> records = Records(report);
    ASSERT_EQ(records.size(), 3u);
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(records[k]["unit_index"], k + 1) << records[k];
        EXPECT_EQ(records[k]["version"], "UNIT " + std::to_string(k + 1)) << records[k];
        EXPECT_EQ(records[k]["exit_status"], 0) << records[k];
    }
    // Without a terminal: a line per event, led by the port and the time of day.
    EXPECT_TRUE(HasEvent(r.Err, cable.Port(), "waiting for a unit")) << r.Err;
    EXPECT_TRUE(HasEvent(r.Err, cable.Port(), "unit 2 present: UNIT 2")) << r.Err;
    EXPECT_TRUE(HasEvent(r.Err, cable.Port(), "done in ", " s: remove the unit")) << r.Err;
    EXPECT_TRUE(HasEvent(r.Err, cable.Port(), "unit 2 removed")) << r.Err;
    EXPECT_NE(r.Err.find("served 3: 3 succeeded, 0 failed"), std::string::npos) << r.Err;
    EXPECT_EQ(TableLine(r.Err, cable.Port()), (std::vector<std::string>{"3", "3", "0"})) << r.Err;
}

TEST_F(Station, AUnitLeftConnected_IsServedOnce_AndCtrlCWhileWaitingEndsWithTheSummary) {
    BenchCable cable(Cable("bench1"));
    cable.PlugIn("STAYS", sim::UserDataPattern(2000, 3));
    test::Child& child =
        Start(Args({&cable}, {"userdata", "save", dir.File("stay-{n}-{time}.usr")}));
    ASSERT_TRUE(cable.WaitForReads(1));
    const size_t before = cable.VersionRequestsSince();
    // Five more questions, all answered: the unit is still there, and not served again.
    ASSERT_TRUE(WaitUntil([&] { return cable.VersionRequestsSince() >= before + 5; }, 20s));
    EXPECT_EQ(cable.Data().Record().Reads, 1u);

    child.Signal(SIGINT);
    const test::RunResult r = child.Wait(20s);
    EXPECT_EQ(r.ExitCode, 0) << "every unit served succeeded\n" << r.Err;
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        if (const std::string name = entry.path().filename().string();
            name.size() == 27 && name.rfind("stay-1-", 0) == 0 && IsUnitTime(name.substr(7, 16)))
            ++files;
    EXPECT_EQ(files, 1u);
    EXPECT_NE(r.Err.find("UNITS  SUCCEEDED  FAILED  MEAN TIME"), std::string::npos) << r.Err;
    EXPECT_EQ(Records(report).size(), 1u);
}

// Both ends as their users run them: orvo-unitsim plays two units on one cable, with a gap
// between them, and the station serves each once.
TEST_F(Station, UnitsTheSimulatorPlays_AreEachServedOnce) {
    const std::vector<uint8_t> first = sim::UserDataPattern(1500, 4),
                               second = sim::UserDataPattern(1600, 5);
    const auto write = [&](const std::string& name, const std::vector<uint8_t>& block) {
        return dir.Write(name, std::string(block.begin(), block.end()));
    };
    const std::string link = Cable("bench1");
    test::Child unit(ORVO_SIM_EXE, {"--quiet", "--link", link, "--sequence",
                                    "unit 4000 version=FIRST data=" + write("first.usr", first) +
                                        "; absent 4000; unit version=SECOND data=" +
                                        write("second.usr", second)});
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(link); }, 10s));
    test::Child& child = Start({"--ini", ini, "--report", report, "--port", link, "station",
                                "--units", "2", "userdata", "save", dir.File("backup-{n}.usr")});
    const test::RunResult r = child.Wait(30s);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(ReadAll(dir.File("backup-1.usr")), first);
    EXPECT_EQ(ReadAll(dir.File("backup-2.usr")), second);
    const std::vector<json> records = Records(report);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["version"], "FIRST");
    EXPECT_EQ(records[1]["version"], "SECOND");
    EXPECT_TRUE(HasEvent(r.Err, link, "unit 1 removed")) << r.Err;
    unit.Signal(SIGTERM);
}

TEST_F(Station, TwoPorts_UnitsComeAndGoAtTheirOwnTimes) {
    BenchCable a(Cable("benchA")), b(Cable("benchB"));
    test::Child& child =
        Start(Args({&a, &b}, {"--units", "3", "userdata", "save", dir.File("{port}-{n}.usr")}));
    const std::vector<uint8_t> a1 = sim::UserDataPattern(2500, 1),
                               b1 = sim::UserDataPattern(2600, 2),
                               a2 = sim::UserDataPattern(2700, 3);
    a.PlugIn("A1", a1);
    ASSERT_TRUE(a.WaitForReads(1));
    a.TakeAway();
    // B's unit comes while A's is being taken away, and stays to the end.
    b.PlugIn("B1", b1);
    ASSERT_TRUE(b.WaitForReads(1));
    ASSERT_TRUE(a.StationSawItGo());
    a.PlugIn("A2", a2);
    ASSERT_TRUE(a.WaitForReads(2));

    const test::RunResult r = child.Wait();
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(ReadAll(dir.File("benchA-1.usr")), a1);
    EXPECT_EQ(ReadAll(dir.File("benchA-2.usr")), a2);
    EXPECT_EQ(ReadAll(dir.File("benchB-1.usr")), b1);
    EXPECT_FALSE(std::filesystem::exists(dir.File("benchB-2.usr")));
    EXPECT_EQ(b.Data().Record().Reads, 1u);
    std::vector<std::string> served;
    for (const json& j : Records(report))
        served.push_back(j["version"].get<std::string>() + "#" + j["unit_index"].dump());
    std::sort(served.begin(), served.end());
    EXPECT_EQ(served, (std::vector<std::string>{"A1#1", "A2#2", "B1#1"}));
    EXPECT_EQ(TableLine(r.Err, "all"), (std::vector<std::string>{"3", "3", "0"})) << r.Err;
}

TEST_F(Station, AUnitPulledMidUpdate_IsAFailure_AndTheNextUnitIsServed) {
    BenchCable cable(Cable("bench1"), {.ProgramTimeMs = 1500});
    const std::string firmware = dir.Write("orvo-fw.bin", std::string(20000, 'f'));
    test::Child& child = Start(Args({&cable}, {"--units", "2", "update", firmware}));
    cable.PlugIn("FIRST");
    // Pulled while it programs the image: its acknowledgement never comes.
    ASSERT_TRUE(
        cable.Update().WaitFor([](const sim::UpdateRecord& u) { return !u.Image.empty(); }, 20s));
    cable.TakeAway();
    ASSERT_TRUE(cable.StationSawItGo());
    cable.PlugIn("SECOND");

    const test::RunResult r = child.Wait();
    EXPECT_EQ(r.ExitCode, 1) << "one unit failed\n" << r.Err;
    EXPECT_TRUE(cable.Update().Record().Finished);
    const std::vector<json> records = Records(report);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["version"], "FIRST");
    EXPECT_EQ(records[0]["result"], "failed") << records[0];
    EXPECT_EQ(records[1]["version"], "SECOND");
    EXPECT_EQ(records[1]["exit_status"], 0) << records[1];
    EXPECT_TRUE(HasEvent(r.Err, cable.Port(), "failed in ",
                         " s (The unit did not acknowledge the firmware image: it may not be "
                         "programmed.): remove the unit"))
        << r.Err;
    EXPECT_NE(r.Err.find("served 2: 1 succeeded, 1 failed"), std::string::npos) << r.Err;
}

// The second unit's own file cannot be right: its job is refused before anything but the
// version request reaches it, the unit counts as failed, and the station goes on.
TEST_F(Station, ALaterUnitsFileThatCannotBeRight_IsRefused_AndThatUnitFails) {
    const std::string kept = dir.Write("keep-2.usr", "kept");
    dir.Write("send-1.usr", "to the first unit");
    struct Case {
        const char* Name;
        std::vector<std::string> Job;
        const char* Says;
    } cases[] = {
        {"its file to write exists",
         {"userdata", "save", dir.File("keep-{n}.usr")},
         "keep-2.usr exists: a station never writes over a file."},
        {"its file to send is missing",
         {"userdata", "send", dir.File("send-{n}.usr")},
         "Could Not Open File!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(report);
        BenchCable cable(Cable("bench1"));
        std::vector<std::string> station{"--units", "2"};
        station.insert(station.end(), c.Job.begin(), c.Job.end());
        test::Child& child = Start(Args({&cable}, station));
        cable.PlugIn("ONE", sim::UserDataPattern(1000, 1));
        ASSERT_TRUE(cable.Data().WaitFor(
            [](const sim::UserDataRecord& u) { return u.Reads + u.Writes >= 1; }, 20s));
        cable.TakeAway();
        ASSERT_TRUE(cable.StationSawItGo());
        const size_t asked = cable.Sim().Requests().size();
        cable.PlugIn("TWO", sim::UserDataPattern(1000, 2));

        const test::RunResult r = child.Wait();
        EXPECT_EQ(r.ExitCode, 1) << r.Err;
        const std::vector<sim::Request> requests = cable.Sim().Requests();
        for (size_t i = asked; i < requests.size(); ++i)
            EXPECT_EQ(requests[i].Command(), 0) << "only the version was asked";
        const std::vector<json> records = Records(report);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0]["exit_status"], 0) << records[0];
        EXPECT_EQ(records[1]["unit_index"], 2);
        EXPECT_EQ(records[1]["result"], "bad input") << records[1];
        EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
    }
    EXPECT_EQ(ReadAll(kept), std::vector<uint8_t>({'k', 'e', 'p', 't'}));
}

TEST_F(Station, ASignalDuringAJob_CancelsIt_AndTheRecordSaysSo) {
    BenchCable cable(Cable("bench1"), {.EraseTimeMs = 100});
    // Numbered blocks with a long erase wait.
    ini = dir.Write("OrvoUpdate.ini",
                    "[Orvo]\nBaudDefault=115200\nBaudProgram=115200\nStopBits=2\n"
                    "BlockTransfer=2\nBlockTransferEraseTime=8000\nBlockTransferBlockTime=5\n");
    const std::string firmware = dir.Write("orvo.bin", std::string(5000, 'x'));
    test::Child& child = Start(Args({&cable}, {"update", firmware}));
    cable.PlugIn("BUSY");
    ASSERT_TRUE(
        cable.Update().WaitFor([](const sim::UpdateRecord& u) { return !u.Phases.empty(); }, 20s));
    child.Signal(SIGTERM);
    const test::RunResult r = child.Wait(20s);
    EXPECT_EQ(r.ExitCode, 143) << r.Err;
    const std::vector<json> records = Records(report);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["result"], "interrupted") << records[0];
    EXPECT_EQ(records[0]["exit_status"], 143);
    EXPECT_EQ(records[0]["unit_index"], 1);
    EXPECT_NE(r.Err.find("UNITS  SUCCEEDED"), std::string::npos) << r.Err;
}

// What cannot be right is refused before anything goes to a unit.
TEST_F(Station, NamesThatCannotBeRight_AreRefusedBeforeAnythingIsSent) {
    BenchCable a(Cable("benchA")), b(Cable("benchB"));
    a.PlugIn("THERE");
    dir.Write("old-1.usr", "from the last batch");
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        const char* Says;
    } cases[] = {
        {"a fixed name for a written file", Args({&a}, {"userdata", "save", dir.File("b.usr")}),
         "{n}"},
        {"the first unit's file exists", Args({&a}, {"userdata", "save", dir.File("old-{n}.usr")}),
         "old-1.usr exists"},
        {"several ports, one name", Args({&a, &b}, {"capture", dir.File("shot-{n}.bmp")}),
         "{port}"},
        {"a fixed trace",
         {"--ini", ini, "--trace", dir.File("t.txt"), "--port", a.Port(), "station", "version"},
         "trace"},
        {"no job", Args({&a}, {"--units", "2"}), "The commands of station are"},
    };
    for (const Case& c : cases) {
        const test::RunResult r = test::Run(ORVO_EXE, c.Args);
        EXPECT_EQ(r.ExitCode, 2) << c.Name << "\n" << r.Err;
        EXPECT_NE(r.Err.find(c.Says), std::string::npos) << c.Name << "\n" << r.Err;
    }
    EXPECT_TRUE(a.Sim().Requests().empty());
    EXPECT_TRUE(b.Sim().Requests().empty());
}

}  // namespace
}  // namespace orvo
