/*
 * Builds small TIFF pictures in memory from a recipe, parses them into a QnTIFF and compares the
 * loaded pixel plane with the values the fixture wrote. Opening has two steps: TIFFParser fills in
 * size, layout, colour space and orientation, then Load reads the strips from the stream, which
 * must still be open. Tables of cases cover the accepted layouts, the refused ones and the colour
 * space rules. Other tests damage the file or the layout between the steps, or before them, to fix
 * what a partial read leaves behind.
 */
#include "quenor/container/QnTIFF.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quenor/container/TIFFParser.h"
#include "tests/support/JpegFixtureWriter.h"
#include "tests/support/TiffPictureWriter.h"

namespace vexo_quenor {
namespace {

using fixture::MakeTiffPicture;
using fixture::TiffPictureSample;
using fixture::TiffPictureRecipe;

// Lets unique_ptr close the stream. The deleter is not called for a null pointer, so a failed
// tmpfile() needs no check here.
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Returns a stream placed at its start, or null if no temporary file could be made. The rewind is
// also what allows reading after writing on the same stream.
File StreamOf(const std::vector<uint8_t>& bytes) {
    File f(tmpfile());
    if (f && !bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f.get());
    if (f) rewind(f.get());
    return f;
}

// Keeps the stream together with the image because Load needs it after parsing. The image sits
// behind a pointer, so its address stays the same when the struct is moved.
struct Opened {
    File file;
    std::unique_ptr<QnTIFF> image = std::make_unique<QnTIFF>();
    error parsed = -1;
};

// The parser ends with this function while the image lives on, so whatever Load needs later must
// already be stored in the image. The result is returned even if parsing failed, so that a test
// can look at the image afterwards.
Opened Parse(const TiffPictureRecipe& recipe) {
    Opened o;
    o.file = StreamOf(MakeTiffPicture(recipe));
    TIFFParser parser(o.file.get());
    o.parsed = parser.Parse(o.image.get());
    return o;
}

// Every plane sample against the fixture's values: 8-bit scaled by 256, 16-bit unchanged, grey
// spread to R, G and B.
void ExpectPicture(QnTIFF& image, const TiffPictureRecipe& recipe) {
    QnPlanar* plane = image.GetPixelPlane();
    ASSERT_NE(plane, nullptr);
    // The plane holds R, G and B side by side in one row, so it is three samples wide per pixel,
    // for grey pictures too.
    ASSERT_EQ(plane->width, static_cast<int32_t>(3 * recipe.width));
    ASSERT_EQ(plane->height, static_cast<int32_t>(recipe.height));
    int mismatches = 0;
    for (uint32_t y = 0; y < recipe.height; ++y) {
        const uint16_t* row = plane->Row(static_cast<int32_t>(y));
        for (uint32_t x = 0; x < recipe.width; ++x) {
            for (uint32_t c = 0; c < 3; ++c) {
                const uint32_t source = recipe.samplesPerPixel == 1 ? 0 : c;
                uint16_t want = TiffPictureSample(x, y, source, recipe.bitsPerSample);
                // Scaling is a plain shift: 255 becomes 0xFF00, not 0xFFFF.
                if (recipe.bitsPerSample == 8) want = static_cast<uint16_t>(want << 8);
                // The count goes up only on a mismatch, and only the first five are printed, so a
                // wrong picture does not flood the log.
                if (row[3 * x + c] != want && ++mismatches <= 5)
                    ADD_FAILURE() << "x " << x << " y " << y << " c " << c << ": " << row[3 * x + c]
                                  << " want " << want;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(QnTIFFTest, FortyRowsInThreeStripsReadExactly) {
    TiffPictureRecipe recipe;
    recipe.width = 10;
    recipe.height = 40;
    // 40 rows in strips of 16 make strips of 16, 16 and 8 rows, so the short last strip is covered
    // as well.
    recipe.rowsPerStrip = 16;
    recipe.reverseStrips = true;  // the offsets, not the file order, place each strip
    Opened o = Parse(recipe);
    ASSERT_EQ(o.parsed, kQnOk);
    EXPECT_EQ(o.image->GetLayout().stripCount, 3u);
    EXPECT_EQ(o.image->GetWidth(), 10);
    EXPECT_EQ(o.image->GetHeight(), 40);
    EXPECT_EQ(o.image->GetColorSpace(), kQnColorSpaceSRGB);
    EXPECT_EQ(o.image->GetPixelPlane(), nullptr);  // nothing before Load
    ASSERT_EQ(o.image->Load(o.file.get()), kQnOk);
    EXPECT_EQ(o.image->GetImageRect(), QnRectT<int>(0, 0, 10, 40));
    ExpectPicture(*o.image, recipe);
}

// One accepted way of storing the picture. An empty rowsPerStrip leaves the value out of the file,
// which is not the same as storing 0.
struct LayoutCase {
    const char* name;
    bool bigEndian;
    uint16_t samplesPerPixel;
    uint16_t bitsPerSample;
    std::optional<uint32_t> rowsPerStrip;
    bool shortOffsets;
};

class QnTIFFLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(QnTIFFLayoutTest, ReadsEverySampleExactly) {
    const LayoutCase& c = GetParam();
    TiffPictureRecipe recipe;
    // Small odd sizes make most of the strip heights in the table divide the picture unevenly: 13
    // rows by 5 leave a last strip of 3 rows, and by 4 one of a single row.
    recipe.width = 7;
    recipe.height = 13;
    recipe.bigEndian = c.bigEndian;
    recipe.samplesPerPixel = c.samplesPerPixel;
    recipe.bitsPerSample = c.bitsPerSample;
    recipe.rowsPerStrip = c.rowsPerStrip;
    recipe.shortStripOffsets = c.shortOffsets;
    Opened o = Parse(recipe);
    ASSERT_EQ(o.parsed, kQnOk);
    ASSERT_EQ(o.image->Load(o.file.get()), kQnOk);
    ExpectPicture(*o.image, recipe);
}

// The last case guards the strip count against overflow: rounding up in 32 bits as (13 +
// 0xFFFFFFFF - 1) / 0xFFFFFFFF wraps to 11 / 0xFFFFFFFF = 0 strips. The name of each case becomes
// part of the test name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, QnTIFFLayoutTest,
    ::testing::Values(LayoutCase{"Rgb8Little", false, 3, 8, 5, false},
                      LayoutCase{"Rgb8Big", true, 3, 8, 4, true},
                      LayoutCase{"Rgb16Little", false, 3, 16, 3, false},
                      LayoutCase{"Rgb16Big", true, 3, 16, 6, false},
                      LayoutCase{"Grey8Little", false, 1, 8, 2, false},
                      LayoutCase{"Grey8Big", true, 1, 8, 13, false},
                      LayoutCase{"Grey16Big", true, 1, 16, 5, true},
                      LayoutCase{"Grey16Little", false, 1, 16, 1, false},
                      // No RowsPerStrip: one strip holds the whole picture.
                      LayoutCase{"OneStripWithoutRowsPerStrip", true, 3, 16, std::nullopt, false},
                      // More rows per strip than the picture has, as many writers store.
                      LayoutCase{"RowsPerStripBeyondHeight", false, 3, 8, 0xFFFFFFFFu, false}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// One change that turns an accepted recipe into a refused one. A plain function pointer is enough
// because the lambdas in the table capture nothing.
struct RefusedCase {
    const char* name;
    void (*change)(TiffPictureRecipe&);
};

class QnTIFFRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// Refusal must come from Parse itself; Load is never called here.
TEST_P(QnTIFFRefusedTest, DoesNotOpen) {
    TiffPictureRecipe recipe;
    recipe.height = 40;
    GetParam().change(recipe);
    Opened o = Parse(recipe);
    EXPECT_EQ(o.parsed, kQnErrFormat);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QnTIFFRefusedTest,
    ::testing::Values(
        RefusedCase{"RowsPerStripZero", [](TiffPictureRecipe& s) { s.rowsPerStrip = 0; }},
        RefusedCase{"FewerOffsetsThanStrips", [](TiffPictureRecipe& s) { s.stripOffsetCount = 2; }},
        // A small file that claims a picture larger than itself.
        RefusedCase{"LargerThanTheFile",
                    [](TiffPictureRecipe& s) {
                        // With no rows per strip the whole picture is one strip, so the single
                        // offset is enough and the claimed height is what must lead to the
                        // refusal.
                        s.rowsPerStrip.reset();
                        s.declaredHeight = 100000;
                    }},
        RefusedCase{"FourSamplesPerPixel", [](TiffPictureRecipe& s) { s.samplesPerPixel = 4; }},
        RefusedCase{"TwelveBits", [](TiffPictureRecipe& s) { s.bitsPerSample = 12; }},
        RefusedCase{"Compressed", [](TiffPictureRecipe& s) { s.compression = 5; }},
        RefusedCase{"SeparatePlanes", [](TiffPictureRecipe& s) { s.planarConfiguration = 2; }},
        RefusedCase{"ExifColorSpaceTwo",
                    [](TiffPictureRecipe& s) {
                        s.exif = true;
                        s.colorSpace = 2;
                    }}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(QnTIFFTest, ColorSpaceTwoIsUnusable) {
    TiffPictureRecipe recipe;
    recipe.exif = true;
    recipe.colorSpace = 2;
    Opened o = Parse(recipe);
    EXPECT_EQ(o.parsed, kQnErrFormat);
    // The code is stored on the image even though parsing fails, so a caller can tell this refusal
    // from a damaged file.
    EXPECT_EQ(o.image->GetColorSpace(), kQnColorSpaceUnusable);
}

TEST(QnTIFFTest, NotATiffDoesNotOpen) {
    // In turn: an empty file, a header cut after the byte order mark, bytes with no TIFF mark, and
    // a correct header whose directory at offset 8 has a count of 0. Their sizes differ, so the
    // size printed on failure names the input.
    for (const std::vector<uint8_t>& bytes :
         {std::vector<uint8_t>{}, std::vector<uint8_t>{'I', 'I'}, std::vector<uint8_t>(64, 0xAB),
          std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0}}) {  // IFD0 without entries
        File f = StreamOf(bytes);
        QnTIFF image;
        TIFFParser parser(f.get());
        EXPECT_EQ(parser.Parse(&image), kQnErrFormat) << bytes.size();
    }
}

// Pairs what the file says about its colours with the code expected from it. An empty colorSpace
// with exif set means Exif data without that entry.
struct ColourCase {
    const char* name;
    bool exif;
    std::optional<uint16_t> colorSpace;
    int profile;  // 0 none, 1 Adobe RGB (1998), 2 another one, 3 an Adobe header cut to 40 bytes
    int32_t expected;
};

class QnTIFFColourTest : public ::testing::TestWithParam<ColourCase> {};

TEST_P(QnTIFFColourTest, ColourSpaceCode) {
    const ColourCase& c = GetParam();
    TiffPictureRecipe recipe;
    recipe.exif = c.exif;
    recipe.colorSpace = c.colorSpace;
    // With profile 0 none of these lines applies and the recipe keeps its default.
    if (c.profile == 1) recipe.iccProfile = fixture::AdobeRGBProfile(560);
    if (c.profile == 2) recipe.iccProfile = fixture::OtherProfile(560);
    if (c.profile == 3) recipe.iccProfile = fixture::AdobeRGBProfile(40);
    // Both byte orders must give the same code.
    for (bool big : {false, true}) {
        recipe.bigEndian = big;
        Opened o = Parse(recipe);
        EXPECT_EQ(o.parsed, kQnOk) << big;
        EXPECT_EQ(o.image->GetColorSpace(), c.expected) << big;
    }
}

// The profile counts only when the colour space is 0xFFFF: the NoExif and SRGB cases carry an
// Adobe profile and still give sRGB. With 0xFFFF, no profile falls back to sRGB, while a foreign
// or cut profile gives uncalibrated.
INSTANTIATE_TEST_SUITE_P(
    Cases, QnTIFFColourTest,
    ::testing::Values(
        ColourCase{"NoExif", false, std::nullopt, 1, kQnColorSpaceSRGB},
        ColourCase{"ExifWithoutColorSpace", true, std::nullopt, 0, kQnColorSpaceSRGB},
        ColourCase{"SRGB", true, 1, 1, kQnColorSpaceSRGB},
        ColourCase{"UncalibratedWithoutProfile", true, 0xFFFF, 0, kQnColorSpaceSRGB},
        ColourCase{"UncalibratedAdobeRGB", true, 0xFFFF, 1, kQnColorSpaceAdobeRGB},
        ColourCase{"UncalibratedOtherProfile", true, 0xFFFF, 2, kQnColorSpaceUncalibrated},
        ColourCase{"UncalibratedShortProfile", true, 0xFFFF, 3, kQnColorSpaceUncalibrated}),
    [](const ::testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

TEST(QnTIFFTest, OrientationFromIfd0) {
    // The pure rotations 8, 3 and 6 become codes 1, 2 and 3. The mirrored value 5 gives 0, the
    // same as upright.
    const std::pair<uint16_t, int32_t> cases[] = {{1, 0}, {3, 2}, {6, 3}, {8, 1}, {5, 0}};
    for (const auto& [exif, code] : cases) {
        TiffPictureRecipe recipe;
        recipe.orientation = exif;
        Opened o = Parse(recipe);
        EXPECT_EQ(o.image->GetOrientation(), code) << exif;
    }
    // Values above 9 leave the code as it was.
    TiffPictureRecipe recipe;
    recipe.orientation = 12;
    File f = StreamOf(MakeTiffPicture(recipe));
    QnTIFF image;
    // Starts from a code other than 0, so that leaving it alone can be told from resetting it.
    image.SetOrientation(2);
    TIFFParser parser(f.get());
    EXPECT_EQ(parser.Parse(&image), kQnOk);
    EXPECT_EQ(image.GetOrientation(), 2);
}

TEST(QnTIFFTest, UnreadableStripLeavesItsRowsBlack) {
    TiffPictureRecipe recipe;
    recipe.width = 4;
    recipe.height = 12;
    recipe.rowsPerStrip = 4;
    std::vector<uint8_t> bytes = MakeTiffPicture(recipe);
    File f = StreamOf(bytes);
    QnTIFF image;
    TIFFParser parser(f.get());
    ASSERT_EQ(parser.Parse(&image), kQnOk);
    // Move the middle strip beyond the end of the file.
    QnTIFF::Layout layout = image.GetLayout();
    // The strips hold 4 rows each, so this one covers rows 4 to 7. Changing the stored layout
    // after parsing reaches Load directly, without the parser's checks.
    layout.stripOffsets[1] = bytes.size() + 100;
    image.SetLayout(layout);
    ASSERT_EQ(image.Load(f.get()), kQnOk);
    QnPlanar* plane = image.GetPixelPlane();
    ASSERT_NE(plane, nullptr);
    // Row 3 is the last before the lost strip and row 8 the first after it, so a failed strip must
    // neither stop the load nor shift its neighbours.
    EXPECT_EQ(plane->Row(3)[0], TiffPictureSample(0, 3, 0, 8) << 8);
    for (int y = 4; y < 8; ++y)
        for (int x = 0; x < 12; ++x) EXPECT_EQ(plane->Row(y)[x], 0) << y;
    // Sample 5 is pixel 1, channel 2, since 3 x 1 + 2 = 5.
    EXPECT_EQ(plane->Row(8)[5], TiffPictureSample(1, 8, 2, 8) << 8);
}

TEST(QnTIFFTest, TruncatedLastStripKeepsItsWholeRows) {
    TiffPictureRecipe recipe;
    recipe.width = 4;
    recipe.height = 6;
    recipe.rowsPerStrip = 6;
    std::vector<uint8_t> bytes = MakeTiffPicture(recipe);
    File whole = StreamOf(bytes);
    QnTIFF image;
    TIFFParser parser(whole.get());
    ASSERT_EQ(parser.Parse(&image), kQnOk);
    // The same picture with only two and a half rows of samples left.
    bytes.resize(8 + 2 * 12 + 6);
    // The cut leaves 8 + 24 + 6 = 38 bytes, a row being 4 x 3 = 12. The layout still comes from
    // the whole file, and only Load sees the short stream.
    File cut = StreamOf(bytes);
    ASSERT_EQ(image.Load(cut.get()), kQnOk);
    QnPlanar* plane = image.GetPixelPlane();
    EXPECT_EQ(plane->Row(1)[11], TiffPictureSample(3, 1, 2, 8) << 8);
    // The six bytes present for row 2 are dropped: a row is taken whole or stays black.
    for (int x = 0; x < 12; ++x) EXPECT_EQ(plane->Row(2)[x], 0);
}

TEST(QnTIFFTest, LoadWithoutStreamIsMissingObject) {
    QnTIFF image;
    EXPECT_EQ(image.Load(nullptr), kQnErrMissingObject);
}

// Many of these calls have nothing to report for a plain TIFF, yet callers of the image interface
// may still make them, so the fixed answers are part of the behaviour.
TEST(QnTIFFTest, FixedAnswersOfTheImageInterface) {
    Opened o = Parse(TiffPictureRecipe{});
    QnTIFF& image = *o.image;
    EXPECT_EQ(image.GetFormatCode(), kQnFormatTIFF);
    EXPECT_EQ(image.GetFileFormatCode(), kQnFormatTIFF);
    EXPECT_EQ(image.GetName(), nullptr);
    image.SetName("ignored");
    EXPECT_EQ(image.GetName(), nullptr);
    EXPECT_EQ(image.GetPreviewWidth(), 0);
    EXPECT_EQ(image.GetPreviewHeight(), 0);
    EXPECT_EQ(image.GetPropertyCount(), 1);
    EXPECT_EQ(image.GetDefaultStyle(), 0);
    EXPECT_EQ(image.GetImageRect(), QnRectT<int>());  // set by Load
    ASSERT_EQ(image.Load(o.file.get()), kQnOk);
    // The index makes no difference, as there is a single version.
    EXPECT_EQ(image.GetImageRect(3), QnRectT<int>(0, 0, 8, 8));
    QnRectT<int> r(1, 2, 3, 4);
    EXPECT_EQ(image.ToSensorRect(r), QnRectT<int>(1, 2, 3, 4));
    EXPECT_EQ(image.FromSensorRect(r), QnRectT<int>(1, 2, 3, 4));
    EXPECT_EQ(image.GetRoughSize().width, 0);
    EXPECT_EQ(image.GetHalfSizeOfVersion(0).height, 0);
    EXPECT_FALSE(image.HasStyle(kQnStyleStandard));
    EXPECT_EQ(image.GetReservedValue(), 0xFFFF);
    EXPECT_EQ(image.GetVersionCount(), 1);
    EXPECT_EQ(image.SetCurrentVersion(3), 0);
    EXPECT_EQ(image.GetCurrentVersion(), 0);
    EXPECT_FALSE(image.IsAsShotGenerated());
    EXPECT_EQ(image.GetModelId(), -1);
    EXPECT_EQ(image.GetProperty(kQnStyleStandard), nullptr);
    // One parameter whatever the index; adding or removing a version changes nothing.
    QnUserParameter* version = image.GetVersion(0);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(image.GetVersion(5), version);
    QnUserParameter other;
    other.Contrast = 9;
    EXPECT_EQ(image.AddVersion(&other), kQnOk);
    EXPECT_EQ(image.RemoveVersion(0), kQnOk);
    EXPECT_EQ(image.GetVersionCount(), 1);
    // Compared with a fresh parameter, because the contrast passed to AddVersion must not reach
    // the image.
    EXPECT_EQ(image.GetVersion(0)->Contrast, QnUserParameter().Contrast);
}

// Every truncation and single-byte change of a small big-endian picture with Exif data and a
// profile parses to a code and, when it opens, loads without reading or writing out of bounds.
TEST(QnTIFFTest, DamagedFilesAreReadSafely) {
    TiffPictureRecipe recipe;
    recipe.bigEndian = true;
    recipe.width = 6;
    recipe.height = 10;
    recipe.rowsPerStrip = 4;
    recipe.bitsPerSample = 16;
    recipe.exif = true;
    recipe.colorSpace = 0xFFFF;
    recipe.iccProfile = fixture::AdobeRGBProfile(64);
    const std::vector<uint8_t> good = MakeTiffPicture(recipe);
    // Checks only the codes, since a damaged file may still open. Running out of memory is
    // accepted from Load because a changed size can ask for a large plane.
    auto exercise = [](const std::vector<uint8_t>& bytes) {
        File f = StreamOf(bytes);
        QnTIFF image;
        TIFFParser parser(f.get());
        const error parsed = parser.Parse(&image);
        EXPECT_TRUE(parsed == kQnOk || parsed == kQnErrFormat) << parsed;
        if (parsed == kQnOk) {
            const error loaded = image.Load(f.get());
            EXPECT_TRUE(loaded == kQnOk || loaded == kQnErrNoMemory) << loaded;
        }
    };
    // Goes from the empty file up to one byte short of the whole one.
    for (size_t size = 0; size < good.size(); ++size)
        exercise(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(size)));
    // The fixed seed gives the same changes on each run, so a failure can be repeated.
    std::mt19937 random(20261214);
    for (int i = 0; i < 600; ++i) {
        std::vector<uint8_t> bytes = good;
        // Mostly the directories behind the samples, where the structure lives.
        const size_t at =
            i % 4 == 0 ? random() % bytes.size() : 8 + 120 * 2 + random() % (bytes.size() - 248);
        // The new value can equal the old one, so a few rounds may test the picture unchanged.
        bytes[at] = static_cast<uint8_t>(random());
        exercise(bytes);
    }
}

}  // namespace
}  // namespace vexo_quenor
