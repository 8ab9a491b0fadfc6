/*
 * Checks which stages a development plan puts together, and in what order, for given image kinds,
 * qualities and settings. A fixture links a fake image, user settings and a transaction; a case
 * changes the settings or the image's record, builds a plan from the transaction and compares the
 * resulting stage list and total margin with the expected ones. Stages are identified by running
 * the stage table's factories and comparing dynamic types, so the last test, which holds the table
 * against the stage classes, supports the others.
 */
#include "quenor/core/QnPlans.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>
#include <string>
#include <vector>

#include "QnFakeImage.h"
#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/core/QnStageTable.h"
#include "quenor/core/QnTransaction.h"
#include "quenor/stages/QnLumaChromaNR.h"

namespace vexo_quenor {
namespace {

using K = QnStageKind;

// A fake image that answers one picture-style record for every style.
class RecordImage : public testing::QnFakeImage {
public:
    RecordImage() : QnFakeImage(640, 480) {}
    // The style argument is ignored. Clearing withRecord gives null instead, which is how a test
    // reaches the path where a raw plan has no record to build from.
    Property* GetProperty(color_mode) override { return withRecord ? &record : nullptr; }
    Property record;
    bool withRecord = true;
};

// Which table entry made a stage: recognised by the type its factory makes.
K KindOf(QnTask* task) {
    // Probes are built with null arguments, so a stage constructor must accept nulls. The first
    // matching type wins, so two table entries making the same type would both be reported as the
    // earlier one; StageTableIdsMatchTheStageClasses would then fail. Count stands for no match.
    for (int i = 0; i < static_cast<int>(K::Count); ++i) {
        QnTask* probe = QnGetStageInfo(static_cast<K>(i)).factory(nullptr, nullptr);
        // typeid gives the dynamic type here because it is applied to dereferenced objects of a
        // polymorphic class; comparing the pointers' own types would match every time.
        const bool same = typeid(*probe) == typeid(*task);
        delete probe;
        if (same) return static_cast<K>(i);
    }
    return K::Count;
}

// Turns the built stages into one string of class names, so that a failed comparison prints both
// plans in readable form and a wrong order shows up as well as a wrong stage. The overload below
// must use the same separator and trailing space.
std::string Names(TileDevelopment& plan) {
    std::string names;
    for (int i = 0; i < plan.GetStageCount(); ++i) {
        names += QnGetStageInfo(KindOf(plan.stages[i])).className;
        names += ' ';
    }
    return names;
}

std::string Names(const std::vector<K>& kinds) {
    std::string names;
    for (K k : kinds) {
        names += QnGetStageInfo(k).className;
        names += ' ';
    }
    return names;
}

// A transaction wired to a local image and local settings. Both are declared before the
// transaction and are therefore destroyed after it. Tests change the settings and the record
// between construction and Build, since the plan reads them when it is built.
struct Fixture {
    RecordImage image;
    QnUserParameter settings;
    QnTransaction transaction{0, kQnQualityFull, nullptr};
    Fixture() {
        transaction.request.image = &image;
        transaction.request.userParameter = &settings;
        // The settings are a member of this fixture, so the request must not be marked as their
        // owner.
        transaction.request.ownsParameter = 0;
        // The pattern (0, 1, 1, 2) leads the full plan to RawNR100011; the case with (1, 0, 2, 1)
        // gets RawNR011001 instead.
        image.record.cfaPattern[0] = 0;
        image.record.cfaPattern[1] = 1;
        image.record.cfaPattern[2] = 1;
        image.record.cfaPattern[3] = 2;
    }
    // A destructor's body runs before its members are destroyed, so the transaction is torn down
    // when its request no longer points at the settings.
    ~Fixture() { transaction.request.userParameter = nullptr; }
};

// Switches on the optional stages together. What appears still depends on the plan: the full one
// gains raw, luma and colour noise reduction, the half one has no luma step, and the rough one has
// none of the three.
void EverythingOn(Fixture& f) {
    f.settings.enableNR = 1;
    f.settings.AppliedNrGain = 3;
    f.settings.enableHVK = 1;
    f.settings.DistortionCorrection = 1;
    f.image.record.effectiveLook = kQnStyleSepia;
    f.image.record.ccnrCalibration.t794A = 1;
    f.settings.ToneCurve_Y.AddPoint(0.5, 0.6);
    f.settings.PeripheralIllumination.Set(80, 0, 30);
}

// The middle run of stages shared by the full, region and half plans. The rough plan uses the same
// order without SSCS and Sharpness, listed separately as roughCore.
const std::vector<K> kFullCore = {K::SSCS,      K::LinearMatrix, K::MainGamma, K::RGB2YCC, K::ChromaSuppres,
                                  K::Sharpness, K::YGamma,       K::Lut3D};

std::vector<K> Join(std::initializer_list<std::vector<K>> parts) {
    std::vector<K> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(QnPlans, CompositionRules) {
    struct Case {
        const char* name;
        int32_t kind, quality;
        std::function<void(Fixture&)> setup;
        std::vector<K> stages;
    };
    const std::vector<K> roughCore = {K::LinearMatrix, K::MainGamma, K::RGB2YCC,
                                      K::ChromaSuppres, K::YGamma,   K::Lut3D};
    const Case cases[] = {
        {"full defaults", kQnKindRaw, kQnQualityFull, [](Fixture&) {},
         Join({{K::TileDiv, K::Demosaic}, kFullCore, {K::RGBConversion}})},
        {"full everything", kQnKindRaw, kQnQualityFull, EverythingOn,
         Join({{K::TileDiv, K::RawNR100011, K::Demosaic, K::Dex, K::GeometricTransformCorrection},
               kFullCore,
               {K::YNR, K::Effect, K::RGBConversion, K::CCNRYCC, K::ToneCurve, K::ShadeCorrection}})},
        {"region is the full plan", kQnKindRaw, kQnQualityRegion, [](Fixture&) {},
         Join({{K::TileDiv, K::Demosaic}, kFullCore, {K::RGBConversion}})},
        {"NR set to 2 is off", kQnKindRaw, kQnQualityFull,
         [](Fixture& f) {
             // Sets enableNR to 1 first, and the next line overwrites it with 2. The gain and the
             // colour calibration stay on, so the missing RawNR100011, YNR and CCNRYCC are due to
             // enableNR alone.
             EverythingOn(f);
             f.settings.enableNR = 2;
         },
         Join({{K::TileDiv, K::Demosaic, K::Dex, K::GeometricTransformCorrection},
               kFullCore,
               {K::Effect, K::RGBConversion, K::ToneCurve, K::ShadeCorrection}})},
        {"NR on with gain 0: raw NR only", kQnKindRaw, kQnQualityFull,
         [](Fixture& f) { f.settings.enableNR = 1; },
         Join({{K::TileDiv, K::RawNR100011, K::Demosaic}, kFullCore, {K::RGBConversion}})},
        {"CFA (1, 0, 2, 1) picks the other raw NR", kQnKindRaw, kQnQualityFull,
         [](Fixture& f) {
             f.settings.enableNR = 1;
             const int32_t gbrg[4] = {1, 0, 2, 1};
             std::copy(gbrg, gbrg + 4, f.image.record.cfaPattern);
         },
         Join({{K::TileDiv, K::RawNR011001, K::Demosaic}, kFullCore, {K::RGBConversion}})},
        {"distortion 2 is off", kQnKindRaw, kQnQualityFull, [](Fixture& f) { f.settings.DistortionCorrection = 2; },
         Join({{K::TileDiv, K::Demosaic}, kFullCore, {K::RGBConversion}})},
        {"distortion -1 is on", kQnKindRaw, kQnQualityFull,
         [](Fixture& f) { f.settings.DistortionCorrection = -1; },
         Join({{K::TileDiv, K::Demosaic, K::GeometricTransformCorrection}, kFullCore, {K::RGBConversion}})},
        {"aberration alone adds geometry", kQnKindRaw, kQnQualityFull,
         [](Fixture& f) { f.settings.AberrationCorrection = 1; },
         Join({{K::TileDiv, K::Demosaic, K::GeometricTransformCorrection}, kFullCore, {K::RGBConversion}})},
        {"half with NR off keeps its raw NR", kQnKindRaw, kQnQualityHalf, [](Fixture&) {},
         Join({{K::TileDivHalf, K::RawNRHalf, K::DemosaicHalf}, kFullCore, {K::RGBConversion}})},
        {"half everything: no luma NR", kQnKindRaw, kQnQualityHalf, EverythingOn,
         Join({{K::TileDivHalf, K::RawNRHalf, K::DemosaicHalf, K::DexHalf, K::GeometricTransformCorrection},
               kFullCore,
               {K::Effect, K::RGBConversion, K::CCNRYCC, K::ToneCurve, K::ShadeCorrection}})},
        {"rough everything: no NR, SSCS or sharpening", kQnKindRaw, kQnQualityRough, EverythingOn,
         Join({{K::TileDivRough, K::DemosaicRough, K::DexRough, K::GeometricTransformCorrection},
               roughCore,
               {K::Effect, K::RGBConversion, K::ToneCurve, K::ShadeCorrection}})},
        {"JPEG ignores distortion", kQnKindJPEG, kQnQualityFull,
         [](Fixture& f) { f.settings.DistortionCorrection = 1; }, {K::TileDivNonRAW}},
        {"JPEG with rotation", kQnKindJPEG, kQnQualityHalf,
         [](Fixture& f) {
             // Half quality does not change the non-raw plan's first stage, which stays
             // TileDivNonRAW. A point in the red curve alone is enough to add the tone curve
             // stage.
             f.settings.RotationEnable = 1;
             f.settings.ToneCurve_R.AddPoint(0.2, 0.3);
         },
         {K::TileDivNonRAW, K::GeometricTransformCorrection, K::ToneCurve}},
        {"TIFF with shading", kQnKindTIFF, kQnQualityRough,
         [](Fixture& f) { f.settings.PeripheralIllumination.Set(80, 20, 0); },
         {K::TileDivNonRAW, K::ShadeCorrection}},
    };
    for (const Case& c : cases) {
        // A new fixture for each case keeps one case's settings out of the next.
        Fixture f;
        c.setup(f);
        TileDevelopment* plan = QnCreatePlan(c.kind, c.quality);
        ASSERT_NE(plan, nullptr) << c.name;
        EXPECT_EQ(plan->Build(&f.transaction), kQnOk) << c.name;
        EXPECT_EQ(Names(*plan), Names(c.stages)) << c.name;
        // The colour noise reduction's margin follows the record's block
        // size: 4 x 4 blocks in this fixture.
        int32_t margins = 0;
        // Adds up the margins independently of the plan. With full defaults only demosaic (16) and
        // sharpness (2) contribute, giving 18.
        for (K k : c.stages) margins += k == K::CCNRYCC ? QnCcnrMargin(4) : QnGetStageInfo(k).margin;
        EXPECT_EQ(plan->GetTotalMargin(), margins) << c.name;
        delete plan;
    }
}

TEST(QnPlans, FullPlanMarginsAndRemainingMargins) {
    Fixture f;
    EverythingOn(f);
    TileDevForKPXFull plan;
    ASSERT_EQ(plan.Build(&f.transaction), kQnOk);
    // Five stages up to geometry, the eight of kFullCore and six after them make 19.
    EXPECT_EQ(plan.GetStageCount(), 19);
    // Raw NR 16, demosaic 16, HVK 2, geometry 2, sharpness 2, luma NR 8 and
    // the colour NR's 26 for 4 x 4 blocks.
    EXPECT_EQ(plan.GetTotalMargin(), 72);
    EXPECT_EQ(plan.stages[0]->GetRemainingMargin(), 72) << "tile division sees every later margin";
    // A stage's remaining margin leaves out its own: after raw NR takes 16 of the 72, 56 are left
    // for the stages behind it. The last stage therefore has 0.
    EXPECT_EQ(plan.stages[1]->GetRemainingMargin(), 56);
    EXPECT_EQ(plan.stages[18]->GetRemainingMargin(), 0);
    // Rebuilding replaces the list instead of appending to it.
    ASSERT_EQ(plan.Build(&f.transaction), kQnOk);
    EXPECT_EQ(plan.GetStageCount(), 19);
    EXPECT_EQ(plan.GetTotalMargin(), 72);
    // 8 x 8 colour NR blocks reach twice as far.
    f.image.record.ccnrCalibration.t795E = 1;
    ASSERT_EQ(plan.Build(&f.transaction), kQnOk);
    // The colour NR's share grows from 26 to 52, so the total is 72 - 26 + 52 = 98.
    EXPECT_EQ(plan.GetTotalMargin(), 98);
    // The non-raw plan leaves remaining margins alone.
    TileDevForNonKPX jpeg;
    f.settings.RotationEnable = 1;
    ASSERT_EQ(jpeg.Build(&f.transaction), kQnOk);
    // Geometry follows tile division here and has a margin of 2, yet the first stage still reports
    // 0, unlike in the raw plans.
    EXPECT_EQ(jpeg.stages[0]->GetRemainingMargin(), 0);
}

TEST(QnPlans, ChoiceAndMissingInputs) {
    EXPECT_EQ(QnCreatePlan(kQnKindRaw, 5), nullptr);
    EXPECT_EQ(QnCreatePlan(0x4000, kQnQualityFull), nullptr);
    // No result is asserted for this quality; deleting is valid for a plan and for null alike.
    delete QnCreatePlan(kQnKindTIFF, 9);

    Fixture f;
    f.image.withRecord = false;
    for (int quality : {kQnQualityFull, kQnQualityHalf, kQnQualityRough}) {
        TileDevelopment* plan = QnCreatePlan(kQnKindRaw, quality);
        EXPECT_EQ(plan->Build(&f.transaction), kQnErrMissingObject);
        // A failed Build must leave an empty list, not the stages added before the record was
        // found missing.
        EXPECT_EQ(plan->GetStageCount(), 0);
        EXPECT_EQ(plan->Build(nullptr), kQnErrMissingObject);
        delete plan;
    }
    TileDevForNonKPX jpeg;
    EXPECT_EQ(jpeg.Build(&f.transaction), kQnOk) << "JPEG and TIFF need no record";
    EXPECT_EQ(jpeg.Build(nullptr), kQnErrMissingObject);
}

TEST(QnPlans, StageTableIdsMatchTheStageClasses) {
    for (int i = 0; i < static_cast<int>(K::Count); ++i) {
        const QnStageInfo& info = QnGetStageInfo(static_cast<K>(i));
        // The table is indexed by casting the kind to an integer, so an entry out of enum order
        // would return another stage's data.
        EXPECT_EQ(static_cast<int>(info.kind), i);
        QnTask* task = info.factory(nullptr, nullptr);
        ASSERT_NE(task, nullptr) << info.className;
        EXPECT_EQ(task->GetStageId(), info.stageId) << info.className;
        EXPECT_EQ(task->GetMargin(), info.margin) << info.className;
        // The round trip through KindOf proves that this entry's type is not already made by an
        // earlier one, which the plan comparisons rely on.
        EXPECT_EQ(KindOf(task), info.kind) << info.className;
        delete task;
    }
}

}  // namespace
}  // namespace vexo_quenor
