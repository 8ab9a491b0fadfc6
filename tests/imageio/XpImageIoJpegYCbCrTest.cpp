// The JPEG writer: segment order and contents (EXIF, MPF, XMP, ICC chunks), the monitor image
// behind the primary and the offsets that lead to it, progress and cancel, the atomic write to a
// path, and what independent tools (djpeg, exiftool, exiv2) make of the result.

#include "imageio/io/XpImageIoJpegYCbCr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <memory>
#include <string>
#include <vector>

#include "imageio/XpImageStatus.h"
#include "imageio/io/XpExifBlock.h"
#include "imageio/io/XpJpegCompressor.h"
#include "platform/files/XpFile.h"
#include "tests/imageio/XpTiffTagTestFiles.h"
#include "tests/imageio/XpTiffTagTreeSupport.h"
#include "tests/support/ExifFixture.h"
#include "tests/support/JpegProbe.h"
#include "tests/support/ReadBackFault.h"

namespace {

using imageio_fixture::BuildExifTiff;
using imageio_fixture::ExifRecipe;
using imageio_fixture::ReadFileBytes;
using imageio_fixture::WriteFileBytes;
using imageio_probe::Decode;
using imageio_probe::ListSegments;
using imageio_probe::RunCommand;
using imageio_probe::Segment;
using imageio_test::ScratchDir;

// Turns small generated pictures into JPEG bytes in memory or on disk, then takes those bytes
// apart again to check them. Most tests fill a SaveOptions, pass it to Save and inspect the Saved
// it returns with ListSegments, ReadMultiPicture, MakerNoteEntryTags or a real decode. Tests that
// need a file path, a failing stream or the bare compressor call those classes directly. The
// fixture pins the clock and the locale for the length of a test and owns the scratch folder.
// Offsets and sizes are recomputed from the written bytes, so a layout change in the writer shows
// up here as a changed number.
constexpr const char* kIccProfilePath = "/usr/share/color/icc/LCMSLABI.ICM";  // icc-profiles-free

// Gives 2031-11-05 22:01:02 local time. tm_mon counts from 0, so 10 is November, and tm_year
// counts from 1900. The -1 in tm_isdst leaves it to mktime to decide whether daylight saving
// applies, so the wall-clock fields hold in whatever zone the test runs.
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

// The first sample of a pixel climbs from 30 at the left edge to 220 at the right, the second from
// 100 at the top to 150 at the bottom, and the third stays at 140. A decoded pixel can therefore
// be matched to its position. Returns null when the pixmap cannot be created.
std::unique_ptr<XpPixmapYCbCr8> Picture(long width, long height) {
    auto pixmap = std::make_unique<XpPixmapYCbCr8>();
    if (pixmap->Create(width, height) != kXpPixmapOk) return nullptr;
    uint8_t* p = pixmap->GetData();
    for (long y = 0; y < height; ++y) {
        // The pointer runs on from one row to the next with no stride added, so this relies on
        // rows packed at exactly 3 bytes per pixel.
        for (long x = 0; x < width; ++x, p += 3) {
            // The max keeps the divisor at 1 for a picture one pixel wide or high, where width - 1
            // or height - 1 would be 0.
            p[0] = static_cast<uint8_t>(30 + (190 * x) / std::max<long>(width - 1, 1));
            p[1] = static_cast<uint8_t>(100 + (50 * y) / std::max<long>(height - 1, 1));
            p[2] = 140;
        }
    }
    return pixmap;
}

// Builds a fresh tag tree on each call, so a test may add entries to its tree without touching
// another's. release() hands the tree over to the shared pointer, which owns it from then on.
XpSharedPtr<XpTiffTagManager> CameraTags() {
    ExifRecipe recipe;
    recipe.makerDateCopy = "2020:01:02 03:04:05";
    const std::vector<uint8_t> bytes = BuildExifTiff(recipe);
    return XpSharedPtr<XpTiffTagManager>(imageio_test::ReadTree(bytes, kXpTagReadModeRaw).release());
}

std::vector<uint8_t> Bytes(const XpMemoryFile& file) {
    const auto* data = static_cast<const uint8_t*>(file.GetData());
    return std::vector<uint8_t>(data, data + file.GetSize());
}

// Reads without a bounds check: the caller must know that at + 4 does not pass the end. The
// callers here first check the payload size, 86 bytes for the MPF segment and 138 for the monitor
// image's APP1.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
           (uint32_t{b[at + 3]} << 24);
}

// The tags of the maker note's entries as an EXIF segment's bytes hold them
// (IFD0, its EXIF IFD, the maker note's IFD after its 12-byte header). The
// reader leaves out a preview entry (0x2001) that points outside its
// segment, so only the bytes tell whether one was written. Empty without a
// maker note.
std::vector<uint16_t> MakerNoteEntryTags(const std::vector<uint8_t>& exif) {
    std::vector<uint16_t> tags;
    constexpr size_t kTiff = 6;  // after "Exif\0\0"
    // Eight bytes is the TIFF header: byte order, the number 42 and the offset of IFD0. A shorter
    // payload has no IFD0 offset to follow.
    if (exif.size() < kTiff + 8) return tags;
    const bool big = exif[kTiff] == 'M';
    // Reads in the byte order found above and gives 0 past the end. A bad offset thus looks like
    // an IFD with no entries, and the walk ends with an empty list instead of reading outside the
    // vector.
    const auto u16 = [&](size_t at) -> uint32_t {
        if (at + 2 > exif.size()) return 0;
        return big ? (uint32_t{exif[at]} << 8) | exif[at + 1] : (uint32_t{exif[at + 1]} << 8) | exif[at];
    };
    const auto u32 = [&](size_t at) -> uint32_t {
        return big ? (u16(at) << 16) | u16(at + 2) : (u16(at + 2) << 16) | u16(at);
    };
    // The value field of a tag in the IFD at `ifd` (from the TIFF header); 0 without it.
    const auto find = [&](uint32_t ifd, uint16_t tag) -> uint32_t {
        const size_t at = kTiff + ifd;
        // An IFD is a 2-byte count followed by 12-byte entries: tag, type, count, then the value
        // field at byte 8. For i = 1 the tag lies at at + 14 and the value at at + 22.
        for (uint32_t i = 0, n = u16(at); i < n; ++i)
            if (u16(at + 2 + 12 * i) == tag) return u32(at + 2 + 12 * i + 8);
        return 0;
    };
    // The 4 bytes at TIFF offset 4 hold the offset of IFD0. Tag 0x8769 there leads to the EXIF
    // IFD, and 0x927C in that leads to the maker note. Offsets count from the TIFF header, so
    // kTiff is added at each step.
    const uint32_t exifIfd = find(u32(kTiff + 4), 0x8769);
    const uint32_t makerNote = exifIfd == 0 ? 0 : find(exifIfd, 0x927C);
    if (makerNote == 0) return tags;
    const size_t at = kTiff + makerNote + 12;
    // The second condition stops at the end of the segment when the count promises more entries
    // than there are bytes; without it u16 would add a run of zero tags.
    for (uint32_t i = 0, n = u16(at); i < n && at + 2 + 12 * i + 2 <= exif.size(); ++i)
        tags.push_back(static_cast<uint16_t>(u16(at + 2 + 12 * i)));
    return tags;
}

// The length is passed in because the prefixes compared here contain zero bytes: strlen would stop
// at 3 for "MPF\0" and let a longer name through.
bool StartsWith(const std::vector<uint8_t>& payload, const char* text, size_t length) {
    return payload.size() >= length && std::memcmp(payload.data(), text, length) == 0;
}

// Cancels once the writer reports at least `at` percent; records what it saw.
class Progress : public XpImageIoProgressCallback {
public:
    // The default of 1000 lies above any percentage, so a plain Progress records without
    // cancelling.
    explicit Progress(long at = 1000) : m_at(at) {}
    int OnProgress(long percent) override {
        seen.push_back(percent);
        // A return of 1 asks the writer to stop and 0 lets it go on. The value is recorded first,
        // so the report that caused the cancel is the last one in seen when the writer obeys.
        return percent >= m_at ? 1 : 0;
    }
    std::vector<long> seen;

private:
    long m_at;
};

// What one save produced. The status starts at -1 so that a result that was never filled in is not
// taken for a real outcome, and rect holds what the writer left in it, not what was asked for.
struct Saved {
    int32_t status = -1;
    std::vector<uint8_t> bytes;
    XpRectTemplate<long> rect;
    uint32_t reduction = 0;
};

// The defaults describe the plainest save: no tags, profile, packet, resizing or progress, and an
// all-zero rect, which the writer takes as the whole picture. The raw pointers are borrowed, so
// what they point at must outlive the call to Save.
struct SaveOptions {
    bool adobeRgb = false;
    XpSharedPtr<XpTiffTagManager> tags;
    XpRectTemplate<long> rect;
    long rotation = 0;
    XpAbstractFile* icc = nullptr;
    XpMemoryFile* xmp = nullptr;
    const XpRectTemplate<long>* resizeTo = nullptr;
    XpImageIoProgressCallback* progress = nullptr;
    int quality = 85;
    const char* software = "Tavrin";
};

Saved Save(const XpPixmapYCbCr8& picture, const SaveOptions& o) {
    XpImageIoJpegYCbCr writer(o.adobeRgb, o.quality, o.software);
    writer.SetXmpData(o.xmp);
    XpMemoryFile out;
    Saved s;
    // The rect goes in as the area to save and comes back as the area of the written image, from
    // 0,0. Working on the copy in s leaves the caller's options as they were, so they can be used
    // for a second save.
    s.rect = o.rect;
    s.status = writer.SaveImage(&picture, o.tags, &out, o.progress, s.rect, o.rotation, o.icc,
                                false, o.resizeTo);
    s.bytes = Bytes(out);
    // The reduction is asked of the writer after SaveImage because it tells what that save had to
    // drop from the EXIF block.
    s.reduction = writer.GetExifReduction();
    return s;
}

// Where the MPF segment, the primary's end and the monitor image lie, read from the file.
struct MultiPicture {
    size_t mpf = 0;         // offset of the segment's FF
    uint32_t count = 0;     // NumberOfImages
    uint32_t size1 = 0, offset1 = 0, size2 = 0, offset2 = 0;
    size_t monitorStart = 0;  // file offset of entry 2
};

// Finds the first MPF segment and fills mp from its index. Returns false when there is none or its
// size is not the expected 86 bytes; the fixed positions below hold for that layout alone.
bool ReadMultiPicture(const std::vector<uint8_t>& file, MultiPicture* mp) {
    for (const Segment& s : ListSegments(file)) {
        if (s.marker != 0xE2 || !StartsWith(s.payload, "MPF\0", 4)) continue;
        if (s.payload.size() != 86) return false;
        mp->mpf = s.offset;
        // The payload is "MPF\0" (4), a TIFF header (8) and an entry count (2), so the 12-byte
        // entries start at 14, 26 and 38. The second is NumberOfImages, with its value at 26 + 8 =
        // 34.
        mp->count = Le32(s.payload, 26 + 8);
        // Three entries end at byte 50, and a 4-byte next-IFD offset brings the image list to 54.
        // Each image takes 16 bytes, with its size at 4 and its offset at 8, so the second starts
        // at 70 and the list ends at 86.
        mp->size1 = Le32(s.payload, 54 + 4);
        mp->offset1 = Le32(s.payload, 54 + 8);
        mp->size2 = Le32(s.payload, 70 + 4);
        mp->offset2 = Le32(s.payload, 70 + 8);
        // MPF offsets count from the TIFF header inside the segment, not from the start of the
        // file. That header lies 8 bytes after the segment's FF: marker 2, length 2 and "MPF\0" 4.
        mp->monitorStart = s.offset + 8 + mp->offset2;
        return true;
    }
    return false;
}

class JpegWriterTest : public ::testing::Test {
protected:
    // The clock is set through a static call and so outlives the test object. TearDown must clear
    // it, or later tests in the same process would see 2031.
    void SetUp() override {
        std::setlocale(LC_ALL, "C");
        XpDateTime::SetClock(PinnedNow);
    }
    void TearDown() override { XpDateTime::SetClock(nullptr); }

    // readdir gives names in no fixed order, so the tests compare the result with an empty list or
    // a single name. Temporary files left behind by a save would show up here too.
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(scratch_.Path().c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            closedir(d);
        }
        return names;
    }

    ScratchDir scratch_;
};

TEST_F(JpegWriterTest, MonitorImageSizes) {
    struct Case {
        long w, h, mw, mh;
    };
    // The sizes agree with rounding to the nearest multiple of 16 after fitting into 1920 x 1080.
    // 1620 / 16 = 101.25 gives 101 * 16 = 1616, while 1080 / 16 = 67.5 goes up to 68 * 16 = 1088.
    // The 1000 x 500 row shows that a small picture is enlarged.
    const Case cases[] = {
        {6000, 4000, 1616, 1080},  // fits to 1620 x 1080
        {6000, 3376, 1920, 1080},  // fits to 1919 x 1080
        {4000, 4000, 1088, 1080},  // 1080 rounded up to a multiple of 16
        {1000, 500, 1920, 960},    // far from 1080: as fitted
        {4000, 3000, 1440, 1080},
    };
    for (const Case& c : cases) {
        const XpSizeTemplate<long> size = XpImageIoJpegYCbCr::MonitorImageSize(c.w, c.h);
        EXPECT_EQ(size.cx, c.mw) << c.w << "x" << c.h;
        EXPECT_EQ(size.cy, c.mh) << c.w << "x" << c.h;
    }
}

TEST_F(JpegWriterTest, TheFileIsAPrimaryWithItsSegmentsAndAMonitorImageTheMpfPointsAt) {
    auto picture = Picture(96, 64);
    SaveOptions o;
    o.tags = CameraTags();
    // Described before the save, so the comparison afterwards catches a writer that edits the
    // caller's tree in place instead of a copy.
    const std::string before = imageio_test::Describe(*o.tags);
    const Saved s = Save(*picture, o);
    ASSERT_EQ(s.status, kXpImageOK);
    EXPECT_EQ(s.reduction, kXpExifKept);
    EXPECT_EQ(imageio_test::Describe(*o.tags), before);  // the caller's structure is untouched
    EXPECT_EQ(s.rect, XpRectTemplate<long>(0, 0, 96, 64));

    const std::vector<Segment> segments = ListSegments(s.bytes);
    ASSERT_GE(segments.size(), 3u);
    EXPECT_EQ(segments[0].marker, 0xE1);
    EXPECT_EQ(segments[0].offset, 2u);
    EXPECT_TRUE(StartsWith(segments[0].payload, "Exif\0\0", 6));
    EXPECT_EQ(segments[1].marker, 0xE2);
    // The MPF segment must follow the EXIF one directly: 2 bytes of SOI, 2 of marker and 2 of
    // length come on top of the payload, hence the 6.
    EXPECT_EQ(segments[1].offset, segments[0].payload.size() + 6);
    EXPECT_TRUE(StartsWith(segments[1].payload, "MPF\0", 4));
    for (const Segment& seg : segments) EXPECT_NE(seg.marker, 0xE0) << "no JFIF segment";

    MultiPicture mp;
    ASSERT_TRUE(ReadMultiPicture(s.bytes, &mp));
    EXPECT_EQ(mp.count, 2u);
    EXPECT_EQ(mp.offset1, 0u);
    // Entry 1 covers the primary exactly: it ends with EOI.
    ASSERT_LE(mp.size1, s.bytes.size());
    EXPECT_EQ(s.bytes[mp.size1 - 2], 0xFF);
    EXPECT_EQ(s.bytes[mp.size1 - 1], 0xD9);
    // Entry 2 is the monitor image at the end of the file, after a fill byte when needed.
    ASSERT_EQ(mp.monitorStart + mp.size2, s.bytes.size());
    // The fill byte belongs to neither image. With a primary of 1001 bytes the monitor image
    // starts at 1002, and with 1000 it starts at 1000.
    EXPECT_EQ(mp.monitorStart, mp.size1 + (mp.size1 & 1));
    EXPECT_EQ(s.bytes[mp.monitorStart], 0xFF);
    EXPECT_EQ(s.bytes[mp.monitorStart + 1], 0xD8);

    const imageio_probe::Decoded primary = Decode(s.bytes, true, 0, mp.size1);
    ASSERT_TRUE(primary.ok) << primary.error;
    EXPECT_EQ(primary.width, 96);
    EXPECT_EQ(primary.height, 64);
    // Lossy, but close to the samples written.
    for (long x : {0L, 47L, 95L}) {
        // Compares the first sample of three pixels in row 32, where the ramp has 30, 124 and 220.
        // The tolerance of 6 allows for quantization at quality 85 but not for a shifted or
        // mirrored picture.
        EXPECT_NEAR(primary.samples[(32 * 96 + x) * 3], picture->GetData()[(32 * 96 + x) * 3], 6) << x;
    }
    const imageio_probe::Decoded monitor = Decode(s.bytes, false, mp.monitorStart);
    ASSERT_TRUE(monitor.ok) << monitor.error;
    const XpSizeTemplate<long> expected = XpImageIoJpegYCbCr::MonitorImageSize(96, 64);
    EXPECT_EQ(monitor.width, expected.cx);
    EXPECT_EQ(monitor.height, expected.cy);

    // The monitor image's own APP1 segment: 138 bytes ending in 00 D8, its screen-nail record
    // counting from payload byte 136 to the end.
    const std::vector<uint8_t> tail(s.bytes.begin() + long(mp.monitorStart), s.bytes.end());
    const std::vector<Segment> monitorSegments = ListSegments(tail);
    ASSERT_FALSE(monitorSegments.empty());
    const Segment& app1 = monitorSegments[0];
    ASSERT_EQ(app1.marker, 0xE1);
    ASSERT_EQ(app1.payload.size(), 138u);
    EXPECT_EQ(app1.payload[136], 0x00);
    EXPECT_EQ(app1.payload[137], 0xD8);
    // Payload byte 136 lies 2 (SOI) + 4 (marker and length) + 136 = 142 bytes into the monitor
    // image, so size2 - 142 is what remains from there to the end.
    EXPECT_EQ(Le32(app1.payload, 104), mp.size2 - 142);
    // This count starts at payload byte 104, which is 110 bytes into the monitor image. It
    // therefore covers the 32 bytes up to byte 136 as well, and is 32 larger than the length
    // above.
    EXPECT_EQ(Le32(app1.payload, 92), mp.size2 - 110);  // the 0x2001 entry's count
    EXPECT_EQ(Le32(app1.payload, 108), uint32_t(expected.cx));
    EXPECT_EQ(Le32(app1.payload, 112), uint32_t(expected.cy));
    EXPECT_EQ(Le32(app1.payload, 54), uint32_t(expected.cx));  // PixelXDimension value
    EXPECT_EQ(Le32(app1.payload, 66), uint32_t(expected.cy));

    // The primary's maker note names no preview: the record lies beyond the EXIF segment,
    // where no offset of the segment may point (the multi-picture index leads to it).
    XpImageIoJpegYCbCr reader(false, 85, "Tavrin");
    XpMemoryFile file(const_cast<uint8_t*>(s.bytes.data()), int64_t(s.bytes.size()), false);
    XpSharedPtr<XpTiffTagManager> written = reader.GetTagManager(&file, 0);
    ASSERT_TRUE(written);
    // The monitor image's own maker note is the one that has the entry.
    EXPECT_EQ(MakerNoteEntryTags(app1.payload), std::vector<uint16_t>{kXpMakerTagPreview});
    const std::vector<uint16_t> makerTags = MakerNoteEntryTags(segments[0].payload);
    ASSERT_FALSE(makerTags.empty());
    ASSERT_NE(written->GetMakerNoteIFD(), nullptr);
    // Read from the bytes: each entry the reader took is among them.
    for (size_t i = 0; i < written->GetMakerNoteIFD()->GetCount(); ++i) {
        const uint16_t tag = written->GetMakerNoteIFD()->GetAt(i)->GetTag();
        EXPECT_NE(std::find(makerTags.begin(), makerTags.end(), tag), makerTags.end()) << tag;
    }
    EXPECT_EQ(std::count(makerTags.begin(), makerTags.end(), kXpMakerTagPreview), 0);
    // 40962 is PixelXDimension, which must hold the width of the written picture and not the one
    // the source tags came with.
    EXPECT_EQ(written->GetExifIFD()->GetLong(40962, false), 96u);
}

TEST_F(JpegWriterTest, TheMonitorImageStartsOnAnEvenOffsetAfterAFillByte) {
    auto picture = Picture(64, 40);
    bool sawOdd = false, sawEven = false;
    // Changing the quality changes the compressed size and with it the parity of the primary's
    // length. The loop ends as soon as both parities have been seen; after 20 qualities without
    // that, the last check fails, since one of the two branches was never tested.
    for (int quality = 60; quality < 80 && !(sawOdd && sawEven); ++quality) {
        SaveOptions o;
        o.quality = quality;
        const Saved s = Save(*picture, o);
        ASSERT_EQ(s.status, kXpImageOK);
        MultiPicture mp;
        ASSERT_TRUE(ReadMultiPicture(s.bytes, &mp));
        if (mp.size1 & 1) {
            sawOdd = true;
            EXPECT_EQ(s.bytes[mp.size1], 0xFF);
            EXPECT_EQ(mp.monitorStart, mp.size1 + 1);
        } else {
            sawEven = true;
            EXPECT_EQ(mp.monitorStart, mp.size1);
        }
        EXPECT_EQ(s.bytes[mp.monitorStart], 0xFF);
        EXPECT_EQ(s.bytes[mp.monitorStart + 1], 0xD8);
    }
    EXPECT_TRUE(sawOdd && sawEven);
}

TEST_F(JpegWriterTest, ALargeIccProfileIsSplitIntoNumberedChunksThatJoinToIt) {
    std::vector<uint8_t> profile = ReadFileBytes(kIccProfilePath);
    // A segment's 2-byte length counts itself, which leaves 65533 bytes of payload. The signature
    // (12), chunk number (1) and chunk count (1) take 14 of them, so a chunk holds 65519. More
    // than two of those are needed for the three chunks expected below.
    ASSERT_GT(profile.size(), 2u * 65519) << "install icc-profiles-free (scripts/packages.txt)";
    XpMemoryFile icc(profile.data(), int64_t(profile.size()), false);
    auto picture = Picture(48, 32);
    SaveOptions o;
    o.icc = &icc;
    const Saved s = Save(*picture, o);
    ASSERT_EQ(s.status, kXpImageOK);

    std::vector<uint8_t> joined;
    std::vector<int> sequence;
    for (const Segment& seg : ListSegments(s.bytes)) {
        if (seg.marker != 0xE2 || !StartsWith(seg.payload, "ICC_PROFILE\0", 12)) continue;
        // Byte 12 is the chunk's number, counted from 1, and byte 13 the total, which is the same
        // in each chunk. The profile data starts at byte 14.
        sequence.push_back(seg.payload[12]);
        EXPECT_EQ(seg.payload[13], 3);
        joined.insert(joined.end(), seg.payload.begin() + 14, seg.payload.end());
    }
    EXPECT_EQ(sequence, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(joined == profile);

    // A profile makes the tags say "not sRGB".
    XpImageIoJpegYCbCr reader(false, 85, "Tavrin");
    XpMemoryFile file(const_cast<uint8_t*>(s.bytes.data()), int64_t(s.bytes.size()), false);
    XpSharedPtr<XpTiffTagManager> written = reader.GetTagManager(&file, 0);
    ASSERT_TRUE(written);
    // 0xFFFF is the EXIF value for uncalibrated. adobeRgb is left false in the options, so the
    // profile alone brings this about.
    EXPECT_EQ(written->GetExifIFD()->GetShort(kXpTagColorSpace, false), 0xFFFF);
}

TEST_F(JpegWriterTest, ProfilesAtTheChunkBoundary) {
    struct Case {
        size_t size;
        std::vector<size_t> chunks;
    };
    // A profile of exactly 65519 bytes must not leave an empty second chunk behind, and one byte
    // more must open a new one. The last case splits as 70000 - 65519 = 4481.
    const Case cases[] = {{65519, {65519}}, {65520, {65519, 1}}, {70000, {65519, 4481}}};
    auto picture = Picture(16, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<uint8_t> profile(c.size);
        for (size_t i = 0; i < profile.size(); ++i) profile[i] = uint8_t(i * 7);
        XpMemoryFile icc(profile.data(), int64_t(profile.size()), false);
        SaveOptions o;
        o.icc = &icc;
        const Saved s = Save(*picture, o);
        ASSERT_EQ(s.status, kXpImageOK);
        std::vector<size_t> chunks;
        for (const Segment& seg : ListSegments(s.bytes)) {
            if (seg.marker == 0xE2 && StartsWith(seg.payload, "ICC_PROFILE\0", 12))
                chunks.push_back(seg.payload.size() - 14);
        }
        EXPECT_EQ(chunks, c.chunks);
    }
}

TEST_F(JpegWriterTest, TheXmpPacketHasItsOwnSegment) {
    const std::string packet =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/"
        "22-rdf-syntax-ns#\"/></x:xmpmeta>";
    XpMemoryFile xmp(const_cast<char*>(packet.data()), int64_t(packet.size()), false);
    auto picture = Picture(16, 16);
    SaveOptions o;
    o.xmp = &xmp;
    const Saved s = Save(*picture, o);
    ASSERT_EQ(s.status, kXpImageOK);
    int found = 0;
    for (const Segment& seg : ListSegments(s.bytes)) {
        // The EXIF segment uses marker E1 too, so the name at the start of the payload tells them
        // apart. It is 28 characters and a zero byte, which makes the packet start at 29.
        if (seg.marker != 0xE1 || !StartsWith(seg.payload, "http://ns.adobe.com/xap/1.0/\0", 29)) continue;
        ++found;
        EXPECT_EQ(std::string(seg.payload.begin() + 29, seg.payload.end()), packet);
    }
    EXPECT_EQ(found, 1);

    // A packet too long for one segment is an error, not a truncated packet.
    std::string huge(70000, ' ');
    // One segment has room for 65533 - 29 = 65504 bytes of packet, so 70000 cannot fit.
    XpMemoryFile big(huge.data(), int64_t(huge.size()), false);
    o.xmp = &big;
    EXPECT_EQ(Save(*picture, o).status, kXpImageErrCompressor);
}

TEST_F(JpegWriterTest, RectanglesAndResizing) {
    auto picture = Picture(40, 30);
    struct Case {
        const char* name;
        XpRectTemplate<long> rect;
        bool resize;
        int32_t status;
        long width, height;
    };
    // Rects are left, top, right, bottom with the last two exclusive: {4, 2, 24, 22} is 20 x 20,
    // and a right edge of 41 is one past a width of 40. All zeros means the whole picture, while
    // another rect without area, such as {5, 5, 5, 9}, is refused.
    const Case cases[] = {
        {"whole", {0, 0, 0, 0}, false, kXpImageOK, 40, 30},
        {"part", {4, 2, 24, 22}, false, kXpImageOK, 20, 20},
        {"resized", {0, 0, 0, 0}, true, kXpImageOK, 12, 9},
        {"empty", {5, 5, 5, 9}, false, kXpImageErrOutOfRange, 0, 0},
        {"inverted", {9, 5, 5, 9}, false, kXpImageErrOutOfRange, 0, 0},
        {"negative", {-1, 0, 10, 10}, false, kXpImageErrOutOfRange, 0, 0},
        {"beyond", {0, 0, 41, 30}, false, kXpImageErrOutOfRange, 0, 0},
    };
    const XpRectTemplate<long> target(0, 0, 12, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaveOptions o;
        o.rect = c.rect;
        o.resizeTo = c.resize ? &target : nullptr;
        const Saved s = Save(*picture, o);
        ASSERT_EQ(s.status, c.status);
        if (c.status != kXpImageOK) {
            // A bad rect must be noticed before the first byte goes out, since a caller's stream
            // cannot be rolled back.
            EXPECT_TRUE(s.bytes.empty());
            continue;
        }
        // The returned rect describes the written image, so the "part" case comes back as
        // 0,0,20,20 and not at its place in the source.
        EXPECT_EQ(s.rect, XpRectTemplate<long>(0, 0, c.width, c.height));
        const imageio_probe::Decoded d = Decode(s.bytes, false);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        XpImageIoJpegYCbCr reader(false, 85, "Tavrin");
        XpMemoryFile file(const_cast<uint8_t*>(s.bytes.data()), int64_t(s.bytes.size()), false);
        XpSharedPtr<XpTiffTagManager> written = reader.GetTagManager(&file, 0);
        ASSERT_TRUE(written);
        EXPECT_EQ(written->GetExifIFD()->GetLong(40962, false), uint32_t(c.width));
        EXPECT_EQ(written->GetExifIFD()->GetLong(40963, false), uint32_t(c.height));
    }
}

TEST_F(JpegWriterTest, NoSoftwareTextWritesNothing) {
    auto picture = Picture(16, 16);
    SaveOptions o;
    o.software = "";
    const Saved s = Save(*picture, o);
    EXPECT_EQ(s.status, kXpImageErrNoSoftware);
    EXPECT_TRUE(s.bytes.empty());
}

TEST_F(JpegWriterTest, AnExifBlockTooLargeForOneSegmentShrinksAndSaysSo) {
    auto picture = Picture(32, 24);
    struct Case {
        const char* name;
        bool inMakerNote;  // else in IFD0, which nothing shrinks
        uint32_t bytes;
        uint32_t reduction;
    };
    // The writer gives things up in a fixed order, thumbnail, then maker note, then the whole
    // block, and the flags add up. 64000 bytes fit in the 65533 of a segment once the thumbnail is
    // gone; 66000 exceed it by themselves, so their holder has to go.
    const Case cases[] = {
        {"fits once the thumbnail goes", true, 64000, kXpExifThumbnailDropped},
        {"fits once the maker note goes", true, 66000,
         kXpExifThumbnailDropped | kXpExifMakerNoteDropped},
        {"cannot fit", false, 66000,
         kXpExifThumbnailDropped | kXpExifMakerNoteDropped | kXpExifOmitted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaveOptions o;
        // Made anew for each case because the filler entry is added to this very tree.
        o.tags = CameraTags();
        std::vector<uint8_t> filler(c.bytes, 0x33);
        XpTiffTagIFD* holder = c.inMakerNote ? o.tags->GetMakerNoteIFD() : o.tags->GetIFD(0);
        holder->AddUndefined(0x7777, filler.data(), c.bytes);
        const Saved s = Save(*picture, o);
        // Dropping parts of the EXIF block is not an error: the picture is still written, and the
        // reduction flags are the one sign a caller gets.
        ASSERT_EQ(s.status, kXpImageOK);
        EXPECT_EQ(s.reduction, c.reduction);
        const std::vector<Segment> segments = ListSegments(s.bytes);
        ASSERT_FALSE(segments.empty());
        MultiPicture mp;
        ASSERT_TRUE(ReadMultiPicture(s.bytes, &mp));
        EXPECT_EQ(s.bytes[mp.monitorStart], 0xFF);
        EXPECT_EQ(s.bytes[mp.monitorStart + 1], 0xD8);
        if (c.reduction & kXpExifOmitted) {
            // With no EXIF segment the MPF segment moves up to offset 2, directly behind SOI, and
            // its offsets must still lead to the monitor image.
            EXPECT_EQ(mp.mpf, 2u);
            continue;
        }
        XpImageIoJpegYCbCr reader(false, 85, "Tavrin");
        XpMemoryFile file(const_cast<uint8_t*>(s.bytes.data()), int64_t(s.bytes.size()), false);
        XpSharedPtr<XpTiffTagManager> written = reader.GetTagManager(&file, 0);
        ASSERT_TRUE(written);
        // One IFD left means that IFD1, which holds the thumbnail, is gone in both remaining
        // cases.
        EXPECT_EQ(written->GetIFDCount(), 1u);
        EXPECT_EQ(written->GetMakerNoteIFD() != nullptr, !(c.reduction & kXpExifMakerNoteDropped));
        EXPECT_EQ(written->GetIFD(0)->GetAscii(305, false), std::string("Tavrin"));
    }
}

TEST_F(JpegWriterTest, ProgressIsReportedInStepsAndACancelStopsTheWrite) {
    auto picture = Picture(64, 200);
    {
        Progress progress;
        SaveOptions o;
        o.progress = &progress;
        ASSERT_EQ(Save(*picture, o).status, kXpImageOK);
        ASSERT_FALSE(progress.seen.empty());
        for (size_t i = 1; i < progress.seen.size(); ++i)
            EXPECT_GE(progress.seen[i] - progress.seen[i - 1], 5);
        EXPECT_GE(progress.seen.back(), 95);
    }
    Progress cancel(20);
    SaveOptions o;
    o.progress = &cancel;
    EXPECT_EQ(Save(*picture, o).status, kXpImageErrStopped);
    // Shows two things: the steps land on 20 exactly, and no further report comes after the
    // callback has asked to stop.
    EXPECT_EQ(cancel.seen.back(), 20);
}

TEST_F(JpegWriterTest, WritingToAPathReplacesTheTargetOnlyWhenTheWholeFileIsDone) {
    const std::string path = scratch_.Path() + "/out.jpg";
    auto picture = Picture(64, 200);
    XpImageIoJpegYCbCr writer(false, 85, "Tavrin");
    XpRectTemplate<long> rect;

    // A cancel leaves no file at all, and no temporary file.
    Progress cancel(20);
    EXPECT_EQ(writer.SaveImageToPath(path.c_str(), picture.get(), CameraTags(), &cancel, rect, 0,
                                     nullptr, false, nullptr),
              kXpImageErrStopped);
    EXPECT_TRUE(FolderEntries().empty());

    // An existing file survives a cancel and a failure byte for byte.
    const std::vector<uint8_t> original = {1, 2, 3, 4, 5};
    ASSERT_TRUE(WriteFileBytes(path, original));
    Progress cancelAgain(20);
    // The writer takes the rect by reference and may store the written size in it, so it is
    // cleared before each call to ask for the whole picture again.
    rect = {};
    EXPECT_EQ(writer.SaveImageToPath(path.c_str(), picture.get(), CameraTags(), &cancelAgain, rect,
                                     0, nullptr, false, nullptr),
              kXpImageErrStopped);
    // Reaches beyond the 64 x 200 picture, which makes the save fail by itself instead of through
    // a cancel.
    rect = {0, 0, 500, 500};
    EXPECT_EQ(writer.SaveImageToPath(path.c_str(), picture.get(), CameraTags(), nullptr, rect, 0,
                                     nullptr, false, nullptr),
              kXpImageErrOutOfRange);
    EXPECT_EQ(ReadFileBytes(path), original);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"out.jpg"});
    {
        // A file that does not read back as it was written replaces nothing.
        tavrin::fixture::ReadBackFault fault;
        rect = {};
        EXPECT_EQ(writer.SaveImageToPath(path.c_str(), picture.get(), CameraTags(), nullptr, rect,
                                         0, nullptr, false, nullptr),
                  kXpFileErrNotReadBack);
        EXPECT_EQ(fault.Turned(), 1);
        EXPECT_EQ(ReadFileBytes(path), original);
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"out.jpg"});
    }

    // A finished save replaces it.
    rect = {};
    ASSERT_EQ(writer.SaveImageToPath(path.c_str(), picture.get(), CameraTags(), nullptr, rect, 0,
                                     nullptr, false, nullptr),
              kXpImageOK);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"out.jpg"});
    const std::vector<uint8_t> written = ReadFileBytes(path);
    ASSERT_GT(written.size(), 2u);
    EXPECT_EQ(written[0], 0xFF);
    EXPECT_EQ(written[1], 0xD8);

    // A folder that does not exist: an error, nothing created.
    const std::string nowhere = scratch_.Path() + "/missing/out.jpg";
    rect = {};
    EXPECT_NE(writer.SaveImageToPath(nowhere.c_str(), picture.get(), CameraTags(), nullptr, rect, 0,
                                     nullptr, false, nullptr),
              kXpImageOK);
}

TEST_F(JpegWriterTest, ABigEndianSourceKeepsItsByteOrderAndNamesNoPreviewOutsideItsSegment) {
    ExifRecipe recipe;
    recipe.bigEndian = true;
    const std::vector<uint8_t> source = BuildExifTiff(recipe);
    SaveOptions o;
    o.tags = XpSharedPtr<XpTiffTagManager>(imageio_test::ReadTree(source, kXpTagReadModeRaw).release());
    auto picture = Picture(40, 30);
    const Saved s = Save(*picture, o);
    ASSERT_EQ(s.status, kXpImageOK);
    const std::vector<Segment> segments = ListSegments(s.bytes);
    ASSERT_FALSE(segments.empty());
    const std::vector<uint8_t>& exif = segments[0].payload;
    // "MM" is the big-endian mark at the start of the TIFF header. The tags are rewritten in the
    // order of their source, which is why MakerNoteEntryTags has to handle both.
    ASSERT_TRUE(StartsWith(exif, "Exif\0\0MM", 8));
    MultiPicture mp;
    ASSERT_TRUE(ReadMultiPicture(s.bytes, &mp));
    // The monitor image is still reached through the multi-picture index, but no maker-note
    // entry points past the segment at it.
    const std::vector<uint16_t> makerTags = MakerNoteEntryTags(exif);
    ASSERT_FALSE(makerTags.empty());
    EXPECT_EQ(std::count(makerTags.begin(), makerTags.end(), kXpMakerTagPreview), 0);
}

// A stream whose writes fail once it would grow beyond a limit.
class FullDisk : public XpMemoryFile {
public:
    explicit FullDisk(int64_t limit) : m_limit(limit) {}
    int32_t Write(const void* buffer, uint64_t count, uint64_t* done) override {
        // Goes by the write position, so going back to rewrite earlier bytes still works, and a
        // write that ends exactly on the limit succeeds. A write that would pass it is refused
        // whole, with 0 bytes reported as done.
        if (Tell() + int64_t(count) > m_limit) {
            if (done) *done = 0;
            return kXpFileErrNoSpace;
        }
        return XpMemoryFile::Write(buffer, count, done);
    }

private:
    int64_t m_limit;
};

TEST_F(JpegWriterTest, AFailingWriteIsReturnedWhereverItHappens) {
    auto picture = Picture(200, 150);
    // Within the segments, within the scan, and while the monitor image is appended.
    for (int64_t limit : {int64_t{100}, int64_t{5000}, int64_t{30000}}) {
        SCOPED_TRACE(limit);
        XpImageIoJpegYCbCr writer(false, 95, "Tavrin");
        FullDisk out(limit);
        XpRectTemplate<long> rect;
        EXPECT_EQ(writer.SaveImage(picture.get(), CameraTags(), &out, nullptr, rect, 0, nullptr,
                                   false, nullptr),
                  kXpFileErrNoSpace);
    }
}

TEST_F(JpegWriterTest, LibraryErrorsAndImpossibleSizesAreStatuses) {
    // A call in the wrong state makes libjpeg fail; that comes back as 0x8600, not an exit.
    XpMemoryFile out;
    XpJpegCompressor compressor(&out);
    ASSERT_EQ(compressor.Start(16, 8, 80), kXpImageOK);
    std::vector<uint8_t> rows(16 * 3 * 8, 128);
    ASSERT_EQ(compressor.WriteRows(rows.data(), 8, 16 * 3), kXpImageOK);
    // The image was started with 8 rows and all of them have been written, so this would be a
    // ninth.
    EXPECT_EQ(compressor.WriteRows(rows.data(), 1, 16 * 3), kXpImageErrCompressor);  // past the end

    XpJpegCompressor late(&out);
    ASSERT_EQ(late.Start(16, 8, 80), kXpImageOK);
    ASSERT_EQ(late.WriteRows(rows.data(), 1, 16 * 3), kXpImageOK);
    // libjpeg takes extra markers between the start of compression and the first row. Code that
    // adds segments has to do so before it calls WriteRows.
    EXPECT_EQ(late.WriteMarker(0xE1, rows.data(), 4), kXpImageErrCompressor);  // after the first row

    // Wider than the format can hold.
    auto wide = Picture(65501, 1);
    ASSERT_TRUE(wide);
    SaveOptions o;
    EXPECT_EQ(Save(*wide, o).status, kXpImageErrOutOfRange);
}

// Independent readers of the written file: djpeg decodes it, exiftool validates it and finds
// the EXIF, both MPF images and the monitor image's size, exiv2 reads its tags.
TEST_F(JpegWriterTest, OtherProgramsReadTheWrittenFile) {
    const std::string path = scratch_.Path() + "/checked.jpg";
    std::vector<uint8_t> profile = ReadFileBytes(kIccProfilePath);
    ASSERT_FALSE(profile.empty()) << "install icc-profiles-free (scripts/packages.txt)";
    XpMemoryFile icc(profile.data(), int64_t(profile.size()), false);
    auto picture = Picture(120, 80);
    XpImageIoJpegYCbCr writer(true, 85, "Tavrin");
    XpRectTemplate<long> rect;
    // Rotation 1 is what exiftool must report as "Rotate 270 CW" below. The profile and the Adobe
    // RGB flag are both set here, which goes with the "Uncalibrated" colour space.
    ASSERT_EQ(writer.SaveImageToPath(path.c_str(), picture.get(), CameraTags(), nullptr, rect, 1,
                                     &icc, false, nullptr),
              kXpImageOK);

    int exit = -1;
    const std::string djpeg = RunCommand("djpeg -outfile /dev/null '" + path + "'", &exit);
    EXPECT_EQ(exit, 0) << djpeg;

    const std::string validate = RunCommand("exiftool -validate -warning -a '" + path + "'", &exit);
    EXPECT_EQ(exit, 0) << validate;
    // Warnings are let through; the word "Error" in the output fails the test even when exiftool
    // exits with 0.
    EXPECT_EQ(validate.find("Error"), std::string::npos) << validate;

    const std::string tags = RunCommand(
        "exiftool -s -G1 -Orientation -ColorSpace -Software -ExifImageWidth -NumberOfImages "
        "-MPImageType -MPImageLength -ProfileDescription '" + path + "'",
        &exit);
    EXPECT_EQ(exit, 0) << tags;
    EXPECT_NE(tags.find("Orientation"), std::string::npos) << tags;
    EXPECT_NE(tags.find("Rotate 270 CW"), std::string::npos) << tags;
    EXPECT_NE(tags.find("Uncalibrated"), std::string::npos) << tags;
    EXPECT_NE(tags.find(": Tavrin"), std::string::npos) << tags;
    // With -s exiftool pads the tag name to 32 columns before the colon, so the spaces are part of
    // the match. The group name that -G1 puts in front does not matter to a substring search.
    EXPECT_NE(tags.find("ExifImageWidth                  : 120"), std::string::npos) << tags;
    EXPECT_NE(tags.find("NumberOfImages                  : 2"), std::string::npos) << tags;
    EXPECT_NE(tags.find("Large Thumbnail"), std::string::npos) << tags;
    EXPECT_NE(tags.find("ProfileDescription"), std::string::npos) << tags;

    // The second MPF image as exiftool extracts it: a JPEG of the monitor size.
    const std::string monitorPath = scratch_.Path() + "/monitor.jpg";
    RunCommand("exiftool -q -q -b -PreviewImage '" + path + "' > '" + monitorPath + "'", &exit);
    EXPECT_EQ(exit, 0);
    // An exit code of 0 alone does not prove that an image came out, so the extracted file is
    // decoded and its size compared with the one MonitorImageSize gives for 120 x 80.
    const imageio_probe::Decoded monitor = Decode(ReadFileBytes(monitorPath), false);
    ASSERT_TRUE(monitor.ok) << monitor.error;
    const XpSizeTemplate<long> expected = XpImageIoJpegYCbCr::MonitorImageSize(120, 80);
    EXPECT_EQ(monitor.width, expected.cx);
    EXPECT_EQ(monitor.height, expected.cy);

    const std::string exiv2 = RunCommand("exiv2 -q -pa '" + path + "'", &exit);
    EXPECT_EQ(exit, 0) << exiv2;
    EXPECT_NE(exiv2.find("Exif.Image.Software"), std::string::npos) << exiv2;
    EXPECT_NE(exiv2.find("Exif.Photo.PixelXDimension"), std::string::npos) << exiv2;
}

}  // namespace
