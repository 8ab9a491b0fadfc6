/*
 * Runs the rough and half-size demosaic stages and checks that each colour loses its black level
 * and is multiplied by its white-balance factor and the level scale. Some tests hand the unit
 * ready-made planes. The pipeline tests start from a synthetic mosaic and let a tile stage fill
 * the planes first, because demosaic reports a missing object without them. Inputs are a black
 * level plus a round signal, so a level or multiplier taken from the wrong mosaic position changes
 * the result.
 */
#include "quenor/stages/QnTaskDemosaicReduced.h"

#include <gtest/gtest.h>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnTaskTileDiv.h"
#include "quenor/core/QnTransaction.h"
#include "tests/quenor/QnMosaicImage.h"

namespace vexo_quenor {
namespace {

using testing::QnMosaicImage;
using testing::SetCfa;

struct Bench {
    explicit Bench(QnMosaicImage* image) {
        request.image = image;
        request.userParameter = &settings;
        unit.source = image->GetPixelPlane();
    }
    // The settings are a member of the bench, so the request lets go of them before it is
    // destroyed itself.
    ~Bench() { request.userParameter = nullptr; }
    QnUserParameter settings;
    QnDevelopRequest request;
    QnWorkUnit unit;
};

// Black levels and as-shot multipliers by position; level scale 2.0 at gain 1.0.
void SetCamera(Property& record, const int16_t wb[4]) {
    // Four different values, so that using the black level of a wrong position shows: 1064 - 64
    // and 1128 - 128 both give 1000, but 1064 - 128 gives 936.
    const uint16_t black[4] = {64, 128, 96, 32};
    for (int i = 0; i < 4; ++i) {
        record.channelLevels[i] = black[i];
        record.wbLevelsPrimary[i] = wb[i];
    }
    record.rawGain = 1024;
}

// Each plane holds one value throughout, so a test may read whichever sample it likes. The set is
// allocated here and goes to SetPlanes; the tests do not delete it.
QnPlanarSet* Rgb(uint16_t r, uint16_t g, uint16_t b) {
    auto* set = new QnPlanarSet;
    set->Allocate(kQnLayoutRGB, 3, 2);
    const uint16_t v[3] = {r, g, b};
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) set->GetPlane(c)->Row(y)[x] = v[c];
    return set;
}

template <typename Stage>
class QnTaskDemosaicReduced : public ::testing::Test {};
using Stages = ::testing::Types<QnTaskDemosaicRough, QnTaskDemosaicHalf>;
TYPED_TEST_SUITE(QnTaskDemosaicReduced, Stages);

TYPED_TEST(QnTaskDemosaicReduced, ScalesEachColourByItsPosition) {
    QnMosaicImage image(8, 8);
    {
        // RGGB: red at 0, green at 1, blue at 3.
        const int16_t wb[4] = {2048, 1024, 4000, 1536};
        SetCamera(image.record, wb);
        Bench bench(&image);
        bench.settings.WhiteBalanceMode = 1;
        // Less the black levels 64, 128 and 32, each plane holds 1000. A multiplier of 1024 counts
        // as 1.0, so red gets 2 * 2.0 = 4, green 1 * 2.0 = 2 and blue 1.5 * 2.0 = 3.
        bench.unit.SetPlanes(Rgb(1064, 1128, 1032));
        TypeParam stage(nullptr, nullptr);
        EXPECT_EQ(stage.GetStageId(), kQnStageDemosaic);
        EXPECT_EQ(stage.GetMargin(), 0);
        ASSERT_EQ(stage.Run(&bench.unit, &bench.request), kQnOk);
        EXPECT_EQ(bench.unit.planes->GetPlane(0)->Row(1)[2], 4 * 1000);
        EXPECT_EQ(bench.unit.planes->GetPlane(1)->Row(1)[2], 2 * 1000);
        EXPECT_EQ(bench.unit.planes->GetPlane(2)->Row(0)[0], 3 * 1000);
    }
    {
        // GRBG: red at 1, green at 0, blue at 2.
        SetCfa(image.record, 1, 0, 2, 1);
        // The 4000 now sits on the second green, position 3. Green has to take its multiplier and
        // black level from position 0, the first green, or the result differs.
        const int16_t wb[4] = {1024, 2048, 1536, 4000};
        SetCamera(image.record, wb);
        Bench bench(&image);
        bench.settings.WhiteBalanceMode = 1;
        bench.unit.SetPlanes(Rgb(1128, 1064, 1096));
        TypeParam stage(nullptr, nullptr);
        ASSERT_EQ(stage.Run(&bench.unit, &bench.request), kQnOk);
        EXPECT_EQ(bench.unit.planes->GetPlane(0)->Row(0)[1], 4 * 1000);
        EXPECT_EQ(bench.unit.planes->GetPlane(1)->Row(0)[1], 2 * 1000);
        EXPECT_EQ(bench.unit.planes->GetPlane(2)->Row(0)[1], 3 * 1000);
    }
}

TYPED_TEST(QnTaskDemosaicReduced, MissingInputs) {
    QnMosaicImage image(8, 8);
    Bench bench(&image);
    TypeParam stage(nullptr, nullptr);
    // No planes at all, or a set without its three planes.
    EXPECT_EQ(stage.Run(&bench.unit, &bench.request), kQnErrMissingObject);
    bench.unit.SetPlanes(new QnPlanarSet);
    EXPECT_EQ(stage.Run(&bench.unit, &bench.request), kQnErrMissingObject);
    EXPECT_EQ(stage.Run(nullptr, &bench.request), kQnErrMissingObject);
    // The planes are complete here, so the null request alone causes the error.
    bench.unit.SetPlanes(Rgb(5000, 5000, 5000));
    EXPECT_EQ(stage.Run(&bench.unit, nullptr), kQnErrMissingObject);
    // Without a record for the style the planes stay as they are.
    image.withRecord = false;
    EXPECT_EQ(stage.Run(&bench.unit, &bench.request), kQnOk);
    EXPECT_EQ(bench.unit.planes->GetPlane(0)->Row(0)[0], 5000);
}

TEST(QnReducedPipeline, HalfTileThenDemosaicOfASyntheticMosaic) {
    // Every position carries its own level plus a gradient by cell.
    QnMosaicImage image(16, 12);
    const uint16_t base[4] = {1064, 1128, 1096, 1032};
    // The low bits of x and y choose the position and the other bits the cell, so the four samples
    // of a cell share one gradient value. Sample (3, 2) is position 1 of cell (1, 1): 1128 + 2 *
    // 11 = 1150.
    image.Fill([&](int32_t x, int32_t y) {
        return static_cast<uint16_t>(base[(x & 1) | ((y & 1) << 1)] + 2 * ((x >> 1) + 10 * (y >> 1)));
    });
    const int16_t wb[4] = {2048, 1024, 1024, 1536};
    SetCamera(image.record, wb);
    Bench bench(&image);
    bench.settings.WhiteBalanceMode = 1;
    // The region counts half-size samples: 8 by 6 of them cover the 16 by 12 mosaic.
    bench.unit.region = QnRectT<int>(0, 0, 8, 6);

    QnTaskTileDivHalf tiles(nullptr, nullptr);
    QnTaskDemosaicHalf demosaic(nullptr, nullptr);
    // The bench starts without planes; the tile stage has to run first to make the ones demosaic
    // works on.
    ASSERT_EQ(tiles.Run(&bench.unit, &bench.request), kQnOk);
    ASSERT_EQ(demosaic.Run(&bench.unit, &bench.request), kQnOk);
    const QnPlanar& r = *bench.unit.planes->GetPlane(0);
    const QnPlanar& g = *bench.unit.planes->GetPlane(1);
    const QnPlanar& b = *bench.unit.planes->GetPlane(2);
    for (int j = 0; j < 6; ++j) {
        for (int i = 0; i < 8; ++i) {
            // d is at most 2 * (7 + 50) = 114, so red peaks at 4 * 1114 = 4456, under the cap of
            // 8191. In cell (0, 0) green is 2 * (1112 - 128) = 1968.
            const int d = 2 * (i + 10 * j);
            // Red: 4 x (1000 + d); green: the mean of the two greens less the
            // black of position 1, times 2; blue: 3 x (1000 + d).
            EXPECT_EQ(r.Row(j)[i], std::min(4 * (1000 + d), 8191)) << i << "," << j;
            EXPECT_EQ(g.Row(j)[i], 2 * ((1128 + 1096) / 2 + d - 128)) << i << "," << j;
            EXPECT_EQ(b.Row(j)[i], 3 * (1000 + d)) << i << "," << j;
        }
    }
}

TEST(QnReducedPipeline, RoughTileThenDemosaicOfASyntheticMosaic) {
    QnMosaicImage image(32, 24);
    const uint16_t base[4] = {1064, 1128, 1096, 1032};
    // The gradient runs by sample here, not by cell, so the result also shows which samples of a
    // block were averaged.
    image.Fill([&](int32_t x, int32_t y) { return static_cast<uint16_t>(base[(x & 1) | ((y & 1) << 1)] + x + y); });
    const int16_t wb[4] = {2048, 1024, 1024, 1536};
    SetCamera(image.record, wb);
    Bench bench(&image);
    bench.settings.WhiteBalanceMode = 1;
    // One output sample stands for a block of 8 by 8 mosaic samples.
    bench.unit.region = QnRectT<int>(0, 0, 4, 3);

    QnTaskTileDivRough tiles(nullptr, nullptr);
    QnTaskDemosaicRough demosaic(nullptr, nullptr);
    ASSERT_EQ(tiles.Run(&bench.unit, &bench.request), kQnOk);
    ASSERT_EQ(demosaic.Run(&bench.unit, &bench.request), kQnOk);
    const QnPlanar& r = *bench.unit.planes->GetPlane(0);
    const QnPlanar& g = *bench.unit.planes->GetPlane(1);
    const QnPlanar& b = *bench.unit.planes->GetPlane(2);
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 4; ++i) {
            // Block means: red at (8i + 3, 8j + 3), green one column right,
            // blue one column right and one row down.
            const int m = 8 * i + 3 + 8 * j + 3;
            // Red lies on columns 0, 2, 4 and 6 of a block, whose mean is 3. The first block has m
            // = 6, which gives red 4 * 1006 = 4024, green 2 * 1007 = 2014 and blue 3 * 1008 =
            // 3024.
            EXPECT_EQ(r.Row(j)[i], 4 * (1000 + m)) << i << "," << j;
            EXPECT_EQ(g.Row(j)[i], 2 * (1000 + m + 1)) << i << "," << j;
            EXPECT_EQ(b.Row(j)[i], 3 * (1000 + m + 2)) << i << "," << j;
        }
    }
}

}  // namespace
}  // namespace vexo_quenor
