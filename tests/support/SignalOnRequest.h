#pragma once
// A signal to the program under test, sent from the simulated unit's own thread the moment the
// unit has a chosen whole request and before it answers it. A signal the test's thread sent
// after waiting for the request could come after the whole answer on a loaded machine, and the
// job would have ended before it.

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>

#include "sim/UnitSim.h"
#include "support/Subprocess.h"

namespace orvo::test {

class SignalOnRequest {
  public:
    // Sends `signal` at the nth request the unit takes (from 1, counted as WaitForRequests
    // counts them), once Aim named the program; set it up before the program starts.
    SignalOnRequest(sim::UnitSim& unit, size_t nth, int signal)
        : unit_(unit), nth_(nth), signal_(signal) {
        unit_.SetRequestObserver([this](const sim::Request&) {
            if (seen_.fetch_add(1) + 1 == nth_) Fire();
        });
    }
    ~SignalOnRequest() { unit_.SetRequestObserver(nullptr); }
    SignalOnRequest(const SignalOnRequest&) = delete;
    SignalOnRequest& operator=(const SignalOnRequest&) = delete;

    // The program to signal; a request that came before this is answered with the signal now.
    void Aim(const Child& child) {
        pid_.store(child.Pid());
        if (seen_.load() >= nth_) Fire();
    }
    // Whether the signal went.
    bool Sent() const { return sent_.load(); }

  private:
    void Fire() {
        const pid_t pid = pid_.load();
        if (pid > 0 && !sent_.exchange(true)) kill(pid, signal_);
    }

    sim::UnitSim& unit_;
    const size_t nth_;
    const int signal_;
    std::atomic<size_t> seen_{0};
    std::atomic<pid_t> pid_{0};
    std::atomic<bool> sent_{false};
};

}  // namespace orvo::test
