/*
 * Checks the image information object's defaults and the free functions that classify a picture's
 * shape and kind. The raw aspect code is read from a preview-size tag inside a maker note, so
 * MakeTags builds the nested tag directories that the lookup walks through. The other functions
 * are pure mappings and are tested as tables of inputs and results, with values placed at the
 * edges of their ranges.
 */
#include "document/info/BfImageInformation.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Rect = XpRectTemplate<long>;

// IFD0 -> Exif IFD -> maker note, optionally with the preview-size tag.
XpSharedPtr<XpTiffTagManager> MakeTags(bool makerNote, XpTiffTagDataBase* previewSize) {
    XpSharedPtr<XpTiffTagManager> tags(new XpTiffTagManager());
    EXPECT_TRUE(tags->Reset());
    auto* ifd0 = new XpTiffTagIFD();
    tags->GetRoot()->AddIFD(ifd0);
    auto* exifList = new XpTiffTagDataIFD(kXpTagExifIFD);
    auto* exif = new XpTiffTagIFD();
    exifList->AddIFD(exif);
    ifd0->SetTag(exifList);
    if (makerNote) {
        auto* makerList = new XpTiffTagDataIFD(kXpTagMakerNote);
        auto* maker = new XpTiffTagIFD();
        makerList->AddIFD(maker);
        exif->SetTag(makerList);
        maker->SetTag(previewSize);
    } else {
        // MakeTags takes over previewSize in both cases. Without a maker note no directory
        // receives it, so it is deleted here, and a null pointer does no harm.
        delete previewSize;
    }
    return tags;
}

XpTiffTagDataBase* LongValues(std::vector<uint32_t> values) {
    // The tag has exactly as many values as the list, so a short or empty list produces a tag with
    // a missing width or height.
    auto* data = new XpTiffTagDataLong(45100, uint32_t(values.size()));
    for (size_t i = 0; i < values.size(); ++i) data->GetValues()[i] = values[i];
    return data;
}

TEST(BfImageInformation, Defaults) {
    BfImageInformation info;
    EXPECT_EQ(info.GetColorSpace(), 0);
    EXPECT_EQ(info.GetDisplayColorSpace(), 1);
    EXPECT_EQ(info.GetRotation(), 0);
    EXPECT_EQ(*info.GetTileSize(), XpSizeTemplate<long>(256, 256));
    EXPECT_EQ(*info.GetRect(), Rect());
    EXPECT_EQ(info.GetRawAspectCode(), 0u);
    EXPECT_EQ(info.GetAspectClass(), 0u);
    EXPECT_FALSE(info.GetTagManager());

    XpSharedPtr<XpTiffTagManager> tags(new XpTiffTagManager());
    info.SetTagManager(tags);
    EXPECT_EQ(info.GetTagManager().get(), tags.get());
    info.SetTagManager(XpSharedPtr<XpTiffTagManager>());
    EXPECT_FALSE(info.GetTagManager());
}

TEST(BfGetRawAspectCode, PreviewSizes) {
    struct Case {
        std::vector<uint32_t> values;  // height, width
        uint32_t expected;
    } cases[] = {
        {{1080, 1920}, 0x02780438}, {{1080, 1440}, 0x045A0438},        {{1080, 1616}, 0x01650438},
        {{1080, 1620}, 0x01654438}, {{1080, 1900}, 0x02000000},        {{1080, 1700}, 0x01000000},
        {{1000, 1333}, 0x04000000}, {{1000, 1000}, 0x08000000},        {{0, 1920}, 0x01000000},
        {{1000, 950}, 0x08000000},  // the band's lower end is included
        {{1080}, 0x01000000},       // a missing width reads as 0
        {{}, 0x01000000},           {{0xFFFFFC18u, 1920}, 0x01000000},  // a negative height is no
                                                                        // size
    };
    for (const Case& c : cases) {
        XpSharedPtr<XpTiffTagManager> tags = MakeTags(true, LongValues(c.values));
        EXPECT_EQ(BfGetRawAspectCode(tags), c.expected)
            << (c.values.size() > 1 ? c.values[1] : 0) << 'x'
            << (c.values.empty() ? 0 : c.values[0]);
    }
}

TEST(BfGetRawAspectCode, MissingPieces) {
    // Having no tag manager gives 0, while a manager that lacks the tag gives the fallback class
    // 0x01000000. Callers can tell the two apart.
    EXPECT_EQ(BfGetRawAspectCode(XpSharedPtr<XpTiffTagManager>()), 0u);
    EXPECT_EQ(BfGetRawAspectCode(MakeTags(false, nullptr)), 0x01000000u);
    EXPECT_EQ(BfGetRawAspectCode(XpSharedPtr<XpTiffTagManager>(new XpTiffTagManager())),
              0x01000000u);
    // A preview size of another type reads as 0.
    auto* shorts = new XpTiffTagDataShort(45100, 2);
    shorts->GetValues()[0] = 1080;
    shorts->GetValues()[1] = 1920;
    EXPECT_EQ(BfGetRawAspectCode(MakeTags(true, shorts)), 0x01000000u);
}

TEST(BfGetTrimAspectPreset, Shapes) {
    struct Case {
        Rect rect;
        int32_t preset;
    } cases[] = {
        {Rect(0, 0, 6000, 4000), 4}, {Rect(0, 0, 4000, 6000), 8}, {Rect(0, 0, 1920, 1080), 5},
        {Rect(0, 0, 100, 100), 1},   {Rect(0, 0, 1000, 1001), 0}, {Rect(), 1},
        {Rect(10, 10, 510, 410), 2}, {Rect(0, 0, 400, 300), 3},   {Rect(0, 0, 400, 500), 6},
        {Rect(0, 0, 300, 400), 7},   {Rect(0, 0, 1080, 1920), 9}, {Rect(0, 0, 100, 0), 0},
        {Rect(0, 0, 1240, 1000), 0},  // the bands are open at both ends
    };
    for (const Case& c : cases)
        EXPECT_EQ(BfGetTrimAspectPreset(c.rect), c.preset)
            << c.rect.Width() << 'x' << c.rect.Height();
}

TEST(BfGetTrimAspectRatio, Table) {
    // Presets 0 and 10 lie just outside the table and give 0, so a caller has to check for that
    // before dividing by the ratio.
    EXPECT_EQ(BfGetTrimAspectRatio(0), 0.0f);
    EXPECT_EQ(BfGetTrimAspectRatio(4), 1.5f);
    EXPECT_EQ(BfGetTrimAspectRatio(5), 1.7777778f);
    EXPECT_EQ(BfGetTrimAspectRatio(9), 0.5625f);
    EXPECT_EQ(BfGetTrimAspectRatio(10), 0.0f);
}

TEST(BfImageKinds, DocumentTypesAndFormatCodes) {
    EXPECT_EQ(BfGetQnImageKind(0), 0u);
    EXPECT_EQ(BfGetQnImageKind(1), 0x1000u);
    EXPECT_EQ(BfGetQnImageKind(3), 0x3000u);
    EXPECT_EQ(BfGetQnImageKind(4), 0u);
    struct Case {
        // The codes do not follow the order of the kinds: 0x5000 gives 0x2000 and 0x4000 gives
        // 0x3000. The entry 0x13000 makes sure that higher bits are not dropped, since cutting it
        // to 16 bits would match 0x3000.
        uint32_t code, kind;
    } cases[] = {{0x2100, 0x1000}, {0x3000, 0x1000}, {0x3FFF, 0x1000}, {0x5000, 0x2000},
                 {0x4000, 0x3000}, {0x2200, 0},      {0x13000, 0},     {0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(BfGetQnImageKindFromFormatCode(c.code), c.kind) << std::hex << c.code;
}

}  // namespace
