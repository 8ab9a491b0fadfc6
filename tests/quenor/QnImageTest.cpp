/*
 * Pins down the small conversion helpers of the image container (style names, EXIF orientations,
 * format codes) and the version list kept behind IQnImage. The helpers are checked against literal
 * tables that include unmatched input. The version test is one sequence on a single fake image, in
 * which each expectation depends on the adds and removals before it.
 */
#include "quenor/container/QnImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "tests/quenor/QnFakeImage.h"

namespace vexo_quenor {
namespace {

// Case is ignored, but the whole name must match: "Sunset " with its trailing space and
// "StandardX" both give 0, as do null and the empty string.
TEST(QnImageTest, StyleIndexFromName) {
    const struct {
        const char* name;
        color_mode index;
    } cases[] = {
        {"adobe", 5},       {"Adobe", 5},   {"AdobeRGB", 5},      {"SEPIA", 17},  {"Sunset ", 0},
        {"sunset", 13},     {"Unknown", 0}, {"asshot", 1},        {"bw", 16},     {"", 0},
        {"Autumnleaves", 15}, {"Standard", 2}, {"StandardX", 0},  {nullptr, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(QnStyleIndexFromName(c.name), c.index) << (c.name ? c.name : "(null)");
    // Every table entry finds itself.
    for (color_mode i = 0; i < kQnStyleCount; ++i) EXPECT_EQ(QnStyleIndexFromName(kQnStyleNames[i]), i);
    EXPECT_STREQ(kQnStyleNames[kQnStyleNightview], "Nightview");
}

// Only the pure rotations 3, 6 and 8 map to a nonzero value (2, 3 and 1). The mirrored EXIF
// orientations and values outside 1 to 8 give 0.
TEST(QnImageTest, OrientationFromExif) {
    const int32_t expected[] = {0, 0, 0, 2, 0, 0, 3, 0, 1, 0, 0, 0, 0};
    for (int32_t exif = 0; exif <= 12; ++exif) EXPECT_EQ(QnOrientationFromExif(exif), expected[exif]) << exif;
    EXPECT_EQ(QnOrientationFromExif(-1), 0);
}

TEST(QnImageTest, FormatFamilies) {
    EXPECT_EQ(kQnFormatKPX330 & kQnFormatFamilyMask, 0x3000);
    EXPECT_EQ(kQnFormatKPXEarly & kQnFormatFamilyMask, 0x2000);
    EXPECT_EQ(kQnFormatJPEG & kQnFormatFamilyMask, 0x5000);
    EXPECT_EQ(kQnFormatTIFF & kQnFormatFamilyMask, 0x4000);
}

TEST(QnImageTest, VersionAccessorsCheckTheirIndex) {
    std::unique_ptr<IQnImage> image = std::make_unique<testing::QnFakeImage>(6001, 4003);
    // Opaque tokens: the fake keeps pointers and never looks inside them.
    int tokens[2] = {0, 0};
    // Both ints hold 0, so the two versions differ only by address, which is what the later
    // pointer comparisons rely on.
    auto* a = reinterpret_cast<const QnUserParameter*>(&tokens[0]);
    auto* b = reinterpret_cast<const QnUserParameter*>(&tokens[1]);
    ASSERT_EQ(image->AddVersion(a), kQnOk);
    ASSERT_EQ(image->AddVersion(b), kQnOk);
    EXPECT_EQ(image->GetVersionCount(), 2);
    EXPECT_EQ(image->GetVersion(2), nullptr);
    EXPECT_EQ(image->GetVersion(-1), nullptr);
    EXPECT_EQ(image->GetVersion(1), b);
    // The call returns 0 for index 5 just as for index 1 below, so the getter is what shows that
    // the current version stayed at 0.
    EXPECT_EQ(image->SetCurrentVersion(5), 0);
    EXPECT_EQ(image->GetCurrentVersion(), 0);
    EXPECT_EQ(image->SetCurrentVersion(1), 0);
    EXPECT_EQ(image->RemoveVersion(9), kQnOk);
    EXPECT_EQ(image->GetVersionCount(), 2);
    // Removing index 0 moves b down from 1 to 0, and the current index reads 0 afterwards.
    EXPECT_EQ(image->RemoveVersion(0), kQnOk);
    EXPECT_EQ(image->GetCurrentVersion(), 0);
    EXPECT_EQ(image->GetVersion(0), b);

    EXPECT_EQ(image->GetRoughSize().width, 750);
    EXPECT_EQ(image->GetRoughSize().height, 500);
    // Sizes round down: 6001 x 4003 gives 3000 x 2001 at half size and 750 x 500 at an eighth.
    // Index 3 has no version here, yet the size is still returned.
    EXPECT_EQ(image->GetHalfSizeOfVersion(3).width, 3000);
    EXPECT_EQ(image->GetHalfSizeOfVersion(3).height, 2001);
}

}  // namespace
}  // namespace vexo_quenor
