#include "update/UpdateMethods.h"

#include <array>

#include "link/Frame.h"
#include "update/UpdateForm.h"

namespace orvo {

namespace {
// clang-format off
constexpr std::array kMethods{
    UpdateMethodRow{UpdateMethod::Stream, 0, "stream", "the stream update",
                    kStreamMaxImage, jobs::PlanStreamUpdate,
                    [](TUpdateScreen& s) { s.StreamUpdate(); }, true},
    UpdateMethodRow{UpdateMethod::PacedBlocks, 1, "paced blocks", "the paced block update",
                    kPacedMaxImage, jobs::PlanPacedBlockUpdate,
                    [](TUpdateScreen& s) { s.PacedBlockUpdate(); }, false},
    UpdateMethodRow{UpdateMethod::NumberedBlocks, 2, "numbered blocks",
                    "the numbered block update", kNumberedMaxImage, jobs::PlanNumberedBlockUpdate,
                    [](TUpdateScreen& s) { s.NumberedBlockUpdate(Command::NumberedBlocks); },
                    false},
    UpdateMethodRow{UpdateMethod::NumberedBlocksAlt, 3, "numbered blocks",
                    "the numbered block update", kNumberedMaxImage, jobs::PlanNumberedBlockUpdate,
                    [](TUpdateScreen& s) { s.NumberedBlockUpdate(Command::NumberedBlocksAlt); },
                    false},
};
// clang-format on
}  // namespace

std::span<const UpdateMethodRow> UpdateMethods() {
    return kMethods;
}

const UpdateMethodRow* FindUpdateMethod(int32_t blockTransfer) {
    for (const UpdateMethodRow& row : kMethods)
        if (row.BlockTransfer == blockTransfer) return &row;
    return nullptr;
}

jobs::JobPlan PlanUpdate(const jobs::UpdateParams& params, uint64_t imageBytes) {
    const UpdateMethodRow* method = FindUpdateMethod(params.BlockTransfer);
    return method ? method->Plan(params, imageBytes) : jobs::JobPlan{};
}

}  // namespace orvo
