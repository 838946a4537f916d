// Each update protocol end to end against the simulated unit on a pseudo-terminal: wall time
// against the least time the protocol allows (the bytes at the line rate plus its stated pauses,
// erase wait and final wait), and processor time (program and unit, one process) against wall.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/integration/UpdateRig.h"

namespace {

using orvo::test::UnitModel;
using orvo::test::UpdateRig;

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
    uint32_t programTimeMs;  // the unit's own time before it answers (stream)
};

// Bytes on the wire and pauses the protocol itself prescribes.
double LeastSeconds(const Case& c) {
    const UnitModel& m = c.model;
    const double bitsPerByte = 1.0 + 8.0 + m.StopBits;
    const double byteAt = bitsPerByte / m.BaudProgram;
    const double startAt = bitsPerByte / m.BaudDefault;
    const size_t n = c.size;
    switch (m.BlockTransfer) {
        case 0:
            return 9 * byteAt + 0.5 + (n + 2) * byteAt + c.programTimeMs / 1000.0 + 11 * byteAt;
        case 1: {
            const size_t blocks = (n + 255) / 256;
            return 9 * startAt + (m.EraseTime / 100) * 0.1 + (n + 2 * blocks) * byteAt +
                   blocks * m.BlockTime / 1000.0;
        }
        default: {
            const size_t blocks = (n + 1023) / 1024;
            return 9 * startAt + (m.EraseTime / 100) * 0.1 + blocks * 1028 * byteAt +
                   blocks * m.BlockTime / 1000.0 + 1.5;
        }
    }
}

}  // namespace

int main() {
    const std::vector<Case> cases = {
        {"stream 256 KiB at 115200",
         {.BlockTransfer = 0, .BaudDefault = 115200, .BaudProgram = 115200, .StopBits = 2},
         256 * 1024,
         50},
        {"paced 60 KiB at 38400",
         {.BlockTransfer = 1,
          .BaudDefault = 9600,
          .BaudProgram = 38400,
          .StopBits = 1,
          .EraseTime = 500,
          .BlockTime = 20},
         60 * 1024,
         0},
        {"numbered 256 KiB at 115200",
         {.BlockTransfer = 2,
          .BaudDefault = 19200,
          .BaudProgram = 115200,
          .StopBits = 1,
          .EraseTime = 500,
          .BlockTime = 20},
         256 * 1024,
         0},
    };
    std::printf("%-28s %10s %10s %8s %8s\n", "protocol", "wall s", "least s", "ratio", "cpu %");
    int failures = 0;
    for (const Case& c : cases) {
        UpdateRig rig(c.model, 0,
                      {.ProgramTimeMs = c.programTimeMs, .EraseTimeMs = 300, .BlockTimeMs = 10});
        rig.Choose(orvo::test::FirmwarePattern(c.size));
        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        rig.Update();
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = CpuSeconds() - cpu0;
        rig.WaitFinished();
        const bool ok = rig.Record().Finished;
        if (!ok) ++failures;
        const double least = LeastSeconds(c);
        std::printf("%-28s %10.3f %10.3f %8.3f %8.2f%s\n", c.name, wall, least, wall / least,
                    100.0 * cpu / wall, ok ? "" : "  (unit did not get the whole image)");
    }
    return failures == 0 ? 0 : 1;
}
