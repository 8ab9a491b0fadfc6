/*
 * Checks the monochrome and sepia looks, which work on planes of luminance and two colour
 * differences. The differences are stored with 32768 as zero, so a look recolours a picture by
 * rewriting planes 1 and 2 and leaves plane 0 alone. One form of QnApplyPictureEffect takes look,
 * model and toning as arguments, the other reads them from a record. Tests that need the earlier
 * content fill a second set from the same seed and compare.
 */
#include "quenor/stages/QnPictureEffect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace vexo_quenor;

namespace {

// A luminance / colour-difference set of random content.
void RandomSet(QnPlanarSet& set, int w, int h, unsigned seed) {
    ASSERT_EQ(set.Allocate(kQnLayoutYCC, w, h), 0);
    std::mt19937 rng(seed);
    // Luma covers the 14-bit range, and the colour differences spread to both sides of the neutral
    // 32768.
    std::uniform_int_distribution<int> luma(0, 16383), chroma(20000, 45000);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            set.GetPlane(0)->Row(y)[x] = static_cast<uint16_t>(luma(rng));
            set.GetPlane(1)->Row(y)[x] = static_cast<uint16_t>(chroma(rng));
            set.GetPlane(2)->Row(y)[x] = static_cast<uint16_t>(chroma(rng));
        }
    }
}

// The engine's conversion back to RGB.
void ToRgb(int yv, int crv, int cbv, int* r, int* g, int* b) {
    // Green uses weights in 8192ths. With cr = 832 and cb = -1152 the sum is 1639424, which
    // shifted by 13 lowers green by 200. Zero differences give three equal channels.
    const int cr = crv - 32768, cb = cbv - 32768;
    *r = std::clamp(yv + cr, 0, 16383);
    *g = std::clamp(yv - ((4172 * cr + 1590 * cb) >> 13), 0, 16383);
    *b = std::clamp(yv + cb, 0, 16383);
}

}  // namespace

TEST(QnPictureEffect, MonochromeGivesEqualRgbAndKeepsLuminance) {
    QnPlanarSet set, before;
    RandomSet(set, 30, 20, 1);
    RandomSet(before, 30, 20, 1);
    // The rectangle leaves a border on each side, so there are pixels that the effect must not
    // touch.
    const QnRect rect(2, 3, 25, 18);
    const int16_t toning[2] = {0, 0};
    ASSERT_EQ(QnApplyPictureEffect(&set, rect, kQnLookMonochrome, 300, toning), 0);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 30; ++x) {
            const bool inside = rect.PtInRect(x, y);
            const int yv = set.GetPlane(0)->Row(y)[x];
            ASSERT_EQ(yv, before.GetPlane(0)->Row(y)[x]);
            if (!inside) {
                ASSERT_EQ(set.GetPlane(1)->Row(y)[x], before.GetPlane(1)->Row(y)[x]);
                continue;
            }
            int r, g, b;
            ToRgb(yv, set.GetPlane(1)->Row(y)[x], set.GetPlane(2)->Row(y)[x], &r, &g, &b);
            ASSERT_EQ(r, yv);
            ASSERT_EQ(g, yv);
            ASSERT_EQ(b, yv);
        }
    }
}

TEST(QnPictureEffect, SepiaOffsetsByModel) {
    // The listed models must ignore these toning values and use fixed offsets. Any other model,
    // such as 300, takes them times 64, with entry 1 for red and entry 0 for blue.
    const int16_t toning[2] = {-37, 16};
    int32_t red = 0, blue = 0;
    for (int32_t model : {0, 1, 2, 256, 258, 259, 260, 261}) {
        QnSepiaOffsets(model, toning, &red, &blue);
        EXPECT_EQ(red, 832);
        EXPECT_EQ(blue, -1152);
    }
    QnSepiaOffsets(300, toning, &red, &blue);
    EXPECT_EQ(red, 16 * 64);
    EXPECT_EQ(blue, -37 * 64);
}

TEST(QnPictureEffect, SepiaFadesTowardBlackAndWhite) {
    struct Case {
        uint16_t luma;
        uint16_t cr, cb;
    };
    // The tint is scaled by luma / 1344 in the shadows and by (16320 - luma) / 1408 above 14912,
    // cut toward zero. At 14913 red gets 832 * 1407 / 1408 = 831. At 16383 the factor is -63 /
    // 1408, which turns 832 into -37 and -1152 into 51.
    const Case cases[] = {
        {0, 32768, 32768},                  // neutral at black
        {672, 32768 + 416, 32768 - 576},    // half the tint
        {1344, 32768 + 832, 32768 - 1152},  // full tint from here
        {14912, 32768 + 832, 32768 - 1152},
        {14913, 32768 + 831, 32768 - 1151},  // fading: 1407 / 1408 of the tint
        {16320, 32768, 32768},               // neutral at white
        {16383, 32768 - 37, 32768 + 51},     // slightly inverted above
    };
    QnPlanarSet set;
    ASSERT_EQ(set.Allocate(kQnLayoutYCC, 8, 1), 0);
    for (int i = 0; i < 7; ++i) set.GetPlane(0)->Row(0)[i] = cases[i].luma;
    const int16_t toning[2] = {0, 0};
    ASSERT_EQ(QnApplyPictureEffect(&set, QnRect(0, 0, 7, 1), kQnLookSepia, 258, toning), 0);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(set.GetPlane(0)->Row(0)[i], cases[i].luma);
        EXPECT_EQ(set.GetPlane(1)->Row(0)[i], cases[i].cr) << cases[i].luma;
        EXPECT_EQ(set.GetPlane(2)->Row(0)[i], cases[i].cb) << cases[i].luma;
    }
    // The eighth pixel was never written, so it still has the zero that Allocate left.
    EXPECT_EQ(set.GetPlane(1)->Row(0)[7], 0);  // outside the rectangle
}

TEST(QnPictureEffect, SepiaHoldsWildOffsetsInRange) {
    QnPlanarSet set;
    ASSERT_EQ(set.Allocate(kQnLayoutYCC, 2, 1), 0);
    set.GetPlane(0)->Row(0)[0] = 5000;
    set.GetPlane(0)->Row(0)[1] = 5000;
    // Times 64 these offsets reach about two million either way. The results must stop at 65535
    // and 0, where a plain cast to 16 bits would wrap around.
    const int16_t toning[2] = {-32768, 32767};
    ASSERT_EQ(QnApplyPictureEffect(&set, QnRect(0, 0, 2, 1), kQnLookSepia, 300, toning), 0);
    EXPECT_EQ(set.GetPlane(1)->Row(0)[0], 65535);
    EXPECT_EQ(set.GetPlane(2)->Row(0)[0], 0);
}

TEST(QnPictureEffect, OtherLooksAndMissingPlanes) {
    QnPlanarSet set, before;
    RandomSet(set, 10, 10, 2);
    RandomSet(before, 10, 10, 2);
    const int16_t toning[2] = {0, 0};
    // A look that is neither monochrome nor sepia counts as success and changes nothing.
    ASSERT_EQ(QnApplyPictureEffect(&set, QnRect(0, 0, 10, 10), 5, 300, toning), 0);
    for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 10; ++x)
                ASSERT_EQ(set.GetPlane(p)->Row(y)[x], before.GetPlane(p)->Row(y)[x]);
        }
    }
    // This set was never allocated and so has no planes to work on.
    QnPlanarSet empty;
    EXPECT_EQ(QnApplyPictureEffect(&empty, QnRect(0, 0, 10, 10), kQnLookMonochrome, 300, toning),
              kQnErrBadArgument);
    EXPECT_EQ(QnApplyPictureEffect(nullptr, QnRect(0, 0, 10, 10), kQnLookSepia, 300, toning),
              kQnErrBadArgument);
}

TEST(QnPictureEffect, ReadsTheLookOfTheRecord) {
    Property record;
    record.modelId = 300;
    record.effectiveLook = kQnLookSepia;
    record.toningOffsets[0] = -37;
    record.toningOffsets[1] = 16;
    QnPlanarSet set;
    ASSERT_EQ(set.Allocate(kQnLayoutYCC, 1, 1), 0);
    // Luma 8000 lies between the two fades, so the full offsets apply: 16 * 64 = 1024 for red and
    // -37 * 64 = -2368 for blue.
    set.GetPlane(0)->Row(0)[0] = 8000;
    ASSERT_EQ(QnApplyPictureEffect(&set, QnRect(0, 0, 1, 1), record), 0);
    EXPECT_EQ(set.GetPlane(1)->Row(0)[0], 32768 + 1024);
    EXPECT_EQ(set.GetPlane(2)->Row(0)[0], 32768 - 2368);
    // The second run works on the planes that sepia has just tinted, so neutral values prove that
    // the old tint is overwritten.
    record.effectiveLook = kQnLookMonochrome;
    ASSERT_EQ(QnApplyPictureEffect(&set, QnRect(0, 0, 1, 1), record), 0);
    EXPECT_EQ(set.GetPlane(1)->Row(0)[0], 32768);
    EXPECT_EQ(set.GetPlane(2)->Row(0)[0], 32768);
}
