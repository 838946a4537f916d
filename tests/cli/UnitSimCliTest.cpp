// orvo-unitsim as its user runs it: the simulated unit's own executable on one end of the
// pseudo-terminal, the program's command line on the other, COM1 mapped to the unit's link.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "sim/UserDataUnit.h"
#include "support/Subprocess.h"
#include "support/TestSupport.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class UnitSimProgram : public ::testing::Test {
  protected:
    void TearDown() override { StopUnit(); }

    // Starts orvo-unitsim with these options and waits until its link is there.
    void StartUnit(std::vector<std::string> options) {
        options.insert(options.end(), {"--link", link});
        unit = std::make_unique<test::Child>(ORVO_SIM_EXE, options);
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!std::filesystem::exists(link) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(std::filesystem::exists(link)) << "orvo-unitsim made no link";
    }
    // Stops the unit; what it reported on stderr.
    std::string StopUnit() {
        if (!unit) return {};
        unit->Signal(SIGTERM);
        const test::RunResult r = unit->Wait(10s);
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        unit.reset();
        return r.Err;
    }

    // One job of the program with its record on stdout.
    json Job(std::vector<std::string> args, std::string& err) {
        args.insert(args.begin(), {"--ini", ini, "--json"});
        const test::RunResult r = test::Run(ORVO_EXE, args, {{"ORVO_COM1", link}});
        err = r.Err;
        const json record = json::parse(r.Out, nullptr, false);
        if (record.is_discarded() || r.ExitCode != 0) return {{"exit_status", r.ExitCode}};
        return record;
    }

    test::TempDir dir;
    std::string ini = dir.Write("OrvoUpdate.ini", "[Quillfern]\n");
    std::string link = dir.File("unit");
    std::unique_ptr<test::Child> unit;
};

// A unit that hears only at 115200 (the default, Quillfern) never hears the 9600 probe of the
// baud detection, however soon after the switch to 9600 it comes, and the unit keeps line
// time both ways by default: each job takes at least the time the line needs.
TEST_F(UnitSimProgram, PacedByDefault_TwentySavesAndSendsInARowAllRight) {
    StartUnit({});
    for (uint32_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const std::vector<uint8_t> block = sim::UserDataPattern(37 + 61 * i, uint8_t(i));
        const std::string sent = dir.File("sent.usr");
        std::ofstream(sent, std::ios::binary)
            .write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
        const std::string saved = dir.File("saved.usr");
        std::string err;
        for (const char* command : {"send", "save"}) {
            const json record = Job({"userdata", command, command[1] == 'e' ? sent : saved}, err);
            ASSERT_EQ(record["exit_status"], 0) << command << "\n" << err;
            EXPECT_GE(record["ratio"].get<double>(), 0.99)
                << command << " took less than the line needs:\n"
                << err;
        }
        EXPECT_EQ(ReadAll(saved), block) << "the unit gave back another block";
    }
    // Every job probed at 9600 first, and the unit heard none of those probes.
    const std::string log = StopUnit();
    size_t at9600 = 0;
    for (size_t at = 0; (at = log.find("command 4 length 0 at 9600 baud", at)) != log.npos; ++at)
        ++at9600;
    EXPECT_EQ(at9600, 20u) << log;
    EXPECT_EQ(log.find("at 9600 baud, 2 stop bits: heard"), std::string::npos) << log;
}

// --instant carries every byte at once, for the tests that need no line time; by default the
// screen's 19200 bytes take their line time (1.8 s at 115200).
TEST_F(UnitSimProgram, Capture_TakesTheLineTimeUnlessInstant) {
    for (const bool instant : {true, false}) {
        SCOPED_TRACE(instant ? "instant" : "paced");
        StartUnit(instant ? std::vector<std::string>{"--quiet", "--instant"}
                          : std::vector<std::string>{"--quiet"});
        std::string err;
        const json record = Job({"capture", dir.File("screen.bmp")}, err);
        ASSERT_EQ(record["exit_status"], 0) << err;
        if (instant) {
            EXPECT_LT(record["ratio"].get<double>(), 0.5) << err;
        } else {
            EXPECT_GE(record["ratio"].get<double>(), 0.99) << err;
        }
        StopUnit();
    }
}

// A Zeph answers at 38400: its screen is one of the formats that line carries within the
// capture's 3000 ms (the 132 x 168 one), so its capture succeeds at the line's own pace.
TEST_F(UnitSimProgram, Capture_AZephScreenArrivesInTime) {
    StartUnit({"--quiet", "--unit-type", "zeph"});
    std::string err;
    const std::string screen = dir.File("zeph.bmp");
    const json record = Job({"--unit-type", "zeph", "capture", screen}, err);
    ASSERT_EQ(record["exit_status"], 0) << err;
    EXPECT_GE(record["ratio"].get<double>(), 0.99) << err;
    const std::vector<uint8_t> bitmap = ReadAll(screen);
    ASSERT_GE(bitmap.size(), 26u);
    const auto at = [&](size_t i) { return bitmap[i] | bitmap[i + 1] << 8; };
    EXPECT_EQ(at(18), 132) << "the bitmap's width";
    EXPECT_EQ(at(22), 168) << "the bitmap's height";
}

// A sequence of units on one pty, from a script file: version queries in a row see no unit,
// the first, none again, the second with the user data it came with.
TEST_F(UnitSimProgram, Sequence_UnitsComeAndGoOnOnePort) {
    const std::string block = "\x01\x02 second unit's data";
    dir.Write("second.usr", block);
    const std::string script =
        dir.Write("units.txt",
                  "# a bench cable\nabsent 1200\nunit 1500 version=\"QF 0001\"\n"
                  "absent 1200; unit version=QF-0002 data=" +
                      dir.File("second.usr") + "\n");
    StartUnit({"--instant", "--sequence", "@" + script});
    std::vector<std::string> seen;  // what each query saw, repeats left out
    const auto until = std::chrono::steady_clock::now() + 6s;
    while (std::chrono::steady_clock::now() < until &&
           (seen.empty() || seen.back() != "QF-0002")) {
        const test::RunResult r =
            test::Run(ORVO_EXE, {"--ini", ini, "version"}, {{"ORVO_COM1", link}});
        const std::string saw = r.ExitCode == 0 ? r.Out.substr(0, r.Out.find('\n')) : "none";
        if (seen.empty() || seen.back() != saw) seen.push_back(saw);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"none", "QF 0001", "none", "QF-0002"}));
    std::string err;
    const json record = Job({"userdata", "save", dir.File("saved.usr")}, err);
    ASSERT_EQ(record["exit_status"], 0) << err;
    const std::vector<uint8_t> saved = ReadAll(dir.File("saved.usr"));
    EXPECT_EQ(std::string(saved.begin(), saved.end()), block);
    const std::string log = StopUnit();
    EXPECT_NE(log.find("no unit on the line for 1200 ms"), std::string::npos) << log;
    EXPECT_NE(log.find("unit present: version text 'QF-0002'"), std::string::npos) << log;
}

TEST_F(UnitSimProgram, Sequence_ABadOneIsRefused) {
    const test::RunResult r =
        test::Run(ORVO_SIM_EXE, {"--sequence", "absent 100; vanish 3", "--link", link});
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_NE(r.Err.find("step 2 (vanish): is none of absent, unit, repeat"), std::string::npos)
        << r.Err;
    EXPECT_FALSE(std::filesystem::exists(link));
}

// A command line it cannot follow is refused with its own words and exit 2, before any
// terminal or link is made; --help prints the usage on stdout.
TEST_F(UnitSimProgram, CommandLine_RefusesWhatItCannotFollow) {
    const auto cannotRead = [](const std::string& path) {
        std::string said = "orvo-unitsim: cannot read '";
        said.append(path).append("'\n");
        return said;
    };
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--listen"}, "orvo-unitsim: '--listen' needs a value or is unknown\nusage:"},
        {{"--listen", "9600", "--listen", "abc"}, "orvo-unitsim: bad option '--listen abc'\n"},
        {{"--answer", "4000001"}, "orvo-unitsim: bad option '--answer 4000001'\n"},
        {{"--delay", "-1"}, "orvo-unitsim: bad option '--delay -1'\n"},
        {{"--frobnicate"}, "orvo-unitsim: '--frobnicate' needs a value or is unknown\n"},
        {{"--frobnicate", "7"}, "orvo-unitsim: bad option '--frobnicate 7'\n"},
        {{"--listen", "x", "--unit-type", "nope"}, "orvo-unitsim: unknown unit type 'nope'\n"},
        {{"--vanish-after", "0"}, "orvo-unitsim: bad count '0'\n"},
        {{"--flood-after", "1:2:3:4"}, "orvo-unitsim: bad count '1:2:3:4'\n"},
        {{"--fault", "no-answer:0"}, "orvo-unitsim: bad fault 'no-answer:0'\n"},
        {{"--user-data", dir.File("absent.usr")}, cannotRead(dir.File("absent.usr"))},
        {{"--sequence", std::string("@").append(dir.File("absent.seq"))},
         cannotRead(dir.File("absent.seq"))},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--link", link};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const test::RunResult r = test::Run(ORVO_SIM_EXE, args);
        EXPECT_EQ(r.ExitCode, 2) << c.args[0] << ": " << r.Ending() << "\n" << r.Err;
        EXPECT_EQ(r.Err.rfind(c.said, 0), 0u) << c.args[0] << "\n" << r.Err;
        EXPECT_TRUE(r.Out.empty()) << r.Out;
        EXPECT_FALSE(std::filesystem::exists(link)) << c.args[0];
    }
    const test::RunResult help = test::Run(ORVO_SIM_EXE, {"--listen", "9600", "--help"});
    EXPECT_EQ(help.ExitCode, 0) << help.Ending();
    EXPECT_EQ(help.Out.rfind("usage: orvo-unitsim [--unit-type quillfern|zeph]", 0), 0u)
        << help.Out;
    EXPECT_TRUE(help.Err.empty()) << help.Err;
}

}  // namespace
}  // namespace orvo
