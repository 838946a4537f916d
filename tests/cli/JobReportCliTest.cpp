// The job record of `--report FILE` and `--json` through the real executable: what it holds
// after a good update, a failed exchange and a user data save, and that --json keeps stdout to
// the record.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

std::vector<json> ReadRecords(const std::string& path) {
    std::vector<json> records;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) records.push_back(json::parse(line));
    return records;
}

class JobReport : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::string report = dir.File("jobs.jsonl");
};

TEST_F(JobReport, NumberedUpdate_RecordsTheFileRatesResendsAndLeastTime) {
    const std::string ini = dir.Write("OrvoUpdate.ini",
                                      "[Orvo]\nClass=1\nType=2\nBaudDefault=115200\n"
                                      "BaudProgram=115200\nStopBits=1\nBlockTransfer=2\n"
                                      "BlockTransferEraseTime=200\nBlockTransferBlockTime=30\n");
    sim::SimConfig config;
    sim::UnitSim sim(config);
    sim::UpdateUnit unit(sim, {.ProgramTimeMs = 5, .EraseTimeMs = 100});
    ASSERT_TRUE(sim.Start());
    // After block 1 the unit asks for block 0 again: blocks 0, 1, 0, 1, 2 go out.
    unit.Script({.AfterBlock = 1, .Bytes = sim::ResendRequest(9, 0)});
    const std::vector<uint8_t> image = sim::UserDataPattern(2500, 3);
    const std::string file = dir.File("orvo-fw.bin");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

    const test::RunResult r = test::Run(
        ORVO_EXE, {"--ini", ini, "--port", sim.SlavePath(), "--report", report, "update", file});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Err.find("Expected: about 2.1 s at 115200"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("resends 1"), std::string::npos) << r.Err;

    const std::vector<json> records = ReadRecords(report);
    ASSERT_EQ(records.size(), 1u);
    const json& j = records[0];
    EXPECT_EQ(j["command"], "update");
    EXPECT_EQ(j["port"], sim.SlavePath());
    EXPECT_EQ(j["device"], sim.SlavePath());
    EXPECT_EQ(j["unit"], "Orvo");
    EXPECT_EQ(j["unit_values"]["BlockTransferBlockTime"], 30);
    EXPECT_EQ(j["file"], file);
    EXPECT_EQ(j["size"], 2500);
    EXPECT_EQ(j["sha256"], jobs::Sha256Hex(image.data(), image.size()));
    EXPECT_TRUE(j["version"].is_null());
    EXPECT_EQ(j["resends"], 1);
    EXPECT_EQ(j["crc_errors"], 0);
    // The start frame, then five blocks of 1028 bytes.
    EXPECT_EQ(j["bytes_sent"], 9 + 5 * 1028);
    // Start frame, erase 200 ms, three blocks with their pauses, the final 1.5 s.
    EXPECT_NEAR(j["least_s"].get<double>(), (9 + 3 * 1028) * 10 / 115200.0 + 0.2 + 0.09 + 1.5,
                1e-6);
    EXPECT_GT(j["wall_s"].get<double>(), 1.7) << "the pauses at least";
    EXPECT_EQ(j["exit_status"], 0);
    EXPECT_EQ(j["result"], "done");
}

TEST_F(JobReport, FailedVersion_StillLeavesARecord_AndJsonTakesStdout) {
    const std::string ini = dir.Write("OrvoUpdate.ini", "[Quillfern]\n");
    sim::UnitSim sim(sim::SimConfig::Quillfern());
    ASSERT_TRUE(sim.Start());
    sim.SetFault(sim::Fault::NoAnswer, 1);
    test::RunResult r = test::Run(ORVO_EXE, {"--ini", ini, "--port", sim.SlavePath(), "--report",
                                             report, "--json", "version"});
    EXPECT_EQ(r.ExitCode, 1) << r.Err;
    const json failed = json::parse(r.Out);  // stdout holds the record and nothing else
    EXPECT_EQ(failed["exit_status"], 1);
    EXPECT_EQ(failed["messages"], json::array({"Timeout/Error Receiving Data!"}));
    EXPECT_EQ(failed["bytes_sent"], 9);
    EXPECT_TRUE(failed["least_s"].is_null());

    sim.SetVersionText("QF\t2.07\x1b");
    r = test::Run(ORVO_EXE, {"--ini", ini, "--port", sim.SlavePath(), "--report", report, "--json",
                             "version"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out.find('\x1b'), std::string::npos) << "control characters escaped";
    EXPECT_EQ(json::parse(r.Out)["version"], "QF\t2.07\x1b");

    const std::vector<json> records = ReadRecords(report);
    ASSERT_EQ(records.size(), 2u) << "appended, one per run";
    EXPECT_EQ(records[0], failed);
}

TEST_F(JobReport, UserDataSave_DescribesTheFileWritten) {
    const std::string ini = dir.Write("OrvoUpdate.ini", "[Quillfern]\n");
    sim::SimConfig config = sim::SimConfig::Quillfern();  // answers at 115200 only
    sim::UnitSim sim(config);
    sim::UserDataUnit userData(sim);
    ASSERT_TRUE(sim.Start());
    const std::vector<uint8_t> block = sim::UserDataPattern(30000, 5);
    userData.ChangeSettings([&](sim::UserDataSettings& s) { s.Block = block; });
    const std::string file = dir.File("unit.usr");
    const test::RunResult r = test::Run(
        ORVO_EXE, {"--ini", ini, "--port", sim.SlavePath(), "--json", "userdata", "save", file});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Err.find("Expected: about 3.6 s at 115200"), std::string::npos) << r.Err;
    const json j = json::parse(r.Out);
    EXPECT_EQ(j["command"], "userdata save");
    EXPECT_EQ(j["size"], 30000);
    EXPECT_EQ(j["sha256"], jobs::Sha256Hex(block.data(), block.size()));
    // The probe reply with its one byte, then the read reply.
    EXPECT_EQ(j["bytes_received"], (9 + 1 + 2) + (9 + 30000 + 2));
}

// The report is opened before the port: a fifo without a reader, whose opening would wait for
// ever, and a symbolic link, which would write where it points, are refused (exit 2).
TEST_F(JobReport, ReportOntoAFifoWithoutReaderOrASymbolicLink_IsRefused) {
    const std::string ini = dir.Write("OrvoUpdate.ini", "[Quillfern]\n");
    sim::UnitSim sim(sim::SimConfig::Quillfern());
    ASSERT_TRUE(sim.Start());
    const std::string kept = dir.Write("kept.txt", "keep me");
    std::filesystem::create_symlink(kept, dir.File("link.jsonl"));
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir.Fifo("fifo.jsonl"), "nothing reads it (a fifo without a reader?)."},
        {dir.File("link.jsonl"), "it is a symbolic link; give the file itself."},
    };
    for (const auto& c : cases) {
        test::Child child(
            ORVO_EXE, {"--ini", ini, "--port", sim.SlavePath(), "--report", c.path, "version"});
        const bool ended = child.EndsWithin(10s);
        const test::RunResult r = child.Wait(2s);
        ASSERT_TRUE(ended) << c.path << ": the opening waits";
        EXPECT_EQ(r.ExitCode, 2) << r.Err;
        EXPECT_EQ(r.Err, "Cannot open report file " + c.path + ": " + c.reason + "\n");
    }
    std::ifstream in(kept);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    EXPECT_TRUE(sim.Received().empty());
}

// A fifo whose reader has stopped reading (a log collector that hangs): the job is not held by
// its record, which goes in whole or not at all, and the program says that it did not; once
// the reader reads again, the next job's record arrives whole.
TEST_F(JobReport, ReportOntoAFifoWhoseReaderStopped_NeitherStallsNorTearsARecord) {
    const std::string ini = dir.Write("OrvoUpdate.ini", "[Quillfern]\n");
    sim::UnitSim sim(sim::SimConfig::Quillfern());
    ASSERT_TRUE(sim.Start());
    const std::string fifo = dir.Fifo("collector.jsonl");
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // Filled with whole lines until less than a line's room is left.
    const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const std::string line = std::string(99, 'f') + "\n";
    size_t filled = 0;
    while (write(filler, line.data(), line.size()) == ssize_t(line.size())) filled += line.size();
    close(filler);

    const std::vector<std::string> args = {"--ini",    ini,  "--port", sim.SlavePath(),
                                           "--report", fifo, "version"};
    test::Child child(ORVO_EXE, args);
    const bool ended = child.EndsWithin(10s);
    test::RunResult r = child.Wait(2s);
    ASSERT_TRUE(ended) << "the record waited for a reader that does not read";
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "QUILLFERN SIM V1.40\n");
    EXPECT_EQ(r.Err,
              "Cannot write the report: nothing reads it. This job's record is lost (it did "
              "not go in whole).\n");

    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
    EXPECT_EQ(got.size(), filled) << "a part of the record went in";
    r = test::Run(ORVO_EXE, args);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    got.clear();
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
    close(reader);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), '\n');
    EXPECT_EQ(json::parse(got)["version"], "QUILLFERN SIM V1.40");
}

// A record that cannot be written (a full device stands for a pipe whose reader went: the write
// fails after the job) is said to be lost; --report-required makes the job fail for it.
TEST_F(JobReport, LostRecord_IsSaid_AndFailsTheJobWhenRequired) {
    const std::string ini = dir.Write("OrvoUpdate.ini", "[Quillfern]\n");
    sim::UnitSim sim(sim::SimConfig::Quillfern());
    ASSERT_TRUE(sim.Start());
    struct Case {
        std::vector<std::string> options;
        int exitCode;
    };
    const Case cases[] = {{{}, 0}, {{"--report-required"}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exitCode);
        std::vector<std::string> args{"--ini",         ini,        "--port",
                                      sim.SlavePath(), "--report", "/dev/full"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("version");
        const test::RunResult r = test::Run(ORVO_EXE, args);
        EXPECT_EQ(r.ExitCode, c.exitCode) << r.Err;
        EXPECT_NE(r.Err.find("Cannot write the report: No space left on device. This job's "
                             "record is lost"),
                  std::string::npos)
            << r.Err;
    }
    // Without a report there is nothing to require.
    EXPECT_EQ(test::Run(ORVO_EXE,
                        {"--ini", ini, "--port", sim.SlavePath(), "--report-required", "version"})
                  .ExitCode,
              2);
}

}  // namespace
}  // namespace orvo
