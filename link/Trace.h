#pragma once
// Wire trace: the link reports every open, close, rate change, write and received chunk to an
// optional sink. With no sink set nothing is formatted.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orvo {

enum class TraceEvent {
    Open,
    OpenFailed,
    Close,
    Rate,
    Write,
    Read,
    Hangup,
    WriteFailed,
    Frame,
    Note
};

// Called on the thread that caused the event (the receive thread for Read and Hangup).
// `text` is the mode text for Open/Rate, the mode text, device path and reason for OpenFailed,
// a hex dump for Write/Read, and nothing for Close, Hangup and WriteFailed (the write before
// it was refused, timed out or found the device gone). Frame carries a receiver's reason for
// refusing a reply (one the message box only calls "Timeout/Error Receiving Data!"); Note
// how the link judged the port or the line (a driver's status it no longer believes, bytes of
// an earlier answer dropped).
using TraceSink = std::function<void(uint32_t tickMs, TraceEvent event, std::string_view text)>;

// "12 34 AB" for the given bytes.
std::string HexDump(const uint8_t* data, uint32_t length);
std::string_view TraceEventName(TraceEvent event);

// A sink that writes one line per event to a file descriptor: "   1234 ms  WRITE  AA 55 ..".
// Once a write fails (a full disk, or a pipe or fifo that nobody reads, EAGAIN) nothing more
// is written, and onFailure, when given, runs once with the errno, on the thread whose event
// could not be written. A pipe keeps `reserve` bytes free for its other writers (the trace on
// stderr leaves room for the program's own messages). A line waits at most a few ms for room.
TraceSink MakeFdTraceSink(int fd, std::function<void(int error)> onFailure = {},
                          size_t reserve = 0);

}  // namespace orvo
