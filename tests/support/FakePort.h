#pragma once
// A serial line without a device, for tests and fuzz targets: the test plays the unit. Every
// port opened through Opener() lies on this line; what the unit sends waits in the line until
// the open port reads it, what the program writes is kept. Its waits block like a real port's,
// so it serves the receive thread as well as ReceiveMode::Caller.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/PortBackend.h"
#include "link/serclass.h"

namespace orvo::test {

class FakeLine {
  public:
    FakeLine() : state_(std::make_shared<State>()) {}

    // For SerialClass::SetPortOpener: opens a port on this line (its input empty, as a real
    // open flushes it) unless opens are refused. Does not block.
    PortOpener Opener() {
        return [state = state_](const std::string&, const LineSetting& line,
                                std::string* reason) -> std::unique_ptr<PortBackend> {
            std::lock_guard<std::mutex> guard(state->Lock);
            if (state->RefuseOpens > 0) {
                --state->RefuseOpens;
                if (reason) *reason = "No such device";
                return nullptr;
            }
            state->Input.clear();
            state->Opens.push_back(line);
            state->Settings.push_back(line);
            return std::make_unique<Port>(state, ++state->OpenCount);
        };
    }

    // The unit sends: the bytes wait for the open port; with no port open they are lost.
    // Thread-safe; does not block.
    void Send(const uint8_t* data, size_t count) {
        std::lock_guard<std::mutex> guard(state_->Lock);
        if (!state_->PortOpen()) return;
        state_->Input.insert(state_->Input.end(), data, data + count);
        state_->Wake.notify_all();
    }
    void Send(const std::vector<uint8_t>& bytes) { Send(bytes.data(), bytes.size()); }
    // The device of the open port vanishes: its reads and writes fail from now on; a later
    // open finds the device back. Thread-safe; does not block.
    void HangUp() {
        std::lock_guard<std::mutex> guard(state_->Lock);
        state_->GoneUpTo = state_->OpenCount;
        state_->Input.clear();
        state_->Wake.notify_all();
    }
    // The next `count` opens fail. Thread-safe.
    void RefuseOpens(uint32_t count) {
        std::lock_guard<std::mutex> guard(state_->Lock);
        state_->RefuseOpens = count;
    }

    // What the program wrote, in order, over every open. Thread-safe.
    std::vector<uint8_t> Written() const {
        std::lock_guard<std::mutex> guard(state_->Lock);
        return state_->Written;
    }
    // How many writes found their port gone. Thread-safe.
    uint32_t RefusedWrites() const {
        std::lock_guard<std::mutex> guard(state_->Lock);
        return state_->RefusedWrites;
    }
    // The line setting of every successful open, in order. Thread-safe.
    std::vector<LineSetting> Opens() const {
        std::lock_guard<std::mutex> guard(state_->Lock);
        return state_->Opens;
    }
    // Every line setting a port took, at its open or changed while open, in order.
    // Thread-safe.
    std::vector<LineSetting> Settings() const {
        std::lock_guard<std::mutex> guard(state_->Lock);
        return state_->Settings;
    }
    // The line setting of the open port, if one is open. Thread-safe.
    bool OpenSetting(LineSetting& line) const {
        std::lock_guard<std::mutex> guard(state_->Lock);
        if (!state_->PortOpen() || state_->Settings.empty()) return false;
        line = state_->Settings.back();
        return true;
    }

    // Hooks of a scripted unit, called without the line's lock: before every read of a port,
    // and after every write that went out (with its bytes).
    void SetHooks(std::function<void()> beforeRead,
                  std::function<void(const uint8_t*, uint32_t)> afterWrite) {
        state_->BeforeRead = std::move(beforeRead);
        state_->AfterWrite = std::move(afterWrite);
    }

  private:
    struct State {
        std::mutex Lock;
        std::condition_variable Wake;
        std::deque<uint8_t> Input;
        std::vector<uint8_t> Written;
        std::vector<LineSetting> Opens;
        std::vector<LineSetting> Settings;
        uint64_t OpenCount = 0;  // number of the latest open port
        uint64_t Closed = 0;     // number of the latest closed port
        uint64_t GoneUpTo = 0;   // ports up to this number have hung up
        uint32_t RefuseOpens = 0;
        uint32_t RefusedWrites = 0;
        std::function<void()> BeforeRead;
        std::function<void(const uint8_t*, uint32_t)> AfterWrite;

        bool PortOpen() const { return Closed < OpenCount && GoneUpTo < OpenCount; }
    };

    class Port final : public PortBackend {
      public:
        Port(std::shared_ptr<State> state, uint64_t number)
            : state_(std::move(state)), number_(number) {}
        ~Port() override {
            std::lock_guard<std::mutex> guard(state_->Lock);
            if (state_->OpenCount == number_) state_->Closed = number_;
        }

        PortWait WaitForInput() override {
            std::unique_lock<std::mutex> lock(state_->Lock);
            state_->Wake.wait(lock, [&] { return stop_ || Gone() || !state_->Input.empty(); });
            if (stop_) return PortWait::Stop;
            return Gone() ? PortWait::HangUp : PortWait::Data;
        }
        void WaitForStop() override {
            std::unique_lock<std::mutex> lock(state_->Lock);
            state_->Wake.wait(lock, [&] { return stop_; });
        }
        bool WaitForStopFor(uint32_t us) override {
            std::unique_lock<std::mutex> lock(state_->Lock);
            return state_->Wake.wait_for(lock, std::chrono::microseconds(us),
                                         [&] { return stop_; });
        }
        int32_t ReadAvailable(uint8_t* out, uint32_t capacity) override {
            if (state_->BeforeRead) state_->BeforeRead();
            std::lock_guard<std::mutex> guard(state_->Lock);
            if (Gone()) return -1;
            std::deque<uint8_t>& input = state_->Input;
            const auto n = static_cast<ptrdiff_t>(std::min<size_t>(capacity, input.size()));
            std::copy(input.begin(), input.begin() + n, out);
            input.erase(input.begin(), input.begin() + n);
            return static_cast<int32_t>(n);
        }
        void RequestStop() override {
            std::lock_guard<std::mutex> guard(state_->Lock);
            stop_ = true;
            state_->Wake.notify_all();
        }
        bool Write(const uint8_t* data, uint32_t count) override {
            {
                std::lock_guard<std::mutex> guard(state_->Lock);
                if (Gone()) {
                    ++state_->RefusedWrites;
                    return false;
                }
                state_->Written.insert(state_->Written.end(), data, data + count);
            }
            if (state_->AfterWrite) state_->AfterWrite(data, count);
            return true;
        }
        // What the program wrote has gone at once.
        DrainResult Drain() override {
            std::lock_guard<std::mutex> guard(state_->Lock);
            return Gone() ? DrainResult::Failed : DrainResult::WasEmpty;
        }
        bool SetLine(const LineSetting& line, std::string* reason) override {
            std::lock_guard<std::mutex> guard(state_->Lock);
            if (Gone()) {
                if (reason) *reason = "No such device";
                return false;
            }
            state_->Settings.push_back(line);
            return true;
        }
        bool DeviceGone() const override {
            std::lock_guard<std::mutex> guard(state_->Lock);
            return Gone();
        }
        void PurgeTx() override {}
        void PurgeRx() override {
            std::lock_guard<std::mutex> guard(state_->Lock);
            state_->Input.clear();
        }

      private:
        bool Gone() const { return number_ <= state_->GoneUpTo; }

        std::shared_ptr<State> state_;
        const uint64_t number_;
        bool stop_ = false;
    };

    std::shared_ptr<State> state_;
};

}  // namespace orvo::test
