#include "quenor/core/QnTask.h"

#include "quenor/core/QnTransaction.h"

namespace vexo_quenor {

// ---------------------------------------------------------------------------
// QnTask

QnTask::QnTask(QnTransaction* owner, TileDevelopment* owningPlan, int32_t id, int32_t stageMargin)
    : transaction(owner), plan(owningPlan), stageId(id), margin(stageMargin) {}

QnTask::~QnTask() = default;

int32_t QnTask::GetMargin() { return margin; }
int32_t QnTask::GetRemainingMargin() { return remainingMargin; }
void QnTask::SetRemainingMargin(int32_t value) { remainingMargin = value; }
int32_t QnTask::GetStageId() { return stageId; }
int32_t QnTask::Reserved() { return 0; }

bool QnTask::IsCancelled() const { return transaction == nullptr || transaction->IsCancelRequested(); }

error QnTask::CheckCancel(QnWorkUnit* unit) {
    if (transaction == nullptr || !transaction->IsCancelRequested()) return kQnOk;
    if (unit != nullptr) {
        unit->ready.store(1);
        unit->stage.store(kQnStageCancelled);
    }
    return kQnErrCancelled;
}

error QnTask::Finish(QnWorkUnit* unit, QnDevelopRequest*) {
    if (unit == nullptr) return kQnErrMissingObject;
    const bool last = plan != nullptr && plan->IsLast(this);
    const bool cancelled = transaction != nullptr && transaction->IsCancelRequested();
    if (unit->failed.load()) {
        // A failed stage leaves planes no later stage may trust: the unit
        // stops here and delivers nothing. Its end state is stored before
        // ready, so the dispatcher never sees it runnable at the failed stage.
        // Progress is still reported: the unit has ended.
        if (unit->planes != nullptr) unit->planes->Release();
        if (transaction != nullptr) transaction->ReportProgress(transaction->CountStep());
        unit->stepsDone.fetch_add(1);
        unit->stage.store(kQnStageCancelled);
        unit->ready.store(1);
        return kQnOk;
    }
    if (last) {
        if (transaction != nullptr) transaction->DeliverTile(unit);
        if (unit->planes != nullptr) unit->planes->Release();
        if (transaction != nullptr) transaction->ReportProgress(transaction->CountStep());
    } else if (transaction != nullptr) {
        transaction->CountStep();
    }
    unit->stepsDone.fetch_add(1);
    // ready before stage: a unit whose stage reads finished is already idle.
    unit->ready.store(1);
    if (last)
        unit->stage.store(kQnStageFinished);
    else if (cancelled)
        unit->stage.store(kQnStageCancelled);
    return kQnOk;
}

// ---------------------------------------------------------------------------
// TileDevelopment

TileDevelopment::~TileDevelopment() { Clear(); }

void TileDevelopment::Clear() {
    for (int32_t i = 0; i < stageCount; ++i) {
        delete stages[i];
        stages[i] = nullptr;
    }
    stageCount = 0;
    totalMargin = 0;
}

error TileDevelopment::AddStage(QnTask* stage) {
    if (stage == nullptr) return kQnErrNoMemory;
    if (stageCount >= kMaxStages) {
        delete stage;
        return kQnErrNoMemory;
    }
    stages[stageCount++] = stage;
    totalMargin += stage->GetMargin();
    return kQnOk;
}

int32_t TileDevelopment::GetStageCount() { return stageCount; }
int32_t TileDevelopment::GetTotalMargin() { return totalMargin; }

void TileDevelopment::SetRemainingMargins() {
    int32_t after = 0;
    for (int32_t i = stageCount - 1; i >= 0; --i) {
        stages[i]->SetRemainingMargin(after);
        after += stages[i]->GetMargin();
    }
}

bool TileDevelopment::IsLast(QnTask* task) {
    return task != nullptr && stageCount > 0 && stages[stageCount - 1] == task;
}

void TileDevelopment::NextTask(QnTaskRecord* record) {
    record->task = nullptr;
    QnWorkUnit* unit = record->unit;
    if (unit == nullptr || stageCount == 0 || unit->ready.load() != 1) return;
    const int32_t stage = unit->stage.load();
    if (stage < kQnStageReady || stage > kQnStageFinished) return;
    // A fresh unit, and one the preprocess stage has just run on, start with
    // the first stage (in a one-stage plan too, or a raw unit would wait for ever).
    if (stage == kQnStageReady || stage == kQnStagePreprocess) {
        record->task = stages[0];
        return;
    }
    for (int32_t i = 0; i + 1 < stageCount; ++i) {
        if (stages[i]->GetStageId() == stage) {
            record->task = stages[i + 1];
            return;
        }
    }
    if (stage == kQnStageFinished || stages[stageCount - 1]->GetStageId() == stage) return;

    // The unit names a stage this plan does not have: it can never go on.
    // Left runnable it would keep its transaction alive for ever, so the unit
    // fails and its transaction is stopped; nothing more is delivered.
    unit->failed.store(true);
    unit->stage.store(kQnStageCancelled);
    unit->ready.store(1);
    QnTransaction* owner = stages[0]->transaction;
    if (owner != nullptr) owner->cancelRequested.store(1);
}

}  // namespace vexo_quenor
