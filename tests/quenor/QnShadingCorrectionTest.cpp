#include "quenor/stages/QnShadingCorrection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vexo_quenor {
namespace {

// A small synthetic 14-bit RGB image, one vector per channel.
struct Rgb {
    int width, height;
    std::vector<uint16_t> r, g, b;
    Rgb(int w, int h) : width(w), height(h), r(w * h), g(w * h), b(w * h) {
        for (int i = 0; i < w * h; ++i) {
            r[i] = uint16_t((i * 37) % 16384);
            g[i] = uint16_t((i * 101 + 4000) % 16384);
            b[i] = uint16_t((i * 53 + 9000) % 16384);
        }
    }
    void Shade(const QnShadingCorrection& s) {
        for (int y = 0; y < height; ++y)
            QnShadeRow(s, &r[y * width], &g[y * width], &b[y * width], width, 0, y, width, height);
    }
};

TEST(QnShadingCorrection, TableFollowsCos4ThenLinear) {
    QnShadingCorrection s;
    s.Set(50, 60, 40);
    const double k = 0.0078539816345;
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(s.GetTable()[i], std::pow(std::cos(k * 60 * i * 0.1), 4), 1e-12);
    const double f = std::pow(std::cos(k * 60 * 0.5), 4);
    EXPECT_NEAR(s.GetTable()[5], f, 1e-12);
    EXPECT_NEAR(s.GetTable()[10], f * 0.6, 1e-12);
    EXPECT_NEAR(s.FalloffAt(0.75), (s.GetTable()[7] + s.GetTable()[8]) / 2, 1e-12);
    EXPECT_EQ(s.FalloffAt(-1.0), s.GetTable()[0]);
    EXPECT_EQ(s.FalloffAt(3.0), s.GetTable()[10]);
    EXPECT_NEAR(s.FalloffAtPixel(200, 100, 200, 100), s.GetTable()[10], 1e-12);

    // Radius 100: pure cos^4, the peripheral term only at the corner.
    s.Set(100, 60, 40);
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(s.GetTable()[i], std::pow(std::cos(k * 60 * i * 0.1), 4), 1e-12);
    EXPECT_NEAR(s.GetTable()[10], std::pow(std::cos(k * 60), 4) * 0.6, 1e-12);

    int32_t radius = 0, central = 0, peripheral = 0;
    s.Get(&radius, &central, &peripheral);
    EXPECT_EQ(radius, 100);
    EXPECT_EQ(central, 60);
    EXPECT_EQ(peripheral, 40);
}

TEST(QnShadingCorrection, StrengthZeroChangesNothing) {
    QnShadingCorrection s;
    s.Set(30, 0, 0);
    EXPECT_EQ(s.FalloffAt(0.9), 1.0);
    EXPECT_EQ(s.FalloffAtPixel(64, 48, 0, 0), 1.0);
    Rgb image(64, 48);
    const Rgb before = image;
    image.Shade(s);
    EXPECT_EQ(image.r, before.r);
    EXPECT_EQ(image.g, before.g);
    EXPECT_EQ(image.b, before.b);
}

TEST(QnShadingCorrection, FullPeripheralStrengthNeverDividesByZero) {
    QnShadingCorrection s;
    s.Set(80, 0, 100);
    EXPECT_EQ(s.GetTable()[8], 1.0);
    EXPECT_NEAR(s.GetTable()[9], 0.5, 1e-12);
    EXPECT_NEAR(s.GetTable()[10], 0.0, 1e-12);

    Rgb image(64, 48);
    const Rgb before = image;
    image.Shade(s);
    // The corner has falloff 0: left as it was instead of dividing by zero.
    EXPECT_EQ(image.r[0], before.r[0]);
    EXPECT_EQ(image.g[0], before.g[0]);
    // The centre has falloff 1 and is untouched.
    const int centre = 24 * 64 + 32;
    EXPECT_EQ(image.g[centre], before.g[centre]);
    // Near the corners pixels brighten, saturating at 14 bits.
    int brighter = 0;
    for (size_t i = 0; i < image.r.size(); ++i) {
        ASSERT_LE(image.r[i], 16383);
        ASSERT_LE(image.g[i], 16383);
        ASSERT_LE(image.b[i], 16383);
        brighter += image.g[i] > before.g[i];
    }
    EXPECT_GT(brighter, 0);

    // The same guard holds for a cos^4 that reaches zero (strength 200 at the corner).
    s.Set(100, 200, 0);
    Rgb other(16, 16);
    other.Shade(s);
    for (uint16_t v : other.g) ASSERT_LE(v, 16383);
}

}  // namespace
}  // namespace vexo_quenor
