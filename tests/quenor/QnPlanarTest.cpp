#include "quenor/core/QnPlanar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vexo_quenor {
namespace {

TEST(QnPlanarTest, StrideTable) {
    const struct {
        int32_t width, stride;
    } cases[] = {{1, 16}, {7, 16}, {8, 16}, {9, 32}, {16, 32}, {17, 48}, {1000, 2000}, {1001, 2016}};
    for (const auto& c : cases) {
        QnPlanar p;
        ASSERT_EQ(p.Allocate(c.width, 3), kQnOk);
        EXPECT_EQ(p.stride, c.stride) << "width " << c.width;
        EXPECT_EQ(p.length, c.stride * 3);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p.buffer) % 16, 0u);
        EXPECT_TRUE(std::all_of(p.buffer, p.buffer + p.length, [](uint8_t b) { return b == 0; }));
    }
}

TEST(QnPlanarTest, AllocateRefusesSizesThatDoNotFit) {
    QnPlanar p;
    EXPECT_EQ(p.Allocate(-1, 10), kQnErrNoMemory);
    EXPECT_EQ(p.Allocate(60000, 60000), kQnErrNoMemory);  // 7.2 GB of samples: over the 32-bit length
    EXPECT_EQ(p.buffer, nullptr);
    EXPECT_EQ(p.width, 0);
    ASSERT_EQ(p.Allocate(4, 4), kQnOk);
    p.Release();
    EXPECT_EQ(p.buffer, nullptr);
    EXPECT_EQ(p.stride, 0);
}

// Discarding rows marks the plane for as long as it holds that buffer; the rows from the end on
// keep their samples. Nothing to discard (no rows, no buffer) marks nothing.
TEST(QnPlanarTest, DiscardedRowsMarkThePlaneUntilItIsAllocatedAgain) {
    QnPlanar p;
    p.DiscardRowsBefore(10);
    EXPECT_FALSE(p.IsDiscarded());
    ASSERT_EQ(p.Allocate(1000, 1000), kQnOk);  // 2 MB: memory of its own, given back in pages
    for (int y = 0; y < p.height; ++y) std::fill(p.Row(y), p.Row(y) + p.width, static_cast<uint16_t>(y + 1));
    p.DiscardRowsBefore(0);
    EXPECT_FALSE(p.IsDiscarded());
    p.DiscardRowsBefore(500);
    EXPECT_TRUE(p.IsDiscarded());
    EXPECT_EQ(p.Row(100)[0], 0);  // gone, not left as it was
    for (int y = 500; y < p.height; ++y)
        ASSERT_TRUE(std::all_of(p.Row(y), p.Row(y) + p.width, [y](uint16_t v) { return v == y + 1; })) << y;
    ASSERT_EQ(p.Allocate(1000, 1000), kQnOk);
    EXPECT_FALSE(p.IsDiscarded());
    p.DiscardRowsBefore(5000);
    EXPECT_TRUE(p.IsDiscarded());
    p.Release();
    EXPECT_FALSE(p.IsDiscarded());
}

void Fill(QnPlanar& p, const std::vector<uint16_t>& values) {
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) p.Row(y)[x] = values[static_cast<size_t>(y * p.width + x)];
}

TEST(QnPlanarTest, Medians) {
    QnPlanar p;
    ASSERT_EQ(p.Allocate(5, 5), kQnOk);
    std::vector<uint16_t> v(25);
    for (int i = 0; i < 25; ++i) v[static_cast<size_t>(i)] = static_cast<uint16_t>((i * 7) % 25);
    Fill(p, v);

    // 3 x 3 around (1, 1): samples 0,1,2,5,6,7,10,11,12 of v.
    std::vector<uint16_t> n = {v[0], v[1], v[2], v[5], v[6], v[7], v[10], v[11], v[12]};
    std::sort(n.begin(), n.end());
    EXPECT_EQ(p.MedianAt(1, 1), n[4]);

    // Whole plane inclusive: the 13th of 25 sorted values.
    std::vector<uint16_t> all = v;
    std::sort(all.begin(), all.end());
    EXPECT_EQ(p.MedianOfRect(QnRectT<int>(0, 0, 4, 4)), all[12]);
    // An even count takes the upper middle (index count / 2).
    EXPECT_EQ(p.MedianOfRect(QnRectT<int>(0, 0, 1, 0)), std::max(v[0], v[1]));

    // Rectangles reaching past the plane count only the samples on it; nothing on it gives 0.
    EXPECT_EQ(p.MedianOfRect(QnRectT<int>(-2, -2, 6, 6)), all[12]);
    EXPECT_EQ(p.MedianOfRect(QnRectT<int>(10, 10, 12, 12)), 0);
    EXPECT_EQ(p.MedianAt(-1, 0), 0);
    // At an edge the neighbourhood repeats the edge samples instead of reading outside.
    (void)p.MedianAt(0, 0);
    (void)p.MedianAt(4, 4);
}

TEST(QnPlanarTest, MedianFiltersRemoveAnImpulseAndStayInBounds) {
    QnPlanar src, dst3, dst5;
    ASSERT_EQ(src.Allocate(7, 7), kQnOk);
    ASSERT_EQ(dst3.Allocate(7, 7), kQnOk);
    ASSERT_EQ(dst5.Allocate(4, 4), kQnOk);  // smaller destination: writes clip to it
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x) src.Row(y)[x] = 100;
    src.Row(3)[3] = 60000;
    src.MedianFilter3x3(&dst3, QnRectT<int>(1, 1, 5, 5));
    EXPECT_EQ(dst3.Row(3)[3], 100);
    EXPECT_EQ(dst3.Row(0)[0], 0);  // outside the rectangle: untouched
    src.MedianFilter5x5(&dst5, QnRectT<int>(-10, -10, 20, 20));
    EXPECT_EQ(dst5.Row(3)[3], 100);
    EXPECT_EQ(dst5.Row(0)[0], 100);
    src.MedianFilter3x3(nullptr, QnRectT<int>(0, 0, 6, 6));
}

TEST(QnPlanarSetTest, AllocateReplacesPlanesAndDropsExtras) {
    QnPlanarSet set;
    EXPECT_EQ(set.layout, kQnLayoutNone);
    ASSERT_EQ(set.Allocate(kQnLayoutFour, 8, 8), kQnOk);
    EXPECT_EQ(set.planeCount, 4);
    set.GetPlane(0)->Row(0)[0] = 7;
    ASSERT_EQ(set.Allocate(kQnLayoutRGB, 10, 6), kQnOk);
    EXPECT_EQ(set.planeCount, 3);
    EXPECT_EQ(set.layout, kQnLayoutRGB);
    EXPECT_EQ(set.GetPlane(3), nullptr);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(set.GetPlane(i), nullptr);
        EXPECT_EQ(set.GetPlane(i)->width, 10);
        EXPECT_EQ(set.GetPlane(i)->Row(0)[0], 0);
    }
    EXPECT_EQ(set.GetPlane(4), nullptr);
    EXPECT_EQ(set.GetPlane(-1), nullptr);
}

TEST(QnPlanarSetTest, LayoutTableAndErrors) {
    const struct {
        int32_t layout, planes;
    } cases[] = {{0, 1}, {1, 3}, {2, 4}, {3, 3}, {4, 3}, {5, -1}, {-1, -1}};
    for (const auto& c : cases) EXPECT_EQ(QnPlanarSet::PlaneCountOf(c.layout), c.planes) << c.layout;

    QnPlanarSet set;
    EXPECT_EQ(set.Allocate(7, 4, 4), kQnErrMissingObject);
    ASSERT_EQ(set.Allocate(kQnLayoutRaw, 4, 4), kQnOk);
    // A plane that cannot be allocated gives 6 and keeps the old layout.
    EXPECT_EQ(set.Allocate(kQnLayoutRGB, -5, 4), kQnErrBadArgument);
    EXPECT_EQ(set.layout, kQnLayoutRaw);
    EXPECT_EQ(set.planeCount, 1);

    QnPlanarSet like;
    EXPECT_EQ(like.AllocateLike(nullptr), kQnErrBadArgument);
    EXPECT_EQ(like.AllocateLike(&like), kQnErrBadArgument);
    QnPlanarSet source;
    ASSERT_EQ(source.Allocate(kQnLayoutYCC, 12, 9), kQnOk);
    ASSERT_EQ(like.AllocateLike(&source), kQnOk);
    EXPECT_EQ(like.layout, kQnLayoutYCC);
    EXPECT_EQ(like.planeCount, 3);
    EXPECT_EQ(like.GetPlane(2)->height, 9);

    like.SetLayout(kQnLayoutRGB);
    EXPECT_EQ(like.layout, kQnLayoutRGB);
    EXPECT_EQ(like.GetPlane(0)->width, 12);
    like.SetLayout(9);
    EXPECT_EQ(like.layout, kQnLayoutRGB);

    like.Release();
    EXPECT_EQ(like.layout, kQnLayoutNone);
    EXPECT_EQ(like.planeCount, 0);
    EXPECT_EQ(like.GetPlane(0), nullptr);
}

TEST(QnPlanarSetTest, SetPlaneOwnsWhatItIsGiven) {
    QnPlanarSet set;
    ASSERT_EQ(set.Allocate(kQnLayoutRaw, 2, 2), kQnOk);
    // Stored beyond the layout's count and at a bad index: neither may leak.
    set.SetPlane(3, new QnPlanar);
    set.SetPlane(7, new QnPlanar);
    auto* replacement = new QnPlanar;
    set.SetPlane(0, replacement);
    EXPECT_EQ(set.GetPlane(0), replacement);
    set.SetPlane(0, replacement);  // the same plane again is kept, not destroyed
    EXPECT_EQ(set.GetPlane(0), replacement);
}

}  // namespace
}  // namespace vexo_quenor
