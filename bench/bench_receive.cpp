// Reply latency and the cost of waiting: how soon ReceiveFrame returns after the unit's last
// byte has been written, and how much CPU a 1-second reply wait uses.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/MainForm.h"
#include "link/Frame.h"
#include "program/Program.h"
#include "support/TestSupport.h"
#include "ui/HeadlessApplication.h"

using namespace orvo;
using Steady = std::chrono::steady_clock;

namespace {

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

}  // namespace

int main() {
    test::PtyPair pty;
    test::TempDir dir;
    HeadlessApplication app;
    Program program(app);
    TMainScreen& main = program.MainScreen;
    main.ConfigPathOverride = dir.Write("OrvoUpdate.ini", "[Quillfern]\n");
    main.PrepareSerial = [&](SerialClass& s) { s.MapPort(1, pty.SlavePath()); };
    if (!program.Create() || !main.Serial->IsOpen()) {
        std::fprintf(stderr, "cannot open the pseudo-terminal\n");
        return 1;
    }

    const std::vector<uint8_t> text(40, 'v');
    const std::vector<uint8_t> reply = BuildFrame(Command::Version, text.data(), 40);
    std::vector<double> latencies;
    constexpr int kRounds = 500;
    for (int i = 0; i < kRounds; ++i) {
        Steady::time_point lastByteWritten;
        std::thread unit([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(300 + (i % 7) * 100));
            pty.Send(std::vector<uint8_t>(reply.begin(), reply.end() - 1));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            lastByteWritten = Steady::now();
            pty.Send({reply.back()});
        });
        std::vector<uint8_t> buffer(99);
        uint8_t command = 0;
        uint32_t length = 99;
        const uint8_t result = main.ReceiveFrame(command, buffer.data(), length, 1000);
        const auto returned = Steady::now();
        unit.join();
        if (result != 0) {
            std::fprintf(stderr, "round %d: result %u\n", i, result);
            return 1;
        }
        latencies.push_back(
            std::chrono::duration<double, std::micro>(returned - lastByteWritten).count());
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("reply latency (last byte written -> ReceiveFrame returns), %d rounds:\n",
                kRounds);
    std::printf("  median %.1f us, p99 %.1f us, max %.1f us\n", latencies[kRounds / 2],
                latencies[kRounds * 99 / 100], latencies.back());

    const double cpu0 = CpuSeconds();
    const auto wall0 = Steady::now();
    std::vector<uint8_t> buffer(99);
    uint8_t command = 0;
    uint32_t length = 99;
    main.ReceiveFrame(command, buffer.data(), length, 1000);
    const double wall = std::chrono::duration<double>(Steady::now() - wall0).count();
    const double cpu = CpuSeconds() - cpu0;
    std::printf("1-second reply wait with no reply: wall %.3f s, CPU %.4f s (%.2f%% of wall)\n",
                wall, cpu, 100.0 * cpu / wall);
    return 0;
}
