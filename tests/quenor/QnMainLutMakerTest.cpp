/*
 * Checks the maker of the main 3D-LUT: first its static helpers for hue and saturation, then whole
 * fills. Sources builds the tables that a fill reads: a beginning 3D-LUT, a camera 2D-LUT and a YC
 * LUT. A maker is given its settings and pointers to those tables before Fill, and the tests then
 * read single nodes of the finished LUT. The tables therefore have to outlive the makers that
 * point to them.
 */
#include "quenor/colour/QnMainLutMaker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "quenor/colour/QnCameraLutMaker.h"
#include "quenor/colour/QnPrivateColorGamma.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/colour/QnYcLut.h"

using namespace vexo_quenor;

namespace {

// atan2 gives -pi to pi, so the quotient lies between -0.5 and 0.5, and adding 1 to the negative
// ones maps it onto 0 to 1. The pair (0, -1) gives -0.25 and comes back as 0.75.
double Turns(int c1, int c2) {
    double a = std::atan2(static_cast<double>(c2), static_cast<double>(c1)) / (2 * std::numbers::pi);
    return a < 0 ? a + 1 : a;
}

// The colour tables a development parameter would hold for a plain record.
struct Sources {
    std::vector<std::int16_t> fade = std::vector<std::int16_t>(16384, 1024);
    QnLut3D beginning{"beggining 3D-LUT", 's', 's'};
    QnLut2D camera;
    QnYcLUT yc;

    explicit Sources(int turnBlock) {
        Property p;
        for (int k = 0; k < 8; ++k) p.hueGainsBase[k] = k < 4 ? 0 : 1024;
        p.chromaPullOff = 1;
        QnCCompLut comp;
        comp.SetTurnBlock(turnBlock);
        comp.SetFadeTable(fade.data());
        // EXPECT is used here because gtest's ASSERT macros contain a return and cannot stand in a
        // constructor.
        EXPECT_EQ(comp.FillLut(&beginning), kQnOk);
        QnCameraLutMakerPellam pellam;
        pellam.SetMode(2);
        pellam.SetRecord(p);
        EXPECT_EQ(pellam.Fill(&camera, turnBlock), kQnOk);
        // Set only after the camera table is filled, so that the tone reaches the YC settings
        // alone.
        p.SetFormat3200Tone();
        EXPECT_EQ(yc.Build(YcCompSettingsFrom(p)), kQnOk);
    }
};

}  // namespace

TEST(QnMainLutMakerTest, HueRotation) {
    struct Case {
        int hue, c1, c2;
        double turn;  // expected change of angle, in turns
    } cases[] = {
        {10, 16384, 0, -20.0 / 1024}, {-10, 16384, 0, 10.0 / 1024}, {10, 8000, 8000, -20.0 / 1024},
        {-10, -3000, 7000, 10.0 / 1024}, {5, -9000, -2000, -10.0 / 1024}, {-10, 100, -12000, 10.0 / 1024},
    };
    for (const Case& c : cases) {
        int c1 = c.c1, c2 = c.c2;
        QnMainLutMaker::RotateHue(c.hue, c1, c2);
        double change = Turns(c1, c2) - Turns(c.c1, c.c2);
        // A small turn across angle zero shows up as nearly a whole one. In the first case the
        // angle goes from 0 to about 1004/1024, and the difference of 0.98 wraps to -0.02, which
        // is -20/1024.
        if (change > 0.5) change -= 1;
        if (change < -0.5) change += 1;
        // The angle is quantised to 1/1024 of a turn before it turns.
        EXPECT_NEAR(change, c.turn, 1.1 / 1024) << c.hue << " " << c.c1 << "," << c.c2;
        EXPECT_NEAR(std::hypot(c1, c2), std::hypot(c.c1, c.c2), 2) << c.hue;
    }
    // Hue 0 leaves the pair untouched.
    int c1 = 1234, c2 = -4321;
    QnMainLutMaker::RotateHue(0, c1, c2);
    EXPECT_EQ(c1, 1234);
    EXPECT_EQ(c2, -4321);
    // On the first axis a negative value turns the other way: (c1 cos b, |c1| sin b).
    int n1 = -16384, n2 = 0;
    QnMainLutMaker::RotateHue(10, n1, n2);
    const double b = 2 * std::numbers::pi * (1 - 20.0 / 1024);
    // With b at 1004/1024 of a turn this expects -16260 and -2005. A plain rotation of (-16384, 0)
    // would make the second value positive.
    EXPECT_EQ(n1, static_cast<int>(std::trunc(16384 * std::cos(b))) * -1);
    EXPECT_EQ(n2, static_cast<int>(std::trunc(16384 * std::sin(b))));
}

TEST(QnMainLutMakerTest, SaturationFactor) {
    EXPECT_EQ(QnMainLutMaker::SaturationFactor(-100), 0);
    EXPECT_EQ(QnMainLutMaker::SaturationFactor(0), 1024);
    EXPECT_EQ(QnMainLutMaker::SaturationFactor(100), 2048);
    // The exact result is 1013.76, so cutting off its fraction at the end would give 1013 and
    // fail.
    EXPECT_EQ(QnMainLutMaker::SaturationFactor(-1), 1014);
}

TEST(QnMainLutMakerTest, MissingSourcesAreReported) {
    QnMainLutMaker maker;
    QnLut3D target("main 3D-LUT", 's', 'w');
    EXPECT_EQ(maker.Fill(&target), kQnErrMissingObject);
    EXPECT_EQ(maker.Fill(nullptr), kQnErrMissingObject);
}

TEST(QnMainLutMakerTest, FillsTheMainLut) {
    for (int turnBlock : {0, 1}) {
        Sources src(turnBlock);
        for (int colorSpace : {0, 1}) {
            QnMainLutMaker maker;
            maker.SetSize(33, 33, 33);
            maker.SetTurnBlock(turnBlock);
            maker.SetColorSpace(colorSpace);
            maker.SetSources(&src.beginning, &src.camera, src.yc.VariantFor(colorSpace));
            QnLut3D main("main 3D-LUT", 's', 'w');
            ASSERT_EQ(maker.Fill(&main), kQnOk);
            EXPECT_TRUE(main.IsPrepared());
            EXPECT_EQ(main.Compress(-32768), -32767);
            // Grey stays grey, rising with luma.
            int last = -1;
            // Index 16 is the middle of 33 nodes, which is neutral on both chroma axes. Starting
            // last at -1 lets the first node be 0.
            for (int i = 2; i < 33; ++i) {
                const QnLutTriplet n = main.GetNode(i, 16, 16);
                EXPECT_LE(std::abs(n[1]), 100) << turnBlock << colorSpace << " " << i;
                EXPECT_LE(std::abs(n[2]), 100) << turnBlock << colorSpace << " " << i;
                EXPECT_GT(n[0], last);
                last = n[0];
            }
            // A node looked up through the planar cubes gives the node.
            const QnLutTriplet node = main.GetNode(10, 20, 12);
            // A node takes 24 values in the planar cubes, 8 for each channel, and the first of
            // each 8 belongs to the node itself.
            const std::int16_t* cube = main.PlanarCubes() + main.NodeIndex(10, 20, 12) * 24;
            EXPECT_EQ(cube[0], node[0]);
            EXPECT_EQ(cube[8], node[1]);
            EXPECT_EQ(cube[16], node[2]);

            // Saturation -100 greys the whole LUT.
            maker.SetSaturation(-100);
            QnLut3D grey;
            ASSERT_EQ(maker.Fill(&grey), kQnOk);
            for (int i = 2; i < 33; i += 3)
                for (int j = 0; j < 33; j += 4)
                    for (int k = 0; k < 33; k += 4) {
                        const QnLutTriplet g = grey.GetNode(i, j, k);
                        ASSERT_EQ(g, grey.GetNode(i, 16, 16)) << i << "," << j << "," << k;
                    }
        }
    }
}

// The user's hue and saturation act on the colours of the main LUT.
TEST(QnMainLutMakerTest, HueAndSaturationMoveColours) {
    Sources src(0);
    const auto build = [&](int hue, int saturation) {
        auto lut = std::make_unique<QnLut3D>();
        QnMainLutMaker maker;
        // The YC table is left null, and Fill still has to succeed without it.
        maker.SetSources(&src.beginning, &src.camera, nullptr);
        maker.SetHue(hue);
        maker.SetSaturation(saturation);
        EXPECT_EQ(maker.Fill(lut.get()), kQnOk);
        return lut;
    };
    const auto plain = build(0, 0);
    const auto turned = build(-10, 0);
    const auto rich = build(0, 50);
    // Index 24 lies 8 steps off the neutral 16, so the node has a colour that hue and saturation
    // can move.
    const QnLutTriplet a = plain->GetNode(16, 24, 16);
    const QnLutTriplet b = turned->GetNode(16, 24, 16);
    const QnLutTriplet c = rich->GetNode(16, 24, 16);
    EXPECT_NE(a, b);
    EXPECT_GT(std::hypot(c[1], c[2]), std::hypot(a[1], a[2]));
}
