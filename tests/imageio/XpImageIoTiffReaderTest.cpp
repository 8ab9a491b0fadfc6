// The TIFF reader: the layouts it takes (against netpbm twins of ImageMagick's TIFFs), the
// layouts it refuses, CMYK and white-is-zero conversion, orientation and sizes, the colour
// step, the short-last-strip repair with and without consent, and structures inside a file.

#include "imageio/io/XpImageIoTiff.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imageio/XpImageStatus.h"
#include "platform/files/XpFile.h"
#include "tests/imageio/XpTiffTagTestFiles.h"
#include "tests/support/ExifFixture.h"
#include "tests/support/TiffPictureWriter.h"

namespace {

using imageio_fixture::ReadFileBytes;
using imageio_fixture::WriteFileBytes;
using imageio_test::DataDir;
using imageio_test::ScratchDir;
using vexo_quenor::fixture::MakeTiffPicture;
using vexo_quenor::fixture::TiffPictureSample;
using vexo_quenor::fixture::TiffPictureRecipe;

std::string Fixture(const std::string& name) { return DataDir() + "/tiff/" + name; }

// A binary netpbm picture (P5 or P6, maxval 255 or 65535) as samples.
struct Netpbm {
    // The samples of a pixel lie side by side in values, 1 or 3 of them as samples tells. When the
    // header can't be read, values stays empty.
    long width = 0, height = 0;
    int samples = 0, maxval = 0;
    std::vector<uint16_t> values;
};

// Scans the text header from at most the first 64 bytes, then reads samples until the count is
// reached or the file ends. A header with a comment line in it stops the scan early and gives no
// values.
Netpbm ReadNetpbm(const std::string& path) {
    Netpbm p;
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
    char magic[3] = {};
    int consumed = 0;
    // %n stores how many characters were used but doesn't count as a conversion, so a full match
    // returns 4.
    if (std::sscanf(head.c_str(), "%2s %ld %ld %d%n", magic, &p.width, &p.height, &p.maxval,
                    &consumed) != 4) {
        return p;
    }
    p.samples = magic[1] == '6' ? 3 : 1;
    // One whitespace character separates maxval from the samples. For the header "P6", "20 5",
    // "255" on three lines, consumed is 11 and the samples start at index 12.
    size_t at = static_cast<size_t>(consumed) + 1;
    const size_t count = size_t(p.width) * size_t(p.height) * size_t(p.samples);
    for (size_t i = 0; i < count && at < bytes.size(); ++i) {
        if (p.maxval == 255) {
            p.values.push_back(bytes[at++]);
        } else {
            // Netpbm stores 16-bit samples high byte first, so the bytes 0x12 0x34 give 0x1234 on
            // any machine.
            p.values.push_back(static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]));
            at += 2;
        }
    }
    return p;
}

// The twin's sample c (0 red, 1 green, 2 blue) of pixel i, in 16 bits.
uint16_t Twin16(const Netpbm& p, size_t i, int c) {
    // A grey twin has one sample per pixel, which stands for red, green and blue alike, so grey
    // and colour files share the same comparison.
    const uint16_t v = p.values[i * p.samples + (p.samples == 3 ? c : 0)];
    // Multiplying by 257 repeats the byte in both halves: 255 becomes 65535 and 128 becomes 32896.
    // Shifting right by 8 gives the 8-bit value back, which the display checks rely on.
    return p.maxval == 255 ? static_cast<uint16_t>(v * 257) : v;
}

// GoogleTest builds a new fixture object for each test, so scratch_ lasts for one test and files
// put there stay readable until it ends.
class TiffReaderTest : public ::testing::Test {
protected:
    // The locale belongs to the whole process, so it is set before each test, whatever an earlier
    // test left behind.
    void SetUp() override { std::setlocale(LC_ALL, "C"); }

    // Writing the same name again replaces the file, which the layout test relies on when it uses
    // one name for all its cases. The check is an EXPECT because ASSERT can't be used in a
    // function that returns a value.
    std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = scratch_.Path() + "/" + name;
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }

    // The 16-bit document load of a whole file, or null.
    std::unique_ptr<XpPixmapRGB16> LoadDocument(XpImageIoTiff& io, const std::string& path,
                                                const XpImageIoTiff::ConfirmRepair& confirm = {},
                                                const XpImageIoTiff::NotifyRepaired& notify = {}) {
        // Null can mean that the file didn't open, that the reader refused it, or that the pixel
        // map was not 16-bit RGB. When the file didn't open, the reader was not called and its
        // status still belongs to an earlier call.
        XpFile file{XpStringT<char>(path.c_str())};
        if (file.Open(kXpOpenRead, true) != kXpFileOK) return nullptr;
        XpPixmapBase* pixmap = io.LoadRetrySpecifiedPixmapType(&file, 0, nullptr, confirm, notify);
        file.Close();
        return std::unique_ptr<XpPixmapRGB16>(dynamic_cast<XpPixmapRGB16*>(pixmap));
    }

    ScratchDir scratch_;
};

TEST_F(TiffReaderTest, UncompressedGreyAndRgbLoadEqualToTheirTwins) {
    struct Case {
        const char* tiff;
        const char* twin;
    };
    // Both byte orders of the 16-bit colour file share one twin, so they must decode to the same
    // samples.
    const Case cases[] = {
        {"rgb8.tif", "rgb8.ppm"},   {"rgb16.tif", "rgb16.ppm"},   {"rgb16-msb.tif", "rgb16.ppm"},
        {"grey8.tif", "grey8.pgm"}, {"grey16.tif", "grey16.pgm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tiff);
        const Netpbm twin = ReadNetpbm(Fixture(c.twin));
        // A twin that could not be read has width 0. Without this check the loops below would run
        // over no pixels and pass.
        ASSERT_EQ(twin.width, 20);
        const size_t pixels = size_t(twin.width) * size_t(twin.height);

        XpImageIoTiff io;
        // Judging by the tests below, the 1 asks for full size where 2 halves it, and the last two
        // flags turn on the step to sRGB and the turning by orientation. Both are off here, so the
        // stored samples can be compared as they are.
        std::unique_ptr<XpPixmapBase> display(
            io.Load(XpStringT<char>(Fixture(c.tiff).c_str()), 1, nullptr, false, false));
        ASSERT_NE(display, nullptr) << std::hex << io.GetLastStatus();
        ASSERT_NE(dynamic_cast<XpPixmapRGBA8*>(display.get()), nullptr);
        EXPECT_EQ(display->GetWidth(), twin.width);
        EXPECT_EQ(display->GetHeight(), twin.height);
        const uint8_t* rgba = display->GetData();
        // Mismatches are counted, so a wrong picture gives one failure rather than one for each
        // sample.
        size_t mismatches = 0;
        for (size_t i = 0; i < pixels; ++i) {
            // The shift binds tighter than the comparison, so the byte shown is compared with the
            // high byte of the twin's 16-bit sample.
            for (int ch = 0; ch < 3; ++ch) mismatches += rgba[4 * i + ch] != Twin16(twin, i, ch) >> 8;
            mismatches += rgba[4 * i + 3] != 255;
        }
        EXPECT_EQ(mismatches, 0u);

        // The same reader object now makes the document form, which keeps all 16 bits, so the
        // twin's samples are compared without the shift.
        std::unique_ptr<XpPixmapRGB16> document = LoadDocument(io, Fixture(c.tiff));
        ASSERT_NE(document, nullptr) << std::hex << io.GetLastStatus();
        EXPECT_EQ(io.GetLastStatus(), 0);
        const auto* rgb = reinterpret_cast<const uint16_t*>(document->GetData());
        mismatches = 0;
        for (size_t i = 0; i < pixels; ++i) {
            for (int ch = 0; ch < 3; ++ch) mismatches += rgb[3 * i + ch] != Twin16(twin, i, ch);
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

TEST_F(TiffReaderTest, OtherLayoutsAreRefusedAsUnsupported) {
    for (const char* name : {"palette.tif", "bilevel.tif", "lzw.tif", "jpeg.tif", "tiled.tif"}) {
        SCOPED_TRACE(name);
        XpImageIoTiff io;
        // The status is checked after each of the two loads, so the display path and the document
        // path must both refuse the file with the same code.
        std::unique_ptr<XpPixmapBase> display(
            io.Load(XpStringT<char>(Fixture(name).c_str()), 1, nullptr, true, true));
        EXPECT_EQ(display, nullptr);
        EXPECT_EQ(io.GetLastStatus(), kXpImageErrUnsupportedLayout);
        EXPECT_EQ(LoadDocument(io, Fixture(name)), nullptr);
        EXPECT_EQ(io.GetLastStatus(), kXpImageErrUnsupportedLayout);
    }
}

TEST_F(TiffReaderTest, LayoutChecksOfBuiltFiles) {
    struct Case {
        const char* what;
        TiffPictureRecipe wanted;
        int32_t status;
    };
    // Each case starts from a picture the reader accepts and departs from it in one respect, so
    // the expected status can be put down to that change.
    auto base = [] {
        TiffPictureRecipe s;
        s.compression = 1;
        return s;
    };
    std::vector<Case> cases;
    {
        Case c{"rgb with alpha", base(), kXpImageErrUnsupportedLayout};
        c.wanted.samplesPerPixel = 4;
        c.wanted.photometric = 2;
        cases.push_back(c);
    }
    {
        Case c{"two samples", base(), kXpImageErrUnsupportedLayout};
        c.wanted.samplesPerPixel = 2;
        cases.push_back(c);
    }
    {
        Case c{"planar", base(), kXpImageErrUnsupportedLayout};
        c.wanted.planarConfiguration = 2;
        cases.push_back(c);
    }
    {
        // The sample count and the photometric value are each accepted in other pictures; it is
        // their combination that has to be refused.
        Case c{"grey marked as rgb", base(), kXpImageErrUnsupportedLayout};
        c.wanted.samplesPerPixel = 1;
        c.wanted.photometric = 2;
        cases.push_back(c);
    }
    {
        // TIFF readers may take a missing compression tag as uncompressed. This one treats the
        // file as malformed, hence the format error rather than the unsupported layout.
        Case c{"no compression tag", base(), kXpImageErrFormat};
        c.wanted.compression.reset();
        cases.push_back(c);
    }
    {
        Case c{"fewer strip offsets than strips", base(), kXpImageErrFormat};
        c.wanted.rowsPerStrip = 3;
        c.wanted.stripOffsetCount = 2;
        cases.push_back(c);
    }
    {
        // With the strips reversed in the file, reading on from one strip to the next would mix up
        // the rows. Each strip has to be found by its own offset, here stored in the 16-bit type.
        Case c{"short offsets, strips out of order", base(), kXpImageOK};
        c.wanted.rowsPerStrip = 3;
        c.wanted.shortStripOffsets = true;
        c.wanted.reverseStrips = true;
        cases.push_back(c);
    }
    {
        // Without the tag the whole picture counts as a single strip, which is valid TIFF, so the
        // load must succeed.
        Case c{"no rows per strip", base(), kXpImageOK};
        c.wanted.rowsPerStrip.reset();
        cases.push_back(c);
    }
    {
        Case c{"not a tiff", base(), kXpImageErrFormat};
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = MakeTiffPicture(c.wanted);
        // The recipe of this case is a good one, and the damage is done here to the first letter
        // of the byte-order mark. The case is picked out by its text, so renaming it means
        // changing this line too.
        if (std::strcmp(c.what, "not a tiff") == 0) bytes[0] = 'X';
        const std::string path = Put("layout.tif", bytes);
        XpImageIoTiff io;
        std::unique_ptr<XpPixmapRGB16> document = LoadDocument(io, path);
        EXPECT_EQ(io.GetLastStatus(), c.status);
        // A status and a picture must agree: a refused file gives no pixel map, and an accepted
        // one does.
        EXPECT_EQ(document != nullptr, c.status == kXpImageOK);
        if (!document) continue;
        // Strips in any order and offsets of either type give the same picture.
        const auto* rgb = reinterpret_cast<const uint16_t*>(document->GetData());
        for (uint32_t y = 0; y < c.wanted.height; ++y) {
            for (uint32_t x = 0; x < c.wanted.width; ++x) {
                // Red alone is compared, at every pixel. An 8-bit sample widens by 257, and the
                // ASSERT stops at the first wrong pixel.
                ASSERT_EQ(rgb[3 * (y * c.wanted.width + x)], 257 * TiffPictureSample(x, y, 0, 8));
            }
        }
    }
}

TEST_F(TiffReaderTest, CmykAndWhiteIsZeroAreConverted) {
    // CMYK: each of R, G, B is 65535 - 257 (C + K) for the matching ink, at least 0.
    TiffPictureRecipe cmyk;
    cmyk.compression = 1;
    cmyk.width = 3;
    cmyk.height = 1;
    cmyk.samplesPerPixel = 4;
    cmyk.photometric = 5;
    cmyk.samples = {0, 0, 0, 0, 100, 20, 0, 50, 200, 255, 10, 100};
    XpImageIoTiff io;
    std::unique_ptr<XpPixmapRGB16> document = LoadDocument(io, Put("cmyk.tif", MakeTiffPicture(cmyk)));
    ASSERT_NE(document, nullptr) << std::hex << io.GetLastStatus();
    const auto* rgb = reinterpret_cast<const uint16_t*>(document->GetData());
    // The second pixel has C 100, M 20, Y 0 and K 50, so red is 65535 - 257 * 150 = 26985. In the
    // third, C + K is 300 and M + K is 355, both over 255, so red and green stop at 0, while blue
    // is 65535 - 257 * 110 = 37265.
    const uint16_t expected16[9] = {65535, 65535, 65535, 26985, 47545, 52685, 0, 0, 37265};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(rgb[i], expected16[i]) << i;
    std::unique_ptr<XpPixmapBase> display(
        io.Load(XpStringT<char>((scratch_.Path() + "/cmyk.tif").c_str()), 1, nullptr, false, false));
    ASSERT_NE(display, nullptr);
    // The index steps over the alpha byte: i = 5, the blue of the second pixel, is found at 4 * 1
    // + 2 = 6.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(display->GetData()[4 * (i / 3) + i % 3], expected16[i] >> 8);

    // 16-bit CMYK in big-endian order.
    cmyk.bitsPerSample = 16;
    cmyk.bigEndian = true;
    cmyk.samples = {1000, 2000, 3000, 500, 0, 0, 0, 0, 60000, 0, 0, 6000};
    document = LoadDocument(io, Put("cmyk16.tif", MakeTiffPicture(cmyk)));
    ASSERT_NE(document, nullptr);
    rgb = reinterpret_cast<const uint16_t*>(document->GetData());
    // 16-bit inks are subtracted without the factor 257: 65535 - (1000 + 500) = 64035. In the last
    // pixel C + K is 66000, past the range, so red is 0 and must not wrap round.
    const uint16_t expected[9] = {64035, 63035, 62035, 65535, 65535, 65535, 0, 59535, 59535};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(rgb[i], expected[i]) << i;

    // White-is-zero grey is shown inverted.
    TiffPictureRecipe grey;
    grey.compression = 1;
    grey.width = 2;
    grey.height = 1;
    grey.samplesPerPixel = 1;
    grey.photometric = 0;
    grey.samples = {0, 200};
    display.reset(io.Load(XpStringT<char>(Put("white.tif", MakeTiffPicture(grey)).c_str()), 1,
                          nullptr, false, false));
    ASSERT_NE(display, nullptr);
    // The stored 0 is white and becomes 255, and 200 becomes 255 - 200 = 55. Index 4 is the second
    // pixel's red, as display pixels take four bytes.
    EXPECT_EQ(display->GetData()[0], 255);
    EXPECT_EQ(display->GetData()[4], 55);
}

TEST_F(TiffReaderTest, OrientationTurnsTheDisplayPictureAndSwapsTheShownSize) {
    TiffPictureRecipe wanted;
    wanted.compression = 1;
    wanted.width = 6;
    wanted.height = 4;
    wanted.orientation = 6;
    const XpStringT<char> path(Put("turned.tif", MakeTiffPicture(wanted)).c_str());
    XpImageIoTiff io;
    XpSizeTemplate<long> size;
    // GetSize answers for the picture as shown, with the sides swapped by the quarter turn, while
    // GetStoredSize answers for the rows and columns in the file.
    ASSERT_EQ(io.GetSize(path, &size), 0);
    EXPECT_EQ(size, XpSizeTemplate<long>(4, 6));
    ASSERT_EQ(io.GetStoredSize(path, &size), 0);
    EXPECT_EQ(size, XpSizeTemplate<long>(6, 4));

    std::unique_ptr<XpPixmapBase> upright(io.Load(path, 1, nullptr, false, true));
    ASSERT_NE(upright, nullptr);
    EXPECT_EQ(io.GetOrientation(), 6);
    ASSERT_EQ(upright->GetWidth(), 4);
    ASSERT_EQ(upright->GetHeight(), 6);
    // A quarter turn clockwise: the stored bottom-left pixel is now the top-left one.
    EXPECT_EQ(upright->GetData()[0], TiffPictureSample(0, 3, 0, 8));
    std::unique_ptr<XpPixmapBase> stored(io.Load(path, 1, nullptr, false, false));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->GetWidth(), 6);

    // The box applies to the turned picture: 4 by 6 into 3 by 3 scales by one half, to 2 by 3.
    // Fitting without the turn would give 3 by 2.
    std::unique_ptr<XpPixmapBase> fitted(
        io.LoadFitted(path, XpSizeTemplate<long>(3, 3), nullptr, false, true));
    ASSERT_NE(fitted, nullptr);
    EXPECT_EQ(fitted->GetWidth(), 2);
    EXPECT_EQ(fitted->GetHeight(), 3);
    std::unique_ptr<XpPixmapBase> halved(io.Load(path, 2, nullptr, false, true));
    ASSERT_NE(halved, nullptr);
    EXPECT_EQ(halved->GetWidth(), 2);
    EXPECT_EQ(halved->GetHeight(), 3);
}

TEST_F(TiffReaderTest, UncalibratedPicturesWithAProfileAreTakenToSrgb) {
    TiffPictureRecipe wanted;
    wanted.compression = 1;
    wanted.exif = true;
    wanted.colorSpace = 0xFFFF;
    // The profile is nothing but zero bytes, so the conversion expected below can't be drawn from
    // its contents. That a profile is there, together with the uncalibrated colour space, is what
    // triggers it.
    wanted.iccProfile = std::vector<uint8_t>(132, 0);
    const XpStringT<char> withProfile(Put("adobe.tif", MakeTiffPicture(wanted)).c_str());
    wanted.iccProfile.clear();
    const XpStringT<char> withoutProfile(Put("plain.tif", MakeTiffPicture(wanted)).c_str());

    XpImageIoTiff io;
    std::unique_ptr<XpPixmapBase> raw(io.Load(withProfile, 1, nullptr, false, true));
    ASSERT_NE(raw, nullptr);
    EXPECT_TRUE(io.IsUncalibrated());
    // The expected bytes are made by running the shared Adobe RGB conversion over the unconverted
    // load. It counts pixels, not bytes, hence the division by 4.
    std::vector<uint8_t> expected(raw->GetData(), raw->GetData() + raw->GetDataSize());
    XpImageIo::ConvertAdobeRGBPixelsToSRGB(expected.data(), expected.size() / 4);
    // Guards the test itself: if the conversion changed nothing, the comparisons below would pass
    // even for a reader that skipped it.
    ASSERT_NE(expected, std::vector<uint8_t>(raw->GetData(), raw->GetData() + raw->GetDataSize()));

    std::unique_ptr<XpPixmapBase> converted(io.Load(withProfile, 1, nullptr, true, true));
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(io.GetLastStatus(), 0);
    EXPECT_EQ(std::vector<uint8_t>(converted->GetData(),
                                   converted->GetData() + converted->GetDataSize()),
              expected);
    // The result must equal the full-size one byte for byte, so a picture that already fits the
    // box keeps its size and still gets the colour step.
    std::unique_ptr<XpPixmapBase> fitted(
        io.LoadFitted(withProfile, XpSizeTemplate<long>(8, 8), nullptr, true, true));
    ASSERT_NE(fitted, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(fitted->GetData(), fitted->GetData() + fitted->GetDataSize()),
              expected);

    // Without a profile nothing tells which wide space it is: left as it is.
    std::unique_ptr<XpPixmapBase> plain(io.Load(withoutProfile, 1, nullptr, true, true));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(std::memcmp(plain->GetData(), raw->GetData(), raw->GetDataSize()), 0);
}

// A file whose strips end the file, less some bytes at the end.
std::vector<uint8_t> ShortFile(size_t missing, TiffPictureRecipe* specOut = nullptr) {
    // Ten pixels of three bytes make 30-byte rows, so the strips hold 120 and 60 bytes. Putting
    // them after the directory means a cut at the end takes pixel data and leaves the tags whole;
    // missing has to stay below 60 to touch the last strip alone.
    TiffPictureRecipe wanted;
    wanted.compression = 1;
    wanted.width = 10;
    wanted.height = 6;
    wanted.rowsPerStrip = 4;
    wanted.stripsAfterIfd = true;
    std::vector<uint8_t> bytes = MakeTiffPicture(wanted);
    bytes.resize(bytes.size() - missing);
    if (specOut) *specOut = wanted;
    return bytes;
}

TEST_F(TiffReaderTest, AShortLastStripIsRepairedOnlyWithConsentAndOnlyByAppending) {
    TiffPictureRecipe wanted;
    const std::vector<uint8_t> original = ShortFile(10, &wanted);
    const std::string path = Put("short.tif", original);
    XpImageIoTiff io;

    // Without the functions: refused, untouched.
    std::unique_ptr<XpPixmapBase> display(
        io.Load(XpStringT<char>(path.c_str()), 1, nullptr, false, false));
    EXPECT_EQ(display, nullptr);
    // A strip that runs past the end of the file is reported as a read error, not as a bad format,
    // and GetShortfall tells how many bytes were lacking.
    EXPECT_EQ(io.GetLastStatus(), kXpFileErrRead);
    EXPECT_EQ(io.GetShortfall(), 10);

    // The user declines: refused, untouched, nobody told.
    int asked = 0, told = 0;
    std::string askedPath;
    auto decline = [&](const XpStringT<char>& p) {
        ++asked;
        askedPath = p.GetBuffer();
        return false;
    };
    auto notify = [&](const XpStringT<char>&) { ++told; };
    EXPECT_EQ(LoadDocument(io, path, decline, notify), nullptr);
    EXPECT_EQ(io.GetLastStatus(), kXpFileErrRead);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(askedPath, path);
    EXPECT_EQ(told, 0);
    // The next step needs the file still short, so this check also confirms its starting point.
    EXPECT_EQ(ReadFileBytes(path), original);

    // The user agrees: ten zero bytes appended, nothing else changed, the file loads.
    auto agree = [&](const XpStringT<char>&) {
        ++asked;
        return true;
    };
    std::unique_ptr<XpPixmapRGB16> document = LoadDocument(io, path, agree, notify);
    ASSERT_NE(document, nullptr) << std::hex << io.GetLastStatus();
    EXPECT_EQ(io.GetLastStatus(), 0);
    EXPECT_EQ(told, 1);
    // Comparing the whole file shows both that the length grew by exactly the shortfall and that
    // the bytes before it stayed as they were.
    std::vector<uint8_t> expected = original;
    expected.resize(original.size() + 10, 0);
    EXPECT_EQ(ReadFileBytes(path), expected);
    const auto* rgb = reinterpret_cast<const uint16_t*>(document->GetData());
    EXPECT_EQ(rgb[0], 257 * TiffPictureSample(0, 0, 0, 8));
    // The last ten bytes (of the last row) are the appended zeros.
    const size_t last = size_t(wanted.width) * wanted.height * 3 - 1;
    EXPECT_EQ(rgb[last], 0);
    EXPECT_EQ(rgb[last - 9], 0);
    EXPECT_EQ(rgb[last - 10], 257 * TiffPictureSample(6, 5, 1, 8));
}

TEST_F(TiffReaderTest, NoRepairIsOfferedForMoreThanNineteenMissingBytes) {
    // Twenty bytes are still within the 60-byte last strip, so it is the count that rules out the
    // repair, not a second damaged strip.
    const std::vector<uint8_t> original = ShortFile(20);
    const std::string path = Put("short20.tif", original);
    XpImageIoTiff io;
    int asked = 0;
    auto agree = [&](const XpStringT<char>&) {
        ++asked;
        return true;
    };
    EXPECT_EQ(LoadDocument(io, path, agree, [](const XpStringT<char>&) {}), nullptr);
    EXPECT_EQ(io.GetLastStatus(), kXpFileErrRead);
    // The callback would have agreed, so the untouched file below shows that the question was not
    // even put.
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(ReadFileBytes(path), original);
}

TEST_F(TiffReaderTest, AStructureInsideAnotherFileCountsItsOffsetsFromItsHeader) {
    TiffPictureRecipe wanted;
    wanted.compression = 1;
    wanted.bitsPerSample = 16;
    wanted.bigEndian = true;
    std::vector<uint8_t> bytes(100, 0xEE);
    const std::vector<uint8_t> tiff = MakeTiffPicture(wanted);
    bytes.insert(bytes.end(), tiff.begin(), tiff.end());
    const std::string path = Put("wrapped.bin", bytes);

    XpImageIoTiff io;
    XpFile file{XpStringT<char>(path.c_str())};
    ASSERT_EQ(file.Open(kXpOpenRead, true), kXpFileOK);
    std::unique_ptr<XpPixmapBase> pixmap(
        io.LoadRetrySpecifiedPixmapType(&file, 100, nullptr, {}, {}));
    file.Close();
    ASSERT_NE(pixmap, nullptr) << std::hex << io.GetLastStatus();
    const auto* rgb = reinterpret_cast<const uint16_t*>(pixmap->GetData());
    // Pixel 9 is column 1 of row 1 in a picture 8 pixels wide, the width this recipe has when none
    // is set. The + 1 picks green.
    EXPECT_EQ(rgb[3 * 9 + 1], TiffPictureSample(1, 1, 1, 16));
}

TEST_F(TiffReaderTest, APictureTallerThanItsStripsIsRefused) {
    // Rows no strip holds would be made up: the picture is refused rather than shown padded.
    TiffPictureRecipe wanted;
    wanted.compression = 1;
    wanted.width = 5;
    wanted.height = 4;
    wanted.rowsPerStrip.reset();
    // Four rows of 15 bytes are written, 60 in all, while the declared height asks for 90. The
    // status is a format error, unlike the read error of a file cut short.
    wanted.declaredHeight = 6;
    const std::string path = Put("tall.tif", MakeTiffPicture(wanted));
    XpImageIoTiff io;
    EXPECT_EQ(LoadDocument(io, path), nullptr);
    EXPECT_EQ(io.GetLastStatus(), kXpImageErrFormat);
    std::unique_ptr<XpPixmapBase> display(io.Load(XpStringT<char>(path.c_str()), 1, nullptr, false, false));
    EXPECT_EQ(display, nullptr);
    EXPECT_EQ(io.GetLastStatus(), kXpImageErrFormat);
}

TEST_F(TiffReaderTest, ReadingReportsProgressAsItGoes) {
    struct Recorder : XpImageIoProgressCallback {
        int OnProgress(long percent) override {
            seen.push_back(percent);
            return 1;  // readers ignore a request to stop
        }
        std::vector<long> seen;
    } recorder;
    TiffPictureRecipe wanted;
    wanted.compression = 1;
    wanted.height = 40;
    // Forty rows at seven per strip make five full strips and one of five rows, so progress can be
    // reported several times.
    wanted.rowsPerStrip = 7;
    const std::string path = Put("progress.tif", MakeTiffPicture(wanted));
    XpImageIoTiff io;
    XpFile file{XpStringT<char>(path.c_str())};
    ASSERT_EQ(file.Open(kXpOpenRead, true), kXpFileOK);
    std::unique_ptr<XpPixmapBase> pixmap(
        io.LoadRetrySpecifiedPixmapType(&file, 0, &recorder, {}, {}));
    file.Close();
    ASSERT_NE(pixmap, nullptr);
    // Calling back() on an empty vector is undefined, so the test must stop here if nothing was
    // reported.
    ASSERT_FALSE(recorder.seen.empty());
    EXPECT_EQ(recorder.seen.back(), 100);
    // Each value must be greater than the one before, so reporting the same percentage twice fails
    // as well as going backwards.
    for (size_t i = 1; i < recorder.seen.size(); ++i) EXPECT_GT(recorder.seen[i], recorder.seen[i - 1]);
}

TEST_F(TiffReaderTest, XmpIsMissingFromAFileWithoutIt) {
    XpImageIoTiff io;
    XpFile file{XpStringT<char>(Fixture("rgb8.tif").c_str())};
    ASSERT_EQ(file.Open(kXpOpenRead, true), kXpFileOK);
    // A missing packet is answered with null, not with an empty memory file, so callers can tell
    // by the pointer alone.
    EXPECT_EQ(io.GetXmpData(&file), nullptr);
    file.Close();
}

}  // namespace
