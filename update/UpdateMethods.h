#pragma once
// The update methods, one row each: what the configuration's BlockTransfer value selects, what
// the method is called, the largest image its start frame can announce, its least time, the
// runner of TUpdateScreen that carries it out, and whether the unit confirms it. The update
// window, the least time, the command line's job check and help, and the timing programs all
// read this table; a new method is its runner's file and one row here.

#include <cstdint>
#include <span>

#include "jobs/LeastTime.h"

namespace orvo {

class TUpdateScreen;

enum class UpdateMethod { Stream, PacedBlocks, NumberedBlocks, NumberedBlocksAlt };

struct UpdateMethodRow {
    UpdateMethod Method;
    int32_t BlockTransfer;  // the configuration's key
    const char* Name;       // "numbered blocks", as the help lists a model's method
    const char* Title;      // "the numbered block update", as a refusal names it
    uint64_t MaxImage;
    jobs::JobPlan (*Plan)(const jobs::UpdateParams& params, uint64_t imageBytes);
    void (*Run)(TUpdateScreen& screen);
    // Whether the unit answers the whole transfer (otherwise it stays silent or only asks
    // for blocks again, and success means every byte went to a live port).
    bool Confirmed;
};

// Every method, in the order of their BlockTransfer values. Does not block.
std::span<const UpdateMethodRow> UpdateMethods();

// The row of a BlockTransfer value; nullptr for a value that selects no method. Does not block.
const UpdateMethodRow* FindUpdateMethod(int32_t blockTransfer);

// The least time of an update of `imageBytes` bytes; an empty plan for a BlockTransfer value
// that selects no method. Does not block.
jobs::JobPlan PlanUpdate(const jobs::UpdateParams& params, uint64_t imageBytes);

// The firmware size rule: an image holds bytes, and no more than its method can announce.
enum class FirmwareFit { Fits, Empty, TooLarge };
constexpr FirmwareFit JudgeFirmwareSize(uint64_t bytes, uint64_t maxImage) {
    if (bytes == 0) return FirmwareFit::Empty;
    return bytes <= maxImage ? FirmwareFit::Fits : FirmwareFit::TooLarge;
}

}  // namespace orvo
