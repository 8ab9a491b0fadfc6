/*
 * Checks how a plan picks the next stage for a work unit, what Finish and CheckCancel do to a unit
 * that succeeds, fails or is cancelled, and how two pixel stages treat an 8 x 8 unit. The tests
 * drive one unit by hand: they store a stage id and a ready flag in it, then call NextTask,
 * Finish, CheckCancel or Run directly, with no worker threads. A Fixture ties image, settings,
 * callback, transaction, plan and unit together. The callback's tile count shows whether a result
 * was delivered.
 */
#include "quenor/core/QnTask.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "QnFakeImage.h"
#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnPlans.h"
#include "quenor/core/QnStageTable.h"
#include "quenor/core/QnTransaction.h"
#include "quenor/stages/QnTaskShadeCorrection.h"
#include "quenor/stages/QnTaskToneCurve.h"

namespace vexo_quenor {
namespace {

class RecordImage : public testing::QnFakeImage {
public:
    RecordImage() : QnFakeImage(64, 48) {}
    Property* GetProperty(color_mode) override { return &record; }
    Property record;
};

// Counts calls and ignores their arguments; the tests read tiles to tell a delivered unit from one
// that was stopped.
class CountingCallback : public IQnRendererCallback {
public:
    void TileDone(int, int, QnPlanarSet*, QnRectT<int>*, QnRectT<int>*) override { ++tiles; }
    void Progress(int, int, double) override { ++progress; }
    void Error(int, int, int) override {}
    int tiles = 0;
    int progress = 0;
};

// The request holds raw pointers to the first three members, so the order matters: unit, plan and
// transaction are declared last and are therefore destroyed first, while image, settings and
// callback still exist.
struct Fixture {
    RecordImage image;
    QnUserParameter settings;
    CountingCallback callback;
    QnTransaction transaction{7, kQnQualityFull, nullptr};
    TileDevForKPXFull plan;
    QnWorkUnit unit;

    Fixture() {
        transaction.request.image = &image;
        transaction.request.userParameter = &settings;
        transaction.request.callback = &callback;
        transaction.request.mode = int32_t{kQnKindRaw} | kQnQualityFull;
        settings.ToneCurve_Y.AddPoint(0.5, 0.7);  // last stage: the tone curve
        EXPECT_EQ(plan.Build(&transaction), kQnOk);
        unit.region = QnRectT<int>(0, 0, 8, 8);
        unit.planes = new QnPlanarSet;
        EXPECT_EQ(unit.planes->Allocate(1, 8, 8), kQnOk);
        unit.dataRect = QnRectT<int>(0, 0, 8, 8);
    }
    // Runs before the members are destroyed, so the transaction's destructor finds null here and
    // not the address of settings, which the fixture itself owns.
    ~Fixture() { transaction.request.userParameter = nullptr; }

    // Puts the unit into a given state, the id of the stage last run plus the ready flag, and
    // returns the plan's choice. Null means there is nothing to run.
    QnTask* Next(int32_t stage, int32_t ready = 1) {
        unit.stage.store(stage);
        unit.ready.store(ready);
        QnTaskRecord record;
        record.unit = &unit;
        plan.NextTask(&record);
        return record.task;
    }
    QnTask* Last() { return plan.stages[plan.GetStageCount() - 1]; }
};

TEST(QnTaskBase, NextTaskWalksThePlanByStageId) {
    Fixture f;
    ASSERT_GT(f.plan.GetStageCount(), 4);
    EXPECT_EQ(f.Next(kQnStageReady), f.plan.stages[0]);
    EXPECT_EQ(f.Next(kQnStagePreprocess), f.plan.stages[0]);
    // The id of one stage leads to its successor in the list, here from index 2 to index 3.
    EXPECT_EQ(f.Next(f.plan.stages[2]->GetStageId()), f.plan.stages[3]);
    EXPECT_EQ(f.Next(kQnStageFinished), nullptr);
    EXPECT_EQ(f.Next(kQnStageCancelled), nullptr);
    EXPECT_EQ(f.Next(kQnStageReady, 0), nullptr) << "a stage is running on it";
    EXPECT_EQ(f.Next(f.Last()->GetStageId()), nullptr);
    // The null results above are normal ends, so they must neither fail the unit nor cancel the
    // transaction.
    EXPECT_FALSE(f.unit.failed.load());
    EXPECT_FALSE(f.transaction.IsCancelRequested());
    EXPECT_TRUE(f.plan.IsLast(f.Last()));
    EXPECT_FALSE(f.plan.IsLast(f.plan.stages[0]));
    EXPECT_FALSE(f.plan.IsLast(nullptr));
}

TEST(QnTaskBase, UnknownStageIdFailsTheTransactionInsteadOfHanging) {
    Fixture f;
    EXPECT_EQ(f.Next(kQnStageEffect), nullptr);  // not in this plan
    EXPECT_TRUE(f.unit.failed.load());
    EXPECT_EQ(f.unit.stage.load(), kQnStageCancelled);
    // The unit stays ready although it failed, so it does not look like one that a stage is still
    // working on.
    EXPECT_EQ(f.unit.ready.load(), 1);
    EXPECT_TRUE(f.transaction.IsCancelRequested());
}

TEST(QnTaskBase, FinishDeliversAfterTheLastStageOnly) {
    Fixture f;
    QnTask* middle = f.plan.stages[1];
    f.unit.stage.store(middle->GetStageId());
    f.unit.ready.store(0);
    EXPECT_EQ(middle->Finish(&f.unit, &f.transaction.request), kQnOk);
    // A middle stage leaves its own id in the unit, because NextTask needs it to find the
    // successor; setting ready back to 1 hands the unit on.
    EXPECT_EQ(f.unit.stage.load(), middle->GetStageId());
    EXPECT_EQ(f.unit.ready.load(), 1);
    EXPECT_EQ(f.unit.stepsDone.load(), 1);
    EXPECT_EQ(f.callback.tiles, 0);

    f.unit.stage.store(f.Last()->GetStageId());
    EXPECT_EQ(f.Last()->Finish(&f.unit, &f.transaction.request), kQnOk);
    EXPECT_EQ(f.unit.stage.load(), kQnStageFinished);
    EXPECT_EQ(f.callback.tiles, 1);
    EXPECT_EQ(f.unit.planes->GetPlane(0), nullptr) << "planes released after delivery";
    EXPECT_EQ(middle->Finish(nullptr, nullptr), kQnErrMissingObject);
}

TEST(QnTaskBase, FailedStageStopsItsUnitWithoutDelivery) {
    // Both positions are tried because the last stage is the one that would otherwise deliver.
    for (bool lastStage : {false, true}) {
        Fixture f;
        QnTask* stage = lastStage ? f.Last() : f.plan.stages[1];
        f.unit.stage.store(stage->GetStageId());
        f.unit.ready.store(0);
        f.unit.failed.store(true);
        // Finish itself succeeds for a failed unit; the failure shows in the unit's stage, and the
        // planes are released without a callback.
        EXPECT_EQ(stage->Finish(&f.unit, &f.transaction.request), kQnOk);
        EXPECT_EQ(f.unit.stage.load(), kQnStageCancelled);
        EXPECT_EQ(f.unit.ready.load(), 1);
        EXPECT_EQ(f.callback.tiles, 0);
        EXPECT_EQ(f.unit.planes->GetPlane(0), nullptr);
        EXPECT_EQ(f.Next(kQnStageCancelled), nullptr) << "no later stage runs";
    }
}

TEST(QnTaskBase, CancelMarksTheUnit) {
    Fixture f;
    QnTask* stage = f.plan.stages[1];
    EXPECT_EQ(stage->CheckCancel(&f.unit), kQnOk);
    EXPECT_FALSE(stage->IsCancelled());
    f.transaction.cancelRequested.store(1);
    EXPECT_TRUE(stage->IsCancelled());
    EXPECT_EQ(stage->CheckCancel(&f.unit), kQnErrCancelled);
    EXPECT_EQ(f.unit.stage.load(), kQnStageCancelled);

    // A cancelled transaction's last stage does not deliver.
    f.unit.stage.store(f.Last()->GetStageId());
    EXPECT_EQ(f.Last()->Finish(&f.unit, &f.transaction.request), kQnOk);
    EXPECT_EQ(f.callback.tiles, 0);
    // A failed unit ends as cancelled, but this one ends as finished; the tile count of 0 shows
    // that nothing was delivered.
    EXPECT_EQ(f.unit.stage.load(), kQnStageFinished);

    // A stage made without a transaction counts as cancelled and never stops a unit.
    std::unique_ptr<QnTask> orphan(QnCreateTaskDemosaic(nullptr, nullptr));
    EXPECT_TRUE(orphan->IsCancelled());
    EXPECT_EQ(orphan->CheckCancel(&f.unit), kQnOk);
}

TEST(QnTaskBase, StageListIsCappedAt64) {
    TileDevForNonKPX plan;
    for (int i = 0; i < TileDevelopment::kMaxStages; ++i)
        ASSERT_EQ(QnAppendStage(&plan, nullptr, QnStageKind::Sharpness), kQnOk);
    EXPECT_EQ(QnAppendStage(&plan, nullptr, QnStageKind::Sharpness), kQnErrNoMemory);
    EXPECT_EQ(plan.GetStageCount(), 64);
    // Each of the 64 stages adds a margin of 2, and the refused 65th adds nothing.
    EXPECT_EQ(plan.GetTotalMargin(), 128);
}

// Fills the unit's three planes with a mid-grey ramp.
void FillRamp(QnWorkUnit& unit) {
    // Position and plane can be read from the value: green at (3, 3) is 4000 + 300 + 30 + 7 =
    // 4337, and green at (0, 0) is 4007.
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) unit.planes->GetPlane(p)->Row(y)[x] = uint16_t(4000 + 100 * x + 10 * y + p * 7);
}

TEST(QnTaskBase, ToneCurveStageWorksInsideDataRect) {
    Fixture f;
    FillRamp(f.unit);
    f.settings.ToneCurve_Y.GetTable(QnToneCurve::kTableEntries);
    // Leaves a border around the work area, so that (0, 0) lies outside it and (3, 3) inside.
    f.unit.dataRect = QnRectT<int>(2, 2, 6, 6);
    QnTaskToneCurve stage(&f.transaction, &f.plan);
    EXPECT_EQ(stage.Run(&f.unit, &f.transaction.request), kQnOk);
    QnPlanar* green = f.unit.planes->GetPlane(1);
    EXPECT_EQ(green->Row(0)[0], 4007) << "outside dataRect: unchanged";
    EXPECT_GT(green->Row(3)[3], 4007 + 330) << "inside: lifted by the curve";

    f.unit.planes->Release();
    EXPECT_EQ(stage.Run(&f.unit, &f.transaction.request), kQnErrNoSource);
}

TEST(QnTaskBase, ShadingStageNeutralAtZeroAndSafeAtFullStrength) {
    Fixture f;
    FillRamp(f.unit);
    QnTaskShadeCorrection stage(&f.transaction, &f.plan);
    // A copy, since Run changes the planes in place. The first run must leave this row alone, so
    // the copy also serves as the starting point for the second run.
    std::vector<uint16_t> before(f.unit.planes->GetPlane(1)->Row(0), f.unit.planes->GetPlane(1)->Row(0) + 8);
    EXPECT_EQ(stage.Run(&f.unit, &f.transaction.request), kQnOk);
    EXPECT_EQ(std::vector<uint16_t>(f.unit.planes->GetPlane(1)->Row(0), f.unit.planes->GetPlane(1)->Row(0) + 8),
              before);

    // The unit covers the image's top-left corner, where the falloff is 0.
    f.settings.PeripheralIllumination.Set(80, 0, 100);
    f.transaction.request.mode = int32_t{kQnKindRaw} | kQnQualityFull;
    EXPECT_EQ(stage.Run(&f.unit, &f.transaction.request), kQnOk);
    EXPECT_EQ(f.unit.planes->GetPlane(1)->Row(0)[0], before[0]);
    EXPECT_GT(f.unit.planes->GetPlane(1)->Row(0)[7], before[7]);
    // 16383 is the largest 14-bit value, and brightening must not push a sample past it.
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_LE(f.unit.planes->GetPlane(p)->Row(y)[x], 16383);
}

}  // namespace
}  // namespace vexo_quenor
