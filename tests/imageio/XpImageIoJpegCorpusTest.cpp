// Real camera JPEG files: the copies in tests/data always, the whole sample corpus when it is
// present. Every undamaged file decodes at 1/8 to djpeg's pixels (turned and converted as the
// file's EXIF asks); its ICC profile and XMP packet equal what exiftool extracts; damaged files
// are read or refused cleanly, each operation within a time bound.

#include <gtest/gtest.h>

#include <clocale>
#include <memory>

#include "imageio/XpImageStatus.h"
#include "imageio/io/XpImageIoJpeg.h"
#include "tests/imageio/JpegReaderTestSupport.h"
#include "tests/support/ThreadCpuTime.h"

namespace {

using namespace jpeg_test;
using imageio_test::Quote;

// The shipped data directory is searched first. The corpus is added when CorpusDir() gives a
// non-empty path, so a machine without it still runs the test on the shipped copies.
std::vector<std::string> SampleJpegs() {
    std::vector<std::string> files;
    const std::vector<std::string> extensions = {".jpg", ".jpeg"};
    imageio_test::FindFiles(imageio_test::DataDir(), extensions, files);
    const std::string corpus = imageio_test::CorpusDir();
    if (!corpus.empty()) imageio_test::FindFiles(corpus, extensions, files);
    return files;
}

// The path alone decides: a directory named invalid, or a name ending in or containing
// corrupted.jpg. A new damaged sample has to match one of the two, or the test demands that it
// decode.
bool IsDamagedSample(const std::string& path) {
    return path.find("/invalid/") != std::string::npos || path.find("corrupted.jpg") != std::string::npos;
}

// Mirrors exiftool's %f, the file name without directory and extension, so that the extracted
// files can be found again: "/a/b.c.jpg" gives "b.c". Without a slash, npos + 1 wraps to 0 and the
// whole path is taken as the name.
std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string name = path.substr(slash + 1);
    return name.substr(0, name.rfind('.'));
}

// The expected picture goes through the library's own converter, which works on four bytes a
// pixel. The samples are therefore widened with an opaque alpha, converted, and narrowed again.
// AsRgb comes first because the loops step three samples at a time.
Picture AdobeConverted(Picture p) {
    std::vector<uint8_t> rgba;
    const Picture rgb = AsRgb(p);
    for (size_t i = 0; i < rgb.samples.size(); i += 3) {
        rgba.insert(rgba.end(), {rgb.samples[i], rgb.samples[i + 1], rgb.samples[i + 2], 255});
    }
    // The second argument counts pixels, not bytes: two pixels fill 8 bytes and are passed as 2.
    XpImageIo::ConvertAdobeRGBPixelsToSRGB(rgba.data(), rgba.size() / 4);
    Picture out = rgb;
    for (size_t i = 0, j = 0; i < out.samples.size(); i += 3, j += 4) std::memcpy(&out.samples[i], &rgba[j], 3);
    return out;
}

// The processor time of the call: a busy machine does not lengthen it.
template <typename F> auto Timed(F f, double* seconds) {
    const double begin = tavrin::fixture::ThreadCpuSeconds();
    auto result = f();
    *seconds = tavrin::fixture::ThreadCpuSeconds() - begin;
    return result;
}

TEST(JpegReaderCorpus, EveryFileDecodesLikeDjpegOrFailsCleanly) {
    std::setlocale(LC_ALL, "C");
    const std::vector<std::string> files = SampleJpegs();
    // An empty list would skip the whole loop, and without the two tools the counters at the end
    // would not notice.
    ASSERT_FALSE(files.empty());
    imageio_test::ScratchDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const bool djpeg = imageio_test::ToolAvailable("djpeg");
    const bool exiftool = imageio_test::ToolAvailable("exiftool");
    if (exiftool) {
        // One run each: the embedded profile and packet of every file, as files named after it.
        std::string list;
        // The list becomes part of a shell command, so the paths are quoted.
        for (const std::string& f : files) list += " " + Quote(f);
        (void)std::system(("exiftool -q -q -m -b -ICC_Profile -w " + Quote(dir.Path() + "/%f.icc") + list +
                     " >/dev/null 2>&1").c_str());
        (void)std::system(("exiftool -q -q -m -b -XMP -w " + Quote(dir.Path() + "/%f.xmp") + list +
                     " >/dev/null 2>&1").c_str());
    }
    // These counts show at the end that the comparisons really took place.
    int compared = 0, profiles = 0, packets = 0, damaged = 0;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = ReadBytes(path);
        std::unique_ptr<XpMemoryFile> file(MemoryOf(bytes));
        // A new reader for each file, so no status or orientation carries over from the previous
        // one.
        XpImageIoJpeg reader;
        double seconds = 0;

        XpSizeTemplate<long> shown;
        // seconds is overwritten by each Timed call, so its bound is checked before the next call.
        const int32_t sizeStatus =
            Timed([&] { return reader.GetSize(file.get(), 0, &shown); }, &seconds);
        EXPECT_LT(seconds, 2.0);
        std::unique_ptr<XpPixmapBase> pixmap(
            Timed([&] { return reader.Load(file.get(), 0, 8, nullptr, true, true); }, &seconds));
        EXPECT_LT(seconds, 5.0);
        // Status, orientation and the uncalibrated flag belong to the Load above. They are copied
        // now because the calls below use the same reader and set its status again.
        const int32_t loadStatus = reader.GetLastStatus();
        const uint16_t orientation = reader.GetOrientation();
        const bool uncalibrated = reader.IsUncalibrated();
        std::unique_ptr<XpPixmapBase> thumbnail(
            Timed([&] { return reader.LoadThumbnail(file.get(), 0); }, &seconds));
        EXPECT_LT(seconds, 2.0);
        // A result and its status must agree, for damaged files too: a thumbnail comes with
        // success, a null with some error. The profile and the packet follow the same rule.
        EXPECT_EQ(thumbnail != nullptr, reader.GetLastStatus() == kXpImageOK);
        std::unique_ptr<XpMemoryFile> icc(reader.GetIccProfileData(file.get(), 0));
        EXPECT_EQ(icc != nullptr, reader.GetLastStatus() == kXpImageOK);
        std::unique_ptr<XpMemoryFile> xmp(reader.GetXmpData(file.get()));
        EXPECT_EQ(xmp != nullptr, reader.GetLastStatus() == kXpImageOK);

        // A damaged file may load or fail, as long as picture and status agree. There is no
        // reference to compare it with, so the rest is skipped.
        if (IsDamagedSample(path)) {
            ++damaged;
            EXPECT_EQ(pixmap != nullptr, loadStatus == kXpImageOK);
            continue;
        }
        // From here on a fatal failure ends the whole test, not just the turn of this file.
        ASSERT_EQ(sizeStatus, kXpImageOK);
        ASSERT_NE(pixmap, nullptr) << loadStatus << " " << reader.GetLibraryMessage();
        EXPECT_EQ(loadStatus, kXpImageOK);
        // Reduced sides are rounded up: 101 pixels at 1/8 give (101 + 7) / 8 = 13.
        EXPECT_EQ(pixmap->GetWidth(), (shown.cx + 7) / 8);
        EXPECT_EQ(pixmap->GetHeight(), (shown.cy + 7) / 8);
        if (djpeg) {
            Picture expected;
            ASSERT_TRUE(Djpeg(path, 8, dir.Path() + "/expected.pnm", &expected));
            // djpeg knows nothing of the EXIF colour space or orientation, so both are applied to
            // its picture here before the comparison.
            if (uncalibrated) expected = AdobeConverted(expected);
            bool opaque = false;
            EXPECT_EQ(Difference(FromPixmap(*pixmap, &opaque), Orient(expected, orientation)), "");
            EXPECT_TRUE(opaque);
            ++compared;
        }
        if (exiftool) {
            const std::vector<uint8_t> theirIcc = ReadBytes(dir.Path() + "/" + BaseName(path) + ".icc");
            // Both sides must agree on whether a profile exists; the bytes are compared only when
            // both have one.
            EXPECT_EQ(icc != nullptr, !theirIcc.empty());
            if (icc && !theirIcc.empty()) {
                EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(icc->GetData()),
                                               static_cast<const uint8_t*>(icc->GetData()) + icc->GetSize()),
                          theirIcc);
                ++profiles;
            }
            const std::vector<uint8_t> theirXmp = ReadBytes(dir.Path() + "/" + BaseName(path) + ".xmp");
            EXPECT_EQ(xmp != nullptr, !theirXmp.empty());
            if (xmp && !theirXmp.empty()) {
                EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(xmp->GetData()),
                                               static_cast<const uint8_t*>(xmp->GetData()) + xmp->GetSize()),
                          theirXmp);
                ++packets;
            }
        }
    }
    // With a tool installed, at least one file must have reached its comparison; otherwise the
    // test would pass without having checked anything.
    if (djpeg) {
        EXPECT_GT(compared, 0);
    }
    if (exiftool) {
        EXPECT_GT(profiles, 0);
        EXPECT_GT(packets, 0);
    }
    std::printf("%zu files (%d damaged): %d compared with djpeg, %d profiles and %d packets with exiftool\n",
                files.size(), damaged, compared, profiles, packets);
}

}  // namespace
