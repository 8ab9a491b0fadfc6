#pragma once

#include <cstdint>

#include "quenor/api/QnError.h"
#include "quenor/core/QnTask.h"

namespace vexo_quenor {

// Every stage class a plan can hold. The two raw noise-reduction entries are
// the instances QnTaskRawNR<1, 0, 0, 0, 1, 1> and QnTaskRawNR<0, 1, 1, 0, 0, 1>.
enum class QnStageKind : int32_t {
    TileDiv,
    TileDivHalf,
    TileDivRough,
    TileDivNonRAW,
    RawNR100011,
    RawNR011001,
    RawNRHalf,
    Demosaic,
    DemosaicHalf,
    DemosaicRough,
    SSCS,
    Dex,
    DexHalf,
    DexRough,
    LinearMatrix,
    MainGamma,
    ChromaSuppres,
    YGamma,
    RGB2YCC,
    YNR,
    Lut3D,
    Sharpness,
    RGBConversion,
    CCNRYCC,
    Effect,
    ToneCurve,
    ShadeCorrection,
    GeometricTransformCorrection,
    Count
};

// Creates a stage for a transaction and its plan (not yet appended).
using QnStageFactory = QnTask* (*)(QnTransaction* transaction, TileDevelopment* plan);

struct QnStageInfo {
    QnStageKind kind;
    const char* className;
    int32_t stageId;
    int32_t margin;
    QnStageFactory factory;
};

// The stage's class name, id, margin and factory.
const QnStageInfo& QnGetStageInfo(QnStageKind kind);

// The stage factory the plans use: creates the stage and appends it to the
// plan. 3 when the plan already holds 64 stages (the stage is not added) or
// memory runs out.
error QnAppendStage(TileDevelopment* plan, QnTransaction* transaction, QnStageKind kind);

// Factories of the stage classes, one per class, each defined by its stage
// module. A factory must accept a null transaction and plan: the stage then
// only answers its id and margin.
QnTask* QnCreateTaskTileDiv(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskTileDivHalf(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskTileDivRough(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskTileDivNonRAW(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskRawNR100011(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskRawNR011001(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskRawNRHalf(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskDemosaic(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskDemosaicHalf(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskDemosaicRough(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskSSCS(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskDex(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskDexHalf(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskDexRough(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskLinearMatrix(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskMainGamma(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskChromaSuppres(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskYGamma(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskRGB2YCC(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskYNR(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTask3DLut(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskSharpness(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskRGBConversion(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskCCNRYCC(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskEffect(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskToneCurve(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskShadeCorrection(QnTransaction*, TileDevelopment*);
QnTask* QnCreateTaskGeometricTransformCorrection(QnTransaction*, TileDevelopment*);


}  // namespace vexo_quenor
