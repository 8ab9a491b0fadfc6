/*
 * Applies the tone curves to one row of RGB samples in integer arithmetic. QnToneCurveRow splits a
 * pixel into luma and two colour differences, puts only the luma through the Y curve, recombines
 * them and then applies the R, G and B curves. TableOf decides for both functions whether a curve
 * can be used, and neither builds a table.
 */
#include "quenor/stages/QnToneCurveStage.h"

#include <algorithm>

#include "quenor/api/QnUserParameter.h"

namespace vexo_quenor {

namespace {

// A curve's table when it has the full 65,536 entries, null for an identity
// curve without one (values pass through).
const QnToneCurve* TableOf(const QnToneCurve& curve, bool* usable) {
    if (curve.HasTable() && curve.GetEntryCount() == QnToneCurve::kTableEntries && !curve.IsDirty()) {
        *usable = true;
        return &curve;
    }
    *usable = curve.IsIdentity();
    return nullptr;
}

// The clamp also covers the null curve, so a value passed through stays within 16 bits.
inline int32_t Look(const QnToneCurve* curve, int32_t v) {
    v = std::clamp(v, 0, 65535);
    return curve ? curve->Lookup(v) : v;
}

}  // namespace

bool QnToneCurvesReady(const QnUserParameter& settings) {
    bool r = false, g = false, b = false, y = false;
    TableOf(settings.ToneCurve_R, &r);
    TableOf(settings.ToneCurve_G, &g);
    TableOf(settings.ToneCurve_B, &b);
    TableOf(settings.ToneCurve_Y, &y);
    return r && g && b && y;
}

error QnToneCurveRow(const QnUserParameter& settings, uint16_t* red, uint16_t* green, uint16_t* blue,
                     int count) {
    if (settings.AllCurvesIdentity()) return kQnOk;
    bool okR = false, okG = false, okB = false, okY = false;
    const QnToneCurve* curveR = TableOf(settings.ToneCurve_R, &okR);
    const QnToneCurve* curveG = TableOf(settings.ToneCurve_G, &okG);
    const QnToneCurve* curveB = TableOf(settings.ToneCurve_B, &okB);
    const QnToneCurve* curveY = TableOf(settings.ToneCurve_Y, &okY);
    // Checked before the loop, so a failing call leaves the row unchanged.
    if (!(okR && okG && okB && okY)) return kQnErrMissingObject;

    for (int i = 0; i < count; ++i) {
        const int32_t R = red[i], G = green[i], B = blue[i];
        // The weights add up to 8192, so the shift by 11 also multiplies by 4 and takes 14-bit
        // input to the curve's 16-bit scale: grey 16383 gives 65532.
        const int32_t Y = (2449 * R + 4809 * G + 934 * B) >> 11;
        // The factor 8192 matches the shift by 13 in level, and 64 bits leave room for the sums.
        const int64_t E = static_cast<int64_t>(Look(curveY, Y)) * 8192;
        const int64_t Cr = (4096 * R - 3430 * G - 666 * B) >> 11;
        const int64_t Cb = (4096 * B - 1383 * R - 2714 * G) >> 11;
        const auto level = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v >> 13, 0, 65535)); };
        // The shift by 2 returns to 14 bits: 65535 becomes 16383.
        red[i] = static_cast<uint16_t>(Look(curveR, level(11485 * Cr + E)) >> 2);
        green[i] = static_cast<uint16_t>(Look(curveG, level(E - 5850 * Cr - 2819 * Cb)) >> 2);
        blue[i] = static_cast<uint16_t>(Look(curveB, level(14516 * Cb + E)) >> 2);
    }
    return kQnOk;
}

}  // namespace vexo_quenor
