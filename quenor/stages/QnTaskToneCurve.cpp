#include "quenor/stages/QnTaskToneCurve.h"

#include <algorithm>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnStageTable.h"
#include "quenor/core/QnTransaction.h"
#include "quenor/stages/QnToneCurveStage.h"

namespace vexo_quenor {

namespace {

struct RgbPlanes {
    QnPlanar* red = nullptr;
    QnPlanar* green = nullptr;
    QnPlanar* blue = nullptr;
    QnRectT<int> area;  // dataRect limited to the planes
};

// The unit's three colour planes and the part of dataRect inside all of
// them; false when a plane is missing.
bool GetRgbPlanes(QnWorkUnit* unit, RgbPlanes* out) {
    if (unit->planes == nullptr) return false;
    out->red = unit->planes->GetPlane(0);
    out->green = unit->planes->GetPlane(1);
    out->blue = unit->planes->GetPlane(2);
    if (out->red == nullptr || out->green == nullptr || out->blue == nullptr) return false;
    if (out->red->buffer == nullptr || out->green->buffer == nullptr || out->blue->buffer == nullptr) return false;
    const int32_t width = std::min({out->red->width, out->green->width, out->blue->width});
    const int32_t height = std::min({out->red->height, out->green->height, out->blue->height});
    const QnRectT<int>& d = unit->dataRect;
    out->area = QnRectT<int>(std::max(d.left, 0), std::max(d.top, 0), std::min(d.right, width),
                             std::min(d.bottom, height));
    return true;
}

}  // namespace

QnTaskToneCurve::QnTaskToneCurve(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageToneCurve, 0) {}

QnTaskToneCurve::~QnTaskToneCurve() = default;

error QnTaskToneCurve::Run(QnWorkUnit* unit, QnDevelopRequest* request) {
    if (unit == nullptr || request == nullptr || request->userParameter == nullptr) return kQnErrMissingObject;
    const QnUserParameter& settings = *request->userParameter;
    if (settings.AllCurvesIdentity()) return kQnOk;
    if (!QnToneCurvesReady(settings)) return kQnErrMissingObject;
    RgbPlanes rgb;
    if (!GetRgbPlanes(unit, &rgb)) return kQnErrNoSource;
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
