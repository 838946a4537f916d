#pragma once
// A wake-up signal that one thread (or a signal handler) gives and another waits for, with a
// time limit: a wake-up descriptor on POSIX systems (an eventfd on Linux), an event object on
// Windows.

#include <cstdint>

namespace orvo::platform {

class WakeEvent {
  public:
    // Throws std::system_error when the system has no event to give.
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // Wakes the wait in progress or, if none, the next one. Async-signal-safe; does not block.
    void Signal();
    // Blocks until Signal was called (since the last wait) or timeoutMs have passed, and
    // consumes the signal. Also ends when `also` (a descriptor on Linux, an event handle's
    // value on Windows; -1 for none) is readable or signalled; that one is not consumed.
    void Wait(uint32_t timeoutMs, intptr_t also = -1);

  private:
    intptr_t handle_ = -1;
    // The end Signal writes to, where the system keeps one apart from handle_ (POSIX).
    intptr_t signal_ = -1;
};

}  // namespace orvo::platform
