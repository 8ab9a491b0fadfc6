// A KPX written from a fixture source reopens in the engine as the source did: the same camera
// facts, the same calibration and style records (so the private block deciphered and its
// sub-IFD and style blocks were read), the same raw samples and the same development versions.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "output/kpx/KPXLayout.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/container/QnKPX.h"
#include "quenor/container/TIFFTagParser.h"
#include "tests/output/KpxOutputTestSupport.h"

namespace kpxtest {
namespace {

// A fixture source on disk, opened through the engine, saved by the writer and reopened.
class SavedKpx {
public:
    // This class has the same name as the one in the container test. Both sit in unnamed
    // namespaces, so the two can be linked into one program. A failure here leaves the object
    // without an image, and Save() then returns false.
    explicit SavedKpx(const fixture::KpxFixtureRecipe& recipe) {
        std::string why;
        if (!fixture::WriteKpxFixture(recipe, Source(), &why)) {
            ADD_FAILURE() << why;
            return;
        }
        source_ = std::make_unique<OpenedKpx>(Source());
        if (source_->Image() == nullptr) ADD_FAILURE() << "the source did not open: " << source_->Code();
    }
    // Records the writer's message or the engine's code as a failure itself, so callers need only
    // ASSERT_TRUE on the result. It uses EXPECT with explicit returns because the ASSERT macros do
    // not work in a function that returns a value.
    bool Save() {
        if (source_ == nullptr || source_->Image() == nullptr) return false;
        std::string why;
        const int code = SaveKpx(source_->Image(), Source(), Saved(), renderer_, &builder_, &why);
        EXPECT_EQ(code, 0) << why;
        if (code != 0) return false;
        saved_ = std::make_unique<OpenedKpx>(Saved());
        EXPECT_NE(saved_->Image(), nullptr) << "the saved file did not open: " << saved_->Code();
        return saved_->Image() != nullptr;
    }
    std::string Source() const { return dir_.File("source.KPX"); }
    std::string Saved() const { return dir_.File("saved.KPX"); }
    // The cast gives null both when there is no image and when the image is of another class, so a
    // null here does not by itself mean that the file failed to open.
    QnKPX* Before() const { return source_ ? dynamic_cast<QnKPX*>(source_->Image()) : nullptr; }
    QnKPX* After() const { return saved_ ? dynamic_cast<QnKPX*>(saved_->Image()) : nullptr; }
    const KPXContainerBuilder& Builder() const { return builder_; }

private:
    // The images must be destroyed before the directory and the engine, which the reverse order of
    // these members brings about.
    Engine engine_;
    TempDir dir_;
    std::unique_ptr<OpenedKpx> source_, saved_;
    EngineRenderer renderer_;
    KPXContainerBuilder builder_;
};

// Taking both arrays by reference makes the compiler insist on equal lengths and keeps sizeof a
// the size of the whole array, where a pointer would give only its own size. The comparison is by
// bytes: for floating-point elements 0.0 and -0.0 differ, and a NaN equals one with the same bits.
template <class T, size_t N>
bool Same(const T (&a)[N], const T (&b)[N]) {
    return std::memcmp(a, b, sizeof a) == 0;
}

// Both macros expect variables named a, b and what at the place of use, so they work only inside a
// function that has them. They expand to EXPECT, so one run lists each differing field by name.
#define EXPECT_SAME_FIELD(f) EXPECT_TRUE(Same(a.f, b.f)) << what << ": " #f
#define EXPECT_EQ_FIELD(f) EXPECT_EQ(a.f, b.f) << what << ": " #f

// Compares two records field by field, with what naming the record in the messages. A field added
// to Property is not picked up by itself and needs its own line here. compareLook set to false
// leaves out effectiveLook alone.
void ExpectSameRecord(const Property& a, const Property& b, const std::string& what,
                      bool compareLook = true) {
    EXPECT_EQ_FIELD(styleId);
    EXPECT_EQ_FIELD(colorSpace);
    EXPECT_EQ_FIELD(modelId);
    if (compareLook) {
        EXPECT_EQ_FIELD(effectiveLook);
    }
    EXPECT_SAME_FIELD(channelLevels);
    EXPECT_EQ_FIELD(rawGain);
    EXPECT_SAME_FIELD(wbLevelsSecondary);
    EXPECT_SAME_FIELD(wbLevelsPrimary);
    EXPECT_SAME_FIELD(wbLevelsSecondaryRgb);
    EXPECT_SAME_FIELD(wbLevelsPrimaryRgb);
    // Whole structures are compared as bytes, so padding between members, if there is any, has to
    // match as well.
    EXPECT_EQ(std::memcmp(&a.detailCalibration, &b.detailCalibration, sizeof a.detailCalibration), 0) << what;
    EXPECT_SAME_FIELD(toningOffsets);
    EXPECT_SAME_FIELD(colorMatrix);
    EXPECT_SAME_FIELD(matrixColumn);
    EXPECT_SAME_FIELD(toningParams);
    EXPECT_SAME_FIELD(gammaTableA);
    EXPECT_SAME_FIELD(gammaTableB);
    EXPECT_SAME_FIELD(hueGainsAsShot);
    EXPECT_SAME_FIELD(hueGainsBase);
    EXPECT_SAME_FIELD(hueGainsSetA);
    EXPECT_SAME_FIELD(hueGainsSetD);
    EXPECT_SAME_FIELD(hueGainWeightsCustom);
    EXPECT_SAME_FIELD(hueGainWeightsAsShot);
    EXPECT_EQ_FIELD(pullWeightAt32);
    EXPECT_EQ_FIELD(pullWeightAt0);
    EXPECT_SAME_FIELD(pullQuadrantStrength);
    EXPECT_SAME_FIELD(pullQuadrantCentre);
    EXPECT_EQ(std::memcmp(&a.compCalibration, &b.compCalibration, sizeof a.compCalibration), 0) << what;
    EXPECT_EQ(std::memcmp(&a.chromaSuppressCalibration, &b.chromaSuppressCalibration,
                          sizeof a.chromaSuppressCalibration), 0) << what;
    EXPECT_SAME_FIELD(wbPresetGains);
    EXPECT_EQ_FIELD(toneSwitch);
    EXPECT_EQ_FIELD(toneCarriedA);
    EXPECT_EQ_FIELD(toneCarriedB);
    EXPECT_SAME_FIELD(compCurve);
    EXPECT_SAME_FIELD(sscsCalibration);
    EXPECT_SAME_FIELD(toneTableParams);
    EXPECT_EQ_FIELD(ycCompMode);
    EXPECT_SAME_FIELD(ycCompPoints);
    EXPECT_SAME_FIELD(ycCompCurveA);
    EXPECT_SAME_FIELD(ycCompCurveB);
    EXPECT_SAME_FIELD(rawNrSwitches);
    EXPECT_EQ(std::memcmp(&a.rawNrCalibration, &b.rawNrCalibration, sizeof a.rawNrCalibration), 0) << what;
    EXPECT_EQ(std::memcmp(&a.chromaNrCalibration, &b.chromaNrCalibration, sizeof a.chromaNrCalibration), 0)
        << what;
    EXPECT_EQ(std::memcmp(&a.ccnrCalibration, &b.ccnrCalibration, sizeof a.ccnrCalibration), 0) << what;
    // Only part of this structure is compared: the bytes from t78EB up to t78E1, then t78E1
    // itself. The length is the difference of the two offsets, so t78EB must stay declared before
    // t78E1. A member placed between them is covered automatically, one placed outside them is
    // not.
    const QnHvkCalibration& ha = a.hvkCalibration;
    const QnHvkCalibration& hb = b.hvkCalibration;
    EXPECT_EQ(std::memcmp(&ha.t78EB, &hb.t78EB, offsetof(QnHvkCalibration, t78E1) - offsetof(QnHvkCalibration, t78EB)),
              0) << what << ": hvkCalibration";
    EXPECT_TRUE(Same(ha.t78E1, hb.t78E1)) << what;
    EXPECT_SAME_FIELD(activeArea);
    EXPECT_EQ_FIELD(lensPointCount);
    EXPECT_EQ_FIELD(lensDistortionSetting);
    EXPECT_EQ_FIELD(lensAberrationSetting);
    // Only the points in use are compared. The smaller count keeps the loop within what both
    // records hold; differing counts have already been reported above. Entries behind the count
    // may differ without failing.
    for (int32_t i = 0; i < std::min(a.lensPointCount, b.lensPointCount); ++i) {
        EXPECT_EQ(a.lensDistortion[i], b.lensDistortion[i]) << what << ": lens point " << i;
        EXPECT_EQ(a.lensRedAberration[i], b.lensRedAberration[i]) << what << ": lens point " << i;
    }
}

// lookOfAddedSunset: the engine gives the Sunset record it adds the look of the record it copies,
// while a stored Sunset block has the Sunset look; that one field is then not compared.
void ExpectSameImage(QnKPX* before, QnKPX* after, bool lookOfAddedSunset = true) {
    // An ASSERT in this helper leaves only the helper, and the calling test goes on. A caller that
    // uses the images afterwards cannot rely on these checks to have stopped it.
    ASSERT_NE(before, nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->GetFormatCode(), before->GetFormatCode());
    EXPECT_EQ(after->GetModelId(), before->GetModelId());
    EXPECT_EQ(after->GetDefaultStyle(), before->GetDefaultStyle());
    EXPECT_EQ(after->GetColorSpace(), before->GetColorSpace());
    EXPECT_EQ(after->GetWidth(), before->GetWidth());
    EXPECT_EQ(after->GetHeight(), before->GetHeight());
    EXPECT_EQ(after->GetImageRect(-1), before->GetImageRect(-1));
    EXPECT_EQ(after->GetOrientation(), before->GetOrientation());
    ExpectSameRecord(*before->GetCameraRecord(), *after->GetCameraRecord(), "camera record");
    // The count has to match before the loop, which indexes both images with the same i.
    ASSERT_EQ(after->GetPropertyCount(), before->GetPropertyCount());
    for (int32_t i = 0; i < before->GetPropertyCount(); ++i) {
        // This is true for a Sunset record whether it was added or stored; the parameter decides
        // if that matters. With lookOfAddedSunset false, a Sunset record gives false || false and
        // its look is skipped, while other styles give false || true and are compared in full.
        const bool addedSunset = before->GetStyleRecord(i)->styleId == kQnStyleSunset;
        ExpectSameRecord(*before->GetStyleRecord(i), *after->GetStyleRecord(i), "style record " + std::to_string(i),
                         lookOfAddedSunset || !addedSunset);
    }
    QnPlanar* a = before->GetPixelPlane();
    QnPlanar* b = after->GetPixelPlane();
    ASSERT_EQ(a->width, b->width);
    ASSERT_EQ(a->height, b->height);
    for (int32_t y = 0; y < a->height; ++y) {
        // A sample takes two bytes, so a row of 96 samples compares 192 bytes. Going row by row
        // leaves out whatever may lie between the rows, and the ASSERT stops at the first bad row
        // instead of reporting each one.
        ASSERT_EQ(std::memcmp(a->Row(y), b->Row(y), static_cast<size_t>(a->width) * 2), 0) << "raw row " << y;
    }
}

// sparse replaces the reference camera calibration with the sparse one; orientation is handed to
// the recipe unchanged.
struct SourceCase {
    const char* name;
    uint16_t format;
    bool gps;
    bool sparse;
    int orientation;
};

class KPXRoundTripTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(KPXRoundTripTest, ReopensWithTheSameCalibrationStylesAndSamples) {
    const SourceCase c = GetParam();
    fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(96, 64);
    recipe.formatCode = c.format;
    recipe.orientation = c.orientation;
    // Unlike the fixture of the container test, this one has no version tag, only a latitude
    // reference.
    if (c.gps) recipe.gpsTags = {{1, fixture::kTypeAscii, {'S', 0}}};
    if (c.sparse) recipe.camera = fixture::ReferenceCalibrationSparse();
    SavedKpx kpx(recipe);
    ASSERT_TRUE(kpx.Save());
    ExpectSameImage(kpx.Before(), kpx.After());
}

// The cases do not form the full product of the options. They are spread so that each of the three
// formats and each orientation from 0 to 3 occurs at least once, with GPS data and the sparse
// calibration in one case each.
INSTANTIATE_TEST_SUITE_P(
    Sources, KPXRoundTripTest,
    ::testing::Values(SourceCase{"Format3210", 0x3210, false, false, 0},
                      SourceCase{"Format3210Gps", 0x3210, true, false, 3},
                      SourceCase{"Format3220", 0x3220, false, false, 1},
                      SourceCase{"Format3230", 0x3230, false, false, 2},
                      SourceCase{"Format3230Sparse", 0x3230, false, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A camera that knows a Sunset look it does not store gets that block in the written file; the
// reopened file holds the same eight style records without the engine adding another.
TEST(KPXRoundTripTest, AddsTheSunsetBlockOfModelsThatLackIt) {
    fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(96, 64);
    recipe.modelId = 260;
    recipe.styles.clear();
    const char* names[7] = {"Standard", "Real", "Vivid", "Neutral", "Portrait", "Landscape", "Clear"};
    // The numbers run parallel to the names above: the block called Standard is built from style
    // 2, Clear from style 10. Sunset is left out on purpose, as the test depends on its absence.
    const int styles[7] = {2, 3, 4, 7, 8, 9, 10};
    for (int i = 0; i < 7; ++i) recipe.styles.push_back({names[i], fixture::ReferenceStyleCalibration(styles[i])});
    SavedKpx kpx(recipe);
    ASSERT_TRUE(kpx.Save());
    EXPECT_TRUE(kpx.Builder().GetSourceTree().addedSunset);
    // Seven blocks come from the recipe and the eighth is the added Sunset block. The source image
    // also counts eight records, because the engine adds its own on opening, so the two images can
    // be compared one to one.
    EXPECT_EQ(kpx.Builder().GetSourceTree().styleBlocks.size(), 8u);
    ASSERT_EQ(kpx.Before()->GetPropertyCount(), 8);
    ExpectSameImage(kpx.Before(), kpx.After(), false);
    // The added block comes last, behind the seven stored ones at 0 to 6.
    EXPECT_EQ(kpx.After()->GetStyleRecord(7)->styleId, kQnStyleSunset);
}

// Settings that differ in every field, negative where a field may be.
void MakeVersions(IQnImage* image) {
    while (image->GetVersionCount() > 1) image->RemoveVersion(image->GetVersionCount() - 1);
    // The image needs at least one version, as version 0 is read unconditionally. It is copied
    // before the loop below changes it, so base keeps its original settings.
    QnUserParameter base(*image->GetVersion(0));
    image->AddVersion(&base);
    image->AddVersion(&base);
    // If this fails, only the helper returns, and the calling test carries on with the versions as
    // they are.
    ASSERT_EQ(image->GetVersionCount(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        QnUserParameter& v = *image->GetVersion(i);
        v.ColorModeByNum = 2 + i;
        v.EffectMode = i;
        v.WhiteBalanceMode = 3 + i;
        v.ColorTemperature = 5000 + 100 * i;
        v.TemperatureAdjust = -7 - i;
        v.ColorRendering = -2 + i;
        v.Exposure = -150 + 40 * i;
        v.Saturation = -30 + i;
        v.Contrast = -20 + i;
        v.Hue = -3 - i;
        v.ApConGain = 4 + i;
        v.OverShoot = -5 - i;
        v.UnderShoot = 6 + i;
        v.Threshold = -8 - i;
        v.enableNR = i % 2;
        v.nrGain = -9 - i;
        v.nrEdge = 11 + i;
        v.nrChroma = -12 - i;
        v.enableHVK = 2 - i;
        v.HVKAnkle = -15 - i;
        v.HVKShoulder = 60 + i;
        v.HVKShadowDetail = 40 - i;
        v.FlagHueTurnBlock = i % 2;
        v.GrayPointX0 = 10 + i;
        v.GrayPointY0 = 20 + i;
        v.GrayPointX1 = 30 + i;
        v.GrayPointY1 = 40 + i;
        v.GrayPointX2 = 31 + i;
        v.GrayPointY2 = 21 + i;
        v.GrayPointX3 = 11 + i;
        v.GrayPointY3 = 41 + i;
        // The three versions get 0, -1 and 2 here, and 1, 1 and -1 on the next line, so the
        // negative value sits in a different version for each field. A mix-up of versions or of
        // the two fields would then show.
        v.DistortionCorrection = i == 1 ? -1 : i;
        v.AberrationCorrection = i == 2 ? -1 : 1;
        v.RotationEnable = i == 1;
        v.RotationAngle = -1500 * (i + 1);
        v.CropEnable = i == 2;
        v.CropRect = QnRectT<int>(4 + i, 2 + i, 80 - i, 60 - i);
        // The size follows the rectangle above: 80 - 4 = 76 by 60 - 2 = 58 for version 0. Each
        // further version moves both sides in by one, which takes 2 off each dimension.
        v.CropPreviewWidth = 76 - 2 * i;
        v.CropPreviewHeight = 58 - 2 * i;
        // The strengths come out as -40 and 25, -30 and -5, then -20 and -35, so both signs occur.
        // The -30 of version 1 is the number that the current-settings test looks for.
        v.PeripheralIllumination.Set(70 + i, -40 + 10 * i, 25 - 30 * i);
        v.ToneCurve_R.Reset();
        v.ToneCurve_R.AddPoint(0.25 + 0.1 * i, 0.3);
        v.ToneCurve_G.Reset();
        // Green moves an existing end point where red and blue add points, so both ways of
        // changing a curve go through the file. Its first point has the heights 0, 0.1 and 0.2.
        v.ToneCurve_G.SetPoint(0, 0.0, 0.1 * i);
        v.ToneCurve_B.Reset();
        v.ToneCurve_B.AddPoint(0.5, 0.75);
        v.ToneCurve_B.AddPoint(0.8, 0.9);
        std::snprintf(v.VersionName, sizeof v.VersionName, "Version %d", i);
        // The remainder keeps the number to one digit behind the literal 0, giving the days 01 to
        // 03.
        std::snprintf(v.VersionDate, sizeof v.VersionDate, "2026:01:0%u 10:00:00", static_cast<unsigned>(i + 1) % 10u);
    }
    // The middle version is made current, so code that simply took the first or the last one would
    // be caught.
    image->SetCurrentVersion(1);
}

// Coordinates are stored as whole numbers of 511ths and truncated, so each may lose up to one
// step. For example, 0.5 x 511 = 255.5 is stored as 255, and 255 / 511 is about 0.499, which the
// tolerance allows.
void ExpectSameCurve(const QnToneCurve& a, const QnToneCurve& b, const std::string& what) {
    // Must stop here on a mismatch, since the loop reads both curves by the count of the first.
    ASSERT_EQ(a.GetPointCount(), b.GetPointCount()) << what;
    for (int k = 0; k < a.GetPointCount(); ++k) {
        EXPECT_NEAR(a.GetPoint(k).x, b.GetPoint(k).x, 1.0 / 511) << what << " point " << k;
        EXPECT_NEAR(a.GetPoint(k).y, b.GetPoint(k).y, 1.0 / 511) << what << " point " << k;
    }
}

TEST(KPXVersionsTest, ThreeVersionsReadBackFieldByField) {
    fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(96, 64);
    SavedKpx kpx(recipe);
    ASSERT_NE(kpx.Before(), nullptr);
    MakeVersions(kpx.Before());
    ASSERT_TRUE(kpx.Save());
    QnKPX* after = kpx.After();
    ASSERT_EQ(after->GetVersionCount(), 3);
    EXPECT_EQ(after->GetCurrentVersion(), 1);
    EXPECT_FALSE(after->IsAsShotGenerated());
    EXPECT_EQ(after->GetSettingsFormat(), 257u);
    for (int32_t i = 0; i < 3; ++i) {
        const QnUserParameter& a = *kpx.Before()->GetVersion(i);
        const QnUserParameter& b = *after->GetVersion(i);
        const std::string what = "version " + std::to_string(i);
        // The loop goes through the engine's own table of member pointers, so an integer field
        // added there is tested without a change here. MakeVersions should then also give it
        // differing values, or the check proves little.
        for (const QnUserParameterField& f : QnUserParameter::IntegerFields()) {
            if (f.tag == 0) continue;  // not stored in a file
            EXPECT_EQ(a.*f.member, b.*f.member) << what << ": " << f.name;
        }
        // The rectangle, the shading, the curves and the texts are not single integer members, so
        // the table cannot reach them and they are compared one by one.
        EXPECT_EQ(a.CropRect, b.CropRect) << what;
        int32_t sa[3], sb[3];
        a.PeripheralIllumination.Get(&sa[0], &sa[1], &sa[2]);
        b.PeripheralIllumination.Get(&sb[0], &sb[1], &sb[2]);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(sa[k], sb[k]) << what << ": shading " << k;
        ExpectSameCurve(a.ToneCurve_R, b.ToneCurve_R, what + " red curve");
        ExpectSameCurve(a.ToneCurve_G, b.ToneCurve_G, what + " green curve");
        ExpectSameCurve(a.ToneCurve_B, b.ToneCurve_B, what + " blue curve");
        // MakeVersions does not touch the luminance curve, so this checks that an unedited curve
        // survives as well.
        ExpectSameCurve(a.ToneCurve_Y, b.ToneCurve_Y, what + " luminance curve");
        EXPECT_STREQ(a.VersionName, b.VersionName) << what;
        EXPECT_STREQ(a.VersionDate, b.VersionDate) << what;
    }
}

// Signed settings stored in 16 bits read back signed: the gray-point corners a version has not
// set (-1) and negative shading strengths.
TEST(KPXVersionsTest, NegativeSixteenBitSettingsReadBackSigned) {
    SavedKpx kpx(fixture::ReferenceKpxRecipe(96, 64));
    ASSERT_NE(kpx.Before(), nullptr);
    QnUserParameter& v = *kpx.Before()->GetVersion(kpx.Before()->GetCurrentVersion());
    // A positive corner is set next to the negative ones, so that a reader that got only one of
    // the signs right would still fail.
    v.GrayPointX0 = 12;
    v.GrayPointX2 = -1;
    v.GrayPointY2 = -1;
    v.GrayPointX3 = -1;
    v.GrayPointY3 = -1;
    v.PeripheralIllumination.Set(60, -100, -75);
    ASSERT_TRUE(kpx.Save());
    const QnUserParameter& b = *kpx.After()->GetVersion(kpx.After()->GetCurrentVersion());
    int32_t radius = 0, central = 0, peripheral = 0;
    b.PeripheralIllumination.Get(&radius, &central, &peripheral);
    // In 16 bits -100 is stored as 65436 and -1 as 65535. Those are the numbers that would come
    // back if the values were widened without their sign.
    EXPECT_EQ(central, -100);
    EXPECT_EQ(peripheral, -75);
    EXPECT_EQ(b.GrayPointX0, 12);
    EXPECT_EQ(b.GrayPointX2, -1);
    EXPECT_EQ(b.GrayPointY3, -1);
}

// The current-settings IFD carries the current version (here not the last one), with 0x8028
// holding the chroma strength and 0x8029 the edge setting.
TEST(KPXVersionsTest, CurrentSettingsIfdHoldsTheCurrentVersion) {
    SavedKpx kpx(fixture::ReferenceKpxRecipe(96, 64));
    ASSERT_NE(kpx.Before(), nullptr);
    MakeVersions(kpx.Before());
    ASSERT_TRUE(kpx.Save());
    // Declared before the accessor and the parser, the file is closed after both are gone. The
    // accessor works on the raw FILE pointer, which this object continues to own.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(kpx.Saved().c_str(), "rb"), &std::fclose);
    ASSERT_NE(file, nullptr);
    TIFFTagParser::TIFFSourceAccessorFILE accessor(file.get());
    TIFFTagParser::TIFF tiff;
    tiff.SetAccessor(&accessor);
    // The offset comes from the builder that wrote the file, so it is only meaningful after the
    // save.
    const uint32_t at = kpx.Builder().GetLayout().currentSettings;
    std::unique_ptr<TIFFTagParser::ITIFFIFD> ifd = tiff.GetIFD(at, 0);
    ASSERT_NE(ifd, nullptr);
    EXPECT_EQ(ifd->GetEntryCount(), 35u);
    // The index 1 is the version that MakeVersions made current. It is read from the source image,
    // so the written bytes are checked against what was asked for, not against what the engine
    // read back.
    const QnUserParameter& current = *kpx.Before()->GetVersion(1);
    EXPECT_EQ(static_cast<int32_t>(ifd->GetLong(0x8000, 0)), current.ColorModeByNum);
    EXPECT_EQ(ifd->GetSLong(0x8018, 0), current.Exposure);
    // For version 1 the chroma strength is -12 - 1 = -13 and the edge setting 11 + 1 = 12. The two
    // differ, so swapping the tags would fail both lines.
    EXPECT_EQ(ifd->GetSLong(0x8028, 0), current.nrChroma);
    EXPECT_EQ(ifd->GetSLong(0x8029, 0), current.nrEdge);
    EXPECT_EQ(ifd->GetSLong(0x8031, 0), -30);
    // Two points were added to a curve that already has two after Reset(). The tag holds one
    // number for each point, and index 1 is the x of the point at 0.5, 0.75.
    EXPECT_EQ(ifd->GetCount(0x9002), 4u);  // the blue curve's four points
    EXPECT_EQ(ifd->GetShort(0x9002, 1), 255);  // 0.5 x 511, truncated
}

}  // namespace
}  // namespace kpxtest
