#include "link/Trace.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/Files.h"

namespace orvo {

std::string HexDump(const uint8_t* data, uint32_t length) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    if (length == 0) return text;
    text.reserve(static_cast<size_t>(length) * 3 - 1);
    for (uint32_t i = 0; i < length; ++i) {
        if (i != 0) text.push_back(' ');
        text.push_back(kDigits[data[i] >> 4]);
        text.push_back(kDigits[data[i] & 0x0F]);
    }
    return text;
}

std::string_view TraceEventName(TraceEvent event) {
    switch (event) {
        case TraceEvent::Open:
            return "OPEN";
        case TraceEvent::OpenFailed:
            return "FAIL";
        case TraceEvent::Close:
            return "CLOSE";
        case TraceEvent::Rate:
            return "RATE";
        case TraceEvent::Write:
            return "WRITE";
        case TraceEvent::Read:
            return "READ";
        case TraceEvent::Hangup:
            return "HANGUP";
        case TraceEvent::Frame:
            return "FRAME";
        case TraceEvent::WriteFailed:
            return "WFAIL";
        case TraceEvent::Note:
            return "NOTE";
    }
    return "?";
}

TraceSink MakeFdTraceSink(int fd, std::function<void(int error)> onFailure, size_t reserve) {
    // How long one line may wait for a slow reader before the trace is given up.
    constexpr uint32_t kRoomWaitMs = 50;
    // Shared by the copies of the sink; the receive thread and the user-interface thread both
    // write through it.
    auto failed = std::make_shared<std::atomic<bool>>(false);
    return [fd, failed, reserve, onFailure = std::move(onFailure)](
               uint32_t tickMs, TraceEvent event, std::string_view text) {
        if (failed->load()) return;
        char head[40];
        const std::string_view name = TraceEventName(event);
        const int n = std::snprintf(head, sizeof head, "%7u ms  %-6.*s ", tickMs,
                                    static_cast<int>(name.size()), name.data());
        std::string line(head, static_cast<size_t>(n));
        line.append(text);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        line.push_back('\n');
        // One write per line keeps lines whole when several writers share the descriptor.
        if (!platform::WriteUnlessFull(fd, line.data(), line.size(), reserve, kRoomWaitMs)) {
            const int error = errno;
            if (!failed->exchange(true) && onFailure) onFailure(error);
        }
    };
}

}  // namespace orvo
