/*
 * Checks the tables that QnToneTableBuilder makes from two 512-entry camera curves, comparing
 * samples with values worked out here and testing whole tables for order, symmetry and range. The
 * fixture allocates the builder; a test then passes curves to SetGammaTables, calls a Build method
 * and reads the arrays in Tables or the builder's own intermediate curves. The arrays are reused,
 * so a second build in the same test overwrites the first. Reference repeats the curve that the
 * extended table A ends in, so its constants must agree with the builder's.
 */
#include "quenor/colour/QnToneTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vexo_quenor {
namespace {

// The tables are indexed by a signed 16-bit input plus this offset: input x sits at kZero + x, so
// index 0 is input -32768, which has no positive counterpart.
constexpr int kZero = 32768;

using Curve = std::vector<int16_t>;

// This has the shape of the sRGB transfer curve, scaled so that u = 2044 gives 860. The linear
// branch takes u itself, its factor being 12.92 / 2044, and covers u = 0 to 6, since 0.0031308 x
// 2044 is about 6.4. The cap of 2044 is met a little above u = 15000.
double Reference(int u) {
    const double t = u / 2044.0;
    const double s =
        t >= 0.0031308 ? 1.055 * std::pow(t, 1.0 / 2.4) - 0.055 : u * 0.006320939334637964;
    return std::min(2044.0, 860.0 * s);
}

// A plausible camera: table A 10 % to 15 % above the reference, flattening at 1050 so that it
// falls below the reference again near 3230; table B a 1/2.2 gamma onto 0..2000.
Curve PlausibleA() {
    Curve c(512);
    for (int k = 0; k < 512; ++k) {
        // Entry k stands for input 8 k. The cap is reached near input 2343, where 1.15 x 913 is
        // 1050; from there the curve is flat while the reference keeps rising, which produces the
        // crossing.
        c[k] = static_cast<int16_t>(std::lround(std::min(1050.0, 1.15 * Reference(8 * k))));
    }
    return c;
}

Curve PlausibleB() {
    Curve c(512);
    for (int k = 0; k < 512; ++k) {
        c[k] = static_cast<int16_t>(std::lround(2000.0 * std::pow(k / 511.0, 1 / 2.2)));
    }
    return c;
}

// A sparse calibration: the tags were missing, or held a few points only.
Curve Sparse(bool fewPoints) {
    // With fewPoints unset the curve is zero throughout. With it set, two lone spikes stand among
    // zeros, so the curve drops steeply after each and no rising order can be expected of the
    // tables.
    Curve c(512, 0);
    if (fewPoints) {
        c[40] = 900;
        c[300] = 2000;
    }
    return c;
}

struct Tables {
    std::vector<int16_t> a = std::vector<int16_t>(kQnToneTableSize, 0x5555);
    std::vector<int16_t> b = std::vector<int16_t>(kQnToneTableSize, 0x5555);
    std::vector<int16_t> small = std::vector<int16_t>(kQnToneCurveSmallSize, 0x5555);
};

// Base curves shaped like the parameter's: the gain of the inverse curve is 1/2, of the
// forward curve 2 (any table works for the blend; these make the gains easy to check).
struct BaseCurves {
    Curve gamma = Curve(512);
    Curve inverse = Curve(512);
    BaseCurves() {
        for (int e = 0; e < 512; ++e) {
            // Entry 255 is the first to meet the cap: 128 x 256 = 32768 becomes 32767, so from
            // there on the gain is no longer exactly 2.
            gamma[e] = static_cast<int16_t>(std::min(32767, 128 * (e + 1)));
            inverse[e] = static_cast<int16_t>(32 * (e + 1));
        }
    }
};

// The development parameter's own base curves: 81 points, 4 entries apart, then 64 e.
Curve BaseCurve(const int (&points)[80], const int (&first)[4]) {
    Curve out(512);
    int C[81] = {0};
    for (int k = 1; k <= 80; ++k) C[k] = points[k - 1];
    // Points are scaled by 16 and the three entries after each are interpolated in quarters. With
    // C[1] = 96 and C[2] = 135, entries 4 to 7 are 1536, 1692, 1848 and 2004, and entry 8 is 2160.
    for (int k = 0; k < 80; ++k) {
        for (int j = 0; j < 4; ++j)
            out[4 * k + j] = static_cast<int16_t>(16 * C[k] + j * 4 * (C[k + 1] - C[k]));
    }
    for (int j = 0; j < 4; ++j) out[j] = static_cast<int16_t>(first[j]);
    // Both point lists end at 1280, and 16 x 1280 = 64 x 320, so the straight part joins without a
    // step. Its last value, 64 x 511 = 32704, still fits in int16_t.
    for (int e = 320; e < 512; ++e) out[e] = static_cast<int16_t>(64 * e);
    return out;
}

const int kGammaPoints[80] = {
    96,   135,  166,  192,  214,  235,  253,  271,  288,  303,  317,  331,  345,  358,  371,  383,
    395,  406,  418,  429,  439,  450,  460,  470,  479,  489,  498,  507,  516,  525,  534,  542,
    551,  559,  566,  571,  576,  579,  582,  586,  591,  597,  605,  614,  623,  634,  646,  660,
    674,  690,  706,  724,  743,  763,  785,  807,  831,  856,  882,  909,  937,  966,  993,  1017,
    1038, 1056, 1072, 1088, 1104, 1120, 1136, 1152, 1168, 1184, 1200, 1216, 1232, 1248, 1264, 1280};
const int kInversePoints[80] = {
    0,    1,    3,    7,    11,   15,   21,   28,   35,   45,   54,   64,   75,   87,   100,  113,
    128,  143,  160,  177,  195,  214,  234,  255,  276,  299,  322,  346,  372,  398,  425,  452,
    480,  511,  551,  593,  635,  675,  713,  736,  760,  779,  796,  812,  827,  841,  854,  867,
    879,  890,  901,  912,  923,  933,  943,  952,  961,  971,  980,  988,  998,  1006, 1016, 1027,
    1041, 1056, 1072, 1088, 1104, 1120, 1136, 1152, 1168, 1184, 1200, 1216, 1232, 1248, 1264, 1280};

bool NonDecreasing(const int16_t* v, int from, int to) {
    for (int i = from + 1; i <= to; ++i) {
        if (v[i] < v[i - 1]) {
            ADD_FAILURE() << "falls at " << i << ": " << v[i - 1] << " -> " << v[i];
            return false;
        }
    }
    return true;
}

class QnToneTablesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(builder.Allocate(), kQnOk); }
    QnToneTableBuilder builder;
    BaseCurves base;
    Tables t;
};

TEST_F(QnToneTablesTest, LinearTableAGivesEightTimesAndIsFlatFrom8176) {
    Curve a(512), b(512);
    for (int n = 0; n < 512; ++n) a[n] = static_cast<int16_t>(8 * n);
    builder.SetGammaTables(a.data(), b.data());
    builder.BuildA(t.a.data());
    // Outputs pass 32767 from x = 4096 on, so the positive half is read as unsigned and the
    // negative half is compared after the same cut to 16 bits. An entry covers 16 inputs, hence
    // the flat part begins at 16 x 511 = 8176 with 16 x a[511] = 65408.
    for (int x : {0, 1, 15, 16, 100, 4000, 8175}) {
        EXPECT_EQ(static_cast<uint16_t>(t.a[kZero + x]), 8 * x) << x;
        EXPECT_EQ(t.a[kZero - x], static_cast<int16_t>(-8 * x)) << x;
    }
    for (int x : {8176, 8177, 20000, 32767}) {
        EXPECT_EQ(static_cast<uint16_t>(t.a[kZero + x]), 16 * 4088) << x;
    }
    EXPECT_EQ(t.a[0], t.a[1]);
}

TEST_F(QnToneTablesTest, ContrastBlendOfTableB) {
    const Curve b = PlausibleB();
    builder.SetGammaTables(b.data(), b.data());
    const struct {
        int32_t contrast;
        double gain;
    } cases[] = {{0, 1.0}, {100, 0.5}, {-100, 2.0}};
    for (const auto& c : cases) {
        builder.BuildB(t.b.data(), t.small.data(), base.gamma.data(), base.inverse.data(),
                       c.contrast);
        // The forward test curve is capped at 32767 from entry 255 on.
        const int checked = c.contrast < 0 ? 255 : 512;
        for (int i = 0; i < checked; ++i) {
            EXPECT_EQ(t.small[i], static_cast<int16_t>(c.gain * b[i] + 0.5))
                << "contrast " << c.contrast << " entry " << i;
        }
        for (int i = 512; i < kQnToneCurveSmallSize; ++i) ASSERT_EQ(t.small[i], t.small[511]);
    }
}

TEST_F(QnToneTablesTest, StandardTableBInterpolatesAndMirrors) {
    const Curve b = PlausibleB();
    builder.SetGammaTables(b.data(), b.data());
    builder.BuildB(t.b.data(), t.small.data(), base.gamma.data(), base.inverse.data(), 0);
    for (int k : {0, 1, 100, 318}) {
        const int s0 = 16 * b[k];
        // The slope is cut to a whole number per input, so a segment can end short of the next
        // entry. For k = 0, b[1] = 117 gives 1872 >> 6 = 29; m = 63 yields 1827, and the next
        // input jumps to 1872.
        const int step = (16 * b[k + 1] - s0) >> 6;
        for (int m : {0, 1, 63}) {
            const int x = 64 * k + m;
            if (x == 0) continue;
            EXPECT_EQ(t.b[kZero + x], s0 + m * step) << x;
            EXPECT_EQ(t.b[kZero - x], -(s0 + m * step)) << x;
        }
    }
    EXPECT_EQ(t.b[kZero], -16 * b[0]);
    for (int x : {20480, 30000, 32767}) {
        EXPECT_EQ(t.b[kZero + x], 16 * b[319]) << x;
        EXPECT_EQ(t.b[kZero - x], -16 * b[319]) << x;
    }
    EXPECT_EQ(t.b[0], -16 * b[319]);
    EXPECT_TRUE(NonDecreasing(t.b.data(), 0, kQnToneTableSize - 1));
}

TEST_F(QnToneTablesTest, ExtendedTableAWithoutCrossingRescalesAt2400) {
    // A linear camera curve stays above the reference all the way to 4096.
    Curve a(512), b(512);
    for (int n = 0; n < 512; ++n) a[n] = static_cast<int16_t>(8 * n);
    builder.SetGammaTables(a.data(), b.data());
    builder.BuildAExtended(t.a.data());
    const QnExtendedAState& s = builder.LastExtendedA();
    EXPECT_TRUE(s.rescaled);
    // With no crossing to find, the builder settles on 2400 and reports the curve as rescaled; the
    // end point is 1.6 x 2400 = 3840.
    EXPECT_EQ(s.crossing, 2400);
    EXPECT_EQ(s.endPoint, 3840);

    // C[2400] = 2176 + 96 x (2304 - 2176) / 128; beyond the blend only the scaled reference is
    // left.
    const double scale = 2272.0 / Reference(2400);
    const int16_t* E = builder.ExtendedCurveA();
    // Camera points are read one segment of 128 inputs behind: position 2304 takes a[272] = 2176,
    // and 2400 lies 96 further on, hence 2272. The factor, about 2.46, lifts the reference to meet
    // the camera curve there.
    for (int u : {3840 + 1800, 6000, 10000, 16384}) {
        EXPECT_EQ(E[u], static_cast<int16_t>(Reference(u) * scale + 0.5)) << u;
    }
    // The table holds two entries per curve point, odd-symmetric.
    for (int n : {0, 1, 700, 16383}) {
        // The expected values are cut to 16 bits like the table's. That matters because the scaled
        // curve reaches about 5030 at the top, and 16 x 5030 is far beyond int16_t.
        EXPECT_EQ(t.a[kZero + 2 * n], static_cast<int16_t>(16 * E[n])) << n;
        EXPECT_EQ(t.a[kZero + 2 * n + 1], static_cast<int16_t>(8 * E[n] + 8 * E[n + 1])) << n;
        EXPECT_EQ(t.a[kZero - 2 * n - 1], static_cast<int16_t>(-(8 * E[n] + 8 * E[n + 1])));
    }
    EXPECT_EQ(t.a[0], static_cast<int16_t>(-16 * E[16384]));
}

TEST_F(QnToneTablesTest, ExtendedTableAFollowsTheCameraThenTheReference) {
    const Curve a = PlausibleA();
    builder.SetGammaTables(a.data(), a.data());
    builder.BuildAExtended(t.a.data());
    const QnExtendedAState& s = builder.LastExtendedA();
    EXPECT_FALSE(s.rescaled);
    EXPECT_GT(s.crossing, 3000);
    EXPECT_LT(s.crossing, 3400);
    EXPECT_EQ(s.endPoint, static_cast<int>(1.6 * s.crossing + 0.5));

    const int16_t* E = builder.ExtendedCurveA();
    // Below the fade the camera curve stands (one segment behind its table, as the points are
    // taken); beyond the blend the reference alone.
    for (int j = 1; 8 * j < std::min(s.peak, s.endPoint - 1800) && j < 32; ++j) {
        EXPECT_EQ(E[8 * j], a[j - 1]) << j;
    }
    for (int u = s.endPoint + 1800; u < kQnExtendedCurveASize; u += 97) {
        EXPECT_EQ(E[u], static_cast<int16_t>(Reference(u) + 0.5)) << u;
    }
    EXPECT_TRUE(NonDecreasing(E, 0, kQnExtendedCurveASize - 1));
    EXPECT_TRUE(NonDecreasing(t.a.data(), 1, kQnToneTableSize - 1));
}

TEST_F(QnToneTablesTest, ExtendedTableAWithItsPeakAtTheEndPointStaysFinite) {
    // The camera curve dips below the reference at 2400 (so the end point is 3840), comes back
    // above it and peaks exactly at 3840: the straight fade has no length.
    Curve a = PlausibleA();
    // Value i is stored at input 2048 + 128 i but takes effect 128 later. So 1113 stands at 2304
    // and 857 at 2432: at 2399 the line gives 923 against a reference of about 922.6, at 2400 it
    // gives 921 against 922.8, which fixes the crossing. The 3000 at i = 13 lands on 2048 + 128 x
    // 14 = 3840.
    const int16_t points[16] = {1000, 1113, 857,  900,  1000, 1300, 1400, 1500,
                                1600, 1700, 1800, 1900, 2000, 3000, 2000, 1900};
    for (int i = 0; i < 16; ++i) a[256 + 16 * i] = points[i];
    builder.SetGammaTables(a.data(), a.data());
    builder.BuildAExtended(t.a.data());
    const QnExtendedAState& s = builder.LastExtendedA();
    EXPECT_FALSE(s.rescaled);
    EXPECT_EQ(s.crossing, 2400);
    EXPECT_EQ(s.endPoint, 3840);
    EXPECT_EQ(s.peak, 3840);
    const int16_t* E = builder.ExtendedCurveA();
    for (int u = 0; u < kQnExtendedCurveASize; ++u) {
        ASSERT_GE(E[u], 0) << u;
        ASSERT_LE(E[u], 4096) << u;
    }
    for (int u = 3840 + 1800; u < kQnExtendedCurveASize; u += 101) {
        EXPECT_EQ(E[u], static_cast<int16_t>(Reference(u) + 0.5)) << u;
    }
}

TEST_F(QnToneTablesTest, ExtendedTableBIgnoresTheCameraAndZeroesNegatives) {
    const Curve b = PlausibleB();
    const Curve zero(512, 0);
    const int16_t params[3] = {9728, 20480, 21504};
    builder.SetGammaTables(b.data(), b.data());
    builder.BuildBExtended(t.b.data(), t.small.data(), base.gamma.data(), base.inverse.data(), 0,
                           params);
    const std::vector<int16_t> first = t.b;
    builder.SetGammaTables(zero.data(), zero.data());
    builder.BuildBExtended(t.b.data(), t.small.data(), base.gamma.data(), base.inverse.data(), 0,
                           params);
    EXPECT_EQ(first, t.b);

    for (int i = 0; i <= kZero; ++i) ASSERT_EQ(t.b[i], 0) << i;
    EXPECT_TRUE(NonDecreasing(t.b.data(), kZero, kQnToneTableSize - 1));
    EXPECT_TRUE(NonDecreasing(t.small.data(), 0, kQnToneCurveSmallSize - 1));

    // Below the knee (k0 = 152) the shoulder curve stands, one entry behind; the knee maps the
    // shoulder value of k1 = 320 (1020) onto k2 = 336 and beyond.
    const int16_t* S = QnShoulderCurve();
    const int16_t* B4 = builder.CurveB4();
    // CurveB4 holds four entries per shoulder entry. Entry 400 lies past k2, where the curve has
    // levelled out at the shoulder's top.
    EXPECT_EQ(B4[4 * 100], S[99]);
    EXPECT_EQ(B4[4 * 400], 1020);
    EXPECT_EQ(t.small[4 * 99], B4[4 * 99]);
}

TEST(QnShoulder, KnownSamplesAndMonotone) {
    const int16_t* S = QnShoulderCurve();
    // The samples up to entry 219 fit 4 (i + 1), 880 being 4 x 220. At 220 the bend has begun,
    // with 883 in place of 884, and the top of 1020 is reached by entry 299.
    EXPECT_EQ(S[0], 4);
    EXPECT_EQ(S[219], 880);
    EXPECT_EQ(S[220], 883);
    EXPECT_EQ(S[221], 887);
    EXPECT_EQ(S[222], 891);
    EXPECT_EQ(S[255], 974);
    EXPECT_EQ(S[299], 1020);
    EXPECT_EQ(S[511], 1020);
    EXPECT_TRUE(NonDecreasing(S, 0, 511));
}

TEST_F(QnToneTablesTest, CoincidingKneeKnotsGiveAFiniteMonotoneTable) {
    // The knots count in steps of 64, and 9750 / 64 truncates to 152, the same as k0, so the
    // segment between them has no length. The reversed case gives it a negative one.
    const int16_t cases[][3] = {
        {9728, 9750, 21504},   // k1 = k0
        {9728, 20480, 9728},   // no stretch
        {20480, 9728, 21504},  // reversed
        {-32768, 32767, -1},   // nonsense from a file
        {0, 64, 32767},
    };
    const Curve b = PlausibleB();
    builder.SetGammaTables(b.data(), b.data());
    for (const auto& p : cases) {
        builder.BuildBExtended(t.b.data(), t.small.data(), base.gamma.data(), base.inverse.data(),
                               0, p);
        EXPECT_TRUE(NonDecreasing(t.b.data(), kZero, kQnToneTableSize - 1)) << p[0] << "/" << p[1];
        for (int i = 0; i < kQnToneCurveSmallSize; ++i) {
            ASSERT_GE(t.small[i], 0);
            ASSERT_LE(t.small[i], 1020);
        }
    }
}

TEST_F(QnToneTablesTest, SparseCalibrationsGiveFiniteTables) {
    for (bool fewPoints : {false, true}) {
        const Curve c = Sparse(fewPoints);
        builder.SetGammaTables(c.data(), c.data());
        builder.BuildA(t.a.data());
        builder.BuildAExtended(t.a.data());
        const int16_t* E = builder.ExtendedCurveA();
        for (int u = 0; u < kQnExtendedCurveASize; ++u) {
            ASSERT_GE(E[u], -4096) << u;
            ASSERT_LE(E[u], 8192) << u;
        }
        // n = 16384 would address kZero + 32768, one past the end, as the positive side is one
        // input shorter.
        for (int n = 1; n < 16384; ++n) {
            ASSERT_EQ(t.a[kZero - 2 * n], static_cast<int16_t>(-t.a[kZero + 2 * n]));
        }
        if (!fewPoints) {
            for (int u = 0; u < kQnExtendedCurveASize; ++u) ASSERT_EQ(E[u], 0) << u;
        }
        for (int32_t contrast : {-100, 0, 37, 100}) {
            builder.BuildB(t.b.data(), t.small.data(), base.gamma.data(), base.inverse.data(),
                           contrast);
            for (int i = 0; i < kQnToneCurveSmallSize; ++i) ASSERT_GE(t.small[i], 0);
        }
    }
}

TEST_F(QnToneTablesTest, PlausibleCalibrationIsMonotone) {
    const Curve a = PlausibleA();
    const Curve b = PlausibleB();
    const Curve gamma = BaseCurve(kGammaPoints, {0, 384, 768, 1152});
    const Curve inverse = BaseCurve(kInversePoints, {0, 0, 0, 0});
    builder.SetGammaTables(a.data(), b.data());
    builder.BuildA(t.a.data());
    EXPECT_TRUE(NonDecreasing(t.a.data(), 0, kQnToneTableSize - 1));
    // Full contrast follows the bends of the base curves and may dip by a code or two; the
    // moderate settings keep the camera curve's order.
    for (int32_t contrast : {-30, 0, 30}) {
        builder.BuildB(t.b.data(), t.small.data(), gamma.data(), inverse.data(), contrast);
        EXPECT_TRUE(NonDecreasing(t.small.data(), 0, kQnToneCurveSmallSize - 1)) << contrast;
        EXPECT_TRUE(NonDecreasing(t.b.data(), 0, kQnToneTableSize - 1)) << contrast;
    }
}

TEST(QnToneTableBuilder, BuildsNothingWithoutArraysOrInputs) {
    // This is a plain TEST because the fixture would call Allocate. With neither arrays nor curves
    // the caller's table must stay as it was, so the 0x5555 fill of Tables survives.
    QnToneTableBuilder builder;
    Tables t;
    builder.BuildAExtended(t.a.data());
    builder.BuildA(t.a.data());  // no camera curve given
    EXPECT_EQ(t.a[kZero + 5], 0x5555);
}

}  // namespace
}  // namespace vexo_quenor
