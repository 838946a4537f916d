// How closely the simulated unit's paced output follows the line speed: a whole capture reply
// at each rate, timed from the request to its last byte on a plain pseudo-terminal client.
// The counter LineRatio is the measured time over the time the bits need on the line.

#include <asm/termbits.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>

#include "link/Frame.h"
#include "sim/UnitSim.h"

namespace {

using orvo::sim::SimConfig;
using orvo::sim::UnitSim;

bool SetLine(int fd, int32_t rate) {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag &= ~(ECHO | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB);
    t.c_cflag |= CS8 | CREAD | CLOCAL | CSTOPB | BOTHER | (BOTHER << IBSHIFT);
    t.c_ospeed = t.c_ispeed = static_cast<speed_t>(rate);
    return ioctl(fd, TCSETS2, &t) == 0;
}

void BM_PacedCaptureReply(benchmark::State& state) {
    const auto rate = static_cast<int32_t>(state.range(0));
    const auto length = static_cast<uint32_t>(state.range(1));
    SimConfig config = SimConfig::Quillfern();
    config.ListenRates = {rate};
    config.AnswerRate = rate;
    config.CaptureLength = length;
    config.ProcessingDelayMs = 0;
    config.Pace = true;
    UnitSim sim(config);
    if (!sim.Start()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    const int fd = open(sim.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || !SetLine(fd, rate)) {
        state.SkipWithError("cannot set the line");
        if (fd >= 0) close(fd);
        return;
    }
    const orvo::FrameHeader request = orvo::Completed(orvo::kCaptureRequest);
    const size_t replySize = length + 11;
    const double lineSeconds = static_cast<double>(replySize) * 11.0 / rate;  // 8N2
    double measured = 0;
    std::vector<uint8_t> buffer(65536);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (write(fd, request.data(), request.size()) != 9) break;
        size_t got = 0;
        while (got < replySize) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;
            const ssize_t n = read(fd, buffer.data(), buffer.size());
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        measured += took.count();
        if (got != replySize) {
            state.SkipWithError("reply incomplete");
            break;
        }
    }
    close(fd);
    if (state.iterations() > 0) {
        state.counters["LineRatio"] =
            measured / static_cast<double>(state.iterations()) / lineSeconds;
    }
}

BENCHMARK(BM_PacedCaptureReply)
    ->Args({115200, 19200})
    ->Args({38400, 5544})
    ->Args({9600, 1040})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
