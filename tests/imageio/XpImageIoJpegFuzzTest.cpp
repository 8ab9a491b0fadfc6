// Random mutations of small JPEG files (application segments with EXIF and its thumbnail, ICC
// chunks and XMP, then the frame) fed to every reading operation of the JPEG reader. The seed is
// fixed and the number of cases bounded, so a failure reproduces and the run stays short. Beyond
// "no bad read, leak, overflow, abort or hang" (the sanitizers' part) each case checks that the
// answers agree with each other: a failure is a status, never a picture with an error or a null
// with success.

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <random>

#include "imageio/XpImageStatus.h"
#include "imageio/io/XpImageIoJpeg.h"
#include "tests/imageio/JpegReaderTestSupport.h"
#include "tests/support/JoinBytes.h"
#include "tests/support/JpegFixtureWriter.h"
#include "tests/support/TiffIfdWriter.h"
#include "tests/support/ThreadCpuTime.h"

namespace {

using namespace vexo_quenor::fixture;

std::vector<uint8_t> ExifWithThumbnail(const std::vector<uint8_t>& thumbnail, uint16_t orientation) {
    std::vector<uint8_t> tiff;
    ByteWriter w(tiff, false);
    w.Put16(0, 0x4949);
    w.Put16(2, 42);
    w.Put32(4, 8);
    TiffIfdWriter ifd0, exif, ifd1;
    ifd0.AddShorts(274, {orientation});
    ifd0.AddLongs(34665, {0});
    exif.AddShorts(40961, {0xFFFF});
    ifd1.AddLongs(513, {0});
    ifd1.AddLongs(514, {0});
    const uint32_t exifAt = 8 + static_cast<uint32_t>(ifd0.Size());
    const uint32_t ifd1At = exifAt + static_cast<uint32_t>(exif.Size());
    const uint32_t thumbAt = ifd1At + static_cast<uint32_t>(ifd1.Size());
    TiffIfdWriter final0, final1;
    final0.AddShorts(274, {orientation});
    final0.AddLongs(34665, {exifAt});
    final1.AddLongs(513, {thumbAt});
    final1.AddLongs(514, {static_cast<uint32_t>(thumbnail.size())});
    final0.WriteAt(tiff, 8, ifd1At);
    exif.WriteAt(tiff, exifAt, 0);
    final1.WriteAt(tiff, ifd1At, 0);
    tiff.resize(thumbAt);
    tiff.insert(tiff.end(), thumbnail.begin(), thumbnail.end());
    const uint8_t name[6] = {'E', 'x', 'i', 'f', 0, 0};
    return JoinBytes({name, tiff});
}

std::vector<std::vector<uint8_t>> Seeds() {
    JpegFixtureRecipe small;
    small.width = 16;
    small.height = 8;
    small.quality = 50;
    const std::vector<uint8_t> thumbnail = EncodeJpeg(small);
    const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x:xmpmeta/>";

    std::vector<std::vector<uint8_t>> seeds;
    JpegFixtureRecipe full;
    full.width = 40;
    full.height = 24;
    full.quality = 60;
    full.jfif = true;
    full.segments = {{0xE1, ExifWithThumbnail(thumbnail, 6)},
                     {0xE2, IccPayload(AdobeRGBProfile(300))},
                     {0xE1, std::vector<uint8_t>(xmp.begin(), xmp.end())}};
    seeds.push_back(EncodeJpeg(full));
    JpegFixtureRecipe grey = full;
    grey.components = 1;
    grey.jfif = false;
    grey.segments = {{0xE1, ExifWithThumbnail(thumbnail, 1)}};
    seeds.push_back(EncodeJpeg(grey));
    JpegFixtureRecipe plain;
    plain.width = 24;
    plain.height = 24;
    seeds.push_back(EncodeJpeg(plain));
    return seeds;
}

// Mostly the first bytes, where the segment chain, the EXIF block and the tables lie.
void Mutate(std::vector<uint8_t>& bytes, std::mt19937& rng) {
    const int mutations = 1 + static_cast<int>(rng() % 4);
    for (int m = 0; m < mutations; ++m) {
        const size_t limit = (rng() % 4 == 0) ? bytes.size() : std::min<size_t>(bytes.size(), 400);
        const size_t at = rng() % limit;
        switch (rng() % 7) {
            case 0: bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            case 1: bytes[at] = static_cast<uint8_t>(rng()); break;
            case 2: bytes[at] = (rng() & 1) ? 0xFF : 0x00; break;
            case 3: bytes[at] = static_cast<uint8_t>(rng() % 4); break;  // tiny lengths and offsets
            case 4: bytes.resize(std::max<size_t>(at, 1)); break;
            case 5: bytes.insert(bytes.begin() + static_cast<long>(at), {0xFF, static_cast<uint8_t>(0xE0 + rng() % 16)}); break;
            default: bytes.erase(bytes.begin() + static_cast<long>(at)); break;
        }
        if (bytes.empty()) bytes.push_back(0xFF);
    }
}

// A picture comes with success, a null with a failure.
void ExpectConsistent(XpPixmapBase* pixmap, int32_t status) {
    if (pixmap) {
        EXPECT_EQ(status, kXpImageOK);
        EXPECT_GT(pixmap->GetWidth(), 0);
        EXPECT_GT(pixmap->GetHeight(), 0);
    } else {
        EXPECT_NE(status, kXpImageOK);
    }
}

void Exercise(const std::vector<uint8_t>& bytes) {
    std::unique_ptr<XpMemoryFile> file(jpeg_test::MemoryOf(bytes));
    (void)XpImageIoJpeg::CheckJpegHeader(file.get());
    XpImageIoJpeg reader;
    XpSharedPtr<XpTiffTagManager> tags = reader.GetTagManager(file.get(), 0);
    EXPECT_EQ(static_cast<bool>(tags), reader.GetLastStatus() == kXpImageOK);

    XpSizeTemplate<long> stored, shown;
    const int32_t storedStatus = reader.GetStoredSize(file.get(), 0, &stored);
    const int32_t shownStatus = reader.GetSize(file.get(), 0, &shown);
    EXPECT_EQ(storedStatus, shownStatus);
    if (storedStatus == kXpImageOK) {
        EXPECT_EQ(stored.cx * stored.cy, shown.cx * shown.cy);
    }

    std::unique_ptr<XpMemoryFile> icc(reader.GetIccProfileData(file.get(), 0));
    EXPECT_EQ(icc != nullptr, reader.GetLastStatus() == kXpImageOK);
    std::unique_ptr<XpMemoryFile> xmp(reader.GetXmpData(file.get()));
    EXPECT_EQ(xmp != nullptr, reader.GetLastStatus() == kXpImageOK);

    std::unique_ptr<XpPixmapBase> thumbnail(reader.LoadThumbnail(file.get(), 0));
    ExpectConsistent(thumbnail.get(), reader.GetLastStatus());

    // The whole picture only where the frame is small: a mutated frame header may declare
    // gigapixels, which the reader would rightly try to decode.
    if (storedStatus == kXpImageOK && stored.cx <= 1024 && stored.cy <= 1024) {
        for (long scale : {1L, 8L}) {
            std::unique_ptr<XpPixmapBase> pixmap(reader.Load(file.get(), 0, scale, nullptr, true, true));
            ExpectConsistent(pixmap.get(), reader.GetLastStatus());
            if (pixmap) {
                EXPECT_EQ(pixmap->GetWidth() * pixmap->GetHeight(),
                          ((stored.cx + scale - 1) / scale) * ((stored.cy + scale - 1) / scale));
            }
        }
    }
}

TEST(JpegReaderFuzz, MutatedStreamsAreReadOrRefusedCleanly) {
    std::setlocale(LC_ALL, "C");
    const std::vector<std::vector<uint8_t>> seeds = Seeds();
    for (const auto& seed : seeds) Exercise(seed);
    std::mt19937 rng(0x4A50E6u);
    constexpr int kCases = 2500;
    const double begin = tavrin::fixture::ThreadCpuSeconds();
    for (int n = 0; n < kCases; ++n) {
        std::vector<uint8_t> bytes = seeds[n % seeds.size()];
        Mutate(bytes, rng);
        SCOPED_TRACE(n);
        Exercise(bytes);
        if (HasFailure()) return;
    }
    // A generous bound on the processor time (a busy machine does not lengthen
    // it): the run takes a few seconds even under the sanitizers.
    EXPECT_LT(tavrin::fixture::ThreadCpuSeconds() - begin, 60.0);
}

}  // namespace
