/*
 * Tints pictures held as one luminance and two colour-difference planes by rewriting only the
 * colour differences in place. The task's Run takes the calibration record for the user's colour
 * mode and hands its look, model and toning offsets to the effect function, which picks the
 * monochrome or sepia fill. Both fills first check that the three planes exist, then clip the
 * rectangle to them, because the clip dereferences every plane. No state is kept between calls.
 */
#include "quenor/stages/QnPictureEffect.h"

#include <algorithm>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnStageTable.h"
#include "quenor/core/QnTransaction.h"

namespace vexo_quenor {

void QnSepiaOffsets(int32_t modelId, const int16_t toningOffsets[2], int32_t* redOffset,
                    int32_t* blueOffset) {
    switch (modelId) {
        case 0:
        case 1:
        case 2:
        case 256:
        case 258:
        case 259:
        case 260:
        case 261:
            *redOffset = 832;
            *blueOffset = -1152;
            return;
        // The array holds blue first and red second. The products fit in 32 bits but can pass the
        // 16-bit sample range: 512 gives 32768, which added to the neutral 32768 makes 65536 and
        // is later held at 65535.
        default:
            *redOffset = toningOffsets[1] * 64;
            *blueOffset = toningOffsets[0] * 64;
    }
}

namespace {

bool HasPlanes(const QnPlanarSet* set) {
    if (set == nullptr) return false;
    for (int i = 0; i < 3; ++i) {
        const QnPlanar* p = set->GetPlane(i);
        if (p == nullptr || p->buffer == nullptr) return false;
    }
    return true;
}

// The rectangle clipped to all three planes.
QnRect Clip(const QnPlanarSet* set, const QnRect& rect) {
    int w = set->GetPlane(0)->width, h = set->GetPlane(0)->height;
    for (int i = 1; i < 3; ++i) {
        w = std::min(w, set->GetPlane(i)->width);
        h = std::min(h, set->GetPlane(i)->height);
    }
    // A rectangle wholly outside the planes comes out with its right or bottom edge at or before
    // the opposite one, so the callers' loops run zero times.
    return QnRect(std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, w),
                  std::min(rect.bottom, h));
}

uint16_t Offset(int64_t value) {
    return static_cast<uint16_t>(std::clamp<int64_t>(value + 32768, 0, 65535));
}

}  // namespace

void QnApplyMonochrome(QnPlanarSet* planes, const QnRect& rect) {
    if (!HasPlanes(planes)) return;
    const QnRect r = Clip(planes, rect);
    for (int y = r.top; y < r.bottom; ++y) {
        uint16_t* cr = planes->GetPlane(1)->Row(y);
        uint16_t* cb = planes->GetPlane(2)->Row(y);
        for (int x = r.left; x < r.right; ++x) cr[x] = cb[x] = 32768;
    }
}

void QnApplySepia(QnPlanarSet* planes, const QnRect& rect, int32_t redOffset, int32_t blueOffset) {
    if (!HasPlanes(planes)) return;
    const QnRect r = Clip(planes, rect);
    // Odd calibration offsets can leave the 16-bit range: such colour
    // differences are held at its ends rather than wrapped.
    const uint16_t fullRed = Offset(redOffset), fullBlue = Offset(blueOffset);
    for (int y = r.top; y < r.bottom; ++y) {
        const uint16_t* luma = planes->GetPlane(0)->Row(y);
        uint16_t* cr = planes->GetPlane(1)->Row(y);
        uint16_t* cb = planes->GetPlane(2)->Row(y);
        for (int x = r.left; x < r.right; ++x) {
            const int yv = luma[x];
            // Both ramps below reach exactly 1.0 at the edges of this band, (16320 - 14912) / 1408
            // = 1 at its last level, so the tint has no visible step there.
            if (yv >= 1344 && yv < 14913) {
                cr[x] = fullRed;
                cb[x] = fullBlue;
                continue;
            }
            // Faded toward black and white (and slightly inverted above 16320).
            const double fade = yv < 1344 ? 1.0 - (1344 - yv) / 1344.0 : (16320 - yv) / 1408.0;
            // The product is truncated toward 0 before the neutral level is added. With the fixed
            // tint, luma 672 fades by 0.5 to +416 and -576, stored as 33184 and 32192.
            cr[x] = Offset(static_cast<int64_t>(fade * redOffset));
            cb[x] = Offset(static_cast<int64_t>(fade * blueOffset));
        }
    }
}

error QnApplyPictureEffect(QnPlanarSet* planes, const QnRect& rect, int32_t effectiveLook,
                           int32_t modelId, const int16_t toningOffsets[2]) {
    // Missing planes are an error even for a look that would change nothing.
    if (!HasPlanes(planes)) return kQnErrBadArgument;
    if (effectiveLook == kQnLookMonochrome) {
        QnApplyMonochrome(planes, rect);
    } else if (effectiveLook == kQnLookSepia) {
        int32_t red = 0, blue = 0;
        QnSepiaOffsets(modelId, toningOffsets, &red, &blue);
        QnApplySepia(planes, rect, red, blue);
    }
    return kQnOk;
}

QnTaskEffect::QnTaskEffect(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageEffect, 0) {}

QnTaskEffect::~QnTaskEffect() = default;

error QnTaskEffect::Run(QnWorkUnit* unit, QnDevelopRequest* request) {
    if (unit == nullptr || request == nullptr || request->image == nullptr ||
        request->userParameter == nullptr) {
        return kQnErrMissingObject;
    }
    const Property* record = request->image->GetProperty(request->userParameter->ColorModeByNum);
    if (record == nullptr) return kQnErrMissingObject;
    // Tested here as well so that the stage reports a missing source instead of the bad-argument
    // code of the call below.
    if (!HasPlanes(unit->planes)) return kQnErrNoSource;
    return QnApplyPictureEffect(unit->planes, unit->dataRect, *record);
}

QnTask* QnCreateTaskEffect(QnTransaction* transaction, TileDevelopment* plan) {
    return new QnTaskEffect(transaction, plan);
}

error QnApplyPictureEffect(QnPlanarSet* planes, const QnRect& rect, const Property& record) {
    return QnApplyPictureEffect(planes, rect, record.effectiveLook, record.modelId,
                                record.toningOffsets);
}

}  // namespace vexo_quenor
