#pragma once

// Straightforward sample-by-sample forms of the noise reductions, written for reading rather than
// speed. The tests check the engine's row-streaming and vector forms against them bit for bit.

#include <cstdint>
#include <memory>

#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnRect.h"
#include "quenor/stages/QnNoiseBlock.h"
#include "quenor/stages/QnRawNR.h"

namespace vexo_quenor::reference {

// Full-quality raw noise reduction.
void GreenClip(const QnPlanar& in, QnPlanar* out, const QnRawNrLayout& layout, int32_t strength);
void ColourClip(const QnPlanar& in, QnPlanar* out, const QnRawNrLayout& layout, int32_t strength);
// The sigma filter into out (zero outside the filtered rectangle).
void SigmaFilter(const QnPlanar& in, QnPlanar* out, const QnRectT<int>& rect, const QnNoiseBlock& block,
                 const QnRawNrLayout& layout);
// The three steps of the full-quality stage on a whole plane; out has the plane's size.
void RawNr(const QnPlanar& mosaic, QnPlanar* out, const QnRectT<int>& rect, const QnNoiseBlock& block,
           const QnRawNrLayout& layout);
// Half-size filter of one colour plane of parameter set `set` into out.
void RawNrHalfPlane(const QnPlanar& in, QnPlanar* out, const QnRectT<int>& rect, const QnNoiseBlock& block,
                    int32_t set);

// Median filters through the plane's single-sample medians.
void MedianFilter3x3(const QnPlanar& in, QnPlanar* out, const QnRectT<int>& inclusive);
void MedianFilter5x5(const QnPlanar& in, QnPlanar* out, const QnRectT<int>& inclusive);

// Luma noise reduction.
std::unique_ptr<QnPlanar> YnrEdgeMap(const QnRectT<int>& rect, const QnPlanar& median, int32_t threshold);
std::unique_ptr<QnPlanar> YnrBlend(const QnPlanar& y, const QnPlanar& median, const QnPlanar& edge,
                                   const QnRectT<int>& rect, int32_t strength);
// The whole luma stage on a Y plane: the new plane and the new data rectangle.
std::unique_ptr<QnPlanar> Ynr(const QnPlanar& y, const QnRectT<int>& dataRect, int32_t medianMode, int32_t limit,
                              int32_t gain, QnRectT<int>* newRect);

// Colour noise reduction: the chroma filter on a working set, and the whole stage on red, green
// and blue planes (a new set of the same size; newRect receives the data rectangle). planeOrigin
// is where the planes sit in the image: the blocks are anchored there.
void CcnrFilter(const QnCcnrSettings& s, int32_t blockSize, QnPlanarSet* working, const QnPlanar& referenceCr);
std::unique_ptr<QnPlanarSet> Ccnr(const QnPlanarSet& rgb, const QnRectT<int>& dataRect, const QnCcnrSettings& s,
                                  QnRectT<int>* newRect, QnPointT<int> planeOrigin = {});

}  // namespace vexo_quenor::reference
