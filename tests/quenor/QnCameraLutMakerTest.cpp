/*
 * Checks the camera chroma table and the compression table, along with the small tables the latter
 * relies on. The chroma tests fill a Property, set mode and record on a fresh maker, call Fill,
 * then read gains or nodes. The compression tests run the static builders on synthetic curves
 * whose inverses have a closed form, then fill a 3D table from a hand-made fade table. Weights are
 * fixed point with 1024 as one. With the turn block on, the fade table has to be set before
 * FillLut.
 */
#include "quenor/colour/QnCameraLutMaker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "quenor/colour/QnProperty.h"

using namespace vexo_quenor;

namespace {

// A record whose gain sets are told apart by their values.
void FillGainSets(Property& p) {
    // The sets are constant over k while the base grows by 100 per step, so a gain shows its
    // parts: 307 at k = 3 is base 300 plus 7 from the weighted sets.
    for (int k = 0; k < 8; ++k) {
        p.hueGainsAsShot[k] = static_cast<std::int16_t>(900 + k);
        p.hueGainsBase[k] = static_cast<std::int16_t>(100 * k);
        p.hueGainsSetA[k] = 1;
        p.hueGainsSetB[k] = 2;
        p.hueGainsSetC[k] = 3;
        p.hueGainsSetD[k] = 4;
    }
    // Entries weight sets A, B, C and D in that order: the custom row gives (2048 x 2 + 1024 x 3)
    // / 1024 = 7, the offset expected in mode 13.
    const std::int16_t asShot[4] = {1024, 0, 0, 1024};  // A + D
    const std::int16_t custom[4] = {0, 2048, 1024, 0};  // 2 B + C
    std::copy(asShot, asShot + 4, p.hueGainWeightsAsShot);
    std::copy(custom, custom + 4, p.hueGainWeightsCustom);
}

}  // namespace

TEST(QnCameraLutMakerPellamTest, GainSelectionByMode) {
    Property look;
    FillGainSets(look);
    Property base;
    FillGainSets(base);
    // This flag is the sole difference between the two records; in mode 1 it picks the as-shot
    // gains over base plus as-shot weights.
    base.isDefaultStyle = 1;
    struct Case {
        const Property* record;
        int mode;
        int offset;  // g[k] = 100 k + offset, or -1 for the as-shot gains
    } cases[] = {{&base, 1, -1}, {&look, 1, 5}, {&look, 2, 2},  {&look, 6, 2},  {&look, 7, 3},
                 {&look, 10, 3}, {&look, 11, 1}, {&look, 12, 4}, {&look, 13, 7}, {&look, 0, 2},
                 {&look, 14, 2}, {&base, 3, 2}};
    for (const Case& c : cases) {
        QnCameraLutMakerPellam maker;
        maker.SetSize(129, 129);
        maker.SetMode(c.mode);
        maker.SetRecord(*c.record);
        QnLut2D lut;
        ASSERT_EQ(maker.Fill(&lut, 1), kQnOk);
        for (int k = 0; k < 8; ++k) {
            const int expect = c.offset < 0 ? 900 + k : 100 * k + c.offset;
            EXPECT_EQ(maker.Gains()[k], expect) << "mode " << c.mode << " k " << k;
        }
    }
}

// The grid centre leaves the gain step at (0, 0); without the pull it stays
// there, with it it moves toward its quadrant's target.
TEST(QnCameraLutMakerPellamTest, CentreNode) {
    Property p;
    for (int k = 0; k < 8; ++k) p.hueGainsBase[k] = k < 4 ? 0 : 512;
    // The weight is linear between distances 0, 16 and 32. From 16 to 32 it falls by 512, or 32
    // per unit, so at distance 22.36 it is 512 + 9.64 x 32 = 820 of 1024, about 0.80.
    p.pullWeightAt0 = 1024;
    p.pullWeightAt16 = 1024;
    p.pullWeightAt32 = 512;
    for (int q = 0; q < 4; ++q) {
        p.pullQuadrantStrength[q] = 1024;
        p.pullQuadrantScale[q] = 1024;
    }
    p.pullQuadrantCentre[0][0] = 640;   // 10 in the second chroma unit
    p.pullQuadrantCentre[0][1] = 1280;  // 20 in the first
    for (int off : {1, 0}) {
        p.chromaPullOff = static_cast<std::int16_t>(off);
        QnCameraLutMakerPellam maker;
        maker.SetMode(2);
        maker.SetRecord(p);
        QnLut2D lut;
        ASSERT_EQ(maker.Fill(&lut, 1), kQnOk);
        // SetSize is not called here, so this pins the default of 129 nodes, which makes index 64
        // the centre read next.
        ASSERT_EQ(lut.FirstSize(), 129);
        const QnLut2DNode centre = lut.GetNode(64, 64);
        if (off) {
            EXPECT_EQ(centre.u, 0);
            EXPECT_EQ(centre.v, 0);
        } else {
            // Distance sqrt(20^2 + 10^2) = 22.36: weight 512/16384 x 9.64 +
            // 0.5 = 0.80125, keep 0.19875, so (h, f) = (16.025, 8.0125).
            EXPECT_NEAR(centre.u, 1437, 1);
            // 8.0125 x 64 x 1.771978 is 908.67, so the tolerance of 1 admits rounding as well as
            // truncation.
            EXPECT_NEAR(centre.v, 908, 1);
        }
        EXPECT_EQ(centre.w, 0);
    }
}

TEST(QnCameraLutMakerPellamTest, TurnBlockLimitsGainedChromaAndSymmetry) {
    Property p;
    for (int k = 0; k < 8; ++k) p.hueGainsBase[k] = k < 4 ? 0 : 1024;
    p.chromaPullOff = 1;
    int maxLimited = 0, maxFree = 0;
    // Flag 0 keeps the limit and flag 1 lifts it. The unlimited peak must exceed the bound, or the
    // limited pass would prove nothing.
    for (int flag : {0, 1}) {
        QnCameraLutMakerPellam maker;
        maker.SetMode(4);
        maker.SetRecord(p);
        QnLut2D lut;
        ASSERT_EQ(maker.Fill(&lut, flag), kQnOk);
        for (int i = 0; i < 129; ++i) {
            for (int j = 0; j < 129; ++j) {
                const QnLut2DNode n = lut.GetNode(i, j);
                int& m = flag ? maxFree : maxLimited;
                m = std::max({m, std::abs(static_cast<int>(n.u)), std::abs(static_cast<int>(n.v))});
                // Gains chosen alike for both signs give an odd-symmetric map
                // (the last row and column sit at 32767, not 32768) unless
                // the -128..127 limit cuts it.
                if (flag && i >= 1 && j >= 1) {
                    const QnLut2DNode mirror = lut.GetNode(128 - i, 128 - j);
                    ASSERT_NEAR(n.u, -mirror.u, 1) << i << "," << j;
                    ASSERT_NEAR(n.v, -mirror.v, 1) << i << "," << j;
                }
            }
        }
    }
    // 128 x (1.771978 + 0.000135) x 64 = 14518.
    EXPECT_LE(maxLimited, 14518);
    EXPECT_GT(maxFree, 14518);
}

// The curve holds low and high pairs for exposures 0, -300 and -600. At -150 the result is
// halfway: (25600 + 9600) / 2 = 17600. Above 0 the first pair holds, and far below -600 both
// values end at 0, not negative.
TEST(QnCCompLutTest, FadeThresholdsByExposure) {
    const Property p;  // compCurve 25600, 32704, 9600, 19200, 6400, 16320
    struct Case {
        int exposure;
        int low, high;
    } cases[] = {{0, 25600, 32704},   {300, 25600, 32704}, {-150, 17600, 25952}, {-300, 9600, 19200},
                 {-450, 8000, 17760}, {-600, 6400, 16320}, {-3000, 0, 0}};
    for (const Case& c : cases) {
        // Preset to 1 so that the expected zeros at -3000 must have been written by the call.
        std::uint16_t low = 1, high = 1;
        ComputeFadeThresholds(c.exposure, p.compCurve, &low, &high);
        EXPECT_EQ(low, c.low) << c.exposure;
        EXPECT_EQ(high, c.high) << c.exposure;
    }
}

TEST(QnCCompLutTest, InversesOfToneTables) {
    std::vector<std::int16_t> a(65536), b(65536), ai(65536), bi(16384);
    for (int x = -32768; x <= 32767; ++x) {
        a[x + 32768] = static_cast<std::int16_t>(std::clamp(2 * x, -32768, 32767));
        b[x + 32768] = static_cast<std::int16_t>(x < 0 ? 0 : std::min(x / 2, 32767));
    }
    QnCCompLut::BuildToneAInverse(a.data(), ai.data());
    QnCCompLut::BuildToneBInverse(b.data(), bi.data());
    // The odd step visits even and odd outputs. For j = 37 the first input with 2x >= 37 is 19, so
    // the entry is 18; at j = 0 the result is held at 0.
    for (int j = 0; j <= 32767; j += 37) {
        // The cursor stops just before the first input reaching j.
        EXPECT_EQ(ai[32768 + j], std::max(0, (j + 1) / 2 - 1)) << j;
        if (j > 0) {
            EXPECT_EQ(ai[32768 - j], -ai[32768 + j]) << j;
        }
    }
    for (int i = 1; i < 16384; i += 41) EXPECT_EQ(bi[i], 2 * i - 1) << i;
    EXPECT_EQ(bi[0], 0);
}

TEST(QnCCompLutTest, FadeTable) {
    std::vector<std::int16_t> inverse(16384), fade(16384);
    for (int i = 0; i < 16384; ++i) inverse[i] = static_cast<std::int16_t>(2 * i);
    // The weight follows inverse[i], not i: entry 7500 maps to 15000, midway between the
    // thresholds, hence 512.
    QnCCompLut::BuildFadeTable(inverse.data(), 10000, 20000, fade.data());
    EXPECT_EQ(fade[0], 1024);
    EXPECT_EQ(fade[5000], 1024);
    EXPECT_EQ(fade[7500], 512);
    EXPECT_EQ(fade[10000], 0);
    for (int i = 1; i < 16384; ++i) ASSERT_LE(fade[i], fade[i - 1]);
    // Thresholds out of order give full and empty weights only, no division.
    QnCCompLut::BuildFadeTable(inverse.data(), 9000, 9000, fade.data());
    for (int i = 0; i < 16384; ++i) ASSERT_TRUE(fade[i] == 1024 || fade[i] == 0);
    EXPECT_EQ(fade[4500], 1024);
    // The low threshold itself still counts as full weight: entry 4500 maps to 9000, entry 4501 to
    // 9002.
    EXPECT_EQ(fade[4501], 0);
}

TEST(QnCCompLutTest, FillLut) {
    std::vector<std::int16_t> fade(16384, 1024);
    std::fill(fade.begin() + 12000, fade.end(), 0);
    for (int turnBlock : {1, 0}) {
        QnCCompLut maker;
        maker.SetTurnBlock(turnBlock);
        QnLut3D lut("beggining 3D-LUT", 's', 's');
        // The first fill runs before SetFadeTable on purpose: the turn block reports the missing
        // table, while without the block none is needed.
        EXPECT_EQ(maker.FillLut(&lut), turnBlock ? kQnErrMissingObject : kQnOk);
        maker.SetFadeTable(fade.data());
        ASSERT_EQ(maker.FillLut(&lut), kQnOk);
        // First-axis nodes are 512 apart, so node 32 would be 16384 and is held at 16383; index 16
        // is neutral on both chroma axes.
        EXPECT_EQ(lut.GetNode(32, 16, 16), (QnLutTriplet{16383, 0, 0}));
        EXPECT_EQ(lut.GetNode(3, 16, 16), (QnLutTriplet{1536, 0, 0}));
        if (turnBlock) {
            // Full weight keeps the shaped grid, zero weight greys it.
            EXPECT_EQ(lut.GetNode(4, 0, 32), (QnLutTriplet{2048, -32767, 32766}));
            EXPECT_EQ(lut.GetNode(4, 20, 8), (QnLutTriplet{2048, static_cast<std::int16_t>(lut.Expand(8192)),
                                                           static_cast<std::int16_t>(lut.Expand(-16384))}));
            // Node 24 stands at 24 x 512 = 12288, past entry 12000 where the fade drops to 0, so
            // its chroma vanishes; node 4 at 2048 keeps it.
            EXPECT_EQ(lut.GetNode(24, 20, 8), (QnLutTriplet{12288, 0, 0}));
        } else {
            const QnLutTriplet n = lut.GetNode(8, 32, 16);  // red-minus-luma axis
            EXPECT_GT(n[1], 0);
        }
        // The planar cubes were built from the nodes.
        EXPECT_EQ(lut.PlanarCubes()[lut.NodeIndex(3, 16, 16) * 24], 1536);
    }
}
