// The quick property readers on small files made here: JPEG and TIFF structures in both byte
// orders, the lens sources in their order, the orientations, damaged pointers, and KPX files
// from the engine's fixture builder.

#include "imageio/properties/XpImagePropertyReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "imageio/io/XpImageIo.h"
#include "platform/files/XpFileUtil.h"
#include "tests/imageio/XpImagePropertyFixtures.h"
#include "tests/imageio/XpTiffTagTestFiles.h"
#include "tests/support/ExifFixture.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "tests/support/TiffPictureWriter.h"

namespace {

using namespace property_fixture;
using imageio_fixture::WriteFileBytes;

constexpr int kUnknown = 0x7FFFFFFF;
const uint8_t kRecord[8] = {0x81, 0x00, 0x18, 0x00, 0x55, 0x35, 0x56, 0x00};

std::string DateText(const XpDateTime& d) {
    if (!d.IsValid()) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", d.GetYear(), d.GetMonth(),
                  d.GetDay(), d.GetHour(), d.GetMinute(), d.GetSecond());
    return text;
}

class PropertyReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::setlocale(LC_ALL, "C");
        ASSERT_FALSE(m_dir.Path().empty());
    }

    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = m_dir.Path() + "/" + name;
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }

    std::string CameraJpegFile(const CameraRecipe& r, const std::string& name = "camera.jpg",
                               int width = 24, int height = 16) {
        return Write(name, CameraJpeg(width, height, {{0xE1, ExifSegment(BuildCameraTiff(r))}}));
    }

    imageio_test::ScratchDir m_dir;
};

TEST_F(PropertyReaderTest, JpegFactsInBothByteOrders) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        CameraRecipe r;
        r.bigEndian = big;
        r.lensModel = "Exif Lens 50mm";
        r.rating = 4;
        r.lensId = 128;
        r.lensRecord.assign(kRecord, kRecord + 8);
        XpImagePropertyReader reader;
        ASSERT_TRUE(reader.Open(CameraJpegFile(r).c_str()));
        EXPECT_EQ(reader.GetFileType(), 0x10000101);
        EXPECT_EQ(reader.GetOrientation(), 6);
        EXPECT_EQ(reader.GetSize(false), XpSizeTemplate<long>(24, 16));
        EXPECT_EQ(reader.GetSize(true), XpSizeTemplate<long>(16, 24));
        EXPECT_EQ(reader.GetModelName(), "TQ-300");
        EXPECT_EQ(reader.GetLensName(), "Exif Lens 50mm");
        EXPECT_EQ(DateText(reader.GetDateTimeOriginal()), "2020:01:02 03:04:05");
        EXPECT_EQ(DateText(reader.GetDateTime()), "2021:03:04 05:06:07");
        const XpImagePropertyHelper* helper = reader.GetHelper();
        ASSERT_NE(helper, nullptr);
        EXPECT_EQ(helper->GetRating(), 4);
        EXPECT_EQ(helper->IsBigEndian(), big);
        // The lens model answered, so the maker note's lens is not consulted.
        EXPECT_EQ(helper->GetLensCode(), -1);
    }
}

TEST_F(PropertyReaderTest, MakerNoteLensOnlyWithoutAnExifLens) {
    const std::vector<uint8_t> record(kRecord, kRecord + 8);
    const std::vector<uint8_t> zero(8, 0);
    struct Case {
        std::optional<std::string> exifLens;
        std::vector<uint8_t> record;
        bool header;
        const char* lens;
        int lensCode;
        int rating;
    } cases[] = {
        {std::nullopt, record, true, "LX 18-55mm F3.5-5.6 UWB", 2550, 2},
        {std::string(), record, true, "LX 18-55mm F3.5-5.6 UWB", 2550, 2},  // empty lens model
        {std::nullopt, zero, true, "", 2550, 2},
        {std::nullopt, {}, true, "", 2550, 2},
        {"Zoom", record, true, "Zoom", -1, 2},
        // A JPEG's maker note counts only behind our header.
        {std::nullopt, record, false, "", -1, kUnknown},
    };
    for (const Case& c : cases) {
        CameraRecipe r;
        r.lensModel = c.exifLens;
        r.lensRecord = c.record;
        r.lensId = 2550;
        r.rating = 2;
        r.makerHeader = c.header;
        XpImagePropertyReader reader;
        ASSERT_TRUE(reader.Open(CameraJpegFile(r).c_str()));
        EXPECT_EQ(reader.GetLensName(), c.lens);
        EXPECT_EQ(reader.GetHelper()->GetLensCode(), c.lensCode) << c.lens;
        EXPECT_EQ(reader.GetHelper()->GetRating(), c.rating) << c.lens;
    }
}

TEST_F(PropertyReaderTest, DisplayedSizeTurnsForTheQuarterTurnOrientations) {
    for (int orientation = 0; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        CameraRecipe r;
        r.orientation = orientation;
        XpImagePropertyReader reader;
        ASSERT_TRUE(reader.Open(CameraJpegFile(r, "o.jpg", 40, 8).c_str()));
        EXPECT_EQ(reader.GetOrientation(), orientation ? orientation : kUnknown);
        EXPECT_EQ(reader.GetSize(false), XpSizeTemplate<long>(40, 8));
        const bool turned = orientation >= 5;
        EXPECT_EQ(reader.GetSize(true), turned ? XpSizeTemplate<long>(8, 40) : XpSizeTemplate<long>(40, 8));
    }
    XpImagePropertyReader none;
    EXPECT_EQ(none.GetOrientation(), 0);
    EXPECT_EQ(none.GetSize(true), XpSizeTemplate<long>());
    EXPECT_EQ(none.GetFileType(), 0);
    EXPECT_FALSE(none.GetDateTime().IsValid());
    EXPECT_TRUE(none.GetModelName().IsEmpty());
}

TEST_F(PropertyReaderTest, SegmentOrderAndNames) {
    CameraRecipe r;
    r.orientation = 8;
    const std::vector<uint8_t> exif = ExifSegment(BuildCameraTiff(r));
    struct Case {
        const char* name;
        std::vector<JpegSegment> segments;
        int orientation;
    } cases[] = {
        {"SHOT.THM", {{0xE1, exif}}, 8},
        {"photo.JPEG", {{0xE0, {'J', 'F', 'I', 'F', 0}}, {0xE1, exif}}, 8},
        // An XMP segment before the EXIF one does not hide it.
        {"xmp-first.jpg", {{0xE1, XmpSegment()}, {0xE1, exif}}, 8},
        // XMP only: no tag values, the size still comes from the frame header.
        {"xmp-only.jpg", {{0xE1, XmpSegment()}}, kUnknown},
        // "Exif" with a broken TIFF header.
        {"bad-header.jpg", {{0xE1, {'E', 'x', 'i', 'f', 0, 0, 'X', 'X', 42, 0, 8, 0, 0, 0}}}, kUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XpImagePropertyReader reader;
        ASSERT_TRUE(reader.Open(Write(c.name, CameraJpeg(32, 16, c.segments)).c_str()));
        EXPECT_EQ(reader.GetFileType(), 0x10000101);
        EXPECT_EQ(reader.GetOrientation(), c.orientation);
        EXPECT_EQ(reader.GetSize(false), XpSizeTemplate<long>(32, 16));
        EXPECT_EQ(reader.GetModelName(), c.orientation == kUnknown ? "" : "TQ-300");
    }
}

TEST_F(PropertyReaderTest, TiffFactsAndValuesHeldInTheEntry) {
    struct Case {
        bool big;
        bool longSize;
        const char* model;
    } cases[] = {
        {false, false, "TQ-300"},
        {true, false, "TQ-300"},
        // LONG sizes of a big-endian file, and a model short enough to sit in the entry.
        {true, true, "D7"},
        {false, true, "D70"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        CameraRecipe r;
        r.bigEndian = c.big;
        r.longSize = c.longSize;
        r.width = 70000;
        r.height = 300;
        if (!c.longSize) r.width = 640;
        r.model = c.model;
        r.orientation = 3;
        r.lensModel = "Lens";
        XpImagePropertyReader reader;
        ASSERT_TRUE(reader.Open(Write("still.TIF", BuildCameraTiff(r)).c_str()));
        EXPECT_EQ(reader.GetFileType(), kXpFileTypeTiff);
        EXPECT_EQ(reader.GetSize(false), XpSizeTemplate<long>(r.width, 300));
        EXPECT_EQ(reader.GetOrientation(), 3);
        EXPECT_EQ(reader.GetModelName(), c.model);
        EXPECT_EQ(reader.GetLensName(), "Lens");
        EXPECT_EQ(DateText(reader.GetDateTimeOriginal()), "2020:01:02 03:04:05");
        EXPECT_EQ(DateText(reader.GetDateTime()), "2021:03:04 05:06:07");
    }
}

TEST_F(PropertyReaderTest, LongTextsAndBadDatesAreLeftOut) {
    CameraRecipe r;
    r.width = r.height = 10;
    r.model = std::string(29, 'M');  // 30 bytes with its NUL: still a model
    r.dateTaken = "0000:00:00 00:00:00";
    XpImagePropertyReader reader;
    ASSERT_TRUE(reader.Open(Write("a.tiff", BuildCameraTiff(r)).c_str()));
    EXPECT_EQ(reader.GetModelName(), std::string(29, 'M').c_str());
    EXPECT_FALSE(reader.GetDateTimeOriginal().IsValid());
    r.model = std::string(30, 'M');
    ASSERT_TRUE(reader.Open(Write("b.tiff", BuildCameraTiff(r)).c_str()));
    EXPECT_EQ(reader.GetModelName(), "");
    EXPECT_EQ(DateText(reader.GetDateTime()), "2021:03:04 05:06:07");
}

// Damaged structures: what lies outside the file is missing, the rest is still read.
TEST_F(PropertyReaderTest, PointersOutsideTheFileLeaveTheirValuesOut) {
    CameraRecipe r;
    r.width = 20;
    r.height = 10;
    r.lensRecord.assign(kRecord, kRecord + 8);
    const std::vector<uint8_t> good = BuildCameraTiff(r);
    auto entryOf = [&](const std::vector<uint8_t>& b, uint16_t tag) {
        size_t ifd = 8;
        size_t at = FindEntry(b, ifd, tag);
        if (!at) at = FindEntry(b, Get32LE(b, FindEntry(b, 8, 34665) + 8), tag);
        return at;
    };
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* model;
        const char* dateTaken;
        const char* lens;
    } cases[] = {
        {"exif pointer", [&](auto& b) { Put32LE(b, entryOf(b, 34665) + 8, 0xFFFFFF00u); },
         "TQ-300", "-", ""},
        {"maker note pointer", [&](auto& b) { Put32LE(b, entryOf(b, 37500) + 8, 0x7FFFFFF0u); },
         "TQ-300", "2020:01:02 03:04:05", ""},
        {"model offset", [&](auto& b) { Put32LE(b, entryOf(b, 272) + 8, 0x10000000u); },
         // The TIFF reader stops decoding at a value it cannot read.
         "", "-", ""},
        {"entry count", [&](auto& b) { b[8] = 0xFF; b[9] = 0xFF; }, "TQ-300", "2020:01:02 03:04:05",
         "LX 18-55mm F3.5-5.6 UWB"},
        {"truncated", [&](auto& b) { b.resize(entryOf(b, 37500)); }, "TQ-300", "-", ""},
        {"bad type in the Exif IFD",
         [&](auto& b) { b[entryOf(b, 36867) + 2] = 0x40; }, "TQ-300", "-", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        XpImagePropertyReader reader;
        EXPECT_TRUE(reader.Open(Write("damaged.tif", bytes).c_str()));
        EXPECT_EQ(reader.GetSize(false), XpSizeTemplate<long>(20, 10));
        EXPECT_EQ(reader.GetModelName(), c.model);
        EXPECT_EQ(DateText(reader.GetDateTimeOriginal()), c.dateTaken);
        EXPECT_EQ(reader.GetLensName(), c.lens);
    }
    // Not a TIFF structure at all.
    XpImagePropertyReader reader;
    EXPECT_FALSE(reader.Open(Write("text.tif", {'h', 'e', 'l', 'l', 'o', 0, 0, 0, 0}).c_str()));
    EXPECT_EQ(reader.GetFileType(), kXpFileTypeTiff);
    EXPECT_EQ(reader.GetOrientation(), kUnknown);
}

TEST_F(PropertyReaderTest, QuickReadersAndTheTagTreeAgreeOnTheExifPointer) {
    // Only a LONG or IFD entry points at the Exif IFD; an entry of another type holding the
    // same offset points nowhere, for the quick reader as for the tag tree.
    struct Case {
        const char* what;
        uint16_t type;
        bool found;
    };
    const Case cases[] = {
        {"LONG", kTypeLong, true},     {"IFD", 13, true},
        {"SHORT", kTypeShort, false},  {"SLONG", kTypeSLong, false},
        {"UNDEFINED", kTypeUndefined, false},
    };
    CameraRecipe r;
    r.width = 20;
    r.height = 10;
    const std::vector<uint8_t> good = BuildCameraTiff(r);
    for (const Case& c : cases) {
        std::vector<uint8_t> tiff = good;
        const size_t entry = FindEntry(tiff, 8, 34665);
        ASSERT_NE(entry, 0u);
        tiff[entry + 2] = static_cast<uint8_t>(c.type);
        tiff[entry + 3] = 0;
        const std::string jpeg = Write("pointer.jpg", CameraJpeg(24, 16, {{0xE1, ExifSegment(tiff)}}));
        for (const std::string& path : {jpeg, Write("pointer.tif", tiff)}) {
            SCOPED_TRACE(std::string(c.what) + " in " + path);
            XpImagePropertyReader reader;
            ASSERT_TRUE(reader.Open(path.c_str()));
            XpSharedPtr<XpTiffTagManager> tags = reader.GetTagManager();
            ASSERT_TRUE(tags);
            const XpTiffTagIFD* exif = tags->GetExifIFD();
            EXPECT_EQ(exif != nullptr, c.found);
            EXPECT_EQ(reader.GetDateTimeOriginal().IsValid(), c.found);
            if (exif) {
                EXPECT_EQ(DateText(reader.GetDateTimeOriginal()), exif->GetAscii(36867, false));
            }
        }
    }
}

TEST_F(PropertyReaderTest, UnsupportedAndMissingFiles) {
    XpImagePropertyReader reader;
    EXPECT_FALSE(reader.Open(Write("picture.png", {1, 2, 3}).c_str()));
    EXPECT_EQ(reader.GetHelper(), nullptr);
    EXPECT_EQ(reader.GetFileType(), 0);
    EXPECT_FALSE(reader.GetTagManager());

    EXPECT_FALSE(reader.Open((m_dir.Path() + "/missing.jpg").c_str()));
    EXPECT_EQ(reader.GetFileType(), 0x10000101);
    EXPECT_EQ(reader.GetSize(false), XpSizeTemplate<long>());
    EXPECT_TRUE(reader.GetLensName().IsEmpty());

    // Not a JPEG stream behind a JPEG name: only the decoder could size it, and it cannot.
    EXPECT_FALSE(reader.Open(Write("fake.jpg", std::vector<uint8_t>(64, 0x20)).c_str()));
    EXPECT_EQ(reader.GetSize(false), XpSizeTemplate<long>());
}

TEST_F(PropertyReaderTest, TagManagerIsReadOncePerFile) {
    CameraRecipe r;
    const std::string first = CameraJpegFile(r, "first.jpg");
    r.model = "Second";
    const std::string second = CameraJpegFile(r, "second.jpg");
    XpImagePropertyReader reader;
    ASSERT_TRUE(reader.Open(first.c_str()));
    XpSharedPtr<XpTiffTagManager> tags = reader.GetTagManager();
    ASSERT_TRUE(tags);
    EXPECT_EQ(reader.GetTagManager().get(), tags.get());
    EXPECT_STREQ(tags->GetIFD(0)->GetAscii(272, false), "TQ-300");
    // Another file: its own tree, not the cached one.
    ASSERT_TRUE(reader.Open(second.c_str()));
    XpSharedPtr<XpTiffTagManager> again = reader.GetTagManager();
    ASSERT_TRUE(again);
    EXPECT_STREQ(again->GetIFD(0)->GetAscii(272, false), "Second");
}

// ---------------------------------------------------------------------------
// Raw files

using vexo_quenor::fixture::BuildKpxFixture;
using vexo_quenor::fixture::KpxFixture;
using vexo_quenor::fixture::KpxFixtureRecipe;
using vexo_quenor::fixture::ReferenceKpxRecipe;

KpxFixture Kpx(const KpxFixtureRecipe& wanted) {
    KpxFixture fixture;
    std::string error;
    EXPECT_TRUE(BuildKpxFixture(wanted, fixture, &error)) << error;
    return fixture;
}

// The data of a maker-note entry of a fixture (little-endian, offsets from the file start).
size_t MakerData(const KpxFixture& f, uint16_t tag) {
    const size_t at = FindEntry(f.bytes, f.layout.makerNote, tag);
    EXPECT_NE(at, 0u) << tag;
    return at ? Get32LE(f.bytes, at + 8) : 0;
}

TEST_F(PropertyReaderTest, KpxFactsFromTheFixtureBuilder) {
    KpxFixtureRecipe wanted = ReferenceKpxRecipe(64, 48);
    wanted.versions.resize(2);
    wanted.orientation = 1;
    const KpxFixture fixture = Kpx(wanted);
    XpImagePropertyReader reader;
    ASSERT_TRUE(reader.Open(Write("raw.KPX", fixture.bytes).c_str()));
    EXPECT_EQ(reader.GetFileType(), 0x10030402);
    EXPECT_EQ(reader.GetModelName(), "TQ-300");
    EXPECT_EQ(reader.GetSize(false), XpSizeTemplate<long>(64, 48));
    EXPECT_GE(reader.GetOrientation(), 1);
    EXPECT_LE(reader.GetOrientation(), 8);
    EXPECT_EQ(DateText(reader.GetDateTimeOriginal()), "2026:01:02 10:20:30");
    EXPECT_EQ(DateText(reader.GetDateTime()), "2026:01:02 10:20:30");
    const auto* helper = static_cast<const XpImagePropertyHelperRAW*>(reader.GetHelper());
    EXPECT_EQ(helper->GetImageCount(), 2);
    EXPECT_EQ(helper->GetThumbnails().size(), 2u);
    EXPECT_EQ(helper->GetDngPrivateOffset(), fixture.layout.privateIfd);
    EXPECT_EQ(helper->GetRawDirectoryOffset(), fixture.settingsOffset);
    EXPECT_EQ(helper->GetRating(), 0);
    // The builder writes an empty lens record and lens id 0.
    EXPECT_EQ(reader.GetLensName(), "");
    EXPECT_EQ(helper->GetLensCode(), 0);

    // Without stored versions there is one image.
    ASSERT_TRUE(reader.Open(Write("plain.kpx", Kpx(ReferenceKpxRecipe(32, 24)).bytes).c_str()));
    EXPECT_EQ(reader.GetHelper()->GetImageCount(), 1);

    // The same bytes as another raw family: no private IFD is read.
    ASSERT_TRUE(reader.Open(Write("raw.qm2", fixture.bytes).c_str()));
    EXPECT_EQ(reader.GetFileType(), kXpFileTypeQm2);
    EXPECT_EQ(reader.GetHelper()->GetImageCount(), 1);
    EXPECT_EQ(reader.GetSize(false), XpSizeTemplate<long>(64, 48));
}

TEST_F(PropertyReaderTest, FirstGenerationKpxKeepsItsTypeAndOneImage) {
    KpxFixtureRecipe wanted = ReferenceKpxRecipe(32, 24);
    wanted.software = "TK-100 v1.02";
    wanted.versions.resize(3);
    XpImagePropertyReader reader;
    ASSERT_TRUE(reader.Open(Write("old.kpx", Kpx(wanted).bytes).c_str()));
    EXPECT_EQ(reader.GetFileType(), kXpFileTypeKpx);
    EXPECT_EQ(reader.GetHelper()->GetImageCount(), 1);
}

TEST_F(PropertyReaderTest, KpxSizeFromTheMakerNoteOrTheModel) {
    struct Case {
        const char* model;
        uint32_t height, width;  // 0: the size entry is renamed away
        long expectWidth, expectHeight;
    } cases[] = {
        {"TQ-300", 2760, 4912, 4912, 3264},
        {"TQ-300", 2000, 3000, 3000, 2000},
        {"TQ-203", 0, 0, 3888, 2592},
        {"tq-201", 0, 0, 3264, 2448},
        {"TQ-202", 0, 0, 3072, 2304},
        {"TK-100", 0, 0, 3872, 2592},
        {"TQ-203", 0, 100, 3888, 2592},  // a zero extent does not count
        {"TQ-999", 0, 0, 1500, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        KpxFixtureRecipe wanted = ReferenceKpxRecipe(32, 24);
        wanted.modelName = c.model;
        KpxFixture f = Kpx(wanted);
        const size_t entry = FindEntry(f.bytes, f.layout.makerNote, 0xB02B);
        ASSERT_NE(entry, 0u);
        if (c.width == 0 && c.height == 0) {
            f.bytes[entry] = 0x2F;  // 0xB02F: not an entry the reader wants
        } else {
            Put32LE(f.bytes, MakerData(f, 0xB02B), c.height);
            Put32LE(f.bytes, MakerData(f, 0xB02B) + 4, c.width);
        }
        XpImagePropertyReader reader;
        ASSERT_TRUE(reader.Open(Write("size.kpx", f.bytes).c_str()));
        EXPECT_EQ(reader.GetSize(false), XpSizeTemplate<long>(c.expectWidth, c.expectHeight));
    }
}

TEST_F(PropertyReaderTest, KpxLensFromTheMakerNote) {
    KpxFixture f = Kpx(ReferenceKpxRecipe(32, 24));
    const size_t record = MakerData(f, 0xB02A);
    for (int i = 0; i < 8; ++i) f.bytes[record + i] = kRecord[i];
    Put32LE(f.bytes, FindEntry(f.bytes, f.layout.makerNote, 0xB027) + 8, 1280);
    XpImagePropertyReader reader;
    ASSERT_TRUE(reader.Open(Write("lens.kpx", f.bytes).c_str()));
    EXPECT_EQ(reader.GetLensName(), "LX 18-55mm F3.5-5.6 UWB");
    EXPECT_EQ(reader.GetHelper()->GetLensCode(), 1280);
}

}  // namespace

namespace {

// Thumbnails come from the image readers; whatever they can decode, the slots match the images
// and a JPEG's thumbnail fits 160 x 120.
TEST_F(PropertyReaderTest, ThumbnailSlotsMatchTheImages) {
    CameraRecipe r;
    const std::string jpegPath = CameraJpegFile(r, "thumb.jpg", 320, 200);
    XpImagePropertyReader reader;
    ASSERT_TRUE(reader.Open(jpegPath.c_str()));
    XpImagePropertyHelper* helper = reader.GetHelper();
    EXPECT_TRUE(helper->LoadThumbnail(jpegPath.c_str()));
    ASSERT_EQ(helper->GetThumbnails().size(), 1u);
    if (const XpSharedPtr<XpPixmapBase>& thumb = helper->GetThumbnails()[0]) {
        EXPECT_LE(thumb->GetWidth(), 160);
        EXPECT_LE(thumb->GetHeight(), 120);
    }
    // A file that is gone cannot give a thumbnail.
    XpImagePropertyReader other;
    ASSERT_TRUE(other.Open(jpegPath.c_str()));
    EXPECT_FALSE(other.GetHelper()->LoadThumbnail((m_dir.Path() + "/gone.jpg").c_str()));

    vexo_quenor::fixture::KpxFixtureRecipe wanted = vexo_quenor::fixture::ReferenceKpxRecipe(32, 24);
    wanted.versions.resize(2);
    const std::string kpxPath = Write("thumb.kpx", Kpx(wanted).bytes);
    ASSERT_TRUE(reader.Open(kpxPath.c_str()));
    helper = reader.GetHelper();
    (void)helper->LoadThumbnail(kpxPath.c_str());
    EXPECT_EQ(helper->GetThumbnails().size(), 2u);
}

}  // namespace

namespace {

// Without a baseline frame header (here: the frame marked progressive) the tags still count and
// the size is the decoder's, when the decoder can tell it.
TEST_F(PropertyReaderTest, FrameWithoutBaselineHeaderTakesTheDecodersSize) {
    CameraRecipe r;
    std::vector<uint8_t> bytes = CameraJpeg(32, 16, {{0xE1, ExifSegment(BuildCameraTiff(r))}});
    size_t patched = 0;
    for (size_t i = 2; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            bytes[i + 1] = 0xC2;
            ++patched;
            break;
        }
    }
    ASSERT_EQ(patched, 1u);
    const std::string path = Write("progressive.jpg", bytes);
    XpSizeTemplate<long> decoderSize;
    const bool decoderKnows =
        XpImageIo::CreateFromPath(path.c_str())->GetStoredSize(path.c_str(), &decoderSize) == 0;
    XpImagePropertyReader reader;
    EXPECT_EQ(reader.Open(path.c_str()), decoderKnows);
    EXPECT_EQ(reader.GetSize(false), decoderKnows ? decoderSize : XpSizeTemplate<long>());
    EXPECT_EQ(reader.GetOrientation(), 6);
    EXPECT_EQ(reader.GetModelName(), "TQ-300");
    EXPECT_EQ(DateText(reader.GetDateTimeOriginal()), "2020:01:02 03:04:05");
}

}  // namespace

namespace {

using imageio_test::DataDir;
using imageio_test::Quote;
using imageio_test::ToolAvailable;

XpImageMark MarkOf(const std::string& path) {
    XpImagePropertyReader reader;
    if (!reader.Open(path.c_str())) return {};
    return reader.GetHelper()->GetImageMark();
}

std::string CaptureTimeOf(const std::string& path) {
    XpImagePropertyReader reader;
    if (!reader.Open(path.c_str())) return {};
    return reader.GetHelper()->GetCaptureTime().GetBuffer();
}

// A picture's image mark is its image data's: the tools that rewrite tags
// (a camera clock corrected, a rating, a date set) leave it as it was, while
// it tells two pictures apart, and a picture still being written has none.
TEST_F(PropertyReaderTest, ImageMarkStaysThroughTagEditsAndTellsPicturesApart) {
    const std::vector<std::string> cameras = {"Canon_40D.jpg", "Nikon_D70.jpg", "Olympus_C8080WZ.jpg"};
    std::vector<XpImageMark> marks;
    for (const std::string& name : cameras) {
        SCOPED_TRACE(name);
        const std::string path = m_dir.Path() + "/" + name;
        ASSERT_TRUE(WriteFileBytes(path, imageio_fixture::ReadFileBytes(DataDir() + "/" + name)));
        const XpImageMark mark = MarkOf(path);
        ASSERT_TRUE(mark.Known());
        marks.push_back(mark);
        // Every way the usual tools rewrite a picture's tags: a new file with
        // the tags grown or shrunk, the same file rewritten in place.
        const std::string taken = CaptureTimeOf(path);
        const char* edits[] = {
            "exiftool -q -q -m -overwrite_original '-AllDates+=1:00' ",
            "exiftool -q -q -m -overwrite_original_in_place '-AllDates-=0:0:0 0:30:00' ",
            "exiftool -q -q -m -overwrite_original -Artist='A much longer name than the camera wrote' -Rating=4 ",
            "exiv2 -q -a +1 adjust ",
        };
        for (const char* edit : edits) {
            SCOPED_TRACE(edit);
            const std::string command = std::string(edit) + Quote(path);
            if (!ToolAvailable(command.substr(0, command.find(' ')))) continue;
            ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0);
            EXPECT_EQ(MarkOf(path), mark);
        }
        EXPECT_NE(CaptureTimeOf(path), taken);  // the clock was corrected: the tags alone no longer tell it
        // A picture still being written ends before its image does.
        const std::vector<uint8_t> whole = imageio_fixture::ReadFileBytes(path);
        const std::string partial = m_dir.Path() + "/partial.jpg";
        ASSERT_TRUE(WriteFileBytes(partial, std::vector<uint8_t>(whole.begin(), whole.end() - 4096)));
        EXPECT_FALSE(MarkOf(partial).Known());
    }
    EXPECT_FALSE(marks[0] == marks[1]);
    EXPECT_FALSE(marks[1] == marks[2]);

    // Two pictures of one size that differ in one sample: a burst.
    vexo_quenor::fixture::TiffPictureRecipe tiff;
    tiff.width = 256;
    tiff.height = 64;
    tiff.rowsPerStrip = 8;
    tiff.exif = true;
    const std::string a = Write("a.tif", vexo_quenor::fixture::MakeTiffPicture(tiff));
    tiff.samples.resize(size_t{tiff.width} * tiff.height * 3);
    for (uint32_t i = 0; i < tiff.samples.size(); ++i)
        tiff.samples[i] = vexo_quenor::fixture::TiffPictureSample(i / 3 % tiff.width, i / 3 / tiff.width, i % 3, 8);
    tiff.samples[tiff.samples.size() / 2] ^= 1;
    const std::string b = Write("b.tif", vexo_quenor::fixture::MakeTiffPicture(tiff));
    ASSERT_EQ(imageio_fixture::ReadFileBytes(a).size(), imageio_fixture::ReadFileBytes(b).size());
    ASSERT_TRUE(MarkOf(a).Known());
    EXPECT_FALSE(MarkOf(a) == MarkOf(b));
    const XpImageMark before = MarkOf(a);
    if (ToolAvailable("exiftool")) {
        ASSERT_EQ(std::system(("exiftool -q -q -m -overwrite_original -DateTimeOriginal='2024:05:01 12:00:00' " +
                               Quote(a) + " >/dev/null 2>&1").c_str()),
                  0);
        EXPECT_EQ(MarkOf(a), before);
    }

    // A raw file: its sensor data, whatever versions and tags it holds.
    vexo_quenor::fixture::KpxFixtureRecipe raw = vexo_quenor::fixture::ReferenceKpxRecipe(64, 48);
    const XpImageMark plain = MarkOf(Write("plain.kpx", Kpx(raw).bytes));
    ASSERT_TRUE(plain.Known());
    raw.versions.resize(2);
    raw.dateTimeOriginal = "2026:01:02 11:20:30";
    EXPECT_EQ(MarkOf(Write("versions.kpx", Kpx(raw).bytes)), plain);
    raw.mosaic.samples[raw.mosaic.samples.size() / 2] ^= 1;
    EXPECT_FALSE(MarkOf(Write("other.kpx", Kpx(raw).bytes)) == plain);

    // Image data that does not lie in the file marks nothing.
    std::vector<uint8_t> broken = vexo_quenor::fixture::MakeTiffPicture(tiff);
    broken.resize(broken.size() - 10);
    EXPECT_FALSE(MarkOf(Write("short.tif", broken)).Known());
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Pictures that differ in one band: the mark tells them apart

enum class Ground { kBordered, kWhite, kPage };
enum class Band { kTop, kMiddle, kBottom, kLeft, kRight };
constexpr Ground kGrounds[] = {Ground::kBordered, Ground::kWhite, Ground::kPage};
constexpr Band kBands[] = {Band::kTop, Band::kMiddle, Band::kBottom, Band::kLeft, Band::kRight};

std::string NameOf(Ground g, Band b, bool whole) {
    static const char* const grounds[] = {"bordered", "white ground", "page scan"};
    static const char* const bands[] = {"top", "middle", "bottom", "left", "right"};
    return std::string(grounds[int(g)]) + ", " + bands[int(b)] +
           (whole ? " (across the picture)" : "");
}

uint32_t Hash(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^
                 (c + 0x165667B1u) * 0xC2B2AE3Du ^ (d + 0x27D4EB2Fu) * 0x2C1B3C6Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 13;
    return h;
}

// Samples row by row, pixel by pixel, channel by channel.
struct Picture {
    uint32_t width = 0, height = 0, channels = 3, bits = 8;
    std::vector<uint16_t> samples;
    uint16_t& At(uint32_t x, uint32_t y, uint32_t c) {
        return samples[(size_t{y} * width + x) * channels + c];
    }
    uint16_t At(uint32_t x, uint32_t y, uint32_t c) const {
        return samples[(size_t{y} * width + x) * channels + c];
    }
};

// The value of the ground at a pixel, 0 to 1, with the grain of a camera or
// a scanner of its own (`seed`).
double GroundLevel(Ground g, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint32_t c,
                   uint32_t seed) {
    const double grain = (Hash(seed, x, y, c) % 1001) / 1000.0 - 0.5;
    switch (g) {
        case Ground::kBordered: {
            // A photograph inside a flat mount.
            const uint32_t border = std::min(w, h) / 8;
            if (x < border || x >= w - border || y < border || y >= h - border) return 0.93;
            return 0.45 + 0.25 * ((x * 3 + c * 50) % 200 / 100.0 - 1) * (y * 2 % 160 / 80.0 - 1) +
                   0.12 * grain;
        }
        case Ground::kWhite:
            // A product in the middle, the ground white as the camera clips it.
            if (x >= w / 3 && x < 2 * w / 3 && y >= h / 4 && y < 3 * h / 4)
                return 0.35 + 0.15 * ((x / 5 + y / 3 + c) % 4) / 3.0 + 0.05 * grain;
            return 1.0;
        case Ground::kPage: {
            // Lines of words in ink on paper.
            const uint32_t line = std::max(3u, h / 24);
            const bool text = y >= h / 12 && y < h - h / 12 && x >= w / 10 && x < w - w / 10 &&
                              y % line < line * 3 / 5;
            const bool word = Hash(seed + 1, x / 6, y / line, 0) % 4 != 0;
            if (text && word && Hash(seed + 2, x, y, 0) % 3 == 0) return 0.1;
            return 0.96 + 0.02 * grain;
        }
    }
    return 0;
}

uint16_t Quantized(double level, uint32_t bits) {
    const double most = double((1u << bits) - 1);
    return uint16_t(std::lround(std::clamp(level, 0.0, 1.0) * most));
}

Picture Scene(Ground g, uint32_t w, uint32_t h, uint32_t channels, uint32_t bits) {
    Picture p{w, h, channels, bits, std::vector<uint16_t>(size_t{w} * h * channels)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < channels; ++c)
                p.At(x, y, c) = Quantized(GroundLevel(g, w, h, x, y, c, 1), bits);
    return p;
}

// The picture with another in one band of 1/32 of its height or width: in
// its part of the picture (inside the mount, across the product, in the
// lines of text: another burst frame, another object, other words), or
// (whole) every sample across the whole picture a level or two off.
Picture Differ(const Picture& a, Ground g, Band band, bool whole) {
    Picture b = a;
    const uint32_t w = a.width, h = a.height;
    const uint32_t tall = (h + 31) / 32, wide = (w + 31) / 32;
    // The part of the picture the ground's content takes.
    uint32_t x0 = 0, x1 = w, y0 = 0, y1 = h;
    if (!whole) {
        switch (g) {
            case Ground::kBordered:
                x0 = y0 = std::min(w, h) / 8, x1 = w - x0, y1 = h - y0;
                break;
            case Ground::kWhite:
                x0 = w / 3, x1 = 2 * w / 3, y0 = h / 4, y1 = 3 * h / 4;
                break;
            case Ground::kPage:
                x0 = w / 10, x1 = w - w / 10, y0 = h / 12, y1 = h - h / 12;
                break;
        }
        // An object on a white ground may stand in any band of it.
        if (g == Ground::kWhite && (band == Band::kTop || band == Band::kBottom)) y0 = 0, y1 = h;
        if (g == Ground::kWhite && (band == Band::kLeft || band == Band::kRight)) x0 = 0, x1 = w;
    }
    // The bands next to the edges and to the centre, as the first and last
    // rows or columns and the centre are not where pictures differ most.
    switch (band) {
        case Band::kTop:
            y0 += tall, y1 = y0 + tall;
            break;
        case Band::kMiddle:
            y0 = h / 2 + tall / 2, y1 = y0 + tall;
            break;
        case Band::kBottom:
            y0 = y1 - 2 * tall, y1 = y0 + tall;
            break;
        case Band::kLeft:
            x0 += wide, x1 = x0 + wide;
            break;
        case Band::kRight:
            x0 = x1 - 2 * wide, x1 = x0 + wide;
            break;
    }
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x)
            for (uint32_t c = 0; c < a.channels; ++c) {
                uint16_t& v = b.At(x, y, c);
                if (whole) {
                    const uint32_t step = 1 + Hash(9, x, y, c) % 2;
                    v = uint16_t(v >= step ? v - step : v + step);
                } else if (g == Ground::kWhite) {
                    v = Quantized(0.5 + 0.2 * ((x / 3 + y / 4 + c) % 3) / 2.0, a.bits);
                } else {
                    v = Quantized(GroundLevel(g, w, h, x, y, c, 2), a.bits);
                }
            }
    return b;
}

// A picture's samples as a file stores them, and where.
struct Stored {
    std::vector<uint8_t> bytes;
    std::vector<XpImageSpan> spans;
    XpImageLayout layout;
};

enum class Storage { kStrips, kTiles, kSensor, kPackBits };

struct LayoutCase {
    const char* what;
    Storage storage;
    uint32_t width, height, channels, bits;
    uint32_t rows = 0;  // rows a strip, or the tile's height and width
    bool planar = false;
    // Each sampled row is read whole: a difference in any part of a band tells.
    bool wholeRows = true;
};

// PackBits, a row at a time: runs of two or more, else literals.
void PackBits(const std::vector<uint8_t>& row, std::vector<uint8_t>* out) {
    for (size_t i = 0; i < row.size();) {
        size_t run = 1;
        while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
        if (run >= 2) {
            out->push_back(uint8_t(257 - run));
            out->push_back(row[i]);
            i += run;
            continue;
        }
        size_t literal = 1;
        while (i + literal < row.size() && literal < 128 &&
               !(i + literal + 1 < row.size() && row[i + literal] == row[i + literal + 1]))
            ++literal;
        out->push_back(uint8_t(literal - 1));
        out->insert(out->end(), row.begin() + long(i), row.begin() + long(i + literal));
        i += literal;
    }
}

// The picture stored as the case says: its spans after a header, in the
// file's order or (moved) the last first with other gaps, as a tag editor
// may leave them.
Stored Store(const Picture& p, const LayoutCase& c, bool moved = false) {
    const uint32_t planes = c.planar ? p.channels : 1;
    const uint32_t perPixel = c.planar ? 1 : p.channels;
    const uint32_t bytesPer = p.bits / 8;
    const bool tiled = c.storage == Storage::kTiles;
    const uint32_t rps = c.storage == Storage::kSensor ? p.height : c.rows;
    Stored s;
    s.layout.width = p.width;
    s.layout.height = p.height;
    s.layout.planes = planes;
    s.layout.rowsPerStrip = tiled || c.storage == Storage::kSensor ? 0 : rps;
    s.layout.tileWidth = s.layout.tileHeight = tiled ? c.rows : 0;
    s.layout.rowBytes = c.storage == Storage::kPackBits
                            ? 0
                            : uint64_t{tiled ? c.rows : p.width} * perPixel * bytesPer;
    // Samples of one plane's row from x0 to x1 (0 beyond the picture, as tiles are padded).
    std::vector<uint8_t> plain;
    const auto row = [&](uint32_t plane, uint32_t y, uint32_t x0, uint32_t x1,
                         std::vector<uint8_t>* out) {
        for (uint32_t x = x0; x < x1; ++x)
            for (uint32_t k = 0; k < perPixel; ++k) {
                const uint16_t v =
                    x < p.width && y < p.height ? p.At(x, y, c.planar ? plane : k) : 0;
                out->push_back(uint8_t(v));
                if (bytesPer == 2) out->push_back(uint8_t(v >> 8));
            }
    };
    const uint32_t across = tiled ? (p.width + c.rows - 1) / c.rows : 1;
    const uint32_t down = (p.height + rps - 1) / rps;
    const auto chunk = [&](size_t i, std::vector<uint8_t>* out) {
        const uint32_t plane = uint32_t(i / (size_t{across} * down));
        const uint32_t within = uint32_t(i % (size_t{across} * down));
        const uint32_t y0 = within / across * rps, x0 = within % across * c.rows;
        const uint32_t y1 = tiled ? y0 + rps : std::min(p.height, y0 + rps);
        for (uint32_t y = y0; y < y1; ++y) {
            if (tiled) {
                row(plane, y, x0, x0 + c.rows, out);
            } else if (c.storage != Storage::kPackBits) {
                row(plane, y, 0, p.width, out);
            } else {
                plain.clear();
                row(plane, y, 0, p.width, &plain);
                PackBits(plain, out);
            }
        }
    };
    const size_t count = size_t{planes} * across * down;
    s.bytes.reserve(64 + 8 * count +
                    size_t{across} * c.rows * down * rps * p.channels * bytesPer * 2);
    s.bytes.assign(64, 0x5A);
    s.spans.resize(count);
    for (size_t n = 0; n < count; ++n) {
        const size_t i = moved ? count - 1 - n : n;
        s.bytes.insert(s.bytes.end(), moved ? 3 + n % 5 : 0, 0xEE);
        const size_t at = s.bytes.size();
        chunk(i, &s.bytes);
        s.spans[i] = {at, s.bytes.size() - at};
    }
    return s;
}

struct Reads {
    size_t bytes = 0;
    size_t calls = 0;
    std::vector<XpImageSpan> runs;   // each read
    std::vector<XpImageSpan> ahead;  // the runs told before the reads
};

XpImageMark MarkOf(const Stored& s, size_t budget, Reads* reads = nullptr) {
    return XpMarkImageData(
        s.spans, s.layout,
        [&](uint64_t at, void* buffer, size_t count) {
            if (at > s.bytes.size() || count > s.bytes.size() - at) return false;
            std::memcpy(buffer, s.bytes.data() + at, count);
            if (reads) {
                reads->bytes += count;
                ++reads->calls;
                if (!reads->runs.empty() &&
                    reads->runs.back().offset + reads->runs.back().length == at)
                    reads->runs.back().length += count;
                else
                    reads->runs.push_back({at, count});
            }
            return true;
        },
        budget,
        [&](const std::vector<XpImageSpan>& runs) {
            if (reads) reads->ahead = runs;
        });
}

// Every layout of samples stored as they are, and PackBits, with a budget
// far below the picture (as 1 MiB is below a camera's): two pictures that
// differ in a band of 1/32 of the height or width, at its top, middle,
// bottom, left or right, on a mount, a white ground or a page, get marks of
// their own; the same picture stored elsewhere in its file keeps its mark;
// no more than the budget is read.
TEST(ImageMark, PicturesThatDifferInABandGetMarksOfTheirOwnInEveryLayout) {
    constexpr size_t kBudget = 16 * 1024;
    const LayoutCase cases[] = {
        {"8-bit RGB in strips of 5 rows", Storage::kStrips, 64, 160, 3, 8, 5},
        {"16-bit RGB a row a strip", Storage::kStrips, 64, 160, 3, 16, 1},
        {"8-bit RGB in planes, strips of 16 rows", Storage::kStrips, 64, 160, 3, 8, 16, true},
        {"16-bit raw sensor rows", Storage::kSensor, 240, 120, 1, 16},
        {"PackBits, a row a strip", Storage::kPackBits, 64, 160, 3, 8, 1},
        {"8-bit RGB wide rows in one strip", Storage::kStrips, 320, 100, 3, 8, 100, false, false},
        {"16-bit RGB wide rows in strips of 8", Storage::kStrips, 320, 100, 3, 16, 8, false, false},
        {"8-bit RGB in tiles of 16", Storage::kTiles, 320, 100, 3, 8, 16, false, false},
        {"16-bit grey in planes of tiles of 32", Storage::kTiles, 320, 100, 1, 16, 32, true, false},
        {"8-bit RGB in planes of tiles of 16", Storage::kTiles, 200, 100, 3, 8, 16, true, false},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const Ground g : kGrounds) {
            const Picture a = Scene(g, c.width, c.height, c.channels, c.bits);
            const Stored stored = Store(a, c);
            Reads reads;
            const XpImageMark mark = MarkOf(stored, kBudget, &reads);
            ASSERT_TRUE(mark.Known());
            EXPECT_LE(reads.bytes, kBudget);
            EXPECT_LE(reads.calls, 192u);
            // What is told ahead is what is read, in that order.
            ASSERT_EQ(reads.runs.size(), reads.ahead.size());
            for (size_t i = 0; i < reads.runs.size(); ++i) {
                EXPECT_EQ(reads.runs[i].offset, reads.ahead[i].offset);
                EXPECT_EQ(reads.runs[i].length, reads.ahead[i].length);
            }
            EXPECT_EQ(MarkOf(Store(a, c, true), kBudget), mark) << "stored elsewhere in its file";
            for (const Band band : kBands) {
                for (const bool whole : {false, true}) {
                    if (!whole && !c.wholeRows) continue;
                    SCOPED_TRACE(NameOf(g, band, whole));
                    const Picture b = Differ(a, g, band, whole);
                    ASSERT_NE(a.samples, b.samples);
                    EXPECT_NE(MarkOf(Store(b, c), kBudget), mark);
                }
            }
        }
    }
}

// Where a JPEG's scans start (its first start-of-scan marker); 0 when it has none.
size_t ScanStart(const std::vector<uint8_t>& jpeg) {
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        if (jpeg[at + 1] == 0xDA) return at;
        at += 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    }
    return 0;
}

bool WritePpm(const std::string& path, const Picture& p) {
    std::vector<uint8_t> bytes;
    const std::string head =
        "P6 " + std::to_string(p.width) + " " + std::to_string(p.height) + " 255\n";
    bytes.assign(head.begin(), head.end());
    for (const uint16_t v : p.samples) bytes.push_back(uint8_t(v));
    return WriteFileBytes(path, bytes);
}

// A JPEG's scans, coded by a real encoder: a change in a band recodes it,
// all but always to another number of bits or bytes, which moves what
// follows (without restart markers, to another bit alignment up to the
// end; with them, whole intervals to other places) or changes the length,
// and a change of the same length lies under a run. Tried with a budget as
// far below the scans as 1 MiB is below a camera's.
TEST_F(PropertyReaderTest, AJpegsScansTellABandApartWithRestartsOrProgressive) {
    if (!ToolAvailable("cjpeg")) GTEST_SKIP() << "cjpeg is not installed";
    constexpr size_t kBudget = 1024;
    const char* const encodings[] = {"-quality 92", "-quality 92 -restart 1",
                                     "-quality 92 -progressive"};
    const auto mark = [&](const std::vector<uint8_t>& jpeg) {
        const size_t scan = ScanStart(jpeg);
        EXPECT_NE(scan, 0u);
        return XpMarkImageData(
            {{scan, jpeg.size() - scan}}, XpImageLayout(),
            [&](uint64_t at, void* buffer, size_t count) {
                std::memcpy(buffer, jpeg.data() + at, count);
                return true;
            },
            kBudget);
    };
    for (const Ground g : kGrounds) {
        // The picture (0) and one for each band, every one in each coding, in one go.
        const Picture a = Scene(g, 320, 240, 3, 8);
        std::string commands = "true";
        const auto name = [&](size_t picture, size_t coding, const char* extension) {
            return m_dir.Path() + "/" + std::to_string(picture) + "-" + std::to_string(coding) +
                   extension;
        };
        for (size_t picture = 0; picture <= std::size(kBands); ++picture) {
            ASSERT_TRUE(WritePpm(name(picture, 0, ".ppm"),
                                 picture == 0 ? a : Differ(a, g, kBands[picture - 1], false)));
            for (size_t coding = 0; coding < std::size(encodings); ++coding)
                commands += " && cjpeg " + std::string(encodings[coding]) + " -outfile " +
                            Quote(name(picture, coding, ".jpg")) + " " +
                            Quote(name(picture, 0, ".ppm"));
        }
        ASSERT_EQ(std::system(commands.c_str()), 0);
        for (size_t coding = 0; coding < std::size(encodings); ++coding) {
            SCOPED_TRACE(encodings[coding]);
            const std::vector<uint8_t> first =
                imageio_fixture::ReadFileBytes(name(0, coding, ".jpg"));
            ASSERT_GT(first.size() - ScanStart(first), 4 * kBudget);
            const XpImageMark before = mark(first);
            for (size_t band = 0; band < std::size(kBands); ++band) {
                SCOPED_TRACE(NameOf(g, kBands[band], false));
                const std::vector<uint8_t> second =
                    imageio_fixture::ReadFileBytes(name(band + 1, coding, ".jpg"));
                ASSERT_NE(first, second);
                EXPECT_NE(mark(second), before);
            }
        }
    }
}

// Pictures of a camera's size in every layout the reader marks, from this
// program's fixtures and from the usual tools (libtiff's tiffcp, cjpeg):
// two that differ in a band get marks of their own, each read from at most
// 1 MiB of its image data; a tool that rewrites tags keeps them.
TEST_F(PropertyReaderTest, CameraSizePicturesOfEveryLayoutTellABandApart) {
    using vexo_quenor::fixture::MakeTiffPicture;
    using vexo_quenor::fixture::TiffPictureRecipe;
    const bool tools = ToolAvailable("tiffcp") && ToolAvailable("cjpeg");
    const auto tiff = [&](const Picture& p, std::optional<uint32_t> rowsPerStrip,
                          const std::string& name) {
        TiffPictureRecipe recipe;
        recipe.width = p.width;
        recipe.height = p.height;
        recipe.bitsPerSample = uint16_t(p.bits);
        recipe.samplesPerPixel = uint16_t(p.channels);
        recipe.rowsPerStrip = rowsPerStrip;
        recipe.exif = true;
        recipe.samples = p.samples;
        return Write(name, MakeTiffPicture(recipe));
    };
    const auto run = [&](const std::string& command) {
        ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    };
    struct Made {
        std::string what, a, b;
    };
    std::vector<Made> made;
    // Each pair of pictures (named a- and b-) in the layouts it is written in.
    const auto pair = [&](Ground g, Band band, const Picture& a, const std::string& stem,
                          const std::function<void(const Picture&, const std::string&)>& write,
                          const std::vector<std::pair<std::string, std::string>>& converted) {
        write(a, "a-" + stem);
        write(Differ(a, g, band, false), "b-" + stem);
        const std::string what = NameOf(g, band, false) + ": ";
        made.push_back({what + stem, m_dir.Path() + "/a-" + stem, m_dir.Path() + "/b-" + stem});
        if (!tools) return;
        for (const auto& [options, name] : converted) {
            for (const char* which : {"a-", "b-"})
                run("tiffcp " + options + " " + Quote(m_dir.Path() + "/" + which + stem) + " " +
                    Quote(m_dir.Path() + "/" + which + name));
            made.push_back({what + name + " (tiffcp " + options + ")", m_dir.Path() + "/a-" + name,
                            m_dir.Path() + "/b-" + name});
        }
    };
    pair(Ground::kWhite, Band::kTop, Scene(Ground::kWhite, 1024, 400, 3, 8), "strips.tif",
         [&](const Picture& p, const std::string& name) { tiff(p, 16, name); },
         {{"-p separate", "planes.tif"}});
    pair(Ground::kBordered, Band::kLeft, Scene(Ground::kBordered, 2000, 351, 3, 8), "photo.tif",
         [&](const Picture& p, const std::string& name) { tiff(p, 8, name); },
         {{"-t -w 128 -l 128", "tiles.tif"}, {"-c lzw", "lzw.tif"}, {"-c zip", "deflate.tif"}});
    pair(Ground::kPage, Band::kBottom, Scene(Ground::kPage, 600, 320, 3, 16), "scan16.tif",
         [&](const Picture& p, const std::string& name) { tiff(p, std::nullopt, name); },
         {{"-c packbits", "packbits.tif"}});
    pair(Ground::kWhite, Band::kMiddle, Scene(Ground::kWhite, 1024, 560, 1, 14), "sensor.kpx",
         [&](const Picture& p, const std::string& name) {
             vexo_quenor::fixture::KpxFixtureRecipe raw = ReferenceKpxRecipe(p.width, p.height);
             raw.mosaic.samples = p.samples;
             Write(name, Kpx(raw).bytes);
         },
         {});
    if (tools) {
        const Picture a = Scene(Ground::kBordered, 1360, 960, 3, 8);
        const Picture b = Differ(a, Ground::kBordered, Band::kRight, false);
        ASSERT_TRUE(WritePpm(m_dir.Path() + "/a.ppm", a));
        ASSERT_TRUE(WritePpm(m_dir.Path() + "/b.ppm", b));
        for (const char* options : {"-quality 98 -sample 1x1", "-quality 98 -sample 1x1 -restart 1",
                                    "-quality 98 -sample 1x1 -progressive"}) {
            const std::string name = "jpeg" + std::to_string(made.size()) + ".jpg";
            for (const char* which : {"a", "b"})
                run(std::string("cjpeg ") + options + " -outfile " +
                    Quote(m_dir.Path() + "/" + which + "-" + name) + " " +
                    Quote(m_dir.Path() + "/" + which + ".ppm"));
            made.push_back({NameOf(Ground::kBordered, Band::kRight, false) + ": cjpeg " + options,
                            m_dir.Path() + "/a-" + name, m_dir.Path() + "/b-" + name});
        }
    }
    std::vector<XpImageMark> marks;
    for (const Made& m : made) {
        SCOPED_TRACE(m.what);
        const XpImageMark a = MarkOf(m.a);
        ASSERT_TRUE(a.Known());
        // More image data than the mark reads: it samples.
        EXPECT_GT(a.length, kXpImageMarkBudget);
        EXPECT_NE(MarkOf(m.b), a);
        marks.push_back(a);
    }
    if (!ToolAvailable("exiftool")) return;
    std::string files;
    for (const Made& m : made)
        if (m.a.find(".kpx") == std::string::npos) files += " " + Quote(m.a);
    run("exiftool -q -q -m -overwrite_original '-AllDates=2024:05:01 12:00:00' -Artist='Someone "
        "else'" +
        files);
    for (size_t i = 0; i < made.size(); ++i) EXPECT_EQ(MarkOf(made[i].a), marks[i]) << made[i].what;
}

// The rows the mark reads: every band of 1/32 of the picture's height
// holds one read whole (two where they fit), and a row wider than its share
// is read across its whole width within the picture.
TEST(ImageMark, NoBandOfAThirtySecondOfThePictureGoesUnread) {
    constexpr size_t kBudget = 32 * 1024;
    const struct {
        uint32_t width, height;
    } sizes[] = {{16, 1},   {16, 31},  {16, 33},    {8, 100},  {40, 257},
                 {4, 4000}, {600, 97}, {2000, 301}, {9000, 64}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        Picture p{size.width, size.height, 1, 8,
                  std::vector<uint16_t>(size_t{size.width} * size.height)};
        const Stored s =
            Store(p, {"a row a strip", Storage::kStrips, size.width, size.height, 1, 8, 1});
        std::vector<std::vector<bool>> read(size.height, std::vector<bool>(size.width));
        (void)XpMarkImageData(
            s.spans, s.layout,
            [&](uint64_t at, void*, size_t count) {
                for (uint64_t i = at; i < at + count; ++i) {
                    const uint64_t row = (i - 64) / size.width, column = (i - 64) % size.width;
                    if (row < size.height) read[row][column] = true;
                }
                return true;
            },
            kBudget);
        const size_t total = size_t{size.width} * size.height;
        // A row wider than a 32nd of the budget is read in part.
        const bool wide = size_t{size.width} * 32 > kBudget;
        const uint32_t band = (size.height + 31) / 32;
        const auto whole = [&](uint32_t y) {
            return std::find(read[y].begin(), read[y].end(), false) == read[y].end();
        };
        const auto touched = [&](uint32_t y) {
            return std::find(read[y].begin(), read[y].end(), true) != read[y].end();
        };
        for (uint32_t y0 = 0; y0 + band <= size.height; ++y0) {
            bool seen = false;
            for (uint32_t y = y0; y < y0 + band && !seen; ++y)
                seen = total > kBudget && wide ? touched(y) : whole(y);
            EXPECT_TRUE(seen) << "rows " << y0 << " to " << y0 + band - 1;
        }
        for (uint32_t x = 0; x < size.width; ++x) {
            bool seen = false;
            for (uint32_t y = 0; y < size.height && !seen; ++y) seen = read[y][x];
            EXPECT_TRUE(seen) << "column " << x;
        }
    }
}

}  // namespace
