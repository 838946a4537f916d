#include "platform/Interrupts.h"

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
posix::WakeFds gWake;
struct sigaction gPrevious[std::size(kSignals)];

extern "C" void OnInterruptSignal(int signo) {
    int none = 0;
    gSignal.compare_exchange_strong(none, signo);
    gInterrupted.store(true);
    posix::SignalWakeFds(gWake);
}

}  // namespace

InterruptSignals::InterruptSignals() {
    gInterrupted.store(false);
    gSignal.store(0);
    gWake = posix::OpenWakeFds();
    struct sigaction action {};
    action.sa_handler = OnInterruptSignal;
    sigemptyset(&action.sa_mask);
    for (const int signo : kSignals) sigaddset(&action.sa_mask, signo);
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &action, &gPrevious[i]);
}

InterruptSignals::~InterruptSignals() {
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &gPrevious[i], nullptr);
    posix::CloseWakeFds(gWake);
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
