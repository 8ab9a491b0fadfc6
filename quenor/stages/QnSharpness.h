#pragma once

#include <cstdint>

#include "quenor/api/QnError.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnRect.h"
#include "quenor/core/QnTask.h"

namespace vexo_quenor {

// The user's four sharpness settings (0 each by default).
struct QnSharpnessSettings {
    int32_t apConGain = 0;  // amount, -100..100
    int32_t overShoot = 0;
    int32_t underShoot = 0;
    int32_t threshold = 0;

    static QnSharpnessSettings From(const QnUserParameter& user);
};

// Gain of the unsharp mask from the amount and the camera's base gain; the
// stronger base amount applies to cameras with a lens-correction profile.
int64_t QnSharpnessGain(int32_t apConGain, uint16_t baseGain, bool strongBase);

// Unsharp mask on a 3 x 3 high-pass filter over the luminance plane (0..16383),
// in place, inside dataRect; the rectangle then shrinks by 2 on every side.
// 3 when the scratch rows cannot be allocated (plane and rectangle are then
// unchanged), 6 without a plane.
error QnSharpenLuma(QnPlanar* luma, QnRect* dataRect, const QnSharpnessSettings& settings,
                    uint16_t baseGain, int32_t lensPointCount);
// The same with the path chosen: `vector` runs four pixels at a time in SSE2
// where this build has it (the scalar loop otherwise); both give the same
// samples.
error QnSharpenLuma(QnPlanar* luma, QnRect* dataRect, const QnSharpnessSettings& settings,
                    uint16_t baseGain, int32_t lensPointCount, bool vector);
// True when this build has the vector path.
bool QnSharpnessHasVectorPath();
// The same with the user's settings and the base gain (tag 0x78B0) and lens
// profile of the look's calibration record.
error QnSharpenLuma(QnPlanar* luma, QnRect* dataRect, const QnUserParameter& user,
                    const Property& record);

// Sharpens the luminance plane of the luminance / colour-difference form
// (id 24, margin 2): the user's settings with the look's calibration record.
class QnTaskSharpness final : public QnTask {
public:
    QnTaskSharpness(QnTransaction* transaction, TileDevelopment* plan);
    ~QnTaskSharpness() override;
    // 0, 3 when the scratch rows cannot be had, 1 without request, image,
    // settings or record, 13 without the luminance plane.
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
};

}  // namespace vexo_quenor
