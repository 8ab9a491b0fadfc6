// The TIFF writer: strips and tags as tiffinfo and exiftool see them, pixels that read back
// equal, the tags derived from a camera JPEG (interoperability IFD, colour space), Adobe RGB
// output, orientation, the maker note's pruning, ICC and XMP, the source rectangle and resizing,
// the writer's errors, and the replacement of the target only after a complete write.

#include "imageio/io/XpImageIoTiff.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "imageio/XpImageStatus.h"
#include "imageio/io/XpImageIoJpeg.h"
#include "platform/files/XpFile.h"
#include "tests/imageio/XpTiffTagTestFiles.h"
#include "tests/support/ExifFixture.h"
#include "tests/support/ReadBackFault.h"

namespace {

using imageio_fixture::BuildExifTiff;
using imageio_fixture::ExifRecipe;
using imageio_fixture::ReadFileBytes;
using imageio_fixture::WriteFileBytes;
using imageio_test::DataDir;
using imageio_test::Quote;
using imageio_test::RunCommand;
using imageio_test::ScratchDir;
using imageio_test::ToolAvailable;

// Each test makes a computed picture, saves it into a scratch folder of its own and opens the
// result with a fresh reader, so what it checks has gone through the file and not through the
// writer's memory. The fixture pins the clock and the locale first, which lets dates be compared
// as fixed text. Tags are mostly looked up by their TIFF and EXIF numbers. Where a save must fail,
// the test compares the old target's bytes and the folder listing with what was there before.
// External tools add checks only where they are installed.
const char kSoftware[] = "Tavrin";

// Fixed time for the writer's date tags. The fields are read as local time, so the result names
// the same wall-clock time in whatever zone the tests run. tm_mon counts from 0, so 2 is March.
time_t PinnedClock() {
    struct tm t = {};
    t.tm_year = 2031 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 5;
    t.tm_min = 6;
    t.tm_sec = 7;
    // A negative value lets mktime work out whether summer time applies; a fixed 0 or 1 could
    // shift the hour in some zones.
    t.tm_isdst = -1;
    return mktime(&t);
}
// The text form of PinnedClock; the two must be changed together.
const char kPinnedDate[] = "2031:03:04 05:06:07";

// A 16-bit picture whose samples differ from pixel to pixel and use both bytes.
std::unique_ptr<XpPixmapRGB16> Picture16(long width, long height) {
    // The checks in here are EXPECT, not ASSERT, because a fatal gtest assertion can only be used
    // in a function that returns void.
    auto p = std::make_unique<XpPixmapRGB16>();
    EXPECT_EQ(p->Create(width, height), 0);
    auto* s = reinterpret_cast<uint16_t*>(p->GetData());
    // Samples are written one after another, so this counts on rows without padding. The pixel at
    // x 1, y 1 has 211 + 1031 + 2 * 20011 = 41264 (0xA130) as its third sample, which would show
    // swapped or lost bytes.
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                *s++ = static_cast<uint16_t>((x * 211 + y * 1031 + c * 20011) & 0xFFFF);
    return p;
}

// The 8-bit counterpart of Picture16. The cast keeps the sum modulo 256: x 39, y 29, third sample
// gives 273 + 377 + 170 = 820, stored as 52.
std::unique_ptr<XpPixmapRGB8> Picture8(long width, long height) {
    auto p = std::make_unique<XpPixmapRGB8>();
    EXPECT_EQ(p->Create(width, height), 0);
    uint8_t* s = p->GetData();
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) *s++ = static_cast<uint8_t>(x * 7 + y * 13 + c * 85);
    return p;
}

// Shared ground for the tests: the pinned environment, a scratch folder, and helpers that write a
// file by name and read it again. gtest makes a new fixture object for each test, so no files are
// handed from one test to the next.
class TiffWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::setlocale(LC_ALL, "C");
        // The clock is set through a static call and not on one writer, so it holds for whatever
        // the test creates and has to be withdrawn in TearDown.
        XpDateTime::SetClock(PinnedClock);
    }
    void TearDown() override { XpDateTime::SetClock(nullptr); }

    std::string PathOf(const std::string& name) const { return scratch_.Path() + "/" + name; }

    // Saves through the replacing path writer; the status.
    int32_t Save(XpImageIoTiff& writer, const XpPixmapBase* pixmap,
                 const XpSharedPtr<XpTiffTagManager>& tags, const std::string& name,
                 long rotation = 0, XpAbstractFile* icc = nullptr,
                 XpRectTemplate<long> rect = XpRectTemplate<long>(),
                 const XpRectTemplate<long>* resizeTo = nullptr,
                 XpImageIoProgressCallback* progress = nullptr) {
        // The writer takes the rectangle by reference and may change it. Here it changes only
        // Save's own copy, so a test that wants to see the changed rectangle calls SaveImageToPath
        // itself. A default-constructed rectangle stands for the whole picture.
        return writer.SaveImageToPath(pixmap, tags, XpStringT<char>(PathOf(name).c_str()), progress,
                                      rect, rotation, icc, resizeTo);
    }

    // Reads the tags with a new reader, so nothing left in the writer can make a check pass.
    // Callers test the result before using it where a failed read is possible.
    XpSharedPtr<XpTiffTagManager> TagsOf(const std::string& name) {
        XpImageIoTiff reader;
        return reader.GetTagManager(XpStringT<char>(PathOf(name).c_str()));
    }

    // Loads the pixels of a saved file and hands them to the caller; null if the file can't be
    // opened or gives no picture. 8-bit files come back with 16-bit samples, which the Adobe RGB
    // test relies on.
    std::unique_ptr<XpPixmapBase> ReadBack(const std::string& name) {
        XpImageIoTiff reader;
        XpFile file{XpStringT<char>(PathOf(name).c_str())};
        if (file.Open(kXpOpenRead, true) != kXpFileOK) return nullptr;
        std::unique_ptr<XpPixmapBase> p(reader.LoadRetrySpecifiedPixmapType(&file, 0, nullptr, {}, {}));
        file.Close();
        return p;
    }

    // Names in the scratch folder (to see that no temporary file stays behind).
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        // If the folder can't be opened the list stays empty, and a comparison with the expected
        // names then fails.
        if (DIR* d = opendir(scratch_.Path().c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") names.push_back(n);
            }
            closedir(d);
        }
        // readdir gives the names in no particular order, so they are sorted to compare with a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    ScratchDir scratch_;
};

// Tags of a real camera JPEG, read anew at each call, so a test may not count on changes made to
// an earlier result.
XpSharedPtr<XpTiffTagManager> CameraJpegTags() {
    XpImageIoJpeg jpeg;
    return jpeg.GetTagManager(XpStringT<char>((DataDir() + "/Canon_40D.jpg").c_str()));
}

TEST_F(TiffWriterTest, A16BitFileHasItsStripsAndTagsAndReadsBackEqual) {
    auto picture = Picture16(300, 200);
    XpSharedPtr<XpTiffTagManager> source = CameraJpegTags();
    ASSERT_TRUE(source);
    // The source must have an interoperability IFD, or its absence from the output further down
    // would prove nothing.
    ASSERT_NE(source->GetExifIFD()->Find(kXpTagInteropIFD, false), nullptr);
    XpImageIoTiff writer(false, 16, kSoftware);
    ASSERT_EQ(Save(writer, picture.get(), source, "out16.tif"), 0);
    // The source structure is left as it was.
    EXPECT_NE(source->GetExifIFD()->Find(kXpTagInteropIFD, false), nullptr);

    // 1800 bytes a row: 36 rows a strip, six strips, the last of 20 rows.
    XpSharedPtr<XpTiffTagManager> tags = TagsOf("out16.tif");
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->GetIFDCount(), 1u);
    const XpTiffTagIFD* ifd0 = tags->GetIFD(0);
    // 36 rows take 64800 bytes and a 37th would pass 65536. Five full strips hold 180 of the 200
    // rows; the 20 left over make 20 * 1800 = 36000 bytes.
    EXPECT_EQ(ifd0->GetLong(278, false), 36u);
    const XpTiffTagDataBase* counts = ifd0->Find(279, false);
    ASSERT_NE(counts, nullptr);
    ASSERT_EQ(counts->GetCount(), 6u);
    EXPECT_EQ(ifd0->GetLong(279, false, 0), 64800u);
    EXPECT_EQ(ifd0->GetLong(279, false, 5), 36000u);
    // The second strip starts right where the first ends, without a gap.
    EXPECT_EQ(ifd0->GetLong(273, false, 1) - ifd0->GetLong(273, false, 0), 64800u);
    const std::vector<uint8_t> bytes = ReadFileBytes(PathOf("out16.tif"));
    // The file ends with the last strip, so neither tags nor padding follow the pixels.
    EXPECT_EQ(bytes.size(), ifd0->GetLong(273, false, 5) + 36000u);
    // Index 2 is the third sample's depth, so this also shows that the tag holds a value for each
    // of the three colours.
    EXPECT_EQ(ifd0->GetShort(258, false, 2), 16);
    EXPECT_EQ(ifd0->GetShort(274, false), 1);
    EXPECT_STREQ(ifd0->GetAscii(305, false), kSoftware);
    EXPECT_STREQ(ifd0->GetAscii(306, false), kPinnedDate);
    EXPECT_STREQ(ifd0->GetAscii(271, false), "Canon");
    // Tag 513 is the offset of a JPEG thumbnail; it must not be carried over from the source.
    EXPECT_EQ(ifd0->Find(513, false), nullptr);

    // sRGB from a JPEG source: ColorSpace 1 and no interoperability IFD.
    const XpTiffTagIFD* exif = tags->GetExifIFD();
    ASSERT_NE(exif, nullptr);
    EXPECT_EQ(exif->GetShort(kXpTagColorSpace, false), 1);
    EXPECT_EQ(exif->Find(kXpTagInteropIFD, false), nullptr);
    // 40962 is the EXIF pixel width, which described the JPEG's picture and not this one.
    EXPECT_EQ(exif->Find(40962, false), nullptr);
    // The EXIF version is four characters without a terminating zero, hence memcmp over 4 bytes
    // and not a string comparison.
    EXPECT_EQ(std::memcmp(exif->Find(0x9000, false)->GetData(), "0221", 4), 0);

    std::unique_ptr<XpPixmapBase> back = ReadBack("out16.tif");
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->GetDataSize(), picture->GetDataSize());
    EXPECT_EQ(std::memcmp(back->GetData(), picture->GetData(), picture->GetDataSize()), 0);
    // Only the finished file is in the folder; the temporary one is gone.
    EXPECT_EQ(Listing(), std::vector<std::string>{"out16.tif"});

    if (ToolAvailable("tiffinfo")) {
        const std::string info = RunCommand("tiffinfo " + Quote(PathOf("out16.tif")) + " 2>&1");
        EXPECT_NE(info.find("Image Width: 300 Image Length: 200"), std::string::npos) << info;
        EXPECT_NE(info.find("Bits/Sample: 16"), std::string::npos) << info;
        EXPECT_NE(info.find("Rows/Strip: 36"), std::string::npos) << info;
        EXPECT_NE(info.find("Compression Scheme: None"), std::string::npos) << info;
        EXPECT_NE(info.find("Photometric Interpretation: RGB color"), std::string::npos) << info;
        // Leaving out the first letter catches both "Error" and "error".
        EXPECT_EQ(info.find("rror"), std::string::npos) << info;
    }
    if (ToolAvailable("exiftool")) {
        const std::string check =
            RunCommand("exiftool -validate -warning -a " + Quote(PathOf("out16.tif")) + " 2>&1");
        EXPECT_EQ(check.find("Error"), std::string::npos) << check;
        const std::string tags16 = RunCommand("exiftool -s -s -s -InteropIndex -StripOffsets# " +
                                              Quote(PathOf("out16.tif")));
        // R98 is the interoperability index that stands for sRGB; it would appear if the source's
        // IFD had been kept.
        EXPECT_EQ(tags16.find("R98"), std::string::npos) << tags16;
    }
}

// The first constructor argument asks for Adobe RGB. The source tags are those of the sRGB test,
// so the differences in the output come from that argument and not from the camera file.
TEST_F(TiffWriterTest, AdobeRgbOutputIsMarkedUncalibratedWithR03) {
    auto picture = Picture8(40, 30);
    XpImageIoTiff writer(true, 8, kSoftware);
    ASSERT_EQ(Save(writer, picture.get(), CameraJpegTags(), "adobe.tif"), 0);
    XpSharedPtr<XpTiffTagManager> tags = TagsOf("adobe.tif");
    ASSERT_TRUE(tags);
    const XpTiffTagIFD* exif = tags->GetExifIFD();
    EXPECT_EQ(exif->GetShort(kXpTagColorSpace, false), 0xFFFF);
    const XpTiffTagDataBase* gamma = exif->Find(42240, false);
    ASSERT_NE(gamma, nullptr);
    // Gamma is a rational, 2.2 for Adobe RGB; only its numerator is compared.
    EXPECT_EQ(static_cast<const XpTiffTagDataRational*>(gamma)->GetValues()[0].numerator, 22u);
    const XpTiffTagDataBase* interop = exif->Find(kXpTagInteropIFD, false);
    ASSERT_NE(interop, nullptr);
    // The cast below is valid only if the tag was read as a list of IFDs, so this has to be a
    // fatal check.
    ASSERT_TRUE(interop->IsSubIfdList());
    EXPECT_STREQ(static_cast<const XpTiffTagDataIFD*>(interop)->GetIFD(0)->GetAscii(1, false), "R03");
    const XpTiffTagDataBase* white = tags->GetIFD(0)->Find(318, false);
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(static_cast<const XpTiffTagDataRational*>(white)->GetValues()[0].numerator, 313u);
    // Six values: an x and a y for each of the three primaries.
    EXPECT_EQ(tags->GetIFD(0)->Find(319, false)->GetCount(), 6u);

    std::unique_ptr<XpPixmapBase> back = ReadBack("adobe.tif");
    ASSERT_NE(back, nullptr);
    const auto* rgb = reinterpret_cast<const uint16_t*>(back->GetData());
    // The reader widens each byte by 257, which repeats it in both halves and maps 255 to 65535. A
    // sample of 52 comes back as 13364 (0x3434). With one byte a sample, GetDataSize is also the
    // number of samples.
    for (size_t i = 0; i < picture->GetDataSize(); ++i) ASSERT_EQ(rgb[i], picture->GetData()[i] * 257);
    if (ToolAvailable("exiftool")) {
        const std::string check =
            RunCommand("exiftool -validate -warning -a " + Quote(PathOf("adobe.tif")) + " 2>&1");
        EXPECT_EQ(check.find("Error"), std::string::npos) << check;
        EXPECT_NE(RunCommand("exiftool -s -s -s -InteropIndex " + Quote(PathOf("adobe.tif")))
                      .find("R03"),
                  std::string::npos);
    }
}

// Without source tags the writer has to fill in the descriptive tags itself. A rotation of 2 is
// passed as well, to see it turned into the TIFF orientation value.
TEST_F(TiffWriterTest, AFileWithoutSourceTagsGetsTheDefaults) {
    auto picture = Picture8(20, 10);
    XpImageIoTiff writer(false, 8, kSoftware);
    ASSERT_EQ(Save(writer, picture.get(), XpSharedPtr<XpTiffTagManager>(), "plain.tif", 2), 0);
    XpSharedPtr<XpTiffTagManager> tags = TagsOf("plain.tif");
    ASSERT_TRUE(tags);
    const XpTiffTagIFD* ifd0 = tags->GetIFD(0);
    EXPECT_STREQ(ifd0->GetAscii(271, false), "VEXO");
    EXPECT_STREQ(ifd0->GetAscii(272, false), kSoftware);
    // The default description is 31 spaces, not an empty text.
    EXPECT_EQ(std::string(ifd0->GetAscii(270, false)), std::string(31, ' '));
    EXPECT_EQ(ifd0->GetShort(274, false), 3);  // a half turn
    // 60 bytes a row: one strip, whose 1092 rows are more than the picture has.
    EXPECT_EQ(ifd0->GetLong(278, false), 1092u);
    EXPECT_EQ(ifd0->Find(279, false)->GetCount(), 1u);
    EXPECT_EQ(ifd0->GetLong(279, false), 600u);
    // White point and primaries go only with wide output; an sRGB file has none.
    EXPECT_EQ(ifd0->Find(318, false), nullptr);
    const XpTiffTagIFD* exif = tags->GetExifIFD();
    ASSERT_NE(exif, nullptr);
    EXPECT_STREQ(exif->GetAscii(kXpTagDateTimeOriginal, false), kPinnedDate);
    EXPECT_STREQ(exif->GetAscii(36868, false), kPinnedDate);
    EXPECT_EQ(std::memcmp(exif->Find(40960, false)->GetData(), "0100", 4), 0);
}

// Asks for the structure alone, so a 3000 by 2000 layout can be checked without making or writing
// the pixels.
TEST_F(TiffWriterTest, StripLayoutOfALargePicture) {
    struct Case {
        long bits;
        // At 16 bits a row takes 18000 bytes: 3 rows fit in 65536, 666 full strips hold 1998 rows
        // and the last holds 2, or 36000 bytes. At 8 bits a row takes 9000: 7 rows fit, 285 strips
        // hold 1995, and 5 rows or 45000 bytes remain.
        uint32_t rowsPerStrip, strips, lastBytes;
    };
    for (const Case c : {Case{16, 3, 667, 36000}, Case{8, 7, 286, 45000}}) {
        SCOPED_TRACE(c.bits);
        XpImageIoTiff writer(false, c.bits, kSoftware);
        XpSharedPtr<XpTiffTagManager> tags(new XpTiffTagManager());
        tags->Reset();
        XpMemoryFile out;
        ASSERT_EQ(writer.BuildTiffStructure(&out, 3000, 2000, c.bits, true, tags, 0, nullptr), 0);
        const XpTiffTagIFD* ifd0 = tags->GetIFD(0);
        EXPECT_EQ(ifd0->GetLong(278, false), c.rowsPerStrip);
        ASSERT_EQ(ifd0->Find(279, false)->GetCount(), c.strips);
        ASSERT_EQ(ifd0->Find(273, false)->GetCount(), c.strips);
        EXPECT_EQ(ifd0->GetLong(279, false, c.strips - 1), c.lastBytes);
        // The pixels follow the structure directly.
        EXPECT_EQ(ifd0->GetLong(273, false, 0), static_cast<uint32_t>(out.GetSize()));
    }
}

// Puts tags into a maker note and saves a 64 by 48 picture with it. Four tags must go whatever the
// size, two must stay, and the date block stays unless it records a size other than the picture's.
TEST_F(TiffWriterTest, TheMakerNoteLosesTagsThatNoLongerDescribeThePicture) {
    ExifRecipe wanted;
    wanted.makerDateCopy = wanted.dateTime;  // the copy is current
    const std::vector<uint8_t> bytes = BuildExifTiff(wanted);
    ASSERT_TRUE(WriteFileBytes(PathOf("source.tif"), bytes));
    struct Case {
        const char* what;
        uint16_t width, height;  // recorded in the date block
        bool keepsBlock;
        bool shortBlock;  // 20 bytes: no size recorded, no room for the date
    };
    for (const Case c : {Case{"same size", 64, 48, true, false}, Case{"other size", 64, 47, false, false},
                         Case{"no size recorded", 0, 0, true, true}}) {
        SCOPED_TRACE(c.what);
        // Read again for each case, because the loop edits these tags in place.
        XpSharedPtr<XpTiffTagManager> source = TagsOf("source.tif");
        ASSERT_TRUE(source);
        XpTiffTagIFD* maker = source->GetMakerNoteIFD();
        ASSERT_NE(maker, nullptr);
        for (uint16_t tag : {0x0002, 0x0080, 0x0088, 0x0089}) maker->AddShort(tag, 1);
        maker->AddLong(0x1003, 1);
        // A little-endian block: the width at 28, the height at 26.
        auto* block = static_cast<uint8_t*>(maker->Find(0x3000, false)->GetData());
        // The low byte comes first: a height of 48 is stored as 0x30, 0x00.
        block[26] = static_cast<uint8_t>(c.height);
        block[27] = static_cast<uint8_t>(c.height >> 8);
        block[28] = static_cast<uint8_t>(c.width);
        block[29] = static_cast<uint8_t>(c.width >> 8);
        if (c.shortBlock) {
            // The head is copied out before the call below, which gives the same tag new data
            // while block still points into the old.
            const std::vector<uint8_t> head(block, block + 20);
            maker->AddUndefined(0x3000, head.data(), 20);
        }

        auto picture = Picture8(64, 48);
        XpImageIoTiff writer(false, 8, kSoftware);
        ASSERT_EQ(Save(writer, picture.get(), source, "maker.tif"), 0);
        XpSharedPtr<XpTiffTagManager> tags = TagsOf("maker.tif");
        ASSERT_TRUE(tags);
        const XpTiffTagIFD* written = tags->GetMakerNoteIFD();
        ASSERT_NE(written, nullptr);
        for (uint16_t tag : {0x0002, 0x0080, 0x0088, 0x0089}) EXPECT_FALSE(written->Has(tag, false)) << tag;
        // 0x1003 was added above together with the dropped tags, so its presence shows that the
        // pruning is selective.
        EXPECT_TRUE(written->Has(0x1003, false));
        EXPECT_TRUE(written->Has(0x2002, false));
        const XpTiffTagDataBase* kept = written->Find(0x3000, false);
        EXPECT_EQ(kept != nullptr, c.keepsBlock);
        if (kept && c.shortBlock) {
            EXPECT_EQ(kept->GetDataSize(), 20u);
        }
        if (kept && !c.shortBlock) {
            // The shot date followed the new DateTime.
            EXPECT_EQ(std::string(static_cast<const char*>(kept->GetData()) + 6), kPinnedDate);
        }
        EXPECT_EQ(tags->GetIFD(0)->Find(513, false), nullptr);
    }
}

TEST_F(TiffWriterTest, IccProfileAndXmpAreEmbedded) {
    std::vector<uint8_t> profile(200);
    // An arbitrary byte pattern, not a valid profile: the test wants the bytes carried over
    // unchanged.
    for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i * 3);
    const std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>";
    XpMemoryFile xmp;
    xmp.Write(packet.data(), packet.size(), nullptr);
    ASSERT_TRUE(WriteFileBytes(PathOf("profile.icc"), profile));

    auto picture = Picture16(12, 9);
    XpImageIoTiff writer(false, 16, kSoftware);
    writer.SetXmpData(&xmp);
    // A profile given as a disk file is read from its start.
    XpFile icc{XpStringT<char>(PathOf("profile.icc").c_str())};
    ASSERT_EQ(icc.Open(kXpOpenRead, true), kXpFileOK);
    // Moves away from the start on purpose. A writer that copied from the current position would
    // embed 150 bytes, and the size check below would fail.
    icc.Seek(50, 0);
    ASSERT_EQ(Save(writer, picture.get(), XpSharedPtr<XpTiffTagManager>(), "icc.tif", 0, &icc), 0);
    icc.Close();

    XpImageIoTiff reader;
    std::unique_ptr<XpMemoryFile> data(reader.GetIccProfileData(XpStringT<char>(PathOf("icc.tif").c_str())));
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->GetSize(), 200);
    EXPECT_EQ(std::memcmp(data->GetData(), profile.data(), profile.size()), 0);
    // An embedded profile means a wide space.
    EXPECT_EQ(TagsOf("icc.tif")->GetExifIFD()->GetShort(kXpTagColorSpace, false), 0xFFFF);

    XpFile file{XpStringT<char>(PathOf("icc.tif").c_str())};
    ASSERT_EQ(file.Open(kXpOpenRead, true), kXpFileOK);
    std::unique_ptr<XpMemoryFile> back(reader.GetXmpData(&file));
    file.Close();
    ASSERT_NE(back, nullptr);
    // The length is passed explicitly, since the packet isn't known to end with a zero.
    EXPECT_EQ(std::string(static_cast<const char*>(back->GetData()), back->GetSize()), packet);
    std::unique_ptr<XpPixmapBase> pixels = ReadBack("icc.tif");
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(std::memcmp(pixels->GetData(), picture->GetData(), picture->GetDataSize()), 0);
}

TEST_F(TiffWriterTest, ARectangleIsCutOutAndResized) {
    auto picture = Picture16(30, 20);
    XpImageIoTiff writer(false, 16, kSoftware);
    // Left, top, right, bottom, with right and bottom exclusive: 10 columns and 6 rows.
    XpRectTemplate<long> rect(5, 4, 15, 10);
    ASSERT_EQ(writer.SaveImageToPath(picture.get(), XpSharedPtr<XpTiffTagManager>(),
                                     XpStringT<char>(PathOf("part.tif").c_str()), nullptr, rect, 0,
                                     nullptr, nullptr),
              0);
    // The writer has rewritten the caller's rectangle to start at the origin with the size of the
    // cut. That is why this test doesn't go through Save first.
    EXPECT_EQ(rect, XpRectTemplate<long>(0, 0, 10, 6));
    std::unique_ptr<XpPixmapBase> part = ReadBack("part.tif");
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(part->GetWidth(), 10);
    ASSERT_EQ(part->GetHeight(), 6);
    const auto* in = reinterpret_cast<const uint16_t*>(picture->GetData());
    const auto* out = reinterpret_cast<const uint16_t*>(part->GetData());
    EXPECT_EQ(out[0], in[3 * (4 * 30 + 5)]);
    // The last sample of the cut: x 9, y 5 there is x 14, y 9 in the source, so out[179] must
    // equal in[854]. With the first sample checked above, this pins both corners and the row step.
    EXPECT_EQ(out[3 * (5 * 10 + 9) + 2], in[3 * (9 * 30 + 14) + 2]);

    const XpRectTemplate<long> half(0, 0, 15, 10);
    // Set back to the default, or the second save would start from the 10 by 6 rectangle and not
    // the whole picture.
    rect = XpRectTemplate<long>();
    ASSERT_EQ(Save(writer, picture.get(), XpSharedPtr<XpTiffTagManager>(), "half.tif", 0, nullptr,
                   rect, &half),
              0);
    std::unique_ptr<XpPixmapBase> small = ReadBack("half.tif");
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->GetWidth(), 15);
    EXPECT_EQ(small->GetHeight(), 10);
}

// Runs the failing saves against one target holding three known bytes, then shows that a good save
// to that same target does replace it.
TEST_F(TiffWriterTest, FailuresLeaveTheTargetAsItWasAndNoTemporaryFile) {
    const std::vector<uint8_t> before = {'o', 'l', 'd'};
    ASSERT_TRUE(WriteFileBytes(PathOf("target.tif"), before));
    auto picture16 = Picture16(30, 40);
    auto picture8 = Picture8(30, 40);

    struct Stopper : XpImageIoProgressCallback {
        // A nonzero return asks the writer to stop. Waiting for 50 percent makes that happen when
        // part of the pixels has already been written.
        int OnProgress(long percent) override { return percent >= 50 ? 1 : 0; }
    } stopper;
    struct Case {
        const char* what;
        const char* software;
        long bits;
        const XpPixmapBase* pixmap;
        XpRectTemplate<long> rect;
        XpImageIoProgressCallback* progress;
        int32_t status;
    };
    // Apart from the missing software text, pixels or progress, the entries are near misses: 31 is
    // one column more than the picture's 30, and {5, 5, 5, 9} has height but no width. Such an
    // empty rectangle is an error, unlike the default one.
    const Case cases[] = {
        {"no software text", "", 16, picture16.get(), {}, nullptr, kXpImageErrNoSoftware},
        {"rectangle beyond the picture", kSoftware, 16, picture16.get(), {0, 0, 31, 40}, nullptr,
         kXpImageErrOutOfRange},
        {"negative rectangle", kSoftware, 16, picture16.get(), {-1, 0, 10, 10}, nullptr,
         kXpImageErrOutOfRange},
        {"empty rectangle", kSoftware, 16, picture16.get(), {5, 5, 5, 9}, nullptr,
         kXpImageErrOutOfRange},
        {"8-bit pixels for a 16-bit file", kSoftware, 16, picture8.get(), {}, nullptr,
         kXpImageErrOutOfRange},
        {"no pixels", kSoftware, 8, nullptr, {}, nullptr, kXpImageErrNoMemory},
        {"stopped half way", kSoftware, 8, picture8.get(), {}, &stopper, kXpImageErrStopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XpImageIoTiff writer(false, c.bits, c.software);
        EXPECT_EQ(Save(writer, c.pixmap, XpSharedPtr<XpTiffTagManager>(), "target.tif", 0, nullptr,
                       c.rect, nullptr, c.progress),
                  c.status);
        EXPECT_EQ(ReadFileBytes(PathOf("target.tif")), before);
        EXPECT_EQ(Listing(), std::vector<std::string>{"target.tif"});
    }
    {
        // A file that does not read back as it was written replaces nothing.
        tavrin::fixture::ReadBackFault fault;
        XpImageIoTiff writer(false, 16, kSoftware);
        EXPECT_EQ(Save(writer, picture16.get(), XpSharedPtr<XpTiffTagManager>(), "target.tif"),
                  kXpFileErrNotReadBack);
        // Shows that the fault really struck once, so the refusal above isn't due to something
        // else.
        EXPECT_EQ(fault.Turned(), 1);
        EXPECT_EQ(ReadFileBytes(PathOf("target.tif")), before);
        EXPECT_EQ(Listing(), std::vector<std::string>{"target.tif"});
    }

    // A folder that does not exist: nothing is made anywhere.
    XpImageIoTiff writer(false, 8, kSoftware);
    XpRectTemplate<long> rect;
    // Only failure is required here, not a particular status.
    EXPECT_NE(writer.SaveImageToPath(picture8.get(), XpSharedPtr<XpTiffTagManager>(),
                                     XpStringT<char>(PathOf("missing/x.tif").c_str()), nullptr, rect,
                                     0, nullptr, nullptr),
              0);

    // A successful save replaces the target and keeps its permissions.
    ASSERT_EQ(chmod(PathOf("target.tif").c_str(), 0640), 0);
    ASSERT_EQ(Save(writer, picture8.get(), XpSharedPtr<XpTiffTagManager>(), "target.tif"), 0);
    struct stat st = {};
    ASSERT_EQ(stat(PathOf("target.tif").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The pixels alone are 3600 bytes, so the file must be larger by its header and tags.
    EXPECT_GT(st.st_size, 30 * 40 * 3);
    EXPECT_EQ(Listing(), std::vector<std::string>{"target.tif"});
}

// The rows of a picture put straight into the file, a piece at a time from several threads and
// in any order, make the file a pixel map makes, byte for byte.
TEST_F(TiffWriterTest, RowsPutInAnyOrderMakeTheFileAPixelMapMakes) {
    const long width = 57, height = 41;
    auto picture16 = Picture16(width, height);
    auto picture8 = Picture8(width, height);
    const XpSharedPtr<XpTiffTagManager> tags = CameraJpegTags();
    for (const XpPixmapBase* picture : {static_cast<const XpPixmapBase*>(picture16.get()),
                                        static_cast<const XpPixmapBase*>(picture8.get())}) {
        const long bits = picture == picture16.get() ? 16 : 8;
        SCOPED_TRACE(bits);
        const size_t pixelBytes = size_t(bits / 8) * 3;
        XpImageIoTiff writer(false, bits, kSoftware);
        // The reference file. It uses the same writer, tags and rotation as the rows below, and
        // the pinned clock keeps the dates equal, without which a byte comparison could not hold.
        ASSERT_EQ(Save(writer, picture, tags, "whole.tif", 1), 0);
        // Each row cut at random places, the pieces shuffled and shared out among threads.
        struct Piece {
            long x, y, n;
        };
        std::vector<Piece> pieces;
        // A fixed seed, so a failure comes back with the same pieces on the next run.
        std::mt19937 random{static_cast<unsigned>(bits)};
        for (long y = 0; y < height; ++y)
            for (long x = 0; x < width;) {
                // A piece is 1 to 20 pixels long, cut short at the right edge, so the pieces of a
                // row cover it exactly once.
                const long n = std::min<long>(width - x, 1 + long(random() % 20));
                pieces.push_back({x, y, n});
                x += n;
            }
        std::shuffle(pieces.begin(), pieces.end(), random);
        // The second round saves over the rows.tif of the first, so the remakeable save is tried
        // on a file that already holds data.
        for (const bool remakeable : {false, true}) {
            const int32_t status = writer.SaveRowsToPath(
                XpStringT<char>(PathOf("rows.tif").c_str()), width, height, tags, 1, nullptr, nullptr,
                remakeable, [&](XpImageIoTiff::Rows& rows) {
                    std::vector<std::thread> threads;
                    for (size_t t = 0; t < 3; ++t)
                        threads.emplace_back([&, t] {
                            // Thread t takes pieces t, t + 3, t + 6 and so on, so no two threads
                            // put the same pixels.
                            for (size_t i = t; i < pieces.size(); i += 3) {
                                const Piece& p = pieces[i];
                                // PutRow is called from three threads without a lock here, so it
                                // has to bear concurrent calls. The source offset is in bytes: x
                                // 5, y 2 at 16 bits is (2 * 57 + 5) * 6 = 714.
                                rows.PutRow(p.x, p.y, p.n,
                                            picture->GetData() + (size_t(p.y) * size_t(width) + size_t(p.x)) * pixelBytes);
                            }
                        });
                    // All threads must end before the callback returns, as they use rows and the
                    // local variables, and the writer completes the file after that.
                    for (std::thread& thread : threads) thread.join();
                    return int32_t{0};
                });
            ASSERT_EQ(status, 0);
            // Compared with == inside EXPECT_TRUE, so a failure doesn't print two whole files.
            EXPECT_TRUE(ReadFileBytes(PathOf("rows.tif")) == ReadFileBytes(PathOf("whole.tif")));
        }
    }
    EXPECT_EQ(Listing(), (std::vector<std::string>{"rows.tif", "whole.tif"}));
}

// A save from rows that fails, stops or puts a row outside the picture replaces nothing and
// leaves no temporary file. A remakeable file replacing a file that holds data is read back
// (and refused when it does not read back as written); one replacing nothing is not.
TEST_F(TiffWriterTest, RowsThatFailReplaceNothing) {
    const std::vector<uint8_t> before = {'o', 'l', 'd'};
    ASSERT_TRUE(WriteFileBytes(PathOf("target.tif"), before));
    auto picture = Picture8(20, 10);
    // Puts the complete picture, 20 pixels or 60 bytes a row, and reports success; the failing
    // cases build on it.
    const auto allRows = [&](XpImageIoTiff::Rows& rows) {
        for (long y = 0; y < 10; ++y) rows.PutRow(0, y, 20, picture->GetData() + size_t(y) * 60);
        return int32_t{0};
    };
    struct Stopper : XpImageIoProgressCallback {
        int OnProgress(long) override { return 1; }
    } stopper;
    struct Case {
        const char* what;
        // Fills in the rows. A nonzero result becomes the status of the save; a result of 0
        // doesn't hide a row that PutRow refused.
        std::function<int32_t(XpImageIoTiff::Rows&)> fill;
        XpImageIoProgressCallback* progress;
        int32_t status;
    };
    const Case cases[] = {
        {"the rows could not be made", [](XpImageIoTiff::Rows&) { return int32_t{kXpImageErrStopped}; }, nullptr,
         kXpImageErrStopped},
        {"a row beyond the picture's bottom",
         [&](XpImageIoTiff::Rows& rows) {
             // Every valid row is in place first, so only the extra row 10, one past the last, can
             // be the cause of the error.
             allRows(rows);
             rows.PutRow(0, 10, 1, picture->GetData());
             return int32_t{0};
         },
         nullptr, kXpImageErrOutOfRange},
        {"a row beyond its right edge",
         [&](XpImageIoTiff::Rows& rows) {
             // Columns 15 to 20 are asked for, and the last column is 19.
             rows.PutRow(15, 0, 6, picture->GetData());
             return int32_t{0};
         },
         nullptr, kXpImageErrOutOfRange},
        {"stopped at the end", allRows, &stopper, kXpImageErrStopped},
    };
    // One writer serves all the cases and the saves after them, so an error left over from one
    // save would show in the next.
    XpImageIoTiff writer(false, 8, kSoftware);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(writer.SaveRowsToPath(XpStringT<char>(PathOf("target.tif").c_str()), 20, 10,
                                        XpSharedPtr<XpTiffTagManager>(), 0, nullptr, c.progress, true, c.fill),
                  c.status);
        EXPECT_EQ(ReadFileBytes(PathOf("target.tif")), before);
        EXPECT_EQ(Listing(), std::vector<std::string>{"target.tif"});
    }
    {
        tavrin::fixture::ReadBackFault fault;
        EXPECT_EQ(writer.SaveRowsToPath(XpStringT<char>(PathOf("target.tif").c_str()), 20, 10,
                                        XpSharedPtr<XpTiffTagManager>(), 0, nullptr, nullptr, true, allRows),
                  kXpFileErrNotReadBack);
        EXPECT_EQ(ReadFileBytes(PathOf("target.tif")), before);
        // The fault is still in force, yet this save succeeds: new.tif doesn't exist before it, so
        // the result isn't read back.
        EXPECT_EQ(writer.SaveRowsToPath(XpStringT<char>(PathOf("new.tif").c_str()), 20, 10,
                                        XpSharedPtr<XpTiffTagManager>(), 0, nullptr, nullptr, true, allRows),
                  0);
        // One read-back for two saves: only the one that would have replaced existing data.
        EXPECT_EQ(fault.Seen(), 1);
    }
    EXPECT_EQ(Listing(), (std::vector<std::string>{"new.tif", "target.tif"}));
}

TEST_F(TiffWriterTest, ProgressIsReportedWhileWriting) {
    // Keeps the reported percentages and returns 0, so the save runs to its end.
    struct Recorder : XpImageIoProgressCallback {
        int OnProgress(long percent) override {
            seen.push_back(percent);
            return 0;
        }
        std::vector<long> seen;
    } recorder;
    auto picture = Picture8(10, 100);
    XpImageIoTiff writer(false, 8, kSoftware);
    ASSERT_EQ(Save(writer, picture.get(), XpSharedPtr<XpTiffTagManager>(), "p.tif", 0, nullptr,
                   XpRectTemplate<long>(), nullptr, &recorder),
              0);
    // 5, 10 and so on up to 95 are 19 values; neither 0 nor 100 is reported.
    ASSERT_EQ(recorder.seen.size(), 19u);  // every fifth percent up to 95
    EXPECT_EQ(recorder.seen.front(), 5);
    EXPECT_EQ(recorder.seen.back(), 95);
}

}  // namespace
