// Throughput of the link's hot paths: the payload checksum, and bytes from the unit's side of a
// pseudo-terminal through the receive thread into the ring and out through Read.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "link/Crc.h"
#include "link/serclass.h"

namespace {

void BM_Crc16(benchmark::State& state) {
    std::vector<uint8_t> buffer(256 * 1024);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 131 + 7);
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvo::Crc16(buffer.data(), static_cast<uint32_t>(buffer.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(buffer.size()));
}
BENCHMARK(BM_Crc16);

void BM_RingThroughPty(benchmark::State& state) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    // Held open so that the port's close never hangs up the master.
    const int extraSlave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::mutex mutex;
    std::condition_variable arrived;
    orvo::SerialClass serial;
    serial.MapPort(1, ptsname(master));
    serial.SetBaud(115200);
    serial.SetStopBits(2);
    serial.SetDataListener([&] {
        std::lock_guard<std::mutex> guard(mutex);
        arrived.notify_one();
    });
    if (!serial.Open()) {
        state.SkipWithError("port did not open");
        close(extraSlave);
        close(master);
        return;
    }

    const size_t perIteration = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> sent(perIteration);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> taken(orvo::kRingSize);
    for (auto _ : state) {
        std::thread unit([&] {
            size_t done = 0;
            while (done < sent.size()) {
                const ssize_t n = write(master, sent.data() + done, sent.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
        });
        size_t got = 0;
        while (got < perIteration) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                arrived.wait_for(lock, std::chrono::milliseconds(100),
                                 [&] { return serial.BytesAvailable() > 0; });
            }
            uint32_t count = orvo::kRingSize;
            serial.Read(taken.data(), count);
            got += count;
        }
        unit.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(perIteration));
    serial.Close();
    close(extraSlave);
    close(master);
}
BENCHMARK(BM_RingThroughPty)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
