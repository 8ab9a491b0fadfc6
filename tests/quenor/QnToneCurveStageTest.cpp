#include "quenor/stages/QnToneCurveStage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "quenor/api/QnUserParameter.h"

namespace vexo_quenor {
namespace {

constexpr int kN = QnToneCurve::kTableEntries;

void BuildTables(QnUserParameter& p) {
    p.ToneCurve_R.GetTable(kN);
    p.ToneCurve_G.GetTable(kN);
    p.ToneCurve_B.GetTable(kN);
    p.ToneCurve_Y.GetTable(kN);
}

int Cr(int R, int G, int B) { return (4096 * R - 3430 * G - 666 * B) >> 11; }
int Cb(int R, int G, int B) { return (4096 * B - 1383 * R - 2714 * G) >> 11; }
int Luma(int R, int G, int B) { return (2449 * R + 4809 * G + 934 * B) >> 11; }

TEST(QnToneCurveStage, CurveOnlyOnLumaKeepsChroma) {
    QnUserParameter p;
    p.ToneCurve_Y.AddPoint(0.4, 0.6);
    BuildTables(p);

    // A synthetic 14-bit plane of moderate colours (no clipping).
    std::vector<uint16_t> r, g, b;
    for (int i = 0; i < 256; ++i) {
        r.push_back(uint16_t(3000 + (i * 29) % 5000));
        g.push_back(uint16_t(3000 + (i * 71) % 5000));
        b.push_back(uint16_t(3000 + (i * 13) % 5000));
    }
    const auto r0 = r, g0 = g, b0 = b;
    ASSERT_EQ(QnToneCurveRow(p, r.data(), g.data(), b.data(), int(r.size())), kQnOk);
    int raised = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        // Colour differences on the 16-bit scale (4 x the samples), kept to
        // within the truncations of the conversions and of the final 2-bit
        // shift (up to 3 per channel); the inputs' differences run to thousands.
        EXPECT_LE(std::abs(Cr(r[i], g[i], b[i]) - Cr(r0[i], g0[i], b0[i])), 12) << i;
        EXPECT_LE(std::abs(Cb(r[i], g[i], b[i]) - Cb(r0[i], g0[i], b0[i])), 12) << i;
        raised += Luma(r[i], g[i], b[i]) > Luma(r0[i], g0[i], b0[i]) + 100;
    }
    EXPECT_EQ(raised, int(r.size())) << "the curve lifts every mid tone";
}

TEST(QnToneCurveStage, IdentityCurvesLeavePixelsAndMissingTablesAreRefused) {
    QnUserParameter p;
    std::vector<uint16_t> r{0, 100, 16383}, g{5, 8000, 16383}, b{16383, 3, 16383};
    const auto r0 = r;
    EXPECT_EQ(QnToneCurveRow(p, r.data(), g.data(), b.data(), 3), kQnOk);
    EXPECT_EQ(r, r0);

    p.ToneCurve_G.AddPoint(0.5, 0.2);  // no table built
    EXPECT_FALSE(QnToneCurvesReady(p));
    EXPECT_EQ(QnToneCurveRow(p, r.data(), g.data(), b.data(), 3), kQnErrMissingObject);
    EXPECT_EQ(r, r0);

    BuildTables(p);
    EXPECT_TRUE(QnToneCurvesReady(p));
    EXPECT_EQ(QnToneCurveRow(p, r.data(), g.data(), b.data(), 3), kQnOk);
    for (uint16_t v : g) EXPECT_LE(v, 16383);
}

}  // namespace
}  // namespace vexo_quenor
