// The noise reductions' streamed and vector forms against the plain sample-by-sample forms, on
// odd sizes, rectangles at and near the plane edges, the two mosaic layouts and the extremes of
// the sample range. Each form is run both ways (vector and scalar twin); both must give the plain
// form's result bit for bit.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/core/QnMedian.h"
#include "quenor/core/QnSimd.h"
#include "quenor/core/QnTransaction.h"
#include "quenor/stages/QnLumaChromaNR.h"
#include "quenor/stages/QnNoiseBlock.h"
#include "quenor/stages/QnRawNR.h"
#include "tests/quenor/QnNoiseReference.h"

namespace vexo_quenor {
namespace {

enum class Data { Noisy, Full, Flat };

// Samples of one kind: noise around a few levels (14-bit), the whole 16-bit range, or flat.
void FillPlane(QnPlanar* p, Data kind, uint32_t seed, int32_t maximum = 65535) {
    // A fixed seed makes the plane repeatable, so a failure shows up again with the same samples.
    // Only samples inside the width are written; the padding stays as Allocate left it.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 60.0);
    std::uniform_int_distribution<int32_t> any(0, maximum);
    for (int32_t y = 0; y < p->height; ++y)
        for (int32_t x = 0; x < p->width; ++x) {
            int32_t v = 0;
            switch (kind) {
                case Data::Noisy:
                    // The areas are 13 samples wide and 11 high and cycle through the levels 1500,
                    // 4000 and 6500. At (30, 12) the sum is 2 + 1 = 3, which modulo 3 is 0 and
                    // gives 1500. The steps between areas give the filters edges as well as noise.
                    v = static_cast<int32_t>(1500 + 2500 * (((x / 13) + (y / 11)) % 3) + noise(random));
                    // About one sample in 97 is replaced. The modulo folds the value into 14 bits
                    // whatever maximum the caller passed.
                    if (random() % 97 == 0) v = any(random) % 16384;  // impulses
                    // Keeps the noisy kind within 14 bits before the cast to uint16_t, where a
                    // negative value would wrap round to a large one.
                    v = std::clamp(v, 0, 16383);
                    break;
                case Data::Full:
                    v = any(random);
                    break;
                case Data::Flat:
                    v = 2345;
                    break;
            }
            p->Row(y)[x] = static_cast<uint16_t>(v);
        }
}

// Compares two planes sample by sample, stride padding included (nothing may be written past a
// row's last sample).
::testing::AssertionResult SamePlanes(const QnPlanar& a, const QnPlanar& b) {
    if (a.width != b.width || a.height != b.height) return ::testing::AssertionFailure() << "sizes differ";
    for (int32_t y = 0; y < a.height; ++y) {
        // The stride counts bytes, so one memcmp covers a whole row with its padding. Samples that
        // no pass writes are compared too, which means that two freshly allocated planes of one
        // size have to start out equal.
        if (std::memcmp(a.Row(y), b.Row(y), static_cast<size_t>(a.stride)) == 0) continue;
        // Reached only when a row differs, to find the position for the message. Half the stride
        // is the number of 16-bit samples, so an x at or beyond the width points to a write into
        // the padding.
        for (int32_t x = 0; x < a.stride / 2; ++x)
            if (a.Row(y)[x] != b.Row(y)[x])
                return ::testing::AssertionFailure()
                       << "first difference at (" << x << ", " << y << "): " << a.Row(y)[x] << " vs " << b.Row(y)[x];
    }
    return ::testing::AssertionSuccess();
}

std::unique_ptr<QnNoiseBlock> Block(int32_t gain, int32_t edge, const Property& record = Property()) {
    auto block = std::make_unique<QnNoiseBlock>();
    // The chroma strength is fixed at 0 here, as the raw tests vary only gain and edge;
    // CcnrSettings below does the reverse. The block is built anew for each call, so a test may
    // overwrite its fields without touching another case.
    QnBuildNoiseBlock(block.get(), record, 1, gain, 0, edge);
    return block;
}

// A record whose weight ramps and sigma curve make the filter's decisions vary with the level.
void Vary(Property* p) {
    Property& record = *p;
    record.chromaNrCalibration.t78DC = 2000;  // green ramp 2000..6000
    record.chromaNrCalibration.t78D8 = 6000;
    record.chromaNrCalibration.t78DD = 500;  // set 1 ramp 500..1500
    record.chromaNrCalibration.t78D9 = 1500;
    record.chromaNrCalibration.t78DE = 4000;  // set 3: a step at 4000
    record.chromaNrCalibration.t78DA = 4000;
    record.rawNrCalibration.t78C2 = 100;  // different offsets per set
    record.rawNrCalibration.t78C3 = 900;
    record.rawNrCalibration.t78C8 = 400;  // steeper sigma curve
    record.rawNrCalibration.t78CE = 300;
}

// Passed as the last argument of the functions under test: true asks for the vector form, false
// for its scalar twin.
const bool kForms[] = {true, false};
std::string FormName(bool vector) { return vector ? "vector" : "scalar"; }

// One plane and the settings to filter it with. The rectangle excludes its right and bottom edges,
// so {0, 0, 64, 48} is the whole of a 64 x 48 plane. The clip test works on whole planes and uses
// only the size and the data kind.
struct MosaicCase {
    int32_t width, height;
    QnRectT<int> rect;
    Data data;
    int32_t gain, edge;
};

// Widths around the vector width, a rectangle that touches the right and bottom edge (the last
// row ends the plane's memory), rectangles with odd corners away from the edges.
const MosaicCase kMosaicCases[] = {
    {64, 48, {0, 0, 64, 48}, Data::Noisy, 0, 0},
    {67, 45, {0, 0, 67, 45}, Data::Noisy, 60, 30},
    {83, 61, {3, 5, 80, 58}, Data::Full, 100, -100},
    {96, 40, {17, 1, 96, 40}, Data::Full, -40, 100},
    {41, 37, {1, 0, 40, 37}, Data::Noisy, -100, 0},
    {72, 72, {0, 0, 72, 72}, Data::Flat, 30, 0},
    {23, 23, {0, 0, 23, 23}, Data::Noisy, 0, 0},  // filtered area narrower than one vector
    {30, 30, {2, 2, 28, 28}, Data::Full, 0, 0},   // nothing left to filter
};

TEST(QnRawNrFastPath, ClipsMatchThePlainForm) {
    for (const MosaicCase& c : kMosaicCases)
        for (const QnRawNrLayout* layout : {&kQnRawNrLayoutRGGB, &kQnRawNrLayoutGRBG})
            for (int32_t strength : {0, 37, 100}) {
                QnPlanar in, expected, got;
                ASSERT_EQ(in.Allocate(c.width, c.height), kQnOk);
                // The strength is part of the seed, so each strength also meets different samples.
                FillPlane(&in, c.data, static_cast<uint32_t>(c.width * 31 + strength));
                ASSERT_EQ(expected.Allocate(c.width, c.height), kQnOk);
                ASSERT_EQ(got.Allocate(c.width, c.height), kQnOk);
                reference::GreenClip(in, &expected, *layout, strength);
                for (bool vector : kForms) {
                    QnRawNrGreenClip(in, &got, *layout, strength, vector);
                    ASSERT_TRUE(SamePlanes(got, expected)) << "green " << c.width << " " << FormName(vector);
                }
                // Both planes are used again without clearing. That works because the green check
                // has just shown them to be equal, so samples that the colour clip leaves alone
                // still match.
                reference::ColourClip(in, &expected, *layout, strength);
                for (bool vector : kForms) {
                    QnRawNrColourClip(in, &got, *layout, strength, vector);
                    ASSERT_TRUE(SamePlanes(got, expected)) << "colour " << c.width << " " << FormName(vector);
                }
            }
}

TEST(QnRawNrFastPath, SigmaFilterAndWholeStageMatchThePlainForm) {
    Property varied;
    Vary(&varied);
    for (const MosaicCase& c : kMosaicCases)
        for (const QnRawNrLayout* layout : {&kQnRawNrLayoutRGGB, &kQnRawNrLayoutGRBG})
            for (const Property* record : std::initializer_list<const Property*>{nullptr, &varied}) {
                // Without a record the block comes from a default Property; with one, the ramps
                // and offsets set by Vary take part in the filter's decisions.
                auto block = record != nullptr ? Block(c.gain, c.edge, *record) : Block(c.gain, c.edge);
                QnPlanar in;
                ASSERT_EQ(in.Allocate(c.width, c.height), kQnOk);
                FillPlane(&in, c.data, static_cast<uint32_t>(c.height * 7 + c.gain));
                const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                         (layout == &kQnRawNrLayoutRGGB ? " RGGB" : " GRBG") +
                                         (record != nullptr ? " varied" : "");

                QnPlanar expected;
                ASSERT_EQ(expected.Allocate(c.width, c.height), kQnOk);
                reference::SigmaFilter(in, &expected, c.rect, *block, *layout);
                for (bool vector : kForms) {
                    QnPlanar got;
                    ASSERT_EQ(got.Allocate(c.width, c.height), kQnOk);
                    // The empty cancel callback lets the filter run to its end, which it reports
                    // by returning true. A new output plane for each form keeps one form's result
                    // from hiding samples that the other did not write.
                    ASSERT_TRUE(QnRawNrSigmaFilter(in, &got, c.rect, *block, *layout, nullptr, vector));
                    ASSERT_TRUE(SamePlanes(got, expected)) << "sigma " << what << " " << FormName(vector);
                }

                QnPlanar whole;
                ASSERT_EQ(whole.Allocate(c.width, c.height), kQnOk);
                // The sigma filter was checked by itself above; this reference is for the whole
                // stage, so a mismatch here after a match there points to the other steps or to
                // the way they are joined.
                reference::RawNr(in, &whole, c.rect, *block, *layout);
                for (bool vector : kForms) {
                    QnWorkUnit unit;
                    // The set is handed to the unit and is not deleted here. Each form needs its
                    // own copy of the input, because the stage takes its input from the unit and
                    // leaves its result there.
                    auto* set = new QnPlanarSet;
                    ASSERT_EQ(set->Allocate(kQnLayoutRaw, c.width, c.height), kQnOk);
                    // Copies the whole buffer, padding included. This relies on both planes having
                    // the same size and thus the same stride and length.
                    std::memcpy(set->GetPlane(0)->buffer, in.buffer, static_cast<size_t>(in.length));
                    unit.SetPlanes(set);
                    unit.dataRect = c.rect;
                    ASSERT_EQ(QnRawNrRunUnit(&unit, *block, *layout, nullptr, vector), kQnOk);
                    // Read through unit.planes and not through set, so the check also holds if the
                    // stage puts another set in its place.
                    ASSERT_TRUE(SamePlanes(*unit.planes->GetPlane(0), whole)) << "stage " << what << " " << FormName(vector);
                }
            }
}

TEST(QnRawNrFastPath, ValuesBeyondTheVectorRangesFallBackToTheScalarLoops) {
    // Offsets and gains no camera has: the vector form must still give the plain result.
    auto block = Block(0, 0);
    // 3 << 20 is 3145728 and 1 << 20 is 1048576, both far outside 16 bits. Each of the three sets
    // gets at least one unusual value, so the outcome does not hang on a single set.
    block->levelOffset[kQnNrGreen] = 3 << 20;
    block->detailGain[kQnNrSet1] = 1 << 20;
    block->levelOffset[kQnNrSet3] = -5000;
    block->detailLimit[kQnNrSet3] = -7;  // no detail rather than an inverted clamp
    QnPlanar in, expected, got;
    ASSERT_EQ(in.Allocate(48, 48), kQnOk);
    FillPlane(&in, Data::Full, 5);
    ASSERT_EQ(expected.Allocate(48, 48), kQnOk);
    ASSERT_EQ(got.Allocate(48, 48), kQnOk);
    reference::SigmaFilter(in, &expected, QnRectT<int>(0, 0, 48, 48), *block, kQnRawNrLayoutRGGB);
    // Only the vector form is asked for, since the choice to fall back is made inside the filter.
    // The full-range samples are the same ones the reference read.
    ASSERT_TRUE(QnRawNrSigmaFilter(in, &got, QnRectT<int>(0, 0, 48, 48), *block, kQnRawNrLayoutRGGB, nullptr, true));
    EXPECT_TRUE(SamePlanes(got, expected));
}

TEST(QnRawNrFastPath, CancelIsAskedBeforeEveryPairOfRowsOfBothPasses) {
    // 40 rows: the low pass covers rows 2..37 (18 pairs), the filter rows 10..29 (10 pairs).
    for (bool vector : kForms) {
        QnPlanar in, out;
        ASSERT_EQ(in.Allocate(40, 40), kQnOk);
        ASSERT_EQ(out.Allocate(40, 40), kQnOk);
        FillPlane(&in, Data::Noisy, 3);
        int asked = 0;
        auto block = Block(0, 0);
        // The callback counts its calls and asks to stop only after 1000, which this size never
        // reaches. The count is therefore the exact number of row pairs: 36 rows make 18 and 20
        // rows make 10.
        EXPECT_TRUE(QnRawNrSigmaFilter(in, &out, QnRectT<int>(0, 0, 40, 40), *block, kQnRawNrLayoutRGGB,
                                       [&]() { return ++asked > 1000; }, vector));
        EXPECT_EQ(asked, 18 + 10);
        asked = 0;
        // The 21st call is the first to return true, and it falls on the third pair of the second
        // pass, as 18 + 3 = 21. The filter has to return false and must not ask again, or the
        // count would go past 21.
        EXPECT_FALSE(QnRawNrSigmaFilter(in, &out, QnRectT<int>(0, 0, 40, 40), *block, kQnRawNrLayoutRGGB,
                                        [&]() { return ++asked > 20; }, vector));
        EXPECT_EQ(asked, 21);
    }
}

TEST(QnRawNrFastPath, HalfSizeMatchesThePlainForm) {
    struct Case {
        int32_t width, height;
        QnRectT<int> rect;
        Data data;
    };
    const Case cases[] = {
        {64, 40, {0, 0, 64, 40}, Data::Noisy}, {61, 33, {0, 0, 61, 33}, Data::Full},
        {50, 50, {3, 4, 47, 49}, Data::Full},  {17, 12, {0, 0, 17, 12}, Data::Noisy},
        {9, 9, {0, 0, 9, 9}, Data::Full},      {40, 40, {0, 0, 40, 40}, Data::Flat},
    };
    Property varied;
    Vary(&varied);
    for (const Case& c : cases)
        for (const Property* record : std::initializer_list<const Property*>{nullptr, &varied}) {
            // Gain and edge stay at 0 in this test; only the record changes how the filter
            // decides.
            auto block = record != nullptr ? Block(0, 0, *record) : Block(0, 0);
            QnPlanarSet input;
            ASSERT_EQ(input.Allocate(kQnLayoutRGB, c.width, c.height), kQnOk);
            // The plane index is part of the seed, so the three planes differ and a mix-up between
            // them would be noticed.
            for (int32_t k = 0; k < 3; ++k) FillPlane(input.GetPlane(k), c.data, static_cast<uint32_t>(k + c.width));
            for (int32_t k = 0; k < 3; ++k) {
                QnPlanar expected;
                ASSERT_EQ(expected.Allocate(c.width, c.height), kQnOk);
                // The reference treats one plane at a time, with k naming both the plane and its
                // set of constants in the block. The stage filters the whole unit, so it is run
                // again for each k and only plane k is compared.
                reference::RawNrHalfPlane(*input.GetPlane(k), &expected, c.rect, *block, k);
                for (bool vector : kForms) {
                    QnWorkUnit unit;
                    auto* set = new QnPlanarSet;
                    ASSERT_EQ(set->Allocate(kQnLayoutRGB, c.width, c.height), kQnOk);
                    for (int32_t p = 0; p < 3; ++p)
                        std::memcpy(set->GetPlane(p)->buffer, input.GetPlane(p)->buffer,
                                    static_cast<size_t>(input.GetPlane(p)->length));
                    // The unit takes a new copy of all three planes on each run, so that no run
                    // starts from planes that have already been filtered.
                    unit.SetPlanes(set);
                    unit.dataRect = c.rect;
                    ASSERT_EQ(QnRawNrHalfRunUnit(&unit, *block, vector), kQnOk);
                    ASSERT_TRUE(SamePlanes(*unit.planes->GetPlane(k), expected))
                        << c.width << "x" << c.height << " plane " << k << " " << FormName(vector);
                }
            }
        }
}

TEST(QnRawNrFastPath, HalfSizeOffsetsBeyondTheVectorRangeFallBack) {
    auto block = Block(0, 0);
    // -40000 lies below the lowest signed 16-bit value, -32768, and the gain of 100000 lies above
    // the highest, 32767. Neither fits a 16-bit lane, yet the result must equal the plain form's.
    block->levelOffset[kQnNrSet1] = -40000;
    block->halfDetailGain[kQnNrSet1] = 100000;
    QnPlanar in, expected, got;
    ASSERT_EQ(in.Allocate(32, 32), kQnOk);
    FillPlane(&in, Data::Full, 9);
    ASSERT_EQ(expected.Allocate(32, 32), kQnOk);
    ASSERT_EQ(got.Allocate(32, 32), kQnOk);
    reference::RawNrHalfPlane(in, &expected, QnRectT<int>(0, 0, 32, 32), *block, kQnNrSet1);
    // Calls the single-plane function directly, with the same set index as the two fields changed
    // above; with another index those values would not be used.
    QnRawNrHalfPlane(in, &got, QnRectT<int>(0, 0, 32, 32), *block, kQnNrSet1, true);
    EXPECT_TRUE(SamePlanes(got, expected));
}


// ---------------------------------------------------------------------------
// Medians and luma noise reduction

TEST(QnMedianFastPath, FiltersMatchTheSingleSampleMedians) {
    // The rectangle here includes its right and bottom edges, unlike the ones above: {0, 0, 39,
    // 23} covers all of a 40 x 24 plane. One case reaches beyond the plane on every side, and the
    // 3 x 3 plane is smaller than the 5 x 5 window, so both forms have to cope with missing
    // neighbours.
    struct Case {
        int32_t width, height;
        QnRectT<int> inclusive;
        int32_t maximum;  // sample range: few values make many ties
    };
    const Case cases[] = {
        {40, 24, {0, 0, 39, 23}, 65535}, {37, 19, {-3, -2, 50, 40}, 3}, {64, 16, {5, 3, 60, 12}, 65535},
        {9, 9, {0, 0, 8, 8}, 1},         {3, 3, {0, 0, 2, 2}, 65535},   {21, 30, {1, 1, 19, 28}, 40000},
    };
    for (const Case& c : cases)
        for (int32_t radius : {1, 2}) {
            QnPlanar in, expected;
            ASSERT_EQ(in.Allocate(c.width, c.height), kQnOk);
            // With a maximum of 1 or 3 nearly every window holds equal samples, which tests that
            // ties are ordered without changing the median.
            FillPlane(&in, Data::Full, static_cast<uint32_t>(c.width + radius), c.maximum);
            ASSERT_EQ(expected.Allocate(c.width, c.height), kQnOk);
            if (radius == 1)
                reference::MedianFilter3x3(in, &expected, c.inclusive);
            else
                reference::MedianFilter5x5(in, &expected, c.inclusive);
            for (bool vector : kForms) {
                QnPlanar got;
                ASSERT_EQ(got.Allocate(c.width, c.height), kQnOk);
                // Radius 1 selects the 3 x 3 window and radius 2 the 5 x 5 one, matching the
                // choice of reference above.
                QnMedianFilter(in, &got, c.inclusive, radius, vector);
                ASSERT_TRUE(SamePlanes(got, expected)) << c.width << " radius " << radius << " " << FormName(vector);
            }
            // The plane's own member functions are a second way in and must give the same samples
            // as the free function.
            QnPlanar member;
            ASSERT_EQ(member.Allocate(c.width, c.height), kQnOk);
            if (radius == 1)
                in.MedianFilter3x3(&member, c.inclusive);
            else
                in.MedianFilter5x5(&member, c.inclusive);
            ASSERT_TRUE(SamePlanes(member, expected));
        }
}

TEST(QnYnrFastPath, EdgeMapBlendAndStageMatchThePlainForm) {
    // The limits run from 0, where the smallest gradient already counts, to values whose square
    // needs more than 32 bits: 46341 squared is 2147488281, just above the signed 32-bit maximum
    // of 2147483647. The rectangles again exclude their right and bottom edges.
    struct Case {
        int32_t width, height;
        QnRectT<int> rect;
        int32_t maximum, limit, gain;
    };
    const Case cases[] = {
        {48, 40, {0, 0, 48, 40}, 32767, 8191, 50},  {45, 31, {0, 0, 45, 31}, 65535, 300, 100},
        {70, 33, {3, 2, 66, 30}, 4000, 20, 73},     {19, 19, {0, 0, 19, 19}, 65535, 0, 100},
        {40, 24, {1, 1, 39, 23}, 65535, 46341, 37}, {64, 20, {0, 0, 64, 20}, 65535, 185363, 250},
    };
    for (const Case& c : cases) {
        QnPlanar y;
        ASSERT_EQ(y.Allocate(c.width, c.height), kQnOk);
        FillPlane(&y, Data::Full, static_cast<uint32_t>(c.height), c.maximum);
        // A median-like plane and an edge plane with every value, not only 0 and 65535.
        QnPlanar m, e;
        ASSERT_EQ(m.Allocate(c.width, c.height), kQnOk);
        ASSERT_EQ(e.Allocate(c.width, c.height), kQnOk);
        // Filled independently of y, so the blend meets pairs of sample and median that lie
        // further apart than a real median would give. The seeds differ for the same reason.
        FillPlane(&m, Data::Full, 77, c.maximum);
        FillPlane(&e, Data::Full, 78);
        auto edgeExpected = reference::YnrEdgeMap(c.rect, m, c.limit);
        auto blendExpected = reference::YnrBlend(y, m, e, c.rect, c.gain);
        for (bool vector : kForms) {
            // QnYnrEdgeMap and QnYnrBlend return a plane that the caller must delete, so each
            // result goes straight into a unique_ptr.
            std::unique_ptr<QnPlanar> edge(QnYnrEdgeMap(c.rect, m, c.limit, vector));
            ASSERT_TRUE(SamePlanes(*edge, *edgeExpected)) << "edge " << c.width << " " << FormName(vector);
            std::unique_ptr<QnPlanar> blend(QnYnrBlend(y, m, e, c.rect, c.gain, vector));
            ASSERT_TRUE(SamePlanes(*blend, *blendExpected)) << "blend " << c.width << " " << FormName(vector);
        }
        for (int32_t mode : {1, 2}) {
            QnRectT<int> expectedRect;
            // The reference also reports the rectangle that is still valid after the stage. The
            // unit's dataRect has to end up the same, because it starts as c.rect and the stage
            // updates it.
            auto expected = reference::Ynr(y, c.rect, mode, c.limit, c.gain, &expectedRect);
            for (bool vector : kForms) {
                // The stage reads its mode, limit and gain from the user parameter, whereas the
                // two step functions above take them as plain arguments.
                QnUserParameter settings;
                settings.YnrMedianMode = mode;
                settings.YnrLimit = c.limit;
                settings.AppliedNrGain = c.gain;
                QnWorkUnit unit;
                auto* set = new QnPlanarSet;
                ASSERT_EQ(set->Allocate(kQnLayoutYCC, c.width, c.height), kQnOk);
                // Only plane 0, the luma, is filled and later compared; the two chroma planes stay
                // as Allocate left them.
                std::memcpy(set->GetPlane(0)->buffer, y.buffer, static_cast<size_t>(y.length));
                unit.SetPlanes(set);
                unit.dataRect = c.rect;
                ASSERT_EQ(QnYnrRunUnit(&unit, settings, vector), kQnOk);
                EXPECT_EQ(unit.dataRect, expectedRect);
                ASSERT_TRUE(SamePlanes(*unit.planes->GetPlane(0), *expected))
                    << "stage " << c.width << " mode " << mode << " " << FormName(vector);
            }
        }
    }
}

TEST(QnYnrFastPath, EdgeThresholdTiesMatch) {
    // Small sample values make gx^2 + gy^2 land on and next to 2 limit^2 and 2 limit^2 + 1.
    QnPlanar m;
    ASSERT_EQ(m.Allocate(35, 17), kQnOk);
    // The samples are only 0 to 3, so gradients are small and often hit the threshold exactly;
    // with full-range samples that would be rare.
    FillPlane(&m, Data::Full, 12, 3);
    // Each limit moves the threshold: limit 3 puts it at 18 and 19, limit 12 at 288 and 289. An
    // edge test that is off by one, or that uses >= for >, then changes the map.
    for (int32_t limit = 0; limit <= 12; ++limit) {
        auto expected = reference::YnrEdgeMap(QnRectT<int>(0, 0, 35, 17), m, limit);
        for (bool vector : kForms) {
            std::unique_ptr<QnPlanar> edge(QnYnrEdgeMap(QnRectT<int>(0, 0, 35, 17), m, limit, vector));
            ASSERT_TRUE(SamePlanes(*edge, *expected)) << limit << " " << FormName(vector);
        }
    }
}

// ---------------------------------------------------------------------------
// Colour noise reduction

QnCcnrSettings CcnrSettings(int32_t nrChroma, int32_t blockSwitch) {
    // Goes through a calibration record and QnBuildNoiseBlock and does not fill QnCcnrSettings by
    // hand, so the tests get settings derived the same way as in a real block. Only the chroma
    // strength and the block switch vary between callers.
    Property record;
    QnCcnrCalibration& c = record.ccnrCalibration;
    c.t794A = 1;
    c.t795E = static_cast<int16_t>(blockSwitch);
    c.t794B = 3000;
    c.t794C = -4;
    c.t794D = 1300;
    c.t794E = 30;
    c.t794F = 81;
    c.t7950 = -20;
    c.t7951 = 102;
    c.t7952 = 384;
    c.t7953 = 384;
    c.t7954 = 128;
    c.t7955 = 100;
    c.t7959 = 30;
    c.t795A = 40;
    c.t795B = 30;
    c.t795C = 40;
    c.t795D = 205;
    QnNoiseBlock block;
    QnBuildNoiseBlock(&block, record, 1, 0, nrChroma, 0);
    // The block is local, so its settings are returned by value and callers may change their copy.
    return block.ccnr;
}

// Colour speckle on a few smooth colour areas, strong reds among them.
void FillColour(QnPlanarSet* set, Data kind, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 150.0);
    std::uniform_int_distribution<int32_t> any(0, 65535);
    const int32_t base[4][3] = {{6000, 6000, 6000}, {12000, 1500, 1200}, {2000, 5000, 9000}, {300, 200, 250}};
    for (int32_t y = 0; y < set->GetPlane(0)->height; ++y)
        for (int32_t x = 0; x < set->GetPlane(0)->width; ++x) {
            // The areas are 9 samples wide and 7 high, and each band further down moves the
            // pattern on by two. At (10, 8) the index is 1 + 2 = 3, the darkest colour.
            // Neighbouring areas therefore always differ in colour, across as well as down.
            const int32_t area = ((x / 9) + 2 * (y / 7)) % 4;
            for (int32_t k = 0; k < 3; ++k) {
                // The dark area has levels of 200 to 300 under noise with a deviation of 150, so
                // values below zero do occur. The clamp catches them before the cast to uint16_t
                // would turn them into very bright samples.
                int32_t v = kind == Data::Full ? any(random)
                                               : std::clamp(static_cast<int32_t>(base[area][k] + noise(random)), 0, 16383);
                // Flat uses the strong red in every area, so the plane has no edges at all but
                // still has plenty of chroma.
                if (kind == Data::Flat) v = base[1][k];
                set->GetPlane(k)->Row(y)[x] = static_cast<uint16_t>(v);
            }
        }
}

TEST(QnCcnrFastPath, StageMatchesThePlainForm) {
    struct Case {
        int32_t width, height;
        QnRectT<int> rect;
        Data data;
        int32_t nrChroma, blockSwitch;
    };
    const Case cases[] = {
        {64, 48, {0, 0, 64, 48}, Data::Noisy, 0, 0},    {67, 45, {0, 0, 67, 45}, Data::Noisy, 100, 1},
        {83, 61, {3, 5, 80, 58}, Data::Full, -100, 0},  {96, 40, {17, 1, 96, 40}, Data::Noisy, 40, 1},
        {41, 37, {1, 0, 40, 37}, Data::Full, 60, 1},    {30, 30, {0, 0, 30, 30}, Data::Flat, 0, 0},
        {13, 11, {0, 0, 13, 11}, Data::Noisy, -40, 0},  {5, 3, {1, 1, 4, 3}, Data::Full, 0, 1},
    };
    // Planes at the image origin and elsewhere, odd and negative: the blocks follow the image.
    const QnPointT<int> origins[] = {{0, 0}, {5, -3}, {-7, 2}};
    for (const Case& c : cases) {
        for (const QnPointT<int> origin : origins) {
            const QnCcnrSettings settings = CcnrSettings(c.nrChroma, c.blockSwitch);
            QnPlanarSet input;
            ASSERT_EQ(input.Allocate(kQnLayoutRGB, c.width, c.height), kQnOk);
            FillColour(&input, c.data, static_cast<uint32_t>(c.width));
            QnRectT<int> expectedRect;
            // The origin goes to the reference as well, since it decides where the block grid
            // starts. The filter also reports the rectangle it leaves valid, which is compared
            // with the unit's dataRect below.
            auto expected = reference::Ccnr(input, c.rect, settings, &expectedRect, origin);
            for (bool vector : kForms) {
                QnWorkUnit unit;
                auto* set = new QnPlanarSet;
                ASSERT_EQ(set->Allocate(kQnLayoutRGB, c.width, c.height), kQnOk);
                for (int32_t k = 0; k < 3; ++k)
                    std::memcpy(set->GetPlane(k)->buffer, input.GetPlane(k)->buffer,
                                static_cast<size_t>(input.GetPlane(k)->length));
                unit.SetPlanes(set);
                // Places the plane in the image while dataRect stays relative to the plane. For
                // origin (5, -3) and a 64 x 48 plane this is (5, -3, 69, 45), so the first blocks
                // begin off the plane's own corner.
                unit.planeRect = QnRectT<int>(origin.x, origin.y, origin.x + c.width, origin.y + c.height);
                unit.dataRect = c.rect;
                ASSERT_EQ(QnCcnrRunUnit(&unit, settings, vector), kQnOk);
                EXPECT_EQ(unit.dataRect, expectedRect);
                for (int32_t k = 0; k < 3; ++k)
                    ASSERT_TRUE(SamePlanes(*unit.planes->GetPlane(k), *expected->GetPlane(k)))
                        << c.width << "x" << c.height << " at " << origin.x << "," << origin.y << " plane " << k
                        << " " << FormName(vector);
            }
        }
    }
}

TEST(QnCcnrFastPath, ChromaFilterMatchesThePlainFormOnAnyWorkingSet) {
    // Working planes of any content (the stage's own have repeated borders), odd settings among
    // them: a negative luma limit, knees beyond their 7 bits, a protection above 1.0, slopes and
    // scales beyond 16 bits, keep shares beyond 0..1.
    for (int32_t variant = 0; variant < 6; ++variant)
        for (int32_t blockSize : {4, 8}) {
            // Variants 0 to 4 give chroma strengths of -40, -10, 20, 50 and 80. Variant 5 uses 0,
            // and its ramps are set by hand below.
            QnCcnrSettings s = CcnrSettings(variant == 5 ? 0 : variant * 30 - 40, 0);
            if (variant == 1) s.lumaLimit = -1;
            if (variant == 2) {
                s.neutralInner = 300;
                s.redLow = -20;
            }
            if (variant == 3) {
                s.protection = 100000;
                s.lumaLimit = 70000;
            }
            if (variant == 4) {
                s.lumaSlope = 40000;
                s.bThresholdScale = 100000;
                s.keepB = 300;
                s.keepR = -5;
            }
            if (variant == 5) {
                // Long ramps give every weight step; full weight from step 110 on.
                s.neutralInner = 0;
                s.neutralOuter = 127;
                s.redLow = 0;
                s.redHigh = 127;
                s.protection = 300;
            }
            // Sizes grow with the variant, from 44 to 64 luma samples per row and from 22 to 32
            // chroma samples. Chroma has half the luma width but the full height.
            const int32_t Wp = 44 + 4 * variant, Hp = 36, Wc = Wp / 2;
            QnPlanarSet input;
            ASSERT_EQ(input.Allocate(kQnLayoutYCCWork, Wp, Hp), kQnOk);
            auto* cb = new QnPlanar;
            auto* cr = new QnPlanar;
            ASSERT_EQ(cb->Allocate(Wc, Hp), kQnOk);
            ASSERT_EQ(cr->Allocate(Wc, Hp), kQnOk);
            FillPlane(input.GetPlane(0), variant == 5 ? Data::Flat : Data::Full, 1);
            FillPlane(cb, variant == 0 ? Data::Noisy : Data::Full, 2);
            FillPlane(cr, Data::Full, 3);
            if (variant == 5) {
                // Chroma sweeping the whole range, so that the block means do too.
                for (int32_t y = 0; y < Hp; ++y)
                    for (int32_t x = 0; x < Wc; ++x) {
                        // Cb rises along x and Cr along y, so together they pass through every
                        // quarter of the chroma range. With 32 columns, x = 1 gives 2114 and x =
                        // 31 gives exactly 65535; the product is at most 31 * 65535 and fits 32
                        // bits.
                        cb->Row(y)[x] = static_cast<uint16_t>(x * 65535 / (Wc - 1));
                        cr->Row(y)[x] = static_cast<uint16_t>(y * 65535 / (Hp - 1));
                    }
            }
            // Puts the half-width planes in place of the ones that came with the set, which then
            // holds on to them; they are not deleted here.
            input.SetPlane(1, cb);
            input.SetPlane(2, cr);
            // Shares its name with the reference namespace. The qualified call below still finds
            // the namespace, because name lookup before :: passes over variables; as a plain
            // argument the name means this plane.
            QnPlanar reference;
            ASSERT_EQ(reference.Allocate(Wc, Hp), kQnOk);
            FillPlane(&reference, Data::Full, 4);
            // The filter works in place, so the reference and each form need a set of their own
            // made from the same input. An ASSERT that fails in here leaves only the lambda, not
            // the test.
            auto copy = [&](QnPlanarSet* to) {
                ASSERT_EQ(to->Allocate(kQnLayoutYCCWork, Wp, Hp), kQnOk);
                auto* b = new QnPlanar;
                auto* r = new QnPlanar;
                ASSERT_EQ(b->Allocate(Wc, Hp), kQnOk);
                ASSERT_EQ(r->Allocate(Wc, Hp), kQnOk);
                to->SetPlane(1, b);
                to->SetPlane(2, r);
                for (int32_t k = 0; k < 3; ++k)
                    std::memcpy(to->GetPlane(k)->buffer, input.GetPlane(k)->buffer,
                                static_cast<size_t>(input.GetPlane(k)->length));
            };
            QnPlanarSet expected;
            copy(&expected);
            reference::CcnrFilter(s, blockSize, &expected, reference);
            for (bool vector : kForms) {
                QnPlanarSet got;
                copy(&got);
                ASSERT_EQ(QnCcnrFilter(s, blockSize, &got, reference, vector), kQnOk);
                // Starts at 1 because only the two chroma planes are under test here; the luma
                // plane is input that guides the filter.
                for (int32_t k = 1; k < 3; ++k)
                    ASSERT_TRUE(SamePlanes(*got.GetPlane(k), *expected.GetPlane(k)))
                        << "variant " << variant << " block " << blockSize << " plane " << k << " " << FormName(vector);
            }
        }
}

}  // namespace
}  // namespace vexo_quenor
