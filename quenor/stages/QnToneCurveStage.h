#pragma once

#include <cstdint>

#include "quenor/api/QnError.h"

namespace vexo_quenor {

class QnUserParameter;

// Applies the four tone curves of `settings` to `count` pixels of one row of
// 14-bit R, G, B samples: the luminance curve acts on BT.601 luma with the
// colour differences kept, then each channel passes its own curve. The
// curves' 65,536-entry tables must have been built; an identity curve without
// a table passes values through. Answers kQnErrMissingObject, changing
// nothing, when a curve that is not the identity has no table.
error QnToneCurveRow(const QnUserParameter& settings, uint16_t* red, uint16_t* green, uint16_t* blue,
                     int count);

// Whether every curve the row function needs has its table (or is the identity).
bool QnToneCurvesReady(const QnUserParameter& settings);

}  // namespace vexo_quenor
