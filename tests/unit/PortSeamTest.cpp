// The port opener seam: a test stands in a port of its own, with or without a receive thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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

}  // namespace
}  // namespace orvo
