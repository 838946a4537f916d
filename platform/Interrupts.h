#pragma once
// The signals that ask a running program to CANCEL (SIGINT, SIGTERM, SIGHUP; Ctrl+C on a
// Windows console), one process-wide service. A signal only sets a flag and makes one
// descriptor readable: the command line's applications watch both
// (HeadlessApplication::WatchInterrupt), the window watches the descriptor in its event loop.
// On POSIX systems a thread of the service's own takes the signals, which the threads started
// after it hold back; a handler serves any thread started before.

#include <atomic>

namespace orvo::platform {

// Installs the handler for the signals that act as CANCEL (SIGINT, SIGTERM, SIGHUP); the earlier
// handlers come back when the object goes. One at a time.
class InterruptSignals {
  public:
    InterruptSignals();
    ~InterruptSignals();
    InterruptSignals(const InterruptSignals&) = delete;
    InterruptSignals& operator=(const InterruptSignals&) = delete;

    static const std::atomic<bool>& Flag();
    // Readable once a signal came.
    static int Fd();
    // The first signal that came, 0 before any.
    static int Signal();
    // The exit status of a run that such a signal ended: 128 + its number (130, 143, 129).
    static int ExitStatus();
};

}  // namespace orvo::platform
