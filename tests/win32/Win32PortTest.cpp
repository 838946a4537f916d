// The Windows port backend on a real COM port: Wine's serial layer carries it to the simulated
// unit on a pseudo-terminal (tests/wine starts the unit and names the port in ORVO_TEST_PORT).

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "link/Crc.h"
#include "link/Frame.h"
#include "link/Trace.h"
#include "link/serclass.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;

// Wine opens the device's terminal without taking it exclusively, whatever the share mode.
bool UnderWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

class Win32Port : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* port = std::getenv("ORVO_TEST_PORT");
        if (port == nullptr || std::string(port).rfind("COM", 0) != 0)
            GTEST_SKIP() << "ORVO_TEST_PORT names no COM port with a unit on it";
        number = static_cast<uint16_t>(std::atoi(port + 3));
        InitCrc8Table();
        InitCrc16Table();
    }
    void Configure(SerialClass& serial, int32_t baud = 115200, uint16_t stopBits = 2) {
        serial.SetPort(number);
        serial.SetBaud(baud);
        serial.SetStopBits(stopBits);
    }
    // Sends a request and collects the whole reply frame (header, payload, CRC-16).
    std::vector<uint8_t> Exchange(SerialClass& serial, FrameHeader request) {
        CompleteHeader(request);
        serial.ClearBuffer();
        serial.Write(request.data(), kHeaderSize);
        std::vector<uint8_t> reply;
        uint32_t wanted = kHeaderSize;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (reply.size() < wanted && std::chrono::steady_clock::now() < deadline) {
            uint8_t piece[4096];
            uint32_t n = sizeof piece;
            serial.Read(piece, n);
            reply.insert(reply.end(), piece, piece + n);
            if (n == 0) std::this_thread::sleep_for(2ms);
            if (wanted == kHeaderSize && reply.size() >= kHeaderSize)
                wanted = kHeaderSize +
                         ((uint32_t{reply[3]} << 16) | (uint32_t{reply[4]} << 8) | reply[5]) + 2;
        }
        return reply;
    }
    static bool ValidFrame(const std::vector<uint8_t>& f, uint8_t command) {
        if (f.size() < kHeaderSize + 2 || f[0] != kSync1 || f[1] != kSync2 || f[2] != command)
            return false;
        if (Crc8(f.data(), 8) != f[8]) return false;
        const uint32_t n = static_cast<uint32_t>(f.size()) - kHeaderSize - 2;
        const uint16_t crc = Crc16(f.data() + kHeaderSize, n);
        return f[f.size() - 2] == (crc >> 8) && f[f.size() - 1] == (crc & 0xFF);
    }

    uint16_t number = 1;
};

TEST_F(Win32Port, OpenIsExclusiveAndTheCloseGivesThePortBack) {
    SerialClass first;
    SerialClass second;
    Configure(first);
    Configure(second);
    ASSERT_TRUE(first.Open());
    if (!UnderWine()) {
        EXPECT_FALSE(second.Open()) << "a second opener was let in";
        EXPECT_FALSE(second.IsOpen());
    }
    first.Close();
    EXPECT_TRUE(second.Open()) << "the port stayed taken after the close";
    second.Close();

    SerialClass absent;
    Configure(absent);
    absent.SetPort(250);
    EXPECT_FALSE(absent.Open());
    EXPECT_FALSE(absent.IsOpen());
    absent.Close();  // nothing to do
}

// The unit answers a probe at the rate it heard it at: the answer comes back whole only when
// the request went out at the rate set. The unit's record (checked by the harness) shows each
// request at its rate and stop bits.
TEST_F(Win32Port, EveryLineSettingOfTheProgramReachesTheUnit) {
    for (const int32_t baud : {9600, 19200, 38400, 57600, 115200, 230400, 460800}) {
        for (const uint16_t stopBits : {1, 2}) {
            SerialClass serial;
            Configure(serial, baud, stopBits);
            ASSERT_TRUE(serial.Open()) << serial.ModeText();
            const std::vector<uint8_t> answer = Exchange(serial, kProbeRequest);
            EXPECT_TRUE(ValidFrame(answer, Command::Probe))
                << serial.ModeText() << ": "
                << HexDump(answer.data(), static_cast<uint32_t>(answer.size()));
        }
    }
}

TEST_F(Win32Port, RepliesArriveWholeThroughTheReceiveThread) {
    SerialClass serial;
    Configure(serial);
    ASSERT_TRUE(serial.Open());
    // The unit's late answers to the requests of an earlier test come in and are cleared.
    std::this_thread::sleep_for(500ms);
    const std::vector<uint8_t> version = Exchange(serial, kVersionRequest);
    ASSERT_TRUE(ValidFrame(version, Command::Version))
        << HexDump(version.data(), static_cast<uint32_t>(version.size()));
    const char* expected = std::getenv("ORVO_TEST_VERSION");
    if (expected) {
        EXPECT_EQ(std::string(version.begin() + kHeaderSize, version.end() - 2), expected);
    }

    // 19200 bytes in many driver reads of at most 999, in order and complete.
    const std::vector<uint8_t> capture = Exchange(serial, kCaptureRequest);
    EXPECT_EQ(capture.size(), kHeaderSize + 19200u + 2u);
    EXPECT_TRUE(ValidFrame(capture, Command::Capture));
    EXPECT_EQ(serial.BytesAvailable(), 0u);
}

TEST_F(Win32Port, CloseEndsTheWaitingReceiveThreadAtOnce) {
    for (int i = 0; i < 5; ++i) {
        SerialClass serial;
        Configure(serial);
        ASSERT_TRUE(serial.Open());
        std::this_thread::sleep_for(std::chrono::milliseconds(i * 10));
        const auto start = std::chrono::steady_clock::now();
        serial.Close();
        // Generous: a lost stop would hang here for good.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }
}

}  // namespace
}  // namespace orvo
