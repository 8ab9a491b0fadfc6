// The raw-file reader: KPX files from the fixture builder and small QMF/QM2-shaped TIFF files
// give their previews, 160 x 120 thumbnails (black bars cut by the maker note's picture size),
// sizes (the camera table), orientation edits where the format allows them, and the
// first-generation test.

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <optional>

#include "imageio/XpImageStatus.h"
#include "imageio/io/XpImageIoJpeg.h"
#include "imageio/io/XpImageIoQMF_RAW.h"
#include "tests/imageio/JpegReaderTestSupport.h"
#include "tests/support/JpegFixtureWriter.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "tests/support/TiffIfdWriter.h"

namespace {

using namespace jpeg_test;
using namespace vexo_quenor::fixture;

// A QMF/QM2-shaped file: IFD0 (size, model, orientation, preview pointer, SubIFDs, Exif IFD),
// the Exif IFD with the colour space and a maker note that is a bare IFD, the sub-image IFDs,
// IFD1 with the small preview, then the JPEG streams.
struct RawShape {
    uint32_t width = 0;  // IFD0 256/257; 0: left out
    // Written as a 16-bit value, unlike the width, so it must stay below 65536.
    uint32_t height = 0;
    std::string model = "TQ-300";
    std::string software = "TQ-300 v1.00";
    // 0 leaves tag 274 out of IFD0.
    int orientation = 1;
    // Each pair becomes an IFD of its own, and tag 330 of IFD0 lists their offsets. An empty list
    // leaves that tag out.
    std::vector<std::pair<uint32_t, uint32_t>> subImages;  // width, height
    // Optional rather than 0 for absent, so a test can also write a zero code.
    std::optional<uint16_t> cameraCode;                     // maker note 0xB001
    // A half-filled pair is written as it stands, which is how a sensor size with zero width is
    // tested.
    std::optional<std::pair<uint32_t, uint32_t>> sensor;    // 0xB02B: height, width
    std::optional<std::pair<uint32_t, uint32_t>> pictureSize;  // 0xB02C: height, width
    uint16_t colourSpace = 1;
    std::vector<uint8_t> preview;    // IFD0 513; empty: no pointer
    std::vector<uint8_t> thumbnail;  // IFD1 513; empty: no IFD1
    // Goes into IFD1 and so has no effect without a thumbnail; 0 leaves the tag out.
    int thumbnailOrientation = 0;
};

// Places the blocks in the order IFD0, Exif IFD, maker note, sub-image IFDs, IFD1, preview,
// thumbnail. The directories are first made with zero offsets just to learn their sizes, then made
// again once each block has its place.
std::vector<uint8_t> BuildRaw(const RawShape& s) {
    struct Offsets {
        uint32_t exif = 0, maker = 0, ifd1 = 0, preview = 0, thumbnail = 0;
        std::vector<uint32_t> subs;
    } at;
    // The zeros give tag 330 its final count on the first pass. With an empty list IFD0 would
    // measure too small and the blocks after it would overlap it.
    at.subs.assign(s.subImages.size(), 0);
    TiffIfdWriter ifd0, exif, maker, ifd1;
    std::vector<TiffIfdWriter> subs;
    auto make = [&]() {
        // Fresh writers for each pass, because fields are added and a second pass over the old
        // ones would enter every tag twice.
        ifd0 = TiffIfdWriter();
        exif = TiffIfdWriter();
        maker = TiffIfdWriter();
        ifd1 = TiffIfdWriter();
        subs.clear();
        if (s.width) ifd0.AddLongs(256, {s.width});
        if (s.height) ifd0.AddShorts(257, {static_cast<uint16_t>(s.height)});
        ifd0.AddAscii(272, s.model);
        if (s.orientation) ifd0.AddShorts(274, {static_cast<uint16_t>(s.orientation)});
        ifd0.AddAscii(305, s.software);
        if (!s.subImages.empty()) ifd0.AddLongs(330, at.subs);
        if (!s.preview.empty()) {
            // Whether the pointer exists depends on the stream, not on the offset, which is still
            // 0 in the first pass. Both passes must add the same fields.
            ifd0.AddLongs(513, {at.preview});
            ifd0.AddLongs(514, {static_cast<uint32_t>(s.preview.size())});
        }
        ifd0.AddLongs(34665, {at.exif});
        exif.AddShorts(40961, {s.colourSpace});
        // Present in every file, so the maker note is never an empty directory.
        maker.AddShorts(0x0001, {1});
        if (s.cameraCode) maker.AddShorts(0xB001, {*s.cameraCode});
        if (s.sensor) maker.AddLongs(0xB02B, {s.sensor->first, s.sensor->second});
        if (s.pictureSize) maker.AddLongs(0xB02C, {s.pictureSize->first, s.pictureSize->second});
        // Only the pointer and length go in here; the note itself is written separately at
        // at.maker. This must come after the last maker field is added, since the length is taken
        // now.
        exif.AddRawField(37500, kTypeUndefined, static_cast<uint32_t>(maker.Size()), at.maker);
        for (const auto& [w, h] : s.subImages) {
            TiffIfdWriter sub;
            sub.AddLongs(256, {w});
            sub.AddLongs(257, {h});
            subs.push_back(sub);
        }
        if (!s.thumbnail.empty()) {
            if (s.thumbnailOrientation) ifd1.AddShorts(274, {static_cast<uint16_t>(s.thumbnailOrientation)});
            ifd1.AddLongs(513, {at.thumbnail});
            ifd1.AddLongs(514, {static_cast<uint32_t>(s.thumbnail.size())});
        }
    };
    make();  // sizes do not depend on the offsets: lay out, then make again
    // Every block starts on a word boundary, as TIFF wants (and as the IFD writer places values).
    auto after = [](uint32_t at, size_t size) { return (at + static_cast<uint32_t>(size) + 1) & ~1u; };
    // IFD0 follows the 8-byte header. Rounding up to even: an IFD0 of 61 bytes would end at 69 and
    // put the Exif IFD at 70, one of 62 ends at 70 and needs no gap.
    at.exif = after(8, ifd0.Size());
    at.maker = after(at.exif, exif.Size());
    uint32_t cursor = after(at.maker, maker.Size());
    for (size_t i = 0; i < subs.size(); ++i) {
        at.subs[i] = cursor;
        cursor = after(cursor, subs[i].Size());
    }
    at.ifd1 = cursor;
    // Without a thumbnail no IFD1 is written, so it must not take up room and the preview starts
    // in its place.
    cursor = s.thumbnail.empty() ? cursor : after(cursor, ifd1.Size());
    at.preview = cursor;
    // The JPEG streams are packed without padding, so the thumbnail may start at an odd offset.
    cursor += static_cast<uint32_t>(s.preview.size());
    at.thumbnail = cursor;
    make();

    std::vector<uint8_t> bytes;
    ByteWriter w(bytes, false);
    // The bytes "II" mark a little-endian TIFF; 42 is the format's fixed number and 8 the offset
    // of IFD0.
    w.Put16(0, 0x4949);
    w.Put16(2, 42);
    w.Put32(4, 8);
    // IFD1 is reached only through IFD0's next link, where 0 ends the chain. The Exif, maker note
    // and sub-image directories are reached through tags, so their own links are 0.
    ifd0.WriteAt(bytes, 8, s.thumbnail.empty() ? 0 : at.ifd1);
    exif.WriteAt(bytes, at.exif, 0);
    maker.WriteAt(bytes, at.maker, 0);
    for (size_t i = 0; i < subs.size(); ++i) subs[i].WriteAt(bytes, at.subs[i], 0);
    if (!s.thumbnail.empty()) ifd1.WriteAt(bytes, at.ifd1, 0);
    // Brings the buffer to exactly the preview's offset, filling an alignment gap if there is one.
    // The streams are then appended in the order in which their offsets were given out.
    bytes.resize(at.preview);
    bytes.insert(bytes.end(), s.preview.begin(), s.preview.end());
    bytes.insert(bytes.end(), s.thumbnail.begin(), s.thumbnail.end());
    return bytes;
}

std::vector<uint8_t> Jpeg(int width, int height, int quality = 90) {
    JpegFixtureRecipe wanted;
    wanted.width = width;
    wanted.height = height;
    wanted.quality = quality;
    return EncodeJpeg(wanted);
}

// Widens the samples to RGBA, because the pixel routine works on four-byte pixels, converts them
// and copies the three colours back. The picture must have three channels. As it uses the
// library's own routine, a match shows that the conversion was applied, not that its arithmetic is
// right.
Picture AdobeConverted(Picture p) {
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < p.samples.size(); i += 3) {
        rgba.insert(rgba.end(), {p.samples[i], p.samples[i + 1], p.samples[i + 2], 255});
    }
    XpImageIo::ConvertAdobeRGBPixelsToSRGB(rgba.data(), rgba.size() / 4);
    // The indexes step differently: pixel 2 goes from byte 8 of the RGBA data to sample 6 of the
    // picture.
    for (size_t i = 0, j = 0; i < p.samples.size(); i += 3, j += 4) std::memcpy(&p.samples[i], &rgba[j], 3);
    return p;
}

// The rectangle must lie within p, as nothing checks it. Crop(p, 0, 7, 160, 106) copies rows 7 to
// 112.
Picture Crop(const Picture& p, long left, long top, long w, long h) {
    Picture c;
    c.width = w;
    c.height = h;
    c.channels = p.channels;
    for (long y = top; y < top + h; ++y) c.samples.insert(c.samples.end(), p.At(left, y), p.At(left, y) + w * p.channels);
    return c;
}

class RawReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::setlocale(LC_ALL, "C");
        // A fatal failure in SetUp keeps the test body from running without a scratch directory.
        ASSERT_FALSE(dir_.Path().empty());
    }
    // Writes the bytes under the given name and returns the full path, replacing an earlier file
    // of that name. The extension matters, since the reader picks its read mode by it. EXPECT is
    // used because ASSERT cannot stand in a function that returns a value.
    XpStringT<char> Put(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir_.Path() + "/" + name;
        EXPECT_TRUE(WriteBytes(path, bytes));
        return XpStringT<char>(path.c_str());
    }
    // Decodes the stream with the external djpeg tool as an independent yardstick, so a test
    // calling it must first check HaveJpegTools. Each call reuses the same two scratch files; the
    // result lives in memory.
    Picture Reference(const std::vector<uint8_t>& jpeg) {
        Picture p;
        const std::string in = dir_.Path() + "/reference.jpg";
        EXPECT_TRUE(WriteBytes(in, jpeg));
        EXPECT_TRUE(Djpeg(in, 1, dir_.Path() + "/reference.pnm", &p));
        return p;
    }
    // Brings a pixel map into the form that Difference compares and adds an opacity check to each
    // such comparison.
    static Picture Shown(const XpPixmapBase& pixmap) {
        bool opaque = false;
        Picture p = FromPixmap(pixmap, &opaque);
        EXPECT_TRUE(opaque);
        return p;
    }
    // Googletest makes a new fixture object for each test, so file names cannot clash between
    // tests.
    imageio_test::ScratchDir dir_;
};

// ---------------------------------------------------------------------------

TEST_F(RawReaderTest, KpxFromTheFixtureBuilderGivesItsPreviewAndThumbnail) {
    if (!HaveJpegTools()) GTEST_SKIP() << "djpeg not installed";
    KpxFixtureRecipe wanted = ReferenceKpxRecipe(320, 240);
    wanted.previewWidth = 320;
    wanted.previewHeight = 240;
    wanted.thumbnailWidth = 160;
    wanted.thumbnailHeight = 120;
    // A low quality keeps the stream short enough for the room the KPX layout gives it; the check
    // on the first byte below confirms that it went in.
    wanted.thumbnailQuality = 40;
    KpxFixture kpx;
    std::string error;
    ASSERT_TRUE(BuildKpxFixture(wanted, kpx, &error)) << error;
    const XpStringT<char> path = Put("picture.kpx", kpx.bytes);
    // The private IFD follows the thumbnail's slot, so its offset bounds the slice cut out below.
    const size_t thumbnailEnd = kpx.layout.privateIfd;
    // A JPEG stream starts with 0xFF, so a zero here means the slot was left empty.
    ASSERT_NE(kpx.bytes[kpx.layout.thumbnail], 0) << "the thumbnail did not fit its slot";

    XpSharedPtr<XpImageIo> reader = XpImageIo::CreateFromPath(path.GetBuffer());
    ASSERT_TRUE(reader);
    // The factory returns the base type; the cast proves that the path led to the raw reader.
    ASSERT_NE(dynamic_cast<XpImageIoQMF_RAW*>(reader.get()), nullptr);

    const std::vector<uint8_t> previewJpeg(kpx.bytes.begin() + kpx.layout.preview,
                                           kpx.bytes.begin() + kpx.layout.preview + kpx.previewSize);
    std::unique_ptr<XpPixmapBase> preview(reader->Load(path, 1, nullptr, true, true));
    ASSERT_NE(preview, nullptr) << reader->GetLastStatus();
    EXPECT_EQ(reader->GetLastStatus(), kXpImageOK);
    EXPECT_EQ(Difference(Shown(*preview), Reference(previewJpeg)), "");

    const std::vector<uint8_t> thumbnailJpeg(kpx.bytes.begin() + kpx.layout.thumbnail,
                                             kpx.bytes.begin() + static_cast<long>(thumbnailEnd));
    std::unique_ptr<XpPixmapBase> thumbnail(reader->LoadThumbnail(path));
    ASSERT_NE(thumbnail, nullptr) << reader->GetLastStatus();
    EXPECT_EQ(thumbnail->GetWidth(), 160);
    EXPECT_EQ(thumbnail->GetHeight(), 120);
    EXPECT_EQ(Difference(Shown(*thumbnail), Reference(thumbnailJpeg)), "");

    // 320 x 240 in a 160 x 160 box is halved on both sides, which leaves the height at 120.
    std::unique_ptr<XpPixmapBase> fitted(reader->LoadFitted(path, XpSizeTemplate<long>(160, 160), nullptr, true, true));
    ASSERT_NE(fitted, nullptr);
    EXPECT_EQ(fitted->GetWidth(), 160);
    EXPECT_EQ(fitted->GetHeight(), 120);

    // The size is the raw picture's (the sub-image and the maker note's sensor size).
    XpSizeTemplate<long> size;
    ASSERT_EQ(reader->GetSize(path, &size), kXpImageOK);
    EXPECT_EQ(size.cx, 320);
    EXPECT_EQ(size.cy, 240);
    EXPECT_FALSE(XpImageIoQMF_RAW::IsFirstGenerationKpx(path));
}

TEST_F(RawReaderTest, KpxOrientationTurnsPreviewAndThumbnail) {
    KpxFixtureRecipe wanted = ReferenceKpxRecipe(64, 48);
    wanted.previewWidth = 64;
    wanted.previewHeight = 48;
    wanted.orientation = 1;  // a quarter turn: EXIF orientation 6 or 8
    KpxFixture kpx;
    std::string error;
    ASSERT_TRUE(BuildKpxFixture(wanted, kpx, &error)) << error;
    const XpStringT<char> path = Put("turned.kpx", kpx.bytes);
    XpImageIoQMF_RAW reader;
    std::unique_ptr<XpPixmapBase> preview(reader.Load(path, 1, nullptr, true, true));
    ASSERT_NE(preview, nullptr);
    // 64 x 48 shows as 48 x 64 for a quarter turn either way, so the test need not know the
    // direction.
    EXPECT_EQ(preview->GetWidth(), 48);
    EXPECT_EQ(preview->GetHeight(), 64);
    // Scale 2 halves 64 x 48, and the last argument turns the orientation off, so the sides stay
    // in stored order.
    std::unique_ptr<XpPixmapBase> stored(reader.Load(path, 2, nullptr, true, false));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->GetWidth(), 32);
    EXPECT_EQ(stored->GetHeight(), 24);
    std::unique_ptr<XpPixmapBase> thumbnail(reader.LoadThumbnail(path));
    ASSERT_NE(thumbnail, nullptr);
    // 40 x 30 turned: a small thumbnail is not enlarged to 160 x 120.
    EXPECT_EQ(thumbnail->GetWidth(), 30);
    EXPECT_EQ(thumbnail->GetHeight(), 40);
    XpSizeTemplate<long> shown, kept;
    // GetSize reports the sides as shown, after the orientation; GetStoredSize reports them as
    // they lie in the file.
    ASSERT_EQ(reader.GetSize(path, &shown), kXpImageOK);
    ASSERT_EQ(reader.GetStoredSize(path, &kept), kXpImageOK);
    EXPECT_EQ(shown.cx, 48);
    EXPECT_EQ(shown.cy, 64);
    EXPECT_EQ(kept.cx, 64);
    EXPECT_EQ(kept.cy, 48);
}

TEST_F(RawReaderTest, FirstGenerationKpxIsRecognisedAndNotTurned) {
    KpxFixtureRecipe wanted = ReferenceKpxRecipe(32, 24);
    wanted.software = "TK-100 v1.02";
    KpxFixture kpx;
    std::string error;
    ASSERT_TRUE(BuildKpxFixture(wanted, kpx, &error)) << error;
    struct Case {
        const char* name;
        bool expected;
    };
    // The same bytes go under every name, so only the extension decides here, and its case does
    // not matter.
    const Case cases[] = {{"first.kpx", true}, {"FIRST.KPX", true}, {"first.qm2", false}, {"first.jpg", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(XpImageIoQMF_RAW::IsFirstGenerationKpx(Put(c.name, kpx.bytes)), c.expected);
    }
    const XpStringT<char> first = Put("first.kpx", kpx.bytes);
    XpImageIoQMF_RAW reader;
    EXPECT_EQ(reader.RotateOrientation(first, 1), kXpImageErrNotSupported);
    // A refused edit must leave the file byte for byte as it was.
    EXPECT_EQ(ReadBytes(first.GetBuffer()), kpx.bytes);

    wanted.software = "TK-100";  // no version: not the first generation's text
    ASSERT_TRUE(BuildKpxFixture(wanted, kpx, &error)) << error;
    EXPECT_FALSE(XpImageIoQMF_RAW::IsFirstGenerationKpx(Put("later.kpx", kpx.bytes)));
    // A file that cannot be opened gives a plain false, not an error.
    EXPECT_FALSE(XpImageIoQMF_RAW::IsFirstGenerationKpx(XpStringT<char>((dir_.Path() + "/none.kpx").c_str())));
}

TEST_F(RawReaderTest, SizesFollowTheCameraTable) {
    struct Case {
        const char* name;
        const char* file;
        RawShape shape;
        int32_t status;
        long width, height;  // as shown
    };
    // Everything not named keeps its default: orientation 1, no sub-images and an empty sensor
    // size.
    auto shape = [](uint32_t w, uint32_t h, const char* model) {
        RawShape s;
        s.width = w;
        s.height = h;
        s.model = model;
        return s;
    };
    // With no size in IFD0 the reader has to turn to the sub-images and the maker note.
    RawShape qm2Code256 = shape(0, 0, "TQ-300");
    qm2Code256.subImages = {{4000, 3000}};
    qm2Code256.cameraCode = 256;
    RawShape qm2Code2 = qm2Code256;
    // Only the code differs from the shape above, yet the expected width goes from 3872 to 3888.
    // The 4000 x 3000 sub-image is overruled both times.
    qm2Code2.cameraCode = 2;
    RawShape qm2Sensor = shape(0, 0, "TQ-300");
    // Neither sub-image has the expected size, so 3872 x 2592 can only come from the sensor field.
    qm2Sensor.subImages = {{100, 100}, {200, 200}};
    qm2Sensor.sensor = std::make_pair(2592u, 3872u);
    RawShape oneSub = shape(0, 0, "TQ-300");
    oneSub.subImages = {{1234, 567}};
    RawShape twoSubs = oneSub;
    twoSubs.subImages.push_back({10, 10});
    RawShape turned = shape(1000, 800, "TQ-300");
    turned.orientation = 6;
    RawShape halfSensor = qm2Sensor;
    // A zero width makes the whole sensor size count as absent. With two sub-images there is then
    // no single size to fall back on, hence the format error.
    halfSensor.sensor = std::make_pair(2592u, 0u);
    // The two listed models override even a size present in IFD0, while TQ-2010, which merely
    // begins with a listed name, keeps its own.
    const Case cases[] = {
        {"TQ-201 whatever IFD0 says", "a.qmf", shape(1000, 800, "TQ-201"), kXpImageOK, 3264, 2448},
        {"TQ-202", "a.qmf", shape(1000, 800, "TQ-202"), kXpImageOK, 3072, 2304},
        {"another model keeps IFD0's size", "a.qm2", shape(1000, 800, "TQ-2010"), kXpImageOK, 1000, 800},
        {"camera code 256", "a.qm2", qm2Code256, kXpImageOK, 3872, 2592},
        {"camera code 2", "a.qm2", qm2Code2, kXpImageOK, 3888, 2592},
        // A first-generation file keeps its maker note as bytes: the camera code is not seen.
        {"camera code in a QMF", "a.qmf", qm2Code256, kXpImageOK, 4000, 3000},
        {"sensor size, two sub-images", "a.qm2", qm2Sensor, kXpImageOK, 3872, 2592},
        {"one sub-image", "a.qm2", oneSub, kXpImageOK, 1234, 567},
        {"two sub-images and no sensor size", "a.qm2", twoSubs, kXpImageErrFormat, 0, 0},
        {"half a sensor size", "a.qm2", halfSensor, kXpImageErrFormat, 0, 0},
        {"orientation 6 swaps", "a.qm2", turned, kXpImageOK, 800, 1000},
        {"no size at all", "a.qm2", shape(0, 0, "TQ-300"), kXpImageErrFormat, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const XpStringT<char> path = Put(c.file, BuildRaw(c.shape));
        // A new reader for each case, so that nothing kept from the last path, such as the read
        // mode, carries over.
        XpImageIoQMF_RAW reader;
        XpSizeTemplate<long> shown, stored;
        ASSERT_EQ(reader.GetSize(path, &shown), c.status);
        if (c.status != kXpImageOK) continue;
        EXPECT_EQ(shown.cx, c.width);
        EXPECT_EQ(shown.cy, c.height);
        ASSERT_EQ(reader.GetStoredSize(path, &stored), kXpImageOK);
        // The table holds the sides as shown. For orientation 6 that is 800 x 1000, so the stored
        // width is the table's height, 1000.
        EXPECT_EQ(stored.cx, c.shape.orientation == 6 ? c.height : c.width);
    }
    XpImageIoQMF_RAW reader;
    XpSizeTemplate<long> size;
    // JPEG bytes under a raw extension: the content fails as a format error even though the name
    // fits.
    EXPECT_EQ(reader.GetSize(Put("not.qm2", Jpeg(8, 8)), &size), kXpImageErrFormat);
}

TEST_F(RawReaderTest, PreviewIsTurnedAndConvertedAsAsked) {
    if (!HaveJpegTools()) GTEST_SKIP() << "djpeg not installed";
    const std::vector<uint8_t> jpeg = Jpeg(64, 48);
    const Picture stored = Reference(jpeg);
    RawShape s;
    // Far larger than the 64 x 48 preview, which shows that Load returns the preview at its own
    // size.
    s.width = 3000;
    s.height = 2000;
    s.orientation = 8;
    s.preview = jpeg;
    // The EXIF value for uncalibrated colour. The cases that ask for conversion expect the preview
    // to be taken as Adobe RGB.
    s.colourSpace = 0xFFFF;
    const XpStringT<char> path = Put("uncal.qm2", BuildRaw(s));
    struct Case {
        bool convert, turn;
        Picture expected;
    };
    // All four combinations, since the two flags must work independently. Conversion treats each
    // pixel alone, so turning before or after it gives the same picture.
    const Case cases[] = {
        {false, false, stored},
        {false, true, Orient(stored, 8)},
        {true, false, AdobeConverted(stored)},
        {true, true, Orient(AdobeConverted(stored), 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.convert) + std::to_string(c.turn));
        XpImageIoQMF_RAW reader;
        std::unique_ptr<XpPixmapBase> pixmap(reader.Load(path, 1, nullptr, c.convert, c.turn));
        ASSERT_NE(pixmap, nullptr);
        EXPECT_EQ(reader.GetLastStatus(), kXpImageOK);
        EXPECT_EQ(Difference(Shown(*pixmap), c.expected), "");
    }
    // Fitting shrinks, never enlarges.
    XpImageIoQMF_RAW reader;
    // The turned preview is 48 x 64; its longer side needs a reduction by 4 to fit 16, which gives
    // 12 x 16.
    std::unique_ptr<XpPixmapBase> small(reader.LoadFitted(path, XpSizeTemplate<long>(16, 16), nullptr, true, true));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->GetWidth(), 12);
    EXPECT_EQ(small->GetHeight(), 16);
    // A box larger than the preview leaves it at 48 x 64, whereas the base class's fitted load
    // enlarges small pictures.
    std::unique_ptr<XpPixmapBase> large(reader.LoadFitted(path, XpSizeTemplate<long>(1000, 1000), nullptr, true, true));
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large->GetWidth(), 48);
    EXPECT_EQ(large->GetHeight(), 64);
}

TEST_F(RawReaderTest, PreviewFallsBackToIfd1AndIsMissingCleanly) {
    if (!HaveJpegTools()) GTEST_SKIP() << "djpeg not installed";
    const std::vector<uint8_t> small = Jpeg(40, 30);
    RawShape onlyIfd1;
    onlyIfd1.width = 400;
    onlyIfd1.height = 300;
    onlyIfd1.thumbnail = small;
    // One reader serves all the path loads below, so each status check also shows that the last
    // call replaced the earlier status.
    XpImageIoQMF_RAW reader;
    std::unique_ptr<XpPixmapBase> pixmap(reader.Load(Put("ifd1.qm2", BuildRaw(onlyIfd1)), 1, nullptr, true, true));
    ASSERT_NE(pixmap, nullptr);
    EXPECT_EQ(Difference(Shown(*pixmap), Reference(small)), "");

    RawShape none;
    none.width = 400;
    none.height = 300;
    const XpStringT<char> path = Put("none.qm2", BuildRaw(none));
    // A file with neither an IFD0 preview nor an IFD1 is a valid TIFF, so the status is "missing"
    // rather than "format", alike for the three ways of loading.
    EXPECT_EQ(reader.Load(path, 1, nullptr, true, true), nullptr);
    EXPECT_EQ(reader.GetLastStatus(), kXpImageErrMissing);
    EXPECT_EQ(reader.LoadThumbnail(path), nullptr);
    EXPECT_EQ(reader.GetLastStatus(), kXpImageErrMissing);
    EXPECT_EQ(reader.LoadFitted(path, XpSizeTemplate<long>(160, 120), nullptr, true, true), nullptr);
    EXPECT_EQ(reader.GetLastStatus(), kXpImageErrMissing);

    RawShape broken = none;
    broken.preview = std::vector<uint8_t>(100, 0x42);  // the pointer leads to no JPEG
    EXPECT_EQ(reader.Load(Put("broken.qm2", BuildRaw(broken)), 1, nullptr, true, true), nullptr);
    EXPECT_EQ(reader.GetLastStatus(), kXpImageErrFormat);
    EXPECT_EQ(reader.Load(XpStringT<char>((dir_.Path() + "/missing.qm2").c_str()), 1, nullptr, true, true),
              nullptr);
    // The exact code for an absent file is left open here; only success is ruled out.
    EXPECT_NE(reader.GetLastStatus(), kXpImageOK);

    // By file the class reads nothing.
    std::unique_ptr<XpMemoryFile> file(MemoryOf(BuildRaw(onlyIfd1)));
    // These are bytes that load by path, so the refusal comes from the way of calling and not from
    // the content.
    EXPECT_EQ(reader.LoadThumbnail(file.get(), 0), nullptr);
    EXPECT_EQ(reader.GetLastStatus(), kXpImageErrNotSupported);
    EXPECT_EQ(reader.Load(file.get(), 0, 1, nullptr, true, true), nullptr);
    EXPECT_EQ(reader.GetLastStatus(), kXpImageErrNotSupported);
}

TEST_F(RawReaderTest, ThumbnailIs160By120WithoutBlackBars) {
    if (!HaveJpegTools()) GTEST_SKIP() << "djpeg not installed";
    // A 640 x 480 preview in IFD0 and no IFD1: shrunk to 160 x 120 first.
    RawShape plain;
    plain.width = 3872;
    plain.height = 2592;
    plain.preview = Jpeg(640, 480, 60);
    XpImageIoQMF_RAW reader;
    std::unique_ptr<XpPixmapBase> whole(reader.LoadThumbnail(Put("whole.qm2", BuildRaw(plain))));
    ASSERT_NE(whole, nullptr) << reader.GetLastStatus();
    ASSERT_EQ(whole->GetWidth(), 160);
    ASSERT_EQ(whole->GetHeight(), 120);
    // The expected pictures below are cut from this one, so they test the cutting and turning
    // without depending on how the preview is shrunk.
    const Picture full = Shown(*whole);

    struct Case {
        const char* name;
        std::pair<uint32_t, uint32_t> pictureSize;  // height, width
        int orientation;
        Picture expected;
    };
    // A standing 2000 x 3000 picture fits 160 x 120 as 80 x 120, so (160 - 80) / 2 = 40 columns go
    // on each side. The bars are cut in stored order, before the turn, so the 3:2 case with
    // orientation 6 ends as 106 x 160.
    const Case cases[] = {
        // 3872 x 2592 fits as 160 x 107, rounded down to 160 x 106: 7 rows cut above.
        {"3:2", {2592, 3872}, 0, Crop(full, 0, 7, 160, 106)},
        {"4:3 keeps it whole", {3000, 4000}, 0, full},
        {"standing 2:3", {3000, 2000}, 0, Crop(full, 40, 0, 80, 120)},
        {"3:2 turned", {2592, 3872}, 6, Orient(Crop(full, 0, 7, 160, 106), 6)},
        {"no size in the maker note", {0, 0}, 0, full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawShape s = plain;
        // Even {0, 0} is written, as two zeros in the maker note; the file loaded above is the one
        // without the field.
        s.pictureSize = c.pictureSize;
        s.orientation = c.orientation;
        std::unique_ptr<XpPixmapBase> thumbnail(reader.LoadThumbnail(Put("bars.qm2", BuildRaw(s))));
        ASSERT_NE(thumbnail, nullptr) << reader.GetLastStatus();
        EXPECT_EQ(reader.GetLastStatus(), kXpImageOK);
        EXPECT_EQ(Difference(Shown(*thumbnail), c.expected), "");
    }

    // IFD1's thumbnail wins over IFD0's preview, and its own orientation turns it.
    RawShape withIfd1 = plain;
    withIfd1.thumbnail = Jpeg(160, 120);
    // IFD0 still says 1, so a half turn can only come from IFD1's own tag.
    withIfd1.thumbnailOrientation = 3;
    std::unique_ptr<XpPixmapBase> small(reader.LoadThumbnail(Put("ifd1.qm2", BuildRaw(withIfd1))));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(Difference(Shown(*small), Orient(Reference(withIfd1.thumbnail), 3)), "");
}

TEST_F(RawReaderTest, OrientationEditsOnlyWhereTheFormatAllows) {
    RawShape s;
    s.width = 300;
    s.height = 200;
    s.orientation = 1;
    const std::vector<uint8_t> bytes = BuildRaw(s);
    XpImageIoQMF_RAW reader;
    const XpStringT<char> qmf = Put("a.qmf", bytes);
    // The same bytes are accepted under the qm2 name below, so the extension alone causes the
    // refusal.
    EXPECT_EQ(reader.RotateOrientation(qmf, 1), kXpImageErrNotSupported);
    EXPECT_EQ(ReadBytes(qmf.GetBuffer()), bytes);
    // An absent file is reported with the file layer's code, ahead of the question whether the
    // format allows edits.
    EXPECT_EQ(reader.RotateOrientation(XpStringT<char>((dir_.Path() + "/gone.qm2").c_str()), 1),
              kXpFileErrNotFound);

    const XpStringT<char> qm2 = Put("a.qm2", bytes);
    ASSERT_EQ(reader.RotateOrientation(qm2, 1), kXpImageOK);
    XpSharedPtr<XpTiffTagManager> tags = reader.GetTagManager(qm2);
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->GetIFD(0)->GetShort(274, false), 8);  // a quarter turn anticlockwise
    // Only the orientation's two bytes changed.
    const std::vector<uint8_t> after = ReadBytes(qm2.GetBuffer());
    ASSERT_EQ(after.size(), bytes.size());
    size_t changed = 0;
    // The value goes from 1 to 8 in a 16-bit field: the low byte changes, the high byte stays 0,
    // so exactly one byte differs.
    for (size_t i = 0; i < bytes.size(); ++i) changed += after[i] != bytes[i];
    EXPECT_EQ(changed, 1u);

    KpxFixtureRecipe wanted = ReferenceKpxRecipe(32, 24);
    KpxFixture kpx;
    std::string error;
    ASSERT_TRUE(BuildKpxFixture(wanted, kpx, &error)) << error;
    const XpStringT<char> path = Put("b.kpx", kpx.bytes);
    // The second argument counts quarter turns; two of them take orientation 1 to 3, a half turn.
    ASSERT_EQ(reader.RotateOrientation(path, 2), kXpImageOK);
    tags = reader.GetTagManager(path);
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->GetIFD(0)->GetShort(274, false), 3);
}

TEST_F(RawReaderTest, ReadModeFollowsTheLastPath) {
    XpImageIoQMF_RAW fresh;
    // The mode that holds before any path has been seen.
    EXPECT_EQ(fresh.GetTagReadMode(), kXpTagReadModeQmf);
    RawShape s;
    s.width = 10;
    s.height = 10;
    s.cameraCode = 256;
    // One set of bytes serves all three names, so differences in mode and maker note follow from
    // the extension alone.
    const std::vector<uint8_t> bytes = BuildRaw(s);
    struct Case {
        const char* name;
        int mode;
        // Whether the maker note is opened as a directory. In the QMF mode it stays plain bytes
        // and GetMakerNoteIFD gives null.
        bool makerNoteIfd;
    };
    const Case cases[] = {{"a.qmf", kXpTagReadModeQmf, false}, {"a.qm2", kXpTagReadModeRaw, true},
                          {"a.kpx", kXpTagReadModeRaw, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XpImageIoQMF_RAW reader;
        XpSharedPtr<XpTiffTagManager> tags = reader.GetTagManager(Put(c.name, bytes));
        ASSERT_TRUE(tags);
        EXPECT_EQ(reader.GetTagReadMode(), c.mode);
        EXPECT_EQ(tags->GetMakerNoteIFD() != nullptr, c.makerNoteIfd);
    }
    long width = 0, height = 0;
    // With nothing to read from, the call reports a range error instead of following the null
    // pointer.
    EXPECT_EQ(XpImageIoQMF_RAW::GetMakerNoteImageSize(nullptr, &width, &height), kXpImageErrOutOfRange);
}

}  // namespace
