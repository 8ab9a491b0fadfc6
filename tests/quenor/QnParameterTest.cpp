/*
 * Checks how the colour parameter object is filled from a picture's record and the user's
 * settings, and the tables it then builds. The order of calls matters: SetHeader takes the
 * settings, levels and gains, and Build or the single builders derive curves, matrices and LUTs
 * from them. BuildBaseCurves is the exception here, as it is run on a fresh object. The tests go
 * from single header values to full builds over several calibrations, with ExpectBuilt holding the
 * checks that those builds share.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnLut.h"
#include "quenor/colour/QnParameter.h"
#include "quenor/colour/QnYcLut.h"
#include "quenor/core/QnParameterView.h"
#include "tests/quenor/QnColourFixtures.h"

namespace vexo_quenor {
namespace {

using testing::QnRecordImage;

TEST(QnParameterTest, BaseCurvesFollowTheirFixedPoints) {
    auto parameter = std::make_unique<QnParameter>();
    parameter->BuildBaseCurves();
    const int16_t* g = parameter->baseGammaTable;
    const int16_t* inv = parameter->baseInverseGammaTable;
    EXPECT_EQ(g[0], 0);
    // The curve starts as a straight line of 384 per entry, which brings entry 4 to 1536, the same
    // as 16 * 96.
    EXPECT_EQ(g[1], 384);
    EXPECT_EQ(g[2], 768);
    EXPECT_EQ(g[3], 1152);
    EXPECT_EQ(g[4], 16 * 96);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(inv[i], 0);
    EXPECT_EQ(inv[8], 16 * 1);
    // Both meet the identity 64 e at entry 320 and follow it to the end.
    for (int e = 316; e < 512; ++e) {
        if (e >= 320) {
            EXPECT_EQ(g[e], 64 * e);
            EXPECT_EQ(inv[e], 64 * e);
        }
        EXPECT_LE(g[e - 1], g[e]);
    }
    // Equal neighbours are allowed, since the inverse curve begins with four zeros.
    for (int e = 1; e < 512; ++e) {
        EXPECT_LE(g[e - 1], g[e]) << e;
        EXPECT_LE(inv[e - 1], inv[e]) << e;
    }
}

TEST(QnParameterTest, HeaderNeedsSettingsAndARecord) {
    auto record = testing::ReferenceProperty();
    QnRecordImage withRecord(record.get());
    QnRecordImage without(nullptr);
    QnUserParameter user;
    auto parameter = std::make_unique<QnParameter>();
    // Each call lacks one thing: the settings, the image's record, and then the image itself.
    EXPECT_EQ(parameter->SetHeader(&withRecord, nullptr), kQnErrMissingObject);
    EXPECT_EQ(parameter->SetHeader(&without, &user), kQnErrMissingObject);
    EXPECT_EQ(parameter->SetHeader(nullptr, &user), kQnErrMissingObject);
    EXPECT_EQ(parameter->SetHeader(&withRecord, &user), kQnOk);
    // The header step keeps the pointers it was given, so the record and the settings have to
    // outlive the parameter object's use of them.
    EXPECT_EQ(parameter->property, record.get());
    EXPECT_EQ(parameter->userParameter, &user);
}

TEST(QnParameterTest, HeaderTakesTheRecordsLevelsAndNormalisers) {
    auto record = testing::ReferenceProperty();
    QnRecordImage image(record.get());
    QnUserParameter user;
    user.Exposure = 150;
    user.Saturation = 7;
    user.enableNR = 1;
    auto parameter = std::make_unique<QnParameter>();
    ASSERT_EQ(parameter->SetHeader(&image, &user), kQnOk);
    const QnParameterHeader& h = parameter->header;
    EXPECT_EQ(h.isCfaGrbg, 0);
    EXPECT_EQ(h.isCfaCode11, 0);
    EXPECT_FLOAT_EQ(h.rawGain, 1.0f);
    EXPECT_FLOAT_EQ(h.channelLevels[0], 32.0f);  // the record's 512 / 16
    // A level of 1024 stands for a gain of 1, so 2010 gives about 1.963 and 1580 about 1.543.
    EXPECT_FLOAT_EQ(h.wbRedNorm, 2010.0f / 1024.0f);
    EXPECT_FLOAT_EQ(h.wbBlueNorm, 1580.0f / 1024.0f);
    EXPECT_FLOAT_EQ(h.wbRedNorm2, 2010.0f / 1024.0f);
    EXPECT_FLOAT_EQ(h.grayRed, 1.0f);  // not white-balance mode 3
    EXPECT_EQ(parameter->settings.Exposure, 150);
    EXPECT_EQ(parameter->settings.Saturation, 7);
    // The test never sets this flag, so 1 is what a caller gets who leaves it alone.
    EXPECT_EQ(parameter->settings.FlagHueTurnBlock, 1);
}

TEST(QnParameterTest, GainsThatAreNotPositiveBecomeOne) {
    auto record = testing::ReferenceProperty();
    // With zero levels the normalisers must fall back to 1, since a zero gain would wipe out its
    // channel.
    for (int16_t& v : record->wbLevelsPrimary) v = 0;
    record->rawGain = 0;
    QnRecordImage image(record.get());
    QnUserParameter user;
    auto parameter = std::make_unique<QnParameter>();
    ASSERT_EQ(parameter->SetHeader(&image, &user), kQnOk);
    EXPECT_EQ(parameter->header.wbRedNorm, 1.0f);
    EXPECT_EQ(parameter->header.wbBlueNorm, 1.0f);
    EXPECT_EQ(parameter->header.rawGain, 1.0f);
    EXPECT_EQ(parameter->header.wbPrimary[3], 1.0f);

    // Model 0 takes the RGB levels.
    record->modelId = 0;
    // The primary levels are still zero, so this gain can only come from another set of levels in
    // the record. It also shows that a repeated SetHeader replaces the earlier values.
    ASSERT_EQ(parameter->SetHeader(&image, &user), kQnOk);
    EXPECT_FLOAT_EQ(parameter->header.wbRedNorm, 2010.0f / 1024.0f);
}

TEST(QnParameterTest, GrayPointModeFillsTheGrayGains) {
    auto record = testing::ReferenceProperty();
    QnRecordImage image(record.get());
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // The position numbers the four sites of a 2 by 2 mosaic cell, with bit 0 for the
            // column and bit 1 for the row. Above the black level of 512, site 0 holds 1000 and
            // the other three hold 2000, so red needs a gain of 2000 / 1000 = 2 and blue a gain of
            // 1.
            const int position = (x & 1) | ((y & 1) << 1);
            image.Raw().Row(y)[x] = static_cast<uint16_t>(512 + (position == 0 ? 1000 : 2000));
        }
    QnUserParameter user;
    user.WhiteBalanceMode = 3;
    user.GrayPointX0 = 4;
    user.GrayPointY0 = 4;
    user.GrayPointX1 = 40;
    user.GrayPointY1 = 40;
    auto parameter = std::make_unique<QnParameter>();
    ASSERT_EQ(parameter->SetHeader(&image, &user), kQnOk);
    EXPECT_NEAR(parameter->header.grayRed, 2.0f, 1e-5f);
    EXPECT_NEAR(parameter->header.grayBlue, 1.0f, 1e-5f);
    // What the demosaics read.
    EXPECT_NEAR(QnGetGrayPointGains(parameter.get()).red, 2.0f, 1e-5f);
    // Without a parameter object the reader gets the neutral gain.
    EXPECT_EQ(QnGetGrayPointGains(nullptr).red, 1.0f);
    EXPECT_EQ(QnGetRadialCorrection(parameter.get()).count, 0);  // no lens curve built
}

// The gain is 64 * 2^(exposure / 300), cut to a whole number: 150 gives 90.5 and is stored as 90.
// The ends are held in range, as -3000 would give 0.06 and becomes 1, while 6000 would give 64 *
// 2^20 and becomes 32767.
TEST(QnParameterTest, ExposureGainDoublesPerStop) {
    auto record = testing::ReferenceProperty();
    QnRecordImage image(record.get());
    QnUserParameter user;
    auto parameter = std::make_unique<QnParameter>();
    struct Case {
        int32_t exposure;
        int16_t gain;
    };
    for (const Case c : {Case{0, 64}, Case{300, 128}, Case{-300, 32}, Case{150, 90}, Case{-3000, 1},
                         Case{6000, 32767}}) {
        user.Exposure = c.exposure;
        ASSERT_EQ(parameter->SetHeader(&image, &user), kQnOk);
        parameter->BuildExposureGain();
        EXPECT_EQ(parameter->exposureGain, c.gain) << c.exposure;
    }
}

// Every table is built, and no entry of a LUT is left as the allocation's zero
// where the build should have written (the luma of the top node).
void ExpectBuilt(const QnParameter& p, const Property& record) {
    // A failed assertion here returns from this helper only, which keeps the null pointers from
    // being used below.
    ASSERT_NE(p.mainLut, nullptr);
    ASSERT_NE(p.beginningLut, nullptr);
    ASSERT_NE(p.cameraLut2D, nullptr);
    ASSERT_NE(p.ycLut, nullptr);
    EXPECT_EQ(p.mainLut->Name(), "main 3D-LUT");
    EXPECT_EQ(p.mainLut->Code(1), 'w');
    EXPECT_EQ(p.beginningLut->Name(), "beggining 3D-LUT");
    EXPECT_NE(p.mainLut->PlanarCubes(), nullptr);
    EXPECT_NE(p.mainLut->CompressTable(), nullptr);
    // The active variant has to follow the record's colour space.
    EXPECT_EQ(p.activeYcLut, p.ycLut->VariantFor(record.colorSpace));
    EXPECT_GT(p.mainLut->GetNode(32, 16, 16)[0], 0);
    // The tone tables are indexed by a signed value plus 32768, so this is the entry for an input
    // of 4096.
    EXPECT_GT(p.toneTableA[32768 + 4096], 0);
    EXPECT_GT(p.toneTableB[32768 + 4096], 0);
    // Tone tables rise with their input over the 13-bit working range.
    for (int v = 1; v < 8192; ++v)
        EXPECT_LE(p.toneTableA[32768 + v - 1], p.toneTableA[32768 + v]) << v;
    int16_t corrected[9];
    record.GetCorrectedColorMatrix(corrected);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(p.cameraMatrix[i], corrected[i]);
    for (int i = 0; i < 3; ++i) {
        // The matrix table has twelve entries: nine from the corrected matrix, then the record's
        // three column values.
        EXPECT_EQ(p.cameraMatrix[9 + i], record.matrixColumn[i]);
        EXPECT_EQ(p.toningScaled[i], static_cast<int16_t>(record.toningParams[i] * 128));
    }
    const QnParameterHeader& h = p.header;
    // A zero, negative, infinite or NaN gain would spoil the samples it is applied to.
    for (float v :
         {h.rawGain, h.wbRedNorm, h.wbBlueNorm, h.wbRedNorm2, h.wbBlueNorm2, h.grayRed, h.grayBlue})
        EXPECT_TRUE(std::isfinite(v) && v > 0.0f);
}

struct BuildCase {
    const char* name;
    bool sparse;
    int32_t turnBlock;
    int32_t exposure;
    int32_t whiteBalanceMode;
};

class QnParameterBuildTest : public ::testing::TestWithParam<BuildCase> {};

TEST_P(QnParameterBuildTest, BuildsEveryTableFromTheCalibration) {
    const BuildCase& c = GetParam();
    auto record = c.sparse ? testing::SparseReferenceProperty() : testing::ReferenceProperty();
    QnRecordImage image(record.get());
    QnUserParameter user;
    user.FlagHueTurnBlock = c.turnBlock;
    user.Exposure = c.exposure;
    user.WhiteBalanceMode = c.whiteBalanceMode;
    // Contrast, saturation and hue are set away from zero so that the builds don't run on neutral
    // settings alone.
    user.Contrast = 40;
    user.Saturation = 20;
    user.Hue = 5;
    user.enableNR = 1;
    user.nrGain = 3;
    user.nrChroma = 4;
    user.nrEdge = 5;
    QnDevelopRequest request;
    request.image = &image;
    request.userParameter = &user;
    auto parameter = std::make_unique<QnParameter>();
    ASSERT_EQ(parameter->SetHeader(&image, &user), kQnOk);
    ASSERT_EQ(parameter->Build(request), kQnOk);
    ExpectBuilt(*parameter, *record);
    // The block holds the switch, gain, chroma and edge in this order; the four different values
    // would expose a swap.
    EXPECT_EQ(parameter->noiseBlock.nrSettings[0], 1);
    EXPECT_EQ(parameter->noiseBlock.nrSettings[1], 3);
    EXPECT_EQ(parameter->noiseBlock.nrSettings[2], 4);
    EXPECT_EQ(parameter->noiseBlock.nrSettings[3], 5);
    // Thresholds and fade table are checked only with the turn block on; nothing is claimed about
    // them when it is off.
    if (c.turnBlock != 0) {
        EXPECT_LE(parameter->compThresholdLow, parameter->compThresholdHigh);
        EXPECT_EQ(parameter->compFadeTable[0], 1024);
    }
    // A second build replaces the first.
    ASSERT_EQ(parameter->Build(request), kQnOk);
    ExpectBuilt(*parameter, *record);
}

// The cases pair both calibrations with the turn block on and off. At 300 per stop, -450 is one
// and a half stops down and 600 is two stops up.
INSTANTIATE_TEST_SUITE_P(Calibrations, QnParameterBuildTest,
                         ::testing::Values(BuildCase{"Reference", false, 1, 0, 1},
                                           BuildCase{"ReferenceNoTurnBlock", false, 0, 0, 1},
                                           BuildCase{"ReferenceUnderexposed", false, 1, -450, 2},
                                           BuildCase{"Sparse", true, 1, 0, 1},
                                           BuildCase{"SparseNoTurnBlock", true, 0, -300, 13},
                                           BuildCase{"SparseOverexposed", true, 1, 600, 4}),
                         [](const ::testing::TestParamInfo<BuildCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(QnParameterTest, ColourSpaceMinusOneSelectsTheFirstYcVariant) {
    auto record = testing::ReferenceProperty();
    QnRecordImage image(record.get());
    QnUserParameter user;
    QnDevelopRequest request;
    request.image = &image;
    request.userParameter = &user;
    // Both -1 and 0 must give the first variant, and only 1 the second.
    for (int32_t space : {-1, 0, 1}) {
        record->colorSpace = space;
        auto parameter = std::make_unique<QnParameter>();
        ASSERT_EQ(parameter->SetHeader(&image, &user), kQnOk);
        ASSERT_EQ(parameter->Build(request), kQnOk);
        EXPECT_EQ(parameter->activeYcLut,
                  space == 1 ? parameter->ycLut->Variant1() : parameter->ycLut->Variant0())
            << space;
    }
}

// Grey has no colour difference in any LUT the main LUT is made from, at every
// luma including black and white.
TEST(QnParameterTest, GreyNodesStayGrey) {
    auto record = testing::ReferenceProperty();
    record->chromaPullOff = 1;
    QnRecordImage image(record.get());
    QnUserParameter user;
    QnDevelopRequest request;
    request.image = &image;
    request.userParameter = &user;
    auto parameter = std::make_unique<QnParameter>();
    ASSERT_EQ(parameter->SetHeader(&image, &user), kQnOk);
    ASSERT_EQ(parameter->Build(request), kQnOk);
    // The cast gives both entries the same pointer type, which a loop over a braced list needs.
    for (const QnLut3D* lut :
         {parameter->activeYcLut, static_cast<const QnLut3D*>(parameter->mainLut)}) {
        for (int i = 0; i < 33; ++i) {
            // A LUT has 33 nodes on each axis, so index 16 is the middle, where both colour
            // differences are zero; i runs along luma from black to white. The limit of 16 leaves
            // room for rounding.
            const QnLutTriplet n = lut->GetNode(i, 16, 16);
            EXPECT_LE(std::abs(n[1]), 16) << i;
            EXPECT_LE(std::abs(n[2]), 16) << i;
        }
    }
}

TEST(QnParameterTest, BuildWithoutHeaderFails) {
    QnUserParameter user;
    QnDevelopRequest request;
    request.userParameter = &user;
    auto parameter = std::make_unique<QnParameter>();
    // Build relies on a successful SetHeader before it. Without one it fails and leaves the main
    // LUT unallocated.
    EXPECT_EQ(parameter->Build(request), kQnErrMissingObject);
    EXPECT_EQ(parameter->mainLut, nullptr);
}

}  // namespace
}  // namespace vexo_quenor
