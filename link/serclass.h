#pragma once
// SerialClass: the program's only road to a unit. It opens one port with a line setting, sends
// bytes, and keeps every received byte in a 100000-byte ring that the receive thread TRead fills.
// All operations are for the user-interface thread unless a comment says otherwise.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "link/Clock.h"
#include "link/LineRate.h"
#include "link/PortOpenFailure.h"
#include "link/Trace.h"

namespace orvo {

class PortBackend;
struct LineSetting;

// Makes the port of an Open: the platform's OpenPortBackend unless a test hands in its own.
// Nullptr on failure, with the reason in *reason if given.
using PortOpener = std::function<std::unique_ptr<PortBackend>(
    const std::string& path, const LineSetting& line, std::string* reason)>;

// Where received bytes enter the ring: on the receive thread (the program), or on the caller's
// thread at each ring access (a scripted port of a test or fuzz target, whose reads never
// block), so that an open costs no thread.
enum class ReceiveMode { Thread, Caller };

inline constexpr uint32_t kRingSize = 100000;
inline constexpr uint32_t kChunkSize = 999;

// The receive-thread object: exists from a successful Open until Close, owns the port, the ring
// and the lock that guards the ring.
class TRead {
  public:
    // What the receive thread shares with the waiting user-interface thread, kept by the port
    // object across openings.
    struct WakeState {
        // The data listener is called once at least this many bytes wait in the ring.
        std::atomic<uint32_t> Threshold{1};
        // Tick count at which the last bytes entered the ring.
        std::atomic<uint32_t> LastArrival{0};
        // Bytes read from the port since the port object last took the count.
        std::atomic<uint64_t> Received{0};
    };

    // bytesPerSecond: what the line carries at its setting (0: unknown), so that the thread
    // can let the pieces of a long wait gather instead of waking for every one.
    TRead(std::unique_ptr<PortBackend> port, std::function<void()> onData, const TraceSink* trace,
          Clock& clock, WakeState* wake = nullptr, uint32_t bytesPerSecond = 0);
    ~TRead();
    TRead(const TRead&) = delete;
    TRead& operator=(const TRead&) = delete;

    void Start();  // starts the thread body Execute
    // Instead of Start: one turn of the thread's work on the calling thread, moving what the
    // port holds into the ring and noticing a hang-up. Does not block when the port's reads
    // do not.
    void Pump();
    void Stop();  // asks the thread to stop and waits for it; never blocks for long
    PortBackend& Port() { return *PortHandle; }

    // Ring access under Lock; none of them blocks on the port.
    uint32_t Count();
    uint32_t Take(uint8_t* out, uint32_t wanted);
    // Empties the ring; returns how many unread bytes went, and in *firstArrival (if given and
    // any went) the counter at which the oldest of them was read.
    uint32_t Clear(int64_t* firstArrival = nullptr);
    // The counter at which the port last gave bytes (0 before any). Does not block.
    int64_t LastArrivalCounter();
    // The unit is still sending an earlier answer: from now on, bytes that follow the last ones
    // within gapCounts belong to it and are dropped as they come (not counted as received),
    // until a quiet gap ends it. Does not block.
    void FollowLeftover(int64_t gapCounts);
    // Bytes that entered the ring since the open, and the counter of the first read at or
    // after `counter` (`counter` itself when none is logged). Do not block.
    uint64_t TotalIn();
    int64_t FirstArrivalAfter(int64_t counter);
    // Bytes dropped by FollowLeftover since the last call, and the counter of the last of
    // them. Does not block.
    uint64_t TakeLeftover(int64_t* lastArrival);
    // Drops the unread bytes that the port gave before the clock's counter reached `counter`
    // (read by the thread before then: bytes are stamped when they are read, one stamp for
    // each read); later ones stay. Returns how many went.
    uint32_t DropArrivedBefore(int64_t counter);
    // The line's new setting, for the gathering of long waits (see the constructor).
    void SetBytesPerSecond(uint32_t bytesPerSecond) { bytesPerSecond_.store(bytesPerSecond); }
    // Test hook: the ring's positions (RingRead, RingWrite).
    std::pair<uint32_t, uint32_t> Positions();
    bool HungUp() const { return hungUp_.load(); }
    // Test hook: the receive thread, to read its processor time.
    std::thread::native_handle_type NativeThread() { return thread_.native_handle(); }

  private:
    void Execute();
    // Moves one read of up to kChunkSize bytes, and no more than the ring has room for, into
    // the ring; the number read, 0 when the driver held none (or the ring is full), -1 when
    // the device is gone. `asked` is how many it asked for.
    int32_t ReadChunk(uint32_t& asked);
    // While the ring is full, blocks until a taker makes room or a stop is requested: the
    // bytes wait in the driver meanwhile instead of being dropped. False on a stop.
    bool WaitForRoom();
    void HangUp();
    // After the queue has been emptied: while the waiter needs many more bytes, sleeps until
    // shortly before the line can have carried them (at most a few ms). False on a stop.
    bool GatherPieces();

    std::unique_ptr<PortBackend> PortHandle;
    std::function<void()> onData_;
    const TraceSink* trace_;
    Clock& clock_;
    WakeState ownWake_;
    WakeState& wake_;
    std::atomic<uint32_t> bytesPerSecond_;
    std::thread thread_;
    std::atomic<bool> hungUp_{false};
    std::atomic<bool> stopRequested_{false};

    std::mutex Lock;
    // The receive thread waits on it, under Lock, for room in a full ring.
    std::condition_variable roomSignal_;
    bool roomWanted_ = false;
    uint32_t RingWrite = 0;
    uint32_t RingRead = 0;
    uint32_t RingCount = 0;
    std::unique_ptr<std::array<uint8_t, kRingSize>> Ring;
    std::array<uint8_t, kChunkSize> Chunk{};
    uint32_t ChunkLength = 0;
    // Under Lock: bytes that entered the ring and that left it (taken or cleared) since the
    // open, and the counter value at which each of the latest reads entered, with the number
    // of bytes in the ring's history before it, for DropArrivedBefore.
    uint64_t totalIn_ = 0;
    uint64_t totalOut_ = 0;
    struct Arrival {
        int64_t Counter = 0;
        uint64_t Before = 0;  // totalIn_ before this read
        uint64_t After = 0;   // totalIn_ after it
    };
    static constexpr size_t kArrivalLog = 64;
    std::array<Arrival, kArrivalLog> arrivals_{};
    size_t arrivalCount_ = 0;  // reads logged in all (the log keeps the last kArrivalLog)
    // Under Lock: the last read's counter, and the earlier answer being dropped as it comes.
    int64_t lastArrival_ = 0;
    bool leftoverBurst_ = false;
    int64_t leftoverGap_ = 0;
    uint64_t leftoverBytes_ = 0;
    int64_t leftoverLast_ = 0;
};

// How far a write may run ahead of the line: a Write waits until no more than this much of
// the earlier bytes' line time is still ahead before it hands its own to the driver. Long
// enough that a late wake-up of the writer leaves no idle line between two writes; short
// enough that progress shown and a CANCEL stay close to what the line has carried.
inline constexpr uint32_t kWriteLeadMs = 50;

// Longest wait of a request for a quiet line (ClearBuffer): within the 100 ms in which CANCEL
// and the signals must be heard.
inline constexpr uint32_t kQuietWaitMs = 50;

class SerialClass {
  public:
    explicit SerialClass(Clock& clock = SystemClock());
    virtual ~SerialClass();  // Close
    SerialClass(const SerialClass&) = delete;
    SerialClass& operator=(const SerialClass&) = delete;

    // Setters only store; the settings reach the port at the next Open. Do not block.
    void SetPort(uint16_t port) { PortNumber = port; }
    void SetBaud(int32_t baud) { BaudRate = baud; }
    void SetParity(char parity) { Parity = parity; }
    void SetDataBits(uint16_t bits) { DataBits = bits; }
    void SetStopBits(uint16_t bits) { StopBitCount = bits; }

    // Closes an open port, then opens COMn (through the port mapping) with the stored settings
    // and starts the receive thread. Blocks only for the open itself. True on success.
    // Virtual so that a test can stand in a port that refuses some line settings.
    virtual bool Open();
    // Waits until the line has carried what was written (WaitForLine without write turns; a
    // cut abandons it), stops the receive thread and gives the port back as it was found.
    // Blocks until the thread has ended (at most a few ms). Nothing when closed.
    void Close();
    bool IsOpen() const { return Opened != 0; }
    // Why the last Open failed: the device tried, the kind of fault and the platform's reason
    // (Fault None after a successful Open). Does not block.
    const PortOpenFailure& LastOpenFailure() const { return lastFailure_; }

    // Hands the bytes to the driver and returns once it holds them, without waiting for the
    // line to carry them: the link's clock keeps when the line will be idle (LineIdleAt), and
    // consecutive writes follow each other on the line without a gap. When the line still has
    // more than kWriteLeadMs of earlier bytes to carry, it first sleeps until it has not; a
    // driver that is full makes it wait for room, at most for twice the line time of what is
    // left plus a margin of seconds without progress. The write turn runs every few ms of
    // either wait. True when every byte went to a live port's driver. False at once on a
    // closed or failed port; false also when the port refuses the write, is gone or takes
    // nothing in that time (the port has then failed), or when CutWrite ended it (it has not;
    // what was still pending is then abandoned). What depends on the line having carried the
    // bytes waits for it: WaitForLine, ChangeBaud, Close, StartTimerAfterLine.
    bool WriteByte(uint8_t byte);
    bool Write(const uint8_t* data, uint32_t count);
    // Blocks until the line has carried every byte written: sleeps until LineIdleAt, then
    // waits until the driver reports it has sent everything (bounded as Write's wait; a
    // driver that still held bytes moves LineIdleAt to the moment it was seen empty). With
    // `turns` the write turn runs every few ms meanwhile, with the same rules as in Write.
    // True when it has; false on a closed port, a failure (the port has then failed) or a
    // cut (what was pending is abandoned).
    bool WaitForLine(bool turns);
    // Changes the rate of the open port without closing it (the stored rate too): waits until
    // the line has carried every byte written (exactly, not later than the clock's wake-up
    // error), applies the rate, and drops from the ring what the port gave before that moment
    // (it came at the former rate); what came after stays, so a reply that follows a request
    // at once is kept. At the rate the port has, nothing is done to the port or the ring, and
    // nothing is waited for. Blocks for the line time of what is pending. False when the port
    // is closed or failed, the wait was cut, or the port refused the rate: the port is then
    // closed, with the reason in LastOpenFailure.
    // With Input::Drop everything received is dropped after the change, the driver's input
    // queue and the ring, as an open would: for the end of an exchange, not for the rate its
    // reply comes at.
    enum class Input { Keep, Drop };
    bool ChangeBaud(int32_t baud, Input input = Input::Keep);
    // Ends a Write in progress at its next turn (within a few ms), without marking the port
    // failed: the CANCEL of a transfer. Thread-safe and async-signal-safe; does not block.
    // A call while no Write runs is forgotten by the next Write.
    void CutWrite() { cut_.store(true); }
    // Runs on the writing thread, every few ms while a Write waits for the line, so that a
    // window stays live and its CANCEL can call CutWrite. Set while closed; does not block.
    // While the turn runs, the write is still in progress: Open fails, Close only cuts the
    // write, and a further Write returns false at once, so nothing pulls the port from under it.
    void SetWriteTurn(std::function<void()> turn) { writeTurn_ = std::move(turn); }
    // The open port has failed: a write was refused, timed out or found the device gone, or
    // the receive thread saw the device hang up. Stays true after Close; the next Open clears
    // it. Every wait for the unit ends on it as on CANCEL. Does not block.
    bool PortFailed() const { return failed_ || (Reader && Reader->HungUp()); }
    // The device of the open port, or of the port last open, went away while it was open: it
    // hung up or vanished (an adapter pulled out, its cable cut). The device's path as COMn
    // opened it, or empty; kept after Close until an Open succeeds. Does not block.
    std::string WentAway();
    // The counter value (of the clock's high-resolution counter) at which the line will have
    // carried the last byte written, or has; the present counter when nothing was written
    // since the port was opened or its output purged. A pause "after the line is idle" counts
    // from here. Does not block.
    int64_t LineIdleAt();

    // Ring access; none blocks. ReadByte gives 0 on an empty ring.
    uint8_t ReadByte();
    void Read(uint8_t* data, uint32_t& count);
    uint32_t BytesAvailable();
    // Empties the ring before a request. What it drops came unasked (the rest of an earlier
    // answer, after an interrupted job or a replug) and is not counted as received. When bytes
    // came within the quiet gap (QuietGapCounts), or the port opened less than that ago, it
    // first waits for the gap to pass without bytes, at most kQuietWaitMs, dropping what
    // comes: on a quiet line that costs nothing, or the gap once after an open. A line still
    // busy then is noted (StillSending), and the rest of that answer is dropped as it comes.
    void ClearBuffer();
    // Drops what the port gave before the last write began, and counts none of it as
    // received: no answer to that write can have come before it (the rest of an earlier
    // answer, after an interrupted job). Returns how many went. Does not block.
    uint32_t DropUnasked();
    // The unit was still sending when the last request went: how many bytes of that earlier
    // answer came, and over how many ms (Bytes 0: the line was quiet). Does not block.
    struct Leftover {
        uint64_t Bytes = 0;
        uint32_t Ms = 0;
    };
    Leftover StillSending();
    // When a job has failed: if bytes still come without a quiet gap for kQuietWaitMs more,
    // the unit is still sending an earlier answer that was under way when the last request
    // went. What came since that request then counts as no received bytes, and StillSending
    // tells of it. Nothing is dropped: the failure stands as the frame rules found it. True
    // then. Blocks for at most kQuietWaitMs, and not at all on a quiet line.
    bool JudgeUnframedRun();
    // Abandons pending output; the line counts as idle from now, and the bytes it cannot yet
    // have carried no longer count as sent. Does not block.
    void PurgeTx();

    // One-shot millisecond timer; tick differences are taken modulo 2^32. Do not block.
    void StartTimer(uint32_t ms);
    // Arms the timer as if StartTimer(ms) had been called at tick count `start`.
    void StartTimerAt(uint32_t start, uint32_t ms);
    // Arms the timer to run out ms after the line has carried the last byte written (after
    // ms from now when it has): a reply's time-out counts from the end of its request.
    void StartTimerAfterLine(uint32_t ms);
    bool TimerExpired();
    // Milliseconds until TimerExpired becomes true (0 when it already is). Does not block.
    uint32_t TimerRemaining();
    // Blocks until more than ms milliseconds of ticks have passed; sleeps all but the last
    // fraction of a millisecond.
    void Delay(uint32_t ms);

    // Port mapping: COMn opens the path set here (a device given for this run), else
    // $ORVO_COMn, else what the stored-map lookup gives (the user's port map, asked at every
    // Open so that a map changed meanwhile counts), else the platform's own device for COMn
    // (/dev/ttyS(n-1) on Linux, \\.\COMn on Windows). Do not block beyond the lookup's small
    // file read.
    enum class PortSource { Given, Environment, Stored, Default };
    void MapPort(uint16_t port, std::string devicePath);
    // The lookup returns the stored device of COMn, or an empty string for none.
    void SetStoredPortLookup(std::function<std::string(uint16_t)> lookup);
    std::string DevicePath(uint16_t port, PortSource* source = nullptr) const;

    // Called on the receive thread whenever bytes have entered the ring (and on hang-up), so
    // that a wait of the user-interface thread can block instead of polling. Set while closed.
    void SetDataListener(std::function<void()> listener);
    // The listener is called only once at least `bytes` wait in the ring (1 by default; a
    // hang-up always calls it), so that a wait for a whole frame is not woken by every piece.
    // A waiter sets it, then tests BytesAvailable, then waits: no arrival is slept through.
    // Thread-safe; does not block.
    void SetWakeThreshold(uint32_t bytes) { wake_.Threshold.store(bytes == 0 ? 1 : bytes); }
    // Tick count at which bytes last entered the ring (0 before any). Does not block.
    uint32_t LastArrivalTick() const { return wake_.LastArrival.load(); }
    // Optional wire trace; costs nothing when unset. Set while closed.
    void SetTrace(TraceSink sink);
    // A receiver's verdict on a frame, as a line of the trace (nothing when unset). Does not
    // block beyond the sink's own write.
    void TraceFrame(std::string_view text);
    // Test seam: Open makes its port with opener (an empty one brings back the platform's);
    // with ReceiveMode::Caller no receive thread starts, and each ring access first moves
    // what the port holds into the ring. Set while closed. Does not block.
    void SetPortOpener(PortOpener opener, ReceiveMode mode = ReceiveMode::Thread);

    // The mode text handed to the line setup: "115200,N,8,2," for the start-up settings.
    std::string ModeText() const;

    uint16_t GetPort() const { return PortNumber; }
    int32_t GetBaud() const { return BaudRate; }
    uint16_t GetStopBits() const { return StopBitCount; }
    uint16_t GetDataBits() const { return DataBits; }
    char GetParity() const { return Parity; }
    Clock& GetClock() { return clock_; }
    // What the line carried at each setting since the object was made or ResetLineCounts: bytes
    // written to the port (less those a PurgeTx threw away before the line carried them) and
    // bytes read from it. Does not block.
    struct LineCount {
        uint64_t Sent = 0;
        uint64_t Received = 0;
    };
    std::map<LineRate, LineCount> LineCounts();
    void ResetLineCounts();

    // Test hook: the live receive-thread object, or nullptr when closed.
    TRead* GetReader() { return Reader.get(); }

  private:
    // The receive-thread object for a ring access, fed first in ReceiveMode::Caller; nullptr
    // when closed.
    TRead* Ring();
    // Sleeps until the line has at most `ahead` counts of bytes left to carry, running the
    // write turn every few ms when `turns`; false (with what is pending abandoned) when
    // CutWrite or a failure of the port ended it first.
    bool AwaitLineAhead(int64_t ahead, bool turns);
    // The port is in a write, or a wait for the line that runs the write turn: Open fails,
    // Close only cuts, a further Write returns false. Restores the flags however it ends.
    class WriteScope;
    // The open port has the stored setting (named by `mode`): the line time of a character,
    // the receive thread's pace, the line counts' key, the trace's Rate event.
    void TakeLineRate(const std::string& mode);
    // The quiet time that tells a line without bytes from the gaps inside an answer: four
    // characters, and no less than the 2 ms in which a UART's FIFO or the simulated unit hands
    // on a run of bytes; 17 ms on a USB adapter, whose chip hands received bytes on at its
    // latency timer (16 ms). The gap that ends an earlier answer being dropped is wider still
    // (5 ms at least), so that a late wake-up of the receive thread cannot end it.
    int64_t QuietGapCounts() const;
    // Bytes of an earlier answer no longer count as received.
    void Uncount(uint64_t bytes);

    Clock& clock_;
    std::unique_ptr<TRead> Reader;
    uint16_t Opened = 0;
    uint16_t PortNumber = 1;
    int32_t BaudRate = 9600;
    uint16_t DataBits = 8;
    uint16_t StopBitCount = 1;
    char Parity = 'N';
    uint32_t TimeoutMs = 0;
    uint32_t TimerStart = 0;

    bool failed_ = false;
    std::atomic<bool> cut_{false};
    bool writing_ = false;
    bool turnsLive_ = false;  // the port's waits run the write turn (not in Close)
    std::function<void()> writeTurn_;
    uint32_t bitsPerChar_ = 10;  // start, data, parity and stop bits of the open setting
    int64_t lineIdleAt_ = 0;     // counter at which the line has carried every byte; 0: idle
    bool unsent_ = false;        // written since the driver last said it had sent everything
    int32_t lastOpenBaud_ = 0;   // rate of the last successful Open, for the trace's Rate event
    PortOpenFailure lastFailure_;
    std::string drainNote_;  // the port's last remark on its drain, traced once
    std::string openPath_;   // the device the open port opened
    int64_t openedAt_ = 0;   // counter at the last successful Open
    bool adapter_ = false;   // the open port is a USB adapter
    // The earlier answer of StillSending: bytes, and the counters of its first and last.
    uint64_t leftoverBytes_ = 0;
    int64_t leftoverFirst_ = 0;
    int64_t leftoverLast_ = 0;
    int64_t lastWriteAt_ = 0;  // counter when the last write began
    uint64_t inAtWrite_ = 0;   // the ring's TotalIn then
    std::string wentAway_;     // see WentAway
    // The trace text of the last failed Open while nothing else was traced since, so that
    // the same failure tried again at once (start-up, then the command) is said once.
    std::string lastTracedFailure_;
    LineRate openRate_;  // the setting of the open port, for the line counts
    std::map<LineRate, LineCount> lineCounts_;
    std::map<uint16_t, std::string> portMap_;
    std::function<std::string(uint16_t)> storedLookup_;
    std::function<void()> dataListener_;
    TRead::WakeState wake_;
    TraceSink trace_;
    PortOpener opener_;
    ReceiveMode receiveMode_ = ReceiveMode::Thread;
};

}  // namespace orvo
