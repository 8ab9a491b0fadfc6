#include "quenor/core/QnRect.h"

#include <gtest/gtest.h>

namespace vexo_quenor {
namespace {

using R = QnRectT<int>;

struct FitCase {
    R rect;
    R target;
    bool fill;
    R expected;
};

TEST(QnRectTest, AspectFitAndFillTable) {
    const FitCase cases[] = {
        // 400 x 300 into a square: full width, centred vertically.
        {R(0, 0, 400, 300), R(0, 0, 1000, 1000), false, R(0, 125, 1000, 875)},
        // The same over a square: full height, 1333 wide, left edge halved toward zero.
        {R(0, 0, 400, 300), R(0, 0, 1000, 1000), true, R(-166, 0, 1167, 1000)},
        // Tall into wide: full height.
        {R(0, 0, 300, 400), R(10, 20, 1010, 520), false, R(10 + (1000 - 375) / 2, 20, 10 + 312 + 375, 520)},
        // Same aspect ratio: both give the target itself.
        {R(5, 5, 45, 35), R(0, 0, 400, 300), false, R(0, 0, 400, 300)},
        {R(5, 5, 45, 35), R(0, 0, 400, 300), true, R(0, 0, 400, 300)},
        // Large sizes whose products overflow 32 bits.
        {R(0, 0, 60000, 40000), R(0, 0, 60000, 60000), false, R(0, 10000, 60000, 50000)},
        // No aspect ratio: collapses to the target's centre instead of dividing by zero.
        {R(0, 0, 0, 300), R(0, 0, 100, 50), false, R(50, 25, 50, 25)},
        {R(0, 0, 300, 0), R(0, 0, 100, 50), true, R(50, 25, 50, 25)},
    };
    for (const auto& c : cases) {
        R r = c.rect;
        if (c.fill)
            r.AspectFillInto(c.target);
        else
            r.AspectFitInto(c.target);
        EXPECT_EQ(r, c.expected) << "fill=" << c.fill << " got " << r.left << "," << r.top << "," << r.right << ","
                                 << r.bottom;
    }
}

TEST(QnRectTest, GeometryOperations) {
    R r(10, 20, 30, 60);
    EXPECT_EQ(r.Width(), 20);
    EXPECT_EQ(r.Height(), 40);
    EXPECT_EQ(r.CenterX(), 20);
    EXPECT_EQ(r.Size().width, 20);
    EXPECT_EQ(r.Size().height, 40);
    EXPECT_EQ(R(-3, -3, 0, 0).CenterX(), -1);  // halving rounds toward zero

    R a = r;
    a.Inflate(1, 2, 3, 4);
    EXPECT_EQ(a, R(9, 18, 33, 64));
    a.Deflate(1, 2, 3, 4);
    EXPECT_EQ(a, r);
    a.Inflate(5);
    EXPECT_EQ(a, R(5, 15, 35, 65));
    a.Deflate(5, 0);
    EXPECT_EQ(a, R(10, 15, 30, 65));
    a.Offset(-10, 5);
    EXPECT_EQ(a, R(0, 20, 20, 70));
}

TEST(QnRectTest, InsideAndPointTests) {
    EXPECT_FALSE(R(0, 0, 100, 50).IsInside(QnSizeT<int>{100, 50}));
    EXPECT_TRUE(R(0, 0, 99, 49).IsInside(QnSizeT<int>{100, 50}));
    EXPECT_TRUE(R(1, 1, 5, 5).IsInside(R(0, 0, 5, 5)));
    EXPECT_FALSE(R(-1, 1, 5, 5).IsInside(R(0, 0, 5, 5)));

    const R r(0, 0, 10, 10);
    EXPECT_TRUE(r.PtInRect(0, 0));
    EXPECT_TRUE(r.PtInRect(QnPointT<int>{9, 9}));
    EXPECT_FALSE(r.PtInRect(10, 5));  // right is exclusive
    EXPECT_FALSE(r.PtInRect(5, 10));
}

}  // namespace
}  // namespace vexo_quenor
