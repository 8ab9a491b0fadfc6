#include "quenor/colour/QnYcLut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "quenor/colour/QnProperty.h"

using namespace vexo_quenor;

namespace {

QnYcCompSettings FromProperty(const Property& p) { return YcCompSettingsFrom(p); }

// The calibration of the 0x3200 format.
QnYcCompSettings Format3200() {
    Property p;
    p.SetFormat3200Tone();
    return FromProperty(p);
}

}  // namespace

TEST(QnYcCompressTest, Format3200EndGain) {
    const QnYcCompSettings s = Format3200();
    EXPECT_EQ(s.curveA[1], 12);
    EXPECT_EQ(s.curveB[28], 83);
    EXPECT_EQ(s.mode, 128);
    EXPECT_EQ(s.points[7], 41);
    EXPECT_EQ(yc_detail::EndGain(s.points[7]), 241);  // 41 x 512 / 87
    EXPECT_EQ(yc_detail::EndGain(0), 0);
    EXPECT_EQ(yc_detail::EndGain(128), 0);  // would divide by zero: no change of the reach
}

TEST(QnYcCompressTest, Interpolations) {
    struct Case {
        int v;
        long long expect;
    } arctan[] = {{0, 0}, {8, 1}, {16, 2}, {512, 64}, {600, 64}, {256, 37}};  // atan(0.5) = 37.8 / 512 of a turn
    for (const Case& c : arctan) EXPECT_EQ(yc_detail::Interpolate(kQnYcArctan, 32, 512, c.v), c.expect) << c.v;
    EXPECT_EQ(yc_detail::Interpolate(kQnYcHueReach0, 6, 512, 512), 160);

    const QnYcCompSettings s = Format3200();
    struct Curve {
        int x;
        long long expect;
    } curve[] = {{0, 0}, {8, 6}, {16, 12}, {256, 50}, {512, 66}, {1024, 86}, {2048, 86}, {-5, 0}, {5000, 86}};
    for (const Curve& c : curve) EXPECT_EQ(yc_detail::CurveValue(s.curveA, c.x), c.expect) << c.x;
    // Luma at the threshold reads the last entry.
    QnYcCompSettings marked = s;
    marked.curveB[28] = 99;
    EXPECT_EQ(yc_detail::CurveValue(marked.curveB, 2048), 99);
}

TEST(QnYcCompressTest, NeutralColoursAreUnchanged) {
    for (int mode : {0, 128, 300, -128}) {
        QnYcCompSettings s = Format3200();
        s.mode = mode;
        for (const QnYcCompTables* t : {&kQnYcCompVariant0, &kQnYcCompVariant1}) {
            for (int y0 : {0, 100, 2653, 8000, 16000, 16320}) {
                int y = y0, cb = 0, cr = 0;
                YcCompress(y, cb, cr, s, *t);
                EXPECT_EQ(y, y0) << mode;
                EXPECT_EQ(cb, 0);
                EXPECT_EQ(cr, 0);
            }
        }
    }
}

TEST(QnYcCompressTest, Examples) {
    QnYcCompSettings mode0 = Format3200();
    mode0.mode = 0;
    const QnYcCompSettings defaults = FromProperty(Property());
    struct Case {
        const char* name;
        const QnYcCompSettings* settings;
        int y, cb, cr;
        int outY, outCb, outCr;
    } cases[] = {
        // Mode 0: no strength, the colour loses its chroma and its luma moves
        // toward the threshold 2653 of hue 0 by the curve weight 86/128.
        {"mode 0", &mode0, 8000, 2000, 0, 4407, 0, 0},
        // The record's defaults (mode 128) keep a moderate colour as it is...
        {"defaults, moderate", &defaults, 8000, 2000, 0, 8000, 2000, 0},
        // ... and compress a saturated one, keeping its hue and luma.
        {"defaults, saturated", &defaults, 8000, 6000, 0, 8000, 4699, 0},
    };
    for (const Case& c : cases) {
        int y = c.y, cb = c.cb, cr = c.cr;
        YcCompress(y, cb, cr, *c.settings, kQnYcCompVariant0);
        EXPECT_EQ(y, c.outY) << c.name;
        EXPECT_EQ(cb, c.outCb) << c.name;
        EXPECT_EQ(cr, c.outCr) << c.name;
    }
}

// Calibration values that would divide by zero, and extreme ones, leave
// every result bounded (the sanitizers check the arithmetic).
TEST(QnYcCompressTest, ExtremeCalibrationStaysBounded) {
    QnYcCompSettings zeroEnd = Format3200();
    zeroEnd.points[7] = 128;
    QnYcCompSettings extreme;
    extreme.mode = 32767;
    std::fill(std::begin(extreme.points), std::end(extreme.points), 65535);
    std::fill(std::begin(extreme.curveA), std::end(extreme.curveA), 65535);
    std::fill(std::begin(extreme.curveB), std::end(extreme.curveB), 65535);
    QnYcCompSettings negative = Format3200();
    negative.mode = -32768;
    negative.points[7] = 127;
    for (const QnYcCompSettings* s : {&zeroEnd, &extreme, &negative}) {
        for (int y0 = 0; y0 <= 16320; y0 += 1020) {
            for (int cb0 = -32768; cb0 <= 32767; cb0 += 4111) {
                for (int cr0 = -32768; cr0 <= 32767; cr0 += 5003) {
                    int y = y0, cb = cb0, cr = cr0;
                    YcCompress(y, cb, cr, *s, kQnYcCompVariant1);
                    ASSERT_LE(std::max(std::abs(cb), std::abs(cr)), 8160) << y0 << " " << cb0 << " " << cr0;
                }
            }
        }
    }
}

TEST(QnYcLUTTest, BuildsBothVariants) {
    QnYcLUT lut;
    EXPECT_EQ(lut.Name(), "ycComp 3D-LUT");
    EXPECT_EQ(lut.Code(0), 's');
    EXPECT_EQ(lut.Code(1), 'w');
    EXPECT_EQ(lut.Variant0(), nullptr);
    ASSERT_EQ(lut.Build(Format3200()), kQnOk);
    ASSERT_EQ(lut.Build(Format3200()), kQnOk);  // a rebuild replaces the variants
    ASSERT_NE(lut.Variant0(), nullptr);
    ASSERT_NE(lut.Variant1(), nullptr);
    EXPECT_FALSE(lut.IsAllocated());  // its own grid stays unallocated
    EXPECT_EQ(lut.VariantFor(0), lut.Variant0());
    EXPECT_EQ(lut.VariantFor(-1), lut.Variant0());
    EXPECT_EQ(lut.VariantFor(1), lut.Variant1());
    for (QnLut3D* v : {lut.Variant0(), lut.Variant1()}) {
        EXPECT_EQ(v->LumaSize(), 33);
        EXPECT_TRUE(v->IsPrepared());
        EXPECT_EQ(v->Compress(-32768), -32767);
        // Grey nodes of the middle luma range stay grey at their own luma.
        for (int i = 4; i <= 28; ++i) {
            const QnLutTriplet n = v->GetNode(i, 16, 16);
            EXPECT_NEAR(n[0], 512 * i, 80) << i;
            EXPECT_LE(std::abs(n[1]), 64) << i;
            EXPECT_LE(std::abs(n[2]), 64) << i;
        }
        // A saturated colour loses some of its chroma but keeps its sign.
        const QnLutTriplet red = v->GetNode(16, 30, 16);
        EXPECT_GT(red[1], 0);
        EXPECT_LT(red[1], v->Expand(14 * 2048));
    }
    // The two variants differ only where their tables differ.
    int differ = 0;
    for (int j = 0; j < 33; ++j)
        for (int k = 0; k < 33; ++k)
            differ += lut.Variant0()->GetNode(16, j, k) != lut.Variant1()->GetNode(16, j, k);
    EXPECT_GT(differ, 0);
}

// Grey leaves the conversion into the compression's colour differences at (-32, -32); the
// compression measures chroma from there (+32) and the way back divides by 64 exactly. With a
// plain integer division instead, every grey node would come back with a cast of about (44, 55).
// Every grey node of both variants, the ends of the luma range included, stays grey.
TEST(QnYcLUTTest, GreyNodesStayNeutralAtEveryLuma) {
    QnYcLUT lut;
    ASSERT_EQ(lut.Build(Format3200()), kQnOk);
    for (QnLut3D* v : {lut.Variant0(), lut.Variant1()}) {
        int previous = -32768;
        for (int i = 0; i < v->LumaSize(); ++i) {
            const QnLutTriplet n = v->GetNode(i, 16, 16);
            EXPECT_LE(std::abs(n[1]), 1) << i;
            EXPECT_LE(std::abs(n[2]), 1) << i;
            EXPECT_GT(n[0], previous) << i;
            previous = n[0];
        }
    }
}

// A record without ycComp tags keeps the default mode, and its colours keep
// their chroma through the LUT.
TEST(QnYcLUTTest, DefaultCalibrationKeepsColour) {
    QnYcLUT lut;
    ASSERT_EQ(lut.Build(FromProperty(Property())), kQnOk);
    std::int16_t y[] = {8192}, s[] = {6000}, t[] = {-4000};
    lut.Variant0()->Apply(y, s, t, 1);
    EXPECT_GT(s[0], 3000);
    EXPECT_LT(t[0], -2000);
}
