/*
 * Turns the already separated colour planes of a reduced-size raw tile into the scaled samples
 * later stages expect, in place. Both task classes forward Run to one shared function, so a change
 * there affects the one-eighth and half-size plans alike. Since the planes are overwritten, a
 * second run on the same unit would scale them again.
 */
#include "quenor/stages/QnTaskDemosaicReduced.h"

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnParameterView.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnStageTable.h"
#include "quenor/core/QnTaskTileDiv.h"
#include "quenor/core/QnTransaction.h"
#include "quenor/stages/QnDevelopGains.h"

namespace vexo_quenor {

namespace {

// The work of both stages: 1 without unit, planes or image; 0 and the
// planes untouched when the image has no record for the picture style.
error ScaleToWorkingRange(QnWorkUnit* unit, QnDevelopRequest* request) {
    if (unit == nullptr || unit->planes == nullptr) return kQnErrMissingObject;
    if (request == nullptr || request->image == nullptr || request->userParameter == nullptr)
        return kQnErrMissingObject;
    // All three planes are checked before any is written, so a missing one fails the stage without
    // leaving the tile partly scaled.
    for (int32_t i = 0; i < 3; ++i) {
        const QnPlanar* plane = unit->planes->GetPlane(i);
        if (plane == nullptr || plane->buffer == nullptr) return kQnErrMissingObject;
    }
    const QnUserParameter& settings = *request->userParameter;
    // The record depends on the picture style chosen in the user settings, so gains, filter layout
    // and levels below all come from the same record.
    const Property* record = request->image->GetProperty(settings.ColorModeByNum);
    if (record == nullptr) return kQnOk;

    int16_t gains[4];
    QnComputeDevelopGains(gains, QnGetGrayPointGains(unit->parameter), settings, *record);
    // The layout tells which filter position holds each colour, and thus which gain and black
    // level each plane takes.
    const QnCfaLayout layout = QnGetCfaLayout(record->cfaPattern);
    QnScaleRgbPlanes(unit->planes, gains, record->channelLevels, record->rawGain, layout.red, layout.green,
                     layout.blue);
    return kQnOk;
}

}  // namespace

// The final 0 contrasts with the 2 passed by the Dex stages, which shrink the data rectangle by 2;
// this stage leaves the rectangle alone.
QnTaskDemosaicRough::QnTaskDemosaicRough(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageDemosaic, 0) {}

QnTaskDemosaicRough::~QnTaskDemosaicRough() = default;

error QnTaskDemosaicRough::Run(QnWorkUnit* unit, QnDevelopRequest* request) {
    return ScaleToWorkingRange(unit, request);
}

QnTaskDemosaicHalf::QnTaskDemosaicHalf(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageDemosaic, 0) {}

QnTaskDemosaicHalf::~QnTaskDemosaicHalf() = default;

error QnTaskDemosaicHalf::Run(QnWorkUnit* unit, QnDevelopRequest* request) {
    return ScaleToWorkingRange(unit, request);
}

// Hands back a newly allocated task as a raw pointer, which this function does not keep.
QnTask* QnCreateTaskDemosaicRough(QnTransaction* transaction, TileDevelopment* plan) {
    return new QnTaskDemosaicRough(transaction, plan);
}

QnTask* QnCreateTaskDemosaicHalf(QnTransaction* transaction, TileDevelopment* plan) {
    return new QnTaskDemosaicHalf(transaction, plan);
}

}  // namespace vexo_quenor
