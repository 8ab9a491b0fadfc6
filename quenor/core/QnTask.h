#pragma once

#include <cstdint>

#include "quenor/api/QnError.h"

namespace vexo_quenor {

class QnTask;
class QnTransaction;
class QnWorkUnit;
class TileDevelopment;
struct QnDevelopRequest;

// Stage ids. A unit's `stage` word also uses 1 and 2 for its start and 33 and
// 34 for its end.
enum : int32_t {
    kQnStageCreated = 0,
    kQnStageReady = 1,
    kQnStagePreprocess = 2,
    kQnStageTileDiv = 3,
    kQnStageRawNR = 5,
    kQnStageDemosaic = 6,
    kQnStageSSCS = 10,
    kQnStageDex = 11,
    kQnStageLinearMatrix = 13,
    kQnStageMainGamma = 15,
    kQnStageChromaSuppres = 17,
    kQnStageYGamma = 18,
    kQnStageRGB2YCC = 19,
    kQnStageYNR = 20,
    kQnStage3DLut = 23,
    kQnStageSharpness = 24,
    kQnStageRGBConversion = 25,
    kQnStageCCNRYCC = 26,
    kQnStageEffect = 27,
    kQnStageToneCurve = 28,
    kQnStageShadeCorrection = 29,
    kQnStageGeometricTransformCorrection = 30,
    kQnStageFinished = 33,
    kQnStageCancelled = 34,
};

// What the dispatcher hands to an executor: one stage, the unit it runs on
// and the transaction's copy of the request. All null when there is nothing.
struct QnTaskRecord {
    QnTask* task = nullptr;
    QnWorkUnit* unit = nullptr;
    QnDevelopRequest* request = nullptr;
};

// One stage of development: transforms the planes of one work unit. A stage
// object is shared by every unit of its transaction and may run on several
// executors at once, so it keeps no per-unit state.
class QnTask {
public:
    QnTask(QnTransaction* transaction, TileDevelopment* plan, int32_t stageId, int32_t margin);
    QnTask(const QnTask&) = delete;
    QnTask& operator=(const QnTask&) = delete;
    virtual ~QnTask();

    virtual int32_t GetMargin();
    virtual int32_t GetRemainingMargin();
    virtual void SetRemainingMargin(int32_t value);
    virtual int32_t GetStageId();
    // 11 after marking the unit cancelled when its transaction is to stop; else 0.
    virtual error CheckCancel(QnWorkUnit* unit);
    virtual error Run(QnWorkUnit* unit, QnDevelopRequest* request) = 0;
    // Bookkeeping after Run, whatever Run returned: delivery after the last
    // stage, the step count and the unit's next state.
    virtual error Finish(QnWorkUnit* unit, QnDevelopRequest* request);
    // Answers 0 in every stage; the engine does not ask it.
    virtual int32_t Reserved();

    // Whether the transaction was asked to stop; true without a transaction.
    // Long stages poll it inside their loops.
    bool IsCancelled() const;

    QnTransaction* transaction;
    TileDevelopment* plan;
    int32_t stageId;
    int32_t margin;
    int32_t remainingMargin = 0;
};

// An ordered list of stages, applied by one transaction to each of its units.
class TileDevelopment {
public:
    static constexpr int32_t kMaxStages = 64;

    TileDevelopment() = default;
    TileDevelopment(const TileDevelopment&) = delete;
    TileDevelopment& operator=(const TileDevelopment&) = delete;
    // Destroys every stage.
    virtual ~TileDevelopment();

    // Fills the list for the transaction (one implementation per plan class).
    virtual error Build(QnTransaction* transaction) = 0;
    // Chooses the stage for the unit in record (task stays null when none).
    virtual void NextTask(QnTaskRecord* record);
    virtual int32_t GetStageCount();
    virtual int32_t GetTotalMargin();
    // Gives every stage the sum of the margins of the stages after it.
    virtual void SetRemainingMargins();
    // The task is the last entry of the list (by identity).
    virtual bool IsLast(QnTask* task);

    // Appends a stage the plan now owns and adds its margin to the total; 3
    // (and the stage destroyed) when the list already holds 64.
    error AddStage(QnTask* stage);
    // Destroys every stage and empties the list.
    void Clear();

    QnTask* stages[kMaxStages] = {};
    int32_t stageCount = 0;
    int32_t totalMargin = 0;
};

}  // namespace vexo_quenor
