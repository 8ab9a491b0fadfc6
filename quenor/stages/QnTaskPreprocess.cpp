#include "quenor/stages/QnTaskPreprocess.h"

#include "quenor/api/QnEngine.h"
#include "quenor/colour/QnParameter.h"
#include "quenor/core/QnTransaction.h"

namespace vexo_quenor {

namespace {

void MarkCancelled(QnWorkUnit* unit) {
    if (unit == nullptr) return;
    unit->stage.store(kQnStageCancelled);
    unit->ready.store(1);
}

void ReleaseUnits(QnTransaction* transaction) {
    if (transaction != nullptr) transaction->preprocessState.store(QnTransaction::kPreprocessDone);
}

}  // namespace

QnTaskPreprocess::QnTaskPreprocess(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStagePreprocess, 0) {}

QnTaskPreprocess::~QnTaskPreprocess() = default;

error QnTaskPreprocess::CheckCancel(QnWorkUnit* unit) {
    if (transaction == nullptr || !transaction->IsCancelRequested()) return kQnOk;
    MarkCancelled(unit);
    // The waiting units go on, each to the cancel path of its next stage.
    ReleaseUnits(transaction);
    return kQnErrCancelled;
}

error QnTaskPreprocess::Run(QnWorkUnit* unit, QnDevelopRequest* request) {
    error result = kQnOk;
    if (transaction != nullptr && transaction->IsCancelRequested()) {
        MarkCancelled(unit);
    } else if (unit == nullptr || unit->parameter == nullptr || request == nullptr) {
        result = kQnErrMissingObject;
    } else {
        result = unit->parameter->Build(*request);
        if (result == kQnOk) unit->ready.store(1);
    }
    if (result != kQnOk) {
        // No stage may read a half-built parameter: the transaction is stopped
        // before its units are let go, so each of them ends on the cancel path
        // and nothing is delivered. The executor reports the code.
        if (transaction != nullptr) transaction->cancelRequested.store(1);
        MarkCancelled(unit);
    }
    ReleaseUnits(transaction);
    return result;
}

error QnTaskPreprocess::Finish(QnWorkUnit* unit, QnDevelopRequest*) {
    if (transaction != nullptr && transaction->IsCancelRequested()) MarkCancelled(unit);
    return kQnOk;
}

}  // namespace vexo_quenor
