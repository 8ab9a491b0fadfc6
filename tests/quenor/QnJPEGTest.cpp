/*
 * Each test builds its picture from an encoder recipe, writes the resulting bytes to a temporary
 * stream and hands that stream to Load on a QnJPEG. The decoded plane, the error code and the
 * incomplete flag are then read back from the same object. Broken inputs are made by editing or
 * cutting a stream that encoded correctly. Streams close themselves when their owner leaves scope,
 * and the last tests cover the answers that need no picture.
 */
#include "quenor/container/QnJPEG.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/JpegFixtureWriter.h"

namespace vexo_quenor {
namespace {

using fixture::EncodeJpeg;
using fixture::JpegFixtureRecipe;

// unique_ptr calls its deleter only for a non-null pointer, so a failed tmpfile never reaches
// fclose.
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File StreamOf(const std::vector<uint8_t>& bytes) {
    File f(tmpfile());
    // An empty vector may have a null data pointer, so the write is skipped and the stream stays
    // at zero length.
    if (f && !bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f.get());
    return f;  // left at its end: Load starts from the beginning by itself
}

// Flat colour blocks survive the compression almost unchanged.
std::vector<uint8_t> Blocks(int width, int height, int components) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width * height * components));
    // Samples are interleaved by pixel. With three components the left half is 40, 100, 160 and
    // the right half 200, 150, 100.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                pixels[static_cast<size_t>((y * width + x) * components + c)] =
                    static_cast<uint8_t>(x < width / 2 ? 40 + 60 * c : 200 - 50 * c);
    return pixels;
}

TEST(QnJPEGTest, DecodesToSixteenBitRgb) {
    JpegFixtureRecipe recipe;
    recipe.width = 32;
    recipe.height = 24;
    recipe.pixels = Blocks(32, 24, 3);
    File f = StreamOf(EncodeJpeg(recipe));
    QnJPEG image;
    EXPECT_EQ(image.GetPixelPlane(), nullptr);
    ASSERT_EQ(image.Load(f.get()), kQnOk);
    EXPECT_EQ(image.GetWidth(), 32);
    EXPECT_EQ(image.GetHeight(), 24);
    EXPECT_EQ(image.GetImageRect(), QnRectT<int>(0, 0, 32, 24));
    QnPlanar* plane = image.GetPixelPlane();
    ASSERT_NE(plane, nullptr);
    // The plane width counts samples, not pixels: 32 pixels of three channels make 96.
    ASSERT_EQ(plane->width, 96);
    ASSERT_EQ(plane->height, 24);
    for (int y = 0; y < 24; ++y) {
        const uint16_t* row = plane->Row(y);
        for (int x = 0; x < 32; ++x) {
            for (int c = 0; c < 3; ++c) {
                const uint16_t v = row[3 * x + c];
                // The 8-bit value sits in the high byte with the low byte zero, so an exact 40
                // would read as 0x2800.
                ASSERT_EQ(v & 0xFF, 0) << x << "," << y;
                const int want = x < 16 ? 40 + 60 * c : 200 - 50 * c;
                // Away from the edge between the blocks the colour comes back within a step.
                if (x < 12 || x >= 20) {
                    EXPECT_NEAR(v >> 8, want, 3) << x << "," << y << "," << c;
                }
            }
        }
    }
    // Loading again replaces the plane with the same picture.
    const uint16_t before = plane->Row(5)[7];
    // The first value was copied out, so the comparison does not depend on the old plane pointer.
    // Index 7 is pixel 2, channel 1 (3 * 2 + 1).
    ASSERT_EQ(image.Load(f.get()), kQnOk);
    EXPECT_EQ(image.GetPixelPlane()->Row(5)[7], before);
}

TEST(QnJPEGTest, GreyPictureIsDeliveredAsRgb) {
    JpegFixtureRecipe recipe;
    recipe.width = 16;
    recipe.height = 8;
    // No pixels are set here, because the checks compare channels with each other and need no
    // known grey level.
    recipe.components = 1;
    File f = StreamOf(EncodeJpeg(recipe));
    QnJPEG image;
    ASSERT_EQ(image.Load(f.get()), kQnOk);
    QnPlanar* plane = image.GetPixelPlane();
    ASSERT_NE(plane, nullptr);
    ASSERT_EQ(plane->width, 48);
    for (int y = 0; y < 8; ++y) {
        const uint16_t* row = plane->Row(y);
        for (int x = 0; x < 16; ++x) {
            EXPECT_EQ(row[3 * x] & 0xFF, 0);
            // With the low byte of the first channel checked, equality carries that check over to
            // the other two.
            EXPECT_EQ(row[3 * x], row[3 * x + 1]);
            EXPECT_EQ(row[3 * x], row[3 * x + 2]);
        }
    }
}

// Corrupt data ends the load with an error code; the process goes on.
TEST(QnJPEGTest, CorruptDataIsAnErrorNotAnExit) {
    JpegFixtureRecipe recipe;
    recipe.width = 32;
    recipe.height = 32;
    const std::vector<uint8_t> good = EncodeJpeg(recipe);

    std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
    cases.emplace_back("empty", std::vector<uint8_t>{});
    cases.emplace_back("not a JPEG", std::vector<uint8_t>(300, 0x5A));
    cases.emplace_back("start of image only", std::vector<uint8_t>{0xFF, 0xD8});
    cases.emplace_back("cut inside the header",
                       std::vector<uint8_t>(good.begin(), good.begin() + 100));
    // The frame header's precision byte follows the SOF0 marker and its length.
    std::vector<uint8_t> badFrame = good;
    // The search starts after the two-byte start marker. Marker and length take four bytes, which
    // puts the precision at i + 4. If no frame header were found, the copy would stay valid and
    // the error expected below would not come.
    for (size_t i = 2; i + 4 < badFrame.size(); ++i) {
        if (badFrame[i] == 0xFF && badFrame[i + 1] == 0xC0) {
            badFrame[i + 4] = 3;
            break;
        }
    }
    cases.emplace_back("bad sample precision", badFrame);
    // A Huffman table that claims more codes than it holds.
    std::vector<uint8_t> badTable = good;
    for (size_t i = 2; i + 8 < badTable.size(); ++i) {
        if (badTable[i] == 0xFF && badTable[i + 1] == 0xC4) {
            // Marker, length and the table's class byte fill i to i + 4, then come sixteen counts,
            // one per code length. At 255 each they claim 4080 codes, while a table can hold at
            // most 256.
            for (size_t k = 0; k < 16; ++k) badTable[i + 5 + k] = 0xFF;
            break;
        }
    }
    cases.emplace_back("bad Huffman table", badTable);

    for (const auto& [name, bytes] : cases) {
        File f = StreamOf(bytes);
        QnJPEG image;
        const error result = image.Load(f.get());
        EXPECT_EQ(result, kQnErrFormat) << name;
        EXPECT_EQ(image.GetPixelPlane(), nullptr) << name;
    }
    // The decoder is still usable afterwards.
    File f = StreamOf(good);
    // The failures above happened on other objects, so this catches damage that outlives a single
    // QnJPEG.
    QnJPEG image;
    EXPECT_EQ(image.Load(f.get()), kQnOk);
}

TEST(QnJPEGTest, TruncatedScanStillGivesAPicture) {
    JpegFixtureRecipe recipe;
    recipe.width = 64;
    recipe.height = 64;
    std::vector<uint8_t> bytes = EncodeJpeg(recipe);
    // Dropping the last third has to cut within the scan data. A cut inside the header is an error
    // instead, as the corrupt cases show.
    bytes.resize(bytes.size() - bytes.size() / 3);
    File f = StreamOf(bytes);
    QnJPEG image;
    EXPECT_EQ(image.Load(f.get()), kQnOk);
    ASSERT_NE(image.GetPixelPlane(), nullptr);
    EXPECT_EQ(image.GetHeight(), 64);
    EXPECT_TRUE(image.IsIncomplete()) << "the early end is told";

    // The whole stream: nothing to tell, also when the same image loads again.
    File whole = StreamOf(EncodeJpeg(recipe));
    // The image reported an early end just before, so this load has to clear that state.
    EXPECT_EQ(image.Load(whole.get()), kQnOk);
    EXPECT_FALSE(image.IsIncomplete());
}

TEST(QnJPEGTest, LoadWithoutStreamIsMissingObject) {
    QnJPEG image;
    // A null stream has its own code, unlike an empty one, which is a format error.
    EXPECT_EQ(image.Load(nullptr), kQnErrMissingObject);
}

TEST(QnJPEGTest, FixedAnswersAndTheOneVersion) {
    QnJPEG image;
    EXPECT_EQ(image.GetFormatCode(), kQnFormatJPEG);
    EXPECT_EQ(image.GetFileFormatCode(), kQnFormatJPEG);
    EXPECT_EQ(image.GetName(), nullptr);
    EXPECT_EQ(image.GetPropertyCount(), 1);
    EXPECT_EQ(image.GetVersionCount(), 1);
    EXPECT_EQ(image.GetModelId(), -1);
    EXPECT_EQ(image.GetReservedValue(), 0xFFFF);
    EXPECT_EQ(image.GetColorSpace(), kQnColorSpaceSRGB);
    image.SetColorSpace(kQnColorSpaceAdobeRGB);
    EXPECT_EQ(image.GetColorSpace(), kQnColorSpaceAdobeRGB);

    QnUserParameter settings;
    settings.Contrast = 12;
    settings.Exposure = -3;
    // Adding overwrites the single version, so the count stays 1 and any index, even 7, reads the
    // same settings.
    EXPECT_EQ(image.AddVersion(&settings), kQnOk);
    EXPECT_EQ(image.GetVersionCount(), 1);
    EXPECT_EQ(image.GetVersion(0)->Contrast, 12);
    EXPECT_EQ(image.GetVersion(7)->Exposure, -3);
    QnUserParameter plain;
    EXPECT_EQ(image.AddVersion(&plain), kQnOk);
    EXPECT_EQ(image.GetVersion(0)->Contrast, plain.Contrast);
    // Removal reports success yet leaves the one version in place.
    EXPECT_EQ(image.RemoveVersion(0), kQnOk);
    EXPECT_EQ(image.GetVersionCount(), 1);
    EXPECT_EQ(image.AddVersion(nullptr), kQnErrBadArgument);
}

}  // namespace
}  // namespace vexo_quenor
