// SerialClass over a real pseudo-terminal: the port is the slave, the test plays the unit on the
// master. An extra slave descriptor stays open so that closing our port never hangs up the
// master, and it lets the test look at the slave's line setting as the unit would.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/PortBackend.h"
#include "link/posix/SystemLine.h"
#include "link/serclass.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;

// Joins a SerialClass on the slave side to a test that writes and reads the master. The receive
// thread reports through the data listener and the trace, which update shared state under mutex_
// and signal changed_; the test thread sleeps in WaitFor until that state, or the ring's level, is
// as wanted. SetUp only configures the port, so each test opens it itself, with other settings if
// it needs them.
class SerialPty : public ::testing::Test {
  protected:
    void SetUp() override {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        // The slave can be opened only after grantpt and unlockpt.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slavePath_ = ptsname(master_);
        extraSlave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(extraSlave_, 0);
        termios raw{};
        ASSERT_EQ(tcgetattr(extraSlave_, &raw), 0);
        // Raw mode before the first byte: in the usual line mode the terminal would hold input
        // back until a newline and echo it to the master, where MasterRead would take it for data
        // from the port.
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(extraSlave_, TCSANOW, &raw), 0);

        serial_.MapPort(1, slavePath_);
        serial_.SetBaud(115200);
        serial_.SetStopBits(2);
        serial_.SetDataListener([this] {
            // The reader is asked before mutex_ is taken, so the listener does not call into the
            // port with the lock held. WaitForAvailable does the reverse and calls BytesAvailable
            // while holding it.
            const bool hungUp = serial_.GetReader()->HungUp();
            std::lock_guard<std::mutex> guard(mutex_);
            // Once set, the flag stays set, so a later call of the listener cannot hide the
            // hang-up from a waiting test.
            listenerHeardHangup_ = listenerHeardHangup_ || hungUp;
            changed_.notify_all();
        });
        serial_.SetTrace([this](uint32_t, TraceEvent event, std::string_view text) {
            if (event != TraceEvent::Read) return;
            std::lock_guard<std::mutex> guard(mutex_);
            // There is no space after the last byte, hence the added 1: "AA BB CC" has 8
            // characters and (8 + 1) / 3 = 3 bytes, and a lone "0F" gives 1.
            received_ += (text.size() + 1) / 3;  // "AA BB CC": three characters a byte
            changed_.notify_all();
        });
    }

    void TearDown() override {
        // The port is closed first, while the mutex and the condition variable still exist. They
        // are declared after serial_ and so are destroyed before it, and the handlers use both.
        serial_.Close();
        // A descriptor is -1 if SetUp stopped early or the test has closed it already. Closing the
        // old number again could hit a descriptor opened since.
        if (master_ >= 0) close(master_);
        if (extraSlave_ >= 0) close(extraSlave_);
    }

    // Waits, bounded, until pred holds; the receive thread's listener wakes the wait.
    template <typename Pred>
    bool WaitFor(Pred pred, std::chrono::milliseconds limit = 5000ms) {
        // The predicate runs with mutex_ held, so it may read the shared fields directly but must
        // not lock the mutex itself. A false result means that the limit passed and the predicate
        // still did not hold.
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return pred(); });
    }
    bool WaitForAvailable(uint32_t count) {
        return WaitFor([&] { return serial_.BytesAvailable() >= count; });
    }
    // Counts the bytes traced as read since SetUp. Unlike BytesAvailable it does not drop when
    // bytes are taken from the ring. A test that installs its own trace stops the count.
    bool WaitForReceived(uint64_t count) {
        return WaitFor([&] { return received_ >= count; });
    }

    void MasterWrite(const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        // One write may take only part of the bytes, so the rest is offered again. On a full
        // terminal the call blocks until the port side reads, which is why large amounts are sent
        // from a thread of their own.
        while (done < bytes.size()) {
            const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0) << "master write: " << strerror(errno);
            done += static_cast<size_t>(n);
        }
    }
    std::vector<uint8_t> MasterRead(size_t count) {
        std::vector<uint8_t> bytes;
        uint8_t buffer[4096];
        // Gives fewer bytes than asked for if nothing comes for five seconds or the read fails. It
        // can also give more, since a whole chunk is kept; callers compare the complete vector, so
        // surplus bytes show up as well.
        while (bytes.size() < count) {
            pollfd in = {master_, POLLIN, 0};
            if (poll(&in, 1, 5000) <= 0) break;
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        return bytes;
    }
    static std::vector<uint8_t> Pattern(size_t count, uint32_t seed = 0) {
        std::vector<uint8_t> bytes(count);
        // The values repeat every 251 bytes, which does not divide the usual buffer sizes. A lost
        // block of 4096 bytes would shift the pattern by 4096 - 16 * 251 = 80 places and so be
        // noticed, as it would not be with a period of 256.
        for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((i + seed) * 7 % 251);
        return bytes;
    }

    int master_ = -1;
    int extraSlave_ = -1;
    std::string slavePath_;
    SerialClass serial_;
    // Guards received_ and listenerHeardHangup_, which the receive thread writes and the test
    // thread reads.
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t received_ = 0;
    bool listenerHeardHangup_ = false;
};

TEST_F(SerialPty, OpenFailuresLeaveThePortClosed) {
    struct Case {
        const char* name;
        std::string path;
        uint16_t stopBits;
        char parity;
        int32_t baud;
    };
    // Each row has one thing wrong and is otherwise fit to open, so a failure can be put down to
    // that one setting.
    const Case cases[] = {
        {"missing device", "/dev/orvo-no-such-port", 2, 'N', 115200},
        {"not a terminal", "/dev/null", 2, 'N', 115200},
        {"stop bits 0", slavePath_, 0, 'N', 115200},
        {"stop bits 3", slavePath_, 3, 'N', 115200},
        {"parity letter", slavePath_, 1, 'Q', 115200},
        {"negative rate", slavePath_, 1, 'N', -115200},
        // A pseudo-terminal forces 8 data bits without parity: the read-back must notice.
        {"parity not taken", slavePath_, 1, 'E', 9600},
    };
    for (const Case& c : cases) {
        SerialClass serial;
        serial.MapPort(4, c.path);
        serial.SetPort(4);
        serial.SetStopBits(c.stopBits);
        serial.SetParity(c.parity);
        serial.SetBaud(c.baud);
        EXPECT_FALSE(serial.Open()) << c.name;
        EXPECT_FALSE(serial.IsOpen()) << c.name;
        // No reader means that no receive thread was left running by the refused open.
        EXPECT_EQ(serial.GetReader(), nullptr) << c.name;
        serial.Close();
        EXPECT_EQ(serial.GetStopBits(), c.stopBits) << "settings unchanged: " << c.name;
    }
    // A refused open holds nothing: the same slave opens at once afterwards.
    ASSERT_TRUE(serial_.Open());
}

TEST_F(SerialPty, LineSettingReachesTheSlaveAndIsReadBack) {
    // The simulated unit learns rate and stop bits from the slave exactly like this.
    struct Case {
        int32_t baud;
        uint16_t stopBits;
    };
    const Case cases[] = {
        {115200, 2}, {9600, 1}, {250000, 1} /* no termios constant */, {1000000, 2}, {31250, 2},
    };
    // There is no Close between the rounds: Open on an open port closes it and opens it again with
    // the new settings.
    for (const Case& c : cases) {
        serial_.SetBaud(c.baud);
        serial_.SetStopBits(c.stopBits);
        ASSERT_TRUE(serial_.Open()) << serial_.ModeText();
        uint32_t in = 0;
        uint32_t out = 0;
        // The rates are read as plain numbers, because the speed constants of termios cannot
        // express 250000 or 31250.
        ASSERT_TRUE(posix::ReadRates(extraSlave_, in, out));
        EXPECT_EQ(out, static_cast<uint32_t>(c.baud)) << serial_.ModeText();
        EXPECT_EQ(in, static_cast<uint32_t>(c.baud)) << serial_.ModeText();
        termios line{};
        ASSERT_EQ(tcgetattr(extraSlave_, &line), 0);
        const tcflag_t mask = CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS | CREAD | CLOCAL;
        // The mask leaves out the bits that hold the speed. Comparing for equality also proves
        // what is absent: no parity, no hardware handshake, and CSTOPB only when two stop bits
        // were asked for.
        EXPECT_EQ(line.c_cflag & mask, CS8 | CREAD | CLOCAL | (c.stopBits == 2 ? CSTOPB : 0))
            << serial_.ModeText();
        EXPECT_EQ(line.c_iflag & (IXON | IXOFF), 0u) << "no software flow control";
        EXPECT_EQ(line.c_lflag & (ICANON | ECHO), 0u) << "raw mode";
    }
}

TEST_F(SerialPty, CloseGivesBackTheFormerLineSetting) {
    termios before{};
    ASSERT_EQ(tcgetattr(extraSlave_, &before), 0);
    // A setting unlike the one Open makes, in mode and in rate, so that a Close which restored
    // nothing could not pass.
    before.c_lflag |= ICANON | ECHO;
    before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | PARENB;
    cfsetspeed(&before, B4800);
    ASSERT_EQ(tcsetattr(extraSlave_, TCSANOW, &before), 0);
    // Read back because the terminal does not take everything it is given: it keeps 8 data bits
    // without parity. The comparison has to be with what was really in force before the open.
    ASSERT_EQ(tcgetattr(extraSlave_, &before), 0);

    serial_.SetBaud(250000);
    ASSERT_TRUE(serial_.Open());
    serial_.Close();
    termios after{};
    // The line setting belongs to the terminal and not to a descriptor, so the extra slave sees
    // what the port has put back.
    ASSERT_EQ(tcgetattr(extraSlave_, &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B4800));
    EXPECT_EQ(0, memcmp(after.c_cc, before.c_cc, sizeof after.c_cc));
}

TEST_F(SerialPty, PortIsExclusiveUntilClosed) {
    ASSERT_TRUE(serial_.Open());
    SerialClass second;
    second.MapPort(1, slavePath_);
    EXPECT_FALSE(second.Open()) << "a second open of a held port must fail";
    // The two objects take turns. Each has to let go before the other can open, while the extra
    // slave, opened earlier, is no obstacle.
    serial_.Close();
    EXPECT_TRUE(second.Open()) << "Close releases the port";
    second.Close();
    EXPECT_TRUE(serial_.Open()) << "our own reopen works";
}

TEST_F(SerialPty, EveryOpenStartsEmpty) {
    // Stale bytes in the driver's queue before the open are flushed.
    MasterWrite({'S', 'T', 'A', 'L', 'E'});
    int queued = 0;
    // Waits up to about five seconds for all five bytes to reach the slave's input queue. A byte
    // still on its way when the port opens would escape the flush and be counted as a new one.
    for (int i = 0; i < 500 && queued < 5; ++i) {
        pollfd in = {extraSlave_, POLLIN, 0};
        poll(&in, 1, 10);
        ioctl(extraSlave_, FIONREAD, &queued);
    }
    ASSERT_EQ(queued, 5);
    ASSERT_TRUE(serial_.Open());
    MasterWrite({0x42});
    ASSERT_TRUE(WaitForAvailable(1));
    EXPECT_EQ(serial_.BytesAvailable(), 1u);
    EXPECT_EQ(serial_.ReadByte(), 0x42);

    // Unread bytes in the ring are lost by a reopen.
    MasterWrite({1, 2, 3, 4});
    // All four must be in the ring first, or the reopen would be tested on bytes still held by the
    // driver, which the first half has covered already.
    ASSERT_TRUE(WaitForAvailable(4));
    ASSERT_TRUE(serial_.Open());
    EXPECT_TRUE(serial_.IsOpen());
    EXPECT_EQ(serial_.BytesAvailable(), 0u);
    MasterWrite({0x43});
    ASSERT_TRUE(WaitForAvailable(1));
    EXPECT_EQ(serial_.BytesAvailable(), 1u);
    EXPECT_EQ(serial_.ReadByte(), 0x43);
}

TEST_F(SerialPty, ReadTakesWhatThereIs) {
    ASSERT_TRUE(serial_.Open());
    EXPECT_EQ(serial_.ReadByte(), 0) << "empty ring gives 0";
    EXPECT_EQ(serial_.GetReader()->Positions(), std::make_pair(0u, 0u)) << "and stays as it was";

    MasterWrite({9, 8, 7, 6});
    ASSERT_TRUE(WaitForAvailable(4));
    uint8_t buffer[10] = {};
    // On entry the count is the room in the buffer, on return the number of bytes taken. Read does
    // not wait to fill the buffer: it asks for 10 and comes back with 4.
    uint32_t count = 10;
    serial_.Read(buffer, count);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{9, 8, 7, 6}));
    EXPECT_EQ(serial_.BytesAvailable(), 0u);

    MasterWrite({1, 2, 3});
    ASSERT_TRUE(WaitForAvailable(3));
    serial_.ClearBuffer();
    EXPECT_EQ(serial_.BytesAvailable(), 0u);
    // Clearing puts both positions back to the start, which is more than making them equal; the
    // byte sent next shows that the receive thread goes on from there.
    EXPECT_EQ(serial_.GetReader()->Positions(), std::make_pair(0u, 0u));
    MasterWrite({5});
    ASSERT_TRUE(WaitForAvailable(1));
    EXPECT_EQ(serial_.ReadByte(), 5);
}

// Gives the processor time a thread has used so far, or -1 if it cannot be read. A sleeping thread
// adds next to nothing, so the difference across a pause tells waiting from spinning.
int64_t ThreadCpuNs(pthread_t thread) {
    clockid_t id{};
    timespec used{};
    if (pthread_getcpuclockid(thread, &id) != 0 || clock_gettime(id, &used) != 0) return -1;
    return static_cast<int64_t>(used.tv_sec) * 1000000000 + used.tv_nsec;
}

// A full ring stops the reading: what comes beyond it waits in the driver, not lost, and the
// thread sleeps until a taker makes room.
TEST_F(SerialPty, FullRingLeavesTheRestInTheDriverUntilTaken) {
    ASSERT_TRUE(serial_.Open());
    const std::vector<uint8_t> sent = Pattern(kRingSize + 5);
    // The writer can finish although the ring is full, because the five bytes beyond it fit into
    // the driver's own buffer.
    std::thread writer([&] { MasterWrite(sent); });
    ASSERT_TRUE(WaitForAvailable(kRingSize));
    writer.join();

    const pthread_t thread = serial_.GetReader()->NativeThread();
    const int64_t cpuBefore = ThreadCpuNs(thread);
    // A time in which nothing is to happen: the thread must use next to no processor in it.
    std::this_thread::sleep_for(200ms);
    // The limit is 20 ms of processor time within a pause of 200 ms. A spinning thread would use
    // nearly all of the pause.
    EXPECT_LT(ThreadCpuNs(thread) - cpuBefore, 20000000) << "receive thread spins on a full ring";
    EXPECT_EQ(serial_.BytesAvailable(), kRingSize);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The ring level alone could not show this: bytes read without room for them would be
        // missing from it, but they would be in the count.
        EXPECT_EQ(received_, kRingSize) << "read beyond the ring's room";
    }

    std::vector<uint8_t> got(sent.size());
    got[0] = serial_.ReadByte();
    // One byte taken makes room for exactly one more, so the total rises to kRingSize + 1 while
    // four bytes still wait in the driver.
    ASSERT_TRUE(WaitForReceived(kRingSize + 1)) << "a taken byte did not make room";
    uint32_t count = kRingSize;
    serial_.Read(got.data() + 1, count);
    ASSERT_EQ(count, kRingSize);
    ASSERT_TRUE(WaitForAvailable(4));
    count = 4;
    // The pieces add up to what was sent: 1 + kRingSize + 4 = kRingSize + 5. The count has to be
    // set anew before each Read, since the call overwrites it.
    serial_.Read(got.data() + 1 + kRingSize, count);
    ASSERT_EQ(count, 4u);
    EXPECT_TRUE(got == sent) << "every byte, in order";
}

TEST_F(SerialPty, WriteHandsEveryByteToTheLine) {
    // Write waits until the line can have carried the bytes: a fast line keeps that short.
    serial_.SetBaud(3000000);
    ASSERT_TRUE(serial_.Open());
    serial_.WriteByte(0xAA);
    serial_.Write(std::vector<uint8_t>{0x55, 0x04}.data(), 2);
    EXPECT_EQ(MasterRead(3), (std::vector<uint8_t>{0xAA, 0x55, 0x04}));

    // More than the terminal buffers at once: Write waits for room instead of losing bytes.
    const std::vector<uint8_t> big = Pattern(300000, 3);
    std::vector<uint8_t> got;
    // The far end has to read while Write is running. With nobody taking bytes the terminal would
    // fill up and the write would give up instead of finishing.
    std::thread reader([&] { got = MasterRead(big.size()); });
    // With a start bit, 8 data bits and 2 stop bits a byte takes 11 bits, so 300000 bytes need
    // about 1.1 s at this rate. At 115200 it would be nearly 29 s.
    serial_.Write(big.data(), static_cast<uint32_t>(big.size()));
    reader.join();
    EXPECT_EQ(got.size(), big.size());
    EXPECT_TRUE(got == big);
    serial_.PurgeTx();
}

TEST_F(SerialPty, VanishedDeviceEndsReadingWithoutSpinning) {
    ASSERT_TRUE(serial_.Open());
    MasterWrite({1, 2});
    ASSERT_TRUE(WaitForAvailable(2));
    // Closing the master is what hangs up the slave. Both numbers are set to -1 so that TearDown
    // does not close them again.
    close(master_);
    master_ = -1;
    close(extraSlave_);
    extraSlave_ = -1;
    ASSERT_TRUE(WaitFor([&] { return listenerHeardHangup_; }))
        << "listener not told of the hang-up";
    EXPECT_TRUE(serial_.GetReader()->HungUp());
    EXPECT_EQ(serial_.BytesAvailable(), 2u) << "bytes already received stay readable";

    const pthread_t thread = serial_.GetReader()->NativeThread();
    const int64_t cpuBefore = ThreadCpuNs(thread);
    // A time in which nothing is to happen: the thread must use next to no processor in it.
    std::this_thread::sleep_for(200ms);
    const int64_t cpuAfter = ThreadCpuNs(thread);
    // A failed reading is -1, and two of them would differ by 0 and pass the next check. This also
    // proves that the thread can still be asked after the hang-up.
    ASSERT_GE(cpuBefore, 0);
    EXPECT_LT(cpuAfter - cpuBefore, 20000000) << "receive thread spins after the hang-up";

    EXPECT_TRUE(serial_.PortFailed()) << "a hang-up is a failure of the port";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(serial_.Write(Pattern(1000).data(), 1000)) << "write to a vanished device";
    EXPECT_FALSE(serial_.WriteByte(0x55));
    // The time limit covers both writes and the close: none of them may wait for a line that will
    // not take another byte.
    serial_.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "write or close hung";
    EXPECT_FALSE(serial_.IsOpen());
    EXPECT_TRUE(serial_.PortFailed()) << "the failure outlives the close";
}

// A far end that stops reading: the write gives up once the line has taken nothing for a
// bounded time, and a cut from the write turn (CANCEL) ends it at once without a failure.
TEST_F(SerialPty, StuckWriteGivesUpOrIsCut) {
    serial_.SetBaud(1000000);
    ASSERT_TRUE(serial_.Open());
    const std::vector<uint8_t> big = Pattern(30000);
    auto start = std::chrono::steady_clock::now();
    // Nobody reads the master here. The terminal takes what fits, and then the write makes no more
    // headway.
    EXPECT_FALSE(serial_.Write(big.data(), static_cast<uint32_t>(big.size())));
    const auto gaveUp = std::chrono::steady_clock::now() - start;
    EXPECT_GE(gaveUp, std::chrono::milliseconds(kWriteMarginMs)) << "gave up too soon";
    EXPECT_LT(gaveUp, 30s) << "no bound";
    EXPECT_TRUE(serial_.PortFailed());
    EXPECT_FALSE(serial_.WriteByte(1)) << "a failed port takes no more";

    // Reopened: sound again. The write turn cuts a write that would wait tens of seconds;
    // what a handler run by the turn does to the port leaves the write in progress alone.
    serial_.Close();
    serial_.SetBaud(115200);
    int turns = 0;
    // Both start as true, so finding them false later proves that the calls were made from inside
    // the write and were refused.
    bool nestedOpen = true;
    bool nestedWrite = true;
    std::chrono::steady_clock::time_point cutAt;
    serial_.SetWriteTurn([&] {
        if (++turns == 5) {
            nestedWrite = serial_.WriteByte(0x11);
            nestedOpen = serial_.Open();
            cutAt = std::chrono::steady_clock::now();
            // Called from within a write, Close only ends that write and the port stays open, as
            // the IsOpen check below shows. The real close has to follow after Write has returned.
            serial_.Close();  // cuts the write
        }
    });
    ASSERT_TRUE(serial_.Open());
    EXPECT_FALSE(serial_.PortFailed()) << "the next Open starts sound";
    // 400000 bytes of 11 bits need about 38 s at 115200, so the write cannot end by itself before
    // the fifth turn comes.
    const std::vector<uint8_t> huge = Pattern(400000);
    EXPECT_FALSE(serial_.Write(huge.data(), static_cast<uint32_t>(huge.size())));
    EXPECT_GE(turns, 5);
    EXPECT_LT(std::chrono::steady_clock::now() - cutAt, 1s) << "the cut did not end the write";
    EXPECT_FALSE(serial_.PortFailed()) << "a cut write is not a failed port";
    EXPECT_FALSE(nestedWrite);
    EXPECT_FALSE(nestedOpen);
    EXPECT_TRUE(serial_.IsOpen()) << "the port went from under the write";
    serial_.Close();
    // The handler refers to local variables of this test, while serial_ lives on into TearDown. It
    // has to be removed before they go out of scope.
    serial_.SetWriteTurn(nullptr);
}

TEST_F(SerialPty, CloseRacesTheReceiveThread) {
    int flags = fcntl(master_, F_GETFL);
    // With a blocking master the unit thread could get stuck in write while the port is closed,
    // and would then not see the stop flag.
    ASSERT_EQ(fcntl(master_, F_SETFL, flags | O_NONBLOCK), 0);
    std::atomic<bool> stop{false};
    std::thread unit([&] {
        const std::vector<uint8_t> burst = Pattern(512);
        while (!stop) {
            pollfd out = {master_, POLLOUT, 0};
            // How much was written does not matter here, a failure included; the thread only has
            // to keep bytes coming during each open and close.
            if (poll(&out, 1, 5) > 0) (void)!write(master_, burst.data(), burst.size());
        }
    });
    for (int i = 0; i < 200; ++i) {
        // Alternating the rate makes each reopen change the line setting too. Some rounds also
        // take a byte or clear the ring: round 0 and every fifteenth do both, others go straight
        // to Close.
        serial_.SetBaud(i % 2 ? 115200 : 250000);
        ASSERT_TRUE(serial_.Open()) << "cycle " << i;
        if (i % 3 == 0) serial_.ReadByte();
        if (i % 5 == 0) serial_.ClearBuffer();
        serial_.Close();
    }
    stop = true;
    unit.join();
    // MasterWrite expects a blocking descriptor: it treats a write that takes nothing as a
    // failure.
    ASSERT_EQ(fcntl(master_, F_SETFL, flags), 0);

    ASSERT_TRUE(serial_.Open());
    MasterWrite({0x77});
    ASSERT_TRUE(WaitForAvailable(1));
}

TEST_F(SerialPty, TraceRecordsOpenRateWriteReadClose) {
    std::vector<std::pair<TraceEvent, std::string>> events;
    std::mutex eventsMutex;
    serial_.SetTrace([&](uint32_t, TraceEvent event, std::string_view text) {
        std::lock_guard<std::mutex> guard(eventsMutex);
        // The text is only a view, so it is copied before the handler returns.
        events.emplace_back(event, std::string(text));
        // The second lock is taken inside the first, so no code that holds mutex_, such as a
        // predicate given to WaitFor, may take eventsMutex. The signal is still needed, because
        // this handler replaces the one from SetUp.
        std::lock_guard<std::mutex> wake(mutex_);
        changed_.notify_all();
    });
    ASSERT_TRUE(serial_.Open());
    ASSERT_TRUE(serial_.Open());  // same rate: no second Rate event
    serial_.Write(std::vector<uint8_t>{0xAA, 0x55}.data(), 2);
    MasterRead(2);
    MasterWrite({0x0F});
    ASSERT_TRUE(WaitForAvailable(1));
    serial_.Close();
    serial_.SetPort(5);
    serial_.MapPort(5, "/dev/orvo-no-such-port");
    EXPECT_FALSE(serial_.Open());

    std::lock_guard<std::mutex> guard(eventsMutex);
    // The second Open first closes the port, hence Close and Open in the middle. The rate is not
    // reported again because it has not changed.
    const std::vector<std::pair<TraceEvent, std::string>> expected = {
        {TraceEvent::Open, "115200,N,8,2,"},
        {TraceEvent::Rate, "115200,N,8,2,"},
        {TraceEvent::Close, ""},
        {TraceEvent::Open, "115200,N,8,2,"},
        {TraceEvent::Write, "AA 55"},
        {TraceEvent::Read, "0F"},
        {TraceEvent::Close, ""},
    };
    // The one extra event is the failed open at the end, which brings neither an Open nor a Close
    // with it. The size is checked first, so the loop cannot run past the recorded events.
    ASSERT_EQ(events.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(events[i].first, expected[i].first) << "event " << i;
        EXPECT_EQ(events[i].second, expected[i].second) << "event " << i;
    }
    EXPECT_EQ(events.back().first, TraceEvent::OpenFailed);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix. The reason given after the colon is left out of the comparison.
    EXPECT_EQ(events.back().second.rfind("115200,N,8,2, /dev/orvo-no-such-port: ", 0), 0u)
        << events.back().second;
}

}  // namespace
}  // namespace orvo
