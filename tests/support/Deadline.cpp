// The deadline guard of a test program: a test that runs past its deadline (a hang) is
// stopped by the program itself, which first kills the processes the test started and removes
// its temporary folders. The test runner's own time-out (longer) kills the program outright,
// and nothing would clean up after it then.
//
// ORVO_TEST_DEADLINE_S sets the deadline in seconds (default 110, under the runner's 120).

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "Leftovers.h"

namespace orvo::test {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::seconds DeadlineFromEnvironment() {
    const char* text = std::getenv("ORVO_TEST_DEADLINE_S");
    const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 110);
}

// The state lives for the whole program (the watching thread never ends); the runner's
// listener only forwards to it.
class Deadline {
  public:
    Deadline() : limit_(DeadlineFromEnvironment()) {
        std::thread([this] { Watch(); }).detach();
    }

    void Start(const ::testing::TestInfo& info) {
        std::lock_guard lock(mu_);
        name_ = std::string(info.test_suite_name()) + "." + info.name();
        due_ = Clock::now() + limit_;
        running_ = true;
        cv_.notify_all();
    }
    void End() {
        std::lock_guard lock(mu_);
        running_ = false;
        cv_.notify_all();
    }

  private:
    void Watch() {
        std::unique_lock lock(mu_);
        for (;;) {
            if (!running_) {
                cv_.wait(lock);
                continue;
            }
            const Clock::time_point due = due_;
            cv_.wait_until(lock, due);
            if (!running_ || due_ != due || Clock::now() < due) continue;
            const auto [children, folders] = Leftovers::Get().CleanUp();
            std::fprintf(stderr,
                         "\n%s ran past its deadline of %lld s: stopped, %zu child process(es) "
                         "killed and %zu temporary folder(s) removed\n",
                         name_.c_str(), static_cast<long long>(limit_.count()), children, folders);
            std::fflush(stderr);
            std::_Exit(124);
        }
    }

    const std::chrono::seconds limit_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::string name_;
    Clock::time_point due_{};
    bool running_ = false;
};

class DeadlineListener : public ::testing::EmptyTestEventListener {
  public:
    explicit DeadlineListener(Deadline& deadline) : deadline_(deadline) {}
    void OnTestStart(const ::testing::TestInfo& info) override { deadline_.Start(info); }
    void OnTestEnd(const ::testing::TestInfo&) override { deadline_.End(); }

  private:
    Deadline& deadline_;
};

// Installed before main runs; the runner owns it from then on.
[[maybe_unused]] const bool kInstalled = [] {
    static Deadline* const deadline = new Deadline;
    ::testing::UnitTest::GetInstance()->listeners().Append(new DeadlineListener(*deadline));
    return true;
}();

}  // namespace
}  // namespace orvo::test
