/*
 * Opens small generated JPEG and TIFF pictures and checks the colour code, the error code and the
 * image that come back, for whole, cut and damaged input. A recipe is encoded to bytes, StreamOf
 * writes them to a temporary file, and Open passes that file to QnOpenImage and takes charge of
 * the image. The JPEG cases turn on which header segments are present and in which order. Opening
 * and loading are separate steps on the same stream, so some damage is reported only by Load.
 */
#include "quenor/api/QnOpenImage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnPlanar.h"
#include "tests/support/JpegFixtureWriter.h"
#include "tests/support/TiffPictureWriter.h"

namespace vexo_quenor {
namespace {

using fixture::AdobeRGBProfile;
using fixture::EncodeJpeg;
using fixture::ExifPayload;
using fixture::IccPayload;
using fixture::JpegSegment;
using fixture::JpegFixtureRecipe;
using fixture::OtherProfile;

// unique_ptr doesn't call its deleter for a null pointer, so a failed tmpfile never reaches
// fclose.
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The stream is left positioned after the last byte written, not rewound, so whatever reads it has
// to seek first. The result is null if no temporary file could be made.
File StreamOf(const std::vector<uint8_t>& bytes) {
    File f(tmpfile());
    if (f && !bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f.get());
    return f;
}

std::unique_ptr<IQnImage> Open(FILE* file, int kind, error* result) {
    IQnImage* image = nullptr;
    *result = QnOpenImage(&image, file, kind);
    // Ownership is taken whatever the result code says, because a refused picture can still come
    // back as an object that has to be deleted.
    return std::unique_ptr<IQnImage>(image);
}

enum Segment {
    kExifLE,
    kExifBE,
    kExifSRGB,
    kExifNoColorSpace,
    kIccAdobe,
    kIccOther,
    kOtherApp2,
    kComment
};

// The marker bytes are APP1 for Exif, APP2 for ICC profiles and APP13 for kComment, which is thus
// not a JPEG comment segment. The flag given to ExifPayload chooses big-endian order.
JpegSegment Make(Segment s) {
    switch (s) {
        case kExifLE:
            return {0xE1, ExifPayload(false, 0xFFFF)};
        case kExifBE:
            return {0xE1, ExifPayload(true, 0xFFFF)};
        case kExifSRGB:
            return {0xE1, ExifPayload(false, 1)};
        case kExifNoColorSpace:
            return {0xE1, ExifPayload(true, std::nullopt)};
        case kIccAdobe:
            return {0xE2, IccPayload(AdobeRGBProfile())};
        case kIccOther:
            return {0xE2, IccPayload(OtherProfile())};
        case kOtherApp2:
            // An APP2 segment without a profile. Its payload is 14 bytes long, a length that the
            // truncation test counts on.
            return {0xE2, {'F', 'P', 'X', 'R', 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}};
        case kComment:
            return {0xED, {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p'}};
    }
    return {};
}

struct ColourCase {
    const char* name;
    bool jfifFirst;
    std::vector<Segment> segments;
    int32_t expected;
};

class QnJPEGColourTest : public ::testing::TestWithParam<ColourCase> {};

TEST_P(QnJPEGColourTest, OpensWithTheColourCode) {
    const ColourCase& c = GetParam();
    JpegFixtureRecipe recipe;
    recipe.width = 8;
    recipe.height = 8;
    recipe.jfif = c.jfifFirst;
    for (Segment s : c.segments) recipe.segments.push_back(Make(s));
    File f = StreamOf(EncodeJpeg(recipe));
    error result = -1;
    std::unique_ptr<IQnImage> image = Open(f.get(), kQnKindJPEG, &result);
    ASSERT_EQ(result, kQnOk);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetFormatCode(), kQnFormatJPEG);
    EXPECT_EQ(image->GetColorSpace(), c.expected);
    EXPECT_EQ(ftell(f.get()), 0);  // rewound for the caller
    // Loading from the same stream shows that the colour check has not disturbed it.
    EXPECT_EQ(image->Load(f.get()), kQnOk);
    EXPECT_EQ(image->GetWidth(), 8);
}

// Adobe RGB needs three things at once: Exif as the first segment, a colour space of 0xFFFF in it,
// and the Adobe profile in the run of APP2 segments straight after it. Other APP2 segments may
// stand in between, but an APP13 ends the run and leaves the picture uncalibrated. JFIF in front
// of Exif, or any other Exif colour space, gives sRGB even when the profile is there.
INSTANTIATE_TEST_SUITE_P(
    Cases, QnJPEGColourTest,
    ::testing::Values(
        ColourCase{"NoExif", false, {}, kQnColorSpaceSRGB},
        ColourCase{"JfifBeforeExif", true, {kExifLE, kIccAdobe}, kQnColorSpaceSRGB},
        ColourCase{"SRGB", false, {kExifSRGB, kIccAdobe}, kQnColorSpaceSRGB},
        ColourCase{"NoColorSpace", false, {kExifNoColorSpace, kIccAdobe}, kQnColorSpaceSRGB},
        ColourCase{"UncalibratedWithoutProfile", false, {kExifLE}, kQnColorSpaceUncalibrated},
        ColourCase{"UncalibratedProfileNotRightAfter",
                   false,
                   {kExifLE, kComment, kIccAdobe},
                   kQnColorSpaceUncalibrated},
        ColourCase{
            "UncalibratedOtherProfile", false, {kExifLE, kIccOther}, kQnColorSpaceUncalibrated},
        ColourCase{"AdobeLittleEndian", false, {kExifLE, kIccAdobe}, kQnColorSpaceAdobeRGB},
        ColourCase{"AdobeBigEndian", false, {kExifBE, kIccAdobe}, kQnColorSpaceAdobeRGB},
        ColourCase{"AdobeAfterOtherApp2",
                   false,
                   {kExifBE, kOtherApp2, kOtherApp2, kIccAdobe},
                   kQnColorSpaceAdobeRGB}),
    [](const ::testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

// Every cut of an Adobe RGB JPEG's header segments answers without reading out of bounds; once
// the profile's header is whole the answer is 3.
TEST(QnJPEGColourCheckTest, EveryTruncationAnswersSafely) {
    JpegFixtureRecipe recipe;
    recipe.width = 8;
    recipe.height = 8;
    recipe.segments = {Make(kExifLE), Make(kOtherApp2), Make(kIccAdobe)};
    const std::vector<uint8_t> bytes = EncodeJpeg(recipe);
    // The length field sits at bytes 4 and 5, after the start marker and the APP1 marker, and
    // counts itself: a length of 50 ends the segment at offset 54.
    const size_t app1 = 4 + ((bytes[4] << 8) | bytes[5]);
    // Added to the Exif segment are the other APP2 (marker, length, 14 bytes of payload), then the
    // profile's marker and length, 14 bytes of ICC identifier and numbering, and the first 48
    // bytes of the profile: 84 bytes in all.
    const size_t headerEnd = app1 + 2 + 2 + 14 + 2 + 2 + 14 + 48;
    for (size_t size = 0; size <= headerEnd + 1; ++size) {
        File f =
            StreamOf(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(size)));
        const int32_t code = QnJPEGColorSpace(f.get());
        if (size >= headerEnd) {
            EXPECT_EQ(code, kQnColorSpaceAdobeRGB) << size;
        } else {
            // A shorter cut may have lost the Exif data or only the profile, so either fallback is
            // accepted.
            EXPECT_TRUE(code == kQnColorSpaceSRGB || code == kQnColorSpaceUncalibrated)
                << size << ": " << code;
        }
    }
}

// Single-byte changes anywhere in the segments: the check answers one of its codes, and the
// image then loads or refuses with a code.
TEST(QnJPEGColourCheckTest, DamagedSegmentsAreReadSafely) {
    JpegFixtureRecipe recipe;
    recipe.width = 16;
    recipe.height = 16;
    recipe.segments = {Make(kExifBE), Make(kOtherApp2), Make(kIccAdobe)};
    const std::vector<uint8_t> good = EncodeJpeg(recipe);
    // The fixed seed makes a failure repeatable.
    std::mt19937 random(1214);
    for (int i = 0; i < 500; ++i) {
        std::vector<uint8_t> bytes = good;
        // One round in five may hit any byte of the file; the others aim at offsets 2 to 201,
        // behind the start marker, so the encoded file must be longer than 201 bytes.
        const size_t at = i % 5 == 0 ? random() % bytes.size() : 2 + random() % 200;
        bytes[at] = static_cast<uint8_t>(random());
        File f = StreamOf(bytes);
        error result = -1;
        std::unique_ptr<IQnImage> image = Open(f.get(), kQnKindJPEG, &result);
        // Opening has to succeed whichever byte was changed.
        ASSERT_EQ(result, kQnOk);
        const int32_t code = image->GetColorSpace();
        EXPECT_TRUE(code == 0 || code == 1 || code == 3) << code;
        const error loaded = image->Load(f.get());
        EXPECT_TRUE(loaded == kQnOk || loaded == kQnErrFormat) << at << ": " << loaded;
    }
}

TEST(QnJPEGColourCheckTest, LinksOutsideTheFileAnswerSRGB) {
    std::vector<uint8_t> exif = ExifPayload(false, 0xFFFF);
    // Six bytes of Exif identifier come before the TIFF header, whose IFD0 offset starts at its
    // byte 4. The order is little-endian, so this is the offset's lowest byte.
    exif[6 + 4] = 0xF0;  // IFD0 far beyond the end
    JpegFixtureRecipe recipe;
    recipe.segments = {{0xE1, exif}};
    File f = StreamOf(EncodeJpeg(recipe));
    EXPECT_EQ(QnJPEGColorSpace(f.get()), kQnColorSpaceSRGB);
    EXPECT_EQ(QnJPEGColorSpace(nullptr), kQnColorSpaceSRGB);
}

TEST(QnOpenImageTest, OpensATiffByItsKindBitsOnly) {
    fixture::TiffPictureRecipe recipe;
    recipe.width = 5;
    recipe.height = 9;
    // Nine rows in strips of four leave a last strip of a single row.
    recipe.rowsPerStrip = 4;
    File f = StreamOf(fixture::MakeTiffPicture(recipe));
    error result = -1;
    // The extra low bit must not affect which format is chosen.
    std::unique_ptr<IQnImage> image = Open(f.get(), kQnKindTIFF | 0x04, &result);
    ASSERT_EQ(result, kQnOk);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetFormatCode(), kQnFormatTIFF);
    EXPECT_EQ(image->GetWidth(), 5);
    ASSERT_EQ(image->Load(f.get()), kQnOk);
    // Row 8 is that short last strip, and entry 14 = 4 * 3 + 2 is the third channel of the last
    // pixel. 8-bit samples are stored shifted up to 16 bits.
    EXPECT_EQ(image->GetPixelPlane()->Row(8)[14], fixture::TiffPictureSample(4, 8, 2, 8) << 8);
}

TEST(QnOpenImageTest, ARefusedTiffStaysWithTheCaller) {
    fixture::TiffPictureRecipe recipe;
    recipe.exif = true;
    recipe.colorSpace = 2;
    File f = StreamOf(fixture::MakeTiffPicture(recipe));
    error result = -1;
    std::unique_ptr<IQnImage> image = Open(f.get(), kQnKindTIFF, &result);
    EXPECT_EQ(result, kQnErrFormat);
    // A refusal still hands out the image, so the caller can ask for its colour code and must
    // delete it.
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetColorSpace(), kQnColorSpaceUnusable);
}

TEST(QnOpenImageTest, BadArgumentsAndUnknownKinds) {
    File f = StreamOf({0xFF, 0xD8});
    EXPECT_EQ(QnOpenImage(nullptr, f.get(), kQnKindJPEG), kQnErrBadArgument);
    // A deliberately wrong, non-null pointer that is never dereferenced: it shows that a failed
    // call resets the output to null.
    IQnImage* image = reinterpret_cast<IQnImage*>(&f);
    EXPECT_EQ(QnOpenImage(&image, nullptr, kQnKindJPEG), kQnErrBadArgument);
    EXPECT_EQ(image, nullptr);
    for (int kind : {0, 0x4000, 0x0F00, 0x00FF, 0x5000}) {
        image = reinterpret_cast<IQnImage*>(&f);
        EXPECT_EQ(QnOpenImage(&image, f.get(), kind), kQnErrFormat) << kind;
        EXPECT_EQ(image, nullptr);
    }
    EXPECT_EQ(QnReadSettings(nullptr), nullptr);
}

}  // namespace
}  // namespace vexo_quenor
