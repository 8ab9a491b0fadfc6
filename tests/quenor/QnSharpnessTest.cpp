/*
 * Checks the luminance sharpening stage in two ways. A plain two-pass reference is run beside the
 * scalar and vector forms of QnSharpenLuma on seeded noise, and the three planes and rectangles
 * must agree exactly. The other tests use small fields with one odd pixel, whose results can be
 * worked out by hand from the gain, the shaping percentages and the brightness factor. Integer
 * divisions truncate toward zero at several steps, so changing the order of the arithmetic changes
 * the expected samples.
 */
#include "quenor/stages/QnSharpness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <random>

using namespace vexo_quenor;

namespace {

// Goes row by row through Row(y) and sets only the p.width samples of each, so it assumes nothing
// about how rows are spaced in the buffer.
void Fill(QnPlanar& p, uint16_t v) {
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) p.Row(y)[x] = v;
    }
}

// The sharpening written as two passes over a whole high-pass plane: the
// stage must give exactly these samples.
double BrightnessFactor(int y) {
    // The factor climbs from 0 at black to 1 at 6656, stays 1 up to 10240, then climbs to 2 at
    // 13312 and stays there. For example, 4328 gives about 0.65 and 11776 gives 1.5. The pieces
    // meet at their ends, so there is no jump.
    if (y <= 0) return 0.0;
    if (y <= 6656) return y / 6656.0;
    if (y <= 10240) return 1.0;
    if (y <= 13312) return 1.0 + (y - 10240) / 3072.0;
    return 2.0;
}

// Works in place on luma and shrinks dataRect on success; on an error both are left as they were.
// The order of the integer steps is part of the expected result.
error ReferenceSharpen(QnPlanar* luma, QnRect* dataRect, const QnSharpnessSettings& settings,
                    uint16_t baseGain, int32_t lensPointCount) {
    if (luma == nullptr || luma->buffer == nullptr || dataRect == nullptr) return kQnErrBadArgument;
    QnPlanar* scratch = new (std::nothrow) QnPlanar;
    // The allocation is tried only if new succeeded. Deleting a null pointer does nothing, so one
    // branch serves both failures.
    if (scratch == nullptr || scratch->Allocate(luma->width, luma->height) != kQnOk) {
        delete scratch;
        return kQnErrNoMemory;
    }

    const int64_t g = QnSharpnessGain(settings.apConGain, baseGain, lensPointCount != 0);
    // Maps the setting to a percentage: 0 gives 100 / 2 = 50, times 3 / 4 = 37, and 100 gives 75.
    // A setting below -100 makes the factor negative, which flips the sign of the shaped value.
    const int64_t os = (((static_cast<int64_t>(settings.overShoot) + 100) / 2) * 3) / 4;
    const int64_t us = (((static_cast<int64_t>(settings.underShoot) + 100) / 2) * 3) / 4;
    // A setting of 0 gives 25 and -100 gives 0. Below that the threshold is zero or negative and
    // nothing is cored away.
    const int64_t thr = (static_cast<int64_t>(settings.threshold) + 100) / 4;
    const int64_t k = 3 * g;

    // Pixels with a full neighbourhood inside the rectangle, kept on the plane.
    const int x0 = std::max(dataRect->left, 0) + 2;
    const int y0 = std::max(dataRect->top, 0) + 2;
    // The last column is inclusive while right is exclusive. For a plane and rectangle 41 wide the
    // columns are 2 to 38, the same ones Deflate(2) leaves. A rectangle narrower than 5 gives x1 <
    // x0 and the loops do nothing.
    const int x1 = std::min(dataRect->right, luma->width) - 3;
    const int y1 = std::min(dataRect->bottom, luma->height) - 3;

    // The whole high-pass plane first, so the order of the application below
    // does not matter.
    for (int y = y0; y <= y1; ++y) {
        const uint16_t* up = luma->Row(y - 1);
        const uint16_t* mid = luma->Row(y);
        const uint16_t* dn = luma->Row(y + 1);
        // High-pass values are signed, so the 16-bit samples of the scratch plane are used as
        // int16_t here and read back the same way in the second pass.
        int16_t* hp = reinterpret_cast<int16_t*>(scratch->Row(y));
        for (int x = x0; x <= x1; ++x) {
            // The ring weights add up to 12, matching the centre weight, so a flat area gives
            // exactly 0. A dot 1000 above its field gives 12000 / 16 = 750 at the dot, -125 beside
            // it and -62 diagonally.
            const int ring = up[x - 1] + 2 * up[x] + up[x + 1] + 2 * mid[x - 1] + 2 * mid[x + 1] +
                             dn[x - 1] + 2 * dn[x] + dn[x + 1];
            hp[x] = static_cast<int16_t>((12 * mid[x] - ring) / 16);
        }
    }
    for (int y = y0; y <= y1; ++y) {
        uint16_t* row = luma->Row(y);
        const int16_t* hp = reinterpret_cast<const int16_t*>(scratch->Row(y));
        for (int x = x0; x <= x1; ++x) {
            const int64_t t = hp[x];
            int64_t s = t > 0 ? (t * os) / 100 : t < 0 ? (t * us) / 100 : 0;
            // Coring comes after the shaping: -62 x 37 / 100 = -22 is below 25 and becomes 0,
            // while a value equal to the threshold is kept.
            if ((s < 0 ? -s : s) < thr) s = 0;
            const int yv = row[x];
            // The scaled value is cut to an integer before it is multiplied by k. With s = 277 and
            // a sample of 4328, 180.1 becomes 180, and 180 x 1227 / 256 = 862; multiplying first
            // would give another result.
            const int64_t d =
                static_cast<int64_t>(BrightnessFactor(yv) * static_cast<double>(s)) * k;
            // Limits the correction to 4095 either way. At -1048576 the division would give -4096,
            // so values from there down are caught first.
            const int64_t correction = d < -1048575 ? -4095 : std::min<int64_t>(d / 256, 4095);
            row[x] = static_cast<uint16_t>(std::clamp<int64_t>(yv + correction, 0, 16383));
        }
    }
    // Shrinks by 2 on each side even when no pixel was sharpened, so the caller's rectangle does
    // not depend on the content.
    dataRect->Deflate(2);
    delete scratch;
    return kQnOk;
}

}  // namespace

TEST(QnSharpenLuma, EqualsTheTwoPassForm) {
    std::mt19937 rng(11);
    struct Case {
        QnRect rect;
        int32_t amount, over, under, threshold;
    };
    // Settings over their range and beyond it (shaping factors past 16 bits
    // keep to the scalar loop), on luminance up to the top of 16 bits.
    const Case cases[] = {{QnRect(0, 0, 41, 33), 0, 0, 0, 0},
                          {QnRect(3, 1, 38, 30), 100, 60, -40, -100},
                          {QnRect(-2, -2, 50, 50), -30, 100, 100, 20},
                          {QnRect(5, 5, 10, 10), 80, 0, 0, 0},
                          {QnRect(0, 0, 41, 33), 100, 43000, -43000, -500},
                          {QnRect(1, 0, 41, 32), 100, 40000, 20000, 300}};
    for (const Case& c : cases) {
        for (int top : {16383, 65535}) {
            // Three planes with the same start: a for the scalar form, v for the vector form and b
            // for the reference.
            QnPlanar a, v, b;
            ASSERT_EQ(a.Allocate(41, 33), 0);
            ASSERT_EQ(v.Allocate(41, 33), 0);
            ASSERT_EQ(b.Allocate(41, 33), 0);
            std::uniform_int_distribution<int> level(0, top);
            for (int y = 0; y < 33; ++y)
                for (int x = 0; x < 41; ++x) {
                    // Noise with flat patches and sharp steps.
                    const int s = (x / 7 + y / 5) % 3 == 0 ? 8000 : level(rng);
                    a.Row(y)[x] = v.Row(y)[x] = b.Row(y)[x] = static_cast<uint16_t>(s);
                }
            QnSharpnessSettings s;
            s.apConGain = c.amount;
            s.overShoot = c.over;
            s.underShoot = c.under;
            s.threshold = c.threshold;
            // Each run gets its own copy because the call shrinks the rectangle it is given.
            QnRect ra = c.rect, rv = c.rect, rb = c.rect;
            ASSERT_EQ(QnSharpenLuma(&a, &ra, s, 500, 3, false), 0);
            ASSERT_EQ(QnSharpenLuma(&v, &rv, s, 500, 3, true), 0);
            ASSERT_EQ(ReferenceSharpen(&b, &rb, s, 500, 3), 0);
            EXPECT_EQ(ra, rb);
            EXPECT_EQ(rv, rb);
            for (int y = 0; y < 33; ++y)
                for (int x = 0; x < 41; ++x) {
                    ASSERT_EQ(a.Row(y)[x], b.Row(y)[x]) << "scalar " << x << "," << y;
                    ASSERT_EQ(v.Row(y)[x], b.Row(y)[x]) << "vector " << x << "," << y;
                }
        }
    }
}

TEST(QnSharpnessGain, FollowsAmountAndBase) {
    struct Case {
        int32_t amount;
        uint16_t base;
        bool strong;
        int64_t gain;
    };
    // The base amount is 30, or 38 with strong set. A negative setting moves it toward -100: -50
    // gives 30 - 50 x 130 / 100 = -35. A positive c' goes that share of the way from the base to
    // 768: 500 + 268 x 30 / 100 = 580. A negative one scales the base down: 500 x 65 / 100 = 325.
    const Case cases[] = {
        {-100, 500, false, 0},                           // c' = -100
        {-100, 500, true, 0},   {100, 500, false, 768},  // c' = 100: all the way to 768
        {100, 900, false, 900},                          // a base above 768 is not lowered
        {0, 500, false, 580},                            // c' = 30
        {0, 500, true, 601},                             // c' = 38
        {-50, 500, false, 325},                          // c' = 30 - 65 = -35
        {-70, 500, false, 195},                          // c' = -61
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QnSharpnessGain(c.amount, c.base, c.strong), c.gain) << c.amount << " " << c.base;
    }
}

TEST(QnSharpenLuma, MinimumAmountLeavesPixelsUnchanged) {
    QnPlanar luma;
    ASSERT_EQ(luma.Allocate(37, 29), 0);
    std::mt19937 rng(5);
    // Samples stay within 14 bits because the result is clamped to 16383; a brighter sample would
    // change even with a gain of 0.
    std::uniform_int_distribution<int> dist(0, 16383);
    for (int y = 0; y < 29; ++y) {
        for (int x = 0; x < 37; ++x) luma.Row(y)[x] = static_cast<uint16_t>(dist(rng));
    }
    QnPlanar copy;
    ASSERT_EQ(copy.Allocate(37, 29), 0);
    for (int y = 0; y < 29; ++y) {
        for (int x = 0; x < 37; ++x) copy.Row(y)[x] = luma.Row(y)[x];
    }
    // The second round can reuse the plane because the first must have left it unchanged.
    for (int32_t lens : {0, 5}) {
        QnRect rect(0, 0, 37, 29);
        QnSharpnessSettings s;
        s.apConGain = -100;
        ASSERT_EQ(QnSharpenLuma(&luma, &rect, s, 700, lens), 0);
        EXPECT_EQ(rect, QnRect(2, 2, 35, 27));
        for (int y = 0; y < 29; ++y) {
            for (int x = 0; x < 37; ++x) ASSERT_EQ(luma.Row(y)[x], copy.Row(y)[x]) << x << "," << y;
        }
    }
}

// One bright pixel in a flat field, default settings (overshoot and
// undershoot 37%, coring below 25), base gain 256: g = 409, k = 1227.
TEST(QnSharpenLuma, SharpensABrightDot) {
    QnPlanar luma;
    ASSERT_EQ(luma.Allocate(21, 21), 0);
    Fill(luma, 8000);
    luma.Row(10)[10] = 9000;
    QnRect rect(0, 0, 21, 21);
    ASSERT_EQ(QnSharpenLuma(&luma, &rect, QnSharpnessSettings{}, 256, 0), 0);
    EXPECT_EQ(luma.Row(10)[10], 9000 + 1327);  // HP 750 -> 277 -> 339879 / 256
    EXPECT_EQ(luma.Row(10)[11], 8000 - 220);   // HP -125 -> -46
    EXPECT_EQ(luma.Row(9)[10], 8000 - 220);
    EXPECT_EQ(luma.Row(11)[11], 8000);  // HP -62 -> -22, cored away
    EXPECT_EQ(luma.Row(5)[5], 8000);
}

TEST(QnSharpenLuma, BrightnessScalesTheCorrectionAndResultsClamp) {
    struct Case {
        uint16_t field, dot, expected;
    };
    // The first dot shapes 750 to 277, doubled to 554, and 554 x 1227 / 256 = 2655. In the second
    // the factor is taken from the dot's own value, and at 0 it is 0 whatever the high-pass says.
    const Case cases[] = {
        {14000, 15000, 16383},     // twice the correction: 15000 + 2655, clamped
        {1000, 0, 0},              // black is never changed
        {3328, 4328, 4328 + 862},  // factor 4328 / 6656: 180 x 1227 / 256
    };
    for (const Case& c : cases) {
        QnPlanar luma;
        ASSERT_EQ(luma.Allocate(9, 9), 0);
        Fill(luma, c.field);
        luma.Row(4)[4] = c.dot;
        QnRect rect(0, 0, 9, 9);
        ASSERT_EQ(QnSharpenLuma(&luma, &rect, QnSharpnessSettings{}, 256, 0), 0);
        EXPECT_EQ(luma.Row(4)[4], c.expected) << c.field << " " << c.dot;
    }
}

TEST(QnSharpenLuma, NarrowRectangleIsUnchangedButShrinks) {
    QnPlanar luma;
    ASSERT_EQ(luma.Allocate(12, 12), 0);
    Fill(luma, 5000);
    luma.Row(5)[5] = 9000;
    // Columns 3 to 6 leave none with two neighbours inside on both sides, so the dot at column 5
    // stays as it is.
    QnRect rect(3, 1, 7, 11);  // 4 wide
    ASSERT_EQ(QnSharpenLuma(&luma, &rect, QnSharpnessSettings{}, 256, 0), 0);
    EXPECT_EQ(rect, QnRect(5, 3, 5, 9));
    EXPECT_EQ(luma.Row(5)[5], 9000);
    EXPECT_EQ(luma.Row(5)[4], 5000);
}

TEST(QnSharpenLuma, RectangleBeyondThePlaneIsClipped) {
    QnPlanar luma;
    ASSERT_EQ(luma.Allocate(10, 10), 0);
    Fill(luma, 5000);
    // The last pixel that can still be sharpened in a plane of 10 is 10 - 3 = 7, so this dot tests
    // the clipped edge.
    luma.Row(7)[7] = 6000;
    QnRect rect(-4, -4, 30, 30);
    ASSERT_EQ(QnSharpenLuma(&luma, &rect, QnSharpnessSettings{}, 256, 0), 0);
    EXPECT_GT(luma.Row(7)[7], 6000);
    EXPECT_EQ(QnSharpenLuma(nullptr, &rect, QnSharpnessSettings{}, 256, 0), kQnErrBadArgument);
}

TEST(QnSharpenLuma, ReadsTheUserSettingsAndTheRecord) {
    QnUserParameter user;
    Property record;
    record.detailCalibration.t78B0 = 256;
    QnPlanar luma;
    ASSERT_EQ(luma.Allocate(21, 21), 0);
    Fill(luma, 8000);
    luma.Row(10)[10] = 9000;
    QnRect rect(0, 0, 21, 21);
    ASSERT_EQ(QnSharpenLuma(&luma, &rect, user, record), 0);
    EXPECT_EQ(luma.Row(10)[10], 9000 + 1327);
    // With a lens profile the base amount is 38: g = 256 + 512 x 38 / 100 = 450.
    record.lensPointCount = 3;
    user.ApConGain = -100;
    // The first call changed the plane and shrank the rectangle, so both are set up again. An
    // amount of -100 makes the gain 0 whatever the base amount, and the dot must stay at 9000.
    Fill(luma, 8000);
    luma.Row(10)[10] = 9000;
    rect = QnRect(0, 0, 21, 21);
    ASSERT_EQ(QnSharpenLuma(&luma, &rect, user, record), 0);
    EXPECT_EQ(luma.Row(10)[10], 9000);
}
