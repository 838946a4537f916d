// The line's clock against a simulated unit that reads no faster than the line carries the
// bytes: writes queue without a pause between them, nothing the program wrote reaches the unit
// after the program closed the port or changed the rate, and the pause after a block counts
// from the moment its last byte left the line, not from the moment the pseudo-terminal or the
// driver took it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "UpdateRig.h"
#include "link/serclass.h"
#include "sim/UnitSim.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// The unit's clock may stamp a byte after the program's clock saw the line idle: the unit
// notices the start of a burst only when its thread runs, which on a busy machine can take
// a while. The faults these tests catch are far larger (a whole block or send's wire time).
constexpr auto kNoticeSlack = 100ms;

std::vector<sim::ReceivedByte> WaitForBytes(sim::UnitSim& sim, size_t n) {
    sim.WaitForReceived(n, 10s);
    return sim.Received();
}

// Runs of bytes the unit received with no pause between them (an idle line of 20 ms or more
// parts them; the bytes of one block are written in pieces, and a busy machine may hold up
// the program between two of them).
struct Burst {
    Steady::time_point Begin;  // when its first byte began on the line
    Steady::time_point End;    // when its last byte had been carried
    size_t Bytes = 0;
};

std::vector<Burst> Bursts(const std::vector<sim::ReceivedByte>& got,
                          std::chrono::nanoseconds byteTime) {
    std::vector<Burst> bursts;
    for (const sim::ReceivedByte& b : got) {
        if (bursts.empty() || b.Carried - bursts.back().End > byteTime + 20ms)
            bursts.push_back({b.Carried - byteTime, b.Carried, 0});
        bursts.back().End = b.Carried;
        ++bursts.back().Bytes;
    }
    return bursts;
}

// Writes hand their bytes to the driver and go on; what depends on the line (a close, a rate
// change with or without reopening the port) waits until the line has carried them, and the
// writes follow each other on the line without a pause.
TEST(LineTime, WritesQueueAndTheCloseOrRateChangeWaitsForTheLine) {
    enum class Then { Close, Reopen, ChangeBaud };
    for (const Then then : {Then::Close, Then::Reopen, Then::ChangeBaud}) {
        SCOPED_TRACE(static_cast<int>(then));
        sim::SimConfig config;
        config.ListenRates = {19200};
        config.PaceInput = true;
        sim::UnitSim sim(config);
        ASSERT_TRUE(sim.Start());
        SerialClass serial;
        serial.MapPort(1, sim.SlavePath());
        serial.SetBaud(19200);
        serial.SetStopBits(1);
        ASSERT_TRUE(serial.Open());
        // 0.78 s on the line at 19200 with 10 bits a byte, in three writes.
        const std::vector<uint8_t> bytes = FirmwarePattern(1500);
        const auto start = Steady::now();
        EXPECT_TRUE(serial.Write(bytes.data(), 1000));
        const auto returned = Steady::now();
        EXPECT_TRUE(serial.Write(bytes.data() + 1000, 250));
        EXPECT_TRUE(serial.WriteByte(bytes[1250]));
        EXPECT_TRUE(serial.Write(bytes.data() + 1251, 249));
        EXPECT_LT(returned - start, 300ms) << "Write waited for the line to carry the bytes";
        switch (then) {
            case Then::Close:
                serial.Close();
                break;
            case Then::Reopen:
                serial.SetBaud(115200);
                EXPECT_TRUE(serial.Open());
                break;
            case Then::ChangeBaud:
                EXPECT_TRUE(serial.ChangeBaud(115200));
                EXPECT_TRUE(serial.IsOpen());
                break;
        }
        const auto lineDone = Steady::now();
        serial.Close();

        EXPECT_GE(lineDone - start, 780ms) << "the port changed before the line carried it all";
        const std::vector<sim::ReceivedByte> got = WaitForBytes(sim, bytes.size());
        ASSERT_EQ(got.size(), bytes.size());
        const auto late = got.back().Carried - lineDone;
        EXPECT_LE(late, kNoticeSlack)
            << "the last byte reached the unit "
            << std::chrono::duration_cast<std::chrono::milliseconds>(late).count()
            << " ms after the program went on to close or switch the port";
        const std::vector<Burst> bursts = Bursts(got, 520us);
        EXPECT_EQ(bursts.size(), 1u) << "the line fell idle between two writes";
    }
}

struct PauseCase {
    const char* name;
    UnitModel model;
    size_t size;
    size_t blocks;
    size_t blockBytes;  // on the line, with number and CRC
};

TEST(LineTime, PauseAfterABlockCountsFromItsLastByteOnTheLine) {
    const PauseCase cases[] = {
        {"paced",
         {.BlockTransfer = 1,
          .BaudDefault = 9600,
          .BaudProgram = 19200,
          .StopBits = 1,
          .EraseTime = 100,
          .BlockTime = 150},
         700,
         3,
         258},
        {"numbered",
         {.BlockTransfer = 2,
          .BaudDefault = 9600,
          .BaudProgram = 57600,
          .StopBits = 1,
          .EraseTime = 100,
          .BlockTime = 150},
         2048,
         2,
         1028},
    };
    for (const PauseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The unit itself wants 50 of the 150 ms after every block before the next may come.
        UpdateRig rig(c.model, 0, {.EraseTimeMs = 50, .BlockTimeMs = 50});
        rig.Sim->UpdateConfig([](sim::SimConfig& config) { config.PaceInput = true; });
        rig.Choose(FirmwarePattern(c.size));
        rig.Update();
        ASSERT_TRUE(rig.WaitFinished()) << rig.Faults();
        EXPECT_EQ(rig.Record().LostBlocks, 0u) << "a block came while the unit programmed";

        const auto byteTime = std::chrono::nanoseconds(1000000000LL * 10 / c.model.BaudProgram);
        std::vector<sim::ReceivedByte> got = rig.Sim->Received();
        got.erase(got.begin(), got.begin() + 9);  // the start frame
        const std::vector<Burst> bursts = Bursts(got, byteTime);

        ASSERT_EQ(bursts.size(), c.blocks) << "blocks ran into each other on the line";
        for (size_t i = 0; i + 1 < bursts.size(); ++i) {
            EXPECT_EQ(bursts[i].Bytes, c.blockBytes);
            const auto idle = bursts[i + 1].Begin - bursts[i].End;
            EXPECT_GE(idle, 150ms - kNoticeSlack)
                << "line idle for "
                << std::chrono::duration_cast<std::chrono::microseconds>(idle).count()
                << " us after block " << i;
        }
    }
}

}  // namespace
}  // namespace orvo::test
