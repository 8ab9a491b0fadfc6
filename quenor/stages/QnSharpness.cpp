#include "quenor/stages/QnSharpness.h"

#include <algorithm>
#include <new>
#include <vector>

#include "quenor/api/QnEngine.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnStageTable.h"
#include "quenor/core/QnTransaction.h"

namespace vexo_quenor {

QnSharpnessSettings QnSharpnessSettings::From(const QnUserParameter& user) {
    QnSharpnessSettings s;
    s.apConGain = user.ApConGain;
    s.overShoot = user.OverShoot;
    s.underShoot = user.UnderShoot;
    s.threshold = user.Threshold;
    return s;
}

int64_t QnSharpnessGain(int32_t apConGain, uint16_t baseGain, bool strongBase) {
    // 64-bit throughout: the settings' range is checked elsewhere, but a wild
    // value must not overflow here.
    const int64_t c = strongBase ? 38 : 30;
    const int64_t a = apConGain;
    const int64_t amount = a >= 0 ? c + (a * (100 - c)) / 100 : c + (a * (100 + c)) / 100;
    const int64_t h = baseGain;
    if (amount == 0) return h;
    if (amount > 0) return h + (std::max<int64_t>(0, 768 - h) * amount) / 100;
    return (h * (amount + 100)) / 100;
}

namespace {

// How strongly a pixel of luminance y is sharpened: none at black, rising to
// full strength through the shadows, up to twice that in the highlights.
double BrightnessFactor(int y) {
    if (y <= 0) return 0.0;
    if (y <= 6656) return y / 6656.0;
    if (y <= 10240) return 1.0;
    if (y <= 13312) return 1.0 + (y - 10240) / 3072.0;
    return 2.0;
}

}  // namespace

error QnSharpenLuma(QnPlanar* luma, QnRect* dataRect, const QnSharpnessSettings& settings,
                    uint16_t baseGain, int32_t lensPointCount) {
    if (luma == nullptr || luma->buffer == nullptr || dataRect == nullptr) return kQnErrBadArgument;
    const int64_t g = QnSharpnessGain(settings.apConGain, baseGain, lensPointCount != 0);
    const int64_t os = (((static_cast<int64_t>(settings.overShoot) + 100) / 2) * 3) / 4;
    const int64_t us = (((static_cast<int64_t>(settings.underShoot) + 100) / 2) * 3) / 4;
    const int64_t thr = (static_cast<int64_t>(settings.threshold) + 100) / 4;
    const int64_t k = 3 * g;

    // Pixels with a full neighbourhood inside the rectangle, kept on the plane.
    const int x0 = std::max(dataRect->left, 0) + 2;
    const int y0 = std::max(dataRect->top, 0) + 2;
    const int x1 = std::min(dataRect->right, luma->width) - 3;
    const int y1 = std::min(dataRect->bottom, luma->height) - 3;

    // The high-pass values of two rows at a time: row y + 1's are taken
    // before row y is sharpened, so every high-pass value still reads the
    // unsharpened neighbours, as a whole high-pass plane made first would.
    std::vector<int16_t> rows[2];
    try {
        const size_t width = static_cast<size_t>(std::max(luma->width, 0));
        rows[0].resize(width);
        rows[1].resize(width);
    } catch (const std::bad_alloc&) {
        return kQnErrNoMemory;
    }
    auto highPass = [&](int y, int16_t* hp) {
        const uint16_t* up = luma->Row(y - 1);
        const uint16_t* mid = luma->Row(y);
        const uint16_t* dn = luma->Row(y + 1);
        for (int x = x0; x <= x1; ++x) {
            const int ring = up[x - 1] + 2 * up[x] + up[x + 1] + 2 * mid[x - 1] + 2 * mid[x + 1] +
                             dn[x - 1] + 2 * dn[x] + dn[x + 1];
            hp[x] = static_cast<int16_t>((12 * mid[x] - ring) / 16);
        }
    };
    if (y0 <= y1) highPass(y0, rows[y0 & 1].data());
    for (int y = y0; y <= y1; ++y) {
        if (y + 1 <= y1) highPass(y + 1, rows[(y + 1) & 1].data());
        uint16_t* row = luma->Row(y);
        const int16_t* hp = rows[y & 1].data();
        for (int x = x0; x <= x1; ++x) {
            const int64_t t = hp[x];
            int64_t s = t > 0 ? (t * os) / 100 : t < 0 ? (t * us) / 100 : 0;
            if ((s < 0 ? -s : s) < thr) s = 0;
            const int yv = row[x];
            const int64_t d =
                static_cast<int64_t>(BrightnessFactor(yv) * static_cast<double>(s)) * k;
            const int64_t correction = d < -1048575 ? -4095 : std::min<int64_t>(d / 256, 4095);
            row[x] = static_cast<uint16_t>(std::clamp<int64_t>(yv + correction, 0, 16383));
        }
    }
    dataRect->Deflate(2);
    return kQnOk;
}

QnTaskSharpness::QnTaskSharpness(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageSharpness, 2) {}

QnTaskSharpness::~QnTaskSharpness() = default;

error QnTaskSharpness::Run(QnWorkUnit* unit, QnDevelopRequest* request) {
    if (unit == nullptr || request == nullptr || request->image == nullptr ||
        request->userParameter == nullptr) {
        return kQnErrMissingObject;
    }
    const Property* record = request->image->GetProperty(request->userParameter->ColorModeByNum);
    if (record == nullptr) return kQnErrMissingObject;
    QnPlanar* luma = unit->planes != nullptr ? unit->planes->GetPlane(0) : nullptr;
    if (luma == nullptr || luma->buffer == nullptr) return kQnErrNoSource;
    return QnSharpenLuma(luma, &unit->dataRect, *request->userParameter, *record);
}

QnTask* QnCreateTaskSharpness(QnTransaction* transaction, TileDevelopment* plan) {
    return new QnTaskSharpness(transaction, plan);
}

error QnSharpenLuma(QnPlanar* luma, QnRect* dataRect, const QnUserParameter& user,
                    const Property& record) {
    return QnSharpenLuma(luma, dataRect, QnSharpnessSettings::From(user),
                         static_cast<uint16_t>(record.detailCalibration.t78B0),
                         record.lensPointCount);
}

}  // namespace vexo_quenor
