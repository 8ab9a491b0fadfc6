/*
 * Checks the record of one picked pixel: its colour converted into the display space of the
 * document, the luminance of that colour, and the positions it was built with. Build fixes the
 * positions and the size, so the tests vary only the colour and the document. The document is
 * asked for its display colour space, which selects the conversion; without a usable space the
 * colour stays zero while the positions are still kept.
 */
#include "document/controller/BfPixelInformation.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "document/colour/KWOutputColour.h"
#include "tests/document/ViewTestSupport.h"

namespace {

using tavrin::fixture::FakeViewDocument;

using Conversion = void (*)(uint8_t, uint8_t, uint8_t, uint8_t*, uint8_t*, uint8_t*);

// The first point comes back from GetPoint and the second from GetImagePosition; the doubled
// position is derived from the second.
XpSharedPtr<BfPixelInformation> Build(const XpSharedPtr<BfDocumentObject>& document, uint8_t red,
                                      uint8_t green, uint8_t blue) {
    return XpSharedPtr<BfPixelInformation>(
        new BfPixelInformation(XpPointTemplate<long>(312, 207), XpPointTemplate<long>(150, 75), red,
                               green, blue, document, 1, XpSizeTemplate<long>(640, 480)));
}

TEST(PixelInformationTest, ConvertsIntoTheDocumentsDisplaySpace) {
    struct Case {
        int32_t space;
        Conversion conversion;
    };
    // A saturated orange: the three spaces give three different answers.
    const uint8_t in[3] = {230, 120, 40};
    // Expected bytes come from calling the conversion directly, so the test fixes which space
    // number selects which function, not the numbers that function yields.
    const Case cases[] = {{1, KWConvertPixelToSRGB8},
                          {2, KWConvertPixelToAdobeRGB8},
                          {3, KWConvertPixelToWideGamutRGB8}};
    std::vector<std::array<uint8_t, 3>> seen;
    for (const Case& c : cases) {
        // The space has to be set before Build, because the colour is converted for the space the
        // document has when the record is made.
        XpSharedPtr<FakeViewDocument> document(new FakeViewDocument);
        document->information.SetDisplayColorSpace(c.space);
        const XpSharedPtr<BfPixelInformation> info = Build(document, in[0], in[1], in[2]);

        uint8_t r = 0, g = 0, b = 0;
        c.conversion(in[0], in[1], in[2], &r, &g, &b);
        EXPECT_EQ(info->GetRed(), r) << "space " << c.space;
        EXPECT_EQ(info->GetGreen(), g) << "space " << c.space;
        EXPECT_EQ(info->GetBlue(), b) << "space " << c.space;
        // Luminance of the converted bytes, weights 2449, 4809, 934 in 1/8192.
        EXPECT_EQ(info->GetLuminance(), (2449 * r + 4809 * g + 934 * b) >> 13)
            << "space " << c.space;
        seen.push_back({r, g, b});
    }
    // If two conversions agreed on this colour, a mix-up between their spaces would pass unnoticed
    // above; these checks make sure the sample can tell them apart.
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
    EXPECT_NE(seen[0], seen[2]);
}

TEST(PixelInformationTest, KeepsThePositionsAndTheirDouble) {
    XpSharedPtr<FakeViewDocument> document(new FakeViewDocument);
    const XpSharedPtr<BfPixelInformation> info = Build(document, 1, 2, 3);
    EXPECT_TRUE(info->IsValid());
    EXPECT_FALSE(info->IsShowDoubled());
    EXPECT_EQ(info->GetPoint().x, 312);
    EXPECT_EQ(info->GetPoint().y, 207);
    EXPECT_EQ(info->GetImagePosition().x, 150);
    EXPECT_EQ(info->GetImagePosition().y, 75);
    // The double of the image position (150, 75) is available even though IsShowDoubled is false.
    EXPECT_EQ(info->GetDoubledPosition().x, 300);
    EXPECT_EQ(info->GetDoubledPosition().y, 150);
    EXPECT_EQ(info->GetSize(), XpSizeTemplate<long>(640, 480));
}

TEST(PixelInformationTest, WhiteInSrgbHasFullLuminanceWhenTheConversionKeepsIt) {
    XpSharedPtr<FakeViewDocument> document(new FakeViewDocument);
    document->information.SetDisplayColorSpace(1);
    // The luminance weights add up to 8192, so equal channels give back their own value: 255 stays
    // 255. With all channels at 254 or more the result is at least 254, so the bound of 253 leaves
    // one step to spare.
    const XpSharedPtr<BfPixelInformation> info = Build(document, 255, 255, 255);
    // 255 enters as 255/256 of full scale, so a channel may come out one step short.
    EXPECT_GE(info->GetRed(), 254);
    EXPECT_GE(info->GetGreen(), 254);
    EXPECT_GE(info->GetBlue(), 254);
    if (info->GetRed() == 255 && info->GetGreen() == 255 && info->GetBlue() == 255)
        EXPECT_EQ(info->GetLuminance(), 255);
    else
        EXPECT_GE(info->GetLuminance(), 253);
}

TEST(PixelInformationTest, UnknownSpaceOrDocumentLeavesTheColourZero) {
    // The known spaces are 1 to 3, so 0 and 4 test the values just outside. The list below adds a
    // null document and a plain BfDocumentObject, neither of which can supply a display space.
    XpSharedPtr<FakeViewDocument> unknown(new FakeViewDocument);
    unknown->information.SetDisplayColorSpace(0);
    XpSharedPtr<FakeViewDocument> beyond(new FakeViewDocument);
    beyond->information.SetDisplayColorSpace(4);
    const XpSharedPtr<BfDocumentObject> sources[] = {
        unknown, beyond, XpSharedPtr<BfDocumentObject>(),
        XpSharedPtr<BfDocumentObject>(new BfDocumentObject)};
    for (const XpSharedPtr<BfDocumentObject>& document : sources) {
        const XpSharedPtr<BfPixelInformation> info = Build(document, 200, 100, 50);
        EXPECT_EQ(info->GetRed(), 0);
        EXPECT_EQ(info->GetGreen(), 0);
        EXPECT_EQ(info->GetBlue(), 0);
        EXPECT_EQ(info->GetLuminance(), 0);
        // The missing colour must not cost the caller the positions, which do not depend on the
        // document.
        EXPECT_EQ(info->GetImagePosition().x, 150);
        EXPECT_EQ(info->GetDoubledPosition().y, 150);
    }
}

}  // namespace
