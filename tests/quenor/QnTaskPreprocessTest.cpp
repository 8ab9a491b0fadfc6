/*
 * Exercises the stage that builds a raw develop's colour parameter before the units enter their
 * plan. The first tests call CheckCancel, Run and Finish by hand on a transaction with no engine
 * behind it, and read the result from the transaction's preprocessState and cancel flag and from
 * the unit's stage and ready. The next group goes through QnDevelop and QnWait with a replacement
 * factory, whose plan stages count units arriving without a built mainLut. The last tests question
 * the default factory directly, then run its real plans on a small synthetic raw image.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnLut.h"
#include "quenor/colour/QnParameter.h"
#include "quenor/core/QnPipelineFactory.h"
#include "quenor/core/QnPlans.h"
#include "quenor/core/QnTransaction.h"
#include "quenor/stages/QnTaskPreprocess.h"
#include "tests/quenor/QnColourFixtures.h"
#include "tests/quenor/QnEngineFakes.h"

namespace vexo_quenor {
namespace {

using testing::QnRecordImage;

// A transaction with units, set up by hand (no manager, no executors).
struct Bench {
    // Members are destroyed in reverse order: the task goes before the transaction it points to,
    // and the image before the record it reads.
    std::unique_ptr<Property> record = testing::ReferenceProperty();
    QnRecordImage image{record.get()};
    QnUserParameter user;
    std::unique_ptr<QnTransaction> transaction;
    std::unique_ptr<QnTaskPreprocess> task;

    explicit Bench(bool withHeader, int units = 3) {
        transaction = std::make_unique<QnTransaction>(7, kQnQualityFull, nullptr);
        transaction->request.image = &image;
        transaction->request.userParameter = &user;
        transaction->request.mode = kQnKindRaw | kQnQualityFull;
        transaction->parameter = new QnParameter;
        if (withHeader) {
            EXPECT_EQ(transaction->parameter->SetHeader(&image, &user), kQnOk);
        }
        for (int i = 0; i < units; ++i) {
            auto* unit = new QnWorkUnit;
            // All units share the transaction's one parameter, so a build done through the first
            // unit serves the others too.
            unit->parameter = transaction->parameter;
            unit->stage.store(kQnStageReady);
            transaction->units.push_back(unit);
        }
        task = std::make_unique<QnTaskPreprocess>(transaction.get(), nullptr);
    }
    // Runs before the members are destroyed, so the transaction is torn down with both pointers
    // already null.
    ~Bench() {
        // The request copy does not own these.
        transaction->request.image = nullptr;
        transaction->request.userParameter = nullptr;
    }
    // What the dispatcher does when it hands the preprocess out.
    QnWorkUnit* HandOut() {
        QnTaskRecord record;
        transaction->SelectTask(&record);
        EXPECT_EQ(record.task, nullptr);  // no plan: the preprocess is handed out only with one
        QnWorkUnit* unit = transaction->units[0];
        // Without a plan SelectTask changes nothing useful here, so the running state is set by
        // hand. Ready goes to 0 to hold the unit back until the stage sets it to 1 again.
        transaction->preprocessState.store(QnTransaction::kPreprocessRunning);
        unit->stage.store(kQnStagePreprocess);
        unit->ready.store(0);
        return unit;
    }
};

TEST(QnTaskPreprocessTest, BuildsTheParameterOnceAndLetsTheUnitsGo) {
    Bench b(true);
    EXPECT_EQ(b.task->GetStageId(), kQnStagePreprocess);
    EXPECT_EQ(b.task->GetMargin(), 0);
    QnWorkUnit* unit = b.HandOut();
    ASSERT_EQ(b.task->CheckCancel(unit), kQnOk);
    ASSERT_EQ(b.task->Run(unit, &b.transaction->request), kQnOk);
    EXPECT_NE(b.transaction->parameter->mainLut, nullptr);
    // Run itself publishes the done state and makes the unit ready, before Finish is called.
    EXPECT_EQ(b.transaction->preprocessState.load(), QnTransaction::kPreprocessDone);
    EXPECT_EQ(unit->ready.load(), 1);
    ASSERT_EQ(b.task->Finish(unit, &b.transaction->request), kQnOk);
    // Neither a step nor a delivery: the unit enters the plan next.
    EXPECT_EQ(unit->stepsDone.load(), 0);
    // The stage value must stay at the preprocess id, because the plan looks at it to pick the
    // unit's first stage.
    EXPECT_EQ(unit->stage.load(), kQnStagePreprocess);
    EXPECT_FALSE(b.transaction->IsCancelRequested());
}

// A failing build has to raise the transaction's cancel itself. The state still becomes done,
// which therefore means "over", not "succeeded"; the cancel flag and the unit's stage tell the two
// apart.
TEST(QnTaskPreprocessTest, FailedBuildStopsTheTransaction) {
    Bench b(false);  // no header: the build has no record to work from
    QnWorkUnit* unit = b.HandOut();
    ASSERT_EQ(b.task->CheckCancel(unit), kQnOk);
    EXPECT_EQ(b.task->Run(unit, &b.transaction->request), kQnErrMissingObject);
    EXPECT_TRUE(b.transaction->IsCancelRequested());
    EXPECT_EQ(b.transaction->preprocessState.load(), QnTransaction::kPreprocessDone);
    EXPECT_EQ(unit->stage.load(), kQnStageCancelled);
    // Finish reports no second error and must not overwrite the cancelled stage that Run left.
    EXPECT_EQ(b.task->Finish(unit, &b.transaction->request), kQnOk);
    EXPECT_EQ(unit->stage.load(), kQnStageCancelled);
}

// When the cancel is seen before Run, CheckCancel has to do the release that Run would have done:
// mark the unit cancelled, make it ready and set the state to done.
TEST(QnTaskPreprocessTest, CancelBeforeTheBuildReleasesTheUnits) {
    Bench b(true);
    QnWorkUnit* unit = b.HandOut();
    b.transaction->cancelRequested.store(1);
    EXPECT_EQ(b.task->CheckCancel(unit), kQnErrCancelled);
    EXPECT_EQ(unit->stage.load(), kQnStageCancelled);
    EXPECT_EQ(unit->ready.load(), 1);
    EXPECT_EQ(b.transaction->preprocessState.load(), QnTransaction::kPreprocessDone);
    EXPECT_EQ(b.transaction->parameter->mainLut, nullptr);  // never built
}

TEST(QnTaskPreprocessTest, CancelDuringTheRunMarksTheUnit) {
    Bench b(true);
    QnWorkUnit* unit = b.HandOut();
    ASSERT_EQ(b.task->CheckCancel(unit), kQnOk);
    b.transaction->cancelRequested.store(1);
    // A cancel raised between CheckCancel and Run is not an error, so Run returns kQnOk and the
    // outcome shows only in the unit's stage. Whether the parameter was built is left unchecked.
    EXPECT_EQ(b.task->Run(unit, &b.transaction->request), kQnOk);
    EXPECT_EQ(unit->stage.load(), kQnStageCancelled);
    EXPECT_EQ(b.transaction->preprocessState.load(), QnTransaction::kPreprocessDone);
}

// ---------------------------------------------------------------------------
// Through the engine: the real preprocess stage and parameter, a fake plan.

// A fake stage that also records whether the parameter was complete when it ran.
class ProbeStage : public testing::FakeStage {
public:
    ProbeStage(QnTransaction* t, TileDevelopment* p, int32_t id, testing::FakeSettings* s,
               std::atomic<int>* unbuilt)
        : FakeStage(t, p, id, s), unbuilt_(unbuilt) {}
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override {
        // Looked at before the base class does its work. A unit with no parameter at all is not
        // counted, only one whose parameter lacks its table.
        if (unit->parameter != nullptr && unit->parameter->mainLut == nullptr)
            unbuilt_->fetch_add(1);
        return FakeStage::Run(unit, request);
    }

private:
    std::atomic<int>* unbuilt_;
};

class ProbePlan : public TileDevelopment {
public:
    ProbePlan(testing::FakeSettings* s, std::atomic<int>* unbuilt) : s_(s), unbuilt_(unbuilt) {}
    error Build(QnTransaction* t) override {
        // Drops earlier stages so that building the same plan twice would still leave two.
        Clear();
        for (int i = 0; i < 2; ++i)
            AddStage(new ProbeStage(t, this, kQnStageTileDiv + i, s_, unbuilt_));
        return kQnOk;
    }

private:
    testing::FakeSettings* s_;
    std::atomic<int>* unbuilt_;
};

class ColourFactory : public QnPipelineFactory {
public:
    // Installs itself as the global factory for its own lifetime. The tests declare it after
    // EngineRun, so it is removed before QnTerminate, and a started develop must be waited for
    // first because its stages point at the unbuilt counter.
    explicit ColourFactory(testing::FakeSettings* s) : s_(s) { QnSetPipelineFactory(this); }
    ~ColourFactory() override { QnSetPipelineFactory(nullptr); }
    // Kind and quality are ignored, so raw and JPEG requests get the same two probe stages.
    TileDevelopment* CreatePlan(int32_t, int32_t) override { return new ProbePlan(s_, &unbuilt); }
    QnTask* CreatePreprocessTask(QnTransaction* t, TileDevelopment* plan) override {
        // Forwarded to the default factory so that the real preprocess stage is what runs.
        return QnDefaultPipelineFactory()->CreatePreprocessTask(t, plan);
    }
    error CreateParameter(QnTransaction* t, QnParameter** parameter) override {
        const error code = QnDefaultPipelineFactory()->CreateParameter(t, parameter);
        // Counts calls, including those where the default factory fails.
        parameters.fetch_add(1);
        // A header whose record went missing: the build cannot succeed.
        if (code == kQnOk && breakBuild) (*parameter)->property = nullptr;
        return code;
    }
    void DestroyParameter(QnParameter* parameter) override {
        QnDefaultPipelineFactory()->DestroyParameter(parameter);
    }

    // Read when the parameter is created, so a test must set it before starting the develop.
    bool breakBuild = false;
    std::atomic<int> unbuilt{0};
    std::atomic<int> parameters{0};

private:
    testing::FakeSettings* s_;
};

struct EngineRun {
    // Declared first because the callback and the settings hold its address.
    testing::Journal journal;
    testing::RecordingCallback callback{&journal};
    testing::FakeSettings settings;

    EngineRun() {
        settings.journal = &journal;
        EXPECT_EQ(QnInitialize(), kQnOk);
    }
    // The engine stops here, before the members go, while the journal and callback it reports to
    // still exist.
    ~EngineRun() { QnTerminate(); }

    int Develop(IQnImage* image, int32_t mode, QnUserParameter* user) {
        QnDevelopRequest request;
        request.image = image;
        request.userParameter = user;
        request.callback = &callback;
        request.mode = mode;
        request.tileSelector = 1;
        int id = -1;
        EXPECT_EQ(QnDevelop(&request, &id), kQnOk);
        // QnWait gives kQnOk even when a stage failed; such an error reaches the test only through
        // the callback, as an 'E' entry in the journal.
        EXPECT_EQ(QnWait(id), kQnOk);
        return id;
    }
};

TEST(QnPreprocessEngineTest, RawDevelopBuildsTheParameterBeforeAnyStage) {
    EngineRun run;
    ColourFactory factory(&run.settings);
    auto record = testing::ReferenceProperty();
    QnRecordImage image(record.get(), 1024 + 40, 1024 + 20);  // four units
    QnUserParameter user;
    run.Develop(&image, kQnKindRaw | kQnQualityFull, &user);
    EXPECT_EQ(run.journal.Count('E'), 0);
    EXPECT_EQ(run.journal.Count('T'), 4);
    // Four units times the two probe stages.
    EXPECT_EQ(run.journal.Count('S'), 8);
    EXPECT_EQ(factory.unbuilt.load(), 0);
    // One parameter is made for the whole transaction, not one per unit.
    EXPECT_EQ(factory.parameters.load(), 1);
}

TEST(QnPreprocessEngineTest, FailedBuildReportsTheErrorAndDeliversNothing) {
    EngineRun run;
    ColourFactory factory(&run.settings);
    factory.breakBuild = true;
    auto record = testing::ReferenceProperty();
    QnRecordImage image(record.get(), 1024 + 40, 1024 + 20);
    QnUserParameter user;
    run.Develop(&image, kQnKindRaw | kQnQualityFull, &user);
    const auto errors = run.journal.Of('E');
    // One error for the transaction, not one for each of its four units. The assert also guards
    // the index below.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, kQnErrMissingObject);
    EXPECT_EQ(run.journal.Count('T'), 0);
    EXPECT_EQ(run.journal.Count('S'), 0);
}

TEST(QnPreprocessEngineTest, RawImageWithoutRecordIsRefused) {
    EngineRun run;
    ColourFactory factory(&run.settings);
    QnRecordImage image(nullptr);
    QnUserParameter user;
    QnDevelopRequest request;
    request.image = &image;
    request.userParameter = &user;
    request.callback = &run.callback;
    request.mode = kQnKindRaw | kQnQualityFull;
    int id = -1;
    // Refused by QnDevelop itself, unlike the broken build above, so there is no transaction to
    // wait for.
    EXPECT_EQ(QnDevelop(&request, &id), kQnErrMissingObject);
}

TEST(QnPreprocessEngineTest, JpegDevelopsWithoutPreprocess) {
    EngineRun run;
    ColourFactory factory(&run.settings);
    testing::QnFakeImage image(300, 200);
    image.formatCode = kQnFormatJPEG;
    QnUserParameter user;
    run.Develop(&image, kQnKindJPEG | kQnQualityFull, &user);
    // No parameter is created for a JPEG, so the probe stages see a null one and the single unit
    // is delivered without a build.
    EXPECT_EQ(factory.parameters.load(), 0);
    EXPECT_EQ(run.journal.Count('E'), 0);
    EXPECT_EQ(run.journal.Count('T'), 1);
}

// ---------------------------------------------------------------------------
// The engine's own factory.

TEST(QnEnginePipelineFactoryTest, MakesThePlansThePreprocessAndTheParameter) {
    QnPipelineFactory* factory = QnDefaultPipelineFactory();
    struct Case {
        int32_t kind, quality;
        bool plan;
    };
    // Raw with quality 9 and kind 0x4000 must give null rather than some fallback plan, while TIFF
    // gets a plan even with quality 7.
    for (const Case c :
         {Case{kQnKindRaw, kQnQualityFull, true}, Case{kQnKindRaw, kQnQualityRough, true},
          Case{kQnKindJPEG, kQnQualityFull, true}, Case{kQnKindTIFF, 7, true},
          Case{kQnKindRaw, 9, false}, Case{0x4000, kQnQualityFull, false}}) {
        std::unique_ptr<TileDevelopment> plan(factory->CreatePlan(c.kind, c.quality));
        EXPECT_EQ(plan != nullptr, c.plan) << c.kind << " " << c.quality;
    }
    std::unique_ptr<TileDevelopment> jpeg(factory->CreatePlan(kQnKindJPEG, kQnQualityFull));
    // The cast of a null pointer is null, so this also fails if no plan was made.
    EXPECT_NE(dynamic_cast<TileDevForNonKPX*>(jpeg.get()), nullptr);

    std::unique_ptr<QnTask> preprocess(factory->CreatePreprocessTask(nullptr, nullptr));
    ASSERT_NE(preprocess, nullptr);
    EXPECT_EQ(preprocess->GetStageId(), kQnStagePreprocess);

    auto record = testing::ReferenceProperty();
    QnRecordImage image(record.get());
    QnUserParameter user;
    QnTransaction transaction(1, kQnQualityFull, nullptr);
    transaction.request.image = &image;
    transaction.request.userParameter = &user;
    QnParameter* parameter = nullptr;
    EXPECT_EQ(factory->CreateParameter(&transaction, &parameter), kQnOk);
    ASSERT_NE(parameter, nullptr);
    // The parameter borrows the record by address. The unique_ptr above still owns it, so
    // DestroyParameter must leave it alone.
    EXPECT_EQ(parameter->property, record.get());
    factory->DestroyParameter(parameter);
    transaction.request.image = nullptr;
    transaction.request.userParameter = nullptr;
}

}  // namespace
}  // namespace vexo_quenor

namespace vexo_quenor {
namespace {

// The engine's own pipeline end to end on the reference camera: every stage
// of the default full and rough plans runs and each unit delivers a tile. (The
// half plan always carries the half-size raw noise reduction.)
TEST(QnEngineDefaultPipelineTest, ReferenceRawDevelopsThroughTheColourStages) {
    for (int32_t quality : {kQnQualityFull, kQnQualityRough}) {
        SCOPED_TRACE(quality);
        testing::Journal journal;
        testing::RecordingCallback callback(&journal);
        // The engine is started and stopped in each pass, so the two qualities share no engine
        // run.
        ASSERT_EQ(QnInitialize(), kQnOk);
        auto record = testing::ReferenceProperty();
        QnRecordImage image(record.get(), 96, 64);
        // A smooth ramp that stays within 16 bits: the largest value is 8192 + 20 * 95 + 10 * 63 =
        // 10722.
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 96; ++x)
                image.Raw().Row(y)[x] = static_cast<uint16_t>(8192 + 20 * x + 10 * y);
        QnUserParameter user;
        QnDevelopRequest request;
        request.image = &image;
        request.userParameter = &user;
        request.callback = &callback;
        request.mode = kQnKindRaw | quality;
        int id = -1;
        ASSERT_EQ(QnDevelop(&request, &id), kQnOk);
        EXPECT_EQ(QnWait(id), kQnOk);
        EXPECT_EQ(QnTerminate(), kQnOk);
        // Reports each error's code instead of only a count.
        for (const auto& e : journal.Of('E')) ADD_FAILURE() << "stage error " << e.code;
        EXPECT_GE(journal.Count('T'), 1);
        EXPECT_FALSE(callback.sawMissingPlanes);
    }
}

}  // namespace
}  // namespace vexo_quenor
