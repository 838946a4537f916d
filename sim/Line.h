#pragma once
// The line between the program and the simulated unit: the pseudo-terminal, the line setting
// the program has set on it, the bytes the program sent, each with the setting it went at and
// the moment the line had carried it, and the unit's replies, written at the line's pace when
// it paces and garbled while the terminal is at another rate than the one they are meant for.
//
// A pseudo-terminal is not a UART: it takes the program's bytes at once, whatever the rate.
// The line drains it as soon as the bytes come, so that it knows when the terminal took each
// one and at which setting; with paced input it then hands each byte to the unit only when the
// line has carried it (line time = bits per character / rate, each byte after the one before
// it, from the moment the terminal took it), otherwise at once. A byte goes at the setting in
// force when the terminal took it: the program's port does not change the setting before the
// line has carried what it wrote, so that is also the setting of the moment the line carries
// it. The terminal reports a change of the setting at once but hands over the bytes written
// before it a little later, through a worker; Woke waits for that worker and counts the bytes
// it holds when a change is noticed: those went before the change.
//
// Not thread-safe: it belongs to the simulation thread, apart from Rate and StopBits.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sim/Pty.h"
#include "sim/UnitSim.h"

namespace orvo::sim {

// The settings a unit hears requests at.
struct Hearing {
    std::vector<int32_t> Rates;
    uint16_t StopBits = 0;  // 0: any

    bool Hears(int32_t rate, uint16_t stopBits) const;
};

class Line {
  public:
    struct Pacing {
        bool Output = false;  // replies at the line speed
        bool Input = false;   // the program's bytes reach the unit when the line carried them
    };
    // Called with every run of bytes as it reaches the unit; the callee may mark bytes Lost.
    using Deliver = std::function<void(std::vector<ReceivedByte>&)>;

    // Opens the pseudo-terminal at the rate; false with nothing open on failure.
    bool Open(int32_t initialRate);
    void Close();
    // The cable is pulled: the unit's end closes, the program's end hangs up, and nothing
    // more goes out or comes in.
    void HangUp();
    bool Connected() const { return pty_.Master >= 0; }
    const std::string& SlavePath() const { return pty_.SlavePath; }
    int Master() const { return pty_.Master; }

    void SetPacing(const Pacing& pacing) { pacing_ = pacing; }

    // Reads the terminal's setting and records a change.
    void Sample(SteadyTime now);
    // Whether the terminal reports every change of its setting (in packet mode, to the reader
    // of this end); otherwise the setting is known only by sampling it.
    bool Notified() const { return notified_; }
    const LineSetting& Setting() const { return setting_; }
    // How many settings the line has had so far (the first one counts).
    uint64_t Changes() const { return changes_; }
    // Whether the last look at the terminal found it empty: everything the program had
    // written by then has been taken.
    bool Emptied() const { return emptied_; }
    SteadyTime LastChange() const { return lastChange_; }
    // When the last byte reached the unit.
    SteadyTime LastByte() const { return lastByte_; }
    // Since when the line has been idle: the later of the last byte's arrival and the end of
    // its line time (the unit may have had it before the line could carry it).
    SteadyTime IdleSince() const { return std::max(lastByte_, lineFree_); }
    // Bytes the terminal has given the line so far.
    uint64_t Taken() const { return taken_; }
    // Bytes of the unit's replies written to the terminal so far.
    uint64_t Written() const { return written_; }

    // Poll events for the terminal: data and setting changes when reading, room to write
    // while a reply waits for it.
    short PollEvents(bool reading) const;
    // Right after the poll, before anything else looks at the terminal: notes which of the
    // bytes waiting went before a change of the setting that waits to be read.
    void Woke(short revents);
    // After a poll that woke at `woke`: takes what the terminal holds (at most `limit` data
    // bytes) and hands the unit every byte the line has carried by now.
    void ReadInput(short revents, SteadyTime woke, size_t limit, const Deliver& deliver);

    // Queues bytes for the program at a rate after a delay; dropped ones go nowhere but are
    // still recorded as sent.
    void Queue(std::vector<uint8_t> bytes, int32_t rate, std::chrono::nanoseconds delay,
               bool dropped);
    // Writes what is due; the replies that have gone out whole are appended to finished.
    void ServiceOutput(SteadyTime now, std::vector<SentReply>& finished);
    bool OutputPending() const { return !out_.empty(); }
    // Drops every reply not yet gone out.
    void DropOutput();
    bool InputPending() const { return !carrying_.empty(); }

    // When the line next needs the thread (no later than `next`): the next reply byte due,
    // the next byte the line finishes carrying.
    SteadyTime NextDue(SteadyTime now, SteadyTime next) const;

    // The rate and stop bits the line last learned of, for any thread.
    std::atomic<int32_t> Rate{0};
    std::atomic<uint16_t> StopBits{1};

  private:
    struct OutItem {
        std::vector<uint8_t> Bytes;
        int32_t Rate = 0;
        SteadyTime NotBefore{};
        size_t Position = 0;
        bool Started = false;
        SteadyTime PaceStart{};
        bool Garbled = false;
        bool Dropped = false;
    };

    // How many of the program's bytes the terminal holds for this end now.
    size_t HeldInTerminal() const;
    // Reads at most limit data bytes (status packets do not count) into the line.
    void Take(SteadyTime woke, size_t limit);
    void DeliverCarried(SteadyTime now, const Deliver& deliver);

    PtyPair pty_;
    Pacing pacing_;
    LineSetting setting_;
    bool sampled_ = false;
    uint64_t changes_ = 0;
    bool emptied_ = false;
    SteadyTime lastChange_{};
    SteadyTime lastByte_{};
    uint64_t taken_ = 0;
    uint64_t written_ = 0;
    bool notified_ = true;  // the slave still reports setting changes to the master

    // Bytes that waited in the terminal at the poll before a change of the setting, and the
    // setting they went at.
    size_t heldBefore_ = 0;
    bool heldCounted_ = false;
    bool statusSeen_ = false;
    LineSetting settingBefore_;

    // Bytes taken and not yet handed to the unit (with paced input, until the line has
    // carried them), and when the line has carried every byte taken so far.
    std::deque<ReceivedByte> carrying_;
    SteadyTime lineFree_{};

    std::deque<OutItem> out_;
    bool wantWritable_ = false;
};

}  // namespace orvo::sim
