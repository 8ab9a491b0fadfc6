// The ranges of the development settings that this program accepts. Loaded,
// pasted and set values are brought into these ranges before anything
// develops with them, so one table serves the XML form, the development view's
// setters and the palettes.
//
// Numbers outside their range are clamped to its nearer end. Choices (modes,
// switches, table indices) outside their range take their default instead:
// the nearest end of a list of modes means nothing in particular.
#pragma once

#include <cstdint>

#include "quenor/api/QnUserParameter.h"
#include "quenor/container/KPXParser.h"

enum class BfRangeKind : uint8_t {
    Clamp,   // a number: limited to min .. max
    Choice,  // a mode or switch: outside min .. max it becomes the default
};

struct BfDevelopmentRange {
    const char* key;  // the XML key, also the user-parameter field's name
    int32_t vexo_quenor::QnUserParameter::*member;
    int32_t min;
    int32_t max;
    int32_t defaultValue;
    BfRangeKind kind;

    int32_t Apply(int32_t value) const;
};

// Ranges of the shading correction's three values, kept in QnShadingCorrection.
struct BfShadingRange {
    static constexpr int32_t kRadiusMin = 0;
    static constexpr int32_t kRadiusMax = 100;
    static constexpr int32_t kStrengthMin = 0;
    static constexpr int32_t kStrengthMax = 100;
};

// Most control points a tone curve may bring in: the curve editor stops at 9,
// but a version read from a raw file may carry as many as the raw reader keeps,
// and such a set must survive being saved and loaded again, so both share one limit.
constexpr int kBfMaxToneCurvePoints = static_cast<int>(vexo_quenor::KPXParser::kMaxCurvePoints);

// A tone-curve coordinate limited to 0..1; NaN gives 0.
double BfClampCurveCoordinate(double v);
// Every control point of the curve within 0..1 (none: nothing).
void BfClampCurvePoints(vexo_quenor::QnToneCurve* curve);

// Noise-reduction option of the palette: 0 off, 1 auto, 2 manual.
constexpr int32_t kBfNrOptionMin = 0;
constexpr int32_t kBfNrOptionMax = 2;

// The range of the integer setting of that XML key; null for a key without one
// (EffectMode, which loading always resets, and DistortionCorrection, which
// only ever takes 1 or 2).
const BfDevelopmentRange* BfFindDevelopmentRange(const char* key);

// Every setting of the XML form brought into its range; the shading values
// likewise (its falloff table rebuilt only when one changed) and every tone
// curve point limited to 0..1 (a curve is rebuilt only when a point moved).
void BfClampDevelopmentSettings(vexo_quenor::QnUserParameter* block);
