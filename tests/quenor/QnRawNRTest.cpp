/*
 * Checks the raw noise reduction from its parameter tables up to the complete stages. Blocks built
 * from a calibration record, a gain and an edge setting are compared with hand-computed entries,
 * then passed to the impulse clips, the sigma filter and the unit runners. Those work on flat or
 * synthetic noisy mosaics, and the results are judged by variance, mean level and the shape of a
 * step. A unit carries its planes and its valid rectangle into a run, and both are read back from
 * it afterwards. The expected noise reduction is derived independently from the filter's linear
 * coefficients, so the block's detail gain and that model have to agree.
 */
#include "quenor/stages/QnRawNR.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <utility>

#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/core/QnStageTable.h"
#include "quenor/core/QnTransaction.h"
#include "quenor/stages/QnNoiseBlock.h"

namespace vexo_quenor {
namespace {

// Only gain and edge vary between tests; the other two settings stay at 1 and 0. The block shows
// gain again as nrSettings[1] and edge as nrSettings[3].
std::unique_ptr<QnNoiseBlock> MakeBlock(const Property& record, int32_t gain, int32_t edge) {
    auto block = std::make_unique<QnNoiseBlock>();
    QnBuildNoiseBlock(block.get(), record, 1, gain, 0, edge);
    return block;
}

void Fill(QnPlanar* plane, uint16_t value) {
    for (int32_t y = 0; y < plane->height; ++y)
        for (int32_t x = 0; x < plane->width; ++x) plane->Row(y)[x] = value;
}

// ---------------------------------------------------------------------------
// Noise block

TEST(QnNoiseBlockTest, ScalesGainsAndLimitsFollowGainAndEdge) {
    const Property record;  // h 70, x 179, limit 1000
    struct Case {
        int32_t gain, edge, scale, detailGain, limit;
    };
    // Expected values are truncated, not rounded: 74.88 gives 74, and half of 179 gives 89. A
    // detail gain of 256 stands for full detail, which is why the filter tests divide it by 256.
    const Case cases[] = {
        {0, 0, 74, 179, 1000},     // 32 x (0.24 - 0.0875 + 2.1875) = 74.88
        {100, 0, 74, 179, 1000},   // a positive gain leaves the scales alone
        {-100, 0, 0, 179, 1000},   // no averaging at all
        {0, 100, 74, 0, 1000},     // no detail restored
        {0, 50, 74, 89, 1000},     // half the detail
        {0, -100, 74, 256, 8184},  // full detail, limits opened up
    };
    for (const Case& c : cases) {
        auto block = MakeBlock(record, c.gain, c.edge);
        for (int set = 0; set < kQnNrSetCount; ++set) {
            EXPECT_EQ(block->sigmaScale[set], c.scale) << c.gain << " " << c.edge;
            EXPECT_EQ(block->detailGain[set], c.detailGain) << c.gain << " " << c.edge;
            EXPECT_EQ(block->detailLimit[set], c.limit) << c.gain << " " << c.edge;
        }
        EXPECT_EQ(block->nrSettings[1], c.gain);
        EXPECT_EQ(block->nrSettings[3], c.edge);
    }
}

TEST(QnNoiseBlockTest, SigmaTableRisesBetweenItsKnees) {
    const Property record;  // kL 760, kU 3747, sB 180, sS 96
    auto block = MakeBlock(record, 0, 0);
    // base (3 x 180 x 74) >> 8 = 156, slope (3 x 96 x 74) >> 8 = 83
    const int32_t* sigma = block->sigma[kQnNrGreen];
    EXPECT_EQ(sigma[0], 156);
    EXPECT_EQ(sigma[760], 156);
    // The ramp starts at the lower knee, so the distance is 3747 - 760 = 2987 and the rise (2987 x
    // 83) >> 12 = 60, giving 216. Above the upper knee the table stays at that value.
    EXPECT_EQ(sigma[3747], 156 + ((2987 * 83) >> 12));
    EXPECT_EQ(sigma[32767], sigma[3747]);
    // The half-size tables use the calibrated scale h = 70 itself.
    EXPECT_EQ(block->halfSigma[kQnNrSet1][0], (3 * 180 * 70) >> 8);

    int32_t table[QnNoiseBlock::kTableSize];
    // Reversed knees must not produce a falling or wild ramp: the table keeps its base value from
    // end to end.
    QnBuildSigmaTable(table, 4000, 100, 180, 96, 74);  // knees the wrong way round
    EXPECT_EQ(table[0], 156);
    EXPECT_EQ(table[32767], 156);
    // 3 x 30000 x 30000 is 2,700,000,000, more than int32_t can hold, so this covers both the
    // width of the arithmetic and the upper bound of 16383 on an entry.
    QnBuildSigmaTable(table, 0, 32767, 30000, 30000, 30000);
    EXPECT_EQ(table[32767], 16383);
    // A negative base would give a negative sigma, (3 x -500 x 70) >> 8 = -411; entries are held
    // at 0 instead.
    QnBuildSigmaTable(table, 0, 100, -500, 0, 70);
    EXPECT_EQ(table[50], 0);
}

TEST(QnNoiseBlockTest, WeightRamps) {
    int32_t table[QnNoiseBlock::kTableSize];
    // k is 65536 / (164 - 100) = 1024 and an entry is ((i - lower) x k) >> 6, so the middle index
    // 132 gives (32 x 1024) >> 6 = 512. Full weight is 1024.
    QnBuildWeightTable(table, 100, 164);  // k = 1024
    EXPECT_EQ(table[99], 0);
    EXPECT_EQ(table[100], 0);
    EXPECT_EQ(table[132], 512);
    EXPECT_EQ(table[164], 1024);
    EXPECT_EQ(table[165], 1024);
    // With no width between the knees there is nothing to divide by. The lower knee itself still
    // has weight 0, and the next index has full weight.
    QnBuildWeightTable(table, 50, 50);  // equal knees: a step
    EXPECT_EQ(table[50], 0);
    EXPECT_EQ(table[51], 1024);
    QnBuildWeightTable(table, 8184, 0);  // the record's defaults: upper below lower
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[8184], 0);
    EXPECT_EQ(table[8185], 1024);

    Property record;
    record.chromaNrCalibration.t78DD = 100;  // set 1 lower knee
    record.chromaNrCalibration.t78D9 = 164;  // set 1 upper knee
    auto block = MakeBlock(record, -50, 0);  // knees halved: 50 and 82
    EXPECT_EQ(block->weight[kQnNrSet1][50], 0);
    // The ramp is now 32 wide, so k = 2048 and the entry is (16 x 2048) >> 6 = 512, half weight at
    // the midpoint of the halved knees.
    EXPECT_EQ(block->weight[kQnNrSet1][66], ((66 - 50) * (65536 / 32)) >> 6);
    EXPECT_EQ(block->weight[kQnNrSet1][83], 1024);
}

// ---------------------------------------------------------------------------
// Impulse clips

TEST(QnRawNrClipTest, HotGreenIsPulledInProportionToTheGain) {
    struct Case {
        const QnRawNrLayout* layout;
        int32_t x, y;  // a green position
    };
    // Green lies at an odd column and even row in RGGB, but at two even coordinates in GRBG, hence
    // the different x. In both layouts the diagonal neighbours of a green are green as well.
    const Case layouts[] = {{&kQnRawNrLayoutRGGB, 9, 8}, {&kQnRawNrLayoutGRBG, 8, 8}};
    for (const Case& l : layouts) {
        for (int32_t gain : {-100, -50, 0, 60, 100}) {
            QnPlanar in, out;
            ASSERT_EQ(in.Allocate(20, 20), kQnOk);
            ASSERT_EQ(out.Allocate(20, 20), kQnOk);
            Fill(&in, 1000);
            in.Row(l.y - 1)[l.x - 1] = 1100;  // the diagonal neighbours' maximum
            in.Row(l.y)[l.x] = 3000;
            // Maps a gain of -100..100 to a clip strength of 0..100 percent. Gain 0 gives a = 50
            // and (3000 x 50 + 50 x 1100) / 100 = 2050; gain -100 leaves the sample at 3000.
            const int32_t a = (gain + 100) / 2;
            QnRawNrGreenClip(in, &out, *l.layout, a);
            EXPECT_EQ(out.Row(l.y)[l.x], (3000 * (100 - a) + a * 1100) / 100) << gain;
            // The 1100 sample is above most of its surroundings but has the 3000 sample as a
            // diagonal neighbour, so it does not exceed its own neighbourhood's maximum and is
            // left alone.
            EXPECT_EQ(out.Row(l.y - 1)[l.x - 1], 1100);
        }
    }
}

TEST(QnRawNrClipTest, HotRedIsPulledTowardItsNeighbourhood) {
    QnPlanar in, out;
    ASSERT_EQ(in.Allocate(20, 20), kQnOk);
    ASSERT_EQ(out.Allocate(20, 20), kQnOk);
    Fill(&in, 1000);
    in.Row(8)[8] = 5000;  // RGGB: position 0, set 1
    in.Row(8)[10] = 1200;  // one same-colour neighbour brighter: m = (1000 + 1000) / 2 = 1000
    in.Row(8)[9] = 1040;   // adjacent greens average (1040 + 3 x 1000) / 4 = 1010, d = 10
    // At full strength the sample is replaced by m + d = 1000 + 10. The single 1200 neighbour
    // leaves no trace in the result, while the adjacent greens contribute their small local
    // difference.
    QnRawNrColourClip(in, &out, kQnRawNrLayoutRGGB, 100);
    EXPECT_EQ(out.Row(8)[8], 1010);
    QnRawNrColourClip(in, &out, kQnRawNrLayoutRGGB, 0);
    EXPECT_EQ(out.Row(8)[8], 5000);
    // Greens and the two-sample border are copied.
    in.Row(0)[0] = 9000;
    // The corner sample is far above its surroundings, so only the border rule explains that it
    // survives at full strength.
    QnRawNrColourClip(in, &out, kQnRawNrLayoutRGGB, 100);
    EXPECT_EQ(out.Row(0)[0], 9000);
    EXPECT_EQ(out.Row(8)[9], 1040);
}

// ---------------------------------------------------------------------------
// Full-quality filter on a noisy mosaic

constexpr int32_t kSide = 192;
constexpr int32_t kEdgeX = 96;
// Standard deviation, so the input variance is about 400. The step of 1500 is 75 times this, which
// keeps the two sides clearly apart for a filter that accepts neighbours by level.
constexpr double kNoise = 20.0;

// A flat mosaic at 2000 on the left, 3500 from column kEdgeX on, with Gaussian noise.
void MakeNoisyStep(QnPlanar* plane, uint32_t seed) {
    // A fatal assertion returns from this helper only; the calling code carries on.
    ASSERT_EQ(plane->Allocate(kSide, kSide), kQnOk);
    // The fixed seed makes the mosaic repeat from run to run, so the statistical tolerances below
    // do not fail at random.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, kNoise);
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x)
            plane->Row(y)[x] = static_cast<uint16_t>(std::lround((x < kEdgeX ? 2000.0 : 3500.0) + noise(random)));
}

// The filter is linear where every neighbour is accepted: the output is sum c_k v_k over the
// input, so white noise of variance s^2 leaves with variance s^2 x sum c_k^2.
double ImpliedVarianceRatio(bool green, double detailGain) {
    using Kernel = std::map<std::pair<int, int>, double>;
    // Adds scale times the high-pass centred on (cy, cx) to the kernel. Both versions sum to zero:
    // 12 - 4 x 1 - 4 x 2 for red and blue, 96 - 4 x 12 - 4 x 4 - 4 x 8 for green. A flat area
    // therefore has no detail, and its level passes unchanged.
    auto highPass = [green](int cy, int cx, double scale, Kernel* k) {
        if (green) {
            const double f = 9.0 / 1024.0 * scale;
            (*k)[{cy, cx}] += 96 * f;
            for (int dy : {-1, 1})
                for (int dx : {-1, 1}) (*k)[{cy + dy, cx + dx}] -= 12 * f;
        } else {
            (*k)[{cy, cx}] += 12.0 / 16.0 * scale;
        }
        const double corner = green ? 4 * 9.0 / 1024.0 : 1.0 / 16.0;
        const double edge = green ? 8 * 9.0 / 1024.0 : 2.0 / 16.0;
        for (int dy : {-2, 2})
            for (int dx : {-2, 2}) (*k)[{cy + dy, cx + dx}] -= corner * scale;
        for (auto [dy, dx] : {std::pair{-2, 0}, {2, 0}, {0, -2}, {0, 2}}) (*k)[{cy + dy, cx + dx}] -= edge * scale;
    };
    Kernel k;
    const double share = 41.0 / 1024.0;  // recip[25]
    // The 25 neighbours sit 4 samples apart, which keeps them on the same mosaic colour. With the
    // high-pass reaching 2 further, one output depends on input up to 10 samples away.
    for (int gy = -8; gy <= 8; gy += 4) {
        for (int gx = -8; gx <= 8; gx += 4) {
            k[{gy, gx}] += share;             // level = v - hp
            highPass(gy, gx, -share, &k);
        }
    }
    highPass(0, 0, detailGain, &k);  // the restored detail
    double sum = 0;
    // Squaring has to wait until all contributions are in. High-passes of adjacent neighbours
    // share samples, for example column 2 belongs to the neighbours at 0 and 4, and their
    // coefficients add before they are squared.
    for (const auto& [at, c] : k) sum += c * c;
    return sum;
}

struct PatchStats {
    double variance = 0;
    double mean = 0;
};

// Variance of the samples of one parameter set inside a rectangle.
PatchStats Stats(const QnPlanar& plane, const QnRectT<int>& r, bool green) {
    double sum = 0, sum2 = 0;
    int n = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x) {
            // The layout index takes the column's parity as bit 0 and the row's as bit 1. Both
            // greens are pooled, and so are red and blue, which works because the test mosaic has
            // the same level in every colour.
            if (kQnRawNrLayoutRGGB.IsGreen((x & 1) | ((y & 1) << 1)) != green) continue;
            const double v = plane.Row(y)[x];
            sum += v;
            sum2 += v * v;
            ++n;
        }
    // The rectangle must contain at least one matching sample, otherwise n is 0 and both results
    // are NaN.
    PatchStats s;
    s.mean = sum / n;
    s.variance = sum2 / n - s.mean * s.mean;
    return s;
}

// Pairs a unit ready to run with an untouched copy of its input, so that results can be compared
// after the run has changed the unit's planes.
struct NoisyUnit {
    QnWorkUnit unit;
    std::unique_ptr<QnPlanar> original = std::make_unique<QnPlanar>();
    NoisyUnit() {
        MakeNoisyStep(original.get(), 20240611);
        auto* set = new QnPlanarSet;
        // A constructor cannot use the fatal ASSERT macros, because they return a value
        // expression, so a failed allocation is only recorded here.
        EXPECT_EQ(set->Allocate(kQnLayoutRaw, kSide, kSide), kQnOk);
        for (int32_t y = 0; y < kSide; ++y)
            std::copy(original->Row(y), original->Row(y) + kSide, set->GetPlane(0)->Row(y));
        unit.SetPlanes(set);
        unit.dataRect = QnRectT<int>(0, 0, kSide, kSide);
    }
    // Looks the plane up on each call because a run can change what the unit holds. It must not be
    // called after a cancelled run, when plane 0 is null.
    const QnPlanar& Output() { return *unit.planes->GetPlane(0); }
};

TEST(QnRawNrFilterTest, FlatNoiseFallsAsTheSettingsImplyAndTheStepStays) {
    for (int32_t edge : {0, 60, 100}) {
        NoisyUnit noisy;
        auto block = MakeBlock(Property(), 0, edge);
        // Columns 24 to 79. The right side ends 16 columns before the step while the sigma filter
        // reaches 10, so no output in this patch sees the brighter half.
        const QnRectT<int> flat(24, 24, kEdgeX - 16, kSide - 24);

        // The sigma filter alone is the linear filter the settings imply on a flat patch.
        QnPlanar sigmaOnly;
        ASSERT_EQ(sigmaOnly.Allocate(kSide, kSide), kQnOk);
        ASSERT_TRUE(QnRawNrSigmaFilter(*noisy.original, &sigmaOnly, QnRectT<int>(0, 0, kSide, kSide), *block,
                                       kQnRawNrLayoutRGGB, nullptr));
        double sigmaRatio[2];
        for (bool green : {false, true}) {
            const double before = Stats(*noisy.original, flat, green).variance;
            sigmaRatio[green] = Stats(sigmaOnly, flat, green).variance / before;
            const double implied = ImpliedVarianceRatio(green, block->detailGain[green ? 1 : 0] / 256.0);
            // The relative tolerance alone would be too tight at edge 100: with no detail restored
            // the red and blue ratio is only about 0.009, and 15 percent of that is 0.0014. The
            // fixed 0.003 carries that case.
            EXPECT_NEAR(sigmaRatio[green], implied, 0.15 * implied + 0.003) << "edge " << edge << " green " << green;
        }

        // The whole stage clips impulses first, which only takes more noise away.
        ASSERT_EQ(QnRawNrRunUnit(&noisy.unit, *block, kQnRawNrLayoutRGGB, nullptr), kQnOk);
        // The valid rectangle shrinks by 16 on each side, the same number the full-size stages
        // report as their margin.
        EXPECT_EQ(noisy.unit.dataRect, QnRectT<int>(16, 16, kSide - 16, kSide - 16));
        const QnPlanar& out = noisy.Output();
        EXPECT_EQ(out.Row(5)[50], 0);  // outside the filtered rectangle
        for (bool green : {false, true}) {
            const double before = Stats(*noisy.original, flat, green).variance;
            const double after = Stats(out, flat, green).variance;
            EXPECT_LE(after / before, sigmaRatio[green] * 1.02) << "edge " << edge << " green " << green;
            EXPECT_NEAR(Stats(out, flat, green).mean, 2000.0, 3.0);
        }

        // Mean profile across the step, averaged over rows and colours.
        double profile[kSide] = {};
        for (int32_t x = 16; x < kSide - 16; ++x) {
            for (int32_t y = 24; y < kSide - 24; ++y) profile[x] += out.Row(y)[x];
            // Rows 24 to 167 are 144 rows. Averaging that many brings even unfiltered noise from
            // 20 down to about 1.7, so the profile shows the step and not the noise.
            profile[x] /= kSide - 48;
        }
        // The crossing of the mid level stays between the same two columns.
        EXPECT_LT(profile[kEdgeX - 1], 2750.0);
        EXPECT_GT(profile[kEdgeX], 2750.0);
        // Each side averages 8 columns and skips the 4 next to the step. The high-pass reaches 2
        // columns, so levels right beside the step mix both sides and would falsify the plateau
        // heights.
        double left = 0, right = 0;
        for (int32_t x = kEdgeX - 12; x < kEdgeX - 4; ++x) left += profile[x] / 8;
        for (int32_t x = kEdgeX + 4; x < kEdgeX + 12; ++x) right += profile[x] / 8;
        EXPECT_NEAR(right - left, 1500.0, 30.0) << "edge " << edge;
        // Nothing is averaged across the step: with the detail kept, the two columns beside it
        // keep nearly all of its height.
        if (edge == 0) {
            // Checked only at edge 0, since larger edge values restore less of the detail that
            // makes these two columns steep.
            EXPECT_NEAR(profile[kEdgeX] - profile[kEdgeX - 1], 1500.0, 300.0);
        }
    }
}

TEST(QnRawNrFilterTest, GainMinus100AveragesNothing) {
    NoisyUnit noisy;
    // With the detail restored in full and no neighbour averaged in, every sample stays where it
    // was, up to the reciprocal's rounding where a neighbour has exactly the centre's level.
    auto block = MakeBlock(Property(), -100, -100);
    ASSERT_EQ(QnRawNrRunUnit(&noisy.unit, *block, kQnRawNrLayoutRGGB, nullptr), kQnOk);
    const QnRectT<int>& d = noisy.unit.dataRect;
    for (int32_t y = d.top; y < d.bottom; ++y)
        for (int32_t x = d.left; x < d.right; ++x)
            ASSERT_NEAR(noisy.Output().Row(y)[x], noisy.original->Row(y)[x], 8) << x << "," << y;
    const QnRectT<int> flat(24, 24, kEdgeX - 16, kSide - 24);
    // The per-sample tolerance of 8 would let slight smoothing of noise with deviation 20 pass;
    // the variance ratio would reveal it.
    for (bool green : {false, true}) {
        const double before = Stats(*noisy.original, flat, green).variance;
        const double after = Stats(noisy.Output(), flat, green).variance;
        EXPECT_NEAR(after / before, 1.0, 0.03) << green;
    }
}

TEST(QnRawNrFilterTest, FlatAreaReturnsItsLevel) {
    // Every neighbour is accepted; 25 x recip[25] = 1025 / 1024 may add one.
    for (const QnRawNrLayout* layout : {&kQnRawNrLayoutRGGB, &kQnRawNrLayoutGRBG}) {
        auto block = MakeBlock(Property(), 30, 0);
        QnWorkUnit u;
        auto* s = new QnPlanarSet;
        ASSERT_EQ(s->Allocate(kQnLayoutRaw, 64, 64), kQnOk);
        Fill(s->GetPlane(0), 1234);
        u.SetPlanes(s);
        u.dataRect = QnRectT<int>(0, 0, 64, 64);
        ASSERT_EQ(QnRawNrRunUnit(&u, *block, *layout, nullptr), kQnOk);
        // Flat input has no high-pass, so the worst case is 1234 x 1025 / 1024 = 1235.2, one above
        // the input level.
        for (int32_t y = u.dataRect.top; y < u.dataRect.bottom; ++y)
            for (int32_t x = u.dataRect.left; x < u.dataRect.right; ++x) ASSERT_NEAR(u.planes->GetPlane(0)->Row(y)[x], 1234, 1);
    }
}

TEST(QnRawNrFilterTest, ACancelEndsTheUnitWithoutAHalfFilteredMosaic) {
    for (int stopAfter : {0, 3, 120}) {
        NoisyUnit noisy;
        auto block = MakeBlock(Property(), 0, 0);
        int asked = 0;
        // Answers yes from question stopAfter + 1 on: the first, the fourth or the 121st. The last
        // case needs the run to keep asking during its work, not just at the start.
        const QnCancelQuery cancel = [&]() { return ++asked > stopAfter; };
        // Cancelling is not an error. A caller recognises it by the null plane 0, and the
        // rectangle keeps its full size because no filtered area was produced.
        ASSERT_EQ(QnRawNrRunUnit(&noisy.unit, *block, kQnRawNrLayoutRGGB, cancel), kQnOk);
        EXPECT_EQ(noisy.unit.planes->GetPlane(0), nullptr) << stopAfter;
        EXPECT_EQ(noisy.unit.dataRect, QnRectT<int>(0, 0, kSide, kSide));
    }
}

TEST(QnRawNrStageTest, StagesCarryTheirIdsAndNeedTheBlock) {
    struct Case {
        QnStageKind kind;
        int32_t margin;
    };
    for (const Case& c : {Case{QnStageKind::RawNR100011, 16}, Case{QnStageKind::RawNR011001, 16},
                          Case{QnStageKind::RawNRHalf, 2}}) {
        // The factory returns a raw pointer, which the unique_ptr deletes at the end of each pass.
        // Both constructor arguments may be null for these checks.
        std::unique_ptr<QnTask> stage(QnGetStageInfo(c.kind).factory(nullptr, nullptr));
        ASSERT_NE(stage, nullptr);
        EXPECT_EQ(stage->GetStageId(), 5);
        EXPECT_EQ(stage->GetMargin(), c.margin);
        NoisyUnit noisy;
        QnDevelopRequest request;
        EXPECT_EQ(stage->Run(nullptr, &request), kQnErrMissingObject);
        // No development parameter, no noise block: the unit fails rather than filter blind.
        EXPECT_EQ(stage->Run(&noisy.unit, &request), kQnErrMissingObject);
    }
    // Entries are 1024 / n rounded to nearest: 341.33 gives 341 and 40.96 gives 41. The stage's
    // table has to match the shared one, since the variance model above relies on 41 for 25
    // neighbours.
    QnTaskRawNR<1, 0, 0, 0, 1, 1> stage(nullptr, nullptr);
    EXPECT_EQ(stage.recip[1], 1024);
    EXPECT_EQ(stage.recip[3], 341);
    EXPECT_EQ(stage.recip[25], 41);
    for (int n = 1; n <= 25; ++n) EXPECT_EQ(stage.recip[n], kQnRawNrRecip[n]);
}

TEST(QnRawNrStageTest, StageReadsTheBlockTheParameterBuilt) {
    Property record;
    QnUserParameter settings;
    settings.enableNR = 1;
    settings.nrChroma = 40;
    auto parameter = std::make_unique<QnParameter>();
    // The parameter keeps plain pointers to the record and the settings, so both are declared
    // before it and outlive it.
    parameter->property = &record;
    parameter->userParameter = &settings;
    QnDevelopRequest request;
    ASSERT_EQ(parameter->BuildNoiseBlock(request), kQnOk);
    const QnNoiseBlock* block = QnGetNoiseBlock(parameter.get());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->sigmaScale[kQnNrGreen], 74);
    EXPECT_EQ(settings.AppliedNrChroma, 40);  // written once, by the build

    for (bool cancelled : {false, true}) {
        QnTransaction transaction(1, 4, nullptr);
        // Set before Run, so the stage sees the request from its first question on. The same block
        // serves both passes, while transaction, stage and unit are new each time.
        transaction.cancelRequested.store(cancelled ? 1 : 0);
        QnTaskRawNR<0, 1, 1, 0, 0, 1> stage(&transaction, nullptr);
        NoisyUnit noisy;
        // This link is how the stage finds the noise block; without a parameter Run fails with
        // kQnErrMissingObject, as the previous test shows.
        noisy.unit.parameter = parameter.get();
        ASSERT_EQ(stage.Run(&noisy.unit, &request), kQnOk);
        if (cancelled) {
            EXPECT_EQ(noisy.unit.planes->GetPlane(0), nullptr);
        } else {
            EXPECT_EQ(noisy.unit.dataRect, QnRectT<int>(16, 16, kSide - 16, kSide - 16));
            EXPECT_LT(Stats(noisy.Output(), QnRectT<int>(24, 24, 80, 160), true).variance,
                      Stats(*noisy.original, QnRectT<int>(24, 24, 80, 160), true).variance / 2);
        }
    }
}

// ---------------------------------------------------------------------------
// Half size

TEST(QnRawNrHalfTest, FlatPlanesStayAndNoiseFalls) {
    auto block = MakeBlock(Property(), 0, 0);
    QnWorkUnit unit;
    auto* set = new QnPlanarSet;
    ASSERT_EQ(set->Allocate(kQnLayoutRGB, 96, 96), kQnOk);
    // Two planes are flat with different levels, so mixing between planes would show at once; only
    // the third carries noise.
    Fill(set->GetPlane(0), 700);
    Fill(set->GetPlane(1), 1500);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, kNoise);
    QnPlanar original;
    ASSERT_EQ(original.Allocate(96, 96), kQnOk);
    for (int32_t y = 0; y < 96; ++y)
        for (int32_t x = 0; x < 96; ++x)
            original.Row(y)[x] = set->GetPlane(2)->Row(y)[x] = static_cast<uint16_t>(std::lround(2500 + noise(random)));
    unit.SetPlanes(set);
    unit.dataRect = QnRectT<int>(0, 0, 96, 96);
    ASSERT_EQ(QnRawNrHalfRunUnit(&unit, *block), kQnOk);
    // Unlike the full-size run, the half-size run leaves the rectangle as it was, although it
    // writes nothing but 0 in the outer band.
    EXPECT_EQ(unit.dataRect, QnRectT<int>(0, 0, 96, 96));
    EXPECT_EQ(unit.planes->GetPlane(0)->Row(1)[40], 0);  // the band of 2 is left out
    EXPECT_EQ(unit.planes->GetPlane(0)->Row(40)[40], 700);
    // Row 2 and column 93 are the first row and the last column inside the band of 2, so this
    // catches an off-by-one at either limit.
    EXPECT_EQ(unit.planes->GetPlane(1)->Row(2)[93], 1500);

    double before = 0, after = 0, meanBefore = 0, meanAfter = 0;
    // Rows and columns 6 to 89, 4 samples inside the filtered area. The means are completed in a
    // first pass because the variances below are taken around them.
    const int n = 84 * 84;
    for (int32_t y = 6; y < 90; ++y)
        for (int32_t x = 6; x < 90; ++x) {
            meanBefore += original.Row(y)[x] / double(n);
            meanAfter += unit.planes->GetPlane(2)->Row(y)[x] / double(n);
        }
    for (int32_t y = 6; y < 90; ++y)
        for (int32_t x = 6; x < 90; ++x) {
            before += std::pow(original.Row(y)[x] - meanBefore, 2) / n;
            after += std::pow(unit.planes->GetPlane(2)->Row(y)[x] - meanAfter, 2) / n;
        }
    EXPECT_NEAR(meanAfter, meanBefore, 3.0);
    EXPECT_LT(after, before * 0.6);
}

TEST(QnRawNrHalfTest, MissingPlanesAreRefused) {
    auto block = MakeBlock(Property(), 0, 0);
    QnWorkUnit unit;
    EXPECT_EQ(QnRawNrHalfRunUnit(&unit, *block), kQnErrMissingObject);
    auto* set = new QnPlanarSet;
    ASSERT_EQ(set->Allocate(kQnLayoutRaw, 16, 16), kQnOk);
    unit.SetPlanes(set);
    // A raw set exists but does not offer the colour planes that the half-size filter works on, so
    // it is refused like a unit with no planes at all.
    EXPECT_EQ(QnRawNrHalfRunUnit(&unit, *block), kQnErrMissingObject);
    EXPECT_EQ(QnRawNrRunUnit(nullptr, *block, kQnRawNrLayoutRGGB, nullptr), kQnErrMissingObject);
}

}  // namespace
}  // namespace vexo_quenor
