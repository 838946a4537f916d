// Timing of the two user data transfers (a 200000-byte block saved, a 600000-byte file sent)
// against a simulated unit that answers only at 115200 baud, 2 stop bits, and paces its side
// at the line speed (its replies go out, and the program's bytes are read, no faster than the
// line carries them).
//
// The unit runs in a child process so that the CPU time measured is the program's alone (its
// user-interface thread and its receive thread). For each transfer it prints the wall time,
// the least time the exchange allows (the one 750 ms probe wait at 9600 baud, plus the line
// time of every byte exchanged at 115200 baud with 11 bits per byte), their ratio (target at
// most 1.01), and CPU time / wall time (target at most 2%). The send has no pauses.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/MainForm.h"
#include "program/Program.h"
#include "sim/UnitSim.h"
#include "sim/UserDataUnit.h"
#include "ui/HeadlessApplication.h"
#include "userdata/UserDataForm.h"

namespace {

using namespace orvo;
using SteadyClock = std::chrono::steady_clock;

constexpr uint32_t kBlock = 200000;
constexpr uint32_t kSendBlock = 600000;
constexpr double kLineRate = 115200.0;
constexpr double kBitsPerByte = 11.0;  // start, 8 data, 2 stop
constexpr double kProbeWaitS = 0.750;

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// The unit: prints its slave path on `out`, serves until `in` closes, then reports whether
// its stored block is the one the program sent.
[[noreturn]] void RunUnit(int out, int in) {
    sim::SimConfig config = sim::SimConfig::Quillfern();
    config.ListenRates = {115200};
    // Any stop bits: the program uses 2 throughout, and the pacing follows them.
    config.StopBits = 0;
    config.Pace = true;
    // It reads the program's bytes at the line speed too, so a send waits as on a real line.
    config.PaceInput = true;
    config.ProcessingDelayMs = 0;
    // The probe at 9600 baud is written after the switch to that rate: it goes unheard.
    sim::UnitSim unit(config);
    sim::UserDataUnit data(unit, {.Block = sim::UserDataPattern(kBlock, 1)});
    if (!unit.Start()) std::_Exit(2);
    const std::string path = unit.SlavePath() + "\n";
    if (write(out, path.data(), path.size()) != ssize_t(path.size())) std::_Exit(2);
    char c;
    while (read(in, &c, 1) > 0) {
    }
    // The last bytes of the send may still be on their way through the pseudo-terminal.
    data.WaitFor([](const sim::UserDataRecord& r) { return r.Writes + r.RejectedWrites > 0; },
                 std::chrono::seconds(5));
    const sim::UserDataRecord r = data.Record();
    const bool stored = r.Writes == 1 && r.Stored == sim::UserDataPattern(kSendBlock, 2);
    std::printf("unit: %u write frame(s) stored, block %s\n", r.Writes,
                stored ? "as sent" : "NOT as sent");
    std::fflush(stdout);
    unit.Stop();
    std::_Exit(stored ? 0 : 1);
}

struct Figures {
    double Wall = 0;
    double Cpu = 0;
    double UiCpu = 0;  // of the user-interface thread alone
};

template <typename F>
Figures Measure(F&& transfer) {
    const double cpu0 = CpuSeconds();
    const double ui0 = ThreadCpuSeconds();
    const auto t0 = SteadyClock::now();
    transfer();
    Figures f;
    f.Wall = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    f.Cpu = CpuSeconds() - cpu0;
    f.UiCpu = ThreadCpuSeconds() - ui0;
    return f;
}

bool Report(const char* name, const Figures& f, double lineBytes, bool ok) {
    const double least = kProbeWaitS + lineBytes * kBitsPerByte / kLineRate;
    const double ratio = f.Wall / least;
    const double cpu = 100.0 * f.Cpu / f.Wall;
    std::printf(
        "%-5s %s  wall %.3f s  least %.3f s  wall/least %.4f (<= 1.01)  "
        "cpu %.3f s = %.2f%% of wall (<= 2%%; user-interface thread %.2f%%)\n",
        name, ok ? "ok    " : "FAILED", f.Wall, least, ratio, f.Cpu, cpu,
        100.0 * f.UiCpu / f.Wall);
    return ok;
}

}  // namespace

int main() {
    int toParent[2], toUnit[2];
    if (pipe(toParent) != 0 || pipe(toUnit) != 0) return 2;
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        close(toParent[0]);
        close(toUnit[1]);
        RunUnit(toParent[1], toUnit[0]);
    }
    close(toParent[1]);
    close(toUnit[0]);
    std::string slave;
    char c;
    while (read(toParent[0], &c, 1) == 1 && c != '\n') slave.push_back(c);
    close(toParent[0]);
    if (slave.empty()) return 2;

    char dirTemplate[] = "/tmp/orvo-bench-XXXXXX";
    if (!mkdtemp(dirTemplate)) return 2;
    const std::string dir = dirTemplate;
    const std::string ini = dir + "/OrvoUpdate.ini";
    const std::string saved = dir + "/saved.usr";
    const std::string toSend = dir + "/send.usr";
    std::ofstream(ini) << "[Quillfern]\n";
    const std::vector<uint8_t> sendBlock = sim::UserDataPattern(kSendBlock, 2);
    std::ofstream(toSend, std::ios::binary)
        .write(reinterpret_cast<const char*>(sendBlock.data()), std::streamsize(kSendBlock));

    bool ok = true;
    {
        HeadlessApplication app;
        Program program(app);
        program.MainScreen.ConfigPathOverride = ini;
        program.MainScreen.PrepareSerial = [&](SerialClass& s) { s.MapPort(1, slave); };
        if (!program.Create()) return 2;
        TUserDataScreen& screen = program.UserDataScreen;

        // Probe at 115200 and its 1-byte reply, then the read request and the whole block.
        app.OnFileDialog = [&](FileDialog& d) {
            d.FileName = saved;
            return true;
        };
        const Figures save = Measure([&] { screen.SaveUserDataBitBtnClick(); });
        std::ifstream in(saved, std::ios::binary);
        const std::vector<uint8_t> got{std::istreambuf_iterator<char>(in), {}};
        ok &= Report("save", save, 9 + 12 + 9 + (9 + kBlock + 2),
                     screen.UserDataStatusLabel.Caption() == kStatusDone &&
                         got == sim::UserDataPattern(kBlock, 1) && app.Messages.empty());

        // Probe at 115200 and its reply, then the header and the block with its CRC.
        app.OnFileDialog = [&](FileDialog& d) {
            d.FileName = toSend;
            return true;
        };
        const Figures send = Measure([&] { screen.SendUserDataBitBtnClick(); });
        ok &= Report("send", send, 9 + 12 + 9 + kSendBlock + 2,
                     screen.UserDataStatusLabel.Caption() == kStatusDone && app.Messages.empty());
    }
    close(toUnit[1]);
    int status = 0;
    waitpid(child, &status, 0);
    ok &= WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::remove(ini.c_str());
    std::remove(saved.c_str());
    std::remove(toSend.c_str());
    rmdir(dir.c_str());
    return ok ? 0 : 1;
}
