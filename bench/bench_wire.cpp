// Transfers end to end against a simulated unit that paces the line in both directions (it
// reads the program's bytes no faster than the line carries them and writes its answers at the
// line speed), on a pseudo-terminal. The unit runs in a child process, so the processor time
// measured here is the program's alone: the user-interface thread and the receive thread.
//
//   bench_wire [--load] [--repeat N] [NAME...]
//
// For each transfer (all, or those whose name begins with a NAME given):
//   - wall time on the link's own clock against the least time the exchange allows (targets:
//     paced and numbered updates at most 1.001, the 600000-byte send 1.002, capture 1.005);
//   - the program's processor time as a share of the wall time;
//   - the idle line inside a block: how long the line stood idle before each write that
//     continues a block or a frame, by the link's clock of the line (target p99 under 20 us);
//   - the pause error: how much longer than prescribed the line stayed idle after a block
//     (after the stream header) before the next write (target p99 under 100 us on a quiet
//     core);
//   - the idle line inside blocks as the unit saw it, from the moments its line had carried
//     each byte (bytes less than 5 ms apart; its own wake-up after an idle line counts too).
// The least time is the wire time of every byte at its rate (1 start bit, 8 data bits and the
// stop bits per byte), the pauses and waits the protocol prescribes, and the unit's own
// programming time where it answers after it; it is computed here from the protocol, not by the
// program's own plans.
//
// --load keeps every processor busy with spinning processes while the transfers run, to show
// the pause error on a loaded machine. The program never asks for real-time priority.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "integration/UpdateRig.h"
#include "link/Clock.h"
#include "program/Program.h"
#include "sim/UnitSim.h"
#include "sim/UpdateUnit.h"
#include "sim/UserDataUnit.h"
#include "ui/HeadlessApplication.h"
#include "update/UpdateMethods.h"
#include "userdata/UserDataForm.h"

namespace {

using orvo::test::UnitModel;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

enum class Kind { Update, Send, Capture };

// What a write is in its transfer: it continues a block or frame (the line should not have
// been idle before it), it follows a prescribed pause, or anything else (a request, a first
// write after the port opened or an erase wait).
enum class WriteKind { InBlock, AfterPause, Other };

struct Case {
    const char* Name;
    Kind What;
    UnitModel Model;  // updates: the unit; the others use Quillfern's 115200 baud, 2 stop bits
    size_t Size;      // image, user data or capture payload bytes
    orvo::sim::UpdateSettings Unit;
};

constexpr double kSendRate = 115200;
constexpr double kSendBits = 11;  // start, 8 data, 2 stop
constexpr double kProbeWaitS = 0.750;
// The unit's time from a request's last byte to its answer (probe, capture). An older program
// that reopened the port after the request could not hear a unit much quicker than this.
constexpr uint32_t kAnswerDelayMs = 20;
constexpr size_t kNumberedBlock = 1024;

using orvo::UpdateMethod;

// The method of a case's model: every model of these cases names one.
const orvo::UpdateMethodRow& MethodRow(const UnitModel& m) {
    return *orvo::FindUpdateMethod(m.BlockTransfer);
}
UpdateMethod MethodOf(const UnitModel& m) {
    return MethodRow(m).Method;
}

double LeastSeconds(const Case& c) {
    const size_t n = c.Size;
    if (c.What == Kind::Send) {
        // The probe at 9600 goes unanswered; the probe at 115200 and its 12-byte answer after
        // the unit's delay, then the header and the payload with its CRC.
        return 9 * kSendBits / 9600 + kProbeWaitS + kAnswerDelayMs / 1000.0 +
               static_cast<double>(9 + 12 + 9 + n + 2) * kSendBits / kSendRate;
    }
    if (c.What == Kind::Capture)
        return static_cast<double>(9 + 9 + n + 2) * kSendBits / kSendRate +
               kAnswerDelayMs / 1000.0;
    const UnitModel& m = c.Model;
    const double bitsPerByte = 1.0 + 8.0 + m.StopBits;
    const double byteAt = bitsPerByte / m.BaudProgram;
    const double startAt = bitsPerByte / m.BaudDefault;
    const double eraseWait = (m.EraseTime / 100) * 0.1;
    switch (MethodOf(m)) {
        case UpdateMethod::Stream:
            return 9 * byteAt + 0.5 + static_cast<double>(n + 2) * byteAt +
                   c.Unit.ProgramTimeMs / 1000.0 + 11 * byteAt;
        case UpdateMethod::PacedBlocks: {
            const size_t blocks = (n + 255) / 256;
            return 9 * startAt + eraseWait + static_cast<double>(n + 2 * blocks) * byteAt +
                   static_cast<double>(blocks) * m.BlockTime / 1000.0;
        }
        case UpdateMethod::NumberedBlocks:
        case UpdateMethod::NumberedBlocksAlt: {
            const size_t blocks = (n + kNumberedBlock - 1) / kNumberedBlock;
            return 9 * startAt + eraseWait + static_cast<double>(blocks * 1028) * byteAt +
                   static_cast<double>(blocks) * m.BlockTime / 1000.0 + 1.5;
        }
    }
    return 0;  // a method without its case here: the compiler names it
}

// The pause a write after a block follows, in ms (0: the transfer has none).
int64_t PauseMs(const Case& c) {
    if (c.What != Kind::Update) return 0;
    return MethodOf(c.Model) == UpdateMethod::Stream ? 500 : c.Model.BlockTime;
}

// The writes of each transfer in the order the protocol makes them; the sizes tell the place.
std::function<WriteKind(size_t index, size_t bytes)> Classifier(const Case& c) {
    if (c.What == Kind::Send) {
        // Probe at 9600, probe at 115200, header: then the pieces, back to back.
        return
            [](size_t index, size_t) { return index < 3 ? WriteKind::Other : WriteKind::InBlock; };
    }
    if (c.What == Kind::Capture) return [](size_t, size_t) { return WriteKind::Other; };
    switch (MethodOf(c.Model)) {
        case UpdateMethod::Stream:
            // Header, then the first piece after the 500 ms pause, then the other pieces.
            return [](size_t index, size_t) {
                return index == 0   ? WriteKind::Other
                       : index == 1 ? WriteKind::AfterPause
                                    : WriteKind::InBlock;
            };
        case UpdateMethod::PacedBlocks:
            // Start frame, then per block: the block and its CRC.
            return [](size_t index, size_t bytes) {
                if (index <= 1) return WriteKind::Other;
                return bytes > 1 ? WriteKind::AfterPause : WriteKind::InBlock;
            };
        case UpdateMethod::NumberedBlocks:
        case UpdateMethod::NumberedBlocksAlt: {
            // Start frame, then per block its writes (the program sends a block in one); the
            // block's writes end once 1028 bytes have gone. The first block follows the erase
            // wait, every other one a block pause.
            auto inBlock = std::make_shared<size_t>(0);
            auto block = std::make_shared<size_t>(0);
            return [inBlock, block](size_t index, size_t bytes) {
                if (index == 0) return WriteKind::Other;
                const bool first = *inBlock == 0;
                const bool firstBlock = *block == 0;
                *inBlock += bytes;
                if (*inBlock >= 1028) {
                    *inBlock = 0;
                    ++*block;
                }
                if (!first) return WriteKind::InBlock;
                return firstBlock ? WriteKind::Other : WriteKind::AfterPause;
            };
        }
    }
    return [](size_t, size_t) { return WriteKind::Other; };
}

orvo::sim::SimConfig UnitConfig(const Case& c) {
    orvo::sim::SimConfig config;
    if (c.What == Kind::Update) {
        config.ListenRates = {c.Model.BaudDefault};
        config.AnswerRate = c.Model.BaudDefault;
        // The stream unit answers once it has programmed (its ProgramTimeMs), no later.
        config.ProcessingDelayMs = 0;
    } else {
        config = orvo::sim::SimConfig::Quillfern();
        config.StopBits = 0;
        config.ProcessingDelayMs = kAnswerDelayMs;
        if (c.What == Kind::Capture) config.CapturePayload = orvo::test::FirmwarePattern(c.Size);
    }
    config.Pace = true;
    config.PaceInput = true;
    return config;
}

std::vector<uint8_t> SendBlock(size_t n) {
    return orvo::sim::UserDataPattern(static_cast<uint32_t>(n), 2);
}

// The p-th fraction of the values.
int64_t Percentile(std::vector<int64_t> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

// The idle line between the bytes of a block as the unit saw it: from the moment the line had
// carried one byte to the moment the next began on it, for bytes less than 5 ms apart (a
// longer stretch is a pause or a wait of the protocol).
std::vector<int64_t> UnitIdleNs(const std::vector<orvo::sim::ReceivedByte>& bytes) {
    std::vector<int64_t> idle;
    for (size_t i = 1; i < bytes.size(); ++i) {
        const orvo::sim::ReceivedByte& b = bytes[i];
        if (b.Rate <= 0 || b.Rate != bytes[i - 1].Rate) continue;
        const int64_t byteNs = 1'000'000'000LL * (1 + 8 + b.StopBits) / b.Rate;
        const int64_t gap =
            std::chrono::duration_cast<std::chrono::nanoseconds>(b.Carried - bytes[i - 1].Carried)
                .count() -
            byteNs;
        if (gap < 5'000'000) idle.push_back(std::max<int64_t>(gap, 0));
    }
    return idle;
}

// The child: the simulated unit. It writes the slave path (one line) to `out`, waits for a
// byte on `in` (the transfer has ended), and answers '1' when the unit holds exactly what was
// sent (an update or a send), else '0', followed by the 99th percentile and the largest idle
// line inside blocks it saw (two int64 in ns).
[[noreturn]] void RunUnit(const Case& c, int in, int out) {
    orvo::sim::UnitSim sim(UnitConfig(c));
    std::unique_ptr<orvo::sim::UpdateUnit> update;
    std::unique_ptr<orvo::sim::UserDataUnit> data;
    if (c.What == Kind::Update) update = std::make_unique<orvo::sim::UpdateUnit>(sim, c.Unit);
    if (c.What == Kind::Send) data = std::make_unique<orvo::sim::UserDataUnit>(sim);
    if (!sim.Start()) _exit(2);
    const std::string line = sim.SlavePath() + "\n";
    if (write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(2);
    char go = 0;
    if (read(in, &go, 1) != 1) _exit(2);
    bool good = true;
    if (update) {
        update->WaitFor([](const orvo::sim::UpdateRecord& r) { return r.Finished; },
                        std::chrono::seconds(10));
        std::vector<uint8_t> expected = orvo::test::FirmwarePattern(c.Size);
        if (MethodOf(c.Model) >= UpdateMethod::NumberedBlocks)
            expected.resize((c.Size + kNumberedBlock - 1) / kNumberedBlock * kNumberedBlock, 0xFF);
        const orvo::sim::UpdateRecord record = update->Record();
        good = record.Finished && record.Image == expected;
        for (const std::string& fault : record.Faults)
            std::fprintf(stderr, "unit: %s\n", fault.c_str());
    }
    if (data) {
        data->WaitFor([](const orvo::sim::UserDataRecord& r) { return r.Writes > 0; },
                      std::chrono::seconds(5));
        const orvo::sim::UserDataRecord r = data->Record();
        good = r.Writes == 1 && r.Stored == SendBlock(c.Size);
    }
    const char answer = good ? '1' : '0';
    const std::vector<int64_t> idle = UnitIdleNs(sim.Received());
    const int64_t seen[2] = {Percentile(idle, 0.99), Percentile(idle, 1.0)};
    if (write(out, &answer, 1) != 1 || write(out, seen, sizeof seen) != sizeof seen) _exit(2);
    sim.Stop();
    _exit(0);
}

struct Outcome {
    double Wall = 0;
    double Cpu = 0;
    bool Complete = false;
    std::vector<int64_t> InBlockIdleNs;
    std::vector<int64_t> PauseErrorNs;
    int64_t UnitIdleP99Ns = 0;  // the same idle line as the unit saw it
    int64_t UnitIdleMaxNs = 0;
};

// "p50 / p99 / max" of values in ns, shown in us; "-" for none.
std::string Spread(const std::vector<int64_t>& ns) {
    if (ns.empty()) return "-";
    const auto us = [&](double p) { return static_cast<double>(Percentile(ns, p)) / 1e3; };
    char text[64];
    std::snprintf(text, sizeof text, "%.1f / %.1f / %.0f", us(0.5), us(0.99), us(1.0));
    return text;
}

// The program side of one transfer, against the unit on `slave`; true when the screens
// report it done.
bool RunTransfer(const Case& c, const std::string& slave, Outcome& outcome) {
    orvo::test::TempDir dir;
    orvo::HeadlessApplication app;
    orvo::Program program(app);
    orvo::TMainScreen& main = program.MainScreen;
    main.ConfigPathOverride =
        dir.Write("OrvoUpdate.ini", c.What == Kind::Update ? orvo::test::UpdateRig::Ini(c.Model)
                                                           : std::string("[Quillfern]\n"));
    auto classify = Classifier(c);
    const int64_t pauseNs = PauseMs(c) * 1000000;
    size_t writes = 0;
    bool measuring = false;
    main.PrepareSerial = [&](orvo::SerialClass& s) {
        s.MapPort(1, slave);
        // Called as a write hands its bytes to the driver, before the link counts them on the
        // line: the line has been idle since LineIdleAt, if that has passed.
        s.SetTrace([&](uint32_t, orvo::TraceEvent event, std::string_view text) {
            if (event != orvo::TraceEvent::Write || !measuring) return;
            const int64_t idle = std::max<int64_t>(s.GetClock().PerfCounter() - s.LineIdleAt(), 0);
            const size_t bytes = (text.size() + 1) / 3;  // "AA 55 ..."
            switch (classify(writes++, bytes)) {
                case WriteKind::InBlock:
                    outcome.InBlockIdleNs.push_back(idle);
                    break;
                case WriteKind::AfterPause:
                    outcome.PauseErrorNs.push_back(idle - pauseNs);
                    break;
                case WriteKind::Other:
                    break;
            }
        });
    };
    if (!program.Create()) return false;

    // The file the next file dialog chooses: `bytes`, written into the folder as `name`.
    const auto offerFile = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string file = dir.File(name);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        app.OnFileDialog = [file](orvo::FileDialog& dialog) {
            dialog.FileName = file;
            return true;
        };
    };
    std::function<void()> click;
    std::function<bool()> done;
    if (c.What == Kind::Update) {
        offerFile(c.Model.Name + "_fw.bin", orvo::test::FirmwarePattern(c.Size));
        program.UpdateScreen.SelectFileBitBtnClick();
        click = [&] { program.UpdateScreen.UpdateBitBtnClick(); };
        done = [&] { return app.Messages.empty() || MethodRow(c.Model).Confirmed; };
    } else if (c.What == Kind::Send) {
        offerFile("send.usr", SendBlock(c.Size));
        click = [&] { program.UserDataScreen.SendUserDataBitBtnClick(); };
        done = [&] {
            return program.UserDataScreen.UserDataStatusLabel.Caption() == orvo::kStatusDone &&
                   app.Messages.empty();
        };
    } else {
        click = [&] { main.CaptureBitBtnClick(); };
        done = [&] { return app.Messages.empty() && main.SaveBitBtn.Enabled(); };
    }

    orvo::Clock& clock = orvo::SystemClock();
    measuring = true;
    const double cpu0 = CpuSeconds();
    const int64_t t0 = clock.PerfCounter();
    click();
    outcome.Wall =
        static_cast<double>(clock.PerfCounter() - t0) / static_cast<double>(clock.PerfFrequency());
    outcome.Cpu = CpuSeconds() - cpu0;
    measuring = false;
    return done();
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

    bool ok = !slave.empty() && RunTransfer(c, slave, outcome);
    const char go = 'g';
    ok = write(toUnit[1], &go, 1) == 1 && ok;
    char answer = '0';
    ok = read(fromUnit[0], &answer, 1) == 1 && ok;
    int64_t seen[2] = {0, 0};
    if (read(fromUnit[0], seen, sizeof seen) == sizeof seen) {
        outcome.UnitIdleP99Ns = seen[0];
        outcome.UnitIdleMaxNs = seen[1];
    }
    outcome.Complete = ok && (answer == '1' || c.What == Kind::Capture);
    close(toUnit[1]);
    close(fromUnit[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return ok;
}

// Spinning processes on every processor, ended by the destructor.
class Load {
  public:
    Load() {
        const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
        for (long i = 0; i < cpus; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile uint64_t spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~Load() {
        for (const pid_t pid : pids_) kill(pid, SIGKILL);
        for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

  private:
    std::vector<pid_t> pids_;
};

std::vector<Case> Cases() {
    const UnitModel numbered{.BlockTransfer = 2,
                             .BaudDefault = 19200,
                             .BaudProgram = 115200,
                             .StopBits = 1,
                             .EraseTime = 500,
                             .BlockTime = 20};
    const orvo::sim::UpdateSettings blockUnit{.EraseTimeMs = 300, .BlockTimeMs = 10};
    return {
        {"paced 60 KiB at 38400",
         Kind::Update,
         {.BlockTransfer = 1,
          .BaudDefault = 9600,
          .BaudProgram = 38400,
          .StopBits = 1,
          .EraseTime = 500,
          .BlockTime = 20},
         60 * 1024,
         blockUnit},
        {"numbered 256 KiB at 115200", Kind::Update, numbered, 256 * 1024, blockUnit},
        // One whole block and one of a single image byte and 1023 fill bytes.
        {"numbered 1025 B at 115200", Kind::Update, numbered, 1025, blockUnit},
        {"stream 256 KiB at 115200",
         Kind::Update,
         {.BlockTransfer = 0, .BaudDefault = 115200, .BaudProgram = 115200, .StopBits = 2},
         256 * 1024,
         {.ProgramTimeMs = 50}},
        {"send 600000 B at 115200", Kind::Send, {}, 600000, {}},
        {"capture 19200 B at 115200", Kind::Capture, {}, 19200, {}},
    };
}

}  // namespace

int main(int argc, char** argv) {
    bool loaded = false;
    int repeat = 1;
    std::vector<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--load") {
            loaded = true;
        } else if (arg == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else {
            wanted.push_back(arg);
        }
    }
    std::unique_ptr<Load> load;
    if (loaded) load = std::make_unique<Load>();
    std::printf("%s\n",
                loaded ? "every processor kept busy by spinning processes" : "no added load");
    std::printf("%-27s %8s %8s %7s %6s %18s %18s %13s\n", "transfer", "wall s", "least s", "ratio",
                "cpu %", "idle in block us", "pause error us", "unit saw us");
    std::printf("%-27s %8s %8s %7s %6s %18s %18s %13s\n", "", "", "", "", "", "p50 / p99 / max",
                "p50 / p99 / max", "p99 / max");
    int failures = 0;
    for (const Case& c : Cases()) {
        if (!wanted.empty() &&
            std::none_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
                return std::string(c.Name).rfind(w, 0) == 0;
            }))
            continue;
        for (int run = 0; run < repeat; ++run) {
            Outcome o;
            const bool ran = Measure(c, o);
            const double least = LeastSeconds(c);
            const bool good = ran && o.Complete;
            if (!good) ++failures;
            const std::string idle = Spread(o.InBlockIdleNs);
            const std::string pause = Spread(o.PauseErrorNs);
            char unitSaw[40];
            std::snprintf(unitSaw, sizeof unitSaw, "%.1f / %.0f",
                          static_cast<double>(o.UnitIdleP99Ns) / 1e3,
                          static_cast<double>(o.UnitIdleMaxNs) / 1e3);
            std::printf("%-27s %8.3f %8.3f %7.4f %6.2f %18s %18s %13s%s\n", c.Name, o.Wall, least,
                        o.Wall / least, 100.0 * o.Cpu / o.Wall, idle.c_str(), pause.c_str(),
                        unitSaw, good ? "" : "  (NOT COMPLETE)");
            std::fflush(stdout);
        }
    }
    return failures == 0 ? 0 : 1;
}
