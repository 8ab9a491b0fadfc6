#pragma once

#include "quenor/core/QnRect.h"

namespace vexo_quenor {

class QnPlanar;
class QnWorkUnit;

// The three colour planes of a work unit that a per-pixel stage rewrites, and
// the part of the unit's dataRect that lies inside all of them.
struct QnUnitRgbPlanes {
    QnPlanar* red = nullptr;
    QnPlanar* green = nullptr;
    QnPlanar* blue = nullptr;
    QnRectT<int> area;
};

// False when the unit has no plane set or a colour plane is missing or empty.
bool QnGetUnitRgbPlanes(QnWorkUnit* unit, QnUnitRgbPlanes* out);

}  // namespace vexo_quenor
