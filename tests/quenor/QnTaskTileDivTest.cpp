#include "quenor/core/QnTaskTileDiv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <numbers>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnTransaction.h"
#include "tests/quenor/QnEngineFakes.h"
#include "tests/quenor/QnMosaicImage.h"

namespace vexo_quenor {
namespace {

using testing::QnMosaicImage;
using testing::SetCfa;

// A plan that only carries a total margin for the full-quality stage to read.
class MarginPlan : public TileDevelopment {
public:
    error Build(QnTransaction*) override { return kQnOk; }
};

// A stage that only has an id and a margin.
class MarginStage : public QnTask {
public:
    MarginStage(TileDevelopment* plan, int32_t id, int32_t margin) : QnTask(nullptr, plan, id, margin) {}
    error Run(QnWorkUnit*, QnDevelopRequest*) override { return kQnOk; }
};

// One unit of an image with its own settings, run through a stage by hand.
struct Bench {
    explicit Bench(QnMosaicImage* image) {
        request.image = image;
        request.userParameter = &settings;
        unit.source = image->GetPixelPlane();
    }
    ~Bench() { request.userParameter = nullptr; }
    QnUserParameter settings;
    QnDevelopRequest request;
    QnWorkUnit unit;
};

// Where an index past an edge of a plane of `size` is read from: the edge
// index of the same parity.
int64_t EdgeRepeat(int64_t v, int64_t size) {
    if (v < 0) return v & 1;
    if (v >= size) return ((v - size) & 1) == 0 ? size - 2 : size - 1;
    return v;
}

TEST(QnTileDivArea, ParityClampKeepsTheColourOfTheCell) {
    struct Case {
        int64_t index, size, expected;
    } cases[] = {
        {-1, 10, 1}, {-2, 10, 0}, {-33, 10, 1}, {-34, 10, 0}, {0, 10, 0}, {9, 10, 9},
        {10, 10, 8}, {11, 10, 9}, {12, 10, 8}, {10, 11, 10}, {11, 11, 9},
        {5, 1, 0},   {-3, 1, 0},  {-3, 2, 1},  {7, 2, 1},   {6, 2, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QnClampKeepParity(c.index, c.size), c.expected) << c.index << " in " << c.size;
}

TEST(QnTileDivArea, MarginWidensAndCellAlignment) {
    QnUserParameter settings;
    const QnTileFrame frame{4000, 3000, 2000.0, 1500.0};
    const QnRadialCorrection none;
    EXPECT_EQ(QnTileSourceArea({0, 0, 1024, 1024}, 34, settings, frame, none, false),
              QnRectT<int>(-34, -34, 1058, 1058));
    // Odd edges: out to even at full size, made odd at half size.
    EXPECT_EQ(QnTileSourceArea({3, 5, 17, 9}, 0, settings, frame, none, false), QnRectT<int>(2, 4, 18, 10));
    EXPECT_EQ(QnTileSourceArea({3, 5, 17, 9}, 0, settings, frame, none, true), QnRectT<int>(2, 4, 17, 9));
    EXPECT_EQ(QnTileSourceArea({4, 6, 16, 8}, 2, settings, frame, none, true), QnRectT<int>(2, 4, 19, 11));
}

TEST(QnTileDivArea, RotationByZeroAddsOneSampleAroundTheCentredCorners) {
    QnUserParameter settings;
    settings.RotationEnable = 1;
    settings.RotationAngle = 0;
    const QnRadialCorrection none;
    // An even image: the corners map onto themselves, one sample is added
    // on every side for the bilinear sample, then the cell is aligned.
    EXPECT_EQ(QnTileSourceArea({0, 0, 1024, 1024}, 34, settings, {4000, 3000, 2000.0, 1500.0}, none, false),
              QnRectT<int>(-36, -36, 1060, 1060));
    // Odd width: the centre is 2000.5, the corner offsets are truncated
    // toward it, so the right edge moves out by half a pixel (1057 to
    // 1057.5, up to 1058, one more, to even) while the bottom does not (1057,
    // one more, to even).
    EXPECT_EQ(QnTileSourceArea({0, 0, 1024, 1024}, 33, settings, {4001, 3000, 2000.5, 1500.0}, none, false),
              QnRectT<int>(-34, -34, 1060, 1058));
}

TEST(QnTileDivArea, RotationCoversTheTurnedCorners) {
    QnUserParameter settings;
    settings.RotationEnable = 1;
    const int32_t W = 400, H = 300;
    const QnTileFrame frame{W, H, W / 2.0, H / 2.0};
    const QnRectT<int> region(40, 30, 140, 110);
    for (int32_t angle : {1000, -2500, 15000, 90000, -135000}) {
        settings.RotationAngle = angle;
        const QnRectT<int> area = QnTileSourceArea(region, 0, settings, frame, {}, false);
        // The border of the region mapped as the geometry stage maps it
        // (the centre is whole, so nothing is truncated): the area is its
        // bounding box, aligned to the filter cell.
        const double theta = angle * std::numbers::pi / 180000.0;
        const double s = settings.GetRotationFitScale(W, H);
        double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
        auto map = [&](double x, double y) {
            const double dx = x - W / 2.0, dy = y - H / 2.0;
            const double sx = (dx * std::cos(theta) + dy * std::sin(theta)) * s + W / 2.0;
            const double sy = (dy * std::cos(theta) - dx * std::sin(theta)) * s + H / 2.0;
            minX = std::min(minX, sx);
            maxX = std::max(maxX, sx);
            minY = std::min(minY, sy);
            maxY = std::max(maxY, sy);
        };
        for (int x = region.left; x <= region.right; ++x) {
            map(x, region.top);
            map(x, region.bottom);
        }
        for (int y = region.top; y <= region.bottom; ++y) {
            map(region.left, y);
            map(region.right, y);
        }
        EXPECT_LE(area.left, minX + 1e-6) << angle;
        EXPECT_GE(area.right, maxX - 1e-6) << angle;
        EXPECT_LE(area.top, minY + 1e-6) << angle;
        EXPECT_GE(area.bottom, maxY - 1e-6) << angle;
        EXPECT_GE(area.left, minX - 3) << angle;
        EXPECT_LE(area.right, maxX + 3) << angle;
        EXPECT_GE(area.top, minY - 3) << angle;
        EXPECT_LE(area.bottom, maxY + 3) << angle;
        EXPECT_EQ(area.left % 2, 0);
        EXPECT_EQ(area.right % 2, 0);
    }
}

TEST(QnTileDivArea, LensCorrectionCoversEverySampledSourcePosition) {
    QnUserParameter settings;
    settings.DistortionCorrection = 1;
    const int32_t W = 400, H = 300;
    const double cx = W / 2.0, cy = H / 2.0;
    // Barrel correction growing outward; red and blue differ a little.
    const double red[5] = {1.0, 1.01, 1.03, 1.06, 1.10};
    const double green[5] = {1.0, 1.00, 1.02, 1.05, 1.08};
    const double blue[5] = {1.0, 0.99, 1.01, 1.04, 1.07};
    QnRadialCorrection radial;
    radial.count = 5;
    radial.factors[0] = red;
    radial.factors[1] = green;
    radial.factors[2] = blue;
    radial.fitScale = 0.95;
    const double step = std::sqrt(cx * cx + cy * cy) / 4;
    const QnRectT<int> region(10, 20, 90, 80);
    const int32_t margin = 6;
    const QnRectT<int> area = QnTileSourceArea(region, margin, settings, {W, H, cx, cy}, radial, false);

    // The geometry stage samples colour c of output (x, y) at
    // centre + (position - centre) x factor_c(r) x fit scale.
    auto factor = [&](const double* t, double d) {
        const double p = d / step;
        const int i = std::min(static_cast<int>(p), 3);
        return t[i] + (t[i + 1] - t[i]) * (p - i);
    };
    for (int y = region.top - margin; y < region.bottom + margin; ++y) {
        for (int x = region.left - margin; x < region.right + margin; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            for (const double* t : {red, green, blue}) {
                const double f = factor(t, d) * radial.fitScale;
                const double sx = cx + (x - cx) * f, sy = cy + (y - cy) * f;
                ASSERT_GE(sx, area.left) << x << "," << y;
                ASSERT_LE(sx, area.right) << x << "," << y;
                ASSERT_GE(sy, area.top) << x << "," << y;
                ASSERT_LE(sy, area.bottom) << x << "," << y;
            }
        }
    }
    // Points left of and above the centre are pushed outward.
    EXPECT_LT(area.left, region.left - margin);
    EXPECT_LT(area.top, region.top - margin);

    // Without two profile points there is nothing to correct with.
    radial.count = 1;
    EXPECT_EQ(QnTileSourceArea(region, margin, settings, {W, H, cx, cy}, radial, false),
              QnRectT<int>(4, 14, 96, 86));
}

// The stages before the resampling (raw NR, demosaic, HVK) work on the source and consume their
// margins there: after them, every position the resampling reads for its output (the region with
// the margins from the resampling on) must still be valid, however much rotation or lens
// correction shrink the picture.
TEST(QnTileDivArea, StagesBeforeTheResamplingKeepTheirWholeMargin) {
    const int32_t W = 2200, H = 240;
    const double cx = W / 2.0, cy = H / 2.0;
    const int32_t before = 34, after = 64;
    // A profile that draws the picture together toward its corners.
    const double red[5] = {1.0, 0.97, 0.93, 0.88, 0.82};
    const double green[5] = {1.0, 0.98, 0.94, 0.89, 0.84};
    const double blue[5] = {1.0, 0.99, 0.95, 0.90, 0.86};
    QnRadialCorrection shrinking;
    shrinking.count = 5;
    shrinking.factors[0] = red;
    shrinking.factors[1] = green;
    shrinking.factors[2] = blue;
    shrinking.fitScale = 1.0;
    const double step = std::sqrt(cx * cx + cy * cy) / 4;
    struct Case {
        int32_t angle;  // thousandths of a degree; 0: lens correction instead
        QnRectT<int> region;
    };
    const Case cases[] = {{-12000, {1024, 0, 2048, 240}}, {3500, {0, 0, 1024, 240}}, {30000, {1000, 40, 2100, 200}},
                          {0, {1024, 0, 2048, 240}},      {0, {0, 0, 1024, 240}}};
    for (const Case& c : cases) {
        QnUserParameter settings;
        settings.RotationEnable = c.angle != 0 ? 1 : 0;
        settings.RotationAngle = c.angle;
        settings.DistortionCorrection = c.angle == 0 ? 1 : 0;
        const QnRadialCorrection radial = c.angle == 0 ? shrinking : QnRadialCorrection{};
        QnRectT<int> valid =
            QnTileSourceArea(c.region, before + after, settings, {W, H, cx, cy}, radial, false, before);
        valid.Deflate(before);
        // Where the geometry stage samples output (x, y): rotated about the centre, then moved
        // radially by the colour's factor.
        const double theta = c.angle * std::numbers::pi / 180000.0;
        const double k = settings.GetRotationFitScale(W, H);
        int outside = 0;
        auto check = [&](int x, int y) {
            const double dx = x - cx, dy = y - cy;
            const double X = (dx * std::cos(theta) + dy * std::sin(theta)) * k + cx;
            const double Y = (dy * std::cos(theta) - dx * std::sin(theta)) * k + cy;
            for (const double* t : {red, green, blue}) {
                double f = 1.0;
                if (c.angle == 0) {
                    const double p = std::hypot(X - cx, Y - cy) / step;
                    const int i = std::min(static_cast<int>(p), 3);
                    f = t[i] + (t[i + 1] - t[i]) * (p - i);
                }
                const double sx = cx + (X - cx) * f, sy = cy + (Y - cy) * f;
                // The bilinear sample reads the whole position and the next one.
                outside += std::floor(sx) < valid.left || std::floor(sx) + 1 >= valid.right ||
                           std::floor(sy) < valid.top || std::floor(sy) + 1 >= valid.bottom;
            }
        };
        const QnRectT<int> out(c.region.left - after, c.region.top - after, c.region.right + after,
                               c.region.bottom + after);
        for (int x = out.left; x < out.right; ++x) {
            check(x, out.top);
            check(x, out.bottom - 1);
        }
        for (int y = out.top; y < out.bottom; ++y) {
            check(out.left, y);
            check(out.right - 1, y);
        }
        EXPECT_EQ(outside, 0) << "angle " << c.angle << ", region from " << c.region.left;
    }
}

TEST(QnTileDivArea, MarginBeforeTheResamplingComesFromThePlan) {
    MarginPlan plan;
    EXPECT_EQ(QnMarginBeforeResampling(nullptr, 50), 0);
    EXPECT_EQ(QnMarginBeforeResampling(&plan, 50), 0);
    const std::pair<int32_t, int32_t> stages[] = {{kQnStageTileDiv, 0}, {kQnStageRawNR, 16}, {kQnStageDemosaic, 16},
                                                  {kQnStageDex, 2},     {kQnStageSharpness, 2}};
    for (const auto& [id, margin] : stages) plan.AddStage(new MarginStage(&plan, id, margin));
    // No resampling: nothing is mapped, the whole margin is added around the region.
    EXPECT_EQ(QnMarginBeforeResampling(&plan, plan.GetTotalMargin()), 0);
    plan.Clear();
    const std::pair<int32_t, int32_t> resampled[] = {{kQnStageTileDiv, 0},
                                                     {kQnStageRawNR, 16},
                                                     {kQnStageDemosaic, 16},
                                                     {kQnStageDex, 2},
                                                     {kQnStageGeometricTransformCorrection, 2},
                                                     {kQnStageCCNRYCC, 52}};
    for (const auto& [id, margin] : resampled) plan.AddStage(new MarginStage(&plan, id, margin));
    EXPECT_EQ(QnMarginBeforeResampling(&plan, plan.GetTotalMargin()), 34);
}

TEST(QnTaskTileDiv, FullTileReadsItsMarginsWithEdgesRepeatedByColour) {
    QnMosaicImage image(1024, 1024);
    image.Fill([](int32_t x, int32_t y) { return static_cast<uint16_t>(x * 3 + y * 61); });
    Bench bench(&image);
    bench.unit.region = QnRectT<int>(0, 0, 1024, 1024);
    MarginPlan plan;
    plan.totalMargin = 34;
    QnTaskTileDiv stage(nullptr, &plan);

    ASSERT_EQ(stage.Run(&bench.unit, &bench.request), kQnOk);
    EXPECT_EQ(bench.unit.planeRect, QnRectT<int>(-34, -34, 1058, 1058));
    EXPECT_EQ(bench.unit.dataRect, QnRectT<int>(0, 0, 1092, 1092));
    ASSERT_NE(bench.unit.planes, nullptr);
    EXPECT_EQ(bench.unit.planes->layout, kQnLayoutRaw);
    const QnPlanar* out = bench.unit.planes->GetPlane(0);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->width, 1092);
    ASSERT_EQ(out->height, 1092);
    for (int32_t j = 0; j < 1092; ++j) {
        for (int32_t i = 0; i < 1092; ++i) {
            const uint16_t expected = image.At(static_cast<int32_t>(EdgeRepeat(i - 34, 1024)),
                                               static_cast<int32_t>(EdgeRepeat(j - 34, 1024)));
            ASSERT_EQ(out->Row(j)[i], expected) << i << "," << j;
        }
    }
    // Spelled out: rows and columns -34 and -33 repeat 0 and 1; 1024 and 1025
    // repeat 1022 and 1023.
    EXPECT_EQ(out->Row(0)[0], image.At(0, 0));
    EXPECT_EQ(out->Row(1)[1], image.At(1, 1));
    EXPECT_EQ(out->Row(34)[34], image.At(0, 0));
    EXPECT_EQ(out->Row(1058)[1059], image.At(1023, 1022));
}

TEST(QnTaskTileDiv, ReadsFromTheActiveAreaOrigin) {
    QnMosaicImage image(64, 48);
    image.Fill([](int32_t x, int32_t y) { return static_cast<uint16_t>(x + 100 * y); });
    image.active = QnRectT<int>(4, 2, 60, 46);
    // A stored version's crop does not move the developed image.
    image.versionRect = QnRectT<int>(20, 10, 40, 30);
    Bench bench(&image);
    bench.unit.region = QnRectT<int>(3, 5, 17, 9);
    QnTaskTileDiv stage(nullptr, nullptr);  // no plan: its own remaining margin (0)

    ASSERT_EQ(stage.Run(&bench.unit, &bench.request), kQnOk);
    EXPECT_EQ(bench.unit.planeRect, QnRectT<int>(2, 4, 18, 10));
    const QnPlanar* out = bench.unit.planes->GetPlane(0);
    ASSERT_EQ(out->width, 16);
    ASSERT_EQ(out->height, 6);
    for (int32_t j = 0; j < 6; ++j)
        for (int32_t i = 0; i < 16; ++i) ASSERT_EQ(out->Row(j)[i], image.At(4 + 2 + i, 2 + 4 + j));
}

TEST(QnTaskTileDiv, RotationIsMeasuredInTheFrameOfTheDevelopedSize) {
    QnMosaicImage image(400, 300);
    image.Fill([](int32_t x, int32_t y) { return static_cast<uint16_t>(x + 1000 * (y & 7)); });
    const QnRectT<int> region(100, 60, 180, 120);
    {
        // Full size: centre (200, 150) of the 400 x 300 image.
        Bench bench(&image);
        bench.settings.RotationEnable = 1;
        bench.settings.RotationAngle = 7000;
        bench.unit.region = region;
        MarginPlan plan;
        plan.totalMargin = 4;
        QnTaskTileDiv stage(nullptr, &plan);
        ASSERT_EQ(stage.Run(&bench.unit, &bench.request), kQnOk);
        const QnRectT<int> expected =
            QnTileSourceArea(region, 4, bench.settings, {400, 300, 200.0, 150.0}, {}, false);
        EXPECT_EQ(bench.unit.planeRect, expected);
        EXPECT_NE(expected, QnRectT<int>(96, 56, 184, 124));
        EXPECT_EQ(bench.unit.planes->GetPlane(0)->width, expected.Width());
    }
    {
        // Half size: the half image 200 x 150, centre (100, 75).
        Bench bench(&image);
        bench.settings.RotationEnable = 1;
        bench.settings.RotationAngle = -7000;
        bench.unit.region = QnRectT<int>(20, 10, 90, 70);
        QnTaskTileDivHalf stage(nullptr, nullptr);
        stage.SetRemainingMargin(2);
        ASSERT_EQ(stage.Run(&bench.unit, &bench.request), kQnOk);
        const QnRectT<int> expected =
            QnTileSourceArea(bench.unit.region, 2, bench.settings, {200, 150, 100.0, 75.0}, {}, true);
        EXPECT_EQ(bench.unit.planeRect, expected);
        EXPECT_NE(expected, QnTileSourceArea(bench.unit.region, 2, bench.settings, {400, 300, 200.0, 150.0}, {},
                                             true));
    }
}

TEST(QnTaskTileDiv, MissingSourceOrInputs) {
    QnMosaicImage image(16, 16);
    Bench bench(&image);
    bench.unit.region = QnRectT<int>(0, 0, 16, 16);
    QnTaskTileDiv stage(nullptr, nullptr);
    EXPECT_EQ(stage.Run(nullptr, &bench.request), kQnErrNoSource);
    bench.unit.source = nullptr;
    EXPECT_EQ(stage.Run(&bench.unit, &bench.request), kQnErrNoSource);
    QnPlanar empty;
    bench.unit.source = &empty;
    EXPECT_EQ(stage.Run(&bench.unit, &bench.request), kQnErrNoSource);
    bench.unit.source = image.GetPixelPlane();
    EXPECT_EQ(stage.Run(&bench.unit, nullptr), kQnErrMissingObject);
    EXPECT_EQ(bench.unit.planes, nullptr);
}

// Half and rough planes of a mosaic whose four filter positions carry their
// own base value plus a gradient, so every plane sample can be worked out.
constexpr uint16_t kBase[4] = {1000, 2000, 2100, 3000};  // by position

TEST(QnTaskTileDivHalf, BinsEachCellWithEdgesClampedRggb) {
    QnMosaicImage image(16, 12);
    image.Fill([](int32_t x, int32_t y) {
        return static_cast<uint16_t>(kBase[(x & 1) | ((y & 1) << 1)] + (x >> 1) + 10 * (y >> 1));
    });
    Bench bench(&image);
    bench.unit.region = QnRectT<int>(0, 0, 8, 6);
    QnTaskTileDivHalf stage(nullptr, nullptr);
    stage.SetRemainingMargin(2);

    ASSERT_EQ(stage.Run(&bench.unit, &bench.request), kQnOk);
    // (-2, -2, 10, 8) made odd on the right and bottom.
    EXPECT_EQ(bench.unit.planeRect, QnRectT<int>(-2, -2, 11, 9));
    EXPECT_EQ(bench.unit.dataRect, QnRectT<int>(0, 0, 13, 11));
    ASSERT_EQ(bench.unit.planes->layout, kQnLayoutRGB);
    const QnPlanar& r = *bench.unit.planes->GetPlane(0);
    const QnPlanar& g = *bench.unit.planes->GetPlane(1);
    const QnPlanar& b = *bench.unit.planes->GetPlane(2);
    for (int32_t j = 0; j < 11; ++j) {
        for (int32_t i = 0; i < 13; ++i) {
            // Cell column and row of output (i, j), held inside the 8 x 6 cells.
            const int cx = std::clamp(i - 2, 0, 7), cy = std::clamp(j - 2, 0, 5);
            const int gradient = cx + 10 * cy;
            ASSERT_EQ(r.Row(j)[i], 1000 + gradient) << i << "," << j;
            ASSERT_EQ(g.Row(j)[i], 2050 + gradient) << i << "," << j;
            ASSERT_EQ(b.Row(j)[i], 3000 + gradient) << i << "," << j;
        }
    }
}

TEST(QnTaskTileDivHalf, EveryOtherPatternIsReadAsGrbg) {
    QnMosaicImage image(8, 8);
    image.Fill([](int32_t x, int32_t y) { return kBase[(x & 1) | ((y & 1) << 1)]; });
    for (auto cfa : {std::array<int32_t, 4>{1, 0, 2, 1}, std::array<int32_t, 4>{2, 1, 1, 0},
                     std::array<int32_t, 4>{0, 0, 0, 0}}) {
        SetCfa(image.record, cfa[0], cfa[1], cfa[2], cfa[3]);
        Bench bench(&image);
        bench.unit.region = QnRectT<int>(0, 0, 4, 4);
        QnTaskTileDivHalf stage(nullptr, nullptr);
        ASSERT_EQ(stage.Run(&bench.unit, &bench.request), kQnOk);
        // Red at position 1, green from positions 0 and 3, blue at position 2.
        EXPECT_EQ(bench.unit.planes->GetPlane(0)->Row(1)[1], 2000);
        EXPECT_EQ(bench.unit.planes->GetPlane(1)->Row(1)[1], 2000);
        EXPECT_EQ(bench.unit.planes->GetPlane(2)->Row(1)[1], 2100);
    }
}

TEST(QnTaskTileDivHalf, NeedsSourceAndRecord) {
    QnMosaicImage image(8, 8);
    Bench bench(&image);
    bench.unit.region = QnRectT<int>(0, 0, 4, 4);
    QnTaskTileDivHalf stage(nullptr, nullptr);
    image.withRecord = false;
    EXPECT_EQ(stage.Run(&bench.unit, &bench.request), kQnErrMissingObject);
    image.withRecord = true;
    bench.unit.source = nullptr;
    EXPECT_EQ(stage.Run(&bench.unit, &bench.request), kQnErrMissingObject);
    EXPECT_EQ(stage.Run(nullptr, &bench.request), kQnErrMissingObject);
}

TEST(QnTaskTileDivRough, AveragesSixteenSamplesOfOnePositionPerBlock) {
    // A small picture, and one tall enough that its rows are shared out between threads.
    for (const int32_t height : {48, 2400}) {
        SCOPED_TRACE(::testing::Message() << "height " << height);
        QnMosaicImage image(64, height);
        image.Fill([](int32_t x, int32_t y) {
            return static_cast<uint16_t>(kBase[(x & 1) | ((y & 1) << 1)] + x + 20 * y);
        });
        Bench bench(&image);
        const int32_t rows = height / 8;
        bench.unit.region = QnRectT<int>(0, 0, 8, rows);
        QnTaskTileDivRough stage(nullptr, nullptr);
        stage.SetRemainingMargin(1);

        ASSERT_EQ(stage.Run(&bench.unit, &bench.request), kQnOk);
        EXPECT_EQ(bench.unit.planeRect, QnRectT<int>(-1, -1, 9, rows + 1));
        EXPECT_EQ(bench.unit.dataRect, QnRectT<int>(0, 0, 10, rows + 2));
        const QnPlanar& r = *bench.unit.planes->GetPlane(0);
        const QnPlanar& g = *bench.unit.planes->GetPlane(1);
        const QnPlanar& b = *bench.unit.planes->GetPlane(2);
        // The mean column of a block's red samples is its first column + 3; the
        // first block of the margin is held at column 0, the last at 56 (the
        // last even start with its four samples inside the 64 columns).
        auto meanStart = [](int i, int limit) { return std::clamp(8 * i - 8, 0, limit); };
        for (int j = 0; j < rows + 2; ++j) {
            for (int i = 0; i < 10; ++i) {
                const int x = meanStart(i, 56) + 3, y = meanStart(j, height - 8) + 3;
                ASSERT_EQ(r.Row(j)[i], 1000 + x + 20 * y) << i << "," << j;
                ASSERT_EQ(g.Row(j)[i], 2000 + x + 1 + 20 * y) << i << "," << j;
                ASSERT_EQ(b.Row(j)[i], 3000 + x + 1 + 20 * (y + 1)) << i << "," << j;
            }
        }
    }
}

TEST(QnTaskTileDivRough, GrbgTakesRedFromTheOddColumnEvenInTheMargins) {
    QnMosaicImage image(64, 48);
    SetCfa(image.record, 1, 0, 2, 1);
    image.Fill([](int32_t x, int32_t y) { return kBase[(x & 1) | ((y & 1) << 1)]; });
    Bench bench(&image);
    bench.unit.region = QnRectT<int>(0, 0, 8, 6);
    QnTaskTileDivRough stage(nullptr, nullptr);
    stage.SetRemainingMargin(2);
    ASSERT_EQ(stage.Run(&bench.unit, &bench.request), kQnOk);
    const QnPlanar& r = *bench.unit.planes->GetPlane(0);
    const QnPlanar& g = *bench.unit.planes->GetPlane(1);
    const QnPlanar& b = *bench.unit.planes->GetPlane(2);
    for (int j = 0; j < 10; ++j) {
        for (int i = 0; i < 12; ++i) {
            ASSERT_EQ(r.Row(j)[i], 2000) << i << "," << j;
            ASSERT_EQ(g.Row(j)[i], 1000) << i << "," << j;
            ASSERT_EQ(b.Row(j)[i], 2100) << i << "," << j;
        }
    }
}

TEST(QnTaskTileDiv, ImagesNarrowerThanABlockStayInsideTheirPlane) {
    for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 5}, std::pair{3, 2}, std::pair{5, 7}, std::pair{6, 9}}) {
        QnMosaicImage image(w, h);
        image.Fill([](int32_t x, int32_t y) { return kBase[(x & 1) | ((y & 1) << 1)]; });
        {
            Bench bench(&image);
            bench.unit.region = QnRectT<int>(0, 0, w, h);
            MarginPlan plan;
            plan.totalMargin = 4;
            QnTaskTileDiv stage(nullptr, &plan);
            ASSERT_EQ(stage.Run(&bench.unit, &bench.request), kQnOk);
            const QnPlanar& out = *bench.unit.planes->GetPlane(0);
            // Every sample comes from the plane, on its own colour where the
            // plane has both parities.
            for (int32_t j = 0; j < out.height; ++j) {
                for (int32_t i = 0; i < out.width; ++i) {
                    const int x = bench.unit.planeRect.left + i, y = bench.unit.planeRect.top + j;
                    const int px = w > 1 ? (x & 1) : 0, py = h > 1 ? (y & 1) : 0;
                    ASSERT_EQ(out.Row(j)[i], kBase[px | (py << 1)]) << w << "x" << h << " " << x << "," << y;
                }
            }
        }
        {
            Bench bench(&image);
            bench.unit.region = QnRectT<int>(0, 0, std::max(w / 2, 1), std::max(h / 2, 1));
            QnTaskTileDivHalf stage(nullptr, nullptr);
            stage.SetRemainingMargin(2);
            ASSERT_EQ(stage.Run(&bench.unit, &bench.request), kQnOk);
            if (w > 1 && h > 1) {
                EXPECT_EQ(bench.unit.planes->GetPlane(0)->Row(0)[0], 1000);
                EXPECT_EQ(bench.unit.planes->GetPlane(2)->Row(0)[0], 3000);
            }
        }
        {
            Bench bench(&image);
            bench.unit.region = QnRectT<int>(0, 0, 1, 1);
            QnTaskTileDivRough stage(nullptr, nullptr);
            stage.SetRemainingMargin(2);
            ASSERT_EQ(stage.Run(&bench.unit, &bench.request), kQnOk);
            if (w > 1 && h > 1) {
                EXPECT_EQ(bench.unit.planes->GetPlane(0)->Row(2)[2], 1000);
                EXPECT_EQ(bench.unit.planes->GetPlane(1)->Row(2)[2], 2000);
                EXPECT_EQ(bench.unit.planes->GetPlane(2)->Row(2)[2], 3000);
            }
        }
    }
}

}  // namespace
}  // namespace vexo_quenor
