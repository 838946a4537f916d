#include "platform/Interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <cstdint>
#include <iterator>

#include "platform/posix/WakeFds.h"

namespace orvo::platform {

namespace {

// SIGINT, SIGTERM and SIGHUP all act as CANCEL: the run then ends the way a cancel ends it,
// removing what it had half written, instead of dying in the middle.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<bool> gInterrupted{false};
std::atomic<int> gSignal{0};
// Opened once and kept for the process: a handler still running on another thread when the
// service goes must never write to a descriptor that was closed and perhaps opened anew.
posix::WakeFds gWake;
struct sigaction gPrevious[std::size(kSignals)];
sigset_t gPreviousMask;
pthread_t gWaiter;
bool gWaiterRuns = false;
std::atomic<bool> gStopping{false};

sigset_t CancelSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signo : kSignals) sigaddset(&set, signo);
    return set;
}

// Async-signal-safe.
void Note(int signo) {
    int none = 0;
    gSignal.compare_exchange_strong(none, signo);
    gInterrupted.store(true);
    posix::SignalWakeFds(gWake);
}

extern "C" void OnInterruptSignal(int signo) {
    Note(signo);
}

// The signals are held back in every thread started after the constructor and taken here, by
// a thread that waits for nothing else: a signal is seen at once, whatever the other threads
// are doing, and none of their waits is cut short by it.
extern "C" void* WaitForCancelSignals(void*) {
    const sigset_t set = CancelSignals();
    for (;;) {
        int signo = 0;
        if (sigwait(&set, &signo) != 0) continue;
        if (gStopping.load()) return nullptr;
        Note(signo);
    }
}

}  // namespace

InterruptSignals::InterruptSignals() {
    gInterrupted.store(false);
    gSignal.store(0);
    if (gWake.Read < 0) gWake = posix::OpenWakeFds();
    posix::DrainWakeFds(gWake);
    // The handler serves a thread that was started before and takes the signals.
    struct sigaction action {};
    action.sa_handler = OnInterruptSignal;
    action.sa_mask = CancelSignals();
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &action, &gPrevious[i]);
    const sigset_t set = CancelSignals();
    pthread_sigmask(SIG_BLOCK, &set, &gPreviousMask);
    gStopping.store(false);
    gWaiterRuns = pthread_create(&gWaiter, nullptr, WaitForCancelSignals, nullptr) == 0;
    // Without the thread, the handler takes them where they come.
    if (!gWaiterRuns) pthread_sigmask(SIG_SETMASK, &gPreviousMask, nullptr);
}

InterruptSignals::~InterruptSignals() {
    if (gWaiterRuns) {
        gStopping.store(true);
        pthread_kill(gWaiter, SIGHUP);
        pthread_join(gWaiter, nullptr);
        gWaiterRuns = false;
        pthread_sigmask(SIG_SETMASK, &gPreviousMask, nullptr);
    }
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &gPrevious[i], nullptr);
}

const std::atomic<bool>& InterruptSignals::Flag() {
    return gInterrupted;
}

int InterruptSignals::Fd() {
    return gWake.Read;
}

int InterruptSignals::Signal() {
    return gSignal.load();
}

int InterruptSignals::ExitStatus() {
    const int signo = gSignal.load();
    // 128 + the signal's number, as a shell reports a program that a signal ended.
    return 128 + (signo == 0 ? SIGINT : signo);
}

}  // namespace orvo::platform
