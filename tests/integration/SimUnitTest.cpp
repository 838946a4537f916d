// The simulated unit, driven from a plain pseudo-terminal client that sets its line with
// termios2 the way the program's port does.

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "link/Frame.h"
#include "sim/UnitSim.h"

namespace orvo::sim {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Owns one descriptor on the slave side. Copying is deleted because a second owner would close the
// same descriptor number again, which by then may belong to something else.
class PtyClient {
  public:
    explicit PtyClient(const std::string& path) {
        // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling
        // terminal. O_NONBLOCK leaves the waiting to poll() in Read. A failed open leaves -1 here,
        // which IsOpen reports.
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    ~PtyClient() {
        if (fd_ >= 0) close(fd_);
    }
    PtyClient(const PtyClient&) = delete;
    PtyClient& operator=(const PtyClient&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    // Reads the current settings, changes them and writes them back, so fields not touched here
    // keep their values. Returns false as soon as either ioctl fails. Any stopBits value other
    // than 2 gives one stop bit.
    bool SetLine(int32_t rate, uint16_t stopBits) {
        termios2 t{};
        if (ioctl(fd_, TCGETS2, &t) != 0) return false;
        // With the input and output flags cleared, the terminal neither translates carriage
        // returns and newlines nor acts on XON and XOFF bytes. Frames are binary, so such a change
        // would damage them.
        t.c_iflag = 0;
        t.c_oflag = 0;
        t.c_lflag &= ~(ECHO | ICANON | ISIG | IEXTEN);
        // The old rate bits have to go before BOTHER is set, for both the output rate and the
        // input rate held IBSHIFT higher. Otherwise leftover bits would mix with the new ones and
        // select another rate.
        t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT) | CSTOPB | CSIZE | PARENB);
        // BOTHER makes the kernel take the rate as a plain number from c_ospeed and c_ispeed, so
        // rates without a Bxxx constant work too.
        t.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
        if (stopBits == 2) t.c_cflag |= CSTOPB;
        t.c_ospeed = static_cast<speed_t>(rate);
        t.c_ispeed = static_cast<speed_t>(rate);
        // TCSETS2 applies the setting at once and does not wait for written bytes to drain. A
        // caller that changes the rate after a request must first know that the unit has taken it.
        return ioctl(fd_, TCSETS2, &t) == 0;
    }

    // A short write counts as a failure, since the descriptor does not block. The assertion is
    // fatal for this function alone: the calling test goes on and fails again at its next read or
    // wait.
    void Write(const Bytes& bytes) {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    template <size_t N>
    void Write(const std::array<uint8_t, N>& bytes) {
        Write(Bytes(bytes.begin(), bytes.end()));
    }

    // Reads until `count` bytes have come or nothing more comes for `quiet`.
    Bytes Read(size_t count, std::chrono::milliseconds quiet = 300ms) {
        Bytes out;
        uint8_t buffer[4096];
        // The quiet time starts anew with each poll, so a long reply may take far longer in total
        // than `quiet`. The result may also exceed `count`, because a read takes whatever is
        // there. Tests ask for one byte more than they expect when a surplus must show up.
        while (out.size() < count) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            // End of file, a hang-up or a read error ends the reading, and what came before it is
            // still returned.
            if (n <= 0) break;
            out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }

  private:
    int fd_ = -1;
};

// Builds the complete expected frame: 9 header bytes, the payload and a 2-byte CRC. The text "QF
// 2.07" has 7 bytes and so makes a frame of 18.
Bytes Frame(uint8_t command, const Bytes& payload) {
    return BuildFrame(command, payload.data(), static_cast<uint32_t>(payload.size()));
}

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

const FrameHeader kVersion = Completed(kVersionRequest);
const FrameHeader kCapture = Completed(kCaptureRequest);
const FrameHeader kProbe = Completed(kProbeRequest);

// A started unit with a client already on its line at the unit's listening rate.
struct Rig {
    // Each step needs the one before it: the slave path is used once the unit has started, and the
    // line is set once the client is open. A constructor cannot use ASSERT macros, so a failure
    // shows through Ready(), which tests check first.
    explicit Rig(SimConfig config, uint16_t stopBits = 2) : sim(std::move(config)) {
        started = sim.Start();
        if (started) client = std::make_unique<PtyClient>(sim.SlavePath());
        if (client && client->IsOpen())
            lineSet = SetLine(sim.Config().ListenRates.front(), stopBits);
    }
    bool Ready() const { return started && lineSet; }
    // The client's port takes the setting, and the unit hears of it.
    bool SetLine(int32_t rate, uint16_t stopBits) {
        // The wait matters as much as the setting. Bytes written before the unit has heard of the
        // change could be counted at the old rate, and the test would then depend on timing.
        return client->SetLine(rate, stopBits) && sim.WaitForSetting(rate, stopBits, 10s);
    }

    // Declared before the client, so it is destroyed after it: the client closes its slave while
    // the unit still exists.
    UnitSim sim;
    std::unique_ptr<PtyClient> client;
    bool started = false;
    bool lineSet = false;
};

// Shortens the unit's thinking time so that replies begin well inside the quiet times of Read, the
// shortest of which is 100 ms. The configuration is taken by value, so the caller's object stays
// as it was.
SimConfig Quick(SimConfig c) {
    c.ProcessingDelayMs = 5;
    return c;
}

TEST(SimUnit, VersionReply_ComesWholeAtTheAnswerRate) {
    Rig rig(Quick(SimConfig::Quillfern()));
    ASSERT_TRUE(rig.Ready());
    // Set after Start, so the reply shows that a running unit picks up a new text.
    rig.sim.SetVersionText("QF 2.07");
    rig.client->Write(kVersion);
    const Bytes expected = Frame(Command::Version, Text("QF 2.07"));
    EXPECT_EQ(rig.client->Read(expected.size()), expected);

    const auto requests = rig.sim.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].Heard);
    EXPECT_EQ(requests[0].Rate, 115200);
    EXPECT_EQ(requests[0].StopBits, 2);
    const auto received = rig.sim.Received();
    // The unit keeps every byte with the line setting it came under. Nine bytes are one request
    // header, and index 8 is its last byte, the check byte.
    ASSERT_EQ(received.size(), kHeaderSize);
    EXPECT_EQ(received[8].Value, 0x63);
    EXPECT_EQ(received[8].Rate, 115200);
}

TEST(SimUnit, RequestAtARateTheUnitDoesNotListenAt_IsRecordedButNotAnswered) {
    Rig rig(Quick(SimConfig::Quillfern()));
    ASSERT_TRUE(rig.Ready());
    // Goes through the rig, so the unit already knows of 9600 when the request arrives and the
    // refusal cannot come from a late notice.
    ASSERT_TRUE(rig.SetLine(9600, 2));
    rig.client->Write(kVersion);
    ASSERT_TRUE(rig.sim.WaitForRequests(1, 1s));
    EXPECT_FALSE(rig.sim.Requests()[0].Heard);
    EXPECT_EQ(rig.sim.Requests()[0].Rate, 9600);
    // The request is already recorded here and the processing delay is 5 ms, so 100 ms of silence
    // is enough to show that no answer is coming.
    EXPECT_TRUE(rig.client->Read(1, 100ms).empty()) << "an unheard request was answered";
    EXPECT_TRUE(rig.sim.Sent().empty());
}

// The program writes at its default rate and reopens at the answer rate once the line has
// carried the request (9 bytes at 9600 with 2 stop bits: 11.25 ms); the unit counts the request
// at the rate that was in force while the line carried it.
TEST(SimUnit, ZephHalvek_RequestThenSwitchOnceCarried_HeardAtOldRateAnsweredAtNew) {
    // Not passed through Quick: the preset's own processing delay leaves the client time to change
    // its rate between the end of the request and the reply.
    SimConfig config = SimConfig::ZephHalvek();
    config.PaceInput = true;
    Rig rig(config);
    ASSERT_TRUE(rig.Ready());
    rig.client->Write(kVersion);
    // The unit has the request once the line has carried it.
    ASSERT_TRUE(rig.sim.WaitForRequests(1, 10s));
    // Uses the client's own SetLine, which does not wait for the unit to notice. The switch has to
    // be in force only when the reply goes out.
    ASSERT_TRUE(rig.client->SetLine(38400, 2));
    const Bytes expected = Frame(Command::Version, Text(rig.sim.Config().VersionText));
    EXPECT_EQ(rig.client->Read(expected.size()), expected);
    ASSERT_EQ(rig.sim.Requests().size(), 1u);
    // The line is at 38400 by now, so 9600 shows that the rate was noted when the request arrived
    // and not when the answer was sent.
    EXPECT_EQ(rig.sim.Requests()[0].Rate, 9600);
    ASSERT_EQ(rig.sim.Sent().size(), 1u);
    EXPECT_FALSE(rig.sim.Sent()[0].Garbled);
}

TEST(SimUnit, ReplyWhileTheTerminalIsAtAnotherRate_ArrivesGarbled) {
    Rig rig(Quick(SimConfig::ZephHalvek()));
    ASSERT_TRUE(rig.Ready());
    rig.client->Write(kVersion);  // and stay at 9600
    const Bytes meant = Frame(Command::Version, Text(rig.sim.Config().VersionText));
    const Bytes got = rig.client->Read(meant.size());
    // Garbling changes the bytes but not their number. The loop below indexes both vectors by the
    // received size, so the sizes have to match first.
    ASSERT_EQ(got.size(), meant.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NE(got[i], meant[i]) << "byte " << i << " came through unscrambled";
    }
    ASSERT_EQ(rig.sim.Sent().size(), 1u);
    EXPECT_TRUE(rig.sim.Sent()[0].Garbled);
}

TEST(SimUnit, ExpectedStopBits_RequestWithOtherStopBitsIgnored) {
    SimConfig c = Quick(SimConfig::Quillfern());
    c.StopBits = 2;
    // The client opens with one stop bit. The rig still becomes ready, because readiness means
    // that the unit heard of the setting and not that it accepts it.
    Rig rig(c, 1);
    ASSERT_TRUE(rig.Ready());
    rig.client->Write(kVersion);
    ASSERT_TRUE(rig.sim.WaitForRequests(1, 1s));
    EXPECT_FALSE(rig.sim.Requests()[0].Heard);
    EXPECT_EQ(rig.sim.Received().back().StopBits, 1);

    // The rate stays at 115200 and only the stop bits change, so the answer that follows can be
    // put down to them alone.
    ASSERT_TRUE(rig.SetLine(115200, 2));
    rig.client->Write(kVersion);
    const Bytes expected = Frame(Command::Version, Text(rig.sim.Config().VersionText));
    EXPECT_EQ(rig.client->Read(expected.size()), expected)
        << "the same request with 2 stop bits must be answered";
}

TEST(SimUnit, Capture_EachFormatSendsTheBuiltInPictureOfItsLength) {
    Rig rig(Quick(SimConfig::Quillfern()));
    ASSERT_TRUE(rig.Ready());
    for (uint32_t length : {19200u, 5544u, 1040u}) {
        rig.sim.SetCaptureLength(length);
        rig.client->Write(kCapture);
        // The 11 extra bytes are the 9-byte header and the 2-byte CRC, so the largest picture
        // arrives as 19211 bytes.
        const Bytes got = rig.client->Read(length + 11);
        ASSERT_EQ(got.size(), length + 11) << "format " << length;
        EXPECT_EQ(got, Frame(Command::Capture, TestPicture(length))) << "format " << length;
    }
    const Bytes raw = {1, 2, 3};
    // A payload set by hand takes the place of the built-in picture and need not match a known
    // format: 3 bytes give a frame of 14.
    rig.sim.SetCapturePayload(raw);
    rig.client->Write(kCapture);
    EXPECT_EQ(rig.client->Read(14), Frame(Command::Capture, raw));
}

// One pixel set in an otherwise white picture lands in the byte and bits the display memory
// layout gives it.
TEST(SimUnit, EncodeCapture_PlacesPixelsAsTheDisplayMemoryLaysThemOut) {
    // `value` is the grey level of the single pixel at column x and row y. `offset` and `byte` say
    // where it must appear in the encoded picture, with 0 expected everywhere else.
    struct Case {
        uint32_t length, x, y;
        uint8_t value;
        size_t offset;
        uint8_t byte;
    };
    // At 19200 bytes a column takes 120 bytes with two pixels each, the upper in the high half:
    // (3, 239) is byte 3 * 120 + 119, low half. At 5544 a column takes 42 bytes and 8 pixels share
    // a byte pair, rows 0 to 3 in the second byte from the lowest bits up: (1, 8) starts the
    // second pair, so its byte is 42 + 3. At 1040 a column takes 16 bytes with the top pixel in
    // the highest bit: (64, 127) is 64 * 16 + 15 = 1039.
    const Case cases[] = {
        {19200, 0, 0, 15, 0, 0xF0},     {19200, 0, 1, 15, 0, 0x0F},
        {19200, 1, 0, 15, 120, 0xF0},   {19200, 3, 239, 1, 3 * 120 + 119, 0x01},
        {5544, 0, 0, 3, 1, 0x03},       {5544, 0, 7, 3, 0, 0xC0},
        {5544, 0, 3, 1, 1, 0x40},       {5544, 1, 8, 2, 42 + 3, 0x02},
        {1040, 0, 0, 1, 0, 0x80},       {1040, 0, 7, 1, 0, 0x01},
        {1040, 64, 127, 1, 1039, 0x01},
    };
    for (const Case& c : cases) {
        CaptureFormat f{};
        ASSERT_TRUE(FindCaptureFormat(c.length, f));
        std::vector<uint8_t> values(f.Width * f.Height, 0);
        // Pixel values are stored column by column, so x is multiplied by the height. With 240
        // rows, pixel (3, 239) has index 959.
        values[c.x * f.Height + c.y] = c.value;
        const Bytes bytes = EncodeCapture(f, values);
        ASSERT_EQ(bytes.size(), c.length);
        // Goes over the whole picture and not just the expected byte, so a pixel that also leaves
        // bits elsewhere fails as well.
        for (size_t i = 0; i < bytes.size(); ++i) {
            const uint8_t want = i == c.offset ? c.byte : 0;
            ASSERT_EQ(bytes[i], want)
                << "format " << c.length << " pixel (" << c.x << ", " << c.y << ") byte " << i;
        }
    }
}

TEST(SimUnit, TestPicture_HasABlackFrameAndEveryGreyLevel) {
    for (uint32_t length : {19200u, 5544u, 1040u}) {
        CaptureFormat f{};
        ASSERT_TRUE(FindCaptureFormat(length, f));
        const std::vector<uint8_t> v = TestPictureValues(f);
        // Level 0 is white and the highest level is black. With 16 levels black is 15, with two
        // levels it is 1.
        const uint8_t black = static_cast<uint8_t>(f.Levels - 1);
        EXPECT_EQ(v[0], black);
        // The last row of the last column, the corner opposite to index 0.
        EXPECT_EQ(v[(f.Width - 1) * f.Height + f.Height - 1], black);
        EXPECT_EQ(v[(f.Width / 2) * f.Height], black) << "top edge";
        // Counts the distinct values. A level that the picture leaves out makes the set smaller
        // than Levels.
        EXPECT_EQ(std::set<uint8_t>(v.begin(), v.end()).size(), f.Levels) << length;
    }
}

TEST(SimUnit, Probe_AnsweredWithOneByteOnlyForTheProbeWord) {
    Rig rig(Quick(SimConfig::ZephHalvek()));
    ASSERT_TRUE(rig.Ready());
    FrameHeader wrong = kProbeRequest;
    // The bit is flipped before Completed runs, so the header still carries a matching check byte.
    // The unit therefore records a valid request and stays silent because of the word alone.
    wrong[7] ^= 0x01;
    rig.client->Write(Completed(wrong));
    ASSERT_TRUE(rig.sim.WaitForRequests(1, 1s));
    EXPECT_TRUE(rig.client->Read(1, 100ms).empty()) << "probe with a wrong word answered";

    // Answered at the rate it was heard at, as the user data baud detection needs.
    rig.client->Write(kProbe);
    const Bytes expected = Frame(Command::Probe, {0x01});
    EXPECT_EQ(rig.client->Read(expected.size()), expected);
}

TEST(SimUnit, Faults_EachSpoilsTheNextReplyThenStops) {
    const std::string text = "V1";
    const Bytes good = Frame(Command::Version, Text(text));
    // Both checks of this frame are right, so the command byte is all that tells it from a good
    // reply.
    Bytes wrongCommand = Frame(Command::Capture, Text(text));
    Bytes badCrc8 = good;
    // Inverting a byte guarantees that it differs from the right one, whatever the CRC happens to
    // be.
    badCrc8[8] = static_cast<uint8_t>(~badCrc8[8]);
    Bytes badCrc16 = good;
    // The header fills bytes 0 to 8 and "V1" bytes 9 and 10, which puts the payload CRC at 11 and
    // 12. A text of another length would move it.
    badCrc16[11] = static_cast<uint8_t>(~badCrc16[11]);
    badCrc16[12] = static_cast<uint8_t>(~badCrc16[12]);
    Bytes leading = {0x00, 0x13, 0x37};
    leading.insert(leading.end(), good.begin(), good.end());
    Bytes longer = Text(text);
    // The frame is built over 6 payload bytes, so its payload CRC covers all of them. The length
    // byte is then set back to 2 and the header check is computed again, so the header is valid
    // but 4 bytes more than announced follow it.
    longer.insert(longer.end(), 4, 0xEE);
    Bytes longPayload = Frame(Command::Version, longer);
    longPayload[5] = 2;  // announces the true text only
    longPayload[8] = Crc8(longPayload.data(), 8);

    struct Case {
        Fault fault;
        Bytes expected;
    };
    const Case cases[] = {
        {Fault::NoAnswer, {}},          {Fault::WrongCommand, wrongCommand},
        {Fault::BadHeaderCrc, badCrc8}, {Fault::BadPayloadCrc, badCrc16},
        {Fault::LeadingBytes, leading}, {Fault::LongPayload, longPayload},
    };
    Rig rig(Quick(SimConfig::Quillfern()));
    ASSERT_TRUE(rig.Ready());
    rig.sim.SetVersionText(text);
    for (const Case& c : cases) {
        rig.sim.SetFault(c.fault, 2);
        for (int i = 0; i < 2; ++i) {
            rig.client->Write(kVersion);
            // Asks for one byte more than expected. The read then always runs into its quiet time,
            // and a surplus byte would make the comparison fail. For NoAnswer this means waiting
            // for one byte that must not come.
            EXPECT_EQ(rig.client->Read(c.expected.size() + 1, 150ms), c.expected)
                << FaultName(c.fault) << " reply " << i;
        }
        // The fault was set for two replies, so the third must be good again. This also leaves the
        // unit without a fault for the next case.
        rig.client->Write(kVersion);
        EXPECT_EQ(rig.client->Read(good.size() + 1, 150ms), good)
            << FaultName(c.fault) << " still active after its count";
    }
}

TEST(SimUnit, FaultNames_RoundTrip) {
    // Relies on the fault values running from 0 without gaps up to kFaultCount - 1.
    for (int i = 0; i < kFaultCount; ++i) {
        Fault f{};
        ASSERT_TRUE(ParseFault(FaultName(static_cast<Fault>(i)), f));
        EXPECT_EQ(static_cast<int>(f), i);
    }
    Fault f{};
    EXPECT_FALSE(ParseFault("slow", f));
}

TEST(SimUnit, Parser_SkipsNoiseAndBadHeadersByteByByte) {
    Rig rig(Quick(SimConfig::Quillfern()));
    ASSERT_TRUE(rig.Ready());
    FrameHeader bad = kVersion;
    bad[8] ^= 0xFF;
    Bytes stream = {0x00, 0xAA, 0xAA};
    stream.insert(stream.end(), bad.begin(), bad.end());
    stream.insert(stream.end(), kVersion.begin(), kVersion.end());
    // 21 bytes go out in one write: 3 of noise, a header with an inverted check byte and a good
    // header. The parser has to find the last one by itself.
    rig.client->Write(stream);
    const Bytes expected = Frame(Command::Version, Text(rig.sim.Config().VersionText));
    EXPECT_EQ(rig.client->Read(expected.size() + 1), expected);
    EXPECT_EQ(rig.sim.Requests().size(), 1u);
    EXPECT_EQ(rig.sim.Stats().BadHeaders, 1u);
    // The bad header's 9 bytes count as skipped along with the 3 of noise, which gives 12,
    // although it adds just one to BadHeaders.
    EXPECT_EQ(rig.sim.Stats().SkippedBytes, 3u + kHeaderSize);
}

// The hooks later exchanges build on: payload requests, rate changes, raw streams, deafness
// and timers, through a handler registered from outside.
TEST(SimUnit, Handlers_PayloadRequestRateChangeRawStreamDeafnessAndTimers) {
    Rig rig(Quick(SimConfig::Quillfern()));
    ASSERT_TRUE(rig.Ready());
    std::vector<Request> setBaud;
    rig.sim.RegisterHandler(Command::SetBaud, [&](const Request& r, UnitContext& ctx) {
        setBaud.push_back(r);
        // The rate travels as three bytes, highest first: 00 E1 00 is 225 * 256 = 57600. The
        // handler sends no reply, so the client learns from the request record that the change was
        // made.
        const int32_t rate = (r.Payload[0] << 16) | (r.Payload[1] << 8) | r.Payload[2];
        ctx.SetListenRates({rate});
        ctx.SetAnswerRate(rate);
    });
    Bytes raw;
    rig.sim.RegisterHandler(Command::NumberedBlocks, [&](const Request& r, UnitContext& ctx) {
        const size_t want = r.Header[5];
        // `want` is captured by value because this callback runs after the handler has returned
        // and its locals are gone. `raw` belongs to the test and is captured by reference.
        ctx.TakeRawStream([&, want](const ReceivedByte* b, size_t n, UnitContext& c) {
            // Raw bytes may come in several portions, and the last may hold more than is wanted.
            // Taking the smaller number and returning it leaves the rest unclaimed.
            const size_t take = std::min(n, want - raw.size());
            for (size_t i = 0; i < take; ++i) raw.push_back(b[i].Value);
            if (raw.size() == want) {
                c.ReleaseRawStream();
                // Deafness concerns what the unit hears. The reply set for 10 ms later still goes
                // out in the middle of the 100 ms.
                c.SetDeafFor(100ms);
                c.After(10ms, [](UnitContext& t) { t.Reply(Command::NumberedBlocks, {0, 1}); });
            }
            return take;
        });
    });

    const Bytes rate = {0x00, 0xE1, 0x00};  // 57600
    Bytes request = Frame(Command::SetBaud, rate);
    request[5] = 3;
    request[8] = Crc8(request.data(), 8);
    rig.client->Write(request);
    ASSERT_TRUE(rig.sim.WaitForRequests(1, 1s));
    ASSERT_EQ(setBaud.size(), 1u);
    EXPECT_EQ(setBaud[0].Payload, rate);
    EXPECT_TRUE(setBaud[0].PayloadCrcOk);
    // The client may follow to the new rate only after the request is recorded; changing it
    // earlier could put the request itself on the line at a rate the unit does not hear.
    ASSERT_TRUE(rig.SetLine(57600, 2));

    // Start frame announcing 4 raw bytes; a header-like run inside the raw data must not be
    // taken for a frame.
    Bytes stream(kVersion.begin(), kVersion.end());
    // Turns a version header into a start frame: byte 2 is the command and byte 5 the low byte of
    // the length. The check byte covers the first 8 bytes and so has to be computed last.
    stream[2] = Command::NumberedBlocks;
    stream[5] = 4;
    stream[8] = Crc8(stream.data(), 8);
    const Bytes data = {0xAA, 0x55, 0x00, 0x7F};
    stream.insert(stream.end(), data.begin(), data.end());
    rig.client->Write(stream);
    const Bytes reply = Frame(Command::NumberedBlocks, {0, 1});
    EXPECT_EQ(rig.client->Read(reply.size()), reply);
    ASSERT_TRUE(rig.sim.WaitForSent(1, 1s));
    EXPECT_EQ(raw, data);

    // The unit is deaf for 100 ms from before its reply came: a time of the unit's own.
    const auto deafUntil = std::chrono::steady_clock::now() + 100ms;
    const size_t before = rig.sim.Received().size();
    rig.client->Write(kVersion);  // within the deaf interval: lost
    // Bytes lost to deafness still count as received. Waiting for them makes sure that the whole
    // request fell into the deaf interval before the test sleeps.
    ASSERT_TRUE(rig.sim.WaitForReceived(before + kHeaderSize, 10s));
    EXPECT_EQ(rig.sim.Stats().LostBytes, kHeaderSize);
    std::this_thread::sleep_until(deafUntil);
    rig.client->Write(kVersion);
    const Bytes version = Frame(Command::Version, Text(rig.sim.Config().VersionText));
    EXPECT_EQ(rig.client->Read(version.size(), 150ms), version) << "deaf after the interval";
    // The rate change, the start frame and the last version request. Neither the request sent
    // while deaf nor the raw bytes count as requests.
    EXPECT_EQ(rig.sim.Requests().size(), 3u);
}

TEST(SimUnit, PayloadWithBadCrc_ReachesTheHandlerMarkedBad) {
    Rig rig(Quick(SimConfig::Quillfern()));
    ASSERT_TRUE(rig.Ready());
    Bytes request = Frame(Command::WriteUserData, {1, 2, 3, 4});
    // The last byte belongs to the payload CRC, so the payload arrives unchanged and the check
    // fails. The handler gets the request anyway and has to look at PayloadCrcOk itself.
    request.back() ^= 0x01;
    rig.client->Write(request);
    ASSERT_TRUE(rig.sim.WaitForRequests(1, 1s));
    const Request r = rig.sim.Requests()[0];
    EXPECT_EQ(r.Payload, Bytes({1, 2, 3, 4}));
    EXPECT_FALSE(r.PayloadCrcOk);
    EXPECT_TRUE(r.Complete);
}

TEST(SimUnit, Stop_RemovesTheLinkAndClosesThePseudoTerminal) {
    // The process number keeps test processes that run side by side from using the same link.
    const std::string link = testing::TempDir() + "orvo-sim-link-" + std::to_string(getpid());
    std::unique_ptr<PtyClient> client;
    {
        // The inner block ends the unit's life while the client declared outside it still holds
        // the slave open, which the hang-up check below needs.
        SimConfig c = SimConfig::Quillfern();
        c.LinkPath = link;
        UnitSim sim(c);
        ASSERT_TRUE(sim.Start());
        char target[256] = {};
        // readlink writes no terminating zero. The zeroed buffer and the one byte held back supply
        // it.
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(sim.SlavePath(), target);
        client = std::make_unique<PtyClient>(link);
        ASSERT_TRUE(client->IsOpen());
    }
    struct stat st {};
    // lstat looks at the link itself. stat would follow it and also fail on a link that was left
    // behind but points nowhere.
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "link left behind";
    // A client still holding the slave sees the hang-up of the closed master. (Opening the
    // slave's path again proves nothing: a test running beside this one may have been given
    // the same pseudo-terminal number in the meantime.)
    pollfd pfd{client->Fd(), POLLIN, 0};
    // poll reports POLLHUP whether or not it was asked for, so POLLIN in the request is enough.
    ASSERT_EQ(poll(&pfd, 1, 1000), 1) << "no hang-up seen after the unit ended";
    EXPECT_NE(pfd.revents & POLLHUP, 0) << "pseudo-terminal still open after the unit ended";
}

// Units that come and go on one line: nothing answers while none is there (the bytes still
// arrive and are counted lost), each unit answers with its own version text and user data,
// and a unit that leaves takes the answer it had under way with it.
TEST(SimUnit, Sequence_UnitsComeAndGoEachWithItsOwnTextAndData) {
    SimConfig c = Quick(SimConfig::Quillfern());
    const Bytes block = {1, 2, 3, 4, 5};
    // A step holds presence, duration in ms, version text and user data. The last unit has the
    // duration 0 and stays until another sequence is played.
    c.Sequence.Steps = {{false, 400, "", {}},
                        {true, 500, "QF 0001", {}},
                        {false, 400, "", {}},
                        {true, 0, "QF 0002", block}};
    Rig rig(c);
    ASSERT_TRUE(rig.Ready());
    // Reads the configured text at the moment of the call, so the expected frame follows the unit
    // that is on the line then.
    const auto version = [&rig] {
        return Frame(Command::Version, Text(rig.sim.Config().VersionText));
    };
    // The quiet time of 150 ms is shorter than the 400 ms steps, so a question asked at the start
    // of a step has its outcome before the next step begins.
    const auto asks = [&rig](const FrameHeader& request, size_t n) {
        rig.client->Write(request);
        return rig.client->Read(n, 150ms);
    };

    ASSERT_TRUE(rig.sim.WaitForSteps(1, 1s));
    EXPECT_FALSE(rig.sim.UnitPresent());
    EXPECT_TRUE(asks(kVersion, 1).empty()) << "an empty line answered";
    EXPECT_EQ(rig.sim.Stats().LostBytes, kHeaderSize);

    ASSERT_TRUE(rig.sim.WaitForSteps(2, 1s));
    EXPECT_TRUE(rig.sim.UnitPresent());
    // The reply has 7 + 11 = 18 bytes. Asking for 20 lets the read run into its quiet time, so
    // surplus bytes would be noticed.
    EXPECT_EQ(asks(kVersion, 20), Frame(Command::Version, Text("QF 0001")));
    // A capture under way when the unit leaves is cut off with it.
    rig.sim.UpdateConfig([](SimConfig& config) { config.ProcessingDelayMs = 1000; });
    rig.client->Write(kCapture);

    ASSERT_TRUE(rig.sim.WaitForSteps(3, 1s));
    // Has to be put back before the next unit comes, whose answers must begin within the 150 ms of
    // `asks`.
    rig.sim.UpdateConfig([](SimConfig& config) { config.ProcessingDelayMs = 5; });
    EXPECT_TRUE(asks(kVersion, 1).empty());

    ASSERT_TRUE(rig.sim.WaitForSteps(4, 1s));
    EXPECT_EQ(asks(kVersion, 20), version());
    EXPECT_EQ(rig.sim.Config().VersionText, "QF 0002");
    EXPECT_EQ(asks(Completed(kUserDataReadRequest), 20), Frame(Command::ReadUserData, block));
    for (const SentReply& s : rig.sim.Sent())
        EXPECT_NE(s.Bytes.size(), 19200u + 11) << "the first unit's capture went out";

    // Played from the test as it goes: taken away, then a unit with the configured text.
    rig.sim.PlaySequence({{{false, 0, "", {}}}, false});
    // The step count runs on over a newly played sequence, so these are steps 5 and 6 and not 1
    // and 2.
    ASSERT_TRUE(rig.sim.WaitForSteps(5, 1s));
    EXPECT_TRUE(asks(kVersion, 1).empty());
    // An empty sequence brings back a unit with the text configured at the start. "QF 0002", which
    // the last unit had, must not stay behind.
    rig.sim.PlaySequence({});
    ASSERT_TRUE(rig.sim.WaitForSteps(6, 1s));
    EXPECT_EQ(asks(kVersion, 40),
              Frame(Command::Version, Text(SimConfig::Quillfern().VersionText)));
}

TEST(SimUnit, SequenceText_StepsAndTheirErrors) {
    const std::string data = testing::TempDir() + "orvo-seq-" + std::to_string(getpid());
    // Written before the cases run, because the user data file is read while the sequence text is
    // parsed.
    std::ofstream(data, std::ios::binary) << "abc";
    // The first case holds the separators: a semicolon or a new line ends a step, but a semicolon
    // inside quotes belongs to the text and one in a comment is skipped with it. "unit" alone is
    // valid because it stays for good, so nothing may follow it, whereas "absent" needs a time.
    struct {
        std::string text;
        std::string error;  // empty: parsed
    } cases[] = {
        {"absent 2000; unit 5000 version=\"QF 0001; A\" data=" + data +
             "\n# a comment; absent 3\nunit 10 version=QF-2; repeat",
         ""},
        {"unit", ""},
        {"", "the sequence has no step"},
        {"absent", "step 1 (absent): needs its time"},
        {"absent 0", "step 1 (absent): needs its time"},
        {"unit 10; vanish 3", "step 2 (vanish): is none of absent, unit, repeat"},
        {"unit; absent 10", "step 2 (absent): comes after the end of the sequence"},
        {"unit 10 colour=red", "step 1 (unit): 'colour=red' is neither"},
        {"unit 10 data=/no/such/file", "step 1 (unit): cannot read the user data file"},
        {"unit 10 version=\"open", "step 1: a quote is not closed"},
        {"repeat", "step 1 (repeat): repeat stands alone, after at least one step"},
        {"unit; repeat", "step 2 (repeat): comes after the end of the sequence"},
    };
    for (const auto& c : cases) {
        UnitSequence sequence;
        std::string error;
        EXPECT_EQ(ParseUnitSequence(c.text, sequence, error), c.error.empty()) << c.text;
        // Just the beginning of the message is compared, so a case may leave out its tail, such as
        // the rest of the sentence after "is neither".
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.text;
    }
    UnitSequence sequence;
    std::string error;
    ASSERT_TRUE(ParseUnitSequence(cases[0].text, sequence, error)) << error;
    // The text has two units and one absence. "repeat" becomes the flag and not a fourth step.
    ASSERT_EQ(sequence.Steps.size(), 3u);
    EXPECT_TRUE(sequence.Repeat);
    EXPECT_EQ(sequence.Steps[1].Ms, 5000u);
    EXPECT_EQ(sequence.Steps[1].VersionText, "QF 0001; A");
    EXPECT_EQ(sequence.Steps[1].UserData, (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(sequence.Steps[2].VersionText, "QF-2");
    // Without data= the step has no user data at all, which is not the same as empty data.
    EXPECT_FALSE(sequence.Steps[2].UserData);
    std::remove(data.c_str());
}

}  // namespace
}  // namespace orvo::sim
