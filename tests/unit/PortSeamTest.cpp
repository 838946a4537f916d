// The port opener seam: a test stands in a port of its own, with or without a receive thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "link/serclass.h"
#include "support/FakePort.h"

namespace orvo {
namespace {

TEST(PortSeam, CallerModeFeedsTheRingAtEachAccessWithoutAThread) {
    test::FakeLine line;
    SerialClass serial;
    int wakes = 0;
    serial.SetDataListener([&] { ++wakes; });
    serial.SetPortOpener(line.Opener(), ReceiveMode::Caller);
    serial.SetBaud(19200);
    ASSERT_TRUE(serial.Open());
    ASSERT_EQ(line.Opens().size(), 1u);
    EXPECT_EQ(line.Opens()[0].Baud, 19200u) << "the opener gets the parsed line setting";
    EXPECT_EQ(serial.GetReader()->NativeThread(), std::thread::native_handle_type{})
        << "no receive thread in caller mode";

    line.Send({1, 2, 3});
    EXPECT_EQ(serial.BytesAvailable(), 3u);
    EXPECT_EQ(wakes, 1);
    serial.WriteByte(0x42);
    EXPECT_EQ(line.Written(), std::vector<uint8_t>{0x42});

    line.HangUp();
    EXPECT_EQ(serial.BytesAvailable(), 3u) << "what came before the hang-up stays";
    EXPECT_TRUE(serial.GetReader()->HungUp());
    EXPECT_EQ(wakes, 2) << "a hang-up wakes the waiter";

    line.RefuseOpens(1);
    EXPECT_FALSE(serial.Open());
    EXPECT_TRUE(serial.Open()) << "the device is back at the next open";
    EXPECT_FALSE(serial.GetReader()->HungUp());
}

TEST(PortSeam, ThreadModeReceivesThroughTheReceiveThread) {
    test::FakeLine line;
    SerialClass serial;
    std::atomic<int> wakes{0};
    serial.SetDataListener([&] { ++wakes; });
    serial.SetPortOpener(line.Opener());
    ASSERT_TRUE(serial.Open());
    line.Send({9, 8, 7, 6});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (serial.BytesAvailable() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(serial.BytesAvailable(), 4u);
    line.HangUp();
    while (!serial.GetReader()->HungUp() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(serial.GetReader()->HungUp());
    serial.Close();  // the thread ends although the port is gone
    EXPECT_FALSE(serial.IsOpen());
}

// A rate change between a request and its answer: the port stays open, what the unit sent
// while the line still carried the request is dropped as stale, and what came after the line
// carried it stays, whether it came before or after the change. At the same rate nothing is
// done to the port and nothing is dropped.
TEST(PortSeam, ChangeBaudKeepsWhatCameAfterTheLineCarriedTheRequest) {
    for (const int32_t answerRate : {1200, 38400}) {
        SCOPED_TRACE(answerRate);
        test::FakeLine line;
        SerialClass serial;
        serial.SetPortOpener(line.Opener());
        serial.SetBaud(1200);
        serial.SetStopBits(1);
        ASSERT_TRUE(serial.Open());
        const std::vector<uint8_t> stale = {0xEE, 0xEE, 0xEE};
        const std::vector<uint8_t> reply = {0xAA, 0x55, 0x01, 0x02, 0x03};
        // 9 bytes at 1200 baud, 10 bits each: 75 ms on the line.
        const auto carried = std::chrono::steady_clock::now() + std::chrono::milliseconds(75);
        line.SetHooks(nullptr, [&](const uint8_t*, uint32_t) { line.Send(stale); });
        std::thread unit([&] {
            std::this_thread::sleep_until(carried + std::chrono::milliseconds(5));
            line.Send(reply);
        });
        const std::vector<uint8_t> request(9, 0x11);
        ASSERT_TRUE(serial.Write(request.data(), 9));
        EXPECT_TRUE(serial.ChangeBaud(answerRate));
        unit.join();
        EXPECT_EQ(serial.GetBaud(), answerRate);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (serial.BytesAvailable() < reply.size() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<uint8_t> got(16);
        uint32_t count = static_cast<uint32_t>(got.size());
        serial.Read(got.data(), count);
        got.resize(count);
        std::vector<uint8_t> expected = reply;
        if (answerRate == 1200) expected.insert(expected.begin(), stale.begin(), stale.end());
        EXPECT_EQ(got, expected) << "the stale bytes go at a new rate, the reply stays whole";
        EXPECT_EQ(line.Opens().size(), 1u) << "the port was opened again";
        const std::vector<LineSetting> settings = line.Settings();
        EXPECT_EQ(settings.size(), answerRate == 1200 ? 1u : 2u)
            << "a setting changed that did not need to";
        EXPECT_EQ(settings.back().Baud, static_cast<uint32_t>(answerRate));
        line.SetHooks(nullptr, nullptr);
    }
}

}  // namespace
}  // namespace orvo
