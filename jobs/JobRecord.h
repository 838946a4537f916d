#pragma once
// The record of one job on one port: what was sent where, how long it took against the least
// time the protocol allows, what went wrong. Written as one JSON object per line (JSON Lines).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jobs/LeastTime.h"

namespace orvo::jobs {

struct RateUse {
    LineRate Rate;
    uint64_t Sent = 0;
    uint64_t Received = 0;
};

struct JobRecord {
    std::string Time;  // UTC, ISO 8601, when the job began
    std::string Host;
    std::string Port;     // as the technician named it: COM3 or a device path
    std::string Device;   // the device the port opens
    std::string Command;  // "update", "userdata save", ...
    std::optional<std::string> Unit;
    std::vector<std::pair<std::string, int64_t>> UnitValues;  // the unit's INI values used
    std::optional<std::string> File;
    std::optional<uint64_t> Size;
    std::optional<std::string> Sha256;
    std::optional<std::string> Version;  // the unit's text: its answer to VERSION
    std::optional<uint32_t> UnitIndex;   // a station's unit: its count on the port, from 1
    std::vector<RateUse> Rates;
    uint64_t BytesSent = 0;
    uint64_t BytesReceived = 0;
    double WallSeconds = 0;
    std::optional<double> LeastSeconds;
    uint32_t Resends = 0;
    uint32_t RetryErrors = 0;
    uint32_t CrcErrors = 0;
    std::vector<std::string> Messages;
    // The lines the command line printed under those messages: what failed in more words (the
    // reply that came, the adapter that went away), and notes on how the job ran (the rate
    // used where the port refused one).
    std::vector<std::string> Details;
    // The unit itself confirmed the job: a reply it sent with good checksums (version, screen,
    // user data read) or the stream update's acknowledgement. False for what no answer follows
    // (paced and numbered updates, the user data send, the probe) and for every failure.
    bool Confirmed = false;
    std::string Result;
    int ExitStatus = 0;

    // Wall time over least time, when both are known and the least time is not zero.
    std::optional<double> Ratio() const;
};

// One line of JSON, without the line end: snake_case keys, numbers as numbers, absent values as
// null, control characters escaped, bytes that are not UTF-8 replaced.
std::string ToJsonLine(const JobRecord& record);

// Appends the record and a line end with one write, so that several writers on descriptors
// opened with O_APPEND never interleave inside a record. Onto a fifo (a log collector) the
// record waits at most 100 ms for room for all of it, and goes in whole or not at all: a
// reader that has stopped reading gives false with EAGAIN, and nothing of the record went in
// (unless another program wrote between). False when the write failed or was short.
bool AppendRecord(int fd, const JobRecord& record);

// "2026-12-21T01:02:03.456Z".
std::string UtcTimestamp(std::chrono::system_clock::time_point when);
// "20261221T010203Z": to the second, fit for a file name.
std::string CompactUtcTimestamp(std::chrono::system_clock::time_point when);
std::string HostName();

// "Took 26.1 s (least 25.3 s); line use 11200 B/s of 11520 B/s (97%); sent 267 kB, received 11 B,
// resends 0, retry errors 0, checksum errors 0": the end-of-job line of the command line.
std::string SummaryText(const JobRecord& record);

}  // namespace orvo::jobs
