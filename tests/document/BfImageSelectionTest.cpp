#include "document/image/BfImageSelection.h"

#include <gtest/gtest.h>

namespace {

TEST(ImageSelectionTest, BelongsOnlyToTheImageItWasMadeOn) {
    BfImageSelection selection;
    EXPECT_FALSE(selection.HasSelection());
    EXPECT_EQ(selection.GetImageIndex(), 2);
    // Index 2 is "neither image": a fresh selection is still not selected there.
    for (int32_t index : {0, 1, 2}) EXPECT_FALSE(selection.IsSelectedAt(index)) << index;

    selection.SetRect(1, XpRectTemplate<long>(10, 20, 30, 40));
    EXPECT_TRUE(selection.HasSelection());
    EXPECT_FALSE(selection.IsSelectedAt(0));
    EXPECT_TRUE(selection.IsSelectedAt(1));
    EXPECT_EQ(selection.GetRect(), XpRectTemplate<long>(10, 20, 30, 40));

    // The document turns a selection with its image through the reference.
    selection.GetRect().RotateRect(1, 100, 50);
    EXPECT_EQ(selection.GetRect(), XpRectTemplate<long>(20, 70, 40, 90));
}

}  // namespace
