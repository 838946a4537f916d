// Ctrl+C and Ctrl+Break in the console act as CANCEL, as SIGINT does on Linux (exit 130). The
// console's handler runs on a thread of its own: it only sets the flag and the event.
// Closing the console window ends the process as Windows does it.

#include <windows.h>

#include <csignal>

#include "platform/Interrupts.h"

namespace orvo::platform {

namespace {

std::atomic<bool> gInterrupted{false};
std::atomic<int> gSignal{0};
HANDLE gEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    int none = 0;
    gSignal.compare_exchange_strong(none, SIGINT);
    gInterrupted.store(true);
    if (gEvent) SetEvent(gEvent);
    return TRUE;
}

}  // namespace

InterruptSignals::InterruptSignals() {
    gInterrupted.store(false);
    gSignal.store(0);
    // Manual reset: it stays signalled once set, as the Linux descriptor stays readable.
    gEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptSignals::~InterruptSignals() {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    if (gEvent) CloseHandle(gEvent);
    gEvent = nullptr;
}

const std::atomic<bool>& InterruptSignals::Flag() {
    return gInterrupted;
}

// Handles of the system fit in 32 bits, so the event travels as the descriptor does.
int InterruptSignals::Fd() {
    return gEvent ? HandleToLong(gEvent) : -1;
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
