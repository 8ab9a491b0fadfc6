/*
 * Evens out lens falloff in a unit's RGB planes, in place and row by row. Run returns early when
 * the correction is off. It then works out the frame size at the unit's own scale, because a
 * pixel's falloff depends on its place in the frame and not in the tile. Each row goes to
 * QnShadeRow with its picture position and that size.
 */
#include "quenor/stages/QnTaskShadeCorrection.h"

#include <algorithm>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnStageTable.h"
#include "quenor/core/QnTransaction.h"
#include "quenor/stages/QnUnitRgbPlanes.h"
#include "quenor/container/QnImage.h"
#include "quenor/stages/QnShadingCorrection.h"

namespace vexo_quenor {

QnTaskShadeCorrection::QnTaskShadeCorrection(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageShadeCorrection, 0) {}

QnTaskShadeCorrection::~QnTaskShadeCorrection() = default;

error QnTaskShadeCorrection::Run(QnWorkUnit* unit, QnDevelopRequest* request) {
    if (unit == nullptr || request == nullptr || request->userParameter == nullptr) return kQnErrMissingObject;
    const QnUserParameter& settings = *request->userParameter;
    const QnShadingCorrection& shading = settings.PeripheralIllumination;
    if (!shading.IsOn()) return kQnOk;
    QnUnitRgbPlanes rgb;
    if (!QnGetUnitRgbPlanes(unit, &rgb)) return kQnErrNoSource;

    // The frame the falloff is measured in.
    const int32_t quality = request->Quality();
    double refWidth = 0.0, refHeight = 0.0;
    if (quality == kQnQualityRough) {
        // The whole one-eighth picture, whichever of its tiles this is.
        refWidth = unit->pictureSize.width > 0 ? unit->pictureSize.width : unit->dataRect.Width();
        refHeight = unit->pictureSize.height > 0 ? unit->pictureSize.height : unit->dataRect.Height();
    } else {
        if (request->image == nullptr) return kQnErrMissingObject;
        int32_t w = request->image->GetWidth(), h = request->image->GetHeight();
        // Half quality measures in half-size pixels, so an image 6001 wide gives a reference width
        // of 3000.
        if (quality == kQnQualityHalf) {
            w /= 2;
            h /= 2;
        }
        refWidth = w;
        refHeight = h;
    }
    // With rotation on, the frame is divided by the fit scale: a width of 4000 at scale 0.8
    // becomes 5000. A scale of zero or less leaves the frame as it is, which also avoids dividing
    // by zero.
    if (settings.IsRotationOn()) {
        if (request->image == nullptr) return kQnErrMissingObject;
        const double scale =
            settings.GetRotationFitScale(request->image->GetWidth(), request->image->GetHeight());
        if (scale > 0.0) {
            refWidth /= scale;
            refHeight /= scale;
        }
    }

    const QnRectT<int>& a = rgb.area;
    for (int32_t y = a.top; y < a.bottom; ++y) {
        // The area is in plane coordinates; adding planeRect moves it to picture coordinates, so
        // the falloff does not restart at each tile.
        QnShadeRow(shading, rgb.red->Row(y) + a.left, rgb.green->Row(y) + a.left, rgb.blue->Row(y) + a.left,
                   a.right - a.left, unit->planeRect.left + a.left, unit->planeRect.top + y, refWidth,
                   refHeight);
    }
    return kQnOk;
}

QnTask* QnCreateTaskShadeCorrection(QnTransaction* transaction, TileDevelopment* plan) {
    return new QnTaskShadeCorrection(transaction, plan);
}

}  // namespace vexo_quenor
