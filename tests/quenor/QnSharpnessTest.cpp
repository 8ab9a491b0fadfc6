#include "quenor/stages/QnSharpness.h"

#include <gtest/gtest.h>

#include <random>

using namespace vexo_quenor;

namespace {

void Fill(QnPlanar& p, uint16_t v) {
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) p.Row(y)[x] = v;
    }
}

}  // namespace

TEST(QnSharpnessGain, FollowsAmountAndBase) {
    struct Case {
        int32_t amount;
        uint16_t base;
        bool strong;
        int64_t gain;
    };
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
    std::uniform_int_distribution<int> dist(0, 16383);
    for (int y = 0; y < 29; ++y) {
        for (int x = 0; x < 37; ++x) luma.Row(y)[x] = static_cast<uint16_t>(dist(rng));
    }
    QnPlanar copy;
    ASSERT_EQ(copy.Allocate(37, 29), 0);
    for (int y = 0; y < 29; ++y) {
        for (int x = 0; x < 37; ++x) copy.Row(y)[x] = luma.Row(y)[x];
    }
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
    Fill(luma, 8000);
    luma.Row(10)[10] = 9000;
    rect = QnRect(0, 0, 21, 21);
    ASSERT_EQ(QnSharpenLuma(&luma, &rect, user, record), 0);
    EXPECT_EQ(luma.Row(10)[10], 9000);
}
