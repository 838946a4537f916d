// The command line end to end as a technician's script runs it: the real executable, started
// afresh for every run, against a simulated unit (in this process, so that its work is not
// counted) that reads and answers at the line speed (115200 baud, 2 stop bits) and answers
// 20 ms after a request's last byte.
//
//   bench_startup [--runs N] [PROGRAM...]
//
// PROGRAM defaults to the OrvoUpdate of this build; several programs (an older build beside
// this one) run in turn, one run of each before the next, so that they are measured side by
// side under the same conditions. For each, medians of N runs (default 30; capture N / 5):
//   - `--help`: start to exit (target under 5 ms);
//   - `version`: start to exit, and the program's own time, that is start to exit less the
//     least time of the exchange (the request, the unit's 20 ms and the answer on the line;
//     target under 5 ms);
//     its processor time and its resident memory at most (target under 8 MiB);
//   - `capture`: start to exit against its least time (target at most 1.005).
// No real-time priority is asked for.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/UnitSim.h"
#include "support/TestSupport.h"

extern char** environ;

namespace {

using Steady = std::chrono::steady_clock;

constexpr double kBitsPerByte = 11;  // start, 8 data, 2 stop
constexpr double kRate = 115200;
constexpr size_t kCaptureBytes = 19200;
// The unit's time from a request's last byte to its answer. An older program that reopened the
// port after the request could not hear a unit much quicker than this.
constexpr uint32_t kUnitDelayMs = 20;

struct Run {
    double Wall = 0;  // s
    double Cpu = 0;   // s
    long MaxRssKiB = 0;
    int Status = -1;
};

// Starts the program with the arguments, output to /dev/null, and waits for it.
Run Start(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> store{program};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    Run run;
    pid_t pid = -1;
    const auto t0 = Steady::now();
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) == pid) {
            run.Wall = std::chrono::duration<double>(Steady::now() - t0).count();
            run.Cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
            run.MaxRssKiB = usage.ru_maxrss;
            run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Figures {
    std::vector<double> Help, Version, VersionCpu, VersionRss, Capture;
    int Failures = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int runs = 30;
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            programs.push_back(arg);
    }
    if (programs.empty()) {
        // This build's program: one folder up from bench/.
        programs.push_back(
            (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() /
             "OrvoUpdate")
                .string());
    }

    orvo::sim::SimConfig config = orvo::sim::SimConfig::Quillfern();
    config.ProcessingDelayMs = kUnitDelayMs;
    config.Pace = true;
    config.PaceInput = true;
    orvo::sim::UnitSim unit(config);
    if (!unit.Start()) {
        std::fprintf(stderr, "the simulated unit did not start\n");
        return 2;
    }
    const orvo::test::TempDir folder;
    const std::string ini = folder.Write("OrvoUpdate.ini", "[Quillfern]\n");
    const std::string picture = folder.File("screen.bmp");
    unit.SetCaptureLength(kCaptureBytes);

    const std::vector<std::string> port = {"--ini", ini, "--port", unit.SlavePath()};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), port.begin(), port.end());
        return args;
    };
    const double unitTime = kUnitDelayMs / 1000.0;
    const double versionLeast =
        static_cast<double>(9 + 9 + config.VersionText.size() + 2) * kBitsPerByte / kRate +
        unitTime;
    const double captureLeast =
        static_cast<double>(9 + 9 + kCaptureBytes + 2) * kBitsPerByte / kRate + unitTime;

    std::vector<Figures> figures(programs.size());
    const int captureRuns = std::max(1, runs / 5);
    for (int run = 0; run < runs; ++run) {
        for (size_t p = 0; p < programs.size(); ++p) {
            Figures& f = figures[p];
            const Run help = Start(programs[p], {"--help"});
            f.Help.push_back(help.Wall);
            const Run version = Start(programs[p], with({"version"}));
            f.Version.push_back(version.Wall);
            f.VersionCpu.push_back(version.Cpu);
            f.VersionRss.push_back(static_cast<double>(version.MaxRssKiB));
            if (help.Status != 0 || version.Status != 0) ++f.Failures;
            if (run < captureRuns) {
                const Run capture = Start(programs[p], with({"capture", picture}));
                f.Capture.push_back(capture.Wall);
                if (capture.Status != 0) ++f.Failures;
                std::filesystem::remove(picture);
            }
        }
    }
    unit.Stop();

    std::printf(
        "medians of %d runs (capture %d); version's least time %.2f ms, capture's %.3f s\n", runs,
        captureRuns, versionLeast * 1e3, captureLeast);
    std::printf("%-10s %10s %10s %10s %10s %10s %12s\n", "", "--help ms", "version ms", "own ms",
                "cpu ms", "rss MiB", "capture/least");
    int failures = 0;
    for (size_t p = 0; p < programs.size(); ++p) {
        const Figures& f = figures[p];
        const double version = Median(f.Version);
        char label[24];
        std::snprintf(label, sizeof label, "#%zu", p + 1);
        std::printf("%-10s %10.2f %10.2f %10.2f %10.2f %10.2f %12.4f%s\n", label,
                    Median(f.Help) * 1e3, version * 1e3, (version - versionLeast) * 1e3,
                    Median(f.VersionCpu) * 1e3, Median(f.VersionRss) / 1024.0,
                    Median(f.Capture) / captureLeast,
                    f.Failures == 0 ? "" : "  (SOME RUNS FAILED)");
        failures += f.Failures;
    }
    for (size_t p = 0; p < programs.size(); ++p)
        std::printf("#%zu %s\n", p + 1, programs[p].c_str());
    return failures == 0 ? 0 : 1;
}
