#pragma once
// The simulated unit: a pseudo-terminal whose far end behaves like a handheld unit on the
// serial cable. The program under test opens the slave path like any serial port; the
// simulation reads what the program sets on the terminal (rate, stop bits), hears requests only
// at the rates it listens at, answers after a processing delay at its answer rate (garbled when
// the terminal is at another rate at the moment of writing), records every byte, and takes
// scripted faults.
//
// Threads: everything runs on one thread of the simulation (poll on the master side, a wake
// event for the caller's commands, and a sampling timeout for the terminal settings). All
// public operations of UnitSim are thread-safe; the UnitContext given to handlers, raw stream
// callbacks and timers belongs to the simulation thread and must not be kept or used elsewhere.
//
// Extension points for further exchanges (firmware update, user data):
//   - RegisterHandler(command, handler): a handler per command code. It gets the parsed request
//     (header, payload, whether the CRCs were good, the rate it was heard at) and a UnitContext
//     to reply with (Reply / ReplyAt / SendRaw), to change the rates the unit listens and answers
//     at (a set-baud command), to take over the raw incoming byte stream after a start frame
//     (TakeRawStream / ReleaseRawStream), to mark deaf intervals (SetDeafFor: bytes arriving
//     are lost and counted), and to run code later without blocking the loop (After).
//   - Exchange files install their handlers from InstallExchanges (sim/Exchanges.h); add one
//     line there for a new sim/Update*.cpp or sim/UserData*.cpp.
//   - Per-exchange settings go into SimConfig (section marked below); handlers read a copy with
//     UnitSim::Config() and tests change them while running with UnitSim::UpdateConfig.
//   - State that a handler keeps between requests lives in the handler's own captured object.
//
// Where it lives: sim/Line (the pseudo-terminal, pacing, the setting in force and the moment
// the line carried each byte), sim/RequestParser and the exchange files (the requests and what
// the unit does with them), sim/ReplyFaults and sim/LineFaults (the faults); this file's
// UnitSim runs them on its thread.
//
// Requests of commands 2, 5 and 8 are read whole: header, the announced payload and its CRC-16.
// Every other header stands alone; the bytes behind the start frames of commands 6, 9 and 10
// are raw block data that the command's handler takes with TakeRawStream.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/Frame.h"
#include "sim/ReplyFaults.h"
#include "sim/TestPicture.h"
#include "sim/UnitSequence.h"

namespace orvo::sim {

using SteadyTime = std::chrono::steady_clock::time_point;

struct SimConfig {
    std::vector<int32_t> ListenRates{115200};  // requests are heard only at these rates
    int32_t AnswerRate = 115200;               // rate of the version and capture replies
    uint16_t StopBits = 0;                     // expected stop bits of requests; 0 = any
    std::string VersionText = "ORVO SIM V1.40";
    uint32_t CaptureLength = 19200;       // 19200, 5544 or 1040: the built-in picture
    std::vector<uint8_t> CapturePayload;  // when not empty, sent instead of the picture
    // From the moment the line has carried a request's last byte to its reply: the two add up
    // (microseconds for a unit that answers within a millisecond).
    uint32_t ProcessingDelayMs = 20;
    uint32_t ProcessingDelayUs = 0;
    bool Pace = false;  // write replies at the line speed
    // The unit gets the program's bytes when the line has carried them at the setting they
    // went at, counted from the moment the pseudo-terminal took them (otherwise the moment
    // the terminal takes them).
    bool PaceInput = false;
    std::string LinkPath;  // symlink to the slave path, removed on Stop

    // Faults of the line itself, counted in bytes received from the program (0: none).
    // The unit vanishes VanishDelayMs after the VanishAfterBytes-th byte: the master side of
    // the terminal closes, as when the cable is pulled, and the program's end hangs up.
    uint64_t VanishAfterBytes = 0;
    uint32_t VanishDelayMs = 0;
    // From the StopReadingAfterBytes-th byte on the unit reads nothing more: the terminal fills
    // and the program's writes wait, as with a stuck adapter.
    uint64_t StopReadingAfterBytes = 0;
    // From FloodDelayMs after the FloodAfterBytes-th byte, random bytes at the pace of the
    // terminal's rate for FloodMs (a noisy line or a babbling unit).
    uint64_t FloodAfterBytes = 0;
    uint32_t FloodDelayMs = 0;
    uint32_t FloodMs = 0;

    // Units that come and go on the line, played from Start (no steps: one unit, there all
    // the time). A unit that leaves takes its pending answers, timers and half-read frame with
    // it; one that arrives listens and answers at the rates above.
    UnitSequence Sequence;

    // --- settings of further exchanges go below this line ---

    // The user data block the unit holds at first (none: a 1000-byte counting pattern).
    std::optional<std::vector<uint8_t>> UserData;

    static SimConfig Quillfern();   // request and answer at 115200
    static SimConfig ZephHalvek();  // request at 9600, answer at 38400, a 5544-byte screen
};

// One byte from the program, with the line setting it went at: the one in force on the
// terminal when the terminal took it (the program's port does not change the setting before
// the line has carried what it wrote).
struct ReceivedByte {
    uint8_t Value = 0;
    int32_t Rate = 0;
    uint16_t StopBits = 0;
    SteadyTime Time{};  // when the unit got it
    bool Lost = false;  // arrived while the unit was deaf
    // When the line had carried it: the moment the terminal took it, or with paced input the
    // end of its wire time on the line (each byte after the one before it).
    SteadyTime Carried{};
};

// One frame parsed from the incoming bytes (heard or not).
struct Request {
    FrameHeader Header{};
    std::vector<uint8_t> Payload;  // commands 2, 5, 8 only
    bool PayloadCrcOk = true;      // true when there is no payload
    bool Complete = true;          // false: the payload stopped coming (abandoned after a gap)
    // Every byte went at a setting the unit listens at (rate and expected stop bits).
    bool Heard = false;
    int32_t Rate = 0;  // the setting its last byte went at
    uint16_t StopBits = 0;
    SteadyTime LastByte{};  // when the unit got its last byte
    SteadyTime Carried{};   // when the line had carried its last byte

    uint8_t Command() const { return Header[2]; }
    uint32_t Length() const { return HeaderLength(Header); }
    uint16_t Param() const { return static_cast<uint16_t>((Header[6] << 8) | Header[7]); }
};

// One frame or raw run the unit wrote (or dropped by the no-answer fault).
struct SentReply {
    std::vector<uint8_t> Bytes;  // as meant, before any garbling by a wrong rate
    int32_t Rate = 0;            // the rate it was sent for
    bool Garbled = false;        // part of it went out while the terminal had another rate
    bool Dropped = false;        // no-answer fault: nothing went out
    SteadyTime Finished{};
};

struct SimStats {
    uint32_t SkippedBytes = 0;  // bytes passed over while searching for a header
    bool Vanished = false;      // the vanish fault has closed the terminal
    uint32_t BadHeaders = 0;    // 9-byte candidates with a wrong CRC-8
    uint32_t LostBytes = 0;     // bytes that came while the unit was deaf
    uint32_t IncompleteFrames = 0;
};

class UnitSim;

// The simulation thread's view for handlers, raw stream callbacks and timers.
class UnitContext {
  public:
    using RawHandler = std::function<size_t(const ReceivedByte*, size_t, UnitContext&)>;
    using TimerFn = std::function<void(UnitContext&)>;

    explicit UnitContext(UnitSim& sim) : sim_(sim) {}
    UnitSim& Sim() { return sim_; }

    // Queues a reply frame (header, payload, CRC-16) at the answer rate, after the processing
    // delay, with the pending faults applied. Does not block.
    void Reply(uint8_t command, const std::vector<uint8_t>& payload, uint8_t p1 = 0,
               uint8_t p2 = 0);
    // As Reply, at a given rate (e.g. the rate the request was heard at).
    void ReplyAt(int32_t rate, uint8_t command, const std::vector<uint8_t>& payload,
                 uint8_t p1 = 0, uint8_t p2 = 0);
    // Queues bytes as they are (no faults) at a rate, after a delay. Does not block.
    void SendRaw(std::vector<uint8_t> bytes, int32_t rate, std::chrono::milliseconds delay);

    // The unit's own line setting (a set-baud command).
    void SetListenRates(std::vector<int32_t> rates);
    void SetAnswerRate(int32_t rate);

    // From now on every incoming byte goes to the callback instead of the frame parser; it
    // returns how many it took. When it gives the stream back (ReleaseRawStream) during the
    // call, the bytes it did not take go to the frame parser; otherwise they are dropped.
    void TakeRawStream(RawHandler handler);
    void ReleaseRawStream();
    bool RawStreamTaken() const;

    // Bytes arriving during the next duration are lost (recorded with Lost and counted).
    void SetDeafFor(std::chrono::milliseconds duration);

    // Runs fn on the simulation thread after ms; gives an id for CancelTimer.
    uint64_t After(std::chrono::milliseconds ms, TimerFn fn);
    void CancelTimer(uint64_t id);

    // Whether a byte went at `rate`.
    static bool CountsAt(const ReceivedByte& byte, int32_t rate) { return byte.Rate == rate; }

  private:
    UnitSim& sim_;
};

class UnitSim {
  public:
    using Handler = std::function<void(const Request&, UnitContext&)>;

    explicit UnitSim(SimConfig config);
    ~UnitSim();  // Stop
    UnitSim(const UnitSim&) = delete;
    UnitSim& operator=(const UnitSim&) = delete;

    // Opens the pseudo-terminal, makes the link, starts the thread. False (with nothing left
    // open) on failure. Blocks only for the set-up.
    bool Start();
    // Stops the thread, closes both sides, removes the link. Blocks until the thread has ended.
    void Stop();
    bool Running() const;
    const std::string& SlavePath() const { return slavePath_; }
    const std::string& LinkPath() const { return config_.LinkPath; }

    // Replaces the handler of a command code (the standard ones are installed at
    // construction). Safe while running.
    void RegisterHandler(uint8_t command, Handler handler);
    // Called on the simulation thread for every parsed request, heard or not, before the unit
    // answers it (for a log, or to act at that very moment).
    void SetRequestObserver(std::function<void(const Request&)> observer);
    // Runs fn on the simulation thread soon. Does not block.
    void Post(UnitContext::TimerFn fn);
    // Plays the sequence from now on in place of the one playing (no steps: one unit, there
    // from now on). Does not block; StepsBegun counts on.
    void PlaySequence(UnitSequence sequence);
    // Called on the simulation thread whenever a step of the sequence begins, once the unit
    // that arrives (if any) is in place: an exchange puts in that unit's own state.
    void OnStep(std::function<void(const UnitStep&, UnitContext&)> hook);
    // Whether a unit is on the line (always, without a sequence), and how many steps of the
    // sequence have begun (a repeat counts on).
    bool UnitPresent() const;
    size_t StepsBegun() const;
    // Blocks until n steps have begun or the timeout.
    bool WaitForSteps(size_t n, std::chrono::milliseconds timeout);

    void SetFault(Fault fault, int count = 1);
    void ClearFaults();

    // Configuration, thread-safe; changes apply to the next request or reply.
    SimConfig Config() const;
    void UpdateConfig(const std::function<void(SimConfig&)>& change);
    void SetVersionText(std::string text);
    void SetCaptureLength(uint32_t length);  // also clears a raw capture payload
    void SetCapturePayload(std::vector<uint8_t> payload);

    // Records, thread-safe copies.
    std::vector<ReceivedByte> Received() const;
    std::vector<Request> Requests() const;
    std::vector<SentReply> Sent() const;
    SimStats Stats() const;
    void ClearRecord();

    // The rate and stop bits the line last learned of (as the terminal reported them).
    int32_t CurrentRate() const;
    uint16_t CurrentStopBits() const;

    // Block until n requests (heard or not) / n replies are recorded, or the timeout.
    bool WaitForRequests(size_t n, std::chrono::milliseconds timeout);
    bool WaitForSent(size_t n, std::chrono::milliseconds timeout);
    // Block until the unit has written n bytes of its replies to the terminal in all (a reply
    // under way counts as far as it has gone), or the timeout.
    bool WaitForWritten(uint64_t n, std::chrono::milliseconds timeout);
    // Block until a request with this command is recorded (heard or not), or the timeout.
    bool WaitForCommand(uint8_t command, std::chrono::milliseconds timeout);
    // Block until n bytes have reached the unit, or the timeout.
    bool WaitForReceived(size_t n, std::chrono::milliseconds timeout);
    // Block until the line is at this rate and stop bits (0: any), as the terminal reported
    // them to the unit, or the timeout.
    bool WaitForSetting(int32_t rate, uint16_t stopBits, std::chrono::milliseconds timeout);
    // Block until the unit has taken from the terminal every byte written to it before the
    // call and has had each one the line has carried, or the timeout. After the program has
    // ended, what the unit then holds is all it will ever get from it.
    bool WaitForLineTaken(std::chrono::milliseconds timeout);

  private:
    friend class UnitContext;
    struct Engine;

    SimConfig config_;
    std::string slavePath_;
    mutable std::mutex mu_;
    std::condition_variable changed_;
    std::map<uint8_t, Handler> handlers_;
    std::function<void(const Request&)> observer_;
    std::vector<std::function<void(const UnitStep&, UnitContext&)>> stepHooks_;
    bool present_ = true;
    size_t stepsBegun_ = 0;
    PendingFaults faults_;
    std::vector<ReceivedByte> received_;
    std::vector<Request> requests_;
    std::vector<SentReply> sent_;
    uint64_t written_ = 0;
    SimStats stats_;
    std::vector<UnitContext::TimerFn> posted_;
    uint64_t lineWanted_ = 0;
    uint64_t lineTaken_ = 0;
    std::unique_ptr<Engine> engine_;
    std::thread thread_;
};

// Pins the calling thread, and the threads and processes it starts afterwards, to the processor
// it runs on now. The unit's thread then shares that processor with the program and, waking
// ahead of ordinary work, runs the moment the program changes the line setting, before the
// program goes on: it sees every setting the program makes, however briefly it holds it (a set
// rate, a start frame, a switch within microseconds). Call it before starting the unit and the
// program. False when the system does not allow it.
bool ShareOneCore();

}  // namespace orvo::sim
