// The JPEG reader against an independent decoder: pictures made with cjpeg decode at every scale
// to djpeg's pixels, orientations, the uncalibrated conversion, the EXIF thumbnail with its black
// bars, sizes, ICC chunks and XMP packets, and damaged or unsupported streams as clean statuses.

#include <gtest/gtest.h>

#include <lcms2.h>

#include <clocale>
#include <memory>
#include <optional>

#include "imageio/XpImageStatus.h"
#include "imageio/io/XpImageIoJpeg.h"
#include "tests/imageio/JpegReaderTestSupport.h"
#include "tests/support/JoinBytes.h"
#include "tests/support/JpegFixtureWriter.h"
#include "tests/support/TiffIfdWriter.h"

namespace {

using namespace jpeg_test;
using vexo_quenor::fixture::ByteWriter;
using vexo_quenor::fixture::EncodeJpeg;
using vexo_quenor::fixture::JpegSegment;
using vexo_quenor::fixture::JpegFixtureRecipe;
using vexo_quenor::fixture::TiffIfdWriter;
using vexo_quenor::fixture::kTypeUndefined;

// The first vector is taken by value and returned, so callers can pass a braced header and get it
// back with the payload behind it.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The size is given explicitly because the payloads contain zero bytes, at which a plain C string
// would end.
std::vector<uint8_t> Bytes(const char* text, size_t size) {
    return std::vector<uint8_t>(text, text + size);
}

// An EXIF APP1 payload: IFD0 with the orientation (0: none) and an Exif IFD with the colour
// space (none: left out), and, when thumbnail is given, IFD1 pointing at it. thumbnailOffset
// replaces the offset written into IFD1 when not 0.
std::vector<uint8_t> ExifPayload(int orientation, std::optional<uint16_t> colourSpace,
                                 const std::vector<uint8_t>* thumbnail,
                                 uint32_t thumbnailOffset = 0) {
    // The directories are built twice. This first set, with zeros for the offsets, serves to
    // measure sizes; the final set carries the real offsets. Both must hold the same entries with
    // the same types and counts, or the computed positions would no longer fit what is written.
    TiffIfdWriter ifd0, exif, ifd1;
    if (orientation) ifd0.AddShorts(274, {static_cast<uint16_t>(orientation)});
    ifd0.AddLongs(34665, {0});
    // This entry keeps the Exif IFD from being empty when no colour space is given.
    exif.AddBytes(0x9000, kTypeUndefined, {'0', '2', '2', '1'});
    if (colourSpace) exif.AddShorts(40961, {*colourSpace});
    ifd1.AddLongs(513, {0});
    ifd1.AddLongs(514, {thumbnail ? static_cast<uint32_t>(thumbnail->size()) : 0});
    // The layout is the 8-byte TIFF header, IFD0, the Exif IFD, IFD1 and then the thumbnail, each
    // starting where the one before ends. The Exif IFD holds no offsets, so the measured writer is
    // also the one written.
    const uint32_t exifAt = 8 + static_cast<uint32_t>(ifd0.Size());
    const uint32_t ifd1At = exifAt + static_cast<uint32_t>(exif.Size());
    const uint32_t thumbAt = ifd1At + static_cast<uint32_t>(ifd1.Size());

    TiffIfdWriter finalIfd0, finalIfd1;
    if (orientation) finalIfd0.AddShorts(274, {static_cast<uint16_t>(orientation)});
    finalIfd0.AddLongs(34665, {exifAt});
    // An override changes the pointer alone; the thumbnail bytes still go to thumbAt. That is how
    // a test makes IFD1 point past the segment or at something else.
    finalIfd1.AddLongs(513, {thumbnailOffset ? thumbnailOffset : thumbAt});
    finalIfd1.AddLongs(514, {thumbnail ? static_cast<uint32_t>(thumbnail->size()) : 0});

    std::vector<uint8_t> tiff;
    ByteWriter w(tiff, false);
    // The TIFF header: the little-endian mark, whose two bytes are equal, then 42, then the offset
    // of IFD0, which follows directly at 8.
    w.Put16(0, 0x4949);
    w.Put16(2, 42);
    w.Put32(4, 8);
    // A next-directory link of 0 ends the chain, so without a thumbnail a reader finds no IFD1 and
    // none is written.
    finalIfd0.WriteAt(tiff, 8, thumbnail ? ifd1At : 0);
    exif.WriteAt(tiff, exifAt, 0);
    if (thumbnail) {
        finalIfd1.WriteAt(tiff, ifd1At, 0);
        // insert appends at the end, so the buffer must be exactly thumbAt long for the thumbnail
        // to lie where IFD1 says.
        tiff.resize(thumbAt);
        tiff.insert(tiff.end(), thumbnail->begin(), thumbnail->end());
    }
    // The TIFF offsets count from behind this six-byte prefix, not from the start of the payload.
    return Concat({'E', 'x', 'i', 'f', 0, 0}, tiff);
}

// A profile made by Little CMS with the given description.
std::vector<uint8_t> ProfileDescribed(const char* description) {
    // Starts from the built-in sRGB profile and replaces its description. The colours stay those
    // of sRGB, so a test that sees a different conversion knows that the name caused it.
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", description);
    // cmsWriteTag stores its own copy, which is why the text can be freed before the profile is
    // saved.
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    cmsUInt32Number size = 0;
    // Called without a buffer, cmsSaveProfileToMem reports the size needed; the second call fills
    // the buffer.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// An APP2 payload as ICC profiles are embedded: the 12-byte identifier with its closing zero, the
// chunk's number counted from 1, the number of chunks, then the data. The header is 14 bytes in
// all.
std::vector<uint8_t> IccChunk(uint8_t sequence, uint8_t count, const std::vector<uint8_t>& part) {
    return Concat({'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, sequence, count}, part);
}

// Pixels of the small gradient JpegFixtureRecipe makes by default, as djpeg decodes them.
class JpegReaderTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can rely on the scratch
    // directory.
    void SetUp() override {
        std::setlocale(LC_ALL, "C");
        ASSERT_FALSE(dir_.Path().empty());
    }
    // A failed write marks the test as failed but still returns the path, so the caller goes on
    // and may report further failures.
    std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir_.Path() + "/" + name;
        EXPECT_TRUE(WriteBytes(path, bytes));
        return path;
    }
    // djpeg's full-size decoding of bytes.
    Picture Reference(const std::vector<uint8_t>& bytes, long scale = 1) {
        Picture p;
        // Repeated calls reuse the same two file names. This is harmless because the picture has
        // been read into p before the next call overwrites them.
        const std::string in = Put("reference.jpg", bytes);
        EXPECT_TRUE(Djpeg(in, scale, dir_.Path() + "/reference.pnm", &p));
        return p;
    }
    // googletest makes a new fixture object for each test, so files of one test are not seen by
    // another.
    imageio_test::ScratchDir dir_;
};

// The result of one load together with the status read directly after it, before another call on
// the reader can replace it.
struct Loaded {
    std::unique_ptr<XpPixmapBase> pixmap;
    int32_t status = 0;
};

// The memory file is destroyed on return while the pixmap lives on, so the returned picture must
// not depend on the file it came from.
Loaded LoadBytes(XpImageIoJpeg& reader, const std::vector<uint8_t>& bytes, long scale = 1,
                 int64_t offset = 0) {
    std::unique_ptr<XpMemoryFile> file(MemoryOf(bytes));
    Loaded l;
    l.pixmap.reset(reader.Load(file.get(), offset, scale, nullptr, false, false));
    l.status = reader.GetLastStatus();
    return l;
}

// Records the reported percentages in order, so that a test can check the whole sequence after the
// load.
class Progress : public XpImageIoProgressCallback {
public:
    int OnProgress(long percent) override {
        seen.push_back(percent);
        return 1;  // readers do not stop
    }
    std::vector<long> seen;
};

// ---------------------------------------------------------------------------

struct EncodeCase {
    // The name goes into the failure trace, the options straight onto the cjpeg command line.
    const char* name;
    const char* options;
};

// The same source is encoded in several ways and decoded at the four scales. The reader's pixels
// must equal djpeg's exactly, without a tolerance. At scales 1, 2, 4 and 8 the 101 x 67 source
// gives 101 x 67, 51 x 34, 26 x 17 and 13 x 9.
TEST_F(JpegReaderTest, EveryScaleDecodesToDjpegsPixels) {
    if (!HaveJpegTools()) GTEST_SKIP() << "cjpeg/djpeg not installed";
    // Odd sides, so that each reduced size is rounded up.
    const Picture source = TestPicture(101, 67);
    const std::string ppm = Put("source.ppm", EncodePpm(source));
    // The cases differ in chroma subsampling, in baseline or progressive coding, in restart
    // markers and in the number of components.
    const EncodeCase cases[] = {
        {"4:2:0", "-quality 90"},
        {"4:2:2", "-quality 85 -sample 2x1"},
        {"4:4:4", "-quality 95 -sample 1x1"},
        {"progressive", "-quality 80 -progressive"},
        {"restart markers", "-quality 75 -restart 1"},
        {"grey", "-quality 90 -grayscale"},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jpeg = dir_.Path() + "/encoded.jpg";
        const std::string command = std::string("cjpeg ") + c.options + " -outfile " +
                                    imageio_test::Quote(jpeg) + " " + imageio_test::Quote(ppm);
        // Must stop the test: all cases write to the same file, so after a failed run the previous
        // case's picture would be compared instead.
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::vector<uint8_t> bytes = ReadBytes(jpeg);
        for (long scale : {1L, 2L, 4L, 8L}) {
            SCOPED_TRACE(scale);
            Picture expected;
            ASSERT_TRUE(Djpeg(jpeg, scale, dir_.Path() + "/expected.pnm", &expected));
            // Checks the reference itself first, so that a wrong size from djpeg is not blamed on
            // the reader.
            EXPECT_EQ(expected.width, (101 + scale - 1) / scale);
            EXPECT_EQ(expected.height, (67 + scale - 1) / scale);

            XpImageIoJpeg reader;
            Progress progress;
            std::unique_ptr<XpMemoryFile> file(MemoryOf(bytes));
            std::unique_ptr<XpPixmapBase> pixmap(
                reader.Load(file.get(), 0, scale, &progress, true, true));
            ASSERT_NE(pixmap, nullptr) << reader.GetLibraryMessage();
            EXPECT_EQ(reader.GetLastStatus(), kXpImageOK);
            bool opaque = false;
            const Picture ours = FromPixmap(*pixmap, &opaque);
            EXPECT_TRUE(opaque);
            // Difference gives an empty text for equal pictures; otherwise the failure message
            // shows what it returned.
            EXPECT_EQ(Difference(ours, expected), "");
            // Progress rises in steps of at least 5 and never passes 100.
            long last = 0;
            for (long p : progress.seen) {
                // last starts at 0, so the first report must already be 5 or more. The sequence 5,
                // 10, 20 passes; 5, 9 fails.
                EXPECT_GE(p, last + 5);
                last = p;
            }
            // The reports rise, so checking the last one covers them all.
            EXPECT_LE(last, 100);
            // Without this, a reader that never reports would pass the loop above.
            EXPECT_FALSE(progress.seen.empty());
        }
    }
}

// One reader serves all the loads here in turn, so the test also shows that a later load is not
// disturbed by an earlier one.
TEST_F(JpegReaderTest, ByPathAndAtAnOffsetInsideAnotherFile) {
    if (!HaveJpegTools()) GTEST_SKIP() << "djpeg not installed";
    JpegFixtureRecipe wanted;
    wanted.width = 40;
    wanted.height = 24;
    const std::vector<uint8_t> jpeg = EncodeJpeg(wanted);
    const Picture expected = Reference(jpeg, 2);
    // Behind 1000 bytes of something else, as a raw file's preview lies.
    const std::vector<uint8_t> container =
        vexo_quenor::fixture::JoinBytes({std::vector<uint8_t>(1000, 0x5A), jpeg});
    XpImageIoJpeg reader;
    // The offset equals the length of the filler, so the stream starts exactly at its
    // start-of-image marker.
    Loaded inside = LoadBytes(reader, container, 2, 1000);
    ASSERT_NE(inside.pixmap, nullptr);
    bool opaque = false;
    EXPECT_EQ(Difference(FromPixmap(*inside.pixmap, &opaque), expected), "");

    const std::string path = Put("by-path.jpg", jpeg);
    std::unique_ptr<XpPixmapBase> byPath(reader.Load(XpStringT<char>(path.c_str()), 2, nullptr, true, true));
    ASSERT_NE(byPath, nullptr);
    EXPECT_EQ(Difference(FromPixmap(*byPath, &opaque), expected), "");
    // Fitted: 40 x 24 into 10 x 10 decodes at 1/4 (r = 4) and shrinks to 10 x 6.
    std::unique_ptr<XpPixmapBase> fitted(reader.LoadFitted(XpStringT<char>(path.c_str()),
                                                            XpSizeTemplate<long>(10, 10), nullptr, true, true));
    ASSERT_NE(fitted, nullptr);
    EXPECT_EQ(fitted->GetWidth(), 10);
    EXPECT_EQ(fitted->GetHeight(), 6);

    // The reader has just succeeded, so this also checks that a failure replaces the earlier
    // status.
    std::unique_ptr<XpPixmapBase> missing(
        reader.Load(XpStringT<char>((dir_.Path() + "/none.jpg").c_str()), 1, nullptr, true, true));
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(reader.GetLastStatus(), kXpFileErrNotFound);
}

// The reference is the same recipe encoded without EXIF, so the added segment is the only
// difference and the stored pixels are the same. Orient then turns the reference in the way the
// reader must turn its own picture.
TEST_F(JpegReaderTest, AllEightOrientationsAreTurnedUpright) {
    if (!HaveJpegTools()) GTEST_SKIP() << "djpeg not installed";
    JpegFixtureRecipe plain;
    plain.width = 24;
    plain.height = 16;
    plain.quality = 95;
    const Picture stored = Reference(EncodeJpeg(plain));
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        JpegFixtureRecipe wanted = plain;
        wanted.segments.push_back({0xE1, ExifPayload(orientation, std::nullopt, nullptr)});
        const std::vector<uint8_t> bytes = EncodeJpeg(wanted);
        XpImageIoJpeg reader;
        Loaded l = LoadBytes(reader, bytes);
        ASSERT_NE(l.pixmap, nullptr);
        EXPECT_EQ(reader.GetOrientation(), orientation);
        // These stay the stored sides even when the picture is turned. ExifPayload writes no
        // dimensions, so they cannot have been copied from its tags.
        EXPECT_EQ(reader.GetImageWidth(), 24);
        EXPECT_EQ(reader.GetImageHeight(), 16);
        bool opaque = false;
        EXPECT_EQ(Difference(FromPixmap(*l.pixmap, &opaque), Orient(stored, orientation)), "");

        std::unique_ptr<XpMemoryFile> file(MemoryOf(bytes));
        XpSizeTemplate<long> shown, kept;
        ASSERT_EQ(reader.GetSize(file.get(), 0, &shown), kXpImageOK);
        ASSERT_EQ(reader.GetStoredSize(file.get(), 0, &kept), kXpImageOK);
        // Orientations 5 to 8 include a quarter turn, which exchanges the sides: GetSize gives 16
        // x 24 for the stored 24 x 16, while GetStoredSize keeps 24 x 16.
        const bool swapped = orientation >= 5;
        EXPECT_EQ(shown.cx, swapped ? 16 : 24);
        EXPECT_EQ(shown.cy, swapped ? 24 : 16);
        EXPECT_EQ(kept.cx, 24);
        EXPECT_EQ(kept.cy, 16);
    }
    // Without EXIF: nothing turned, nothing recorded.
    XpImageIoJpeg reader;
    Loaded l = LoadBytes(reader, EncodeJpeg(plain));
    ASSERT_NE(l.pixmap, nullptr);
    EXPECT_EQ(reader.GetOrientation(), 0);
    EXPECT_FALSE(reader.IsUncalibrated());
    EXPECT_EQ(reader.GetImageWidth(), 0);
}

// Two things decide the conversion: the EXIF colour space says whether to convert, and the
// profile's description says from which colour space.
TEST_F(JpegReaderTest, UncalibratedPicturesAreConvertedAndStillSucceed) {
    if (!HaveJpegTools()) GTEST_SKIP() << "djpeg not installed";
    JpegFixtureRecipe plain;
    plain.width = 32;
    plain.height = 20;
    const Picture stored = Reference(EncodeJpeg(plain));
    // Builds the expected picture from the stored one with the library's own converters. They take
    // four bytes a pixel, so an opaque alpha is added first and dropped again afterwards.
    auto converted = [&](bool wideGamut) {
        Picture p = stored;
        std::vector<uint8_t> rgba;
        for (size_t i = 0; i < p.samples.size(); i += 3) {
            rgba.insert(rgba.end(), {p.samples[i], p.samples[i + 1], p.samples[i + 2], 255});
        }
        if (wideGamut) {
            XpImageIo::ConvertWideGamutRGBPixelsToSRGB(rgba.data(), rgba.size() / 4);
        } else {
            XpImageIo::ConvertAdobeRGBPixelsToSRGB(rgba.data(), rgba.size() / 4);
        }
        // i steps over three samples and j over four, so the alpha byte is left behind.
        for (size_t i = 0, j = 0; i < p.samples.size(); i += 3, j += 4) {
            std::memcpy(&p.samples[i], &rgba[j], 3);
        }
        return p;
    };
    // wideGamut selects the converter for the expected picture and matters only when uncalibrated
    // is true.
    struct Case {
        const char* name;
        std::optional<uint16_t> colourSpace;
        std::vector<uint8_t> profile;  // empty: none
        bool uncalibrated;
        bool wideGamut;
    };
    // The rows set the two inputs against each other. Value 0xFFFF converts with or without a
    // profile, and a Wide Gamut name changes the converter whatever its case; with value 1 the
    // same profile has no effect.
    const Case cases[] = {
        {"sRGB", 1, {}, false, false},
        {"uncalibrated without profile: Adobe RGB", 0xFFFF, {}, true, false},
        {"uncalibrated with another profile: Adobe RGB", 0xFFFF, ProfileDescribed("Adobe RGB (1998)"), true, false},
        {"profile named in lower case: Wide Gamut", 0xFFFF, ProfileDescribed("wide gamut rgb"), true, true},
        {"Wide Gamut profile on an sRGB picture: untouched", 1, ProfileDescribed("Wide Gamut RGB"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegFixtureRecipe wanted = plain;
        wanted.segments.push_back({0xE1, ExifPayload(1, c.colourSpace, nullptr)});
        // The whole profile fits into one segment, so it is chunk 1 of 1.
        if (!c.profile.empty()) wanted.segments.push_back({0xE2, IccChunk(1, 1, c.profile)});
        XpImageIoJpeg reader;
        Loaded l = LoadBytes(reader, EncodeJpeg(wanted));
        ASSERT_NE(l.pixmap, nullptr);
        // Converted or not, a load that worked reports success.
        EXPECT_EQ(l.status, kXpImageOK);
        EXPECT_EQ(reader.IsUncalibrated(), c.uncalibrated);
        bool opaque = false;
        // When no conversion is due, the pixels must equal the stored ones exactly.
        const Picture expected = c.uncalibrated ? converted(c.wideGamut) : stored;
        EXPECT_EQ(Difference(FromPixmap(*l.pixmap, &opaque), expected), "");
        EXPECT_TRUE(opaque);
    }
}

// The thumbnail is a fixed 160 x 120, while the main picture changes shape. The reader has to work
// out from the main picture's sides which part of the thumbnail is real and which is bar.
TEST_F(JpegReaderTest, ThumbnailLosesItsBlackBarsAndIsTurned) {
    if (!HaveJpegTools()) GTEST_SKIP() << "djpeg not installed";
    JpegFixtureRecipe thumbRecipe;
    thumbRecipe.width = 160;
    thumbRecipe.height = 120;
    thumbRecipe.quality = 90;
    const std::vector<uint8_t> thumbnail = EncodeJpeg(thumbRecipe);
    const Picture thumb = Reference(thumbnail);
    // Copies w pixels from each of the h rows starting at top; the channel count is that of the
    // source, so grey would work as well.
    auto crop = [](const Picture& p, long left, long top, long w, long h) {
        Picture c;
        c.width = w;
        c.height = h;
        c.channels = p.channels;
        for (long y = top; y < top + h; ++y) {
            c.samples.insert(c.samples.end(), p.At(left, y), p.At(left, y) + w * p.channels);
        }
        return c;
    };
    // expected is the finished picture, already cropped and turned.
    struct Case {
        const char* name;
        int width, height;  // the main picture
        int orientation;
        Picture expected;
    };
    // The main picture is fitted into 160 x 120, rounding down, and the rest is split evenly. 300
    // x 200 gives 160 * 200 / 300 = 106 rows, leaving 14, so 7 are cut above. 200 x 300 gives 80
    // columns, so 40 are cut at the left. For 2000 x 8 the height comes to 0 and is raised to 1,
    // and (120 - 1) / 2 puts that row at 59.
    const Case cases[] = {
        // 3:2: the fit into 160 x 120 is 160 x 106, the bars above and below are cut.
        {"3:2", 300, 200, 1, crop(thumb, 0, 7, 160, 106)},
        {"4:3 keeps everything", 320, 240, 1, thumb},
        {"2:3 standing: bars left and right", 200, 300, 1, crop(thumb, 40, 0, 80, 120)},
        {"3:2 turned", 300, 200, 6, Orient(crop(thumb, 0, 7, 160, 106), 6)},
        {"mirrored", 320, 240, 2, Orient(thumb, 2)},
        // Far wider than the box: one row is kept, never nothing.
        {"panorama", 2000, 8, 1, crop(thumb, 0, 59, 160, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegFixtureRecipe wanted;
        wanted.width = c.width;
        wanted.height = c.height;
        // The quality of the main picture does not matter, as the compared pixels come from the
        // thumbnail.
        wanted.quality = 50;
        // The orientation applies to the cropped thumbnail: in the turned case the bars are cut in
        // the stored position first, then the rest is turned.
        wanted.segments.push_back({0xE1, ExifPayload(c.orientation, 1, &thumbnail)});
        std::unique_ptr<XpMemoryFile> file(MemoryOf(EncodeJpeg(wanted)));
        XpImageIoJpeg reader;
        std::unique_ptr<XpPixmapBase> pixmap(reader.LoadThumbnail(file.get(), 0));
        ASSERT_NE(pixmap, nullptr) << reader.GetLastStatus();
        EXPECT_EQ(reader.GetLastStatus(), kXpImageOK);
        bool opaque = false;
        EXPECT_EQ(Difference(FromPixmap(*pixmap, &opaque), c.expected), "");
    }
}

// Tells the two converters apart: the profile names Wide Gamut, yet the expected pixels are made
// with the Adobe RGB conversion.
TEST_F(JpegReaderTest, UncalibratedThumbnailIsConvertedAsAdobeRgb) {
    if (!HaveJpegTools()) GTEST_SKIP() << "djpeg not installed";
    JpegFixtureRecipe thumbRecipe;
    thumbRecipe.width = 40;
    thumbRecipe.height = 30;
    const std::vector<uint8_t> thumbnail = EncodeJpeg(thumbRecipe);
    Picture expected = Reference(thumbnail);
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < expected.samples.size(); i += 3) {
        rgba.insert(rgba.end(), {expected.samples[i], expected.samples[i + 1], expected.samples[i + 2], 255});
    }
    XpImageIo::ConvertAdobeRGBPixelsToSRGB(rgba.data(), rgba.size() / 4);
    for (size_t i = 0, j = 0; i < expected.samples.size(); i += 3, j += 4) {
        std::memcpy(&expected.samples[i], &rgba[j], 3);
    }
    // The main picture keeps the recipe's default size. The whole 40 x 30 thumbnail is expected
    // back, so that size must be of a shape that leaves no bars to cut.
    JpegFixtureRecipe wanted;
    wanted.segments.push_back({0xE1, ExifPayload(1, 0xFFFF, &thumbnail)});
    // Even a Wide Gamut profile is not looked up for thumbnails.
    wanted.segments.push_back({0xE2, IccChunk(1, 1, ProfileDescribed("Wide Gamut RGB"))});
    std::unique_ptr<XpMemoryFile> file(MemoryOf(EncodeJpeg(wanted)));
    XpImageIoJpeg reader;
    std::unique_ptr<XpPixmapBase> pixmap(reader.LoadThumbnail(file.get(), 0));
    ASSERT_NE(pixmap, nullptr);
    EXPECT_TRUE(reader.IsUncalibrated());
    EXPECT_EQ(reader.GetLastStatus(), kXpImageOK);
    bool opaque = false;
    EXPECT_EQ(Difference(FromPixmap(*pixmap, &opaque), expected), "");
}

// Needs no djpeg, since no pixels are compared. It separates a thumbnail that cannot be found
// (missing) from one that is found but is not a JPEG (format).
TEST_F(JpegReaderTest, MissingThumbnailsAreStatusesNotPictures) {
    JpegFixtureRecipe thumbRecipe;
    const std::vector<uint8_t> thumbnail = EncodeJpeg(thumbRecipe);
    struct Case {
        const char* name;
        std::vector<JpegSegment> segments;
        int32_t status;
    };
    // Offset 60000 lies behind the small segment, so there is nothing to read. Offset 8 lies
    // inside it but is the start of IFD0, whose bytes are no JPEG stream, so the failure comes
    // later and has another status.
    const Case cases[] = {
        {"no EXIF", {}, kXpImageErrMissing},
        {"EXIF without IFD1", {{0xE1, ExifPayload(1, 1, nullptr)}}, kXpImageErrMissing},
        {"offset beyond the segment", {{0xE1, ExifPayload(1, 1, &thumbnail, 60000)}}, kXpImageErrMissing},
        {"offset onto something that is no JPEG", {{0xE1, ExifPayload(1, 1, &thumbnail, 8)}}, kXpImageErrFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegFixtureRecipe wanted;
        wanted.segments = c.segments;
        std::unique_ptr<XpMemoryFile> file(MemoryOf(EncodeJpeg(wanted)));
        XpImageIoJpeg reader;
        std::unique_ptr<XpPixmapBase> pixmap(reader.LoadThumbnail(file.get(), 0));
        EXPECT_EQ(pixmap, nullptr);
        EXPECT_EQ(reader.GetLastStatus(), c.status);
    }
}

// The chunks must be joined by their numbers, not by their place in the file, and other APP2
// segments must not disturb this.
TEST_F(JpegReaderTest, IccChunksJoinBySequenceNumber) {
    std::vector<uint8_t> profile(3000);
    // i * 7 alone would repeat after 256 bytes. Adding i >> 8 shifts each further block by one
    // (byte 0 is 0, byte 256 is 1), so misplaced chunks show up in the comparison.
    for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    // The parts have different lengths, 1000, 1200 and 800 bytes, so a mistaken boundary shows as
    // well.
    const std::vector<uint8_t> first(profile.begin(), profile.begin() + 1000);
    const std::vector<uint8_t> second(profile.begin() + 1000, profile.begin() + 2200);
    const std::vector<uint8_t> third(profile.begin() + 2200, profile.end());
    struct Case {
        const char* name;
        std::vector<JpegSegment> segments;
        int32_t status;
        std::vector<uint8_t> expected;
    };
    // Two short segments are treated differently. The 8-byte one does not hold the full
    // identifier, so it is some other APP2 segment and is passed over. The 13-byte one has the
    // identifier and a chunk number but no count, so it is a broken profile and the whole read
    // fails.
    const Case cases[] = {
        {"in order", {{0xE2, IccChunk(1, 3, first)}, {0xE2, IccChunk(2, 3, second)}, {0xE2, IccChunk(3, 3, third)}},
         kXpImageOK, profile},
        {"stored 3, 1, 2",
         {{0xE2, IccChunk(3, 3, third)}, {0xE2, IccChunk(1, 3, first)}, {0xE2, IccChunk(2, 3, second)}},
         kXpImageOK, profile},
        {"other APP2 segments are passed over",
         {{0xE2, Bytes("FPXR\0\0\0\0", 8)}, {0xE2, IccChunk(1, 1, profile)}, {0xE2, Bytes("ICC_PROF", 8)}},
         kXpImageOK, profile},
        {"a chunk too short for its header",
         {{0xE2, IccChunk(1, 2, first)}, {0xE2, Bytes("ICC_PROFILE\0\2", 13)}}, kXpImageErrFormat, {}},
        {"none", {{0xE1, ExifPayload(1, 1, nullptr)}}, kXpImageErrMissing, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegFixtureRecipe wanted;
        wanted.segments = c.segments;
        std::unique_ptr<XpMemoryFile> file(MemoryOf(EncodeJpeg(wanted)));
        XpImageIoJpeg reader;
        std::unique_ptr<XpMemoryFile> data(reader.GetIccProfileData(file.get(), 0));
        EXPECT_EQ(reader.GetLastStatus(), c.status);
        if (c.status != kXpImageOK) {
            EXPECT_EQ(data, nullptr);
            continue;
        }
        ASSERT_NE(data, nullptr);
        // The sizes must agree before memcmp runs, or it could read past the end of the shorter
        // buffer.
        ASSERT_EQ(data->GetSize(), static_cast<int64_t>(c.expected.size()));
        EXPECT_EQ(std::memcmp(data->GetData(), c.expected.data(), c.expected.size()), 0);
    }
}

// The identifier counts 29 bytes with its closing zero, so the length is passed explicitly; built
// from the bare literal, the string would lose that zero.
TEST_F(JpegReaderTest, XmpPacketsAreJoinedInFileOrder) {
    const std::string id("http://ns.adobe.com/xap/1.0/\0", 29);
    const std::string a = "<x:xmpmeta>first half ", b = "second half</x:xmpmeta>";
    JpegFixtureRecipe wanted;
    // The extension segment between the two halves has a different identifier, so its content must
    // not appear in the joined packet. Nor may the EXIF segment, which shares the same marker.
    wanted.segments = {{0xE1, ExifPayload(1, 1, nullptr)},
                     {0xE1, Bytes((id + a).data(), id.size() + a.size())},
                     {0xE1, Bytes("http://ns.adobe.com/xmp/extension/\0ignored", 42)},
                     {0xE1, Bytes((id + b).data(), id.size() + b.size())}};
    std::unique_ptr<XpMemoryFile> file(MemoryOf(EncodeJpeg(wanted)));
    XpImageIoJpeg reader;
    std::unique_ptr<XpMemoryFile> xmp(reader.GetXmpData(file.get()));
    ASSERT_NE(xmp, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(xmp->GetData()), static_cast<size_t>(xmp->GetSize())), a + b);

    JpegFixtureRecipe none;
    // The reader has just returned a packet; a file without one must give null and a new status,
    // not the earlier result.
    std::unique_ptr<XpMemoryFile> plain(MemoryOf(EncodeJpeg(none)));
    EXPECT_EQ(reader.GetXmpData(plain.get()), nullptr);
    EXPECT_EQ(reader.GetLastStatus(), kXpImageErrMissing);
}

// Starts from one good stream and damages it in a single place for each case, so the expected
// status has one cause.
TEST_F(JpegReaderTest, BrokenAndUnsupportedStreamsFailCleanly) {
    JpegFixtureRecipe wanted;
    wanted.width = 48;
    wanted.height = 32;
    const std::vector<uint8_t> good = EncodeJpeg(wanted);
    // Where the frame header and the scan start lie.
    size_t sof = 0, sos = 0;
    // Starts behind the start-of-image marker, so 0 can mean "not found yet" and the first match
    // is kept.
    for (size_t i = 2; i + 1 < good.size(); ++i) {
        if (good[i] == 0xFF && good[i + 1] == 0xC0 && !sof) sof = i;
        if (good[i] == 0xFF && good[i + 1] == 0xDA && !sos) sos = i;
    }
    ASSERT_NE(sof, 0u);
    ASSERT_NE(sos, 0u);
    std::vector<uint8_t> twelveBit = good;
    // The marker and the segment length take two bytes each, so the precision is the fifth byte of
    // the frame header.
    twelveBit[sof + 4] = 12;  // sample precision
    std::vector<uint8_t> badLength = good;
    // An APP1 segment directly behind the start of image that claims length 1. The length field
    // counts its own two bytes, so 2 is the smallest valid value.
    badLength.insert(badLength.begin() + 2, {0xFF, 0xE1, 0x00, 0x01});
    // Keeps the marker, the length, the precision and the first of the two height bytes, so the
    // frame size cannot be read.
    std::vector<uint8_t> cutInHeader(good.begin(), good.begin() + static_cast<long>(sof + 6));
    std::vector<uint8_t> notJpeg = good;
    // Turns the start-of-image marker into the end-of-image marker; the rest of the stream stays
    // intact.
    notJpeg[1] = 0xD9;

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        long scale;
        int32_t status;
    };
    // The empty stream is reported as an end of file rather than a format error. For scales 3 and
    // 16 the stream is good and the request itself is refused, as it is not one of 1, 2, 4 and 8.
    const Case cases[] = {
        {"12-bit samples", twelveBit, 1, kXpImageErrFormat},
        {"12-bit samples, reduced", twelveBit, 8, kXpImageErrFormat},
        {"segment length below 2", badLength, 1, kXpImageErrFormat},
        {"cut inside the headers", cutInHeader, 1, kXpImageErrFormat},
        {"no start of image", notJpeg, 1, kXpImageErrFormat},
        {"empty", {}, 1, kXpFileErrEndOfFile},
        {"scale 3", good, 3, kXpImageErrOutOfRange},
        {"scale 16", good, 16, kXpImageErrOutOfRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XpImageIoJpeg reader;
        Loaded l = LoadBytes(reader, c.bytes, c.scale);
        EXPECT_EQ(l.pixmap, nullptr);
        EXPECT_EQ(l.status, c.status);
        // The calls below take no scale. For the rows with a bad scale the stream is good, and
        // GetSize would rightly succeed on it.
        if (c.scale != 1) continue;
        std::unique_ptr<XpMemoryFile> file(MemoryOf(c.bytes));
        XpSizeTemplate<long> size;
        // Asking for the size alone must fail for the same reason as the full load.
        EXPECT_EQ(reader.GetSize(file.get(), 0, &size), c.status);
        EXPECT_EQ(reader.GetIccProfileData(file.get(), 0), nullptr);
        EXPECT_NE(reader.GetLastStatus(), kXpImageOK);
        EXPECT_EQ(reader.LoadThumbnail(file.get(), 0), nullptr);
        EXPECT_NE(reader.GetLastStatus(), kXpImageOK);
    }
}

// A stream that ends early in its picture data is not refused: the load succeeds at the full
// dimensions, and the damage shows only in the library's message.
TEST_F(JpegReaderTest, StreamCutInsideTheScanLoadsInFullSize) {
    if (!HaveJpegTools()) GTEST_SKIP() << "djpeg not installed";
    const Picture source = TestPicture(64, 64);
    const std::string ppm = Put("cut.ppm", EncodePpm(source));
    const std::string jpeg = dir_.Path() + "/cut.jpg";
    ASSERT_EQ(std::system(("cjpeg -quality 90 -outfile " + imageio_test::Quote(jpeg) + " " +
                           imageio_test::Quote(ppm)).c_str()),
              0);
    std::vector<uint8_t> bytes = ReadBytes(jpeg);
    // Cutting a third off the end must leave the headers whole and stop inside the scan. A much
    // smaller source picture could move the cut into the headers, where a failure would be the
    // right answer.
    bytes.resize(bytes.size() * 2 / 3);
    // djpeg completes a cut stream the same way: what it shows is what we show.
    const Picture expected = Reference(bytes);
    for (long scale : {1L, 8L}) {
        XpImageIoJpeg reader;
        Loaded l = LoadBytes(reader, bytes, scale);
        ASSERT_NE(l.pixmap, nullptr);
        EXPECT_EQ(l.status, kXpImageOK);
        // 64 divides evenly by both scales, so no rounding is needed: 64 and 8.
        EXPECT_EQ(l.pixmap->GetWidth(), 64 / scale);
        EXPECT_EQ(l.pixmap->GetHeight(), 64 / scale);
        // Success with a message is the sign of a cut stream; the status alone does not tell it
        // from a whole one.
        EXPECT_FALSE(reader.GetLibraryMessage().empty());
        // The reference was decoded at full size, so only that scale can be compared with it.
        if (scale == 1) {
            bool opaque = false;
            EXPECT_EQ(Difference(FromPixmap(*l.pixmap, &opaque), expected), "");
        }
    }
}

}  // namespace
