/*
 * Checks the luma and colour noise reduction stages on synthetic planes whose correct result is
 * known or can be computed beside the stage. The small steps (edge map, blend, settings, colour
 * conversion, chroma filter) are tested with hand-made values, and whole units then go through
 * QnYnrRunUnit and QnCcnrRunUnit. A unit carries its planes and a dataRect, the part of them that
 * holds valid pixels; a run replaces the pixels and shrinks dataRect by the stage's margin, so
 * expected values are taken before the run. The last test drives both stages through their Run
 * method, with settings reached through the request and the unit's parameter.
 */
#include "quenor/stages/QnLumaChromaNR.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/core/QnStageTable.h"
#include "quenor/core/QnTransaction.h"
#include "quenor/stages/QnNoiseBlock.h"
#include "tests/quenor/QnFakeImage.h"

namespace vexo_quenor {
namespace {

// ---------------------------------------------------------------------------
// Luma noise reduction

constexpr int32_t kSide = 64;
// The step lies between columns 39 and 40, well inside the columns 8 to 55 that survive the luma
// margin, so both its sides are in the checked area.
constexpr int32_t kStepX = 40;

// A noisy Y plane around 8000 with a strong step to 24000 from column kStepX on.
QnPlanarSet* MakeLuma(uint32_t seed) {
    // Returned as a bare pointer that the tests hand straight to SetPlanes and never delete.
    auto* set = new QnPlanarSet;
    EXPECT_EQ(set->Allocate(kQnLayoutYCC, kSide, kSide), kQnOk);
    // A fixed seed makes runs repeatable with one standard library, but distributions may differ
    // between libraries, so tests compare with medians of this plane, not with literal pixel
    // values.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-60, 60);
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x)
            set->GetPlane(0)->Row(y)[x] = static_cast<uint16_t>((x < kStepX ? 8000 : 24000) + noise(random));
    return set;
}

TEST(QnYnrTest, FullGainGivesTheMedianAwayFromEdgesAndKeepsEdges) {
    for (int32_t mode : {1, 2}) {
        QnUserParameter settings;
        settings.AppliedNrGain = 100;
        settings.YnrMedianMode = mode;
        QnWorkUnit unit;
        unit.SetPlanes(MakeLuma(3));
        unit.dataRect = QnRectT<int>(0, 0, kSide, kSide);
        // The unit's plane holds filtered values after the run, so the expected medians and the
        // untouched edge pixels must come from a copy made before it.
        QnPlanar original;
        ASSERT_EQ(original.Allocate(kSide, kSide), kQnOk);
        for (int32_t y = 0; y < kSide; ++y)
            std::copy(unit.planes->GetPlane(0)->Row(y), unit.planes->GetPlane(0)->Row(y) + kSide, original.Row(y));

        ASSERT_EQ(QnYnrRunUnit(&unit, settings), kQnOk);
        EXPECT_EQ(unit.dataRect, QnRectT<int>(8, 8, kSide - 8, kSide - 8));
        const QnPlanar& out = *unit.planes->GetPlane(0);
        for (int32_t y = 8; y < kSide - 8; ++y) {
            for (int32_t x = 8; x < kSide - 8; ++x) {
                // Covers columns 37 to 42. Of these only 39 and 40, the two sides of the step, are
                // asserted (as kept); 37, 38, 41 and 42 are left open, since the step influences
                // their neighbourhood.
                const bool nearStep = x >= kStepX - 3 && x <= kStepX + 2;
                const uint16_t median = mode == 2 ? original.MedianOfRect(QnRectT<int>(x - 2, y - 2, x + 2, y + 2))
                                                  : original.MedianAt(x, y);
                if (x == kStepX - 1 || x == kStepX) {
                    ASSERT_EQ(out.Row(y)[x], original.Row(y)[x]) << "edge kept, mode " << mode;
                } else if (!nearStep) {
                    ASSERT_EQ(out.Row(y)[x], median) << x << "," << y << " mode " << mode;
                }
            }
        }
        // The input here was between 7940 and 8060, so a zero shows that the result is not a copy
        // of the input: pixels outside dataRect carry no image.
        EXPECT_EQ(out.Row(1)[20], 0);  // outside the blended rectangle
    }
}

TEST(QnYnrTest, GainBlendsAndZeroKeeps) {
    // Only single pixels are set below. The flat case at (3, 3) relies on Allocate clearing the
    // edge plane, as a zero there means no edge.
    QnPlanar y, m, edge;
    ASSERT_EQ(y.Allocate(8, 8), kQnOk);
    ASSERT_EQ(m.Allocate(8, 8), kQnOk);
    ASSERT_EQ(edge.Allocate(8, 8), kQnOk);
    y.Row(3)[3] = 1000;
    m.Row(3)[3] = 2000;
    y.Row(3)[4] = 1000;
    m.Row(3)[4] = 2000;
    edge.Row(3)[4] = 65535;
    const QnRectT<int> all(0, 0, 8, 8);
    struct Case {
        int32_t gain;
        uint16_t flat, atEdge;
    };
    // Gain 50 gives 1499 and not 1500, because the blend's integer weighting loses a fraction.
    // Gain 250 gives the same as 100, so larger gains are capped. A full edge value of 65535 keeps
    // 1000 at every gain.
    for (const Case& c : {Case{0, 1000, 1000}, Case{50, 1499, 1000}, Case{100, 2000, 1000}, Case{250, 2000, 1000}}) {
        std::unique_ptr<QnPlanar> out(QnYnrBlend(y, m, edge, all, c.gain));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->Row(3)[3], c.flat) << c.gain;
        EXPECT_EQ(out->Row(3)[4], c.atEdge) << c.gain;
    }
}

TEST(QnYnrTest, EdgeMapThreshold) {
    QnPlanar m;
    ASSERT_EQ(m.Allocate(8, 8), kQnOk);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 4; x < 8; ++x) m.Row(y)[x] = 1000;  // gx = 4000 at columns 3 and 4
    // The gradient of 4000 is 1000 weighted 1 + 2 + 1. The answer flips at 4000 / sqrt(2) =
    // 2828.4: twice 2828 squared is 15995168, below 4000 squared (16000000), while twice 2829
    // squared is 16006482, above it.
    for (auto [threshold, edge] : {std::pair{2000, true}, {2828, true}, {2829, false}, {8191, false}}) {
        std::unique_ptr<QnPlanar> map(QnYnrEdgeMap(QnRectT<int>(0, 0, 8, 8), m, threshold));
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->Row(4)[3], edge ? 65535 : 0) << threshold;
        // The neighbours of column 1 are columns 0 and 2, both zero, so there is no gradient
        // whatever the threshold.
        EXPECT_EQ(map->Row(4)[1], 0);
        EXPECT_EQ(map->Row(0)[3], 0);  // the outer ring is not measured
    }
}

TEST(QnYnrTest, StageRefusesMissingInputs) {
    std::unique_ptr<QnTask> stage(QnGetStageInfo(QnStageKind::YNR).factory(nullptr, nullptr));
    EXPECT_EQ(stage->GetStageId(), 20);
    // The same 8 pixels by which QnYnrRunUnit shrinks dataRect on each side.
    EXPECT_EQ(stage->GetMargin(), 8);
    QnWorkUnit unit;
    QnDevelopRequest request;
    EXPECT_EQ(stage->Run(nullptr, &request), kQnErrBadArgument);
    EXPECT_EQ(stage->Run(&unit, &request), kQnErrBadArgument);
    QnUserParameter settings;
    // A set that exists but was never allocated is a different error from a unit without a set:
    // kQnErrMissingObject, not kQnErrBadArgument.
    auto* set = new QnPlanarSet;
    unit.SetPlanes(set);
    EXPECT_EQ(QnYnrRunUnit(&unit, settings), kQnErrMissingObject);
}

// ---------------------------------------------------------------------------
// Colour noise reduction

// The calibration of a high-ISO row of the noise table.
void SetCcnr(Property* record) {
    QnCcnrCalibration& c = record->ccnrCalibration;
    c.t794A = 1;
    // Chooses the block size: 0 gives 4 x 4 blocks, and the tests that loop over blockSwitch write
    // 1 here for 8 x 8 blocks, which need twice the margin.
    c.t795E = 0;
    c.t794B = 8192;
    c.t794C = -4;
    c.t794D = 1300;
    c.t794E = 0;
    c.t794F = 81;
    c.t7950 = 0;
    c.t7951 = 102;
    c.t7952 = 384;
    c.t7953 = 384;
    c.t7954 = 128;
    c.t7955 = 128;
    c.t7959 = 30;
    c.t795A = 40;
    c.t795B = 30;
    c.t795C = 40;
    // The weight of the red protection in 256ths; RedProtectionKeepsPartOfTheUnfilteredRed derives
    // its expected value from it.
    c.t795D = 205;
}

TEST(QnCcnrTest, SettingsFollowNrChroma) {
    Property record;
    SetCcnr(&record);
    struct Case {
        int32_t nrChroma, scale, keep;
    };
    // The expected values follow a step of nrChroma / 20, cut towards zero: the scale is (5 +
    // step) * 76 and the kept part 128 - 25 * |step|. For -40 the step is -2, giving 3 * 76 and
    // 78. The cases 19 and -19 both give step 0, which rounding down would break for -19.
    for (const Case& c : {Case{0, 5 * 76, 128}, Case{19, 5 * 76, 128}, Case{-19, 5 * 76, 128}, Case{100, 10 * 76, 3},
                          Case{-100, 0, 3}, Case{-40, 3 * 76, 128 - 25 * 2}}) {
        auto block = std::make_unique<QnNoiseBlock>();
        QnUserParameter settings;
        settings.nrChroma = c.nrChroma;
        QnBuildNoiseBlock(block.get(), record, &settings);
        // QnBuildNoiseBlock also writes to the settings it is given: it stores the value it used
        // in AppliedNrChroma.
        EXPECT_EQ(settings.AppliedNrChroma, c.nrChroma);
        EXPECT_EQ(block->ccnr.bThresholdScale, c.scale) << c.nrChroma;
        EXPECT_EQ(block->ccnr.rThresholdScale, c.scale) << c.nrChroma;
        EXPECT_EQ(block->ccnr.keepB, c.keep) << c.nrChroma;
        EXPECT_EQ(block->ccnr.keepR, c.keep) << c.nrChroma;
        EXPECT_EQ(block->ccnr.blockSize, 4);
    }
}

TEST(QnCcnrTest, ConversionRoundTrip) {
    for (int32_t v : {0, 100, 4000, 12000, 16383}) {
        const QnCcnrYcc c = QnCcnrFromRgb(v, v, v);
        // Chroma is stored unsigned with 32768 as neutral, so equal r, g and b must land there at
        // any level, within the rounding of the conversion.
        EXPECT_NEAR(c.cb, 32768, 16);
        EXPECT_NEAR(c.cr, 32768, 24);
        uint16_t r, g, b;
        QnCcnrToRgb(c.luma, c.cb, c.cr, &r, &g, &b);
        EXPECT_NEAR(r, v, 4);
        EXPECT_NEAR(g, v, 4);
        EXPECT_NEAR(b, v, 4);
    }
}

// The value callback is a plain function pointer, so only lambdas without captures can be passed.
// Its x and y count from the corner of the planes, not of an image.
QnPlanarSet* MakeRgb(int32_t width, int32_t height, uint16_t (*value)(int32_t x, int32_t y, int32_t channel)) {
    auto* set = new QnPlanarSet;
    EXPECT_EQ(set->Allocate(kQnLayoutRGB, width, height), kQnOk);
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) set->GetPlane(c)->Row(y)[x] = value(x, y, c);
    return set;
}

TEST(QnCcnrTest, GreyComesBackUnchanged) {
    for (int16_t blockSwitch : {0, 1}) {
        Property record;
        SetCcnr(&record);
        record.ccnrCalibration.t795E = blockSwitch;
        auto block = std::make_unique<QnNoiseBlock>();
        QnBuildNoiseBlock(block.get(), record, 1, 0, 50, 0);
        QnWorkUnit unit;
        // A grey ramp with a grey step: the chroma stays neutral everywhere.
        unit.SetPlanes(MakeRgb(160, 130, [](int32_t x, int32_t y, int32_t) -> uint16_t {
            // The largest value, at x = 159 and y = 129, is 15620, so the ramp stays below 16383
            // and does not clip.
            return static_cast<uint16_t>(500 + 60 * x + 20 * y + (y > 60 ? 3000 : 0));
        }));
        // Starts off any block boundary on purpose. With the margin of 52 the output is still
        // columns 53 to 106 and rows 54 to 76, which includes the grey step after row 60.
        unit.dataRect = QnRectT<int>(1, 2, 159, 129);
        ASSERT_EQ(QnCcnrRunUnit(&unit, block->ccnr), kQnOk);
        const int32_t m = QnCcnrMargin(blockSwitch == 1 ? 8 : 4);
        EXPECT_EQ(unit.dataRect, QnRectT<int>(1 + m, 2 + m, 159 - m, 129 - m));
        // The filter works on a luma and chroma layout, so this checks that the unit is handed
        // back converted to RGB.
        EXPECT_EQ(unit.planes->layout, kQnLayoutRGB);
        for (int32_t y = unit.dataRect.top; y < unit.dataRect.bottom; ++y)
            for (int32_t x = unit.dataRect.left; x < unit.dataRect.right; ++x) {
                const int32_t v = 500 + 60 * x + 20 * y + (y > 60 ? 3000 : 0);
                // The tolerance grows with the level, as conversion errors do: 4 for values below
                // 1000, 12 at 8200.
                for (int32_t c = 0; c < 3; ++c)
                    ASSERT_NEAR(unit.planes->GetPlane(c)->Row(y)[x], v, 4 + v / 1000)
                        << x << "," << y << " channel " << c << " blocks " << blockSwitch;
            }
    }
}

TEST(QnCcnrTest, ChromaNoiseFalls) {
    auto block = std::make_unique<QnNoiseBlock>();
    Property record;
    SetCcnr(&record);
    QnBuildNoiseBlock(block.get(), record, 1, 0, 0, 0);
    QnWorkUnit unit;
    unit.SetPlanes(MakeRgb(96, 96, [](int32_t x, int32_t y, int32_t c) -> uint16_t {
        // Deterministic speckle on red and blue around a mid grey.
        const uint32_t h = (uint32_t(x) * 2654435761u) ^ (uint32_t(y) * 40503u) ^ (uint32_t(c) * 97u);
        // The remainder is unsigned; it is cast before 200 is subtracted so that the speckle can
        // go negative. Red and blue lie in 5800 to 6200, green is constant.
        return static_cast<uint16_t>(c == 1 ? 6000 : 6000 + int32_t(h % 401) - 200);
    }));
    unit.dataRect = QnRectT<int>(0, 0, 96, 96);
    // Holds red minus green before the run. The added 1000 keeps the difference positive in 16
    // bits (800 to 1200) and drops out of the variance.
    QnPlanar before;
    ASSERT_EQ(before.Allocate(96, 96), kQnOk);
    for (int32_t y = 0; y < 96; ++y)
        for (int32_t x = 0; x < 96; ++x)
            before.Row(y)[x] = static_cast<uint16_t>(unit.planes->GetPlane(0)->Row(y)[x] - unit.planes->GetPlane(1)->Row(y)[x] + 1000);
    ASSERT_EQ(QnCcnrRunUnit(&unit, block->ccnr), kQnOk);
    auto variance = [](auto sample) {
        double s = 0, s2 = 0;
        int n = 0;
        for (int32_t y = 16; y < 80; ++y)
            for (int32_t x = 16; x < 80; ++x) {
                const double v = sample(x, y);
                s += v;
                s2 += v * v;
                ++n;
            }
        return s2 / n - (s / n) * (s / n);
    };
    const double in = variance([&](int32_t x, int32_t y) { return double(before.Row(y)[x]); });
    const double out = variance([&](int32_t x, int32_t y) {
        return double(unit.planes->GetPlane(0)->Row(y)[x]) - unit.planes->GetPlane(1)->Row(y)[x];
    });
    // A quarter of the variance is half the standard deviation.
    EXPECT_LT(out, in * 0.25);
}

// Two units that cover the same pixels from different starts and extents (as tiles of two sizes
// and a region do) must agree wherever both have the stage's whole margin around a pixel: the
// blocks lie on the image, not on the unit.
TEST(QnCcnrTest, OverlappingUnitsAgreeWhereBothHaveTheMargin) {
    auto speckle = [](int32_t x, int32_t y, int32_t c) -> uint16_t {
        // Colour edges and chroma speckle, defined on image coordinates.
        const uint32_t h = (uint32_t(x + 1000) * 2654435761u) ^ (uint32_t(y + 1000) * 40503u) ^ (uint32_t(c) * 97u);
        const int32_t base = ((x / 23 + y / 17) & 1) != 0 ? 5000 : 2500;
        // Just outside the smaller unit below the colour changes: a unit that repeated its own
        // edge where it needed the real neighbours would see a different colour there.
        const bool outside = x < 39 || y < 23 || x >= 201 || y >= 161;
        // The sum stays within 1800 to 6900, so the cast loses nothing.
        return static_cast<uint16_t>(base + (c == 0 ? 900 : c == 2 ? -400 : 0) + (outside && c == 0 ? 700 : 0) +
                                     int32_t(h % 601) - 300);
    };
    for (int16_t blockSwitch : {0, 1}) {
        Property record;
        SetCcnr(&record);
        record.ccnrCalibration.t795E = blockSwitch;
        auto block = std::make_unique<QnNoiseBlock>();
        QnBuildNoiseBlock(block.get(), record, 1, 0, 60, 0);
        auto unitOver = [&](const QnRectT<int>& planeRect, const QnRectT<int>& dataRect) {
            auto unit = std::make_unique<QnWorkUnit>();
            auto* set = new QnPlanarSet;
            EXPECT_EQ(set->Allocate(kQnLayoutRGB, planeRect.Width(), planeRect.Height()), kQnOk);
            for (int32_t c = 0; c < 3; ++c)
                for (int32_t y = 0; y < planeRect.Height(); ++y)
                    for (int32_t x = 0; x < planeRect.Width(); ++x)
                        set->GetPlane(c)->Row(y)[x] = speckle(planeRect.left + x, planeRect.top + y, c);
            unit->SetPlanes(set);
            // Gives the stage the position of the planes on the image; without it the two units
            // could not lay their blocks on the same grid.
            unit->planeRect = planeRect;
            unit->dataRect = dataRect;
            EXPECT_EQ(QnCcnrRunUnit(unit.get(), block->ccnr), kQnOk);
            return unit;
        };
        // Covers the smaller unit's output with full margins even for 8 x 8 blocks: its output is
        // then image columns 15 to 204 and rows 27 to 132, the smaller unit's 91 to 148 and 75 to
        // 108.
        const auto large = unitOver(QnRectT<int>(-40, -30, 260, 190), QnRectT<int>(3, 5, 297, 215));
        // Its first and last output rows and columns are where a pixel reaches furthest into the
        // margin, for both block sizes.
        const auto small = unitOver(QnRectT<int>(39, 23, 201, 161), QnRectT<int>(0, 0, 162, 138));
        const int32_t m = QnCcnrMargin(blockSwitch == 1 ? 8 : 4);
        ASSERT_EQ(small->dataRect, QnRectT<int>(m, m, 162 - m, 138 - m));
        // Pixels must match exactly, with no tolerance. Counting them reports one total instead of
        // a failure per pixel.
        int differing = 0;
        for (int32_t c = 0; c < 3; ++c)
            for (int32_t y = small->dataRect.top; y < small->dataRect.bottom; ++y)
                for (int32_t x = small->dataRect.left; x < small->dataRect.right; ++x) {
                    // The smaller planes start at image (39, 23), the larger at (-40, -30). Pixel
                    // (52, 52) of the small unit is image (91, 75), so column 131 and row 105 of
                    // the large one.
                    const int32_t ix = x + 39, iy = y + 23;  // image position
                    differing += small->planes->GetPlane(c)->Row(y)[x] !=
                                 large->planes->GetPlane(c)->Row(iy + 30)[ix + 40];
                }
        EXPECT_EQ(differing, 0) << "blocks " << (blockSwitch == 1 ? 8 : 4);
    }
}

TEST(QnCcnrTest, RedProtectionKeepsPartOfTheUnfilteredRed) {
    // The settings are returned by value, so they outlive the noise block, which is freed when the
    // lambda ends.
    const QnCcnrSettings s = [] {
        auto block = std::make_unique<QnNoiseBlock>();
        Property record;
        SetCcnr(&record);
        QnBuildNoiseBlock(block.get(), record, 1, 0, 0, 0);
        return block->ccnr;
    }();
    struct Case {
        int32_t cb, cr, expected;
    };
    const int32_t red = 32768 + 60 * 256;  // well past redHigh: full rise
    // The weight 26240 / 32768 is 205 / 256. With a reference 1000 above the filtered red, the
    // protection adds 26256384 / 32768 = 801, so 48128 becomes 48929.
    const Case cases[] = {
        {32768, red, red + (26240 * 1000 + 16384) / 32768},  // neutral b: 205 / 256 of the difference
        {32768 + 50 * 256, red, red},                          // b far from neutral: no protection
        {32768, 32768, 32768},                                  // grey: nothing to protect
    };
    for (const Case& c : cases) {
        QnPlanarSet working;
        ASSERT_EQ(working.Allocate(kQnLayoutYCCWork, 32, 32), kQnOk);
        auto* cb = new QnPlanar;
        auto* cr = new QnPlanar;
        // Chroma has half the columns of the luma plane but all its rows, so these planes replace
        // the ones that Allocate made.
        ASSERT_EQ(cb->Allocate(16, 32), kQnOk);
        ASSERT_EQ(cr->Allocate(16, 32), kQnOk);
        QnPlanar reference;
        ASSERT_EQ(reference.Allocate(16, 32), kQnOk);
        // Every plane is flat, so averaging leaves the chroma as it is, and a larger change in red
        // can only come from the reference.
        for (int32_t y = 0; y < 32; ++y) {
            for (int32_t x = 0; x < 32; ++x) working.GetPlane(0)->Row(y)[x] = 20000;
            for (int32_t x = 0; x < 16; ++x) {
                cb->Row(y)[x] = static_cast<uint16_t>(c.cb);
                cr->Row(y)[x] = static_cast<uint16_t>(c.cr);
                reference.Row(y)[x] = static_cast<uint16_t>(c.cr == 32768 ? c.cr : c.cr + 1000);
            }
        }
        working.SetPlane(1, cb);
        working.SetPlane(2, cr);
        ASSERT_EQ(QnCcnrFilter(s, 4, &working, reference), kQnOk);
        // The block average's reciprocal (1311 for 25) lifts the filtered chroma by a few units.
        EXPECT_NEAR(working.GetPlane(2)->Row(12)[8], c.expected, 15) << c.cb;
        // 25 * 1311 is 32775 against 32768, which raises a chroma value of 45568 by about 10;
        // hence the tolerance of 15.
        EXPECT_NEAR(working.GetPlane(1)->Row(12)[8], c.cb, 15);
        // The first rows and column lie in the border and are not written.
        EXPECT_EQ(working.GetPlane(1)->Row(1)[8], 0);
        EXPECT_EQ(working.GetPlane(1)->Row(12)[0], 0);
    }
}

TEST(QnCcnrTest, StageAndMalformedInputs) {
    std::unique_ptr<QnTask> stage(QnGetStageInfo(QnStageKind::CCNRYCC).factory(nullptr, nullptr));
    EXPECT_EQ(stage->GetStageId(), 26);
    // Without a transaction to ask, the margin of the larger blocks.
    EXPECT_EQ(stage->GetMargin(), 52);
    EXPECT_EQ(QnCcnrMargin(8), 52);
    EXPECT_EQ(QnCcnrMargin(4), 26);
    QnWorkUnit unit;
    QnDevelopRequest request;
    unit.SetPlanes(MakeRgb(24, 24, [](int32_t, int32_t, int32_t) -> uint16_t { return 100; }));
    // The colour stage finds its noise block through the unit's parameter, which is not set here.
    EXPECT_EQ(stage->Run(&unit, &request), kQnErrMissingObject);  // no noise block
    QnCcnrSettings settings;
    QnWorkUnit empty;
    EXPECT_EQ(QnCcnrRunUnit(&empty, settings), kQnErrMissingObject);
    QnPlanarSet working;
    QnPlanar reference;
    EXPECT_EQ(QnCcnrFilter(settings, 4, &working, reference), kQnErrMissingObject);
    // A dataRect that has nothing of the planes in it just shrinks.
    unit.dataRect = QnRectT<int>(30, 30, 40, 40);
    EXPECT_EQ(QnCcnrRunUnit(&unit, settings), kQnOk);
}

TEST(QnNoiseStagesTest, StagesReadTheirSettingsFromRequestAndParameter) {
    Property record;
    SetCcnr(&record);
    QnUserParameter settings;
    settings.AppliedNrGain = 100;
    auto parameter = std::make_unique<QnParameter>();
    // The parameter and the request hold plain pointers to these locals. They must be set before
    // BuildNoiseBlock, which fills the block that the colour stage reads later.
    parameter->property = &record;
    parameter->userParameter = &settings;
    testing::QnFakeImage image(40, 40);
    QnDevelopRequest request;
    request.image = &image;
    request.userParameter = &settings;
    ASSERT_EQ(parameter->BuildNoiseBlock(request), kQnOk);

    std::unique_ptr<QnTask> ccnr(QnGetStageInfo(QnStageKind::CCNRYCC).factory(nullptr, nullptr));
    QnWorkUnit unit;
    unit.SetPlanes(MakeRgb(80, 80, [](int32_t, int32_t, int32_t) -> uint16_t { return 3000; }));
    unit.dataRect = QnRectT<int>(0, 0, 80, 80);
    unit.parameter = parameter.get();
    ASSERT_EQ(ccnr->Run(&unit, &request), kQnOk);
    EXPECT_EQ(unit.dataRect, QnRectT<int>(26, 26, 54, 54));  // 4 x 4 blocks
    for (int32_t c = 0; c < 3; ++c) EXPECT_NEAR(unit.planes->GetPlane(c)->Row(40)[40], 3000, 8);

    std::unique_ptr<QnTask> ynr(QnGetStageInfo(QnStageKind::YNR).factory(nullptr, nullptr));
    // This unit gets no parameter: the luma stage takes its settings from the request alone.
    QnWorkUnit luma;
    luma.SetPlanes(MakeLuma(5));
    luma.dataRect = QnRectT<int>(0, 0, kSide, kSide);
    const QnPlanar& y = *luma.planes->GetPlane(0);
    // Must be computed before the run, which replaces the plane's content; the plane is fetched
    // again afterwards. Column 20 is far from the step, so full gain gives the plain median.
    const uint16_t median = y.MedianAt(20, 20);
    ASSERT_EQ(ynr->Run(&luma, &request), kQnOk);
    EXPECT_EQ(luma.dataRect, QnRectT<int>(8, 8, kSide - 8, kSide - 8));
    EXPECT_EQ(luma.planes->GetPlane(0)->Row(20)[20], median);
}

}  // namespace
}  // namespace vexo_quenor
