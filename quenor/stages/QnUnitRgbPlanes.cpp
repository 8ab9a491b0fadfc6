/*
 * Takes planes 0, 1 and 2 of a work unit as red, green and blue and clips the unit's data
 * rectangle to the area they share.
 */
#include "quenor/stages/QnUnitRgbPlanes.h"

#include <algorithm>

#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnTransaction.h"

namespace vexo_quenor {

bool QnGetUnitRgbPlanes(QnWorkUnit* unit, QnUnitRgbPlanes* out) {
    if (unit == nullptr || unit->planes == nullptr) return false;
    // The pointers are stored before the checks, so after false `out` may be partly filled.
    out->red = unit->planes->GetPlane(0);
    out->green = unit->planes->GetPlane(1);
    out->blue = unit->planes->GetPlane(2);
    if (out->red == nullptr || out->green == nullptr || out->blue == nullptr) return false;
    if (out->red->buffer == nullptr || out->green->buffer == nullptr || out->blue->buffer == nullptr) return false;
    // With planes 480, 512 and 512 wide, a dataRect spanning 10 to 500 becomes 10 to 480.
    const int32_t width = std::min({out->red->width, out->green->width, out->blue->width});
    const int32_t height = std::min({out->red->height, out->green->height, out->blue->height});
    const QnRectT<int>& d = unit->dataRect;
    out->area = QnRectT<int>(std::max(d.left, 0), std::max(d.top, 0), std::min(d.right, width),
                             std::min(d.bottom, height));
    return true;
}

}  // namespace vexo_quenor
