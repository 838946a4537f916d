// Wall time of a user data save from several units at once against one unit alone, through the
// command line's own run (RunCli with a port list). The units run in a child process, pace
// their replies at the line speed (115200 baud, 2 stop bits) and answer only at 115200, so the
// least time is the same for every port: the unanswered probe at 9600, then the line time of
// the exchange (jobs::PlanUserDataSave). Target: N ports within a few percent of one port.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "jobs/LeastTime.h"
#include "sim/UnitSim.h"
#include "sim/UserDataUnit.h"

namespace {

using namespace orvo;

constexpr uint32_t kBlock = 40000;
constexpr size_t kMaxPorts = 6;

uint8_t Seed(size_t unit) {
    return static_cast<uint8_t>(10 + unit);
}

// The units: print their slave paths on `out`, one a line, serve until `in` closes.
[[noreturn]] void RunUnits(int out, int in) {
    std::vector<std::unique_ptr<sim::UnitSim>> units;
    std::vector<std::unique_ptr<sim::UserDataUnit>> data;
    std::string paths;
    for (size_t i = 0; i < kMaxPorts; ++i) {
        sim::SimConfig config = sim::SimConfig::Quillfern();
        config.ListenRates = {115200};
        config.StopBits = 0;
        config.Pace = true;
        config.ProcessingDelayMs = 0;
        units.push_back(std::make_unique<sim::UnitSim>(config));
        data.push_back(std::make_unique<sim::UserDataUnit>(
            *units.back(), sim::UserDataSettings{.Block = sim::UserDataPattern(kBlock, Seed(i))}));
        if (!units.back()->Start()) std::_Exit(2);
        paths += units.back()->SlavePath() + "\n";
    }
    if (write(out, paths.data(), paths.size()) != ssize_t(paths.size())) std::_Exit(2);
    char c;
    while (read(in, &c, 1) > 0) {
    }
    for (auto& u : units) u->Stop();
    std::_Exit(0);
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

int main() {
    int toParent[2], toUnits[2];
    if (pipe(toParent) != 0 || pipe(toUnits) != 0) return 2;
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        close(toParent[0]);
        close(toUnits[1]);
        RunUnits(toParent[1], toUnits[0]);
    }
    close(toParent[1]);
    close(toUnits[0]);
    std::vector<std::string> slaves(1);
    char c;
    while (slaves.size() <= kMaxPorts && read(toParent[0], &c, 1) == 1) {
        if (c == '\n')
            slaves.emplace_back();
        else
            slaves.back().push_back(c);
    }
    slaves.pop_back();
    close(toParent[0]);
    if (slaves.size() != kMaxPorts) return 2;

    char dirTemplate[] = "/tmp/orvo-bench-XXXXXX";
    if (!mkdtemp(dirTemplate)) return 2;
    const std::string dir = dirTemplate;
    const std::string ini = dir + "/OrvoUpdate.ini";
    std::ofstream(ini) << "[Quillfern]\n";
    const double least = jobs::PlanUserDataSave(kBlock, 115200).LeastSeconds();

    bool ok = true;
    double oneWall = 0;
    for (const size_t ports : {size_t(1), size_t(4), kMaxPorts}) {
        std::string list;
        for (size_t i = 0; i < ports; ++i) list += (i ? "," : "") + slaves[i];
        std::vector<std::string> args = {"OrvoUpdate", "--ini",    ini,    "--port",
                                         list,         "userdata", "save", dir + "/{port}.usr"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        const auto t0 = std::chrono::steady_clock::now();
        const int status = cli::RunCli(static_cast<int>(argv.size()), argv.data());
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        bool exact = status == 0;
        for (size_t i = 0; i < ports; ++i) {
            const std::string file =
                dir + "/" + slaves[i].substr(slaves[i].rfind('/') + 1) + ".usr";
            exact &= ReadAll(file) == sim::UserDataPattern(kBlock, Seed(i));
            std::remove(file.c_str());
        }
        if (ports == 1) oneWall = wall;
        std::printf(
            "%zu port(s) %s  wall %.3f s  least %.3f s  wall/least %.4f  "
            "wall/one port %.4f (target <= 1.05)\n",
            ports, exact ? "ok    " : "FAILED", wall, least, wall / least, wall / oneWall);
        std::fflush(stdout);
        ok &= exact;
    }
    close(toUnits[1]);
    int status = 0;
    waitpid(child, &status, 0);
    std::remove(ini.c_str());
    rmdir(dir.c_str());
    return ok ? 0 : 1;
}
