#pragma once
// The least time a job allows: the wire time of every byte at the line setting it travels at,
// plus the pauses and waits the protocol prescribes. The unit's own work (programming, reading
// its memory) is not known to the program and is not counted.

#include <cstdint>
#include <string>
#include <vector>

#include "link/LineRate.h"

namespace orvo::jobs {

// One stretch of a job at one line setting: what goes each way, and the pause it ends with.
struct PlanStep {
    std::string Phase;
    LineRate Rate;
    uint64_t BytesSent = 0;
    uint64_t BytesReceived = 0;
    double PauseSeconds = 0;
};

struct JobPlan {
    std::vector<PlanStep> Steps;

    // The least time: every step's bytes one after the other at its rate, plus its pause.
    double LeastSeconds() const;
    uint64_t BytesSent() const;
    uint64_t BytesReceived() const;
    // The setting that carries the most bytes (the one a technician would name).
    LineRate MainRate() const;
};

// What a firmware update's plan depends on: the chosen unit's values after the programming baud
// choice (Program is BaudProgram, or BaudDefault with the override).
struct UpdateParams {
    int32_t BlockTransfer = 0;
    int32_t BaudDefault = 0;
    int32_t BaudProgram = 0;
    uint16_t StopBits = 1;
    int32_t EraseTimeMs = 0;
    int32_t BlockTimeMs = 0;
    // Whether the port opens at a programming rate above 115200 (unknown before the update
    // runs: true assumes it does).
    bool FastRateOpens = true;
};

// The traffic of an update of an image of `imageBytes` bytes by each update method (the
// update methods' table, update/UpdateMethods.h, names the one of a BlockTransfer value).
JobPlan PlanStreamUpdate(const UpdateParams& params, uint64_t imageBytes);
JobPlan PlanPacedBlockUpdate(const UpdateParams& params, uint64_t imageBytes);
JobPlan PlanNumberedBlockUpdate(const UpdateParams& params, uint64_t imageBytes);

// The traffic of a user data save or send of `dataBytes` bytes with the unit found at
// `detectedBaud` (9600, or 115200 after a probe at 9600 went unanswered).
JobPlan PlanUserDataSave(uint64_t dataBytes, int32_t detectedBaud);
JobPlan PlanUserDataSend(uint64_t dataBytes, int32_t detectedBaud);

// "about 25 s at 115200": the least time rounded to whole seconds (tenths below 10 s) and the
// main rate.
std::string EstimateText(const JobPlan& plan);

}  // namespace orvo::jobs
