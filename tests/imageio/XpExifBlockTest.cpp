// The EXIF block of written JPEG files: what is removed, set and kept from the source's tags,
// the thumbnail in IFD1, the maker note's frame area and shot date, and the block's layout.

#include "imageio/io/XpExifBlock.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "imageio/XpImageStatus.h"
#include "tests/imageio/XpTiffTagTreeSupport.h"
#include "tests/support/ExifFixture.h"
#include "tests/support/JpegProbe.h"

namespace {

using imageio_fixture::BuildExifTiff;
using imageio_fixture::ExifRecipe;
using imageio_fixture::MakerNote;

// Passed to BuildExifBlock by Build. With an empty source the tests expect it back in both tag 305
// and tag 272; a source with its own model keeps that in 272.
constexpr const char* kSoftware = "Tavrin";
// Must name the same moment as PinnedNow, since the tests compare written date tags with this
// text.
constexpr const char* kPinnedDate = "2031:11:05 22:01:02";

// The month is zero-based, so 10 is November, and the year counts from 1900. mktime reads the
// fields as local time, and -1 leaves daylight saving to the library, so no time zone is built
// into the tests.
time_t PinnedNow() {
    struct tm fields = {};
    fields.tm_year = 2031 - 1900;
    fields.tm_mon = 10;
    fields.tm_mday = 5;
    fields.tm_hour = 22;
    fields.tm_min = 1;
    fields.tm_sec = 2;
    fields.tm_isdst = -1;
    return mktime(&fields);
}

// A picture whose luma rises from left to right, neutral chroma.
std::unique_ptr<XpPixmapYCbCr8> Picture(long width, long height, uint8_t luma = 0) {
    // A luma of 0 asks for the gradient, so a uniformly black picture cannot be requested. The
    // pointer runs from one row into the next without a stride, which relies on rows lying back to
    // back at three bytes per pixel.
    auto pixmap = std::make_unique<XpPixmapYCbCr8>();
    if (pixmap->Create(width, height) != kXpPixmapOk) return nullptr;
    uint8_t* p = pixmap->GetData();
    for (long y = 0; y < height; ++y) {
        for (long x = 0; x < width; ++x, p += 3) {
            // For a width of 64 the left column gets 40, column 32 gets 40 + 5440 / 63 = 126 and
            // the right column 210. The lower bound of 1 on the divisor keeps a picture one pixel
            // wide from dividing by zero.
            p[0] = luma ? luma : static_cast<uint8_t>(40 + 170 * x / std::max<long>(width - 1, 1));
            p[1] = 128;
            p[2] = 128;
        }
    }
    return pixmap;
}

// Builds the source tags by writing the recipe as a TIFF stream and reading it back in raw mode,
// whereas Build rereads its result in standard mode. Ownership of the tree moves from ReadTree's
// result to the shared pointer.
XpSharedPtr<XpTiffTagManager> Tags(const ExifRecipe& recipe) {
    const std::vector<uint8_t> bytes = BuildExifTiff(recipe);
    return XpSharedPtr<XpTiffTagManager>(
        imageio_test::ReadTree(bytes, kXpTagReadModeRaw).release());
}

// The structure has a root but no tags from a source, so what turns up in the block came from the
// writer. A test that needs an IFD adds it through GetRoot.
XpSharedPtr<XpTiffTagManager> EmptyTags() {
    XpSharedPtr<XpTiffTagManager> tags(new XpTiffTagManager());
    tags->Reset();
    return tags;
}

// Copies the contents, so the result stays usable after the memory file is gone, as Build needs
// for its local file.
std::vector<uint8_t> Bytes(const XpMemoryFile& file) {
    const auto* data = static_cast<const uint8_t*>(file.GetData());
    return std::vector<uint8_t>(data, data + file.GetSize());
}

// The outcome of one Build call. The reread tree stays null unless the block was written and then
// read back without error, so tests check it before following it.
struct Built {
    int32_t status = -1;
    std::vector<uint8_t> block;
    std::unique_ptr<XpTiffTagManager> reread;
};

// The switches Build hands on to BuildExifBlock. The defaults describe an unrotated, untrimmed
// sRGB picture with a thumbnail, so each test sets just the one it is about.
struct Options {
    long rotation = 0;
    bool sRGB = true;
    bool dropFrameTags = false;
    bool withThumbnail = true;
};

// Writes the block for the whole picture and parses it again, so that tests judge what a reader
// would find and not the tags in memory. The raw bytes are kept even on failure, next to the
// status.
Built Build(const XpSharedPtr<XpTiffTagManager>& tags, const XpPixmapYCbCr8& picture,
            const Options& o = {}) {
    Built b;
    XpMemoryFile out;
    const XpRectTemplate<long> rect(0, 0, picture.GetWidth(), picture.GetHeight());
    b.status = BuildExifBlock(kSoftware, &out, picture, rect, tags, o.rotation, o.sRGB,
                              o.dropFrameTags, o.withThumbnail);
    b.block = Bytes(out);
    if (b.status == kXpImageOK) {
        bool ok = false;
        // The 6 is the length of the "Exif\0\0" prefix, after which the TIFF structure begins.
        b.reread = imageio_test::ReadTree(b.block, kXpTagReadModeStandard, 6, &ok);
        // A tree that was read with errors is thrown away, so a test stops at its check of reread
        // instead of comparing half a structure.
        if (!ok) b.reread.reset();
    }
    return b;
}

// Flattens the values to numerator, denominator, numerator and so on, unreduced: 350/1 becomes
// {350, 1}. A missing IFD, a missing tag or another type gives an empty list, which fails the
// comparison with an expected value without a crash.
std::vector<uint32_t> Rationals(const XpTiffTagIFD* ifd, uint16_t tag) {
    std::vector<uint32_t> out;
    const XpTiffTagDataBase* value = ifd ? ifd->Find(tag, false) : nullptr;
    if (!value || value->GetType() != kXpTiffTypeRational) return out;
    const auto* r = static_cast<const XpTiffTagDataRational*>(value)->GetValues();
    for (uint32_t i = 0; i < value->GetCount(); ++i) {
        out.push_back(r[i].numerator);
        out.push_back(r[i].denominator);
    }
    return out;
}

// Takes the length from the tag, so zero bytes inside the value survive and a missing terminator
// does no harm. The type is not checked, unlike in Rationals.
std::string Undefined(const XpTiffTagIFD* ifd, uint16_t tag) {
    const XpTiffTagDataBase* value = ifd ? ifd->Find(tag, false) : nullptr;
    if (!value) return "<missing>";
    return std::string(static_cast<const char*>(value->GetData()), value->GetDataSize());
}

// Pins the clock so that written dates can be compared exactly. The clock is set through a static
// call and outlives the test object, so TearDown has to put it back for the tests that follow. The
// ExifBlockRules tests do without this fixture.
class ExifBlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::setlocale(LC_ALL, "C");
        XpDateTime::SetClock(PinnedNow);
    }
    void TearDown() override { XpDateTime::SetClock(nullptr); }
};

// With no source tags, every value checked here is the writer's own. The 64 x 48 picture has the
// thumbnail's 4:3 shape, so scaling by 2.5 fills 160 x 120 exactly.
TEST_F(ExifBlockTest, AnEmptySourceGetsAWholeDescriptionAndAThumbnail) {
    auto picture = Picture(64, 48);
    const Built b = Build(EmptyTags(), *picture);
    ASSERT_EQ(b.status, kXpImageOK);
    ASSERT_GE(b.block.size(), 6u);
    EXPECT_EQ(std::memcmp(b.block.data(), "Exif\0\0", 6), 0);
    // The block is padded to an even length, which is why up to one byte may follow the thumbnail
    // further down.
    EXPECT_EQ(b.block.size() % 2, 0u);
    ASSERT_TRUE(b.reread);
    ASSERT_EQ(b.reread->GetIFDCount(), 2u);

    const XpTiffTagIFD* ifd0 = b.reread->GetIFD(0);
    EXPECT_STREQ(ifd0->GetAscii(kXpTagDateTime, false), kPinnedDate);
    EXPECT_EQ(std::string(ifd0->GetAscii(270, false)), std::string(31, ' '));
    EXPECT_STREQ(ifd0->GetAscii(271, false), "VEXO");
    EXPECT_STREQ(ifd0->GetAscii(272, false), kSoftware);
    EXPECT_STREQ(ifd0->GetAscii(305, false), kSoftware);
    EXPECT_EQ(ifd0->GetShort(kXpTagOrientation, false), 1);
    EXPECT_EQ(Rationals(ifd0, 282), (std::vector<uint32_t>{350, 1}));
    EXPECT_EQ(Rationals(ifd0, 283), (std::vector<uint32_t>{350, 1}));
    EXPECT_EQ(ifd0->GetShort(296, false), 2);
    EXPECT_EQ(ifd0->GetShort(531, false), 2);

    const XpTiffTagIFD* exif = b.reread->GetExifIFD();
    ASSERT_NE(exif, nullptr);
    EXPECT_EQ(Undefined(exif, 0x9000), "0221");
    EXPECT_STREQ(exif->GetAscii(36867, false), kPinnedDate);
    EXPECT_STREQ(exif->GetAscii(36868, false), kPinnedDate);
    // The explicit length of 4 keeps the final zero byte in the comparison; without it the string
    // would end after three bytes.
    EXPECT_EQ(Undefined(exif, 37121), std::string("\1\2\3\0", 4));
    EXPECT_EQ(Undefined(exif, 40960), "0100");
    EXPECT_EQ(exif->GetShort(kXpTagColorSpace, false), 1);
    EXPECT_EQ(exif->GetLong(40962, false), 64u);
    EXPECT_EQ(exif->GetLong(40963, false), 48u);

    // The thumbnail lies where IFD1 says, right after the structure, and is 160 x 120.
    const XpTiffTagIFD* ifd1 = b.reread->GetIFD(1);
    EXPECT_EQ(ifd1->GetShort(kXpTagCompression, false), 6);
    EXPECT_EQ(Rationals(ifd1, 282), (std::vector<uint32_t>{72, 1}));
    // Offsets in the tags count from the TIFF header, which lies 6 bytes into the block, hence the
    // 6 + at in the checks below.
    const uint32_t at = ifd1->GetLong(513, false);
    const uint32_t length = ifd1->GetLong(514, false);
    // Starting the sum with a size_t has it computed in that type. This check must stop the test
    // before the subtractions below, which are unsigned and would wrap if the thumbnail ran past
    // the end.
    ASSERT_LE(size_t{6} + at + length, b.block.size());
    EXPECT_GE(b.block.size() - (6 + at + length), 0u);
    EXPECT_LE(b.block.size() - (6 + at + length), 1u);  // at most the fill byte
    // FF D8 opens a JPEG stream and FF D9 closes it, so these four checks show that offset and
    // length both hit the stream exactly.
    EXPECT_EQ(b.block[6 + at], 0xFF);
    EXPECT_EQ(b.block[6 + at + 1], 0xD8);
    EXPECT_EQ(b.block[6 + at + length - 2], 0xFF);
    EXPECT_EQ(b.block[6 + at + length - 1], 0xD9);
    const imageio_probe::Decoded thumb = imageio_probe::Decode(b.block, false, 6 + at, 6 + at + length);
    ASSERT_TRUE(thumb.ok) << thumb.error;
    EXPECT_EQ(thumb.width, 160);
    EXPECT_EQ(thumb.height, 120);
}

TEST_F(ExifBlockTest, PointerTagsWithStaleCountsStillLeadToTheThumbnail) {
    // A sub-IFD pointer whose count names more IFDs than it holds (as read from a file whose
    // second offset led nowhere) is written with the count of its IFDs; the thumbnail offset
    // must be measured the same way.
    struct Case {
        const char* what;
        uint16_t tag;
        bool inExif;
    };
    const Case cases[] = {
        {"Exif IFD", kXpTagExifIFD, false},
        {"GPS IFD", 34853, false},
        {"interoperability IFD", kXpTagInteropIFD, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto tags = EmptyTags();
        auto* ifd0 = new XpTiffTagIFD();
        tags->GetRoot()->AddIFD(ifd0);
        XpTiffTagIFD* parent = ifd0;
        // The interoperability pointer belongs inside the Exif IFD, so that IFD is built first.
        // Its own list is synchronised, which leaves the list under test as the one with a wrong
        // count.
        if (c.inExif) {
            auto* exifList = new XpTiffTagDataIFD(kXpTagExifIFD);
            parent = new XpTiffTagIFD();
            exifList->AddIFD(parent);
            exifList->SyncCount();
            ifd0->SetTag(exifList);
        }
        // Declares 3 IFDs, but one is added and SyncCount is left out on purpose. Three offsets
        // take 12 bytes and would be stored outside the tag entry, while a single one fits inside
        // it, so measuring with the stale count would put the thumbnail offset too far back.
        auto* stale = new XpTiffTagDataIFD(c.tag, 3);
        auto* sub = new XpTiffTagIFD();
        sub->AddShort(1, 7);
        stale->AddIFD(sub);
        parent->SetTag(stale);

        auto picture = Picture(64, 48);
        const Built b = Build(tags, *picture);
        const XpTiffTagIFD* ifd1 = b.reread ? b.reread->GetIFD(1) : nullptr;
        // Reports and moves on instead of asserting, so that a failure for one pointer tag does
        // not hide the results for the others.
        if (b.status != kXpImageOK || !ifd1) {
            ADD_FAILURE() << "no block with IFD1: " << std::hex << b.status;
            continue;
        }
        const uint32_t at = ifd1->GetLong(513, false);
        const uint32_t length = ifd1->GetLong(514, false);
        // Has to come before the block is indexed: with a wrong offset the bytes below would be
        // read from beyond the vector.
        if (size_t{6} + at + length > b.block.size()) {
            ADD_FAILURE() << "the thumbnail runs " << 6 + at + length - b.block.size()
                          << " bytes past the block";
            continue;
        }
        EXPECT_EQ(b.block[6 + at], 0xFF);
        EXPECT_EQ(b.block[6 + at + 1], 0xD8);
        EXPECT_EQ(b.block[6 + at + length - 1], 0xD9);
        const imageio_probe::Decoded thumb =
            imageio_probe::Decode(b.block, false, 6 + at, 6 + at + length);
        EXPECT_TRUE(thumb.ok) << thumb.error;
    }
}

TEST_F(ExifBlockTest, ColourSpaceDecidesPrimariesGammaAndInteroperability) {
    for (const bool sRGB : {true, false}) {
        SCOPED_TRACE(sRGB ? "sRGB" : "Adobe RGB or with a profile");
        // Built anew in each pass, because BuildExifBlock changes the tags it is given and the
        // first pass would otherwise shape the second.
        auto tags = Tags(ExifRecipe{});
        // A raw file's own colour description, and a stale interoperability index.
        tags->GetIFD(0)->AddRational(318, 1, 3);
        // The value 1/3 matches none of the values expected below, so a source value that was
        // carried over cannot pass for a written one.
        tags->GetIFD(0)->AddRational(319, 1, 3);
        tags->GetIFD(0)->AddRational(529, 1, 3);
        auto picture = Picture(32, 24);
        Options o;
        o.sRGB = sRGB;
        const Built b = Build(tags, *picture, o);
        ASSERT_EQ(b.status, kXpImageOK);
        ASSERT_TRUE(b.reread);
        const XpTiffTagIFD* ifd0 = b.reread->GetIFD(0);
        const XpTiffTagIFD* exif = b.reread->GetExifIFD();
        const XpTiffTagDataBase* interopList = exif->Find(kXpTagInteropIFD, false);
        // The kind of the tag is checked before the cast below, which would otherwise treat
        // another tag class as a list of IFDs.
        ASSERT_TRUE(interopList && interopList->IsSubIfdList());
        const XpTiffTagIFD* interop = static_cast<const XpTiffTagDataIFD*>(interopList)->GetIFD(0);
        ASSERT_NE(interop, nullptr);
        EXPECT_EQ(Undefined(interop, 2), "0100");
        if (sRGB) {
            EXPECT_FALSE(ifd0->Has(318, false));
            EXPECT_FALSE(ifd0->Has(319, false));
            EXPECT_FALSE(ifd0->Has(529, false));
            EXPECT_EQ(exif->GetShort(kXpTagColorSpace, false), 1);
            EXPECT_FALSE(exif->Has(42240, false));
            EXPECT_STREQ(interop->GetAscii(1, false), "R98");
        } else {
            // Rationals compares the fractions as stored, so equal values in another form fail:
            // 22/10 for tag 42240 must not come out as 11/5.
            EXPECT_EQ(Rationals(ifd0, 318), (std::vector<uint32_t>{313, 1000, 329, 1000}));
            EXPECT_EQ(Rationals(ifd0, 319),
                      (std::vector<uint32_t>{64, 100, 33, 100, 21, 100, 71, 100, 15, 100, 6, 100}));
            EXPECT_EQ(Rationals(ifd0, 529), (std::vector<uint32_t>{299, 1000, 587, 1000, 114, 1000}));
            EXPECT_EQ(exif->GetShort(kXpTagColorSpace, false), 0xFFFF);
            EXPECT_EQ(Rationals(exif, 42240), (std::vector<uint32_t>{22, 10}));
            EXPECT_STREQ(interop->GetAscii(1, false), "R03");
        }
    }
}

TEST_F(ExifBlockTest, SourceTagsThatDescribedOtherPixelsGoAndTheRestStays) {
    ExifRecipe recipe;
    recipe.model = "TQ-300";
    auto tags = Tags(recipe);
    XpTiffTagIFD* ifd0 = tags->GetIFD(0);
    // The value 7 is arbitrary; what counts is that these tags are present before the build and
    // gone after it.
    for (uint16_t tag : {256, 257, 273, 279, 34675}) ifd0->AddLong(tag, 7);
    ifd0->AddAscii(270, "A harbour");
    tags->GetExifIFD()->AddUndefined(0xA300, "\3", 1);
    // A third IFD of a raw file.
    auto* extra = new XpTiffTagIFD();
    extra->AddLong(254, 1);
    tags->GetRoot()->AddIFD(extra);

    auto picture = Picture(32, 24);
    const Built b = Build(tags, *picture);
    ASSERT_EQ(b.status, kXpImageOK);
    ASSERT_TRUE(b.reread);
    // One is IFD0 and the other the IFD1 written for the thumbnail, so the third IFD added above
    // has not been carried over.
    EXPECT_EQ(b.reread->GetIFDCount(), 2u);
    const XpTiffTagIFD* out0 = b.reread->GetIFD(0);
    for (uint16_t tag : {256, 257, 273, 279, 34675}) EXPECT_FALSE(out0->Has(tag, false)) << tag;
    EXPECT_STREQ(out0->GetAscii(270, false), "A harbour");
    EXPECT_STREQ(out0->GetAscii(272, false), "TQ-300");
    EXPECT_FALSE(b.reread->GetExifIFD()->Has(0xA300, false));
    // The source's shot date stays; the GPS IFD is carried over.
    EXPECT_STREQ(b.reread->GetExifIFD()->GetAscii(36867, false), "2019:12:31 23:59:58");
    EXPECT_NE(b.reread->GetGPSIFD(), nullptr);
    // The writer's copy never reaches the caller's other structures: the source bytes are
    // untouched by construction, and the copy now says what was written.
    EXPECT_STREQ(tags->GetIFD(0)->GetAscii(kXpTagDateTime, false), kPinnedDate);
}

TEST_F(ExifBlockTest, RotationBecomesTheOrientationOfBothIfds) {
    struct Case {
        long rotation;
        uint16_t ifd0;  // 0: the source's own value (6) stays
        uint16_t ifd1;
    };
    // Rotations 0 to 3 give both IFDs the same code, replacing the source's 6. Rotation 5 tells
    // them apart: IFD0 has 6, equal to the source's value, while IFD1 has 8, the code of rotation
    // 1.
    const Case cases[] = {{0, 1, 1}, {1, 8, 8}, {2, 3, 3}, {3, 6, 6}, {5, 6, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        ExifRecipe recipe;
        recipe.orientation = 6;
        auto picture = Picture(16, 16);
        Options o;
        o.rotation = c.rotation;
        const Built b = Build(Tags(recipe), *picture, o);
        ASSERT_EQ(b.status, kXpImageOK);
        ASSERT_TRUE(b.reread);
        EXPECT_EQ(b.reread->GetIFD(0)->GetShort(kXpTagOrientation, false), c.ifd0);
        EXPECT_EQ(b.reread->GetIFD(1)->GetShort(kXpTagOrientation, false), c.ifd1);
    }
}

// A maker note with the frame area (0x1003), the frame info (0xB02C), the shot information
// (0x3000) recording size w x h, and tags of the original shot's pixels.
XpSharedPtr<XpTiffTagManager> MakerTags(long frameW, long frameH, long shotW, long shotH,
                                        bool bigBlock) {
    ExifRecipe recipe;
    recipe.makerDateCopy = "2020:01:02 03:04:05";
    auto tags = Tags(recipe);
    XpTiffTagIFD* maker = tags->GetMakerNoteIFD();
    auto* frame = new XpTiffTagDataLong(kXpMakerTagFrameArea, 8);
    // The order is flag, width, height, an entry left at 0, left, top, right, bottom. A 40 x 30
    // frame gives {1, 40, 30, 0, 2, 3, 40, 30}, which lies inside the picture.
    const uint32_t values[8] = {1, uint32_t(frameW), uint32_t(frameH), 0, 2, 3, uint32_t(frameW),
                                uint32_t(frameH)};
    std::memcpy(frame->GetValues(), values, sizeof values);
    maker->SetTag(frame);
    maker->AddLong(0xB02C, 1);
    for (uint16_t tag : {2, 0x80, 0x88, 0x89, 0xB02B}) maker->AddLong(tag, 5);
    XpTiffTagDataBase* block = maker->Find(kXpMakerTagDateBlock, false);
    auto* b = static_cast<uint8_t*>(block->GetData());
    // The mark decides the order of the fields as well as that of their bytes. For 40 x 30, the MM
    // form holds width then height, 00 28 00 1E from byte 26 on, and the II form holds height then
    // width, 1E 00 28 00.
    if (bigBlock) {
        b[0] = 'M';
        b[1] = 'M';
        b[26] = uint8_t(shotW >> 8), b[27] = uint8_t(shotW);
        b[28] = uint8_t(shotH >> 8), b[29] = uint8_t(shotH);
    } else {
        b[0] = 'I';
        b[1] = 'I';
        b[26] = uint8_t(shotH), b[27] = uint8_t(shotH >> 8);
        b[28] = uint8_t(shotW), b[29] = uint8_t(shotW >> 8);
    }
    return tags;
}

TEST_F(ExifBlockTest, TheMakerNoteKeepsOnlyWhatStillDescribesThePicture) {
    struct Case {
        const char* name;
        long frameW, frameH, shotW, shotH;
        bool bigBlock;
        bool dropFrameTags;
        bool keepsFrameArea, keepsFrameInfo, keepsShotInfo;
    };
    // The picture is 40 x 30 throughout. The frame area needs a matching size and no trimming, the
    // frame info depends on trimming alone, and the shot information on its recorded size alone.
    // In the last row the II block holds 40 and then 30, so a reader taking width first, as in the
    // MM form, would wrongly see a match and keep it.
    const Case cases[] = {
        {"untrimmed, own size", 40, 30, 40, 30, false, false, true, true, true},
        {"untrimmed, own size, big-endian block", 40, 30, 40, 30, true, false, true, true, true},
        {"trimmed", 40, 30, 40, 30, false, true, false, false, true},
        {"resized", 80, 60, 80, 60, false, false, false, true, false},
        {"resized, big-endian block", 80, 60, 80, 60, true, false, false, true, false},
        {"width and height read crosswise", 40, 30, 30, 40, false, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tags = MakerTags(c.frameW, c.frameH, c.shotW, c.shotH, c.bigBlock);
        auto picture = Picture(40, 30);
        Options o;
        o.dropFrameTags = c.dropFrameTags;
        const Built b = Build(tags, *picture, o);
        ASSERT_EQ(b.status, kXpImageOK);
        ASSERT_TRUE(b.reread);
        const XpTiffTagIFD* maker = b.reread->GetMakerNoteIFD();
        ASSERT_NE(maker, nullptr);
        EXPECT_EQ(maker->Has(kXpMakerTagFrameArea, false), c.keepsFrameArea);
        EXPECT_EQ(maker->Has(0xB02C, false), c.keepsFrameInfo);
        EXPECT_EQ(maker->Has(kXpMakerTagDateBlock, false), c.keepsShotInfo);
        for (uint16_t tag : {2, 0x80, 0x88, 0x89, 0xB02B}) EXPECT_FALSE(maker->Has(tag, false)) << tag;
        // The rating and the maker's own tags stay; the preview entry, which could only
        // point outside the segment, is left out.
        EXPECT_TRUE(maker->Has(kXpMakerTagRating, false));
        EXPECT_FALSE(maker->Has(kXpMakerTagPreview, false));
    }
}

TEST_F(ExifBlockTest, AShotInformationBlockTooShortForSizesIsKept) {
    auto tags = MakerTags(40, 30, 40, 30, false);
    XpTiffTagIFD* maker = tags->GetMakerNoteIFD();
    // The block is 11 bytes long and so ends well before bytes 26 to 29, where the sizes would be.
    maker->AddUndefined(kXpMakerTagDateBlock, "II\0\0\0\0short", 11);
    // No picture here is 999 x 999, yet the answer is false: a block whose size cannot be read
    // does not count as one for another size, and is therefore kept.
    EXPECT_FALSE(IsMakerShotInfoForOtherSize(*maker, 999, 999));
    auto picture = Picture(40, 30);
    const Built b = Build(tags, *picture);
    ASSERT_EQ(b.status, kXpImageOK);
    ASSERT_TRUE(b.reread);
    EXPECT_TRUE(b.reread->GetMakerNoteIFD()->Has(kXpMakerTagDateBlock, false));
}

TEST_F(ExifBlockTest, ALargeMakerNoteOfPlainBytesIsDroppedButOneReadAsAnIfdStays) {
    auto picture = Picture(16, 16);
    {
        auto tags = Tags(ExifRecipe{});
        std::vector<uint8_t> bytes(40000, 0x5A);
        // Puts plain bytes under the maker note tag itself, so there is no IFD to go through entry
        // by entry.
        tags->GetExifIFD()->AddUndefined(kXpTagMakerNote, bytes.data(), uint32_t(bytes.size()));
        const Built b = Build(tags, *picture);
        ASSERT_EQ(b.status, kXpImageOK);
        ASSERT_TRUE(b.reread);
        EXPECT_FALSE(b.reread->GetExifIFD()->Has(kXpTagMakerNote, false));
        // The limit is half the size of the note, so the block cannot contain its bytes, while the
        // thumbnail and the other tags still have room.
        EXPECT_LT(b.block.size(), 20000u);
    }
    {
        auto tags = Tags(ExifRecipe{});
        // The same size as an IFD: one UNDEFINED entry of 40000 bytes inside the maker note.
        std::vector<uint8_t> bytes(40000, 0x5A);
        tags->GetMakerNoteIFD()->AddUndefined(0x4000, bytes.data(), uint32_t(bytes.size()));
        const Built b = Build(tags, *picture);
        ASSERT_EQ(b.status, kXpImageOK);
        ASSERT_TRUE(b.reread);
        ASSERT_NE(b.reread->GetMakerNoteIFD(), nullptr);
        EXPECT_TRUE(b.reread->GetMakerNoteIFD()->Has(0x4000, false));
    }
}

TEST_F(ExifBlockTest, WithoutThumbnailTheBlockHasOnlyIfdZero) {
    auto picture = Picture(16, 16);
    Options o;
    o.withThumbnail = false;
    const Built b = Build(Tags(ExifRecipe{}), *picture, o);
    ASSERT_EQ(b.status, kXpImageOK);
    ASSERT_TRUE(b.reread);
    // The recipe's source is the same default one used elsewhere; just the thumbnail switch
    // differs, and with it IFD1 disappears.
    EXPECT_EQ(b.reread->GetIFDCount(), 1u);
    EXPECT_EQ(b.block.size() % 2, 0u);
}

TEST_F(ExifBlockTest, APortraitThumbnailIsCentredBetweenBlackBars) {
    // 300 x 400 fits into 160 x 120 as 90 x 120: bars of 35 pixels each side.
    auto picture = Picture(300, 400, 220);
    XpMemoryFile out;
    ASSERT_EQ(EncodeExifThumbnail(&out, *picture), kXpImageOK);
    const imageio_probe::Decoded d = imageio_probe::Decode(Bytes(out), true);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.width, 160);
    ASSERT_EQ(d.height, 120);
    // Reads the first of the three samples of a pixel in a picture 160 wide.
    auto luma = [&](int x, int y) { return int(d.samples[(size_t(y) * 160 + x) * 3]); };
    // The picture covers columns 35 to 124. The columns tested stay at least five pixels away from
    // its edges, and the limits of 20 and 200 leave room for the losses of JPEG coding around
    // black and 220.
    for (int y : {0, 60, 119}) {
        EXPECT_LT(luma(10, y), 20) << y;
        EXPECT_LT(luma(30, y), 20) << y;
        EXPECT_GT(luma(40, y), 200) << y;
        EXPECT_GT(luma(119, y), 200) << y;
        EXPECT_LT(luma(130, y), 20) << y;
        EXPECT_LT(luma(150, y), 20) << y;
    }
    // A landscape picture of another aspect: bars above and below.
    auto wide = Picture(400, 100, 220);  // 160 x 40, bars of 40 rows
    // The same memory file is used again. A portrait thumbnail left over in it would be noticed,
    // since its pixel at column 80, row 10 is bright where this one must be dark.
    ASSERT_EQ(EncodeExifThumbnail(&out, *wide), kXpImageOK);
    const imageio_probe::Decoded w = imageio_probe::Decode(Bytes(out), true);
    ASSERT_TRUE(w.ok) << w.error;
    auto wl = [&](int x, int y) { return int(w.samples[(size_t(y) * 160 + x) * 3]); };
    // The picture covers rows 40 to 79, so rows 10 and 110 lie in the bars and row 60 in the
    // picture.
    EXPECT_LT(wl(80, 10), 20);
    EXPECT_GT(wl(80, 60), 200);
    EXPECT_LT(wl(80, 110), 20);
}

TEST(ExifBlockRules, FrameAreaValidity) {
    struct Case {
        const char* name;
        std::vector<uint32_t> values;
        long cx, cy;
        bool valid;
    };
    // Each invalid row differs from the first in one respect. Left and top must be smaller than
    // the width and height, while right and bottom may equal them: for a width of 40, a left of 40
    // fails and a right of 40 passes, but 41 does not.
    const Case cases[] = {
        {"whole frame", {1, 40, 30, 0, 0, 0, 40, 30}, 40, 30, true},
        {"inner frame", {1, 40, 30, 0, 2, 3, 38, 27}, 40, 30, true},
        {"flag clear", {0, 40, 30, 0, 0, 0, 40, 30}, 40, 30, false},
        {"other width", {1, 41, 30, 0, 0, 0, 40, 30}, 40, 30, false},
        {"other height", {1, 40, 31, 0, 0, 0, 40, 30}, 40, 30, false},
        {"left at the edge", {1, 40, 30, 0, 40, 0, 40, 30}, 40, 30, false},
        {"right beyond", {1, 40, 30, 0, 0, 0, 41, 30}, 40, 30, false},
        {"top at the edge", {1, 40, 30, 0, 0, 30, 40, 30}, 40, 30, false},
        {"bottom beyond", {1, 40, 30, 0, 0, 0, 40, 31}, 40, 30, false},
        {"seven values", {1, 40, 30, 0, 0, 0, 40}, 40, 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tags = Tags(ExifRecipe{});
        // The tag's count follows the row, so the row with seven values really yields a tag that
        // is one value short.
        auto* frame = new XpTiffTagDataLong(kXpMakerTagFrameArea, uint32_t(c.values.size()));
        std::copy(c.values.begin(), c.values.end(), frame->GetValues());
        tags->GetMakerNoteIFD()->SetTag(frame);
        EXPECT_EQ(IsMakerFrameAreaValid(XpSizeTemplate<long>(c.cx, c.cy), tags), c.valid);
    }
    // A maker note without a frame area and a null structure both count as invalid rather than as
    // an error.
    EXPECT_FALSE(IsMakerFrameAreaValid(XpSizeTemplate<long>(40, 30), Tags(ExifRecipe{})));
    EXPECT_FALSE(IsMakerFrameAreaValid(XpSizeTemplate<long>(40, 30), XpSharedPtr<XpTiffTagManager>()));
}

TEST(ExifBlockRules, TheShotDateCopyFollowsOnlyWhileItWasCurrent) {
    struct Case {
        const char* name;
        std::string copy;
        size_t blockSize;
        bool updated;
    };
    // The length limit is 72 bytes: the last row has the same date as the first, but at 71 bytes
    // its block stays as it was. The stale row has the full length and is left alone because of
    // its date.
    const Case cases[] = {
        {"current copy", "2020:01:02 03:04:05", 72, true},
        {"current copy, longer block", "2020:01:02 03:04:05", 80, true},
        {"stale copy", "2011:11:11 11:11:11", 72, false},
        {"block too short", "2020:01:02 03:04:05", 71, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExifRecipe recipe;
        recipe.makerDateCopy = c.copy;
        auto tags = Tags(recipe);
        XpTiffTagIFD* maker = tags->GetMakerNoteIFD();
        const XpTiffTagDataBase* original = maker->Find(kXpMakerTagDateBlock, false);
        std::vector<uint8_t> block(static_cast<const uint8_t*>(original->GetData()),
                                   static_cast<const uint8_t*>(original->GetData()) + original->GetDataSize());
        // Cuts the block or pads it with 0xEE to the length of the case. The changed copy then
        // goes back under the same tag, and block keeps the bytes for the comparisons after the
        // update.
        block.resize(c.blockSize, 0xEE);
        maker->AddUndefined(kXpMakerTagDateBlock, block.data(), uint32_t(block.size()));
        UpdateMakerNoteShotDate(tags, "2031:11:05 22:01:02");
        // Looked up again after the update, so the check does not depend on the tag having kept
        // its old storage.
        const auto* now = static_cast<const uint8_t*>(maker->Find(kXpMakerTagDateBlock, false)->GetData());
        // The date text takes bytes 6 to 25: 19 characters and a terminating zero. The comparisons
        // at the end of the loop cover the bytes before 6 and from 26 on.
        const std::string text(reinterpret_cast<const char*>(now) + 6, 20);
        if (c.updated) {
            EXPECT_EQ(text, std::string("2031:11:05 22:01:02\0", 20));
        } else {
            EXPECT_EQ(text.substr(0, 19), c.copy.substr(0, 19));
        }
        // Bytes outside the text are never touched.
        EXPECT_EQ(std::vector<uint8_t>(now, now + 6), std::vector<uint8_t>(block.begin(), block.begin() + 6));
        EXPECT_EQ(std::vector<uint8_t>(now + 26, now + c.blockSize),
                  std::vector<uint8_t>(block.begin() + 26, block.end()));
    }
    UpdateMakerNoteShotDate(XpSharedPtr<XpTiffTagManager>(), "2031:11:05 22:01:02");  // no structure
}

TEST(ExifBlockRules, OrientationCodes) {
    EXPECT_EQ(XpOrientationForRotation(0), 1);
    EXPECT_EQ(XpOrientationForRotation(1), 8);
    EXPECT_EQ(XpOrientationForRotation(2), 3);
    EXPECT_EQ(XpOrientationForRotation(3), 6);
    // 7 gives the same code as 3, with which it shares its two lowest bits; rotation 5 matches
    // rotation 1 in the same way in the IFD1 of the rotation test.
    EXPECT_EQ(XpOrientationForRotation(7), 6);
}

}  // namespace
