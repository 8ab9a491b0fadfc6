// A KPX saved through the real writer (the engine's develop, the container, the settings block,
// the preview and thumbnail) is whole: its preview and thumbnail decode at their sizes, every
// offset and length in its IFDs frames bytes inside the file, and it opens again in the
// document reader and through the browser's tile decode. A picture that fits its slot at no
// size fails the save and leaves the original as it was.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "imageio/io/XpImageIoQMF_RAW.h"
#include "imageio/tags/XpTiffTagBytes.h"
#include "imageio/pixmap/XpPixmap.h"
#include "output/kpx/KPXWriter.h"
#include "output/kpx/KWDecoder.h"
#include "output/kpx/KWJpeg.h"
#include "platform/files/XpMemoryFile.h"
#include "tests/document/DocumentManagerTestSupport.h"
#include "tests/output/KpxOutputTestSupport.h"

namespace kpxtest {
namespace {

constexpr uint16_t kJpegOffset = 0x0201, kJpegLength = 0x0202;

struct IfdWalk {
    std::string fault;          // empty when every pair and value lies inside the file
    std::vector<std::pair<uint32_t, uint32_t>> jpegs;  // IFD0's and IFD1's 0x0201/0x0202
};

// Walks IFD0, IFD1 and the sub-IFDs they point at (SubIFDs, EXIF, GPS, interoperability):
// every value stored out of line, every strip and every JPEG pair must lie inside the file.
void WalkIfd(const std::vector<uint8_t>& b, uint32_t at, int depth, std::set<uint32_t>& seen,
             IfdWalk& walk, uint32_t* next) {
    if (next != nullptr) *next = 0;
    if (!walk.fault.empty() || depth > 8 || !seen.insert(at).second) return;
    if (at < 8 || at + uint64_t{2} > b.size()) {
        walk.fault = "IFD at " + std::to_string(at) + " outside the file";
        return;
    }
    const uint32_t n = Le16(b, at);
    if (at + 2 + uint64_t{n} * 12 + 4 > b.size()) {
        walk.fault = "IFD at " + std::to_string(at) + " runs past the end";
        return;
    }
    uint64_t strips = 0, stripBytes = 0, jpeg = 0, jpegBytes = 0;
    bool hasStrips = false, hasJpeg = false;
    std::vector<uint32_t> children;
    for (uint32_t i = 0; i < n; ++i) {
        const size_t e = at + 2 + size_t{i} * 12;
        const uint16_t tag = Le16(b, e), type = Le16(b, e + 2);
        const uint32_t count = Le32(b, e + 4), value = Le32(b, e + 8);
        const uint64_t bytes = uint64_t{count} * XpTiffTagBytes::TypeSize(type);
        if (bytes > 4 && value + bytes > b.size()) {
            walk.fault = "tag " + std::to_string(tag) + " at IFD " + std::to_string(at) +
                         ": its value lies outside the file";
            return;
        }
        const uint32_t inlineValue = type == 3 ? Le16(b, e + 8) : value;
        if (tag == 273 && count == 1) strips = inlineValue, hasStrips = true;
        if (tag == 279 && count == 1) stripBytes = inlineValue;
        if (tag == kJpegOffset) jpeg = inlineValue, hasJpeg = true;
        if (tag == kJpegLength) jpegBytes = inlineValue;
        if ((tag == 330 || tag == 34665 || tag == 34853 || tag == 40965) && count == 1 &&
            (type == 4 || type == 13)) {
            children.push_back(value);
        }
    }
    if (hasStrips && strips + stripBytes > b.size()) {
        walk.fault = "strip of IFD " + std::to_string(at) + " outside the file";
        return;
    }
    if (hasJpeg) {
        if (jpegBytes == 0 || jpeg + jpegBytes > b.size()) {
            walk.fault = "JPEG of IFD " + std::to_string(at) + " outside the file";
            return;
        }
        if (depth == 0) walk.jpegs.emplace_back(static_cast<uint32_t>(jpeg), static_cast<uint32_t>(jpegBytes));
    }
    for (uint32_t child : children) WalkIfd(b, child, depth + 1, seen, walk, nullptr);
    if (next != nullptr) *next = Le32(b, at + 2 + size_t{n} * 12);
}

IfdWalk WalkFile(const std::vector<uint8_t>& b) {
    IfdWalk walk;
    if (b.size() < 8 || b[0] != 'I' || b[1] != 'I') {
        walk.fault = "not a little-endian TIFF";
        return walk;
    }
    std::set<uint32_t> seen;
    uint32_t ifd1 = 0;
    WalkIfd(b, Le32(b, 4), 0, seen, walk, &ifd1);
    if (walk.fault.empty() && ifd1 != 0) WalkIfd(b, ifd1, 0, seen, walk, nullptr);
    if (walk.fault.empty() && walk.jpegs.size() != 2) walk.fault = "IFD0 and IFD1 do not both frame a JPEG";
    return walk;
}

// Width and height of the JPEG at the pair as djpeg decodes it.
std::pair<int, int> DecodedSize(const std::vector<uint8_t>& b, std::pair<uint32_t, uint32_t> pair,
                                const std::string& scratch) {
    const std::vector<uint8_t> jpeg(b.begin() + pair.first, b.begin() + pair.first + pair.second);
    if (!WriteAll(scratch, jpeg)) return {0, 0};
    return DjpegSize(scratch);
}

struct SizeCase {
    uint32_t width, height;
    int versions;  // stored versions; 0: the engine's as-shot version only
    int current;  // when there are stored versions
    uint32_t previewWidth, previewHeight;  // the source's own preview
};

class KPXSavedPicturesTest : public tavrin::fixture::DocumentManagerTest,
                             public ::testing::WithParamInterface<SizeCase> {
protected:
    // Builds the source (versions as the fixture builder and "+" make them: no crop-preview
    // size), opens it with the current version chosen, saves it with the real writer.
    int SaveThroughTheWriter(const SizeCase& c, const std::string& source, const std::string& saved,
                             double* seconds, int* current) {
        fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(c.width, c.height);
        recipe.previewWidth = c.previewWidth;
        recipe.previewHeight = c.previewHeight;
        recipe.versions.resize(static_cast<size_t>(c.versions));
        for (int i = 0; i < c.versions; ++i) recipe.versions[static_cast<size_t>(i)].exposure = 40 * i - 30;
        recipe.currentVersion = static_cast<uint32_t>(c.current);
        std::string why;
        EXPECT_TRUE(fixture::WriteKpxFixture(recipe, source, &why)) << why;
        OpenedKpx opened(source);
        if (opened.Image() == nullptr) return -1;
        // Without stored versions the engine makes its own, and chooses the current one.
        *current = opened.Image()->GetCurrentVersion();
        if (c.versions > 0) {
            EXPECT_EQ(*current, c.current);
        }
        KPXWriter::KWDecoder decoder;
        KPXWriter::CKPXWriter writer(decoder);
        const auto start = std::chrono::steady_clock::now();
        const int code = writer.Save(saved.c_str(), source.c_str(), "Tavrin Ver. 5.1", opened.Image(), nullptr);
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return code;
    }
};

TEST_P(KPXSavedPicturesTest, SavedFileIsWholeAndOpensAgain) {
    if (!HaveTool("djpeg")) GTEST_SKIP() << "djpeg is not installed";
    const SizeCase c = GetParam();
    const std::string source = folder.File("source.KPX");
    const std::string saved = folder.File("saved.KPX");
    double seconds = 0;
    int current = -1;
    ASSERT_EQ(SaveThroughTheWriter(c, source, saved, &seconds, &current), 0);
    RecordProperty("save_seconds", std::to_string(seconds));

    const std::vector<uint8_t> bytes = ReadAll(saved);
    const IfdWalk walk = WalkFile(bytes);
    ASSERT_TRUE(walk.fault.empty()) << walk.fault;

    // The preview: the current version at the default preview size (1616 x 1080 covered with
    // the picture's own aspect), or at the source's preview size for version 0, or whole when
    // the raw is smaller than that.
    const std::pair<int, int> preview = DecodedSize(bytes, walk.jpegs[0], folder.File("preview.jpg"));
    ASSERT_GT(preview.first, 0) << "the preview does not decode";
    const double tw = current == 0 ? c.previewWidth : 1616.0, th = current == 0 ? c.previewHeight : 1080.0;
    if (c.width < tw && c.height < th) {
        EXPECT_EQ(preview, std::make_pair(int(c.width), int(c.height)));
    } else if (current == 0) {
        EXPECT_NEAR(preview.first, tw, 2);
        EXPECT_NEAR(preview.second, th, 2);
    } else {
        const double s = std::max(tw / c.width, th / c.height);
        EXPECT_NEAR(preview.first, c.width * s, 2);
        EXPECT_NEAR(preview.second, c.height * s, 2);
    }
    EXPECT_EQ(DecodedSize(bytes, walk.jpegs[1], folder.File("thumbnail.jpg")),
              std::make_pair(int(kKWThumbnailWidth), int(kKWThumbnailHeight)));

    OpenedKpx reopened(saved);
    ASSERT_NE(reopened.Image(), nullptr) << reopened.Code();
    EXPECT_EQ(reopened.Image()->GetCurrentVersion(), current);

    // The browser's tile decodes the embedded preview.
    XpImageIoQMF_RAW raw;
    std::unique_ptr<XpPixmapBase> tile(raw.LoadFitted(XpStringT<char>(saved.c_str()), XpSizeTemplate<long>(256, 256),
                                                      nullptr, true, true));
    EXPECT_NE(tile, nullptr) << "status " << raw.GetLastStatus();

    // The document reader opens it.
    int32_t status = -1;
    const XpSharedPtr<BfDocument> document = Open(saved, &status);
    EXPECT_TRUE(document);
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    SizesVersionsCurrent, KPXSavedPicturesTest,
    ::testing::Values(SizeCase{96, 64, 0, 0, 160, 120}, SizeCase{1200, 800, 1, 0, 1024, 683},
                      SizeCase{1200, 800, 3, 2, 160, 120}, SizeCase{3000, 2000, 2, 1, 1024, 683},
                      SizeCase{6000, 4000, 2, 1, 1024, 683}),
    [](const ::testing::TestParamInfo<SizeCase>& info) {
        const SizeCase& c = info.param;
        return std::to_string(c.width) + "x" + std::to_string(c.height) + "_" + std::to_string(c.versions) +
               "versions_current" + std::to_string(c.current);
    });

// A thumbnail slot too small for any JPEG: the save fails with its reason and the destination
// (here the source itself) keeps every byte.
TEST(KPXSavedPicturesFailure, PictureThatFitsNowhereFailsAndLeavesTheOriginal) {
    Engine engine;
    ASSERT_TRUE(engine.Started());
    TempDir dir;
    fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(96, 64);
    recipe.versions.resize(2);
    recipe.currentVersion = 1;
    fixture::KpxFixture built;
    std::string why;
    ASSERT_TRUE(fixture::BuildKpxFixture(recipe, built, &why)) << why;
    // A file of a layout the writer patches in place keeps the slots its tags give: IFD0's
    // preview length becomes 64 bytes, less than any JPEG's tables.
    const uint32_t ifd0 = Le32(built.bytes, 4);
    bool patched = false;
    for (uint32_t i = 0; i < Le16(built.bytes, ifd0); ++i) {
        const size_t e = ifd0 + 2 + size_t{i} * 12;
        if (Le16(built.bytes, e) == 0x0202) {
            built.bytes[e + 8] = 64;
            built.bytes[e + 9] = built.bytes[e + 10] = built.bytes[e + 11] = 0;
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    // The maker note's format bytes 3, 3, 1 make the engine read it as 0x3231, a patched layout.
    const uint32_t maker = built.layout.makerNote;
    for (uint32_t i = 0; i < Le16(built.bytes, maker); ++i) {
        const size_t e = maker + 2 + size_t{i} * 12;
        if (Le16(built.bytes, e) == 0xB000) built.bytes[e + 10] = 1;
    }
    const std::string path = dir.File("own.KPX");
    ASSERT_TRUE(WriteAll(path, built.bytes));
    OpenedKpx opened(path);
    ASSERT_NE(opened.Image(), nullptr) << opened.Code();
    ASSERT_EQ(opened.Image()->GetFormatCode(), 0x3231);

    KPXWriter::KWDecoder decoder;
    KPXWriter::CKPXWriter writer(decoder);
    EXPECT_EQ(writer.Save(path.c_str(), path.c_str(), "Tavrin Ver. 5.1", opened.Image(), nullptr), kKWErrNoRoom);
    EXPECT_TRUE(ReadAll(path) == built.bytes) << "the original changed";
    int left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        left += entry.path().filename() != "own.KPX";
    EXPECT_EQ(left, 0) << "a temporary file stayed behind";
}

// A picture too big for its slot at every quality is made smaller until it fits, and decodes.
TEST(KPXSavedPicturesFailure, PictureTooBigForItsSlotIsScaledDownUntilItFits) {
    KWPixmap noise;
    ASSERT_TRUE(noise.Allocate(800, 600));
    uint32_t state = 12345;
    for (int32_t y = 0; y < 600; ++y) {
        for (int32_t x = 0; x < 800; ++x) {
            state = state * 1103515245u + 12345u;
            noise.SetPixel(x, y, uint8_t(state >> 24), uint8_t(state >> 16), uint8_t(state >> 8));
        }
    }
    XpMemoryFile lowest;
    ASSERT_EQ(KWCompressJpeg(noise, lowest, 10), 0);
    const uint32_t slot = static_cast<uint32_t>(lowest.GetSize() / 5);
    XpMemoryFile file;
    ASSERT_EQ(KWWriteJpegIntoSlot(noise, file, 0, slot, 100), 0);
    ASSERT_GT(file.GetSize(), 0);
    ASSERT_LE(file.GetSize(), int64_t{slot});
    const auto* data = static_cast<const uint8_t*>(file.GetData());
    int32_t w = 0, h = 0;
    ASSERT_TRUE(KWJpegDecodes(data, static_cast<size_t>(file.GetSize()), &w, &h));
    EXPECT_LT(w, 800);
    EXPECT_NEAR(double(w) / h, 800.0 / 600.0, 0.05);

    // Too small for any JPEG at all: nothing is written.
    XpMemoryFile untouched;
    EXPECT_EQ(KWWriteJpegIntoSlot(noise, untouched, 0, 64, 100), kKWErrNoRoom);
    EXPECT_EQ(untouched.GetSize(), 0);
}

}  // namespace
}  // namespace kpxtest
