#pragma once

// Raw noise reduction: impulse clips and an edge-preserving sigma filter on the colour-filter
// mosaic before demosaicing (full quality), and a simpler form of the same filter on the three
// colour planes of the half-size pipeline.

#include <cstdint>
#include <functional>

#include "quenor/api/QnError.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnRect.h"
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

// Green impulse clip, in into out (same size): every green sample of rows and columns 2..size-3
// is pulled toward the range of its four diagonal neighbours by strength percent; everything
// else is copied.
void QnRawNrGreenClip(const QnPlanar& in, QnPlanar* out, const QnRawNrLayout& layout, int32_t strength);

// Red and blue impulse clip, in into out (same size): every non-green sample of the same
// interior is pulled toward a range around the median-like mean of its same-colour neighbours,
// as wide as that mean's distance from the local green; everything else is copied.
void QnRawNrColourClip(const QnPlanar& in, QnPlanar* out, const QnRawNrLayout& layout, int32_t strength);

// The sigma filter, in into out over rect (which must lie inside both planes): low-pass levels
// and detail on rect deflated by 2, filtered output on rect deflated by 10, 0 elsewhere.
// Returns false when cancelled part-way (out is then incomplete and must not be used).
// Throws std::bad_alloc when its work planes cannot be had.
bool QnRawNrSigmaFilter(const QnPlanar& in, QnPlanar* out, const QnRectT<int>& rect, const QnNoiseBlock& block,
                        const QnRawNrLayout& layout, const QnCancelQuery& cancelled);

// The whole full-quality stage on a unit: 0 done (a cancel discards the unit's planes and is
// also 0), 1 missing planes, 3 no memory (the unit's planes unchanged).
error QnRawNrRunUnit(QnWorkUnit* unit, const QnNoiseBlock& block, const QnRawNrLayout& layout,
                     const QnCancelQuery& cancelled);

// Half-size filter of one colour plane of parameter set `set`: impulse clip into scratch over
// rect deflated by 1, sigma filter from scratch into out over rect deflated by 2.
void QnRawNrHalfPlane(const QnPlanar& in, QnPlanar* scratch, QnPlanar* out, const QnRectT<int>& rect,
                      const QnNoiseBlock& block, int32_t set);

// The whole half-size stage on a unit: 0 done, 1 missing planes, 3 no memory.
error QnRawNrHalfRunUnit(QnWorkUnit* unit, const QnNoiseBlock& block);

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
