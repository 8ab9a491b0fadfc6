// The real plans inside a transaction, driven by hand: the test plays the
// dispatcher and the executor, so every step is deterministic.

#include <gtest/gtest.h>

#include "quenor/api/QnUserParameter.h"
#include "quenor/core/QnExecutor.h"
#include "quenor/core/QnPipelineFactory.h"
#include "quenor/core/QnPlans.h"
#include "quenor/core/QnTransaction.h"
#include "tests/quenor/QnEngineFakes.h"
#include "tests/quenor/QnFakeImage.h"

namespace vexo_quenor {
namespace {

// Plans from the engine's plan choice; no raw parameter or preprocess stage.
class PlanFactory : public QnPipelineFactory {
public:
    PlanFactory() { QnSetPipelineFactory(this); }
    ~PlanFactory() override { QnSetPipelineFactory(nullptr); }
    TileDevelopment* CreatePlan(int32_t kind, int32_t quality) override { return QnCreatePlan(kind, quality); }
    QnTask* CreatePreprocessTask(QnTransaction*, TileDevelopment*) override { return nullptr; }
    error CreateParameter(QnTransaction*, QnParameter** parameter) override {
        *parameter = nullptr;
        return kQnErrMissingObject;
    }
    void DestroyParameter(QnParameter*) override {}
};

TEST(QnPlanPipeline, AFailedStageEndsTheUnitAndTheTransaction) {
    PlanFactory factory;
    testing::Journal journal;
    testing::RecordingCallback callback(&journal);
    testing::QnFakeImage image(64, 48);
    image.withPlane = false;  // the unit has no pixels to divide
    QnUserParameter settings;
    settings.ToneCurve_Y.AddPoint(0.5, 0.7);
    QnTransactionManager manager;
    manager.Attach(nullptr);

    QnDevelopRequest request;
    request.image = &image;
    request.userParameter = &settings;
    request.callback = &callback;
    request.mode = int32_t{kQnKindJPEG} | kQnQualityFull;
    int id = -1;
    ASSERT_EQ(manager.Submit(&request, &id), kQnOk);

    // JPEG plan: tile division, then the tone curve. Tile division finds no
    // source pixels, so it fails and the tone curve never runs on the
    // missing planes.
    int stagesRun = 0;
    for (;;) {
        QnTaskRecord record;
        manager.NextTask(&record);
        if (record.task == nullptr) break;
        ASSERT_NE(record.task->GetStageId(), kQnStageToneCurve);
        record.unit->stage.store(record.task->GetStageId());
        record.unit->ready.store(0);
        QnExecutor::RunStage(record.task, record.unit, record.request);
        ASSERT_LT(++stagesRun, 10);
    }
    EXPECT_EQ(stagesRun, 1);
    EXPECT_EQ(journal.Count('E'), 1);
    EXPECT_EQ(journal.Count('T'), 0);
    EXPECT_FALSE(manager.Contains(id));
}

}  // namespace
}  // namespace vexo_quenor
