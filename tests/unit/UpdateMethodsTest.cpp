// The table of update methods: what each BlockTransfer value selects, and the size rule.

#include <gtest/gtest.h>

#include "update/UpdateMethods.h"

namespace orvo {
namespace {

TEST(UpdateMethods, BlockTransferValues_SelectTheirRows) {
    struct Case {
        int32_t BlockTransfer;
        UpdateMethod Method;
        uint64_t MaxImage;
        bool Confirmed;
    };
    const Case cases[] = {{0, UpdateMethod::Stream, 0xFFFFFF, true},
                          {1, UpdateMethod::PacedBlocks, 0xFFFF, false},
                          {2, UpdateMethod::NumberedBlocks, 0xFFFFull * 1024, false},
                          {3, UpdateMethod::NumberedBlocksAlt, 0xFFFFull * 1024, false}};
    for (const Case& c : cases) {
        const UpdateMethodRow* row = FindUpdateMethod(c.BlockTransfer);
        ASSERT_NE(row, nullptr) << c.BlockTransfer;
        EXPECT_EQ(row->Method, c.Method) << c.BlockTransfer;
        EXPECT_EQ(row->MaxImage, c.MaxImage) << c.BlockTransfer;
        EXPECT_EQ(row->Confirmed, c.Confirmed) << c.BlockTransfer;
    }
    for (const int32_t none : {-1, 4, 100}) {
        EXPECT_EQ(FindUpdateMethod(none), nullptr) << none;
        EXPECT_TRUE(PlanUpdate({.BlockTransfer = none}, 1000).Steps.empty()) << none;
    }
}

TEST(UpdateMethods, FirmwareSizeRule_EmptyFitsAndOneOver) {
    EXPECT_EQ(JudgeFirmwareSize(0, 0xFFFF), FirmwareFit::Empty);
    EXPECT_EQ(JudgeFirmwareSize(1, 0xFFFF), FirmwareFit::Fits);
    EXPECT_EQ(JudgeFirmwareSize(0xFFFF, 0xFFFF), FirmwareFit::Fits);
    EXPECT_EQ(JudgeFirmwareSize(0x10000, 0xFFFF), FirmwareFit::TooLarge);
}

}  // namespace
}  // namespace orvo
