// `OrvoUpdate userdata save|send` through the real executable against the simulated unit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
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

// SIGINT, SIGTERM and SIGHUP each act as CANCEL: the save ends as interrupted, writes nothing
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
        // Detected (the probe's answer is the unit's first reply), and two pieces of the block
        // have gone out: the save is under way, in the pause after the second piece.
        ASSERT_TRUE(unit->WaitForCommand(Command::ReadUserData, 20s)) << strsignal(sig);
        ASSERT_TRUE(unit->WaitForSent(3, 20s)) << strsignal(sig);
        child.Signal(sig);
        const test::RunResult r = child.Wait();
        EXPECT_EQ(r.ExitCode, 128 + sig) << strsignal(sig) << ", " << r.Ending() << "\n" << r.Err;
        EXPECT_NE(r.Err.find("\nInterrupted.\n"), std::string::npos) << strsignal(sig) << "\n"
                                                                     << r.Err;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1)
            << strsignal(sig) << ": only the configuration may be in the folder";
    }
}

// A signal that comes while the received block is being written no longer kills the program
// beside its half-written temporary file: the file is completed and put in place, and the
// temporary one is gone. The signal is sent the moment the temporary file appears. Writing it
// takes a few milliseconds, and a loaded machine may run the program to its end before the
// signal is sent: such a run (exit 0, "DONE!", its file whole) is made again, up to five times,
// until the signal comes while the file is written.
TEST_F(UserDataCommandLine, SignalWhileTheFileIsWritten_LeavesNoTemporaryFile) {
    const std::vector<uint8_t> block = sim::UserDataPattern(600000, 5);
    userData->ChangeSettings([&](sim::UserDataSettings& s) {
        s.Block = block;
        s.PieceSizes = Pieces(600002 + 9, 20000);
        s.PausesMs = std::vector<uint32_t>(s.PieceSizes.size(), 60);
    });
    const std::string file = dir.File("big.usr");
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        SCOPED_TRACE(attempt);
        std::filesystem::remove(file);
        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, dir.Path().c_str(), IN_CREATE), 0);
        test::Child child(ORVO_EXE, Args({"userdata", "save", file}));
        bool signalled = false;
        // The first file made beside the target is the check's probe, before the port opens
        // (made and removed at once); the second is the write's own temporary file.
        int made = 0;
        alignas(inotify_event) char events[4096];
        while (!signalled) {
            pollfd p{watch, POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0) break;
            const ssize_t n = read(watch, events, sizeof events);
            for (ssize_t at = 0; at < n && !signalled;) {
                const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                if (e->len > 0 && std::string(e->name) != "big.usr" && ++made == 2) {
                    child.Signal(SIGTERM);
                    signalled = true;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        close(watch);
        ASSERT_TRUE(signalled) << "no temporary file was ever made";
        const test::RunResult r = child.Wait();
        caught = r.ExitCode == 128 + SIGTERM;
        if (!caught) {
            EXPECT_EQ(r.ExitCode, 0) << r.Err;
            EXPECT_NE(r.Err.find("DONE!"), std::string::npos) << r.Err;
        }
        EXPECT_TRUE(ReadAll(file) == block) << "the saved file is not the unit's block";
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2)
            << "only the configuration and the saved file may be in the folder";
    }
    EXPECT_TRUE(caught) << "the program ended before the signal five times in a row";
}

// A trace that nobody reads ends the trace with one line, not the job: a fifo whose reader
// never reads, and stderr into a pipe nobody drains (the test reads it only at the end).
TEST_F(UserDataCommandLine, TraceNobodyReads_EndsTheTraceNotTheJob) {
    const std::vector<uint8_t> data = sim::UserDataPattern(30000, 3);
    const std::string file = dir.File("unit.usr");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    const std::string fifo = dir.Fifo("trace.fifo");
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    for (const std::string& trace : {fifo, std::string("-")}) {
        SCOPED_TRACE(trace);
        test::Child child(ORVO_EXE, Args({"--trace", trace, "userdata", "send", file}));
        const bool ended = child.EndsWithin(30s);
        const test::RunResult r = child.Wait(5s);
        const std::string tail = r.Err.substr(r.Err.size() > 2000 ? r.Err.size() - 2000 : 0);
        ASSERT_TRUE(ended) << "the job stalled on its trace";
        EXPECT_EQ(r.ExitCode, 0) << tail;
        EXPECT_NE(r.Err.find("Cannot write the trace to " + (trace == "-" ? "stderr" : trace) +
                             ": nothing reads it. The trace ends here; the command goes on.\n"),
                  std::string::npos)
            << tail;
        EXPECT_NE(r.Err.find("sent; this method has no confirmation from the unit."),
                  std::string::npos)
            << tail;
        ASSERT_TRUE(userData->WaitFor([](const auto& rec) { return rec.Writes >= 1; }, 5s));
        EXPECT_EQ(userData->Record().Stored, data);
        userData->ChangeSettings([](sim::UserDataSettings& s) { s.Block.clear(); });
        TearDown();
        StartUnit();
    }
    close(reader);
}

// The detection's 9600 wait ends at once on SIGINT: no probe at 115200, no 750 ms wait there.
TEST_F(UserDataCommandLine, InterruptDuringTheDetection_EndsItAtOnce) {
    test::Child child(ORVO_EXE, Args({"userdata", "save", dir.File("d.usr")}));
    // The probe at 9600 is recorded once the line has carried it: the program now waits for
    // an answer at 9600.
    ASSERT_TRUE(unit->WaitForRequests(1, 20s)) << "the probe at 9600";
    ASSERT_EQ(unit->Received().size(), 9u) << "the probe at 9600";
    const auto signalled = std::chrono::steady_clock::now();
    child.Signal(SIGINT);
    const test::RunResult r = child.Wait(10s);
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_EQ(r.ExitCode, 130) << r.Ending() << "\n" << r.Err;
    EXPECT_NE(r.Err.find("\nInterrupted.\n"), std::string::npos) << r.Err;
    EXPECT_LT(took, 700ms) << "the waits at 9600 and 115200 ran on";
    // The program has ended: once the unit has taken what the terminal holds, it has all.
    ASSERT_TRUE(unit->WaitForLineTaken(10s));
    EXPECT_EQ(unit->Received().size(), 9u) << "a probe went out after the interrupt";
}

// A name that is no plain file (a fifo, a socket, a device node) is refused before the port
// opens, and stays what it was; so is a folder that does not exist. (Each name ends in .bmp,
// which a capture needs and a save does not mind.)
TEST_F(UserDataCommandLine, OutputNameThatIsNoPlainFile_IsRefusedAndLeftAsItWas) {
    struct Case {
        std::string path;
        std::string detail;
        int type;  // S_IFMT of what stays
    };
    std::vector<Case> cases = {
        {dir.Fifo("fifo.bmp"), " is a fifo, not a plain file; it is left as it was.", S_IFIFO},
        {dir.File("no/such/folder/x.bmp"), "no/such/folder: no such folder.", 0},
    };
    const std::string socketPath = dir.File("socket.bmp");
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    cases.push_back(
        {socketPath, " is a socket, not a plain file; it is left as it was.", S_IFSOCK});
    // As root a device node can be made anywhere (the numbers of /dev/null).
    if (mknod(dir.File("device.bmp").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
        cases.push_back({dir.File("device.bmp"),
                         " is a device, not a plain file; it is left as it was.", S_IFCHR});
    for (const Case& c : cases) {
        for (const char* command : {"capture", "save"}) {
            SCOPED_TRACE(c.path + " " + command);
            const std::vector<std::string> args = std::string(command) == "capture"
                                                      ? Args({"capture", c.path})
                                                      : Args({"userdata", "save", c.path});
            const test::RunResult r = test::Run(ORVO_EXE, args);
            EXPECT_EQ(r.ExitCode, 2) << r.Err;
            EXPECT_NE(r.Err.find(std::string(command) == "capture"
                                     ? "Cannot create file \"" + c.path + "\".\n"
                                     : std::string("Could Not Write File!\n")),
                      std::string::npos)
                << r.Err;
            EXPECT_NE(r.Err.find(c.detail), std::string::npos) << r.Err;
            struct stat st {};
            if (c.type != 0) {
                ASSERT_EQ(lstat(c.path.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & S_IFMT, static_cast<mode_t>(c.type));
            }
        }
    }
    close(sock);
    EXPECT_TRUE(unit->Received().empty()) << "a request went out";
}

}  // namespace
}  // namespace orvo
