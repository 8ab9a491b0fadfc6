#pragma once

// Row-at-a-time 3 x 3 and 5 x 5 median filters, the work behind QnPlanar::MedianFilter3x3 and
// MedianFilter5x5. Away from the plane's edges each row is filtered with comparison networks, in
// SSE2 or as their scalar twin; within `radius` of an edge the samples come from
// QnPlanar::MedianAt (3 x 3, edge samples repeated) or QnPlanar::MedianOfRect (5 x 5, only the part
// on the plane), so the results are those of the single-sample functions everywhere.

#include <cstdint>
#include <vector>

#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnRect.h"
#include "quenor/core/QnSimd.h"

namespace vexo_quenor {

class QnMedianRows {
public:
    // Scratch for rows of planes up to `width` samples wide. Throws std::bad_alloc.
    explicit QnMedianRows(int32_t width);

    // out[x] = the median of the (2 radius + 1)^2 neighbourhood of (x, y) in src, for x0 <= x <= x1
    // (clipped to the plane); radius 1 or 2. out is indexed by plane column.
    void Filter(const QnPlanar& src, int32_t y, int32_t x0, int32_t x1, int32_t radius, uint16_t* out,
                bool vector = kQnVectorBuild);

private:
    int32_t width_;
    std::vector<int16_t> ranks_;  // the sorted columns of one row, five ranks
};

// destination(x, y) = median of the (2 radius + 1)^2 neighbourhood for every (x, y) of the
// inclusive rectangle that lies on both planes.
void QnMedianFilter(const QnPlanar& src, QnPlanar* destination, const QnRectT<int>& inclusive, int32_t radius,
                    bool vector = kQnVectorBuild);

}  // namespace vexo_quenor
