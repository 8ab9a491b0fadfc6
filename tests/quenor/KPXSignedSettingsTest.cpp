// Signed development settings that the KPX writer stores in 16 bits (the shading radius and
// strengths, the gray-point corners, the switches) come back signed when the file is opened
// again: a strength of -20 stays -20 and a default corner -1 stays -1.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "quenor/api/QnUserParameter.h"
#include "quenor/container/KPXParser.h"
#include "quenor/container/QnKPX.h"
#include "tests/quenor/KpxTestFile.h"

namespace vexo_quenor {
namespace {

using namespace kpxtest;
using fixture::KpxFixtureRecipe;
using fixture::KpxVersionRecipe;

// The fields of a version as the writer stores them: 16-bit fields keep their low 16 bits.
KpxVersionRecipe StoredAsWritten(const QnUserParameter& p) {
    KpxVersionRecipe v;
    v.colorTemperature = static_cast<uint16_t>(p.ColorTemperature);
    v.temperatureAdjust = p.TemperatureAdjust;
    v.exposure = p.Exposure;
    v.enableNR = static_cast<uint16_t>(p.enableNR);
    v.enableHVK = static_cast<uint16_t>(p.enableHVK);
    v.flagHueTurnBlock = static_cast<uint16_t>(p.FlagHueTurnBlock);
    const int32_t gray[8] = {p.GrayPointX0, p.GrayPointY0, p.GrayPointX1, p.GrayPointY1,
                             p.GrayPointX2, p.GrayPointY2, p.GrayPointX3, p.GrayPointY3};
    for (int i = 0; i < 8; ++i) v.grayPoints[i] = static_cast<uint16_t>(gray[i]);
    int32_t radius = 0, central = 0, peripheral = 0;
    p.PeripheralIllumination.Get(&radius, &central, &peripheral);
    v.centralRadius = static_cast<int16_t>(radius);
    v.centralStrength = static_cast<int16_t>(central);
    v.peripheralStrength = static_cast<int16_t>(peripheral);
    v.distortionCorrection = p.DistortionCorrection;
    v.aberrationCorrection = p.AberrationCorrection;
    v.rotationAngle = p.RotationAngle;
    return v;
}

void ExpectSameSignedFields(const QnUserParameter& got, const QnUserParameter& want,
                            const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(got.ColorTemperature, want.ColorTemperature);
    EXPECT_EQ(got.TemperatureAdjust, want.TemperatureAdjust);
    EXPECT_EQ(got.Exposure, want.Exposure);
    EXPECT_EQ(got.enableNR, want.enableNR);
    EXPECT_EQ(got.enableHVK, want.enableHVK);
    EXPECT_EQ(got.FlagHueTurnBlock, want.FlagHueTurnBlock);
    EXPECT_EQ(got.GrayPointX0, want.GrayPointX0);
    EXPECT_EQ(got.GrayPointY0, want.GrayPointY0);
    EXPECT_EQ(got.GrayPointX1, want.GrayPointX1);
    EXPECT_EQ(got.GrayPointY1, want.GrayPointY1);
    EXPECT_EQ(got.GrayPointX2, want.GrayPointX2);
    EXPECT_EQ(got.GrayPointY2, want.GrayPointY2);
    EXPECT_EQ(got.GrayPointX3, want.GrayPointX3);
    EXPECT_EQ(got.GrayPointY3, want.GrayPointY3);
    int32_t r[3], w[3];
    got.PeripheralIllumination.Get(&r[0], &r[1], &r[2]);
    want.PeripheralIllumination.Get(&w[0], &w[1], &w[2]);
    EXPECT_EQ(r[0], w[0]);
    EXPECT_EQ(r[1], w[1]);
    EXPECT_EQ(r[2], w[2]);
    EXPECT_EQ(got.DistortionCorrection, want.DistortionCorrection);
    EXPECT_EQ(got.AberrationCorrection, want.AberrationCorrection);
    EXPECT_EQ(got.RotationAngle, want.RotationAngle);
}

TEST(KPXSignedSettingsTest, NegativeValuesAndDefaultCornersSurviveSaveAndReopen) {
    // Version 0: the defaults, whose corners 2 and 3 are (-1, -1).
    QnUserParameter defaults;
    ASSERT_EQ(defaults.GrayPointX2, -1);
    // Version 1: negative strengths, a negative radius, corners from a gray-point pick and
    // both 16-bit extremes.
    QnUserParameter edited;
    edited.PeripheralIllumination.Set(-1, -20, -32768);
    edited.GrayPointX0 = 10;
    edited.GrayPointY0 = -20;
    edited.GrayPointX1 = 32767;
    edited.GrayPointY1 = -32768;
    edited.GrayPointX2 = -1;
    edited.GrayPointY2 = 300;
    edited.GrayPointX3 = -300;
    edited.GrayPointY3 = -1;
    edited.FlagHueTurnBlock = -1;
    edited.TemperatureAdjust = -70000;  // stored in 32 bits
    edited.Exposure = -150;
    edited.DistortionCorrection = -1;
    edited.AberrationCorrection = -1;
    edited.RotationAngle = -45000;
    // Version 2: strengths at the top of the range, so that sign extension does not turn
    // large positive values negative.
    QnUserParameter bright;
    bright.PeripheralIllumination.Set(100, 32767, 100);
    bright.ColorTemperature = 50000;  // a temperature is unsigned 16 bits
    const QnUserParameter* versions[] = {&defaults, &edited, &bright};

    KpxFixtureRecipe recipe = SmallRecipe(32, 24);
    for (const QnUserParameter* p : versions) recipe.versions.push_back(StoredAsWritten(*p));
    recipe.currentVersion = 1;
    const std::vector<uint8_t> bytes = Build(recipe).bytes;

    Parsed parsed = ParseBytes(bytes);
    ASSERT_EQ(parsed.result, kQnOk);
    ASSERT_EQ(parsed.image->GetVersionCount(), 3);
    EXPECT_EQ(parsed.image->GetCurrentVersion(), 1);
    const char* names[] = {"defaults", "edited", "bright"};
    for (int i = 0; i < 3; ++i) ExpectSameSignedFields(*parsed.image->GetVersion(i), *versions[i], names[i]);

    // The settings-only read takes the same path.
    MemoryFile file(bytes);
    KPXParser parser(file.Get());
    std::unique_ptr<QnUserParameter> current(parser.ReadSettingsOnly());
    ASSERT_NE(current, nullptr);
    ExpectSameSignedFields(*current, edited, "settings only");
}

// A single stored version (kept on opening) with only two gray-point corners: the two others
// are made from them, signs included.
TEST(KPXSignedSettingsTest, DerivedCornersKeepTheirSign) {
    KpxFixtureRecipe recipe = SmallRecipe(32, 24);
    QnUserParameter p;
    p.GrayPointX0 = -5;
    p.GrayPointY0 = -6;
    p.GrayPointX1 = -7;
    p.GrayPointY1 = -8;
    recipe.versions.push_back(StoredAsWritten(p));
    fixture::KpxFixture built = Build(recipe);
    // Cut the gray-point entry to its first four values (an older writer's layout).
    const size_t e = FindEntry(built.bytes, built.versionOffsets[0], QnUserParameterTag::GrayPoints);
    ASSERT_NE(e, 0u);
    built.bytes[e + 4] = 4;
    Parsed parsed = ParseBytes(built.bytes);
    ASSERT_EQ(parsed.result, kQnOk);
    ASSERT_EQ(parsed.image->GetVersionCount(), 1);
    const QnUserParameter* v = parsed.image->GetVersion(0);
    EXPECT_EQ(v->GrayPointX0, -5);
    EXPECT_EQ(v->GrayPointY1, -8);
    EXPECT_EQ(v->GrayPointX2, -7);
    EXPECT_EQ(v->GrayPointY2, -6);
    EXPECT_EQ(v->GrayPointX3, -5);
    EXPECT_EQ(v->GrayPointY3, -8);
}

}  // namespace
}  // namespace vexo_quenor
