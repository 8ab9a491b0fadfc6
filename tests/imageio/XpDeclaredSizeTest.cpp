// Pictures whose declared size their file does not back: a few hundred bytes that declare
// 20000 x 20000 pixels must end in a clear error at little cost (each load runs in a child
// process whose memory may grow by 256 MB only), while sound pictures with little data still
// load. Display, document and thumbnail loads are each tried.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imageio/XpImageStatus.h"
#include "imageio/io/XpImageIoJpeg.h"
#include "imageio/io/XpImageIoTiff.h"
#include "imageio/properties/XpImagePropertyReader.h"
#include "platform/files/XpFile.h"
#include "tests/imageio/BoundedRun.h"
#include "tests/imageio/JpegReaderTestSupport.h"
#include "tests/imageio/XpTiffTagTestFiles.h"
#include "tests/support/ExifFixture.h"
#include "tests/support/JpegFixtureWriter.h"
#include "tests/support/TiffIfdWriter.h"

namespace {

using imageio_fixture::WriteFileBytes;
using imageio_test::RunBounded;
using imageio_test::ScratchDir;
using vexo_quenor::fixture::ByteWriter;
using vexo_quenor::fixture::EncodeJpeg;
using vexo_quenor::fixture::JpegFixtureRecipe;
using vexo_quenor::fixture::TiffIfdWriter;

constexpr uint64_t kMemoryBudget = uint64_t{256} << 20;

// An 8-bit grey strip TIFF: every strip (rowsPerStrip rows, stripBytes long) starts at the same
// place, where dataBytes of pixel data follow the IFD.
std::vector<uint8_t> GreyTiff(uint32_t width, uint32_t height, uint32_t rowsPerStrip,
                              uint32_t stripBytes, uint32_t dataBytes)
{
    const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    auto ifd = [&](uint32_t dataAt) {
        TiffIfdWriter w;
        w.AddLongs(256, {width});
        w.AddLongs(257, {height});
        w.AddShorts(258, {8});
        w.AddShorts(259, {1});
        w.AddShorts(262, {1});
        w.AddLongs(273, std::vector<uint32_t>(strips, dataAt));
        w.AddShorts(277, {1});
        w.AddLongs(278, {rowsPerStrip});
        w.AddLongs(279, std::vector<uint32_t>(strips, stripBytes));
        return w;
    };
    const auto dataAt = static_cast<uint32_t>(8 + ifd(0).Size());
    std::vector<uint8_t> bytes = {'I', 'I', 42, 0, 8, 0, 0, 0};
    (void)ifd(dataAt).WriteAt(bytes, 8, 0);
    bytes.resize(dataAt, 0);
    bytes.resize(size_t{dataAt} + dataBytes, 0x80);
    return bytes;
}

// The stream with its frame header declaring width x height instead.
std::vector<uint8_t> Declaring(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height)
{
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xC2) {
            jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(height);
            jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(width);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

std::vector<uint8_t> SmallJpeg(int components = 3)
{
    JpegFixtureRecipe wanted;
    wanted.quality = 75;
    wanted.components = components;
    return EncodeJpeg(wanted);
}

// A 16 x 16 picture whose EXIF IFD1 holds the given stream as its thumbnail.
std::vector<uint8_t> WithExifThumbnail(const std::vector<uint8_t>& thumbnail)
{
    TiffIfdWriter ifd0, ifd1;
    ifd0.AddShorts(274, {1});
    ifd1.AddShorts(259, {6});
    ifd1.AddLongs(513, {0});
    ifd1.AddLongs(514, {static_cast<uint32_t>(thumbnail.size())});
    const auto ifd1At = static_cast<uint32_t>(8 + ifd0.Size());
    const auto thumbnailAt = static_cast<uint32_t>(ifd1At + ifd1.Size());
    TiffIfdWriter finalIfd1;
    finalIfd1.AddShorts(259, {6});
    finalIfd1.AddLongs(513, {thumbnailAt});
    finalIfd1.AddLongs(514, {static_cast<uint32_t>(thumbnail.size())});
    std::vector<uint8_t> tiff;
    ByteWriter w(tiff, false);
    w.Put16(0, 0x4949);
    w.Put16(2, 42);
    w.Put32(4, 8);
    ifd0.WriteAt(tiff, 8, ifd1At);
    finalIfd1.WriteAt(tiff, ifd1At, 0);
    tiff.resize(thumbnailAt);
    tiff.insert(tiff.end(), thumbnail.begin(), thumbnail.end());
    JpegFixtureRecipe wanted;
    wanted.quality = 75;
    std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    wanted.segments.push_back({0xE1, payload});
    return EncodeJpeg(wanted);
}

// How a file is loaded, each in the way its user loads it. The result is 0 with a picture of
// the wanted size, else the reader's status (1 for a picture of another size).
enum class Way { Display, Document, Thumbnail, Reduced, ExifThumbnail };

const char* Name(Way way)
{
    switch (way) {
    case Way::Display: return "display";
    case Way::Document: return "document";
    case Way::Thumbnail: return "browser thumbnail";
    case Way::Reduced: return "reduced by 8";
    case Way::ExifThumbnail: return "EXIF thumbnail";
    }
    return "";
}

int32_t Judge(XpPixmapBase* loaded, const XpImageIo& io, long width, long height)
{
    std::unique_ptr<XpPixmapBase> pixmap(loaded);
    if (!pixmap) return io.GetLastStatus();
    return pixmap->GetWidth() == width && pixmap->GetHeight() == height ? 0 : 1;
}

// The browser's thumbnail: fitted into 160 x 120 (an EXIF thumbnail as it is stored); none is
// an error of its own.
int32_t BrowserThumbnail(const XpStringT<char>& name)
{
    XpImagePropertyReader reader;
    if (!reader.Open(name) || !reader.GetHelper()->LoadThumbnail(name)) return -1;
    const auto& thumbnails = reader.GetHelper()->GetThumbnails();
    if (thumbnails.empty() || !thumbnails[0]) return kXpImageErrMissing;
    return thumbnails[0]->GetWidth() <= 160 && thumbnails[0]->GetHeight() <= 120 ? 0 : 1;
}

int32_t LoadJpeg(Way way, const std::string& path, long width, long height)
{
    const XpStringT<char> name(path.c_str());
    XpImageIoJpeg io;
    switch (way) {
    case Way::Display:
        return Judge(io.Load(name, 1, nullptr, true, true), io, width, height);
    case Way::Reduced:
        return Judge(io.Load(name, 8, nullptr, true, true), io, (width + 7) / 8,
                     (height + 7) / 8);
    case Way::ExifThumbnail:
        return Judge(io.LoadThumbnail(name), io, width, height);
    case Way::Thumbnail: return BrowserThumbnail(name);
    case Way::Document: break;
    }
    return -1;
}

int32_t LoadTiff(Way way, const std::string& path, long width, long height)
{
    const XpStringT<char> name(path.c_str());
    XpImageIoTiff io;
    if (way == Way::Display) {
        return Judge(io.Load(name, 1, nullptr, true, true), io, width, height);
    }
    if (way == Way::Document) {
        XpFile file(name);
        if (file.Open(kXpOpenRead, true) != kXpFileOK) return -1;
        XpPixmapBase* pixmap = io.LoadRetrySpecifiedPixmapType(&file, 0, nullptr, {}, {});
        (void)file.Close();
        return Judge(pixmap, io, width, height);
    }
    return BrowserThumbnail(name);
}

class DeclaredSizeTest : public ::testing::Test {
protected:
    void SetUp() override { std::setlocale(LC_ALL, "C"); }

    std::string Put(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = scratch_.Path() + "/" + name;
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }

    ScratchDir scratch_;
};

TEST_F(DeclaredSizeTest, TiffStripsMustBeAbleToFillThePicture)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        long width, height;
        int32_t status;  // of the display and document loads; a thumbnail exists when 0
    };
    const Case cases[] = {
        {"one byte for 20000 x 20000", GreyTiff(20000, 20000, 20000, 1, 1), 20000, 20000,
         kXpImageErrFormat},
        {"every strip the same row", GreyTiff(20000, 20000, 1, 20000, 20000), 20000, 20000,
         kXpImageErrFormat},
        {"strips that fill the picture", GreyTiff(64, 48, 16, 64 * 16, 64 * 16 * 3), 64, 48,
         kXpImageOK},
    };
    for (const Case& c : cases) {
        ASSERT_LT(c.bytes.size(), size_t{1} << 20) << c.what;
        const std::string path = Put("declared.tif", c.bytes);
        for (Way way : {Way::Display, Way::Document, Way::Thumbnail}) {
            SCOPED_TRACE(std::string(c.what) + ", " + Name(way));
            const imageio_test::BoundedRun run =
                RunBounded(kMemoryBudget, [&] { return LoadTiff(way, path, c.width, c.height); });
            ASSERT_TRUE(run.finished) << "the load did not end normally (memory or processor cap)";
            const int32_t wanted =
                way == Way::Thumbnail && c.status != kXpImageOK ? kXpImageErrMissing : c.status;
            EXPECT_EQ(run.result, wanted) << std::hex << run.result << std::dec << " after "
                                          << run.cpuSeconds << " s";
        }
    }
}

TEST_F(DeclaredSizeTest, JpegFramesMustBeBackedByTheirData)
{
    // A uniform grey picture of 4 megapixels: complete, but with little more than one byte for
    // every 64 pixels.
    JpegFixtureRecipe flat;
    flat.width = 2048;
    flat.height = 2048;
    flat.components = 1;
    flat.quality = 75;
    flat.pixels.assign(size_t{2048} * 2048, 90);
    std::vector<uint8_t> progressive;
    if (jpeg_test::HaveJpegTools()) {
        const std::string ppm = Put("small.ppm", jpeg_test::EncodePpm(jpeg_test::TestPicture(16, 16)));
        const std::string out = scratch_.Path() + "/progressive.jpg";
        if (std::system(("cjpeg -progressive -outfile " + imageio_test::Quote(out) + " " +
                         imageio_test::Quote(ppm)).c_str()) == 0) {
            progressive = jpeg_test::ReadBytes(out);
        }
    }

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        long width, height;
        std::vector<Way> ways;
        int32_t status;
        int32_t browser;  // the browser thumbnail: made from the main picture when it loads
    };
    const std::vector<Way> main = {Way::Display, Way::Reduced, Way::Thumbnail};
    const std::vector<Way> exif = {Way::ExifThumbnail, Way::Thumbnail};
    std::vector<Case> cases = {
        {"baseline 20000 x 20000", Declaring(SmallJpeg(), 20000, 20000), 20000, 20000, main,
         kXpImageErrFormat, kXpImageErrMissing},
        {"grey 65535 x 65535", Declaring(SmallJpeg(1), 65535, 65535), 65535, 65535, main,
         kXpImageErrFormat, kXpImageErrMissing},
        {"a 20000 x 20000 EXIF thumbnail",
         WithExifThumbnail(Declaring(SmallJpeg(), 20000, 20000)), 20000, 20000, exif,
         kXpImageErrFormat, kXpImageOK},
        // Small enough to be cheap, but wider than any thumbnail.
        {"a 1100 x 60 EXIF thumbnail", WithExifThumbnail(Declaring(SmallJpeg(), 1100, 60)), 1100,
         60, exif, kXpImageErrFormat, kXpImageOK},
        {"a complete flat picture", EncodeJpeg(flat), 2048, 2048, main, kXpImageOK, kXpImageOK},
    };
    if (!progressive.empty()) {
        cases.push_back({"progressive 20000 x 20000", Declaring(progressive, 20000, 20000), 20000,
                         20000, main, kXpImageErrFormat, kXpImageErrMissing});
        cases.push_back({"progressive 4000 x 4000", Declaring(progressive, 4000, 4000), 4000,
                         4000, main, kXpImageErrFormat, kXpImageErrMissing});
    }
    // The flat picture is one whose data is checked before it is decoded.
    ASSERT_LT(cases[4].bytes.size() * 64, size_t{2048} * 2048);
    for (const Case& c : cases) {
        ASSERT_LT(c.bytes.size(), size_t{1} << 20) << c.what;
        const std::string path = Put("declared.jpg", c.bytes);
        for (Way way : c.ways) {
            SCOPED_TRACE(std::string(c.what) + ", " + Name(way));
            const imageio_test::BoundedRun run =
                RunBounded(kMemoryBudget, [&] { return LoadJpeg(way, path, c.width, c.height); });
            ASSERT_TRUE(run.finished) << "the load did not end normally (memory or processor cap)";
            const int32_t wanted = way == Way::Thumbnail ? c.browser : c.status;
            EXPECT_EQ(run.result, wanted) << std::hex << run.result << std::dec << " after "
                                          << run.cpuSeconds << " s";
        }
    }
}

}  // namespace
