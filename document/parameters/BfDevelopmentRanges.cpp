#include "document/parameters/BfDevelopmentRanges.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

using vexo_quenor::QnToneCurve;
using vexo_quenor::QnUserParameter;

namespace {

using P = QnUserParameter;
constexpr BfRangeKind kClamp = BfRangeKind::Clamp;
constexpr BfRangeKind kChoice = BfRangeKind::Choice;

// Adjustments on the palettes' -100..100 scale share one range; the sliders
// show some of them as 0..100 ((value + 100) / 2).
constexpr int32_t kSliderMin = -100;
constexpr int32_t kSliderMax = 100;

constexpr int32_t kSwitchMin = INT16_MIN;
constexpr int32_t kSwitchMax = INT16_MAX;

// Gray-point corners are source-image pixel positions; no sensor this program
// reads is wider or taller than a 16-bit coordinate.
constexpr int32_t kPixelMax = 65535;

const BfDevelopmentRange kRanges[] = {
    // Picture look: the style indices GetColorMode accepts.
    {"ColorModeByNum", &P::ColorModeByNum, -1, 30, 2, kChoice},
    // 0 none, 1 camera, 2 colour temperature, 3 gray point, 4-13 presets, 14 none.
    {"WhiteBalanceMode", &P::WhiteBalanceMode, 0, 14, 0, kChoice},
    // Kelvin, as the white-balance palette offers it.
    {"ColorTemperature", &P::ColorTemperature, 2100, 9900, 6000, kClamp},
    // Kelvin along the temperature curve, in steps of 50.
    {"TemperatureAdjust", &P::TemperatureAdjust, -1000, 1000, 0, kClamp},
    // Hundredths: -100 scales red and blue by 0.4, 100 by 1.6.
    {"ColorRendering", &P::ColorRendering, kSliderMin, kSliderMax, 0, kClamp},
    {"Saturation", &P::Saturation, kSliderMin, kSliderMax, 0, kClamp},
    {"Contrast", &P::Contrast, kSliderMin, kSliderMax, 0, kClamp},
    // 1/300 EV: -2 EV .. +2 EV.
    {"Exposure", &P::Exposure, -600, 600, 0, kClamp},
    {"Hue", &P::Hue, kSliderMin, kSliderMax, 0, kClamp},
    {"ApConGain", &P::ApConGain, kSliderMin, kSliderMax, 0, kClamp},
    {"OverShoot", &P::OverShoot, kSliderMin, kSliderMax, 0, kClamp},
    {"UnderShoot", &P::UnderShoot, kSliderMin, kSliderMax, 0, kClamp},
    {"Threshold", &P::Threshold, kSliderMin, kSliderMax, 0, kClamp},
    // Switches stored in a raw file's signed 16-bit field: every value it can
    // hold is kept (the engine plans noise reduction only for 1; the
    // high-colour texts tell 1 from the rest), anything wider takes the default.
    {"enableNR", &P::enableNR, kSwitchMin, kSwitchMax, 0, kChoice},
    {"nrGain", &P::nrGain, kSliderMin, kSliderMax, 0, kClamp},
    {"nrEdge", &P::nrEdge, kSliderMin, kSliderMax, 0, kClamp},
    {"nrChroma", &P::nrChroma, kSliderMin, kSliderMax, 0, kClamp},
    // 0 off, 1 auto, 2 manual.
    {"enableHVK", &P::enableHVK, 0, 2, 0, kChoice},
    {"HVKAnkle", &P::HVKAnkle, 0, 100, 0, kClamp},
    {"HVKShoulder", &P::HVKShoulder, 0, 100, 50, kClamp},
    {"HVKShadowDetail", &P::HVKShadowDetail, 0, 100, 50, kClamp},
    // 1 advanced, any other value standard.
    {"FlagHueTurnBlock", &P::FlagHueTurnBlock, kSwitchMin, kSwitchMax, 1, kChoice},
    {"GrayPointX0", &P::GrayPointX0, 0, kPixelMax, 0, kClamp},
    {"GrayPointY0", &P::GrayPointY0, 0, kPixelMax, 0, kClamp},
    {"GrayPointX1", &P::GrayPointX1, 0, kPixelMax, 0, kClamp},
    {"GrayPointY1", &P::GrayPointY1, 0, kPixelMax, 0, kClamp},
};

}  // namespace

int32_t BfDevelopmentRange::Apply(int32_t value) const {
    if (value >= min && value <= max) return value;
    if (kind == BfRangeKind::Choice) return defaultValue;
    return value < min ? min : max;
}

void BfClampCurvePoints(QnToneCurve* curve) {
    if (!curve) return;
    for (int i = 0; i < curve->GetPointCount(); ++i) {
        const vexo_quenor::QnCurvePoint p = curve->GetPoint(i);
        const double x = BfClampCurveCoordinate(p.x);
        const double y = BfClampCurveCoordinate(p.y);
        if (x != p.x || y != p.y) curve->SetPoint(i, x, y);
    }
}

double BfClampCurveCoordinate(double v) {
    if (!(v > 0.0)) return 0.0;  // NaN too
    return v < 1.0 ? v : 1.0;
}

const BfDevelopmentRange* BfFindDevelopmentRange(const char* key) {
    if (!key) return nullptr;
    for (const BfDevelopmentRange& range : kRanges)
        if (std::strcmp(range.key, key) == 0) return &range;
    return nullptr;
}

void BfClampDevelopmentSettings(QnUserParameter* block) {
    if (!block) return;
    for (const BfDevelopmentRange& range : kRanges)
        block->*range.member = range.Apply(block->*range.member);

    int32_t radius = 0, central = 0, peripheral = 0;
    block->PeripheralIllumination.Get(&radius, &central, &peripheral);
    const int32_t r = std::clamp(radius, BfShadingRange::kRadiusMin, BfShadingRange::kRadiusMax);
    const int32_t c =
        std::clamp(central, BfShadingRange::kStrengthMin, BfShadingRange::kStrengthMax);
    const int32_t p =
        std::clamp(peripheral, BfShadingRange::kStrengthMin, BfShadingRange::kStrengthMax);
    if (r != radius || c != central || p != peripheral) block->PeripheralIllumination.Set(r, c, p);

    BfClampCurvePoints(&block->ToneCurve_R);
    BfClampCurvePoints(&block->ToneCurve_G);
    BfClampCurvePoints(&block->ToneCurve_B);
    BfClampCurvePoints(&block->ToneCurve_Y);
}
