// The frame receiver and the main window's start-up, over a pseudo-terminal on which the test
// plays the unit byte by byte.

#include <gtest/gtest.h>

#include <thread>

#include "app/MainForm.h"
#include "link/Frame.h"
#include "program/Program.h"
#include "support/TestSupport.h"
#include "ui/HeadlessApplication.h"

namespace orvo {
namespace {

using test::PtyPair;
using test::TempDir;

// Frames with a payload are taken to have this layout by the cases below: nine header bytes, the
// last of them the header check at index 8, then the payload from index 9, then two check bytes.
// Five payload bytes therefore make 9 + 5 + 2 = 16 bytes on the wire.
std::vector<uint8_t> Frame(uint8_t command, const std::vector<uint8_t>& payload) {
    return BuildFrame(command, payload.data(), uint32_t(payload.size()));
}

// Appends to its own copy of the first argument, so joining two frames leaves the caller's vectors
// as they were.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class MainScreenOnPty : public ::testing::Test {
  protected:
    void SetUp() override {
        // The configuration path and the port mapping must be set before Create, which acts on
        // both: it needs the file to start at all, and it leaves the port object open on return.
        program.MainScreen.ConfigPathOverride = dir.Write("OrvoUpdate.ini", "[Quillfern]\n");
        program.MainScreen.PrepareSerial = [this](SerialClass& serial) {
            serial.MapPort(1, pty.SlavePath());
        };
        ASSERT_TRUE(program.Create());
        ASSERT_TRUE(Main().Serial->IsOpen());
    }
    TMainScreen& Main() { return program.MainScreen; }
    // Waits (bounded) until the ring holds `count` bytes.
    void WaitForRing(uint32_t count) {
        // Polls about once a millisecond, at most 2000 times. The tests rely on the bytes having
        // moved from the terminal into the ring, since a count taken earlier would depend on the
        // speed of the receive thread.
        for (int i = 0; i < 2000 && Main().Serial->BytesAvailable() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(Main().Serial->BytesAvailable(), count);
    }

    // The order of these members matters. Program is built from app, so app comes first, and
    // destruction runs backwards: the program goes while its terminal, its directory and its
    // application still exist.
    PtyPair pty;
    TempDir dir;
    HeadlessApplication app;
    Program program{app};
};

struct FrameCase {
    const char* name;
    std::vector<uint8_t> wire;
    // Passed in as the length argument, which ReceiveFrame reads as the room in the buffer and may
    // overwrite with the announced payload length.
    uint32_t capacity;
    uint32_t timeout;
    uint8_t result;
    uint8_t command;
    uint32_t length;    // on return
    uint32_t leftOver;  // bytes still in the ring afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FrameCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<FrameCase> FrameCases() {
    const std::vector<uint8_t> five = {1, 2, 3, 4, 5};
    std::vector<uint8_t> badSyncOne = Frame(0, five);
    badSyncOne[0] = 0xAB;
    std::vector<uint8_t> badSyncBoth = Frame(0, five);
    badSyncBoth[0] = 0x00;
    badSyncBoth[1] = 0x00;
    std::vector<uint8_t> badCrc8 = Frame(3, five);
    // Flips one bit of the header check. The frame carries command 3, yet the case expects command
    // 0: the command is handed out only once the header has passed its check.
    badCrc8[8] ^= 0x01;
    std::vector<uint8_t> swappedCrc16 = Frame(7, {0x31, 0x32, 0x33});
    // With three payload bytes at 9 to 11, the payload check lies at 12 and 13. Swapping the two
    // shows that their order on the wire counts.
    std::swap(swappedCrc16[12], swappedCrc16[13]);
    std::vector<uint8_t> shortPayload = Frame(1, std::vector<uint8_t>(10, 0x42));
    // The header still announces ten bytes, but only five follow it. The receiver takes the
    // header, waits in vain for the rest and leaves those five in the ring.
    shortPayload.resize(9 + 5);
    // The last number of each row follows from what the receiver consumes. A refused header costs
    // exactly its nine bytes, so 16 - 9 = 7 stay behind; no search for the next sync pair takes
    // place. With two stray bytes in front, 18 - 9 = 9 stay. A good frame is consumed whole,
    // leaving the 9 + 1 + 2 = 12 bytes of a second one. The length keeps its input value of 99
    // until a header has been accepted, and becomes 0 when the payload is too long.
    return {
        {"EmptyPayloadAccepted", Frame(0, {}), 99, 1000, FrameResult::Ok, 0, 0, 0},
        {"PayloadAsLongAsCapacity", Frame(4, five), 5, 1000, FrameResult::Ok, 4, 5, 0},
        {"PayloadOneOverCapacity", Frame(4, five), 4, 1000, FrameResult::TooLong, 4, 0, 7},
        {"OneSyncByteWrong", badSyncOne, 99, 1000, FrameResult::BadSync, 0, 99, 7},
        {"BothSyncBytesWrong", badSyncBoth, 99, 1000, FrameResult::BadSync, 0, 99, 7},
        {"HeaderCrcWrong", badCrc8, 99, 1000, FrameResult::BadHeaderCrc, 0, 99, 7},
        {"PayloadCrcLowByteFirst", swappedCrc16, 99, 1000, FrameResult::BadPayloadCrc, 7, 3, 0},
        {"PayloadIncomplete", shortPayload, 99, 200, FrameResult::PayloadTimeout, 1, 10, 5},
        {"NothingComes", {}, 99, 50, FrameResult::NoHeader, 0, 99, 0},
        {"ZeroTimeoutWithFrameWaiting", Frame(0, five), 99, 0, FrameResult::NoHeader, 0, 99, 16},
        {"SecondFrameStays", Concat(Frame(0, five), Frame(1, {9})), 99, 1000, FrameResult::Ok, 0,
         5, 12},
        {"BytesBeforeFrameNotSkipped", Concat({0x00, 0x01}, Frame(0, five)), 99, 1000,
         FrameResult::BadSync, 0, 99, 9},
    };
}

class ReceiveFrameCases : public MainScreenOnPty,
                          public ::testing::WithParamInterface<FrameCase> {};

TEST_P(ReceiveFrameCases, ResultAndWhatIsLeftInTheRing) {
    const FrameCase& c = GetParam();
    pty.Send(c.wire);
    // The whole wire must be in the ring before the call. Otherwise the case with timeout 0 would
    // prove nothing, and the count of left-over bytes could still grow after the check.
    WaitForRing(uint32_t(c.wire.size()));
    std::vector<uint8_t> buffer(c.capacity + 1, 0xEE);
    // No case expects 0xFF, so the comparison below also proves that ReceiveFrame writes the
    // command on failure.
    uint8_t command = 0xFF;
    uint32_t length = c.capacity;
    const uint8_t result = Main().ReceiveFrame(command, buffer.data(), length, c.timeout);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(command, c.command) << c.name;
    EXPECT_EQ(length, c.length) << c.name;
    EXPECT_EQ(Main().Serial->BytesAvailable(), c.leftOver) << c.name;
    if (result == FrameResult::Ok) {
        // The payload is compared with the wire from index 9, just past the header.
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + length, c.wire.begin() + 9));
    }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Results, ReceiveFrameCases, ::testing::ValuesIn(FrameCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainScreenOnPty, ReceiveFrame_AnnouncedBeyondRing_EndsInPayloadTimeout) {
    // 99999 payload bytes and their CRC cannot all lie in the 100000-byte ring at once.
    std::vector<uint8_t> payload(99999, 0x5A);
    // Far larger than the payload, so that the frame is not turned away as too long and the wait
    // for the payload is really reached.
    std::vector<uint8_t> buffer(600000);
    // The frame has 9 + 99999 + 2 = 100010 bytes. Once the receiver has taken the header, 100001
    // remain, one more than the ring holds, so the wait for all of them runs into its timeout.
    // Command and length are reported even so, because the header was good.
    std::thread unit([&] { pty.Send(Frame(7, payload)); });
    uint8_t command = 0;
    uint32_t length = uint32_t(buffer.size());
    EXPECT_EQ(Main().ReceiveFrame(command, buffer.data(), length, 1500),
              FrameResult::PayloadTimeout);
    EXPECT_EQ(command, 7);
    EXPECT_EQ(length, 99999u);
    unit.join();
}

TEST_F(MainScreenOnPty, ReceiveFrame_WaitsForAFrameArrivingInPieces) {
    // 9 + 60 + 2 = 71 bytes go out as ten pieces of seven and a last one of a single byte. The
    // header itself is split over the first two pieces, so both the wait for the header and the
    // wait for the payload are exercised.
    const std::vector<uint8_t> wire = Frame(0, std::vector<uint8_t>(60, 'v'));
    std::thread unit([&] {
        for (size_t i = 0; i < wire.size(); i += 7) {
            pty.Send(std::vector<uint8_t>(wire.begin() + long(i),
                                          wire.begin() + long(std::min(i + 7, wire.size()))));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    std::vector<uint8_t> buffer(99);
    uint8_t command = 0xFF;
    uint32_t length = 99;
    EXPECT_EQ(Main().ReceiveFrame(command, buffer.data(), length, 2000), FrameResult::Ok);
    EXPECT_EQ(length, 60u);
    unit.join();
}

// Start-up outcomes.

struct StartupCase {
    const char* name;
    std::string ini;  // empty: no file at all
    bool portExists;
    bool started;
    std::string message;
};

void PrintTo(const StartupCase& c, std::ostream* os) {
    *os << c.name;
}

class StartupCases : public ::testing::TestWithParam<StartupCase> {};

TEST_P(StartupCases, FormCreate) {
    // The objects are local because each case needs its own start-up. The hook below holds
    // references to pty, dir and the case, which are declared before the program and so outlive
    // it.
    const StartupCase& c = GetParam();
    PtyPair pty;
    TempDir dir;
    HeadlessApplication app;
    Program program(app);
    TMainScreen& main = program.MainScreen;
    main.ConfigPathOverride =
        c.ini.empty() ? dir.File("missing.ini") : dir.Write("OrvoUpdate.ini", c.ini);
    main.PrepareSerial = [&](SerialClass& serial) {
        serial.MapPort(1, c.portExists ? pty.SlavePath() : dir.File("no-such-tty"));
    };
    EXPECT_EQ(program.Create(), c.started);
    // A missing port is no reason to end the application; only a refused configuration is.
    EXPECT_EQ(app.Terminated(), !c.started);
    if (c.message.empty()) {
        EXPECT_TRUE(app.Messages.empty());
    } else {
        ASSERT_EQ(app.Messages.size(), 1u);
        EXPECT_EQ(app.Messages[0].Text, c.message);
        EXPECT_EQ(app.Messages[0].Caption, "Error");
    }
    if (!c.started) {
        EXPECT_EQ(main.Serial, nullptr) << "no port object, so no port was opened";
        // Everything after this point goes through main.Serial, which is null when start-up was
        // refused.
        return;
    }
    EXPECT_EQ(main.Caption, "OrvoWare 2004 - v1.40, 03/02/2005");
    EXPECT_EQ(main.Serial->IsOpen(), c.portExists);
    EXPECT_EQ(main.UnitLabel.Visible(), !c.portExists);
    if (!c.portExists) {
        EXPECT_EQ(main.UnitLabel.Caption(), "CHECK PORT SETTINGS!");
    }
    EXPECT_EQ(main.Serial->ModeText(), "115200,N,8,2,");
    EXPECT_EQ(main.ComPort, 1);
    EXPECT_EQ(main.DefaultBaud, 115200);
    EXPECT_EQ(main.AltBaud, 115200);
    EXPECT_EQ(main.SelStopBits, 2);
    EXPECT_EQ(main.SelEraseTime, 0);
    EXPECT_FALSE(main.SaveBitBtn.Enabled());
}

// Sections(2) gives [Unit0] and [Unit1], each with one Class entry. The cases use it on both sides
// of the limit: 50 units start, 51 are refused.
std::string Sections(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "[Unit" + std::to_string(i) + "]\nClass=1\n";
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, StartupCases,
    ::testing::Values(StartupCase{"PortOpens", "[Quillfern]\n", true, true, ""},
                      StartupCase{"NoPort", "[Quillfern]\n", false, true, ""},
                      StartupCase{"NoSectionsIsNoError", "; nothing\n", true, true, ""},
                      StartupCase{"FiftyUnits", Sections(50), true, true, ""},
                      StartupCase{"NoConfiguration", "", true, false,
                                  "INI FILE NOT FOUND! (MUST BE SAME NAME AS EXECUTABLE)"},
                      StartupCase{"FiftyOneUnits", Sections(51), true, false,
                                  "TOO MANY UNITS IN .INI FILE!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MainScreenClock, TickResolutionAndCounterFromTheClock) {
    struct {
        uint32_t increment100ns;
        int32_t tickResolution;
    } cases[] = {{156250, 16}, {100144, 11}, {10000, 2}};
    // The increment is in units of 100 ns and the result is whole milliseconds plus one: 156250 is
    // 15.625 ms and gives 16, 100144 is 10.0144 ms and gives 11. Rounding up would not do the
    // same, since exactly 1 ms (10000) gives 2.
    for (const auto& c : cases) {
        test::FakeClock clock;
        clock.Increment100ns = c.increment100ns;
        clock.Frequency = 2500000;
        TempDir dir;
        HeadlessApplication app;
        Program program(app, clock);
        program.MainScreen.ConfigPathOverride = dir.Write("OrvoUpdate.ini", "");
        program.MainScreen.PrepareSerial = [&](SerialClass& s) { s.MapPort(1, dir.File("x")); };
        program.Create();
        EXPECT_EQ(program.MainScreen.TickResolutionMs, c.tickResolution);
        EXPECT_EQ(program.MainScreen.PerfFrequency, 2500000);
    }
}

TEST(MainScreenClock, HighResDelayCountsTheCounter) {
    struct {
        int64_t frequency;
        uint32_t microseconds;
        int64_t counts;
    } cases[] = {{0, 20, 0}, {1000000, 20, 20}, {2500000, 3, 7}, {1000000000, 1500, 1500000}};
    // The target is frequency times microseconds over a million, rounded down: 2500000 * 3 /
    // 1000000 = 7.5 gives 7 counts. A frequency of 0 gives 0 counts, so the delay has to return at
    // once.
    for (const auto& c : cases) {
        test::FakeClock clock;
        clock.Frequency = c.frequency;
        clock.AutoAdvanceNs = 10;
        HeadlessApplication app;
        TMainScreen main(app, clock);
        // Set by hand because this form is built without Program::Create, the step that takes the
        // frequency from the clock in the test above.
        main.PerfFrequency = c.frequency;
        const int64_t before = clock.PerfCounter();
        main.HighResDelay(c.microseconds);
        const int64_t waited = clock.PerfCounter() - before;
        EXPECT_GE(waited, c.counts) << c.frequency << " " << c.microseconds;
        // Within a few readings of the target: no extra sleep beyond it.
        const auto slack = static_cast<int64_t>(5 * 10e-9 * double(c.frequency)) + 1;
        EXPECT_LE(waited, c.counts + slack) << c.frequency << " " << c.microseconds;
    }
}

}  // namespace
}  // namespace orvo
