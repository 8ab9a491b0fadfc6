/*
 * Checks the conversion of 16-bit RGB pixmaps, whose samples span 0 to 16383, into 8-bit RGB or
 * RGBA. The tests build a small grey ramp, some alter its samples in place, and then they convert
 * it and read the result's bytes. Expected values come from a formula, from a second conversion of
 * related input, or are fixed bytes. Pixels are indexed as one packed run, so the checks rely on
 * rows without padding.
 */
#include "document/pixmap/BfRgb8Pixmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Both rows hold the same ramp from 0 to 16383. The width must be at least 2, since the step
// divides by width - 1.
XpSharedPtr<XpPixmapRGB16> GreyRamp(long width) {
    XpSharedPtr<XpPixmapRGB16> source(new XpPixmapRGB16());
    EXPECT_EQ(source->Create(width, 2), 0);
    auto* samples = reinterpret_cast<uint16_t*>(source->GetData());
    for (long i = 0; i < width * 2; ++i) {
        // With width 33, column 16 gives 16 * 16383 / 32 = 8191, rounded down, and column 32 gives
        // exactly 16383.
        const uint16_t v = uint16_t((i % width) * 16383 / (width - 1));
        samples[3 * i] = samples[3 * i + 1] = samples[3 * i + 2] = v;
    }
    return source;
}

TEST(GetRGB_8_Pixmap_Impl, GreyRampInEverySpace) {
    XpSharedPtr<XpPixmapRGB16> source = GreyRamp(33);
    for (bfColorSpace space : {bfColorSpaceSRGB, bfColorSpaceAdobeRGB, bfColorSpaceWideGamutRGB}) {
        XpSharedPtr<XpPixmapBase> result = GetRGB_8_Pixmap_Impl<XpPixmapRGB8>(source, space);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->GetWidth(), 33);
        ASSERT_EQ(result->GetHeight(), 2);
        const uint8_t* px = result->GetData();
        EXPECT_EQ(px[0], 0);
        EXPECT_EQ(px[32 * 3 + 1], 255) << space;
        int previous = -1;
        for (long i = 0; i < 33; ++i) {
            const double v = double(i) / 32.0;
            // Gamma 2.2 out and back, or out and through the sRGB curve.
            const double linear = std::pow(v, 2.19921875);
            // Column 16 has v = 0.5 and linear about 0.218: sRGB expects about 128.5, the other
            // spaces 127.5. Columns 0 to 2 fall on the straight part of the sRGB curve.
            const double expected =
                space == bfColorSpaceSRGB
                    ? (linear > 0.0031308 ? 1.055 * std::pow(linear, 1 / 2.4) - 0.055
                                          : 12.92 * linear)
                    : v;
            EXPECT_NEAR(px[3 * i + 1], expected * 255.0, 1.5) << space << ' ' << i;
            EXPECT_LE(std::abs(int(px[3 * i]) - int(px[3 * i + 1])), 1);
            EXPECT_LE(std::abs(int(px[3 * i + 2]) - int(px[3 * i + 1])), 1);
            EXPECT_GE(int(px[3 * i + 1]), previous);
            previous = px[3 * i + 1];
        }
    }
}

TEST(GetRGB_8_Pixmap_Impl, UnknownSpaceIsSRGBAndRgbaIsOpaque) {
    XpSharedPtr<XpPixmapRGB16> source = GreyRamp(9);
    auto* samples = reinterpret_cast<uint16_t*>(source->GetData());
    samples[4 * 3] = 16383;  // a saturated red pixel; negative rows clamp to 0
    samples[4 * 3 + 1] = 0;
    samples[4 * 3 + 2] = 0;
    XpSharedPtr<XpPixmapBase> srgb = GetRGB_8_Pixmap_Impl<XpPixmapRGB8>(source, bfColorSpaceSRGB);
    XpSharedPtr<XpPixmapBase> none = GetRGB_8_Pixmap_Impl<XpPixmapRGB8>(source, bfColorSpaceNone);
    XpSharedPtr<XpPixmapBase> rgba = GetRGB_8_Pixmap_Impl<XpPixmapRGBA8>(source, bfColorSpaceNone);
    ASSERT_TRUE(srgb && none && rgba);
    // The comparison below reads this many bytes from both buffers, so unequal sizes must stop the
    // test first.
    ASSERT_EQ(srgb->GetDataSize(), none->GetDataSize());
    EXPECT_EQ(std::memcmp(srgb->GetData(), none->GetData(), srgb->GetDataSize()), 0);
    EXPECT_EQ(srgb->GetData()[4 * 3], 255);
    EXPECT_EQ(srgb->GetData()[4 * 3 + 1], 0);
    EXPECT_EQ(srgb->GetData()[4 * 3 + 2], 0);
    // 18 pixels are 9 columns by 2 rows; RGBA steps four bytes where RGB steps three.
    for (long i = 0; i < 18; ++i) {
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(rgba->GetData()[4 * i + c], srgb->GetData()[3 * i + c]);
        EXPECT_EQ(rgba->GetData()[4 * i + 3], 255);
    }
}

TEST(GetRGB_8_Pixmap_Impl, HighBitsAboveFourteenAreIgnored) {
    XpSharedPtr<XpPixmapRGB16> source = GreyRamp(5);
    XpSharedPtr<XpPixmapRGB16> high = GreyRamp(5);
    auto* samples = reinterpret_cast<uint16_t*>(high->GetData());
    // Sets bits 14 and 15, so black becomes 0xC000 and white 0xFFFF. Clamping to 16383 instead of
    // masking would turn black into white and fail the comparison.
    for (long i = 0; i < 5 * 2 * 3; ++i) samples[i] = uint16_t(samples[i] | 0xC000);
    XpSharedPtr<XpPixmapBase> a = GetRGB_8_Pixmap_Impl<XpPixmapRGB8>(source, bfColorSpaceAdobeRGB);
    XpSharedPtr<XpPixmapBase> b = GetRGB_8_Pixmap_Impl<XpPixmapRGB8>(high, bfColorSpaceAdobeRGB);
    EXPECT_EQ(std::memcmp(a->GetData(), b->GetData(), a->GetDataSize()), 0);
}

TEST(GetRGB_8_Pixmap_Impl, EmptySourceGivesNothing) {
    // Two kinds of nothing: a null pointer here, then a pixmap object on which Create was never
    // called.
    EXPECT_FALSE(
        GetRGB_8_Pixmap_Impl<XpPixmapRGB8>(XpSharedPtr<XpPixmapRGB16>(), bfColorSpaceSRGB));
    XpSharedPtr<XpPixmapRGB16> empty(new XpPixmapRGB16());
    EXPECT_FALSE(GetRGB_8_Pixmap_Impl<XpPixmapRGBA8>(empty, bfColorSpaceSRGB));
}

}  // namespace
