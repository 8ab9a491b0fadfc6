#include "document/colour/KWOutputColour.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Convert8 = void (*)(uint8_t, uint8_t, uint8_t, uint8_t*, uint8_t*, uint8_t*);
using Convert16 = void (*)(uint16_t, uint16_t, uint16_t, uint16_t*, uint16_t*, uint16_t*);

struct Space8 {
    const char* name;
    Convert8 convert;
};
const Space8 kSpaces8[] = {{"sRGB", &KWConvertPixelToSRGB8},
                           {"Adobe RGB", &KWConvertPixelToAdobeRGB8},
                           {"wide gamut", &KWConvertPixelToWideGamutRGB8}};

TEST(KWOutputTables, Anchors) {
    const KWOutputTables& t = KWBuildOutputTables();
    EXPECT_EQ(&t, &KWBuildOutputTables());  // built once
    EXPECT_EQ(t.linear[0], 0);
    EXPECT_EQ(t.linear[32768], 0);
    EXPECT_EQ(t.linear[32768 + 16384], 16384);  // 1.0 stays 1.0
    EXPECT_EQ(t.linear[65535], 32767);          // clamped
    EXPECT_EQ(t.srgb[0], 0);
    EXPECT_EQ(t.power[0], 0);
    EXPECT_GE(t.srgb[65535], 65534);
    EXPECT_GE(t.power[65535], 65534);
    // The linear segment of the sRGB curve below 0.0031308.
    EXPECT_EQ(t.srgb[100], uint16_t(float(100) * 0.00019714657f * 65535.0f));
    for (int i = 1; i < 65536; ++i) {
        ASSERT_GE(t.srgb[i], t.srgb[i - 1]) << i;
        ASSERT_GE(t.power[i], t.power[i - 1]) << i;
        ASSERT_GE(t.linear[i], t.linear[i - 1]) << i;
    }
}

// A grey ramp stays grey, rises with its input and meets black and white.
TEST(KWOutputColour, GreyRamp) {
    for (const Space8& space : kSpaces8) {
        int previous = -1;
        for (int v = 0; v < 256; ++v) {
            uint8_t r, g, b;
            space.convert(uint8_t(v), uint8_t(v), uint8_t(v), &r, &g, &b);
            // Rows sum to 8192 within one unit: the channels agree within one step.
            EXPECT_LE(std::abs(int(r) - int(g)), 1) << space.name << ' ' << v;
            EXPECT_LE(std::abs(int(b) - int(g)), 1) << space.name << ' ' << v;
            EXPECT_GE(int(g), previous) << space.name << ' ' << v;
            previous = g;
            if (v == 0) {
                EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{0, 0, 0})) << space.name;
            }
        }
        uint8_t r, g, b;
        space.convert(255, 255, 255, &r, &g, &b);
        // 255 enters as 255/256 of full scale: white may end one step low.
        EXPECT_GE(r, 253) << space.name;
        EXPECT_GE(g, 253) << space.name;
        EXPECT_GE(b, 253) << space.name;
    }
}

TEST(KWOutputColour, MidGreyFollowsItsCurve) {
    // 128 -> linear 0.5^2.2 = 0.218; back through 1/2.2 to 0.5 (128), or
    // through the sRGB curve to about 0.506 (129).
    uint8_t r, g, b;
    KWConvertPixelToAdobeRGB8(128, 128, 128, &r, &g, &b);
    EXPECT_NEAR(g, 127, 1);
    KWConvertPixelToWideGamutRGB8(128, 128, 128, &r, &g, &b);
    EXPECT_NEAR(g, 127, 1);
    KWConvertPixelToSRGB8(128, 128, 128, &r, &g, &b);
    EXPECT_NEAR(g, 129, 1);
}

TEST(KWOutputColour, SaturatedColoursClamp) {
    // Pure red into sRGB: the green and blue rows go negative, red overflows.
    uint8_t r, g, b;
    KWConvertPixelToSRGB8(255, 0, 0, &r, &g, &b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 0);
    KWConvertPixelToSRGB8(0, 255, 0, &r, &g, &b);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(b, 0);
    EXPECT_GT(g, 200);
}

TEST(KWOutputColour, SixteenBitForms) {
    const Convert16 forms[] = {&KWConvert16ToSRGB8, &KWConvert16ToAdobeRGB8};
    for (Convert16 convert : forms) {
        uint16_t r, g, b;
        convert(0, 0, 0, &r, &g, &b);
        EXPECT_EQ(r + g + b, 0);
        convert(16384, 16384, 16384, &r, &g, &b);  // full scale
        EXPECT_GE(r, 254);
        EXPECT_GE(g, 254);
        EXPECT_GE(b, 254);
        EXPECT_LE(r, 255);
        // Above the documented range: taken as the largest input.
        uint16_t r2, g2, b2;
        convert(65535, 65535, 65535, &r2, &g2, &b2);
        convert(32767, 32767, 32767, &r, &g, &b);
        EXPECT_EQ(r2, r);
        EXPECT_EQ(g2, g);
        EXPECT_EQ(b2, b);
        // The 8-bit and 16-bit forms agree on the same input.
        uint8_t r8, g8, b8;
        convert(100 * 64, 150 * 64, 200 * 64, &r, &g, &b);
        (convert == &KWConvert16ToSRGB8 ? KWConvertPixelToSRGB8 : KWConvertPixelToAdobeRGB8)(
            100, 150, 200, &r8, &g8, &b8);
        EXPECT_EQ(r, r8);
        EXPECT_EQ(g, g8);
        EXPECT_EQ(b, b8);
    }
}

TEST(KWOutputColour, ConcurrentFirstUseSeesTheSameTables) {
    std::vector<std::thread> threads;
    std::vector<const KWOutputTables*> seen(4, nullptr);
    std::vector<int> greys(4, -1);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([i, &seen, &greys] {
            uint8_t r, g, b;
            KWConvertPixelToAdobeRGB8(77, 77, 77, &r, &g, &b);
            greys[size_t(i)] = g;
            seen[size_t(i)] = &KWBuildOutputTables();
        });
    for (std::thread& t : threads) t.join();
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(seen[size_t(i)], seen[0]);
        EXPECT_EQ(greys[size_t(i)], greys[0]);
    }
}

}  // namespace
