/*
 * Checks rectangle arithmetic on whole numbers: fitting, centring, quarter turns, hit tests,
 * intersection and normalising. Most geometry cases sit in one table, where each row runs a small
 * function and its result is compared edge by edge with values worked out by hand. The separate
 * tests cover reversed and touching rectangles and the basic operations. Integer division cuts off
 * fractions, and several expected values depend on that.
 */
#include "platform/geometry/XpRect.h"

#include <gtest/gtest.h>

namespace {

using Rect = XpRectTemplate<long>;
using Size = XpSizeTemplate<long>;
using Point = XpPointTemplate<long>;

// Turns the edges into text so that a failing row prints both rectangles in full.
std::string Str(const Rect& r)
{
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}

// One row per worked example: the operation, its inputs and the expected edges.
struct GeoCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    Rect (*run)();
    Rect expected;
};

Rect Fit(bool outside, long w, long h, long bw, long bh)
{
    // The -1 values would show up in the result if the fit function left an output unset, for
    // example on its early exit for a zero size.
    long ow = -1, oh = -1;
    if (outside)
        Rect::GetFitRectOutside(w, h, bw, bh, &ow, &oh);
    else
        Rect::GetFitRect(w, h, bw, bh, &ow, &oh);
    return Rect(0, 0, ow, oh);
}

// Fitting keeps the aspect ratio. 400x300 inside 200x200 is limited by the width, giving 200 * 300
// / 400 = 150 as height; outside, the height is the limit and 200 * 400 / 300 = 266.67 becomes
// 266.
const GeoCase kCases[] = {
    {"fit inside 400x300 in 200x200", [] { return Fit(false, 400, 300, 200, 200); }, Rect(0, 0, 200, 150)},
    {"fit outside 400x300 over 200x200", [] { return Fit(true, 400, 300, 200, 200); }, Rect(0, 0, 266, 200)},
    {"fit inside tall aspect", [] { return Fit(false, 300, 400, 200, 200); }, Rect(0, 0, 150, 200)},
    {"fit outside tall aspect", [] { return Fit(true, 300, 400, 200, 200); }, Rect(0, 0, 200, 266)},
    {"fit inside h 0", [] { return Fit(false, 400, 0, 200, 200); }, Rect()},
    {"fit inside box height 0", [] { return Fit(false, 400, 300, 200, 0); }, Rect()},
    {"fit outside box height 0", [] { return Fit(true, 400, 300, 200, 0); }, Rect()},
    // Zero widths must not divide by zero: the result is empty.
    {"fit inside w 0, box width 0", [] { return Fit(false, 0, 300, 0, 200); }, Rect()},
    {"fit outside w 0", [] { return Fit(true, 0, 300, 200, 200); }, Rect()},
    {"fit inside zero box width", [] { return Fit(false, 400, 300, 0, 200); }, Rect()},
    {"centre 3 wide in 10 wide",
     [] {
         // The spare width of 7 is halved to 3, so the rectangle starts at 5 + 3 = 8 and the odd
         // unit ends up on the right and bottom.
         Rect r(0, 0, 3, 3);
         r.ArrangeCenter(Rect(5, 5, 15, 15));
         return r;
     },
     Rect(8, 8, 11, 11)},
    {"centre larger than target",
     [] {
         // The spare width is 10 - 13 = -3, and half of it is cut towards zero to -1, not rounded
         // down to -2.
         Rect r(0, 0, 13, 4);
         r.ArrangeCenter(Rect(0, 0, 10, 4));
         return r;
     },
     Rect(-1, 0, 12, 4)},
    {"fit inside and centre",
     [] {
         // The size first shrinks to 200x150, then the spare height of 50 is split: the top is 10
         // + 25 = 35.
         Rect r(7, 7, 407, 307);
         r.FitInsideAndArrangeCenter(Rect(10, 10, 210, 210));
         return r;
     },
     Rect(10, 35, 210, 185)},
    {"fit outside and centre",
     [] {
         // The scaled size is 266x200, so the width overhangs by 66, which is 33 on each side.
         Rect r(0, 0, 400, 300);
         r.FitOutsideAndArrangeCenter(Rect(0, 0, 200, 200));
         return r;
     },
     Rect(-33, 0, 233, 200)},
    {"fit inside of an empty rectangle",
     [] {
         // An empty rectangle stays empty but is still moved to the centre of the target.
         Rect r(0, 0, 0, 0);
         r.FitInsideAndArrangeCenter(Rect(0, 0, 200, 200));
         return r;
     },
     Rect(100, 100, 100, 100)},
    {"fit outside into an empty target",
     [] {
         Rect r(0, 0, 40, 30);
         r.FitOutsideAndArrangeCenter(Rect(0, 0, 0, 0));
         return r;
     },
     Rect()},
    {"rotate 1 in 400x300",
     [] {
         // The frame width turns the horizontal edges into vertical ones: the top is 400 - 110 =
         // 290 and the bottom 400 - 10 = 390, while the old top and bottom become left and right.
         Rect r(10, 20, 110, 70);
         r.RotateRect(1, 400, 300);
         return r;
     },
     Rect(20, 290, 70, 390)},
    {"reverse rotate 1 in the turned 300x400 frame",
     [] {
         // Undoing a quarter turn needs the size of the turned frame, 300x400. With the original
         // 400x300 the result is a different one, as a later row shows.
         Rect r(20, 290, 70, 390);
         r.ReverseRotateRect(1, 300, 400);
         return r;
     },
     Rect(10, 20, 110, 70)},
    {"rotate 0", [] {
         Rect r(10, 20, 110, 70);
         r.RotateRect(0, 400, 300);
         return r;
     },
     Rect(10, 20, 110, 70)},
    {"rotate 4", [] {
         Rect r(10, 20, 110, 70);
         r.RotateRect(4, 400, 300);
         return r;
     },
     Rect(10, 20, 110, 70)},
    {"rotate 2 twice", [] {
         Rect r(10, 20, 110, 70);
         r.RotateRect(2, 400, 300);
         r.RotateRect(2, 400, 300);
         return r;
     },
     Rect(10, 20, 110, 70)},
    {"rotate 2", [] {
         // A half turn mirrors both axes: left is 400 - 110 = 290 and top is 300 - 70 = 230.
         Rect r(10, 20, 110, 70);
         r.RotateRect(2, 400, 300);
         return r;
     },
     Rect(290, 230, 390, 280)},
    {"rotate 3", [] {
         // Here the frame height is used: left is 300 - 70 = 230 and right is 300 - 20 = 280.
         Rect r(10, 20, 110, 70);
         r.RotateRect(3, 400, 300);
         return r;
     },
     Rect(230, 10, 280, 110)},
    {"rotate -1 acts as 3", [] {
         Rect r(10, 20, 110, 70);
         r.RotateRect(-1, 400, 300);
         return r;
     },
     Rect(230, 10, 280, 110)},
    {"reverse rotate 1 is rotate 3", [] {
         Rect r(10, 20, 110, 70);
         r.ReverseRotateRect(1, 400, 300);
         return r;
     },
     Rect(230, 10, 280, 110)},
    {"reverse rotate 3 undoes rotate 3", [] {
         Rect r(10, 20, 110, 70);
         r.RotateRect(3, 400, 300);
         r.ReverseRotateRect(3, 300, 400);
         return r;
     },
     Rect(10, 20, 110, 70)},
};

TEST(XpRectTest, FitCentreAndRotateTable)
{
    for (const GeoCase& c : kCases) {
        const Rect got = c.run();
        EXPECT_EQ(Str(got), Str(c.expected)) << c.name;
    }
}

TEST(XpRectTest, PtInRectIncludesLowerEdgeInBothOrders)
{
    // The lower edges belong to the rectangle and the upper ones do not, so 29 and 39 are the last
    // coordinates inside.
    const Rect r(10, 20, 30, 40);
    EXPECT_TRUE(r.PtInRect(10, 20));
    EXPECT_TRUE(r.PtInRect(Point(29, 39)));
    EXPECT_FALSE(r.PtInRect(30, 25));
    EXPECT_FALSE(r.PtInRect(15, 40));
    EXPECT_FALSE(r.PtInRect(9, 25));

    // Stored the other way round: right and bottom are now the lower edges,
    // so they are inside and left and top are outside.
    const Rect rev(30, 40, 10, 20);
    EXPECT_TRUE(rev.PtInRect(Point(10, 20)));
    EXPECT_TRUE(rev.PtInRect(29, 39));
    EXPECT_FALSE(rev.PtInRect(30, 25));
    EXPECT_FALSE(rev.PtInRect(15, 40));
    EXPECT_FALSE(rev.PtInRect(9, 25));
}

TEST(XpRectTest, IntersectTouchingGivesZerosAndFalse)
{
    // Starts with non-zero edges to prove that a failed intersection clears the result instead of
    // leaving it unchanged.
    Rect out(1, 2, 3, 4);
    EXPECT_FALSE(out.Intersect(Rect(0, 0, 10, 10), Rect(10, 0, 20, 10)));
    EXPECT_EQ(out, Rect());

    // The result takes the larger of the lower edges and the smaller of the upper ones: 5, 0, 10
    // and 7.
    EXPECT_TRUE(out.Intersect(Rect(0, 0, 10, 10), Rect(5, -5, 20, 7)));
    EXPECT_EQ(out, Rect(5, 0, 10, 7));
}

TEST(XpRectTest, BasicsAndNormalize)
{
    // A negative height is stored as given, with the bottom at 6 - 4 = 2 above the top. Such a
    // rectangle counts as empty until Normalize swaps the two edges.
    Rect r(Point(5, 6), Size(10, -4));
    EXPECT_EQ(r, Rect(5, 6, 15, 2));
    EXPECT_EQ(r.Height(), -4);
    EXPECT_TRUE(r.IsEmpty());
    r.Normalize();
    EXPECT_EQ(r, Rect(5, 2, 15, 6));
    EXPECT_FALSE(r.IsEmpty());
    EXPECT_EQ(r.Size(), Size(10, 4));
    EXPECT_NE(r.Size(), Size(10, 5));
    r.Offset(1, -2);
    EXPECT_EQ(r, Rect(6, 0, 16, 4));
    // Each side moves outwards by the amount, so the width grows by 4 and the height by 2.
    r.Inflate(2, 1);
    EXPECT_EQ(r, Rect(4, -1, 18, 5));
    r = r;
    EXPECT_EQ(r, Rect(4, -1, 18, 5));
}

}  // namespace
