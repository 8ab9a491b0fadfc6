#pragma once

// Noise reductions after demosaicing: luma noise reduction on the Y plane (median blend away from
// edges) and colour noise reduction (chroma smoothed on a coarse block grid by a luma-guided
// sigma filter, with strongly red colours protected).

#include <cstdint>

#include "quenor/api/QnError.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnRect.h"
#include "quenor/core/QnSimd.h"
#include "quenor/core/QnTask.h"
#include "quenor/stages/QnNoiseBlock.h"

namespace vexo_quenor {

class QnUserParameter;
class QnWorkUnit;

// Every function below takes `vector`: false runs the scalar twin of the SSE2 loops, with the
// same results (see QnSimd.h).

// ---------------------------------------------------------------------------
// Luma noise reduction

// A new plane of median's size: 65535 where the Sobel gradient of median exceeds threshold
// ((gx^2 + gy^2) / 2 > threshold^2), 0 elsewhere, over rect (exclusive; clipped so that the
// 3 x 3 neighbourhood stays on the plane). Null when memory runs out.
QnPlanar* QnYnrEdgeMap(const QnRectT<int>& rect, const QnPlanar& median, int32_t threshold,
                       bool vector = kQnVectorBuild);

// A new plane of y's size blending y toward median by strength percent where edge is 0, 0
// outside rect (exclusive). Null when memory runs out.
QnPlanar* QnYnrBlend(const QnPlanar& y, const QnPlanar& median, const QnPlanar& edge, const QnRectT<int>& rect,
                     int32_t strength, bool vector = kQnVectorBuild);

// The whole luma stage on a unit's YCC planes: 0 done, 1 missing Y plane or no memory (the unit
// keeps its planes). Replaces plane 0 and deflates the dataRect by 8. The median, edge map and
// blend run row by row and the result is written over the Y plane (0 outside the blended
// rectangle); no plane is allocated.
error QnYnrRunUnit(QnWorkUnit* unit, const QnUserParameter& settings, bool vector = kQnVectorBuild);

class QnTaskYNR final : public QnTask {
public:
    QnTaskYNR(QnTransaction* transaction, TileDevelopment* plan);
    ~QnTaskYNR() override;
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
};

// ---------------------------------------------------------------------------
// Colour noise reduction

// Luma and the two colour differences of one 14-bit RGB sample, and back.
struct QnCcnrYcc {
    uint16_t luma, cb, cr;
};
QnCcnrYcc QnCcnrFromRgb(int32_t r, int32_t g, int32_t b);
void QnCcnrToRgb(int32_t luma, int32_t cb, int32_t cr, uint16_t* r, uint16_t* g, uint16_t* b);

// The chroma filter on a working set (luma Wp x Hp, chroma b and r Wp/2 x Hp, Wp and Hp
// multiples of 4): block reduction, luma-guided sigma filter, keep blend, bilinear return and red
// protection against referenceCr (the working chroma r before filtering). The working chroma
// planes are replaced. 0, 1 for a malformed set, 3 when memory runs out.
error QnCcnrFilter(const QnCcnrSettings& settings, int32_t blockSize, QnPlanarSet* working,
                   const QnPlanar& referenceCr, bool vector = kQnVectorBuild);

// The border a pixel's colour noise reduction reaches into, for blocks of blockSize: its block
// and the next, their 3 x 3 smoothing and the sigma window of +-4 blocks around that span six and
// a half blocks on each side of the pixel. It is the stage's margin (52 for 8 x 8 blocks, 26 for
// 4 x 4), chosen by the plan from the transaction's calibration record: a narrower margin would
// let a pixel near a tile's edge see that edge, so its result would depend on the tile size.
int32_t QnCcnrMargin(int32_t blockSize);

// The whole colour stage on a unit's RGB planes: 0 done, 1 missing planes, 3 no memory (the unit
// keeps its planes). Leaves an RGB set and deflates the dataRect by QnCcnrMargin. Blocks and
// chroma pairs are anchored on image coordinates (the unit's planeRect), so units that overlap
// give the same result where both have the full margin around a pixel. The working planes are
// never stored: the tile is read twice, once into the block grid and once to convert back, and
// the result is written over the tile's own planes (0 outside the old dataRect).
error QnCcnrRunUnit(QnWorkUnit* unit, const QnCcnrSettings& settings, bool vector = kQnVectorBuild);

class QnTaskCCNRYCC final : public QnTask {
public:
    QnTaskCCNRYCC(QnTransaction* transaction, TileDevelopment* plan);
    ~QnTaskCCNRYCC() override;
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
};

}  // namespace vexo_quenor
