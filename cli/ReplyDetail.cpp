#include "cli/ReplyDetail.h"

#include <algorithm>
#include <string>

#include "link/UnitTypes.h"

namespace orvo::cli {

namespace {

constexpr size_t kKept = 4;  // a baud detection makes two waits; nothing needs more

std::string At(const ReplyAttempt& a) {
    return " at " + std::to_string(a.Baud) + " baud";
}

bool Silent(const ReplyAttempt& a) {
    return a.Result == FrameResult::NoHeader && a.Arrived == 0;
}

std::string Bytes(uint32_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// What one wait saw, as a phrase: "no answer at all within 1000 ms at 115200 baud".
std::string Describe(const ReplyAttempt& a) {
    switch (a.Result) {
        case FrameResult::NoHeader:
            if (a.Arrived == 0)
                return "no answer at all within " + std::to_string(a.TimeoutMs) + " ms" + At(a);
            return Bytes(a.Arrived) + At(a) +
                   " that were no frame (a frame begins with 9 "
                   "header bytes)";
        case FrameResult::BadSync:
            return "bytes that were no frame" + At(a) + " (a frame begins with AA 55)";
        case FrameResult::BadHeaderCrc:
            return "an answer with a bad checksum" + At(a) + " (its header's CRC-8)";
        case FrameResult::BadPayloadCrc:
            return "an answer with a bad checksum" + At(a) + " (the CRC-16 of its " +
                   Bytes(a.Announced) + " of payload)";
        case FrameResult::TooLong:
            return "an answer too long: command " + std::to_string(a.Command) + " announces " +
                   Bytes(a.Announced) + " of payload, room for " + std::to_string(a.Capacity);
        case FrameResult::PayloadTimeout:
            return "an answer that stopped short: " + std::to_string(a.Arrived) + " of its " +
                   Bytes(a.Announced + 11) + " came" + At(a);
        case FrameResult::Ok:
            return "an answer with command " + std::to_string(a.Command) +
                   ", which does not answer this request";
        default:
            return "";
    }
}

std::string Capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
    return text;
}

}  // namespace

void ReplyWatch::Note(const ReplyAttempt& attempt) {
    // An accepted frame closes what came before it: a later failure is told on its own.
    if (attempt.Result == FrameResult::Ok) attempts_.clear();
    if (attempts_.size() == kKept) attempts_.erase(attempts_.begin());
    attempts_.push_back(attempt);
}

std::string ReplyWatch::TakeDetail(bool unitTypeSetsRates, std::string_view unitType,
                                   std::string_view silentNote) {
    std::vector<ReplyAttempt> failed;
    for (const ReplyAttempt& a : attempts_)
        if (a.Result != FrameResult::Ok && a.Result != FrameResult::Cancelled) failed.push_back(a);
    // A frame that was accepted but is the answer to something else.
    if (failed.empty() && !attempts_.empty() && attempts_.back().Result == FrameResult::Ok)
        failed.push_back(attempts_.back());
    attempts_.clear();
    if (failed.empty()) return "";

    // The other types' units, with the type each needs (a name of none counts as the default).
    const UnitTypeRow* used = FindUnitType(unitType);
    if (!used) used = &kUnitTypes[0];
    std::string otherType;
    for (const UnitTypeRow& row : kUnitTypes)
        if (&row != used)
            otherType +=
                " A " + std::string(row.Models) + " unit needs --unit-type " + row.Name + ".";
    if (std::all_of(failed.begin(), failed.end(), Silent)) {
        std::string rates;
        for (size_t i = 0; i < failed.size(); ++i)
            rates += (i == 0 ? "" : " or ") + std::to_string(failed[i].Baud);
        std::string text = "No answer at all within " + std::to_string(failed[0].TimeoutMs) +
                           " ms at " + rates + " baud: is the cable in and the unit switched on?";
        if (unitTypeSetsRates) text += otherType;
        if (!silentNote.empty()) text.append("\n").append(silentNote);
        return text;
    }
    std::string text;
    for (const ReplyAttempt& a : failed) text += (text.empty() ? "" : "; ") + Describe(a);
    text = Capitalised(text) + ".";
    // An answer at another rate than the one listened at arrives as bytes of no frame.
    const ReplyAttempt& last = failed.back();
    const bool garbled = last.Result == FrameResult::NoHeader ||
                         last.Result == FrameResult::BadSync ||
                         last.Result == FrameResult::BadHeaderCrc;
    if (unitTypeSetsRates && garbled) text += otherType;
    return text + " --trace FILE records the bytes.";
}

}  // namespace orvo::cli
