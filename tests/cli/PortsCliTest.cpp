// "OrvoUpdate ports": the listing, the user's port map, and COMn opened through it, by the real
// executable with its own configuration folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/UnitSim.h"
#include "support/Subprocess.h"
#include "support/TestSupport.h"

namespace orvo {
namespace {

using test::RunResult;

class PortsCommandLine : public ::testing::Test {
  protected:
    RunResult Run(std::vector<std::string> args) {
        return test::Run(ORVO_EXE, args, {{"XDG_CONFIG_HOME", config}});
    }
    // The "COMn ..." lines of a listing, in order.
    static std::vector<std::string> ComLines(const std::string& out) {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("COM")) lines.push_back(line);
        return lines;
    }

    test::TempDir dir;
    std::string config = dir.File("config");
    std::string mapFile = config + "/OrvoUpdate/ports.ini";
    std::string ini = dir.Write("OrvoUpdate.ini", "[Quillfern]\n");
};

TEST_F(PortsCommandLine, List_NamesWhatEachComPortOpensAndWhy) {
    const sim::UnitSim unit(sim::SimConfig::Quillfern());
    const RunResult r = Run({"ports", "--port", dir.File("adapter")});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const std::vector<std::string> lines = ComLines(r.Out);
    ASSERT_EQ(lines.size(), 6u) << r.Out;
    EXPECT_EQ(lines[0], "COM1  " + dir.File("adapter") + ": not present  [--port]");
    for (int n = 2; n <= 6; ++n)
        EXPECT_TRUE(lines[n - 1].starts_with("COM" + std::to_string(n) + "  /dev/ttyS" +
                                             std::to_string(n - 1)))
            << lines[n - 1];
    EXPECT_NE(r.Out.find("Port map: " + mapFile + "\n"), std::string::npos) << r.Out;
    EXPECT_FALSE(std::filesystem::exists(config)) << "listing writes nothing";
}

TEST_F(PortsCommandLine, Map_ComOpensTheStoredDeviceUntilUnmapped) {
    sim::UnitSim unit(sim::SimConfig::Quillfern());
    ASSERT_TRUE(unit.Start());
    unit.SetVersionText("QF 3.01");
    const std::string link = dir.File("adapter");
    std::filesystem::create_symlink(unit.SlavePath(), link);

    RunResult r = Run({"ports", "map", "COM2", link});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "COM2 opens " + link + "\nStored in " + mapFile + "\n");
    r = Run({"ports"});
    ASSERT_GE(ComLines(r.Out).size(), 2u) << r.Out;
    EXPECT_EQ(ComLines(r.Out)[1], "COM2  " + link + "  [port map]");

    r = Run({"--ini", ini, "--port", "COM2", "version"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "QF 3.01\n");
    // The stored map counts as a mapping for every mapped port at once.
    r = Run({"--ini", ini, "--port", "all-mapped", "version"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Out.find("QF 3.01"), std::string::npos) << r.Out;

    r = Run({"ports", "unmap", "COM2"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    r = Run({"ports"});
    EXPECT_TRUE(ComLines(r.Out)[1].starts_with("COM2  /dev/ttyS1")) << r.Out;
    EXPECT_TRUE(ComLines(r.Out)[1].ends_with("[default]")) << r.Out;
}

TEST_F(PortsCommandLine, BadInput_ExitsTwoAndStoresNothing) {
    dir.Write("plain", "x");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string configFolder;
        std::string err;
    } cases[] = {
        {"UnknownPort", {"ports", "map", "COM9", "/dev/ttyUSB0"}, config, "Unknown port COM9"},
        {"RelativeDevice", {"ports", "map", "COM1", "ttyUSB0"}, config, "Not a device path"},
        {"NoDevice",
         {"ports", "map", "COM1"},
         config,
         "ports map needs a port and the device it is to open (ports map COM1 /dev/ttyUSB0).\n"},
        {"UnmapNoPort",
         {"ports", "unmap"},
         config,
         "ports unmap needs the port whose stored device is to be forgotten (ports unmap "
         "COM1).\n"},
        {"UnmapUnknownPort", {"ports", "unmap", "COM0"}, config, "Unknown port COM0"},
        {"UnknownSubcommand", {"ports", "add"}, config, "Unknown command \"ports add\""},
        {"FolderCannotBeMade",
         {"ports", "map", "COM1", "/dev/ttyUSB0"},
         dir.File("plain"),
         "Cannot store the port map"},
    };
    for (const auto& c : cases) {
        const RunResult r = test::Run(ORVO_EXE, c.args, {{"XDG_CONFIG_HOME", c.configFolder}});
        EXPECT_EQ(r.ExitCode, 2) << c.name << "\n" << r.Err;
        EXPECT_NE(r.Err.find(c.err), std::string::npos) << c.name << "\n" << r.Err;
        EXPECT_EQ(r.Out.find("Stored"), std::string::npos) << c.name << "\n" << r.Out;
    }
    EXPECT_FALSE(std::filesystem::exists(mapFile));
}

}  // namespace
}  // namespace orvo
