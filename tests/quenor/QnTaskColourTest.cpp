/*
 * Checks the colour stages, from single pixels with worked results up to the whole chain with a
 * reference camera. Helpers build one-row plane sets and parameters with identity tables, so that
 * a stage can be tested apart from the others. The path tests run the scalar and vector forms of a
 * stage on equal random samples and compare them sample by sample; the 3D LUT and the linear
 * matrix are also held against plain reference code written here. The chain tests build a
 * parameter first and then apply the stages in plan order, and the final tests run the stages as
 * tasks on work units.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnLut.h"
#include "quenor/colour/QnParameter.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnStageTable.h"
#include "quenor/core/QnTransaction.h"
#include "quenor/stages/QnTaskColour.h"
#include "tests/quenor/QnColourFixtures.h"

namespace vexo_quenor {
namespace {

using testing::QnRecordImage;

// Raw 16-bit samples widened to int. A negative sample appears as a number from 32768 up, and a
// colour difference is stored with 32768 as its zero.
struct Pixel {
    int a, b, c;
};

// Makes one row with a column for each pixel. Failure is reported with EXPECT because ASSERT can
// only be used in functions that return void.
std::unique_ptr<QnPlanarSet> MakeSet(const std::vector<Pixel>& pixels,
                                     int32_t layout = kQnLayoutRGB) {
    auto set = std::make_unique<QnPlanarSet>();
    EXPECT_EQ(set->Allocate(layout, static_cast<int32_t>(pixels.size()), 1), kQnOk);
    for (size_t x = 0; x < pixels.size(); ++x) {
        set->GetPlane(0)->Row(0)[x] = static_cast<uint16_t>(pixels[x].a);
        set->GetPlane(1)->Row(0)[x] = static_cast<uint16_t>(pixels[x].b);
        set->GetPlane(2)->Row(0)[x] = static_cast<uint16_t>(pixels[x].c);
    }
    return set;
}

Pixel At(const QnPlanarSet& set, int x) {
    return {set.GetPlane(0)->Row(0)[x], set.GetPlane(1)->Row(0)[x], set.GetPlane(2)->Row(0)[x]};
}

// Gives the stored form of a signed sample, to compare with what At reads: S16(-1000) is 65536 -
// 1000 = 64536.
int S16(int v) {
    return static_cast<uint16_t>(static_cast<int16_t>(v));
}

// Tables of a parameter where every tone table is the identity.
std::unique_ptr<QnParameter> IdentityTables(int16_t exposureGain) {
    auto p = std::make_unique<QnParameter>();
    // These three tables are indexed by the signed value plus 32768, so entry 31768 holds -1000.
    // toneBInverse below is indexed by the value itself, starting from 0.
    for (int i = 0; i < 65536; ++i) {
        p->toneTableA[i] = static_cast<int16_t>(i - 32768);
        p->toneTableB[i] = static_cast<int16_t>(i - 32768);
        p->toneAInverse[i] = static_cast<int16_t>(i - 32768);
    }
    for (int i = 0; i < QnParameter::kLevelTableSize; ++i)
        p->toneBInverse[i] = static_cast<int16_t>(i);
    // 64 is a gain of 1, so 32 halves the exposure and 128 doubles it.
    p->exposureGain = exposureGain;
    return p;
}

// ---------------------------------------------------------------------------
// The stage examples, one pixel each.

struct StageCase {
    const char* name;
    // Changes the set in place. The pixels in and out are the raw samples expected before and
    // after it.
    std::function<void(QnPlanarSet&)> apply;
    Pixel in;
    Pixel out;
};

class QnColourStageExampleTest : public ::testing::TestWithParam<StageCase> {};

TEST_P(QnColourStageExampleTest, GivesTheExpectedPixel) {
    const StageCase& c = GetParam();
    auto set = MakeSet({c.in});
    c.apply(*set);
    const Pixel got = At(*set, 0);
    EXPECT_EQ(got.a, c.out.a);
    EXPECT_EQ(got.b, c.out.b);
    EXPECT_EQ(got.c, c.out.c);
}

// Colour-filter weights stay at 32 each: WR 32, WG 64, WB 32.
void SetSscs(Property& r, int16_t clip, int16_t threshold) {
    // Green occurs twice in the pattern, which gives it 64 of the 128 parts. The weighted mean of
    // 10000, 9800 and 9600 is then (32 x 10000 + 64 x 9800 + 32 x 9600) / 128 = 9800.
    const int32_t cfa[4] = {0, 1, 1, 2};
    std::copy(cfa, cfa + 4, r.cfaPattern);
    // Entry 0 is the clip level; entries 1 to 3 are the thresholds of the three channels, all
    // equal here.
    r.sscsCalibration[0] = clip;
    for (int i = 1; i < 4; ++i) r.sscsCalibration[i] = threshold;
}

void Sscs(QnPlanarSet& s, int16_t clip, int16_t threshold) {
    Property r;
    SetSscs(r, clip, threshold);
    QnApplySSCS(s, r);
}

// A coefficient of 1024 is a factor of 1, since the sum is shifted right by 10. With m0 = 32767 a
// sample of 65535 gives 2097055 after the shift, beyond either upper limit, so the result is the
// limit itself: 8184 without compensation and 32767 with it.
void Matrix(QnPlanarSet& s, int16_t m0, int32_t compensation) {
    const int16_t m[9] = {m0, 0, 0, 0, 1024, 0, 0, 0, 1024};
    QnApplyLinearMatrix(s, m, compensation);
}

void HalfGamma(QnPlanarSet& s) {
    // Static storage keeps the 128 KB table off the stack; it is filled again on each call.
    static int16_t table[65536];
    // Entry i belongs to the signed value i - 32768, so a sample of -1000 reads entry 31768 and
    // becomes -500.
    for (int i = 0; i < 65536; ++i) table[i] = static_cast<int16_t>((i - 32768) / 2);
    QnApplyMainGamma(s, table);
}

void Ycc(QnPlanarSet& s) {
    // The weights add up to 64 x 128 = 8192, which is 1 after the shift by 13, so grey keeps its
    // level. They act on luma alone: the colour differences are taken against a luma with the
    // fixed weights 2449, 4809 and 934. For (3000, 1000, 1000) the stored luma is 1593, but the
    // differences are 3000 - 1597 and 1000 - 1597.
    const int16_t toning[3] = {19 * 128, 38 * 128, 7 * 128};
    QnApplyRGB2YCC(s, QnRectT<int>(0, 0, 1, 1), toning);
}

// Exposure counts 300 steps to a stop, so -300 is -1 EV and gives a gain of 32. The fading factor
// f works in 256ths and reaches 255 at most, which is why even an unsuppressed difference of 1024
// comes out as 1024 x 255 / 256 = 1020.
void Chroma(QnPlanarSet& s, int32_t exposure) {
    Property record;
    record.modelId = 300;
    const int16_t s787E[3] = {109, 112, 128}, s787F[3] = {15360, 15360, 14080};
    std::copy(s787E, s787E + 3, record.chromaSuppressCalibration.t787E);
    std::copy(s787F, s787F + 3, record.chromaSuppressCalibration.t787F);
    record.chromaSuppressCalibration.t7880 = 128;
    record.chromaSuppressCalibration.t7881 = 512;
    const int16_t gain = static_cast<int16_t>(std::exp2(exposure / 300.0) * 64);
    // Identity tables keep the tone curves out of the result, so the thresholds depend only on the
    // calibration, the gain and the exposure.
    auto parameter = IdentityTables(gain);
    QnApplyChromaSuppress(s, QnComputeChromaSuppress(record, *parameter, exposure));
}

void OnNode(QnPlanarSet& s) {
    QnLut3D lut("test", 's', 's');
    ASSERT_EQ(lut.Allocate(33, 33, 33), kQnOk);
    ASSERT_EQ(lut.BuildShaping(QnLut3D::kDefaultShapingPower), kQnOk);
    for (int i = 0; i < 33; ++i)
        for (int j = 0; j < 33; ++j)
            for (int k = 0; k < 33; ++k)
                lut.SetNode(i, j, k, 300 * i + 7 * j, 50 * j - 800, 30 * k - 480);
    // Luma 5120 in cells of 512 falls exactly on index 10, and neutral colour falls on index 16 of
    // both other axes. This node breaks the regular ramp around it, so any share taken from a
    // neighbour would show in the result.
    lut.SetNode(10, 16, 16, 4321, 100, -200);
    // The nodes have to be complete before the cubes are built, because the lookup works on the
    // cubes.
    lut.BuildCornerCubes();
    lut.BuildPlanarCubes();
    QnApplyLut3D(s, lut);
}

void ToRgb(QnPlanarSet& s) {
    // The conversion returns a new set that the caller owns. Its samples are copied back into s so
    // that the common test body can read them there; the layout of s stays as it was.
    std::unique_ptr<QnPlanarSet> rgb(QnConvertYCCToRGB(s));
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->layout, kQnLayoutRGB);
    for (int i = 0; i < 3; ++i) s.GetPlane(i)->Row(0)[0] = rgb->GetPlane(i)->Row(0)[0];
}

// The generator at the end turns each case name into part of the test's name, so names must be
// unique and consist of letters, digits and underscores. In the clamped white case red and blue
// would pass 16383 and are held there, while green becomes 16383 - 390 = 15993.
INSTANTIATE_TEST_SUITE_P(
    Examples, QnColourStageExampleTest,
    ::testing::Values(
        // One channel at its threshold: the pixel is left alone, however clipped the others.
        StageCase{"SscsOneChannelAtThreshold",
                  [](QnPlanarSet& s) { Sscs(s, 9414, 2380); },
                  {9500, 9500, 2380},
                  {9500, 9500, 2380}},
        // Above the clip level in every channel: neutral at the weighted mean.
        StageCase{"SscsAllClipped",
                  [](QnPlanarSet& s) { Sscs(s, 9414, 2380); },
                  {10000, 9800, 9600},
                  {9800, 9800, 9800}},
        // Clip level equal to the thresholds: nothing to fade over, the pixel stays.
        StageCase{"SscsZeroRange",
                  [](QnPlanarSet& s) { Sscs(s, 2380, 2380); },
                  {5000, 4000, 3000},
                  {5000, 4000, 3000}},
        StageCase{"MatrixLimitedHighWithoutCompensation",
                  [](QnPlanarSet& s) { Matrix(s, 32767, 0); },
                  {65535, 100, 100},
                  {8184, 100, 100}},
        StageCase{"MatrixLimitedLowWithoutCompensation",
                  [](QnPlanarSet& s) { Matrix(s, -32768, 0); },
                  {65535, 100, 100},
                  {S16(-4096), 100, 100}},
        StageCase{"MatrixLimitedHighWithCompensation",
                  [](QnPlanarSet& s) { Matrix(s, 32767, 1); },
                  {65535, 100, 100},
                  {32767, 100, 100}},
        StageCase{"MatrixLimitedLowWithCompensation",
                  [](QnPlanarSet& s) { Matrix(s, -32768, 1); },
                  {65535, 100, 100},
                  {S16(-32767), 100, 100}},
        StageCase{"MainGammaOfNegativeReadsTheLowerHalf",
                  HalfGamma,
                  {S16(-1000), 1000, 0},
                  {S16(-500), 500, 0}},
        StageCase{"GreyHasNoColourDifference", Ycc, {1000, 1000, 1000}, {1000, 32768, 32768}},
        StageCase{"RedHasPositiveRedDifference",
                  Ycc,
                  {3000, 1000, 1000},
                  {(19 * 3000 + 38 * 1000 + 7 * 1000) * 128 >> 13,
                   32768 + 3000 - ((2449 * 3000 + 4809 * 1000 + 934 * 1000) >> 13),
                   32768 + 1000 - ((2449 * 3000 + 4809 * 1000 + 934 * 1000) >> 13)}},
        // At 0 EV the shadow threshold is D A / h = 512: Y equal to it keeps its colour (f = 255).
        StageCase{"ChromaAtShadowThreshold",
                  [](QnPlanarSet& s) { Chroma(s, 0); },
                  {512, 32768 + 1024, 32768 - 1024},
                  {512, 32768 + 1020, 32768 - 1020}},
        // Deep shadow: f = 255 - ((512 - 0) x 128 >> 12) = 239.
        StageCase{"ChromaInDeepShadow",
                  [](QnPlanarSet& s) { Chroma(s, 0); },
                  {0, 32768 + 1024, 32768 - 1024},
                  {0, 32768 + 956, 32768 - 956}},
        // At -1 EV: A = 7680 (threshold 15360 through a gain of one half), lowered by 1200
        // to 6480; slope 112 / 0.5 + 150 = 374: f = 255 - (1000 x 374 >> 12) = 164.
        StageCase{"ChromaHighlightAtMinusOneStop",
                  [](QnPlanarSet& s) { Chroma(s, -300); },
                  {7480, 32768 + 1024, 32768 - 1024},
                  {7480, 32768 + 656, 32768 - 656}},
        StageCase{"ChromaNegativeLumaBecomesZero",
                  [](QnPlanarSet& s) { Chroma(s, 0); },
                  {S16(-20), 32768, 32768},
                  {0, 32768, 32768}},
        StageCase{"LutOnANodeGivesTheNode",
                  OnNode,
                  {5120, 32768, 32768},
                  {4321, 32768 + 100, 32768 - 200}},
        StageCase{"RgbOfWhiteWithColourIsClamped",
                  ToRgb,
                  {16383, 32768 + 500, 32768 + 700},
                  {16383, 16383 - ((4172 * 500 + 1590 * 700) >> 13), 16383}},
        StageCase{"RgbOfGrey", ToRgb, {4000, 32768, 32768}, {4000, 4000, 4000}}),
    [](const ::testing::TestParamInfo<StageCase>& info) { return std::string(info.param.name); });

// The 3D LUT and the linear matrix written step by step in 64-bit integers:
// the stages (both paths of the LUT) must give exactly these samples.
struct Planes3 {
    QnPlanar* p[3] = {nullptr, nullptr, nullptr};
    int32_t width = 0;
    int32_t height = 0;
};

// Takes the smallest width and height, so that a loop over them stays inside all three planes. The
// planes must be present, as their sizes are read without a check.
bool GetPlanes3(const QnPlanarSet* set, Planes3* out) {
    for (int i = 0; i < 3; ++i) out->p[i] = set->GetPlane(i);
    out->width = std::min({out->p[0]->width, out->p[1]->width, out->p[2]->width});
    out->height = std::min({out->p[0]->height, out->p[1]->height, out->p[2]->height});
    return true;
}

// Trilinear lookup in place: each pixel finds its cell, gets eight corner weights that add up to
// 512, and mixes the eight corner values of each output. A table without cubes or shaping, or with
// fewer than two nodes on an axis, leaves the set untouched.
void ReferenceLut3D(QnPlanarSet& set, const QnLut3D& lut) {
    Planes3 planes;
    const int16_t* cubes = lut.PlanarCubes();
    const int16_t* compress = lut.CompressTable();
    if (!GetPlanes3(&set, &planes) || cubes == nullptr || compress == nullptr) return;
    const int32_t NY = lut.LumaSize(), NB = lut.ThirdSize();
    if (NY < 2 || lut.SecondSize() < 2 || NB < 2) return;
    // Luma spans 14 bits and colour 16 bits. With 5 cell bits, for 32 cells, a luma cell is 1 << 9
    // = 512 wide and a colour cell 1 << 11 = 2048.
    const int32_t lumaShift = 14 - lut.LumaCellBits();
    const int32_t chromaShift = 16 - lut.ChromaCellBits();
    const int32_t lumaMask = lut.LumaFractionMask(), chromaMask = lut.ChromaFractionMask();
    const int32_t lumaCell = lumaMask + 1, chromaCell = chromaMask + 1;
    // Luminance above the grid's last node would leave the table: it is held
    // to the last cell.
    const int32_t maxY = ((NY - 1) << lumaShift) - 1;
    // The colour limits are exclusive, hence the - 1 where they are used. With 33 nodes the limit
    // is 32 x 2048 = 65536, and the largest position is 65535, still in the last cell.
    const int32_t maxCr = (lut.SecondSize() - 1) << chromaShift;
    const int32_t maxCb = (NB - 1) << chromaShift;
    // With 9 luma bits and 11 bits for each colour, a product shifted by 3 has 28 bits. Shifting
    // by 19 more leaves weights out of 512, and 262144 is half a step, for rounding.
    auto round = [](int64_t v) { return static_cast<int32_t>((v + 262144) >> 19); };

    for (int32_t y = 0; y < planes.height; ++y) {
        uint16_t* r0 = planes.p[0]->Row(y);
        uint16_t* r1 = planes.p[1]->Row(y);
        uint16_t* r2 = planes.p[2]->Row(y);
        for (int32_t x = 0; x < planes.width; ++x) {
            const int32_t Y = std::min<int32_t>(r0[x], maxY);
            // The shaping table is indexed by the raw sample and returns a signed value; adding
            // 32768 turns it into a position on the grid that starts at 0.
            const int32_t Cr = std::min<int32_t>(compress[r1[x]] + 32768, maxCr - 1);
            const int32_t Cb = std::min<int32_t>(compress[r2[x]] + 32768, maxCb - 1);
            // The f values are distances from the cell's lower corner, the g values distances from
            // its upper one. A pixel exactly on a node has f = 0 on all axes, which leaves the
            // whole weight on corner 0.
            const int64_t fy = Y & lumaMask, fr = Cr & chromaMask, fb = Cb & chromaMask;
            const int64_t gy = lumaCell - fy, gr = chromaCell - fr, gb = chromaCell - fb;
            // Luma runs fastest, then the third axis, then the second. In a 33-node grid the cell
            // (10, 16, 16) is number 10 + 33 x (16 x 33 + 16) = 17962.
            const int64_t n =
                (Y >> lumaShift) +
                static_cast<int64_t>(NY) * ((Cr >> chromaShift) * NB + (Cb >> chromaShift));
            const int16_t* cube = cubes + n * QnLut3D::kCubeValues;
            int32_t w[8];
            // The order of the weights must match the order of corners in the cubes: 1 is up in
            // luma, 2 up in luma and the second axis, 3 up in the second axis alone, 4 up in the
            // third alone, and 5 to 7 repeat 1 to 3 with the third axis up. The shift by 3 comes
            // before the last factor, so it drops low bits that the compared forms must drop as
            // well.
            w[1] = round(((fy * gr) >> 3) * gb);
            w[2] = round(((fr * fy) >> 3) * gb);
            w[3] = round(((fr * gy) >> 3) * gb);
            w[4] = round(((gr * gy) >> 3) * fb);
            w[5] = round(((fy * gr) >> 3) * fb);
            w[6] = round(((fr * fy) >> 3) * fb);
            w[7] = round(((fr * gy) >> 3) * fb);
            // Taking the remainder makes the sum exactly 512, so a cell with equal corners returns
            // their value. When several other weights round up, this one can become slightly
            // negative.
            w[0] = 512 - (w[1] + w[2] + w[3] + w[4] + w[5] + w[6] + w[7]);
            int64_t sum[3] = {0, 0, 0};
            for (int k = 0; k < 8; ++k) {
                // A cube holds its 24 values output by output: eight corners of luma, then eight
                // for each colour difference.
                sum[0] += static_cast<int64_t>(w[k]) * cube[k];
                sum[1] += static_cast<int64_t>(w[k]) * cube[8 + k];
                sum[2] += static_cast<int64_t>(w[k]) * cube[16 + k];
            }
            r0[x] = static_cast<uint16_t>(std::max<int64_t>(sum[0] >> 9, 0));
            for (int c = 1; c <= 2; ++c) {
                const int64_t d = sum[c] >> 9;
                // Because corner 0 can weigh less than 0, a mix of extreme corners can leave the
                // signed 16-bit range. The difference is therefore held to 0 and 65535 after the
                // offset is added.
                const uint16_t out =
                    d < -32768 ? 0 : static_cast<uint16_t>(std::min<int64_t>(d + 32768, 65535));
                (c == 1 ? r1 : r2)[x] = out;
            }
        }
    }
}

void ReferenceLinearMatrix(QnPlanarSet& set, const int16_t m[9], int32_t colourCompensation) {
    // The setting chooses the limits: a narrow range for the plain path, and nearly the full
    // signed range for colour compensation.
    const int32_t lo = colourCompensation == 0 ? -4096 : -32767;
    const int32_t hi = colourCompensation == 0 ? 8184 : 32767;
    for (int32_t y = 0; y < set.GetPlane(0)->height; ++y) {
        uint16_t* rows[3] = {set.GetPlane(0)->Row(y), set.GetPlane(1)->Row(y), set.GetPlane(2)->Row(y)};
        for (int32_t x = 0; x < set.GetPlane(0)->width; ++x) {
            // All three inputs are read before any output is written, since the rows are changed
            // in place. They are read as unsigned, so 65535 is a large value here and not -1.
            const int64_t R = rows[0][x], G = rows[1][x], B = rows[2][x];
            for (int c = 0; c < 3; ++c) {
                const int64_t sum = m[3 * c] * R + m[3 * c + 1] * G + m[3 * c + 2] * B;
                // The right shift rounds negative sums downward, which the compared forms must do
                // too. Negative results are stored in their 16-bit signed form.
                rows[c][x] = static_cast<uint16_t>(static_cast<int16_t>(std::clamp<int64_t>(sum >> 10, lo, hi)));
            }
        }
    }
}

// Three planes of random samples over the whole 16-bit range, with the
// corners of the range among them.
std::unique_ptr<QnPlanarSet> RandomSet(int32_t layout, uint32_t seed, int width = 67, int height = 23) {
    auto set = std::make_unique<QnPlanarSet>();
    EXPECT_EQ(set->Allocate(layout, width, height), kQnOk);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The sequence depends on the seed alone, with unsigned wraparound. Calling again
                // with the same seed and size therefore gives an equal set, and the tests use this
                // to get several copies of one input.
                seed = seed * 1664525u + 1013904223u;
                const uint16_t corners[4] = {0, 16383, 32768, 65535};
                // About one sample in sixteen is one of the corner values; the others take bits 12
                // to 27 of the state.
                set->GetPlane(c)->Row(y)[x] = (seed >> 28) == 0 ? corners[(seed >> 8) & 3] : uint16_t(seed >> 12);
            }
    return set;
}

// Walks the sizes of a, so b must be at least as large. The first difference ends the comparison,
// which keeps a broken path from printing thousands of lines.
void ExpectSameSamples(const QnPlanarSet& a, const QnPlanarSet& b, const char* what) {
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < a.GetPlane(c)->height; ++y)
            for (int x = 0; x < a.GetPlane(c)->width; ++x)
                ASSERT_EQ(a.GetPlane(c)->Row(y)[x], b.GetPlane(c)->Row(y)[x]) << what << " plane " << c << " at " << x << "," << y;
}

TEST(QnColourPathsTest, Lut3DPathsEqualTheStepByStepForm) {
    QnLut3D lut("test", 's', 's');
    ASSERT_EQ(lut.Allocate(33, 33, 33), kQnOk);
    ASSERT_EQ(lut.BuildShaping(QnLut3D::kDefaultShapingPower), kQnOk);
    uint32_t seed = 7;
    // Node outputs over the whole signed range, so the sums reach their limits.
    for (int i = 0; i < 33; ++i)
        for (int j = 0; j < 33; ++j)
            for (int k = 0; k < 33; ++k) {
                seed = seed * 1664525u + 1013904223u;
                // About one node in eight leaves the smooth ramp. Its third output is -32768, so
                // mixes with its neighbours reach the lower end of the range.
                const bool wild = (seed >> 29) == 0;
                lut.SetNode(i, j, k, wild ? int16_t(seed >> 16) : 500 * i + 3 * j,
                            wild ? int16_t(seed >> 8) : 900 * j - 14000, wild ? -32768 : 700 * k - 11000);
            }
    lut.BuildCornerCubes();
    lut.BuildPlanarCubes();
    // Rows of whole vectors, one with a tail, and rows shorter than a vector.
    const int widths[] = {67, 64, 3, 1};
    for (uint32_t round = 0; round < 4; ++round) {
        const int width = widths[round];
        // The same seed for all three gives each form the same input, and the seed changes with
        // the width.
        auto reference = RandomSet(kQnLayoutYCC, 100 + round, width);
        auto scalar = RandomSet(kQnLayoutYCC, 100 + round, width);
        auto vector = RandomSet(kQnLayoutYCC, 100 + round, width);
        ReferenceLut3D(*reference, lut);
        QnApplyLut3D(*scalar, lut, false);
        QnApplyLut3D(*vector, lut, true);
        ExpectSameSamples(*scalar, *reference, "scalar");
        ExpectSameSamples(*vector, *reference, "vector");
    }
}

TEST(QnColourPathsTest, LinearMatrixEqualsTheStepByStepForm) {
    // Each row of the first matrix adds up to 1024, so grey stays grey. In the second, the
    // absolute values of a row add up to at most 32767, and 32767 x 65535 = 2147385345 still fits
    // a signed 32-bit sum. The third goes far beyond that, so its sums need 64 bits.
    const int16_t matrices[][9] = {
        {1800, -600, -176, -300, 1500, -176, 40, -500, 1484},             // a camera's
        {16000, -16000, 767, 0, 1024, 0, -32767, 0, 0},                    // widest 32-bit row
        {32767, 32767, -32768, -32768, -32768, -32768, 32767, 1, -1},      // 64-bit sums
    };
    for (const auto& m : matrices)
        for (int32_t compensation : {0, 1}) {
            auto reference = RandomSet(kQnLayoutRGB, 5);
            auto scalar = RandomSet(kQnLayoutRGB, 5);
            auto vector = RandomSet(kQnLayoutRGB, 5);
            ReferenceLinearMatrix(*reference, m, compensation);
            QnApplyLinearMatrix(*scalar, m, compensation, false);
            QnApplyLinearMatrix(*vector, m, compensation, true);
            ExpectSameSamples(*scalar, *reference, "linear matrix, scalar");
            ExpectSameSamples(*vector, *reference, "linear matrix, vector");
        }
}

TEST(QnColourPathsTest, RgbConversionInPlaceEqualsTheNewSet) {
    auto source = RandomSet(kQnLayoutYCC, 9);
    // The new set has to be made first, because the conversion in place overwrites the source it
    // is compared with.
    std::unique_ptr<QnPlanarSet> fresh(QnConvertYCCToRGB(*source));
    ASSERT_NE(fresh, nullptr);
    ASSERT_TRUE(QnConvertYCCToRGBInPlace(*source));
    EXPECT_EQ(source->layout, kQnLayoutRGB);
    ExpectSameSamples(*source, *fresh, "in place");

    // Planes of different sizes are left to the new set.
    QnPlanarSet uneven;
    ASSERT_EQ(uneven.Allocate(kQnLayoutYCC, 8, 4), kQnOk);
    auto* wider = new QnPlanar;
    ASSERT_EQ(wider->Allocate(9, 4), kQnOk);
    // One plane of width 9 beside two of width 8 is enough for a refusal, and a refused set must
    // keep its layout.
    uneven.SetPlane(2, wider);
    EXPECT_FALSE(QnConvertYCCToRGBInPlace(uneven));
    EXPECT_EQ(uneven.layout, kQnLayoutYCC);
}

// The SSE2 row loops against the scalar ones (the step-by-step forms) on
// random samples over the whole 16-bit range, rows of 67 (a tail of 3 for
// the scalar loop) and settings at the edges of what the vector forms take.
TEST(QnColourPathsTest, VectorRowsEqualTheScalarRows) {
    const int16_t tonings[][3] = {{2449, 4809, 934}, {-32768, 32767, -1}, {32767, 32767, 32767}};
    // The second area leaves a border on each side. The comparison covers the whole planes, so it
    // also catches a vector loop that writes beyond the area.
    for (const auto& toning : tonings)
        for (const QnRectT<int>& area : {QnRectT<int>(0, 0, 67, 23), QnRectT<int>(3, 2, 61, 20)}) {
            auto scalar = RandomSet(kQnLayoutRGB, 21);
            auto vector = RandomSet(kQnLayoutRGB, 21);
            QnApplyRGB2YCC(*scalar, area, toning, false);
            QnApplyRGB2YCC(*vector, area, toning, true);
            ExpectSameSamples(*vector, *scalar, "RGB2YCC");
        }

    // The values are the shadow threshold and slope, then the highlight threshold and slope. They
    // include the ends of the signed 16-bit range, a highlight threshold below the shadow one, and
    // a slope of 40000, which does not fit a signed 16-bit lane.
    const QnChromaSuppressParams params[] = {
        {600, 300, 15000, 400}, {-32768, 32767, 32767, 32767}, {32767, 0, -32768, 1}, {100, 40000, 9000, 5}};
    for (const QnChromaSuppressParams& p : params) {
        auto scalar = RandomSet(kQnLayoutYCC, 33);
        auto vector = RandomSet(kQnLayoutYCC, 33);
        QnApplyChromaSuppress(*scalar, p, false);
        QnApplyChromaSuppress(*vector, p, true);
        ExpectSameSamples(*vector, *scalar, "chroma suppression");
    }

    auto scalar = RandomSet(kQnLayoutYCC, 44);
    auto vector = RandomSet(kQnLayoutYCC, 44);
    ASSERT_TRUE(QnConvertYCCToRGBInPlace(*scalar, false));
    ASSERT_TRUE(QnConvertYCCToRGBInPlace(*vector, true));
    ExpectSameSamples(*vector, *scalar, "RGB conversion");
}

// The gain scales thresholds up and slopes down: a gain of 32 turns the shadow pair 512 and 128
// into 256 and 256. Between 0 and -2 EV the highlight values also move between calibration entries
// 0, 1 and 2, with an extra shift of 1200 and 150 that is strongest at -1 EV. At -450 the
// threshold is (15000 + 14080) / 2 = 14540, times 22 / 64 = 4998, less 600.
TEST(QnChromaSuppressTest, ConstantsFollowTheExposure) {
    Property record;
    record.modelId = 300;
    const int16_t s787E[3] = {109, 112, 128}, s787F[3] = {15360, 15000, 14080};
    std::copy(s787E, s787E + 3, record.chromaSuppressCalibration.t787E);
    std::copy(s787F, s787F + 3, record.chromaSuppressCalibration.t787F);
    record.chromaSuppressCalibration.t7880 = 128;
    record.chromaSuppressCalibration.t7881 = 512;
    struct Case {
        int32_t exposure;
        int16_t gain;
        QnChromaSuppressParams expected;
    };
    // shadow threshold, shadow slope, highlight threshold, highlight slope
    const Case cases[] = {
        {0, 64, {512, 128, 15360, 109}},
        {-300, 32, {256, 256, 7500 - 1200, 224 + 150}},  // the -1 EV anchors exactly
        {-450, 22, {175, 372, 4998 - 600, 349 + 75}},    // half-way to -2 EV (gain 2^-1.5)
        {-900, 8, {64, 1024, 1920, 872}},                // below -2 EV: the base values, no weight
        {300, 128, {1024, 64, 30720, 54}},               // above 0 EV: the base values
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exposure);
        // The gain is given directly, so each row fixes gain and exposure independently; 22 is 64
        // x 2^-1.5 cut to a whole number.
        auto parameter = IdentityTables(c.gain);
        const QnChromaSuppressParams p = QnComputeChromaSuppress(record, *parameter, c.exposure);
        EXPECT_EQ(p.shadowThreshold, c.expected.shadowThreshold);
        EXPECT_EQ(p.shadowSlope, c.expected.shadowSlope);
        EXPECT_EQ(p.highlightThreshold, c.expected.highlightThreshold);
        EXPECT_EQ(p.highlightSlope, c.expected.highlightSlope);
    }
}

// Some models bring their own anchors in place of the record's. The function returns false for
// other models, and the list below includes numbers right next to accepted ones.
TEST(QnChromaSuppressTest, ModelsWithFixedAnchors) {
    QnChromaSuppressAnchors a;
    ASSERT_TRUE(QnChromaSuppressModelAnchors(256, &a));
    EXPECT_EQ(a.s1, 109);
    EXPECT_EQ(a.s2, 109);
    EXPECT_EQ(a.h2, 14080);
    EXPECT_EQ(a.h1, 15360);
    ASSERT_TRUE(QnChromaSuppressModelAnchors(258, &a));
    EXPECT_EQ(a.s1, 128);
    EXPECT_EQ(a.s2, 144);
    ASSERT_TRUE(QnChromaSuppressModelAnchors(277, &a));
    EXPECT_EQ(a.s1, 109);
    EXPECT_EQ(a.h2, 15360);
    for (int32_t m : {255, 267, 268, 271, 272, 276, 278, 300})
        EXPECT_FALSE(QnChromaSuppressModelAnchors(m, &a)) << m;

    // Model 256 fades toward a slope of 512 at 0 EV; the record's own -1 EV
    // values are replaced by the fixed ones.
    Property record;
    record.modelId = 256;
    record.chromaSuppressCalibration.t787E[0] = 100;
    // The values of 1 would give a result far from the expected one if the record's -1 EV entries
    // were used.
    record.chromaSuppressCalibration.t787E[1] = 1;
    record.chromaSuppressCalibration.t787F[0] = 15360;
    record.chromaSuppressCalibration.t787F[1] = 1;
    // 45 is the gain at -150, half a stop down: 64 x 2^-0.5 = 45.25, cut to 45.
    auto parameter = IdentityTables(45);
    const QnChromaSuppressParams p = QnComputeChromaSuppress(record, *parameter, -150);
    // s = 109 + (512 - 109) x 0.5 = 310; 310 / (45 / 64) = 440, plus 150 x 0.5.
    EXPECT_EQ(p.highlightSlope, 440 + 75);
}

// ---------------------------------------------------------------------------
// The whole colour chain with the reference camera's parameter.

class QnColourChainTest : public ::testing::Test {
protected:
    // pullOff_ and wideMatrix_ must be set before this call, because the parameter is derived from
    // the record they change. Calling it again replaces record, image and parameter, so one test
    // can compare two settings.
    void Build(int32_t turnBlock) {
        record_ = testing::ReferenceProperty();
        record_->chromaPullOff = pullOff_ ? 1 : 0;
        if (wideMatrix_) {
            // A wide-gamut sensor: its matrix takes saturated blues outside sRGB, to negative
            // gamma-encoded luma.
            const int16_t wide[9] = {1720, -560, -136, -220, 1480, -236, 40, -520, 1504};
            // Each row of this matrix adds up to 1024, so grey passes unchanged. A blue of (0, 0,
            // 2000) becomes about (-266, -461, 2937), and the two negative channels pull luma
            // below 0.
            std::copy(std::begin(wide), std::end(wide), record_->colorMatrix);
        }
        image_ = std::make_unique<QnRecordImage>(record_.get());
        user_.FlagHueTurnBlock = turnBlock;
        request_.image = image_.get();
        request_.userParameter = &user_;
        parameter_ = std::make_unique<QnParameter>();
        // The header, with image and settings, has to be in place before Build computes the tables
        // from the request.
        ASSERT_EQ(parameter_->SetHeader(image_.get(), &user_), kQnOk);
        ASSERT_EQ(parameter_->Build(request_), kQnOk);
    }

    // Runs the stages in plan order on linear camera RGB pixels.
    std::vector<Pixel> Develop(const std::vector<Pixel>& linear) {
        // Needs a successful Build. The order is binding: the matrix expects linear samples,
        // chroma suppression and the LUT expect luma with colour differences, and the conversion
        // at the end undoes that form.
        auto set = MakeSet(linear);
        QnApplySSCS(*set, *record_);
        // The hue setting doubles as the matrix's compensation switch, so it also decides whether
        // strong colours are held to -4096 and 8184 or keep a wider range.
        QnApplyLinearMatrix(*set, parameter_->cameraMatrix, parameter_->settings.FlagHueTurnBlock);
        QnApplyMainGamma(*set, parameter_->toneTableA);
        QnApplyRGB2YCC(*set, QnRectT<int>(0, 0, static_cast<int>(linear.size()), 1),
                       parameter_->toningScaled);
        QnApplyChromaSuppress(*set, QnComputeChromaSuppress(*record_, *parameter_, user_.Exposure));
        QnApplyYGamma(*set, parameter_->toneTableB);
        QnApplyLut3D(*set, *parameter_->mainLut);
        std::unique_ptr<QnPlanarSet> rgb(QnConvertYCCToRGB(*set));
        std::vector<Pixel> out;
        for (size_t x = 0; x < linear.size(); ++x) out.push_back(At(*rgb, static_cast<int>(x)));
        return out;
    }

    // The image is built on a raw pointer to this record and the request points to the image and
    // settings. Declared first, the record is destroyed last.
    std::unique_ptr<Property> record_;
    std::unique_ptr<QnRecordImage> image_;
    QnUserParameter user_;
    QnDevelopRequest request_;
    std::unique_ptr<QnParameter> parameter_;
    bool pullOff_ = false;
    bool wideMatrix_ = false;
};

// Gives the angle on the colour circle in degrees: red 0, green 120, blue 240. A common scale
// factor cancels out, so unshifted matrix sums can be compared with finished pixels. Grey has no
// hue and gives 0.
double Hue(double r, double g, double b) {
    const double h = std::atan2(std::sqrt(3.0) * (g - b), 2 * r - g - b) * 180.0 / std::numbers::pi;
    return h < 0 ? h + 360 : h;
}

// Goes the short way round the circle: 350 and 10 are 20 degrees apart, not 340. Both angles must
// lie between 0 and 360.
double HueDistance(double a, double b) {
    const double d = std::fabs(a - b);
    return std::min(d, 360 - d);
}

// The reference camera's chroma-pull targets sit in the four quadrants right
// around grey, so its camera LUT moves grey toward one of them on purpose; with
// the pull switched off (as a record can ask) nothing in the chain may tint it.
TEST_F(QnColourChainTest, NeutralGreyStaysNeutral) {
    // Set before Build, which copies it into the record.
    pullOff_ = true;
    for (int32_t turnBlock : {1, 0}) {
        SCOPED_TRACE(turnBlock);
        Build(turnBlock);
        std::vector<Pixel> greys;
        for (int v : {100, 400, 1000, 2000, 3000, 4500, 6000, 8000}) greys.push_back({v, v, v});
        const std::vector<Pixel> out = Develop(greys);
        for (size_t i = 0; i < out.size(); ++i) {
            const Pixel& p = out[i];
            SCOPED_TRACE(greys[i].a);
            const int hi = std::max({p.a, p.b, p.c}), lo = std::min({p.a, p.b, p.c});
            EXPECT_GT(hi, 0);
            // Allows 1 percent of the brightest channel, but at least one step, since rounding
            // alone can part the channels of a dark pixel.
            EXPECT_LE(hi - lo, std::max(1.0, 0.01 * hi)) << p.a << " " << p.b << " " << p.c;
        }
        // Brighter in, brighter out.
        for (size_t i = 1; i < out.size(); ++i) EXPECT_GE(out[i].b, out[i - 1].b);
    }
}

TEST_F(QnColourChainTest, SaturatedPatchKeepsItsHue) {
    Build(1);
    // The first three patches are led by red, green and blue in that order, so their index is also
    // the number of the leading channel. The other three have two strong channels and are checked
    // for hue and colour strength only.
    const std::vector<Pixel> patches = {{3000, 700, 500},  {600, 2600, 700},  {500, 900, 3200},
                                        {2800, 2600, 400}, {500, 2400, 2600}, {2600, 600, 2400}};
    const std::vector<Pixel> out = Develop(patches);
    const int16_t* m = parameter_->cameraMatrix;
    for (size_t i = 0; i < patches.size(); ++i) {
        SCOPED_TRACE(i);
        const Pixel& in = patches[i];
        // The hue the camera matrix gives the patch.
        double rgb[3];
        // The shift by 10 is left out, as hue does not depend on scale.
        for (int c = 0; c < 3; ++c)
            rgb[c] = m[3 * c] * in.a + m[3 * c + 1] * in.b + m[3 * c + 2] * in.c;
        const Pixel& o = out[i];
        // The per-channel tone curves and the output primaries bend hue a
        // little; a patch must stay in its own part of the hue circle.
        EXPECT_LT(HueDistance(Hue(rgb[0], rgb[1], rgb[2]), Hue(o.a, o.b, o.c)), 60.0)
            << Hue(rgb[0], rgb[1], rgb[2]) << " -> " << Hue(o.a, o.b, o.c) << ": " << o.a << " "
            << o.b << " " << o.c;
        // Still clearly coloured, and a primary keeps its dominant channel.
        EXPECT_GT(std::max({o.a, o.b, o.c}) - std::min({o.a, o.b, o.c}), 1000);
        if (i < 3) {
            const int dominant = static_cast<int>(i);
            const int outs[3] = {o.a, o.b, o.c};
            for (int c = 0; c < 3; ++c)
                if (c != dominant) {
                    EXPECT_GT(outs[dominant], outs[c]) << c;
                }
        }
    }
}

// Saturated blues have negative gamma-encoded luma, which chroma suppression
// clips to 0 while keeping their colour; the colour-compensation path must not
// turn them black where the plain path renders them bright.
TEST_F(QnColourChainTest, BluesWithClippedLumaKeepTheirColour) {
    wideMatrix_ = true;
    std::vector<Pixel> blues;
    // Five levels of blue with three amounts of red and green give 15 pixels, from pure to
    // slightly greyed blue.
    for (int b : {1000, 2000, 4000, 8000, 12000})
        for (int rg : {0, 200, 500}) blues.push_back({rg, rg, b});
    Build(0);
    // The results are held by value, so they survive the second Build, which replaces the
    // parameter.
    const std::vector<Pixel> plain = Develop(blues);
    Build(1);
    const std::vector<Pixel> compensated = Develop(blues);
    int bright = 0;
    for (size_t i = 0; i < blues.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << blues[i].a << " " << blues[i].b << " " << blues[i].c);
        const Pixel& p = plain[i];
        const Pixel& c = compensated[i];
        if (p.c < 4000) continue;  // only where the plain path renders a bright blue
        ++bright;
        EXPECT_GT(c.c, p.c / 3) << c.a << " " << c.b << " " << c.c;
        EXPECT_GT(c.c, std::max(c.a, c.b));
    }
    // Without enough bright blues in the plain path the loop would skip its checks and the test
    // would pass without testing anything.
    EXPECT_GE(bright, 8);
    // The main LUT's floor plane keeps colour where there is colour to keep.
    const QnLutTriplet floor = parameter_->mainLut->GetNode(0, 14, 24);
    EXPECT_GT(floor[0], 0);
    EXPECT_GT(floor[2], 0);
}

// The main LUT's floor plane (nodes of luma 0) holds the pixels whose luma was clipped at 0:
// saturated blues. The luma-chroma compression proper takes every colour of luma 0 to black,
// so applied there it would blacken them; left out there, the floor would stand bright beside
// the compressed plane above it and a smooth run of such blues would develop a dark band. The
// floor takes the compression of the level above: coloured, and never brighter than that level.
TEST_F(QnColourChainTest, FloorPlaneKeepsClippedBluesColouredAndBelowTheLevelAbove) {
    wideMatrix_ = true;
    Build(1);
    // The luma-chroma table chosen for these settings is needed here on its own, to show what it
    // does to a colour of luma 0.
    const QnLut3D* yc = parameter_->activeYcLut;
    ASSERT_NE(yc, nullptr);
    const QnLut3D& lut = *parameter_->mainLut;
    int coloured = 0;
    for (int j = 0; j < lut.SecondSize(); ++j)
        for (int k = 0; k < lut.ThirdSize(); ++k) {
            SCOPED_TRACE(::testing::Message() << j << "," << k);
            const QnLutTriplet floor = lut.GetNode(0, j, k);
            const QnLutTriplet above = lut.GetNode(1, j, k);
            // The extra 1 leaves room for rounding between the two levels.
            EXPECT_LE(floor[0], above[0] + 1) << "lightness falls as luma leaves the floor";
            if (j < 15 && k > 24) {  // strong blue, little red
                // The plain form: compressed at luma 0, the colour is gone.
                int16_t y = 0, s = static_cast<int16_t>(lut.Expand((j - 16) * 2048)),
                        t = static_cast<int16_t>(lut.Expand((k - 16) * 2048));
                // Works on the three values in place. Expand first turns the node's grid position,
                // 2048 for each step away from 16, back into a real colour difference, because the
                // nodes are spaced on the shaped scale.
                yc->Apply(&y, &s, &t, 1);
                EXPECT_LE(std::abs(s) + std::abs(t), 64) << s << " " << t;
                // The floor keeps it.
                EXPECT_GT(floor[2], 256);
                coloured += floor[2] > 256;
            }
        }
    // Guards against a grid in which the condition above selects hardly any nodes.
    EXPECT_GT(coloured, 10);
}

// ---------------------------------------------------------------------------
// The stages on work units.

TEST(QnColourStageTest, FactoriesGiveTheStageIds) {
    struct Case {
        QnStageKind kind;
        int32_t id;
    };
    // The ids are names, not positions: ChromaSuppres is 17 and RGB2YCC is 19, although RGB2YCC
    // has to run first.
    for (const Case c : {Case{QnStageKind::SSCS, 10}, Case{QnStageKind::LinearMatrix, 13},
                         Case{QnStageKind::MainGamma, 15}, Case{QnStageKind::RGB2YCC, 19},
                         Case{QnStageKind::ChromaSuppres, 17}, Case{QnStageKind::YGamma, 18},
                         Case{QnStageKind::Lut3D, 23}, Case{QnStageKind::RGBConversion, 25}}) {
        std::unique_ptr<QnTask> task(QnGetStageInfo(c.kind).factory(nullptr, nullptr));
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->GetStageId(), c.id);
        // A margin of 0 means that each stage works pixel by pixel and needs no samples from
        // around its area.
        EXPECT_EQ(task->GetMargin(), 0);
    }
}

TEST(QnColourStageTest, MissingPlanesAreRefused) {
    QnWorkUnit unit;
    QnDevelopRequest request;
    struct Case {
        QnStageKind kind;
        error code;
    };
    // RGB2YCC reports a bad argument where the other four report a missing source, so a caller
    // cannot treat the two codes as one.
    for (const Case c :
         {Case{QnStageKind::SSCS, kQnErrNoSource}, Case{QnStageKind::RGB2YCC, kQnErrBadArgument},
          Case{QnStageKind::LinearMatrix, kQnErrNoSource}, Case{QnStageKind::Lut3D, kQnErrNoSource},
          Case{QnStageKind::RGBConversion, kQnErrNoSource}}) {
        std::unique_ptr<QnTask> task(QnGetStageInfo(c.kind).factory(nullptr, nullptr));
        EXPECT_EQ(task->Run(nullptr, &request), c.code);
        // A unit without a plane set must give the same code as no unit at all.
        EXPECT_EQ(task->Run(&unit, &request), c.code);
    }
    // A plane set with two planes only.
    unit.planes = new QnPlanarSet;
    unit.planes->SetPlane(0, new QnPlanar);
    unit.planes->GetPlane(0)->Allocate(4, 4);
    std::unique_ptr<QnTask> task(QnCreateTaskRGB2YCC(nullptr, nullptr));
    EXPECT_EQ(task->Run(&unit, &request), kQnErrBadArgument);
}

TEST(QnColourStageTest, StagesRunOnAUnitWithTheTransactionsParameter) {
    auto record = testing::ReferenceProperty();
    record->chromaPullOff = 1;  // grey stays grey (see NeutralGreyStaysNeutral)
    QnRecordImage image(record.get());
    QnUserParameter user;
    QnDevelopRequest request;
    request.image = &image;
    request.userParameter = &user;
    auto parameter = std::make_unique<QnParameter>();
    ASSERT_EQ(parameter->SetHeader(&image, &user), kQnOk);
    ASSERT_EQ(parameter->Build(request), kQnOk);

    QnWorkUnit unit;
    // The unit holds a plain pointer; the parameter is declared before it and so outlives it.
    unit.parameter = parameter.get();
    // release gives up the smart pointer's ownership, so the set now belongs to the unit's raw
    // pointer. The pixels are a grey, a strong red, black and a bright grey.
    unit.planes =
        MakeSet({{2000, 2000, 2000}, {3000, 1000, 800}, {0, 0, 0}, {8191, 8191, 8191}}).release();
    unit.dataRect = QnRectT<int>(0, 0, 4, 1);
    // Each stage reads what the one before it left in the unit, so this order must follow the
    // chain, not the ids.
    for (QnStageKind kind : {QnStageKind::SSCS, QnStageKind::LinearMatrix, QnStageKind::MainGamma,
                             QnStageKind::RGB2YCC, QnStageKind::ChromaSuppres, QnStageKind::YGamma,
                             QnStageKind::Lut3D, QnStageKind::RGBConversion}) {
        std::unique_ptr<QnTask> task(QnGetStageInfo(kind).factory(nullptr, nullptr));
        ASSERT_EQ(task->Run(&unit, &request), kQnOk) << QnGetStageInfo(kind).className;
        // The stages that follow take the samples as luma and colour differences, so the layout
        // has to change at this point.
        if (kind == QnStageKind::RGB2YCC) {
            EXPECT_EQ(unit.planes->layout, kQnLayoutYCC);
        }
    }
    ASSERT_NE(unit.planes, nullptr);
    EXPECT_EQ(unit.planes->layout, kQnLayoutRGB);
    const Pixel black = At(*unit.planes, 2);
    // Black may end slightly above 0, since the tables need not map 0 exactly to 0.
    EXPECT_LE(std::max({black.a, black.b, black.c}), 64);
    const Pixel grey = At(*unit.planes, 0);
    EXPECT_NEAR(grey.a, grey.b, 0.01 * grey.b + 1);
    EXPECT_NEAR(grey.c, grey.b, 0.01 * grey.b + 1);
    for (int x = 0; x < 4; ++x) {
        const Pixel p = At(*unit.planes, x);
        // The finished samples must fit 14 bits in every pixel, including the strong red and the
        // bright grey.
        EXPECT_LE(std::max({p.a, p.b, p.c}), 16383);
    }
}

}  // namespace
}  // namespace vexo_quenor
