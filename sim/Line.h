#pragma once
// The line between the program and the simulated unit: the pseudo-terminal, the line setting
// the program has set on it (sampled, with a short history), the bytes the program sent (each
// with the setting it was read at and the moment the line had carried it), and the unit's
// replies, written at the line's pace when it paces and garbled while the terminal is at
// another rate than the one they are meant for.
//
// Not thread-safe: it belongs to the simulation thread, apart from Rate and StopBits.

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

    bool Hears(const LineSetting& s) const;
};

class Line {
  public:
    struct Pacing {
        bool Output = false;  // replies at the line speed
        bool Input = false;   // the program's bytes read no faster than the line carries them
        // A request whose bytes came just after a rate change still counts at the rate before
        // it for this long.
        std::chrono::milliseconds HeardWindow{20};
    };
    // Called with every run of data bytes as it is read; the callee may mark bytes Lost.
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
    const Pacing& GetPacing() const { return pacing_; }

    // Reads the terminal's setting and records a change.
    void Sample(SteadyTime now);
    const LineSetting& Setting() const { return history_.back().Setting; }
    SteadyTime LastChange() const { return lastChange_; }
    SteadyTime LastByte() const { return lastByte_; }

    // The rate a run of bytes whose last byte came at `last` counts at for a unit with this
    // hearing: the setting in force at the last byte when the unit hears it, otherwise one in
    // force during the heard window before it, newest first. heard tells whether any was.
    int32_t Judge(SteadyTime last, const Hearing& hearing, uint16_t& stopBits, bool& heard) const;
    // Whether `rate` was in force at some moment of the heard window before `at`.
    bool InForceNear(int32_t rate, SteadyTime at) const;

    // Poll events for the terminal: data when reading (and, with paced input, only while
    // idle), setting changes always, room to write while a reply waits for it.
    short PollEvents(bool reading) const;
    // Reads what the terminal holds after a poll, at most `limit` data bytes, and hands the
    // bytes to deliver; with paced input only what the line has carried by now.
    void ReadInput(short revents, SteadyTime now, size_t limit, const Deliver& deliver);

    // Queues bytes for the program at a rate after a delay; dropped ones go nowhere but are
    // still recorded as sent.
    void Queue(std::vector<uint8_t> bytes, int32_t rate, std::chrono::nanoseconds delay,
               bool dropped);
    // Writes what is due; the replies that have gone out whole are appended to finished.
    void ServiceOutput(SteadyTime now, std::vector<SentReply>& finished);
    bool OutputPending() const { return !out_.empty(); }

    // When the line next needs the thread: the next reply byte due, the next paced read.
    SteadyTime NextDue(SteadyTime now, SteadyTime next) const;

    // The terminal's rate and stop bits as last sampled, for any thread.
    std::atomic<int32_t> Rate{0};
    std::atomic<uint16_t> StopBits{1};

  private:
    struct Entry {
        SteadyTime Time;
        LineSetting Setting;
    };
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

    std::chrono::nanoseconds InputByteTime() const;
    // Reads at most limit data bytes (status packets do not count); true when the terminal
    // held fewer than were allowed.
    bool Read(size_t limit, size_t& taken, const Deliver& deliver);
    void ReadPaced(SteadyTime now, size_t limit, const Deliver& deliver);

    PtyPair pty_;
    Pacing pacing_;
    std::deque<Entry> history_;
    SteadyTime lastChange_{};
    SteadyTime lastByte_{};
    bool notified_ = true;  // the slave still reports setting changes to the master

    // Paced input: the line has carried every byte read so far by inputDue_; while idle, the
    // next byte the program writes starts at once (or when the line is free again).
    bool inputIdle_ = true;
    SteadyTime inputDue_{};
    // The setting a burst began at: bytes still on the line when the program changes the
    // setting were sent at it (on a real line the program's write waits until they are out).
    LineSetting burstSetting_;

    std::deque<OutItem> out_;
    bool wantWritable_ = false;
};

}  // namespace orvo::sim
