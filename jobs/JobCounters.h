#pragma once
// What the protocols count while a job runs, beside the bytes the link counts: the unit's
// requests to send again, the replies that were not understood, and the frames refused for a
// checksum. One per program, reset by the front end when a job begins.

#include <cstdint>
#include <optional>

namespace orvo::jobs {

struct JobCounters {
    uint32_t Resends = 0;      // accepted requests of the unit to send blocks again
    uint32_t RetryErrors = 0;  // replies during a numbered update that were not a request
    uint32_t CrcErrors = 0;    // frames refused for a wrong CRC-8 or CRC-16
    // The payload length a user data reply announced, once its header has come.
    std::optional<uint64_t> AnnouncedBytes;
};

}  // namespace orvo::jobs
