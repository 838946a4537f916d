#pragma once
// What the link fuzz targets share: a reader of the fuzz input, a unit that plays a script
// taken from the input on a fake line, and an Application whose waits move a virtual clock
// instead of sleeping. Everything runs on one thread (the ring is fed in ReceiveMode::Caller),
// so one execution costs no thread, no device and no real time.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/MainForm.h"
#include "link/Crc.h"
#include "link/Frame.h"
#include "link/serclass.h"
#include "support/FakePort.h"
#include "support/TestSupport.h"
#include "ui/Application.h"

// The unit's own bookkeeping (long payloads, their checksums) is kept out of libFuzzer's
// coverage count: it costs time on every long frame and tells nothing about the program.
#if defined(__clang__)
#define ORVO_FUZZ_UNCOUNTED __attribute__((no_sanitize("coverage")))
#else
#define ORVO_FUZZ_UNCOUNTED
#endif

namespace orvo::fuzz {

// CRC-16/ARC as the unit computes it, from a table of its own built bit by bit (the program's
// table is what is tested).
ORVO_FUZZ_UNCOUNTED inline uint16_t UnitCrc16(const uint8_t* data, size_t count) {
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i;
            for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ 0xA001 : r >> 1;
            t[i] = static_cast<uint16_t>(r);
        }
        return t;
    }();
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i)
        crc = static_cast<uint16_t>(table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8));
    return crc;
}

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
//   1 frame    command, flags, length (FrameLength), up to 255 payload bytes from the input
//              and a pattern after them; flags: bit 0 header CRC wrong, bit 1 payload CRC wrong,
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
        // A write first brings the script up to date, so that an await step current by then
        // is the one the write ends.
        line_.SetHooks([this] { Advance(); },
                       [this](const uint8_t*, uint32_t) {
                           Advance();
                           ++writes_;
                       });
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
        // While bytes are on their way the clock moves in steps of about 1000 bytes at the
        // line speed, at most 50 ms, so that a waiter sees them come piece by piece.
        if (!outgoing_.empty()) return now + std::clamp<uint64_t>(1000 / BytesPerMs(), 1, 50);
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

    // The first bytes the unit sent, when they were a whole well-formed frame sent at the
    // line speed: the reply a receiver called at the start must accept or time out on.
    struct CleanFrame {
        uint8_t Command = 0;
        std::vector<uint8_t> Payload;
    };
    const std::optional<CleanFrame>& FirstFrame() const { return firstFrame_; }
    // Every byte the unit put on the line, in order.
    const std::vector<uint8_t>& SentBytes() const { return sentLog_; }

  private:
    static constexpr uint32_t kLongestSent = 600010;
    enum Kind { Raw, Frame, Pause, Await, Hang, Refuse, Cancel, Pace, Request, KindCount };

    // Bytes per ms of the open port's line setting; 1000 when none is open or unpaced.
    uint64_t BytesPerMs() const {
        LineSetting setting;
        if (!paced_ || !line_.OpenSetting(setting)) return 1000;
        const uint32_t bitsPerByte =
            1u + setting.DataBits + (setting.Parity == 'N' ? 0u : 1u) + setting.StopBits;
        return std::max<uint64_t>(1, setting.Baud / bitsPerByte / 1000);
    }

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
            sentLog_.insert(sentLog_.end(), piece.begin(), piece.end());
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
                sentAnything_ = true;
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
                if (!sentAnything_) everUnpaced_ = true;
                break;
            case Request: {
                sentAnything_ = true;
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

    // Mostly short payloads, so that an execution stays cheap; the lengths that matter to the
    // receivers and the capture formats now and then, and any 24-bit length.
    uint32_t FrameLength() {
        static constexpr uint32_t kLengths[] = {255,    256,    1040,   5544,    19200,
                                                99997,  99998,  99999,  100000,  599999,
                                                600000, 600001, 600002, 0xFFFFFF};
        const uint8_t choice = input_.Byte();
        if (choice < 200) return choice;
        if (choice < 200 + std::size(kLengths)) return kLengths[choice - 200];
        return input_.Number(3);
    }

    ORVO_FUZZ_UNCOUNTED void QueueFrame() {
        const uint8_t command = input_.Byte();
        const uint8_t flags = input_.Byte();
        const uint32_t length = FrameLength();
        const uint8_t given = input_.Byte();
        // A payload beyond what any receiver takes is announced in full but sent only in part.
        const uint32_t sent = std::min(length, kLongestSent);
        std::vector<uint8_t> payload = input_.Bytes(std::min<uint32_t>(given, sent));
        payload.resize(sent);
        for (uint32_t i = given; i < sent; ++i) payload[i] = static_cast<uint8_t>(i * 7 + 1);
        const FrameHeader header = Completed(HeaderTemplate(command, length));
        std::vector<uint8_t> frame(header.begin(), header.end());
        frame.insert(frame.end(), payload.begin(), payload.end());
        const uint16_t crc = UnitCrc16(payload.data(), payload.size());
        frame.push_back(static_cast<uint8_t>(crc >> 8));
        frame.push_back(static_cast<uint8_t>(crc));
        if (flags & 1) frame[8] ^= 0x01;
        if (flags & 2) frame.back() ^= 0x01;
        if (flags & 4) frame[1] = 0x56;
        if (flags & 8) frame.resize(std::min<size_t>(frame.size(), input_.Number(2)));
        if (!sentAnything_ && !everUnpaced_ && (flags & 15) == 0 && sent == length)
            firstFrame_ = CleanFrame{command, payload};
        sentAnything_ = true;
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
    bool sentAnything_ = false;
    bool everUnpaced_ = false;
    std::optional<CleanFrame> firstFrame_;
    std::vector<uint8_t> sentLog_;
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

// One execution on the link: the unit's script from the input after the parameters the target
// reads first, and the main screen with its port object on the fake line, ring fed on this
// thread.
struct LinkRig {
    LinkRig(const uint8_t* data, size_t size)
        : input(data, size), script(input, line, clock), app(clock, script), main(app, clock) {
        PrepareClock(clock);
    }
    // Makes the main screen's port object as its start-up would, on the fake line.
    void MakePort() {
        main.Serial = std::make_unique<SerialClass>(clock);
        main.Serial->SetDataListener([this] { app.NotifyData(); });
        main.Serial->SetPortOpener(line.Opener(), ReceiveMode::Caller);
    }
    uint64_t Now() const { return NowMs(clock); }

    test::FakeClock clock;
    test::FakeLine line;
    InputReader input;
    UnitScript script;
    FuzzApplication app;
    TMainScreen main;
};

// A finding: the message says what was expected.
[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace orvo::fuzz
