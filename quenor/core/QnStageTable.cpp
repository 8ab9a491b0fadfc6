/*
 * Turns a stage kind into a live stage at the end of a plan. The kind's numeric value indexes a
 * constant table, whose row supplies the factory that is called with the transaction and plan. The
 * plan then owns the new stage, and the order of the append calls is the order in which units pass
 * through the stages.
 */
#include "quenor/core/QnStageTable.h"

#include <cstddef>
#include <new>

namespace vexo_quenor {

namespace {

using K = QnStageKind;

// Ids and margins of every stage class. A stage's margin is the border of
// valid input it consumes around its output. The colour noise reduction's
// depends on its block size (QnCcnrMargin); the table holds the larger one.
const QnStageInfo kStages[] = {
    {K::TileDiv, "QnTaskTileDiv", kQnStageTileDiv, 0, QnCreateTaskTileDiv},
    {K::TileDivHalf, "QnTaskTileDivHalf", kQnStageTileDiv, 0, QnCreateTaskTileDivHalf},
    {K::TileDivRough, "QnTaskTileDivRough", kQnStageTileDiv, 0, QnCreateTaskTileDivRough},
    {K::TileDivNonRAW, "QnTaskTileDivNonRAW", kQnStageTileDiv, 0, QnCreateTaskTileDivNonRAW},
    {K::RawNR100011, "QnTaskRawNR<1, 0, 0, 0, 1, 1>", kQnStageRawNR, 16, QnCreateTaskRawNR100011},
    {K::RawNR011001, "QnTaskRawNR<0, 1, 1, 0, 0, 1>", kQnStageRawNR, 16, QnCreateTaskRawNR011001},
    {K::RawNRHalf, "QnTaskRawNRHalf", kQnStageRawNR, 2, QnCreateTaskRawNRHalf},
    {K::Demosaic, "QnTaskDemosaic", kQnStageDemosaic, 16, QnCreateTaskDemosaic},
    {K::DemosaicHalf, "QnTaskDemosaicHalf", kQnStageDemosaic, 0, QnCreateTaskDemosaicHalf},
    {K::DemosaicRough, "QnTaskDemosaicRough", kQnStageDemosaic, 0, QnCreateTaskDemosaicRough},
    {K::SSCS, "QnTaskSSCS", kQnStageSSCS, 0, QnCreateTaskSSCS},
    {K::Dex, "QnTaskDex", kQnStageDex, 2, QnCreateTaskDex},
    {K::DexHalf, "QnTaskDexHalf", kQnStageDex, 2, QnCreateTaskDexHalf},
    {K::DexRough, "QnTaskDexRough", kQnStageDex, 2, QnCreateTaskDexRough},
    {K::LinearMatrix, "QnTaskLinearMatrix", kQnStageLinearMatrix, 0, QnCreateTaskLinearMatrix},
    {K::MainGamma, "QnTaskMainGamma", kQnStageMainGamma, 0, QnCreateTaskMainGamma},
    {K::ChromaSuppres, "QnTaskChromaSuppres", kQnStageChromaSuppres, 0, QnCreateTaskChromaSuppres},
    {K::YGamma, "QnTaskYGamma", kQnStageYGamma, 0, QnCreateTaskYGamma},
    {K::RGB2YCC, "QnTaskRGB2YCC", kQnStageRGB2YCC, 0, QnCreateTaskRGB2YCC},
    {K::YNR, "QnTaskYNR", kQnStageYNR, 8, QnCreateTaskYNR},
    {K::Lut3D, "QnTask3DLut", kQnStage3DLut, 0, QnCreateTask3DLut},
    {K::Sharpness, "QnTaskSharpness", kQnStageSharpness, 2, QnCreateTaskSharpness},
    {K::RGBConversion, "QnTaskRGBConversion", kQnStageRGBConversion, 0, QnCreateTaskRGBConversion},
    {K::CCNRYCC, "QnTaskCCNRYCC", kQnStageCCNRYCC, 52, QnCreateTaskCCNRYCC},
    {K::Effect, "QnTaskEffect", kQnStageEffect, 0, QnCreateTaskEffect},
    {K::ToneCurve, "QnTaskToneCurve", kQnStageToneCurve, 0, QnCreateTaskToneCurve},
    {K::ShadeCorrection, "QnTaskShadeCorrection", kQnStageShadeCorrection, 0, QnCreateTaskShadeCorrection},
    {K::GeometricTransformCorrection, "QnTaskGeometricTransformCorrection",
     kQnStageGeometricTransformCorrection, 2, QnCreateTaskGeometricTransformCorrection},
};

// Checks the number of rows only. Lookup is by position, so a new row must also stand at its
// enumerator's place, or a kind would get another stage's factory.
static_assert(sizeof kStages / sizeof kStages[0] == static_cast<size_t>(QnStageKind::Count));

}  // namespace

const QnStageInfo& QnGetStageInfo(QnStageKind kind) {
    const auto index = static_cast<size_t>(kind);
    // The cast makes a negative kind a huge index, so this one test catches -1 as well as Count;
    // both get the TileDiv row.
    if (index >= static_cast<size_t>(QnStageKind::Count)) return kStages[0];
    return kStages[index];
}

error QnAppendStage(TileDevelopment* plan, QnTransaction* transaction, QnStageKind kind) {
    if (plan == nullptr) return kQnErrMissingObject;
    // Tested before the factory runs, so a full plan builds no stage: with 63 held the new one
    // takes the last slot, with 64 it is refused.
    if (plan->GetStageCount() >= TileDevelopment::kMaxStages) return kQnErrNoMemory;
    QnTask* stage = nullptr;
    try {
        stage = QnGetStageInfo(kind).factory(transaction, plan);
    } catch (const std::bad_alloc&) {
        // Memory running out inside a factory's new becomes an error code here; other exceptions
        // pass through to the caller.
        return kQnErrNoMemory;
    }
    if (stage == nullptr) return kQnErrNoMemory;
    // AddStage deletes a stage it refuses, so nothing is freed here. It adds the stage's own
    // GetMargin() to the total, not the table's figure, and leaves remaining margins to
    // SetRemainingMargins, which needs the complete list.
    return plan->AddStage(stage);
}

}  // namespace vexo_quenor
