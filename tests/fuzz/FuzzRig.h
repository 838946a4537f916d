#pragma once
// What the link fuzz targets share: a reader of the fuzz input, a unit that plays a script
// taken from the input on a fake line, and an Application whose waits move a virtual clock
// instead of sleeping. Everything runs on one thread (the ring is fed in ReceiveMode::Caller),
// so one execution costs no thread, no device and no real time.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "link/Frame.h"
#include "link/serclass.h"
#include "support/FakePort.h"
#include "support/TestSupport.h"
#include "ui/Application.h"

namespace orvo::fuzz {

// Takes the fuzz input front to back; past its end every read gives zeros.
class InputReader {
  public:
    InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t Number(int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | Byte();
        return v;
    }
    // Up to count bytes of the input, then `fill` for the rest.
    std::vector<uint8_t> Bytes(size_t count, uint8_t fill = 0) {
        std::vector<uint8_t> out(count, fill);
        const size_t n = std::min(count, size_ - std::min(at_, size_));
        if (n) std::memcpy(out.data(), data_ + at_, n);
        at_ += n;
        return out;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Milliseconds of a test clock, read without moving it.
inline uint64_t NowMs(const test::FakeClock& clock) {
    return clock.NowNs / 1000000;
}

// The unit's side of one execution. Steps, each opened by one input byte (its value modulo 9):
//   0 bytes    n (1 byte), then n raw bytes
//   1 frame    command, flags, 24-bit length, up to 256 payload bytes from the input and a
//              pattern after them; flags: bit 0 header CRC wrong, bit 1 payload CRC wrong,
//              bit 2 sync wrong, bit 3 only part of the frame (2-byte count of bytes kept)
//   2 pause    16-bit milliseconds before the next step
//   3 await    the program's next write
//   4 hang-up  the device of the open port vanishes
//   5 refuse   the next n (1 byte, 0..3) opens fail
//   6 cancel   the user presses CANCEL
//   7 pace     the unit sends at the line speed (the default) or as fast as it can
//   8 request  a resend request: a frame of command (1 byte) with a 2-byte block number
// Bytes leave at the line speed of the open port; the next step waits until they have left.
class UnitScript {
  public:
    UnitScript(InputReader& input, test::FakeLine& line, test::FakeClock& clock)
        : input_(input), line_(line), clock_(clock) {
        line_.SetHooks([this] { Advance(); }, [this](const uint8_t*, uint32_t) { ++writes_; });
    }
    ~UnitScript() { line_.SetHooks(nullptr, nullptr); }
    UnitScript(const UnitScript&) = delete;
    UnitScript& operator=(const UnitScript&) = delete;

    // Runs every step that is due now. Called before each read of the port and by the waits.
    void Advance() {
        if (advancing_) return;
        advancing_ = true;
        const uint64_t now = NowMs(clock_);
        for (;;) {
            if (!Deliver(now)) break;
            if (!stepReady_) {
                if (input_.Empty()) break;
                LoadStep(now);
            }
            if (!RunStep(now)) break;
        }
        last_ = now;
        advancing_ = false;
    }

    // The clock's ms at which something happens without the program acting; UINT64_MAX when
    // the unit waits for a write or has ended.
    uint64_t NextDueMs() {
        Advance();
        const uint64_t now = NowMs(clock_);
        if (!outgoing_.empty()) return now + 1;
        if (cancelPending_) return now;
        if (stepReady_ && kind_ == Pause) return pauseEnd_;
        return UINT64_MAX;
    }

    // True once: the script has pressed CANCEL since the last call.
    bool TakeCancel() {
        const bool pending = cancelPending_;
        cancelPending_ = false;
        return pending;
    }
    // How often the script hung the line up.
    uint32_t Hangups() const { return hangups_; }

  private:
    enum Kind { Raw, Frame, Pause, Await, Hang, Refuse, Cancel, Pace, Request, KindCount };

    // Moves outgoing bytes onto the line as fast as the line carries them; true once all have
    // left.
    bool Deliver(uint64_t now) {
        if (outgoing_.empty()) return true;
        LineSetting setting;
        size_t n = outgoing_.size();
        if (paced_ && line_.OpenSetting(setting)) {
            const double bitsPerByte =
                1.0 + setting.DataBits + (setting.Parity == 'N' ? 0 : 1) + setting.StopBits;
            credit_ += static_cast<double>(now - last_) * setting.Baud / bitsPerByte / 1000.0;
            n = std::min(n, static_cast<size_t>(credit_));
            credit_ -= static_cast<double>(n);
        }
        if (n > 0) {
            std::vector<uint8_t> piece(outgoing_.begin(), outgoing_.begin() + ptrdiff_t(n));
            outgoing_.erase(outgoing_.begin(), outgoing_.begin() + ptrdiff_t(n));
            line_.Send(piece);
        }
        if (!outgoing_.empty()) return false;
        credit_ = 0;
        return true;
    }

    void LoadStep(uint64_t now) {
        kind_ = static_cast<Kind>(input_.Byte() % KindCount);
        stepReady_ = true;
        switch (kind_) {
            case Pause:
                pauseEnd_ = now + input_.Number(2);
                break;
            case Await:
                writesAtStep_ = writes_;
                break;
            default:
                break;
        }
    }

    // Runs the current step; false when it must wait.
    bool RunStep(uint64_t now) {
        switch (kind_) {
            case Raw: {
                const auto bytes = input_.Bytes(input_.Byte());
                outgoing_.insert(outgoing_.end(), bytes.begin(), bytes.end());
                break;
            }
            case Frame:
                QueueFrame();
                break;
            case Pause:
                if (now < pauseEnd_) return false;
                break;
            case Await:
                if (writes_ == writesAtStep_) return false;
                break;
            case Hang:
                ++hangups_;
                line_.HangUp();
                break;
            case Refuse:
                line_.RefuseOpens(input_.Byte() % 4);
                break;
            case Cancel:
                cancelPending_ = true;
                break;
            case Pace:
                paced_ = !paced_;
                break;
            case Request: {
                const uint8_t command = input_.Byte();
                const auto number = input_.Bytes(2);
                const auto frame = BuildFrame(command, number.data(), 2);
                outgoing_.insert(outgoing_.end(), frame.begin(), frame.end());
                break;
            }
            case KindCount:
                break;
        }
        stepReady_ = false;
        last_ = now;
        return true;
    }

    void QueueFrame() {
        const uint8_t command = input_.Byte();
        const uint8_t flags = input_.Byte();
        const uint32_t length = input_.Number(3);
        const uint8_t given = input_.Byte();
        std::vector<uint8_t> payload = input_.Bytes(given);
        payload.resize(length);
        for (uint32_t i = given; i < length; ++i) payload[i] = static_cast<uint8_t>(i * 7 + 1);
        std::vector<uint8_t> frame = BuildFrame(command, payload.data(), length);
        if (flags & 1) frame[8] ^= 0x01;
        if (flags & 2) frame.back() ^= 0x01;
        if (flags & 4) frame[1] = 0x56;
        if (flags & 8) frame.resize(std::min<size_t>(frame.size(), input_.Number(2)));
        outgoing_.insert(outgoing_.end(), frame.begin(), frame.end());
    }

    InputReader& input_;
    test::FakeLine& line_;
    test::FakeClock& clock_;
    std::deque<uint8_t> outgoing_;
    double credit_ = 0;
    uint64_t last_ = 0;
    bool paced_ = true;
    bool advancing_ = false;
    bool stepReady_ = false;
    Kind kind_ = Raw;
    uint64_t pauseEnd_ = 0;
    uint64_t writes_ = 0;
    uint64_t writesAtStep_ = 0;
    bool cancelPending_ = false;
    uint32_t hangups_ = 0;
};

// An Application on the virtual clock: a wait returns at once when data was notified, else
// moves the clock to the wait's end or to the unit's next step, whichever comes first.
class FuzzApplication : public Application {
  public:
    FuzzApplication(test::FakeClock& clock, UnitScript& script) : clock_(clock), script_(script) {}

    void ProcessMessages() override {
        script_.Advance();
        if (script_.TakeCancel() && OnCancel) OnCancel();
    }
    void WaitForEvent(uint32_t timeoutMs) override {
        if (!notified_) {
            const uint64_t now = NowMs(clock_);
            const uint64_t due = std::min(now + timeoutMs, script_.NextDueMs());
            if (due > now) clock_.NowNs = due * 1000000;
        }
        notified_ = false;
        ProcessMessages();
    }
    void NotifyData() override { notified_ = true; }
    void MessageBox(std::string_view text, std::string_view, MsgButtons) override {
        Messages.emplace_back(text);
    }
    void MessageBox(std::string_view text, std::string_view caption, MsgButtons buttons,
                    std::string_view) override {
        MessageBox(text, caption, buttons);
    }
    void Terminate() override { terminated_ = true; }
    bool Terminated() const override { return terminated_; }
    std::string ExeName() const override { return "/nonexistent/OrvoUpdate"; }
    void ShowModal(Form& form) override {
        form.FormShow();
        form.FormClose();
    }
    bool ExecuteFileDialog(FileDialog& dialog) override {
        return OnFileDialog ? OnFileDialog(dialog) : false;
    }

    std::function<void()> OnCancel;
    std::function<bool(FileDialog&)> OnFileDialog;
    std::vector<std::string> Messages;

  private:
    test::FakeClock& clock_;
    UnitScript& script_;
    bool notified_ = false;
    bool terminated_ = false;
};

// The clock of a fuzz execution: a reader that spins sees time pass, but slowly enough that
// a wait's end is set by the waits, not by the number of readings.
inline void PrepareClock(test::FakeClock& clock) {
    clock.NowNs = 1000000000;
    clock.AutoAdvanceNs = 1000;
}

// A finding: the message says what was expected.
[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace orvo::fuzz
