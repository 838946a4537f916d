// What the command line refuses before it opens a port: line settings of the configuration that
// no port takes, and folders the job's files cannot be written into. The refusal names the
// fault, and the unit hears nothing.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/UnitSim.h"
#include "support/Subprocess.h"
#include "support/TestSupport.h"

namespace orvo {
namespace {

class JobCheckCommandLine : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::ShareOneCore();
        unit = std::make_unique<sim::UnitSim>(sim::SimConfig::Quillfern());
        ASSERT_TRUE(unit->Start());
    }
    void TearDown() override { unit->Stop(); }
    std::vector<std::string> Args(std::vector<std::string> command) {
        command.insert(command.begin(), {"--ini", ini, "--port", unit->SlavePath()});
        return command;
    }

    test::TempDir dir;
    std::string ini;
    std::unique_ptr<sim::UnitSim> unit;
};

// The key on line 4 of the Zeph section; a rate no port takes or stop bits no line has.
TEST_F(JobCheckCommandLine, ImpossibleLineSettingIsRefusedBeforeThePortOpens) {
    struct Case {
        const char* key;
        const char* value;
        std::vector<std::string> options;
        const char* detail;  // empty: no refusal
    };
    const Case cases[] = {
        {"BaudDefault", "0", {}, "Zeph has BaudDefault=0; no serial port takes a rate of 0 baud."},
        {"BaudDefault", "-1", {}, "Zeph has BaudDefault=-1;"},
        {"BaudProgram", "0", {}, "Zeph has BaudProgram=0;"},
        {"StopBits", "3", {}, "Zeph has StopBits=3; a serial line has 1 or 2 stop bits."},
        {"StopBits", "0", {}, "Zeph has StopBits=0;"},
        // The override sends at BaudDefault: BaudProgram is never used.
        {"BaudProgram", "0", {"--override-baud"}, ""},
    };
    const std::string firmware = dir.Write("Zeph_1.bin", std::string(300, 'z'));
    for (const Case& c : cases) {
        const std::string setting = std::string(c.key) + "=" + c.value;
        SCOPED_TRACE(setting);
        unit->ClearRecord();
        std::string section = "BaudDefault=115200\nBaudProgram=115200\nStopBits=1\n";
        const size_t at = section.find(std::string(c.key) + "=");
        section.replace(at, section.find('\n', at) - at, setting);
        ini = dir.Write("OrvoUpdate.ini",
                        "[Quillfern]\n[Zeph]\nBlockTransfer=2\nBlockTransferEraseTime=100\n"
                        "BlockTransferBlockTime=1\n" +
                            section);
        const int line = 6 + int(std::count(section.begin(), section.begin() + at, '\n'));
        std::vector<std::string> command = c.options;
        command.insert(command.end(), {"--trace", "-", "update", firmware});
        const test::RunResult r = test::Run(ORVO_EXE, Args(command));
        if (*c.detail == '\0') {
            EXPECT_EQ(r.Err.find("Could Not Open Serial Port!"), std::string::npos) << r.Err;
            EXPECT_EQ(r.ExitCode, 0) << r.Err;
            continue;
        }
        EXPECT_EQ(r.ExitCode, 2) << r.Err;
        EXPECT_NE(r.Err.find("Could Not Open Serial Port!  Check Settings!\n" + ini + ":" +
                             std::to_string(line) + ": " + c.detail),
                  std::string::npos)
            << r.Err;
        EXPECT_EQ(r.Err.find(" OPEN "), std::string::npos) << "a port opened:\n" << r.Err;
        EXPECT_TRUE(unit->Received().empty());
    }
}

// Every file a job writes is tried in its folder before the port opens: a folder that takes no
// file is refused with the system's reason, nothing is sent and nothing is left there. /sys
// takes no file even from root, as a read-only file system would not.
TEST_F(JobCheckCommandLine, FolderThatTakesNoFileIsRefusedBeforeThePortOpens) {
    ini = dir.Write("OrvoUpdate.ini", "[Quillfern]\n");
    struct Case {
        const char* name;
        std::vector<std::string> command;
        const char* message;
    };
    const Case cases[] = {
        {"Capture", {"capture", "/sys/orvo-screen.bmp"}, "Cannot create file"},
        {"Save", {"userdata", "save", "/sys/orvo-unit.usr"}, "Could Not Write File!"},
        {"Trace", {"--trace", "/sys/orvo-trace.txt", "version"}, "Cannot create trace file"},
        {"Report", {"--report", "/sys/orvo-report.jsonl", "version"}, "Cannot open report file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unit->ClearRecord();
        const test::RunResult r = test::Run(ORVO_EXE, Args(c.command));
        EXPECT_EQ(r.ExitCode, 2) << r.Err;
        EXPECT_NE(r.Err.find(c.message), std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find("Permission denied"), std::string::npos) << r.Err;
        EXPECT_TRUE(unit->Requests().empty());
    }
}

// A folder whose permission bits refuse the user: the check must make a file there, since
// a look at the bits alone would pass for root. Run as a normal user when the tests run as
// root and setpriv is there.
TEST_F(JobCheckCommandLine, FolderTheUserMayNotWriteIsRefusedBeforeThePortOpens) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run the program as another user";
    // The user may read the configuration and open the port, but not write in "ro".
    std::filesystem::permissions(dir.Path(), std::filesystem::perms(0755));
    ini = dir.Write("OrvoUpdate.ini", "[Quillfern]\n");
    ASSERT_EQ(chmod(ini.c_str(), 0644), 0);
    ASSERT_EQ(chmod(unit->SlavePath().c_str(), 0666), 0);
    const std::string readOnly = dir.File("ro");
    std::filesystem::create_directory(readOnly);
    ASSERT_EQ(chmod(readOnly.c_str(), 0755), 0);
    struct Case {
        const char* name;
        std::vector<std::string> command;
        const char* message;
    };
    const Case cases[] = {
        {"Capture", {"capture", readOnly + "/screen.bmp"}, "Cannot create file"},
        {"Save", {"userdata", "save", readOnly + "/x.usr"}, "Could Not Write File!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unit->ClearRecord();
        std::vector<std::string> args = Args(c.command);
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", ORVO_EXE});
        const test::RunResult r = test::Run("/usr/bin/setpriv", args);
        EXPECT_EQ(r.ExitCode, 2) << r.Err;
        EXPECT_NE(r.Err.find(std::string(c.message)), std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find(readOnly + ": cannot write in this folder: Permission denied."),
                  std::string::npos)
            << r.Err;
        EXPECT_TRUE(unit->Requests().empty());
        EXPECT_TRUE(std::filesystem::is_empty(readOnly));
    }
}

}  // namespace
}  // namespace orvo
