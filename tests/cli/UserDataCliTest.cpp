// `OrvoUpdate userdata save|send` through the real executable against the simulated unit.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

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

// A reply of `total` bytes cut into pieces of `size`.
std::vector<uint32_t> Pieces(uint32_t total, uint32_t size) {
    return std::vector<uint32_t>((total + size - 1) / size, size);
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class UserDataCommandLine : public ::testing::Test {
  protected:
    void SetUp() override { StartUnit(); }
    void TearDown() override {
        userData.reset();
        unit->Stop();
    }
    void StartUnit() {
        sim::SimConfig config = sim::SimConfig::Quillfern();  // answers at 115200 only
        config.HeardWindowMs = 0;
        unit = std::make_unique<sim::UnitSim>(config);
        ASSERT_TRUE(unit->Start());
        userData = std::make_unique<sim::UserDataUnit>(*unit);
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

// The detection tries two rates: the detail line under the message speaks of both.
TEST_F(UserDataCommandLine, NoUnitAtEitherRate_TheDetailNamesBoth) {
    unit->SetFault(sim::Fault::NoAnswer, 2);
    const test::RunResult r = test::Run(ORVO_EXE, Args({"userdata", "save", dir.File("a.usr")}));
    EXPECT_EQ(r.ExitCode, 1) << r.Err;
    EXPECT_NE(r.Err.find("Timeout/Error Receiving Data!\nNo answer at all within 750 ms at 9600 "
                         "or 115200 baud: is the cable in and the unit switched on?\n"),
              std::string::npos)
        << r.Err;
}

// SIGINT, SIGTERM and SIGHUP each act as CANCEL: the save ends as cancelled, writes nothing
// and leaves nothing in the folder, and the exit status names the signal.
TEST_F(UserDataCommandLine, InterruptDuringTheSaveCancels) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // A fresh unit each time (the last one is still sending its reply), with a long block
        // in pieces with pauses, so the save is surely under way when the signal comes.
        TearDown();
        StartUnit();
        userData->ChangeSettings([](sim::UserDataSettings& s) {
            s.Block = sim::UserDataPattern(5000);
            s.PieceSizes = {100, 100, 100, 100};
            s.PausesMs = {300, 300, 300, 300};
        });
        const std::string file = dir.File("c.usr");
        test::Child child(ORVO_EXE, Args({"userdata", "save", file}));
        std::this_thread::sleep_for(1200ms);  // detection takes one probe at 9600 (750 ms)
        child.Signal(sig);
        const test::RunResult r = child.Wait();
        EXPECT_EQ(r.ExitCode, 128 + sig) << strsignal(sig) << "\n" << r.Err;
        EXPECT_NE(r.Err.find("CANCELED!"), std::string::npos) << strsignal(sig) << "\n" << r.Err;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1)
            << strsignal(sig) << ": only the configuration may be in the folder";
    }
}

// A signal that comes while the received block is being written no longer kills the program
// beside its half-written temporary file: the file is completed and put in place, and the
// temporary one is gone. The signal is sent the moment the temporary file appears.
TEST_F(UserDataCommandLine, SignalWhileTheFileIsWritten_LeavesNoTemporaryFile) {
    const std::vector<uint8_t> block = sim::UserDataPattern(600000, 5);
    userData->ChangeSettings([&](sim::UserDataSettings& s) {
        s.Block = block;
        s.PieceSizes = Pieces(600002 + 9, 20000);
        s.PausesMs = std::vector<uint32_t>(s.PieceSizes.size(), 60);
    });
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.Path().c_str(), IN_CREATE), 0);
    const std::string file = dir.File("big.usr");
    test::Child child(ORVO_EXE, Args({"userdata", "save", file}));
    bool signalled = false;
    alignas(inotify_event) char events[4096];
    while (!signalled) {
        pollfd p{watch, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) break;
        const ssize_t n = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n && !signalled;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            if (e->len > 0 && std::string(e->name) != "big.usr") {
                child.Signal(SIGTERM);
                signalled = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    close(watch);
    ASSERT_TRUE(signalled) << "no temporary file was ever made";
    const test::RunResult r = child.Wait();
    EXPECT_EQ(r.ExitCode, 128 + SIGTERM) << r.Err;
    EXPECT_TRUE(ReadAll(file) == block) << "the saved file is not the unit's block";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2)
        << "only the configuration and the saved file may be in the folder";
}

}  // namespace
}  // namespace orvo
