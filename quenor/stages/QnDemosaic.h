#pragma once

#include <cstdint>
#include <functional>

#include "quenor/api/QnError.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnRect.h"
#include "quenor/stages/QnDemosaicRdr.h"

namespace vexo_quenor {

// Border the full demosaic consumes on every side of a unit's valid data.
constexpr int32_t kQnDemosaicMargin = 16;

// Side of a full-resolution tile: 1024 for tile selector 1, else 2048.
int32_t QnNominalTileSize(int32_t tileSelector);

// The whole-tile vector path serves units that produce exactly one nominal
// tile in both directions, and only when the request allows it.
bool QnDemosaicVectorFlag(const QnRect& region, int32_t tileSelector, bool allowFastPath);

// Brings the mosaic to the working scale in place over a rectangle (right and
// bottom exclusive): the development gains, black levels and level scale.
using QnMosaicScaler = std::function<void(QnPlanar* mosaic, const QnRect& rect)>;

// The full demosaic of one unit's planes. `planes` holds the mosaic as plane 0;
// on success it is replaced by a new red, green, blue set (the old one is
// destroyed) and `dataRect` shrinks by 16 on every side. `scale`, when set,
// first scales the mosaic over `dataRect`; without `tuning` the new planes
// stay 0. Returns 1 without planes or mosaic, 3 when memory runs out (the
// unit then keeps its mosaic).
error QnDemosaicPlanes(QnPlanarSet*& planes, QnRect* dataRect, const vexo_ostrelin::DemoTuning* tuning,
                       bool vector, const QnMosaicScaler& scale);

}  // namespace vexo_quenor
