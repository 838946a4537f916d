// Each update protocol end to end against a simulated unit that paces the line in both
// directions (it reads the program's bytes no faster than the line carries them and writes its
// answers at the line speed). The unit runs in a child process, so the processor time measured
// here is the program's alone: the user-interface thread and the receive thread.
//
// Reported per protocol: wall time against the least time the protocol allows (target 1.00 to
// 1.02), the program's processor time against wall time (target at most 2 %), and the error
// of its pauses (target p99 under 100 us). The least time is the wire time of every byte at
// its rate (1 start bit, 8 data bits and the unit's stop bits per byte) plus the pauses the
// protocol prescribes: for the stream protocol the 500 ms after the header, the unit's
// programming time before it answers (the simulated unit's ProgramTimeMs, counted as part of
// the least time) and the answer's wire time; for the block protocols the erase wait, the
// pause after every block and, for numbered blocks, the final 1.5 s wait.
//
// A pause's error is how much longer than prescribed the line stayed idle: from the moment
// the line had carried the block (the link's own clock of the line) to the next write.
//
// First it measures how late a sleep to an absolute deadline wakes on this machine, with the
// thread's timer slack at its least: the error an exact pause must watch on the counter.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/Program.h"
#include "sim/UnitSim.h"
#include "sim/UpdateUnit.h"
#include "tests/integration/UpdateRig.h"
#include "ui/HeadlessApplication.h"

namespace {

using orvo::test::UnitModel;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

struct Case {
    const char* name;
    UnitModel model;
    size_t size;
    orvo::sim::UpdateSettings unit;
};

double LeastSeconds(const Case& c) {
    const UnitModel& m = c.model;
    const double bitsPerByte = 1.0 + 8.0 + m.StopBits;
    const double byteAt = bitsPerByte / m.BaudProgram;
    const double startAt = bitsPerByte / m.BaudDefault;
    const size_t n = c.size;
    const double eraseWait = (m.EraseTime / 100) * 0.1;
    switch (m.BlockTransfer) {
        case 0:
            return 9 * byteAt + 0.5 + (n + 2) * byteAt + c.unit.ProgramTimeMs / 1000.0 +
                   11 * byteAt;
        case 1: {
            const size_t blocks = (n + 255) / 256;
            return 9 * startAt + eraseWait + (n + 2 * blocks) * byteAt +
                   blocks * m.BlockTime / 1000.0;
        }
        default: {
            const size_t blocks = (n + 1023) / 1024;
            return 9 * startAt + eraseWait + blocks * 1028 * byteAt +
                   blocks * m.BlockTime / 1000.0 + 1.5;
        }
    }
}

// The child: the simulated unit on a pseudo-terminal. It writes the slave path (one line) to
// `out`, waits for a byte on `in` (the update has ended), waits for the whole image and
// answers '1' when the unit holds exactly the firmware, else '0'.
[[noreturn]] void RunUnit(const Case& c, int in, int out) {
    orvo::sim::SimConfig config;
    config.ListenRates = {c.model.BaudDefault};
    config.AnswerRate = c.model.BaudDefault;
    config.Pace = true;
    config.PaceInput = true;
    orvo::sim::UnitSim sim(config);
    orvo::sim::UpdateUnit unit(sim, c.unit);
    if (!sim.Start()) _exit(2);
    const std::string line = sim.SlavePath() + "\n";
    if (write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(2);
    char go = 0;
    if (read(in, &go, 1) != 1) _exit(2);
    unit.WaitFor([](const orvo::sim::UpdateRecord& r) { return r.Finished; },
                 std::chrono::seconds(10));
    std::vector<uint8_t> expected = orvo::test::FirmwarePattern(c.size);
    if (c.model.BlockTransfer >= 2) expected.resize((c.size + 1023) / 1024 * 1024, 0xFF);
    const orvo::sim::UpdateRecord record = unit.Record();
    const char answer = record.Finished && record.Image == expected ? '1' : '0';
    for (const std::string& fault : record.Faults)
        std::fprintf(stderr, "unit: %s\n", fault.c_str());
    if (write(out, &answer, 1) != 1) _exit(2);
    sim.Stop();
    _exit(0);
}

struct Outcome {
    double Wall = 0;
    double Cpu = 0;
    bool Complete = false;
    // How long the line had been idle at each write, in ns.
    std::vector<int64_t> IdleBeforeWrite;
};

// The p-th fraction of sorted values.
int64_t Percentile(std::vector<int64_t> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

// How late clock_nanosleep to an absolute CLOCK_MONOTONIC deadline wakes, with the timer slack
// at its least, for `count` sleeps of `ns`.
std::vector<int64_t> WakeUpErrors(int64_t ns, int count) {
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    std::vector<int64_t> late;
    for (int i = 0; i < count; ++i) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t deadline = now.tv_sec * 1000000000LL + now.tv_nsec + ns;
        const timespec until{static_cast<time_t>(deadline / 1000000000),
                             static_cast<long>(deadline % 1000000000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
        clock_gettime(CLOCK_MONOTONIC, &now);
        late.push_back(now.tv_sec * 1000000000LL + now.tv_nsec - deadline);
    }
    return late;
}

bool Measure(const Case& c, Outcome& outcome) {
    int toUnit[2];
    int fromUnit[2];
    if (pipe(toUnit) != 0 || pipe(fromUnit) != 0) return false;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        close(toUnit[1]);
        close(fromUnit[0]);
        RunUnit(c, toUnit[0], fromUnit[1]);
    }
    close(toUnit[0]);
    close(fromUnit[1]);
    std::string slave;
    char ch = 0;
    while (read(fromUnit[0], &ch, 1) == 1 && ch != '\n') slave += ch;

    bool ok = !slave.empty();
    if (ok) {
        orvo::test::TempDir dir;
        orvo::HeadlessApplication app;
        orvo::Program program(app);
        program.MainScreen.ConfigPathOverride =
            dir.Write("OrvoUpdate.ini", orvo::test::UpdateRig::Ini(c.model));
        program.MainScreen.PrepareSerial = [slave, &outcome](orvo::SerialClass& s) {
            s.MapPort(1, slave);
            // Called as a write begins, before the link counts its bytes on the line.
            s.SetTrace([&s, &outcome](uint32_t, orvo::TraceEvent event, std::string_view) {
                if (event != orvo::TraceEvent::Write) return;
                outcome.IdleBeforeWrite.push_back(s.GetClock().PerfCounter() - s.LineIdleAt());
            });
        };
        const std::string file = dir.File(c.model.Name + "_fw.bin");
        const std::vector<uint8_t> firmware = orvo::test::FirmwarePattern(c.size);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(firmware.data()),
                   static_cast<std::streamsize>(firmware.size()));
        app.OnFileDialog = [file](orvo::FileDialog& dialog) {
            dialog.FileName = file;
            return true;
        };
        ok = program.Create();
        if (ok) {
            program.UpdateScreen.SelectFileBitBtnClick();
            const double cpu0 = CpuSeconds();
            const auto t0 = std::chrono::steady_clock::now();
            program.UpdateScreen.UpdateBitBtnClick();
            outcome.Wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            outcome.Cpu = CpuSeconds() - cpu0;
        }
    }
    const char go = 'g';
    ok = write(toUnit[1], &go, 1) == 1 && ok;
    char answer = '0';
    ok = read(fromUnit[0], &answer, 1) == 1 && ok;
    outcome.Complete = answer == '1';
    close(toUnit[1]);
    close(fromUnit[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return ok;
}

}  // namespace

int main() {
    std::printf("wake-up error of a sleep to an absolute deadline, timer slack 1 ns:\n");
    for (const int64_t us : {100, 1000, 20000}) {
        const std::vector<int64_t> late = WakeUpErrors(us * 1000, us >= 20000 ? 150 : 500);
        std::printf("  sleep %6lld us: p50 %5.1f us, p99 %6.1f us, max %7.1f us\n",
                    static_cast<long long>(us), Percentile(late, 0.5) / 1e3,
                    Percentile(late, 0.99) / 1e3, Percentile(late, 1.0) / 1e3);
    }
    std::fflush(stdout);

    // The unit runs on a processor of its own: on the program's processor (ShareOneCore) its
    // reading of every block would hold up the program and count as the program's time. Its
    // thread still wakes ahead of ordinary work, which on an otherwise quiet machine lets it
    // see the short-lived setting of each start frame.
    // The block units want 10 of the 20 ms after every block before the next may come; a block
    // that comes sooner is lost (and resent, or the run fails): a pause that overlapped its
    // block shows. They judge by their own clock of the line, which starts each run of bytes
    // when their thread wakes to it and so may stamp a block's end a few ms late on a busy
    // machine; the pause errors below are the program's own view of the line.
    const std::vector<Case> cases = {
        {"stream 256 KiB at 115200",
         {.BlockTransfer = 0, .BaudDefault = 115200, .BaudProgram = 115200, .StopBits = 2},
         256 * 1024,
         {.ProgramTimeMs = 50}},
        {"paced 60 KiB at 38400",
         {.BlockTransfer = 1,
          .BaudDefault = 9600,
          .BaudProgram = 38400,
          .StopBits = 1,
          .EraseTime = 500,
          .BlockTime = 20},
         60 * 1024,
         {.EraseTimeMs = 300, .BlockTimeMs = 10}},
        {"numbered 256 KiB at 115200",
         {.BlockTransfer = 2,
          .BaudDefault = 19200,
          .BaudProgram = 115200,
          .StopBits = 1,
          .EraseTime = 500,
          .BlockTime = 20},
         256 * 1024,
         {.EraseTimeMs = 300, .BlockTimeMs = 10}},
    };
    std::printf("%-28s %8s %8s %7s %7s %8s %8s %6s\n", "protocol", "wall s", "least s", "ratio",
                "cpu %", "pauses", "err p50", "p99 us");
    int failures = 0;
    for (const Case& c : cases) {
        Outcome o;
        const bool ran = Measure(c, o);
        const double least = LeastSeconds(c);
        const bool good = ran && o.Complete;
        if (!good) ++failures;
        // The prescribed pause: 500 ms after the stream header, the block time after a block.
        const int64_t pauseNs =
            (c.model.BlockTransfer == 0 ? 500 : c.model.BlockTime) * int64_t{1000000};
        std::vector<int64_t> errors;
        for (const int64_t idle : o.IdleBeforeWrite)
            if (idle > pauseNs / 2 && idle < pauseNs * 2) errors.push_back(idle - pauseNs);
        std::printf("%-28s %8.3f %8.3f %7.4f %7.2f %8zu %8.1f %6.1f%s\n", c.name, o.Wall, least,
                    o.Wall / least, 100.0 * o.Cpu / o.Wall, errors.size(),
                    Percentile(errors, 0.5) / 1e3, Percentile(errors, 0.99) / 1e3,
                    good ? "" : "  (the unit did not get the whole image)");
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
