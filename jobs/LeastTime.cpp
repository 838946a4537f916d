#include "jobs/LeastTime.h"

#include <cmath>
#include <cstdio>
#include <map>

namespace orvo::jobs {

namespace {

constexpr int32_t kHighestUnprobedRate = 115200;
constexpr uint64_t kHeaderBytes = 9;
constexpr uint64_t kCrcBytes = 2;

// Stream update: set-baud frame (header, 3-byte rate, CRC-16), the sleep after it, the pause
// between the program frame's header and its payload.
constexpr uint64_t kSetBaudFrameBytes = kHeaderBytes + 3 + kCrcBytes;
constexpr double kSetBaudSleepS = 0.250;
constexpr double kHeaderPauseS = 0.500;
// Paced blocks: 256 image bytes and their CRC-16. Numbered blocks: number, 1024 bytes, CRC-16.
constexpr uint64_t kPacedBlock = 256;
constexpr uint64_t kNumberedBlock = 1024;
constexpr uint64_t kNumberedBlockWire = 2 + kNumberedBlock + kCrcBytes;
constexpr double kFinalWaitS = 1.5;
// User data: probes at 9600 then 115200, 750 ms allowed for each reply.
constexpr int32_t kFirstProbeRate = 9600;
constexpr double kProbeWaitS = 0.750;
constexpr uint16_t kUserDataStopBits = 2;

uint64_t CeilDiv(uint64_t n, uint64_t d) {
    return n / d + (n % d != 0 ? 1 : 0);
}

double EraseSeconds(int32_t eraseMs) {
    // Whole 100 ms steps; a negative time makes no wait.
    return eraseMs <= 0 ? 0.0 : (eraseMs / 100) * 0.1;
}

double BlockPauseSeconds(int32_t blockMs) {
    return blockMs <= 0 ? 0.0 : blockMs / 1000.0;
}

}  // namespace

JobPlan PlanStreamUpdate(const UpdateParams& p, uint64_t n) {
    JobPlan plan;
    const LineRate atDefault{p.BaudDefault, p.StopBits};
    LineRate rate{p.BaudProgram, p.StopBits};
    const bool tellRate =
        p.BaudProgram > kHighestUnprobedRate ? p.FastRateOpens : p.BaudProgram != p.BaudDefault;
    if (p.BaudProgram > kHighestUnprobedRate && !p.FastRateOpens) rate = atDefault;
    if (tellRate)
        plan.Steps.push_back({"set baud", atDefault, kSetBaudFrameBytes, 0, kSetBaudSleepS});
    plan.Steps.push_back({"header", rate, kHeaderBytes, 0, kHeaderPauseS});
    // The unit's acknowledgement is the shortest reply.
    plan.Steps.push_back({"image", rate, n + kCrcBytes, kHeaderBytes + kCrcBytes, 0});
    return plan;
}

JobPlan PlanPacedBlockUpdate(const UpdateParams& p, uint64_t n) {
    JobPlan plan;
    const uint64_t blocks = CeilDiv(n, kPacedBlock);
    plan.Steps.push_back({"start", {p.BaudDefault, p.StopBits}, kHeaderBytes, 0, 0});
    plan.Steps.push_back(
        {"erase", {p.BaudProgram, p.StopBits}, 0, 0, EraseSeconds(p.EraseTimeMs)});
    plan.Steps.push_back({"blocks",
                          {p.BaudProgram, p.StopBits},
                          n + kCrcBytes * blocks,
                          0,
                          double(blocks) * BlockPauseSeconds(p.BlockTimeMs)});
    return plan;
}

JobPlan PlanNumberedBlockUpdate(const UpdateParams& p, uint64_t n) {
    JobPlan plan;
    const uint64_t blocks = CeilDiv(n, kNumberedBlock);
    const LineRate rate{p.BaudProgram > kHighestUnprobedRate && !p.FastRateOpens
                            ? kHighestUnprobedRate
                            : p.BaudProgram,
                        p.StopBits};
    plan.Steps.push_back({"start", {p.BaudDefault, p.StopBits}, kHeaderBytes, 0, 0});
    plan.Steps.push_back({"erase", rate, 0, 0, EraseSeconds(p.EraseTimeMs)});
    plan.Steps.push_back(
        {"blocks", rate, blocks * kNumberedBlockWire, 0,
         double(blocks) * BlockPauseSeconds(p.BlockTimeMs) + (blocks > 0 ? kFinalWaitS : 0.0)});
    return plan;
}

namespace {

void AddDetection(JobPlan& plan, int32_t detectedBaud) {
    // The shortest probe reply: a header and the CRC of an empty payload.
    if (detectedBaud != kFirstProbeRate)
        plan.Steps.push_back(
            {"detect", {kFirstProbeRate, kUserDataStopBits}, kHeaderBytes, 0, kProbeWaitS});
    plan.Steps.push_back(
        {"detect", {detectedBaud, kUserDataStopBits}, kHeaderBytes, kHeaderBytes + kCrcBytes, 0});
}

}  // namespace

double JobPlan::LeastSeconds() const {
    double seconds = 0;
    for (const PlanStep& step : Steps)
        seconds += WireSeconds(step.BytesSent + step.BytesReceived, step.Rate) + step.PauseSeconds;
    return seconds;
}

uint64_t JobPlan::BytesSent() const {
    uint64_t n = 0;
    for (const PlanStep& step : Steps) n += step.BytesSent;
    return n;
}

uint64_t JobPlan::BytesReceived() const {
    uint64_t n = 0;
    for (const PlanStep& step : Steps) n += step.BytesReceived;
    return n;
}

LineRate JobPlan::MainRate() const {
    std::map<LineRate, uint64_t> bytes;
    for (const PlanStep& step : Steps) bytes[step.Rate] += step.BytesSent + step.BytesReceived;
    LineRate best;
    uint64_t most = 0;
    for (const auto& [rate, n] : bytes)
        if (n > most || best.Baud == 0) {
            best = rate;
            most = n;
        }
    return best;
}

JobPlan PlanUserDataSave(uint64_t dataBytes, int32_t detectedBaud) {
    JobPlan plan;
    AddDetection(plan, detectedBaud);
    plan.Steps.push_back({"read",
                          {detectedBaud, kUserDataStopBits},
                          kHeaderBytes,
                          kHeaderBytes + dataBytes + kCrcBytes,
                          0});
    return plan;
}

JobPlan PlanUserDataSend(uint64_t dataBytes, int32_t detectedBaud) {
    JobPlan plan;
    AddDetection(plan, detectedBaud);
    plan.Steps.push_back(
        {"write", {detectedBaud, kUserDataStopBits}, kHeaderBytes + dataBytes + kCrcBytes, 0, 0});
    return plan;
}

std::string EstimateText(const JobPlan& plan) {
    const double s = plan.LeastSeconds();
    char text[64];
    if (s < 10)
        std::snprintf(text, sizeof text, "about %.1f s at %d", s, plan.MainRate().Baud);
    else
        std::snprintf(text, sizeof text, "about %.0f s at %d", std::round(s),
                      plan.MainRate().Baud);
    return text;
}

}  // namespace orvo::jobs
