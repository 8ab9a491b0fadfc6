#pragma once

// Raw noise reduction: impulse clips and an edge-preserving sigma filter on the colour-filter
// mosaic before demosaicing (full quality), and a simpler form of the same filter on the three
// colour planes of the half-size pipeline.

#include <cstdint>
#include <functional>

#include "quenor/api/QnError.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnRect.h"
#include "quenor/core/QnSimd.h"
#include "quenor/core/QnTask.h"
#include "quenor/stages/QnNoiseBlock.h"

namespace vexo_quenor {

class QnWorkUnit;

// The parameter set (kQnNrSet1, kQnNrGreen, kQnNrSet3) of each mosaic position, position being
// (x AND 1) OR ((y AND 1) << 1).
struct QnRawNrLayout {
    int32_t set[4];
    bool IsGreen(int32_t position) const { return set[position & 3] == kQnNrGreen; }
};

inline constexpr QnRawNrLayout kQnRawNrLayoutRGGB = {{kQnNrSet1, kQnNrGreen, kQnNrGreen, kQnNrSet3}};
inline constexpr QnRawNrLayout kQnRawNrLayoutGRBG = {{kQnNrGreen, kQnNrSet3, kQnNrSet1, kQnNrGreen}};

// recip[n] = 1024 / n rounded, n = 1..25 (entry 0 unused).
inline constexpr int32_t kQnRawNrRecip[26] = {1024, 1024, 512, 341, 256, 205, 171, 146, 128, 114,
                                              102,  93,   85,  79,  73,  68,  64,  60,  57,  54,
                                              51,   49,   47,  45,  43,  41};

// Answers whether the work should stop; an empty one never stops.
using QnCancelQuery = std::function<bool()>;

// Every function below takes `vector`: false runs the scalar twin of the SSE2 loops (same results;
// see QnSimd.h). The vector loops also need the block's values within the ranges the block build
// gives them (level offsets within +-2^20, or +-2^14 at half size; detail gains within +-2^14;
// weights 0..1024 and sigmas 0..16383 in the tables); for other offsets and gains the scalar
// loops run.

// Green impulse clip, in into out (same size): every green sample of rows and columns 2..size-3
// is pulled toward the range of its four diagonal neighbours by strength percent; everything
// else is copied.
void QnRawNrGreenClip(const QnPlanar& in, QnPlanar* out, const QnRawNrLayout& layout, int32_t strength,
                      bool vector = kQnVectorBuild);

// Red and blue impulse clip, in into out (same size): every non-green sample of the same
// interior is pulled toward a range around the median-like mean of its same-colour neighbours,
// as wide as that mean's distance from the local green; everything else is copied.
void QnRawNrColourClip(const QnPlanar& in, QnPlanar* out, const QnRawNrLayout& layout, int32_t strength,
                       bool vector = kQnVectorBuild);

// The sigma filter, in into out over rect (clipped to both planes): low-pass levels and detail
// on rect deflated by 2, filtered output on rect deflated by 10; out is not written elsewhere.
// The cancel query is asked before every second row of each of the two passes. Returns false
// when cancelled part-way (out is then incomplete and must not be used). Throws std::bad_alloc
// when its row buffers cannot be had.
bool QnRawNrSigmaFilter(const QnPlanar& in, QnPlanar* out, const QnRectT<int>& rect, const QnNoiseBlock& block,
                        const QnRawNrLayout& layout, const QnCancelQuery& cancelled, bool vector = kQnVectorBuild);

// The whole full-quality stage on a unit: both clips and the sigma filter streamed row by row
// through small row buffers, the result written over the mosaic plane (0 outside the filtered
// rectangle), so that no plane is allocated. 0 done (a cancel discards the unit's planes and is
// also 0), 1 missing planes, 3 no memory (the unit's planes unchanged).
error QnRawNrRunUnit(QnWorkUnit* unit, const QnNoiseBlock& block, const QnRawNrLayout& layout,
                     const QnCancelQuery& cancelled, bool vector = kQnVectorBuild);

// Half-size filter of one colour plane of parameter set `set` into out (which may be in itself):
// impulse clip over rect deflated by 1 (into row buffers), sigma filter over rect deflated by 2;
// out is not written elsewhere. Throws std::bad_alloc when its row buffers cannot be had.
void QnRawNrHalfPlane(const QnPlanar& in, QnPlanar* out, const QnRectT<int>& rect, const QnNoiseBlock& block,
                      int32_t set, bool vector = kQnVectorBuild);

// The whole half-size stage on a unit, each plane filtered over itself (0 outside the filtered
// rectangle): 0 done, 1 missing planes, 3 no memory (the unit's planes unchanged).
error QnRawNrHalfRunUnit(QnWorkUnit* unit, const QnNoiseBlock& block, bool vector = kQnVectorBuild);

// Full-quality raw noise reduction; the two instances serve the two mosaic layouts.
template <int A, int B, int C, int D, int E, int F>
class QnTaskRawNR final : public QnTask {
public:
    QnTaskRawNR(QnTransaction* transaction, TileDevelopment* plan);
    ~QnTaskRawNR() override;
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
    // The first argument tells whether position 0 holds a non-green sample.
    static const QnRawNrLayout& Layout() { return A != 0 ? kQnRawNrLayoutRGGB : kQnRawNrLayoutGRBG; }

    int32_t recip[26];
};

extern template class QnTaskRawNR<1, 0, 0, 0, 1, 1>;
extern template class QnTaskRawNR<0, 1, 1, 0, 0, 1>;

// Half-size raw noise reduction on the three colour planes.
class QnTaskRawNRHalf final : public QnTask {
public:
    QnTaskRawNRHalf(QnTransaction* transaction, TileDevelopment* plan);
    ~QnTaskRawNRHalf() override;
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
};

}  // namespace vexo_quenor
