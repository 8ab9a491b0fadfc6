/*
 * Runs a unit's RGB rows through the tone curves, in place. Run leaves the planes alone when
 * AllCurvesIdentity holds, and otherwise needs curve tables built beforehand, since it only reads
 * the settings. The colour work itself is in QnToneCurveRow.
 */
#include "quenor/stages/QnTaskToneCurve.h"

#include <algorithm>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnStageTable.h"
#include "quenor/core/QnTransaction.h"
#include "quenor/stages/QnUnitRgbPlanes.h"
#include "quenor/stages/QnToneCurveStage.h"

namespace vexo_quenor {

QnTaskToneCurve::QnTaskToneCurve(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageToneCurve, 0) {}

QnTaskToneCurve::~QnTaskToneCurve() = default;

error QnTaskToneCurve::Run(QnWorkUnit* unit, QnDevelopRequest* request) {
    if (unit == nullptr || request == nullptr || request->userParameter == nullptr) return kQnErrMissingObject;
    const QnUserParameter& settings = *request->userParameter;
    if (settings.AllCurvesIdentity()) return kQnOk;
    // Tested once before the first row is written, so that a curve without a usable table fails
    // with the planes still untouched.
    if (!QnToneCurvesReady(settings)) return kQnErrMissingObject;
    QnUnitRgbPlanes rgb;
    if (!QnGetUnitRgbPlanes(unit, &rgb)) return kQnErrNoSource;
    const QnRectT<int>& a = rgb.area;
    for (int32_t y = a.top; y < a.bottom; ++y) {
        const error code = QnToneCurveRow(settings, rgb.red->Row(y) + a.left, rgb.green->Row(y) + a.left,
                                          rgb.blue->Row(y) + a.left, a.right - a.left);
        if (code != kQnOk) return code;
    }
    return kQnOk;
}

QnTask* QnCreateTaskToneCurve(QnTransaction* transaction, TileDevelopment* plan) {
    return new QnTaskToneCurve(transaction, plan);
}

}  // namespace vexo_quenor
