#include "jobs/JobRecord.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "platform/Files.h"

namespace orvo::jobs {

namespace {

using json = nlohmann::ordered_json;

template <typename T>
json OrNull(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

}  // namespace

std::optional<double> JobRecord::Ratio() const {
    if (!LeastSeconds || *LeastSeconds <= 0) return std::nullopt;
    return WallSeconds / *LeastSeconds;
}

std::string ToJsonLine(const JobRecord& r) {
    json unitValues = nullptr;
    if (!r.UnitValues.empty()) {
        unitValues = json::object();
        for (const auto& [key, value] : r.UnitValues) unitValues[key] = value;
    }
    json rates = json::array();
    for (const RateUse& use : r.Rates)
        rates.push_back({{"baud", use.Rate.Baud},
                         {"data_bits", use.Rate.DataBits},
                         {"parity", std::string(1, use.Rate.Parity)},
                         {"stop_bits", use.Rate.StopBits},
                         {"bytes_sent", use.Sent},
                         {"bytes_received", use.Received}});
    const json object = {{"time", r.Time},
                         {"host", r.Host},
                         {"port", r.Port},
                         {"device", r.Device},
                         {"command", r.Command},
                         {"unit", OrNull(r.Unit)},
                         {"unit_values", unitValues},
                         {"file", OrNull(r.File)},
                         {"size", OrNull(r.Size)},
                         {"sha256", OrNull(r.Sha256)},
                         {"version", OrNull(r.Version)},
                         {"unit_index", OrNull(r.UnitIndex)},
                         {"rates", rates},
                         {"bytes_sent", r.BytesSent},
                         {"bytes_received", r.BytesReceived},
                         {"wall_s", r.WallSeconds},
                         {"least_s", OrNull(r.LeastSeconds)},
                         {"ratio", OrNull(r.Ratio())},
                         {"resends", r.Resends},
                         {"retry_errors", r.RetryErrors},
                         {"crc_errors", r.CrcErrors},
                         {"messages", r.Messages},
                         {"details", r.Details},
                         {"confirmed", r.Confirmed},
                         {"result", r.Result},
                         {"exit_status", r.ExitStatus}};
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool AppendRecord(int fd, const JobRecord& record) {
    // Within the 100 ms that a signal may wait for an answer.
    constexpr uint32_t kRoomWaitMs = 100;
    const std::string line = ToJsonLine(record) + "\n";
    return platform::WriteUnlessFull(fd, line.data(), line.size(), 0, kRoomWaitMs);
}

namespace {
std::tm Utc(std::time_t seconds) {
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    return utc;
}
}  // namespace

std::string CompactUtcTimestamp(std::chrono::system_clock::time_point when) {
    const std::tm utc = Utc(std::chrono::system_clock::to_time_t(when));
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

std::string UtcTimestamp(std::chrono::system_clock::time_point when) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::tm utc = Utc(static_cast<std::time_t>(ms / 1000));
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

std::string HostName() {
    return platform::HostName();
}

std::string SummaryText(const JobRecord& r) {
    char text[256];
    std::string line;
    std::snprintf(text, sizeof text, "Took %.1f s", r.WallSeconds);
    line += text;
    if (r.LeastSeconds) {
        std::snprintf(text, sizeof text, " (least %.1f s)", *r.LeastSeconds);
        line += text;
    }
    // Line use: the bytes of the busiest setting against what that setting carries.
    const RateUse* busiest = nullptr;
    for (const RateUse& use : r.Rates)
        if (!busiest || use.Sent + use.Received > busiest->Sent + busiest->Received)
            busiest = &use;
    if (busiest && r.WallSeconds > 0) {
        const double capacity = busiest->Rate.CharsPerSecond();
        // The one line cannot have carried more than its setting allows: a figure above it
        // would only tell of bytes counted that never went.
        const double used =
            std::min(double(r.BytesSent + r.BytesReceived) / r.WallSeconds, capacity);
        std::snprintf(text, sizeof text, "; line use %.0f B/s of %.0f B/s at %d (%.0f%%)", used,
                      capacity, busiest->Rate.Baud, capacity > 0 ? 100 * used / capacity : 0.0);
        line += text;
    }
    std::snprintf(
        text, sizeof text,
        "; sent %llu B, received %llu B, resends %u, retry errors %u, checksum errors %u",
        static_cast<unsigned long long>(r.BytesSent),
        static_cast<unsigned long long>(r.BytesReceived), r.Resends, r.RetryErrors, r.CrcErrors);
    line += text;
    return line;
}

}  // namespace orvo::jobs
