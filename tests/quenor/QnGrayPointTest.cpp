#include <gtest/gtest.h>

#include <cmath>

#include "quenor/api/QnUserParameter.h"
#include "tests/quenor/QnColourFixtures.h"

namespace vexo_quenor {
namespace {

using testing::QnRecordImage;

constexpr uint16_t kBlack = 512;  // the reference camera's channelLevels

// Fills the raw plane so that, after the black level, red sites read r,
// green sites g and blue sites b (RGGB cell).
void FillMosaic(QnPlanar& plane, int r, int g, int b) {
    for (int y = 0; y < plane.height; ++y) {
        uint16_t* row = plane.Row(y);
        for (int x = 0; x < plane.width; ++x) {
            const int position = (x & 1) | ((y & 1) << 1);
            const int v = position == 0 ? r : (position == 3 ? b : g);
            row[x] = static_cast<uint16_t>(kBlack + v);
        }
    }
}

void Rectangle(QnPointT<int> p[4], int x0, int y0, int x1, int y1) {
    p[0] = {x0, y0};
    p[1] = {x0, y1};
    p[2] = {x1, y1};
    p[3] = {x1, y0};
}

struct Gains {
    float red = 0, blue = 0;
};

Gains Compute(QnRecordImage& image, const Property* record, const QnPointT<int> p[4]) {
    Gains g;
    QnUserParameter::ComputeGrayPointGains(&image, record, &g.red, &g.blue, p);
    return g;
}

TEST(QnGrayPointTest, NeutralRegionGivesUnitGainsWhateverTheAsShotGains) {
    auto record = testing::ReferenceProperty();
    QnRecordImage image(record.get());
    FillMosaic(image.Raw(), 2000, 2000, 2000);
    QnPointT<int> p[4];
    Rectangle(p, 8, 8, 40, 30);
    const Gains g = Compute(image, record.get(), p);
    EXPECT_FLOAT_EQ(g.red, 1.0f);
    EXPECT_FLOAT_EQ(g.blue, 1.0f);
}

TEST(QnGrayPointTest, MeasuredGainsAreGreenOverRedAndBlue) {
    auto record = testing::ReferenceProperty();
    QnRecordImage image(record.get());
    FillMosaic(image.Raw(), 1000, 2000, 1600);
    QnPointT<int> p[4];
    Rectangle(p, 0, 0, 63, 63);
    const Gains g = Compute(image, record.get(), p);
    EXPECT_NEAR(g.red, 2.0f, 1e-5f);
    EXPECT_NEAR(g.blue, 1.25f, 1e-5f);
}

// Brightness decides how much of the measurement is trusted.
TEST(QnGrayPointTest, BrightnessBlendsTowardTheAsShotGains) {
    auto record = testing::ReferenceProperty();
    const float asShotRed = 2010.0f / 1024.0f, asShotBlue = 1580.0f / 1024.0f;
    struct Case {
        int level;
        float weight;  // of the measured gain 1.0
    };
    for (const Case c :
         {Case{150, 0.5f}, Case{300, 1.0f}, Case{7000, 1.0f}, Case{15871, 0.0f}, Case{0, 0.0f}}) {
        SCOPED_TRACE(c.level);
        QnRecordImage image(record.get());
        FillMosaic(image.Raw(), c.level, c.level, c.level);
        QnPointT<int> p[4];
        Rectangle(p, 4, 4, 20, 20);
        const Gains g = Compute(image, record.get(), p);
        EXPECT_NEAR(g.red, asShotRed * (1 - c.weight) + c.weight, 2e-3f);
        EXPECT_NEAR(g.blue, asShotBlue * (1 - c.weight) + c.weight, 2e-3f);
    }
}

// Samples given back after a one-off develop are not measured (they would read as black): the
// region gives no sample, and the gains are the camera's as-shot ones.
TEST(QnGrayPointTest, DiscardedSamplesAreNotMeasured) {
    auto record = testing::ReferenceProperty();
    QnRecordImage image(record.get());
    FillMosaic(image.Raw(), 1000, 2000, 1600);
    image.Raw().DiscardRowsBefore(image.Raw().height);
    QnPointT<int> p[4];
    Rectangle(p, 0, 0, 63, 63);
    const Gains g = Compute(image, record.get(), p);
    EXPECT_NEAR(g.red, 2010.0f / 1024.0f, 1e-5f);
    EXPECT_NEAR(g.blue, 1580.0f / 1024.0f, 1e-5f);
}

TEST(QnGrayPointTest, WithoutRecordBothGainsAreOne) {
    QnRecordImage image(nullptr);
    QnPointT<int> p[4];
    Rectangle(p, 1, 1, 9, 9);
    const Gains g = Compute(image, nullptr, p);
    EXPECT_EQ(g.red, 1.0f);
    EXPECT_EQ(g.blue, 1.0f);
}

TEST(QnGrayPointTest, GainsAreClamped) {
    auto record = testing::ReferenceProperty();
    QnRecordImage image(record.get());
    FillMosaic(image.Raw(), 100 * 10, 1000 * 10, 10);  // G / R = 10, G / B = 1000
    QnPointT<int> p[4];
    Rectangle(p, 0, 0, 63, 63);
    const Gains g = Compute(image, record.get(), p);
    EXPECT_FLOAT_EQ(g.red, 5.0f);
    EXPECT_FLOAT_EQ(g.blue, 5.0f);
}

// A region one sample wide at the image edge: the right-hand positions get
// no sample, so nothing was measured and the camera's balance stays.
TEST(QnGrayPointTest, PositionWithoutSamplesKeepsTheAsShotGains) {
    auto record = testing::ReferenceProperty();
    QnRecordImage image(record.get(), 1, 32);
    FillMosaic(image.Raw(), 2000, 2000, 2000);
    QnPointT<int> p[4];
    Rectangle(p, 0, 4, 0, 20);
    const Gains g = Compute(image, record.get(), p);
    EXPECT_FALSE(std::isnan(g.red));
    EXPECT_NEAR(g.red, 2010.0f / 1024.0f, 1e-5f);
    EXPECT_NEAR(g.blue, 1580.0f / 1024.0f, 1e-5f);
}

TEST(QnGrayPointTest, NarrowRegionIsWidenedBeforeAveraging) {
    auto record = testing::ReferenceProperty();
    QnRecordImage image(record.get(), 32, 32);
    QnGrayAverages a;
    QnPointT<int> p[4];
    Rectangle(p, 10, 10, 12, 20);  // 2 wide: columns 9 .. 14, rows 10 .. 20
    FillMosaic(image.Raw(), 100, 100, 100);
    QnUserParameter::AverageRectangle(&a, &image, record->channelLevels, p);
    EXPECT_EQ(a.count[0] + a.count[1] + a.count[2] + a.count[3], 6 * 11);
    EXPECT_FLOAT_EQ(a.value[0], 100.0f);
}

TEST(QnGrayPointTest, AxisAlignedRectangleFromItsTopLeftIsNotAQuadrilateral) {
    auto record = testing::ReferenceProperty();
    QnRecordImage image(record.get());
    QnGrayAverages a;
    QnPointT<int> p[4];
    Rectangle(p, 5, 5, 30, 40);
    EXPECT_FALSE(QnUserParameter::AverageQuadrilateral(&a, &image, record->channelLevels, p));
}

// A tilted region whose right-hand edges stand vertical: the column scan
// meets edges with no x extent and must not divide by their width.
TEST(QnGrayPointTest, QuadrilateralWithVerticalEdgesStaysFinite) {
    auto record = testing::ReferenceProperty();
    QnRecordImage image(record.get());
    FillMosaic(image.Raw(), 2500, 2500, 2500);
    const QnPointT<int> p[4] = {{20, 10}, {10, 20}, {20, 30}, {20, 20}};
    QnGrayAverages a;
    ASSERT_TRUE(QnUserParameter::AverageQuadrilateral(&a, &image, record->channelLevels, p));
    for (int i = 0; i < 4; ++i) EXPECT_GT(a.count[i], 0) << i;
    // Column 20 holds the whole vertical edge, rows 10 .. 30.
    const Gains g = Compute(image, record.get(), p);
    EXPECT_FLOAT_EQ(g.red, 1.0f);
    EXPECT_FLOAT_EQ(g.blue, 1.0f);
}

TEST(QnGrayPointTest, TiltedQuadrilateralAveragesOnlyItsInside) {
    auto record = testing::ReferenceProperty();
    QnRecordImage image(record.get());
    FillMosaic(image.Raw(), 4000, 4000, 4000);  // outside the diamond
    // A diamond of neutral 1000 inside.
    const QnPointT<int> p[4] = {{32, 10}, {12, 30}, {32, 50}, {52, 30}};
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if (std::abs(x - 32) + std::abs(y - 30) <= 20) image.Raw().Row(y)[x] = kBlack + 1000;
    QnGrayAverages a;
    ASSERT_TRUE(QnUserParameter::AverageQuadrilateral(&a, &image, record->channelLevels, p));
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(a.value[i], 1000.0f) << i;
}

TEST(QnGrayPointTest, TwoStoredCornersWalkTheRectangle) {
    QnUserParameter user;
    user.GrayPointX0 = 10;
    user.GrayPointY0 = 20;
    user.GrayPointX1 = 30;
    user.GrayPointY1 = 40;
    QnPointT<int> p[4];
    user.GetGrayPointCorners(p);
    const int expected[4][2] = {{10, 20}, {10, 40}, {30, 40}, {30, 20}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p[i].x, expected[i][0]) << i;
        EXPECT_EQ(p[i].y, expected[i][1]) << i;
    }
}

}  // namespace
}  // namespace vexo_quenor
