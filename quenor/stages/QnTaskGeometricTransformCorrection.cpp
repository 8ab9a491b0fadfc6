#include "quenor/stages/QnTaskGeometricTransformCorrection.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnParameter.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnParallel.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnStageTable.h"
#include "quenor/core/QnTransaction.h"
#include "quenor/stages/QnGeometricCorrection.h"

namespace vexo_quenor {

namespace {

// Rows of the one-eighth picture below which another thread is not worth starting.
constexpr int64_t kRowsPerPart = 64;

}  // namespace

QnTaskGeometricTransformCorrection::QnTaskGeometricTransformCorrection(QnTransaction* transaction,
                                                                       TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageGeometricTransformCorrection, 2) {}

QnTaskGeometricTransformCorrection::~QnTaskGeometricTransformCorrection() = default;

const QnCurveBlock* QnGetCurveBlock(const QnParameter* parameter) {
    return parameter != nullptr ? &parameter->curveBlock : nullptr;
}

error QnTaskGeometricTransformCorrection::Run(QnWorkUnit* unit, QnDevelopRequest* request) {
    if (unit == nullptr) return kQnErrMissingObject;
    return RunWithCurves(unit, request, QnGetCurveBlock(unit->parameter));
}

error QnTaskGeometricTransformCorrection::RunWithCurves(QnWorkUnit* unit, QnDevelopRequest* request,
                                                        const QnCurveBlock* curves) {
    if (unit == nullptr || request == nullptr || request->userParameter == nullptr || request->image == nullptr)
        return kQnErrMissingObject;
    if (unit->planes == nullptr) return kQnErrNoSource;
    const QnPlanar* source[3] = {unit->planes->GetPlane(0), unit->planes->GetPlane(1), unit->planes->GetPlane(2)};
    for (const QnPlanar* plane : source)
        if (plane == nullptr || plane->buffer == nullptr) return kQnErrNoSource;

    // Only the valid part of the source is read.
    const int32_t sourceWidth = std::min({source[0]->width, source[1]->width, source[2]->width});
    const int32_t sourceHeight = std::min({source[0]->height, source[1]->height, source[2]->height});
    const QnRectT<int>& d = unit->dataRect;
    const QnRectT<int> valid(std::max(d.left, 0), std::max(d.top, 0), std::min(d.right, sourceWidth),
                             std::min(d.bottom, sourceHeight));
    if (valid.right <= valid.left || valid.bottom <= valid.top) return kQnErrNoSource;

    // The output covers the region and every margin still needed, this
    // stage's own included.
    const int64_t own = margin;
    const int64_t grow = int64_t{remainingMargin} + own;
    const QnRectT<int>& region = unit->region;
    const int64_t left = region.left - grow, top = region.top - grow;
    const int64_t right = region.right + grow, bottom = region.bottom + grow;
    const int64_t width = right - left, height = bottom - top;
    if (width <= 2 * own || height <= 2 * own || left < INT32_MIN || top < INT32_MIN || right > INT32_MAX ||
        bottom > INT32_MAX)
        return kQnErrBadArgument;
    const QnRectT<int> output(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right),
                              static_cast<int>(bottom));

    std::unique_ptr<QnPlanarSet> planes(new (std::nothrow) QnPlanarSet);
    if (!planes) return kQnErrNoMemory;
    // Every output sample is written below.
    const error allocated =
        planes->AllocateForOverwrite(kQnLayoutRGB, static_cast<int32_t>(width), static_cast<int32_t>(height));
    if (allocated != kQnOk) return allocated;

    // The one-eighth picture turns about the middle of its whole output, margins included,
    // whichever of its tiles this is.
    const int64_t frameWidth = (unit->pictureSize.width > 0 ? unit->pictureSize.width : region.Width()) + 2 * grow;
    const int64_t frameHeight =
        (unit->pictureSize.height > 0 ? unit->pictureSize.height : region.Height()) + 2 * grow;
    const QnUserParameter& user = *request->userParameter;
    const QnGeometrySettings settings =
        QnMakeGeometrySettings(user, request->Quality(), request->image->GetWidth(), request->image->GetHeight(),
                               static_cast<int32_t>(frameWidth), static_cast<int32_t>(frameHeight), curves);
    QnPlanar* const destination[3] = {planes->GetPlane(0), planes->GetPlane(1), planes->GetPlane(2)};
    // The one-eighth picture is a single unit, the first the display waits for, and the other
    // executors have nothing to do while it runs: its rows are shared out between threads.
    // Tiles of the larger sizes run side by side on the executors already.
    const int32_t parts = request->Quality() == kQnQualityRough
                              ? std::clamp(static_cast<int32_t>(height / kRowsPerPart), 1, QnParallelParts())
                              : 1;
    QnResampleGeometry(settings, source, {unit->planeRect.left, unit->planeRect.top}, valid, destination,
                       {output.left, output.top}, 0, static_cast<int32_t>(height), QnGeometryHasVectorPath(),
                       QnGeometryHasVectorPath(), parts);

    unit->SetPlanes(planes.release());
    unit->planeRect = output;
    const int g = static_cast<int>(own);
    unit->dataRect = QnRectT<int>(g, g, static_cast<int>(width) - g, static_cast<int>(height) - g);
    return kQnOk;
}

QnTask* QnCreateTaskGeometricTransformCorrection(QnTransaction* transaction, TileDevelopment* plan) {
    return new QnTaskGeometricTransformCorrection(transaction, plan);
}

}  // namespace vexo_quenor
