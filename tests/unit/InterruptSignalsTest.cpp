// The CANCEL signals as the program takes them: one process-wide service that notes the first
// signal, makes its descriptor readable, leaves the other threads' waits alone and gives the
// earlier handlers and signal mask back when it goes.

#include "platform/Interrupts.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace orvo::platform {
namespace {

extern "C" void EarlierHandler(int) {}

bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
}

bool Blocked(int signo) {
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, signo) == 1;
}

TEST(InterruptSignals, ASignalIsNotedWithoutCuttingAnotherThreadsWait) {
    struct sigaction earlier {};
    earlier.sa_handler = EarlierHandler;
    sigemptyset(&earlier.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGTERM, &earlier, &before), 0);
    ASSERT_FALSE(Blocked(SIGTERM));
    {
        InterruptSignals signals;
        EXPECT_FALSE(InterruptSignals::Flag().load());
        EXPECT_EQ(InterruptSignals::Signal(), 0);

        // A thread of the program blocked in a read while the signal comes.
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        ssize_t got = 0;
        int readError = 0;
        std::thread reader([&] {
            char byte = 0;
            got = read(pipeFds[0], &byte, 1);
            readError = got < 0 ? errno : 0;
        });
        ASSERT_EQ(kill(getpid(), SIGTERM), 0);
        ASSERT_TRUE(Readable(InterruptSignals::Fd(), 20000)) << "the signal was never noted";
        EXPECT_TRUE(InterruptSignals::Flag().load());
        EXPECT_EQ(InterruptSignals::Signal(), SIGTERM);
        EXPECT_EQ(InterruptSignals::ExitStatus(), 128 + SIGTERM);
        ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
        reader.join();
        EXPECT_EQ(got, 1) << "the read was cut short: " << readError;
        close(pipeFds[0]);
        close(pipeFds[1]);
    }
    // The earlier handler and the thread's signal mask are back.
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, &EarlierHandler);
    EXPECT_FALSE(Blocked(SIGTERM));
    sigaction(SIGTERM, &before, nullptr);
}

}  // namespace
}  // namespace orvo::platform
