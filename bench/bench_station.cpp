// The station on six cables, through the command line's own run (RunCli) in a child process of
// its own, so that its processor time is its own: the simulated units run here, on links that
// stay while units come and go.
//   1. Idle cost: six empty ports, each asked for a version once a second, for 30 s. Target:
//      under 0.5 % of one core for all six together.
//   2. Arrival: a unit plugged in at a random moment of the port's second; the time until its
//      answer to the station's version request has gone out. Target: about a second at most.
//   3. From a unit's first answer to the job's first byte (the user data save's probe): the
//      watch hands the port to the job's own program.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/Cli.h"
#include "sim/UnitSim.h"
#include "sim/UserDataUnit.h"
#include "support/BenchCable.h"
#include "support/TestSupport.h"

namespace {

using namespace orvo;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr size_t kCables = 6;
constexpr auto kIdleWindow = 30s;
constexpr int kArrivalsPerCable = 3;

// The processor time of a process so far, all its threads (those ended too), in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    std::string rest = text.substr(text.rfind(')') + 2);
    std::vector<std::string> fields;
    for (size_t at = 0, next; at < rest.size(); at = next + 1) {
        next = rest.find(' ', at);
        if (next == std::string::npos) next = rest.size();
        fields.push_back(rest.substr(at, next - at));
    }
    if (fields.size() < 13) return 0;
    const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

using test::BenchCable;

struct Sample {
    double ArrivalMs = 0;    // plugged in -> its answer to a version request has gone out
    double FirstByteMs = 0;  // that answer -> the job's first byte at the unit
};

// One unit on the cable: plugged in now, served, taken away, gone. Nothing when it was not
// served within the time a station needs.
std::optional<Sample> ServeOne(BenchCable& cable, uint32_t reads) {
    const Steady::time_point plugged = Steady::now();
    cable.PlugIn("BENCH UNIT", sim::UserDataPattern(2000, 7));
    if (!cable.WaitForReads(reads, 10s)) return std::nullopt;
    std::optional<Steady::time_point> answered;
    for (const sim::SentReply& reply : cable.Sim().Sent())
        if (!reply.Dropped && reply.Bytes.size() > 2 && reply.Bytes[2] == 0 &&
            reply.Finished > plugged) {
            answered = reply.Finished;
            break;
        }
    std::optional<Steady::time_point> firstByte;
    if (answered)
        for (const sim::ReceivedByte& byte : cable.Sim().Received())
            if (byte.Time > *answered) {
                firstByte = byte.Time;
                break;
            }
    cable.TakeAway();
    if (!answered || !firstByte || !cable.StationSawItGo(10s)) return std::nullopt;
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    return Sample{ms(*answered - plugged), ms(*firstByte - *answered)};
}

void Report(const char* what, std::vector<double> values, const char* target) {
    std::sort(values.begin(), values.end());
    double sum = 0;
    for (const double v : values) sum += v;
    std::printf("%-34s n %zu  mean %7.1f ms  median %7.1f ms  max %7.1f ms  %s\n", what,
                values.size(), sum / double(values.size()), values[values.size() / 2],
                values.back(), target);
}

}  // namespace

int main() {
    const orvo::test::TempDir folder;
    const std::string dir = folder.Path().string();
    const std::string ini = folder.Write("OrvoUpdate.ini", "[Quillfern]\n");
    const std::string log = dir + "/station.log";
    std::vector<std::string> links;
    for (size_t i = 0; i < kCables; ++i) links.push_back(dir + "/cable" + std::to_string(i + 1));

    std::fflush(stdout);
    const pid_t station = fork();
    if (station < 0) return 2;
    if (station == 0) {
        // The station alone, before the parent starts any thread.
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        std::vector<std::string> args = {"OrvoUpdate", "--ini", ini};
        for (const std::string& link : links) args.insert(args.end(), {"--port", link});
        args.insert(args.end(), {"station", "userdata", "save", dir + "/{port}-{n}.usr"});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        std::_Exit(cli::RunCli(static_cast<int>(argv.size()), argv.data()));
    }

    // The cables with no unit on them; the station opens each port once its link is there.
    std::vector<std::unique_ptr<BenchCable>> cables;
    for (const std::string& link : links) {
        cables.push_back(std::make_unique<BenchCable>(link));
        if (!cables.back()->Started()) {
            kill(station, SIGKILL);
            return 2;
        }
    }

    bool ok = true;
    std::this_thread::sleep_for(3s);  // every port open and asked
    const double before = CpuSeconds(station);
    const Steady::time_point t0 = Steady::now();
    std::this_thread::sleep_for(kIdleWindow);
    const double cpu = CpuSeconds(station) - before;
    const double wall = std::chrono::duration<double>(Steady::now() - t0).count();
    const double percent = 100.0 * cpu / wall;
    std::printf(
        "idle, %zu empty ports: %.3f s of processor in %.1f s = %.2f %% of one core "
        "(target < 0.5 %%, clock tick %ld/s)\n",
        kCables, cpu, wall, percent, sysconf(_SC_CLK_TCK));
    ok &= percent < 0.5;

    std::vector<Sample> samples;
    std::mutex samplesLock;
    {
        std::vector<std::jthread> plugging;
        for (size_t i = 0; i < kCables; ++i)
            plugging.emplace_back([&, i] {
                std::mt19937 random(static_cast<uint32_t>(i + 1));
                std::uniform_int_distribution<int> phase(0, 999);
                for (int k = 0; k < kArrivalsPerCable; ++k) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(phase(random)));
                    const std::optional<Sample> s = ServeOne(*cables[i], uint32_t(k + 1));
                    std::lock_guard<std::mutex> guard(samplesLock);
                    if (s) samples.push_back(*s);
                }
            });
    }
    kill(station, SIGINT);
    int status = 0;
    waitpid(station, &status, 0);
    const bool served = samples.size() == kCables * kArrivalsPerCable;
    std::printf("units served %zu of %zu; station exit %d\n", samples.size(),
                kCables * kArrivalsPerCable, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    ok &= served && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!samples.empty()) {
        std::vector<double> arrival, firstByte;
        for (const Sample& s : samples) {
            arrival.push_back(s.ArrivalMs);
            firstByte.push_back(s.FirstByteMs);
        }
        Report("arrival: plugged in -> answered", arrival, "(target: about 1000 ms at most)");
        Report("first answer -> job's first byte", firstByte, "");
        ok &= *std::max_element(arrival.begin(), arrival.end()) < 1300;
    }
    if (!ok) {
        std::ifstream in(log);
        std::printf("station's output:\n%s\n",
                    std::string(std::istreambuf_iterator<char>(in), {}).c_str());
    }
    cables.clear();
    return ok ? 0 : 1;
}
