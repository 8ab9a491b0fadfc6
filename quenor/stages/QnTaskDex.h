#pragma once

// The HVK stages: apply the dynamic-range optimisation prepared by the HVK parameter to one
// work unit right after demosaic. A smooth, edge-preserving base luminance of every pixel comes
// from the block grids of the whole picture and the pixel's neighbourhood; the base and detail
// tables turn it into a gain that multiplies the three linear colour planes (0..16383).

#include <cstdint>

#include "quenor/core/QnRect.h"
#include "quenor/core/QnSimd.h"
#include "quenor/core/QnTask.h"
#include "quenor/stages/QnHvkParameter.h"

namespace vexo_quenor {

class Property;
class QnPlanar;

// One unit's planes as the HVK pixel work sees them: image position of plane sample (x, y) is
// (x + originX, y + originY); blockSize is the fine block size at the unit's scale.
struct QnDexTile {
    QnPlanar* planes[3] = {nullptr, nullptr, nullptr};
    QnRectT<int> dataRect;
    int32_t originX = 0;
    int32_t originY = 0;
    int32_t blockSize = 0;
};

// Applies the prepared HVK to the tile's data rectangle and shrinks the rectangle by 2 on every
// side (the border rows and columns stay as they were). 13 for a missing plane, 1 when the HVK
// preparation is not complete or there is no record, 3 when scratch memory runs out. Colour
// filter weights that sum to 0 leave the pixels unchanged. `vector` chooses the SSE2 form of the
// pixel loops (same results) or their scalar twin.
error QnDexApply(const QnDeXParam& dex, const Property* record, int32_t exposure, QnDexTile* tile,
                 bool vector = kQnVectorBuild);

// Full-size plan: image position from the unit's planeRect, block size B.
class QnTaskDex final : public QnTask {
public:
    QnTaskDex(QnTransaction* transaction, TileDevelopment* plan);
    ~QnTaskDex() override;
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
};

// Half-size plan: block size B / 2, image position from the unit's planeRect in the half-size
// image.
class QnTaskDexHalf final : public QnTask {
public:
    QnTaskDexHalf(QnTransaction* transaction, TileDevelopment* plan);
    ~QnTaskDexHalf() override;
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
};

// Rough plan (one eighth): block size B / 8, image position = plane position.
class QnTaskDexRough final : public QnTask {
public:
    QnTaskDexRough(QnTransaction* transaction, TileDevelopment* plan);
    ~QnTaskDexRough() override;
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
};

}  // namespace vexo_quenor
