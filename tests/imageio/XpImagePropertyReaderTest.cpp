// The quick property readers on small files made here: JPEG and TIFF structures in both byte
// orders, the lens sources in their order, the orientations, damaged pointers, and KPX files
// from the engine's fixture builder.

#include "imageio/properties/XpImagePropertyReader.h"

#include <gtest/gtest.h>

#include <clocale>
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
