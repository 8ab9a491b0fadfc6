#pragma once

// The row kernels of the full demosaic, each one step over a work rectangle.
// Every kernel has a scalar form and, where the processor has SSE2, a vector
// form over eight samples at a time; `vec` selects it. The vector forms give
// the scalar results exactly: averages are formed without leaving 16 bits
// (so no saturation is needed) and the weight division runs in double
// precision, which truncates to the same integer. A vector form never reads
// or writes outside the columns its step names: the last samples of a row
// that do not fill a vector go through the scalar form.

#include <cstddef>
#include <cstdint>

namespace vexo_ostrelin::demo {

// A plane seen as signed 16-bit samples.
struct Plane {
    int16_t* base = nullptr;
    ptrdiff_t pitch = 0;  // samples per row
    int16_t* Row(int y) const { return base + static_cast<ptrdiff_t>(y) * pitch; }
};

// Work rectangle with both ends inclusive: rows T..B, columns L..R.
struct Rect {
    int L = 0, T = 0, R = -1, B = -1;
};

// True when this build has the vector forms; without them `vec` is ignored.
bool HasVectorPath();

// Separable [1 2 1] / 4 smoothing; src and dst may be the same plane.
void Smooth3x3(bool vec, const Rect& r, Plane src, Plane dst, Plane scratch);
// Bilinear fill of a plane that holds a value at one position in four; src
// and dst may be the same plane.
void BilinearFill(bool vec, const Rect& r, Plane src, Plane dst, Plane scratch);

// Mosaic into red, green and blue samples (0 where the position has another colour).
void Split(bool vec, const Rect& r, int redPos, int bluePos, unsigned greenMask, Plane mosaic,
           Plane red, Plane green, Plane blue);
void GreenAlongRows(bool vec, const Rect& r, Plane g, Plane gH);
void GreenAlongColumns(bool vec, const Rect& r, Plane g, Plane gV);
void SmoothAlongColumns(bool vec, const Rect& r, Plane gH, Plane gS);
void DetailAcrossRows(bool vec, const Rect& r, Plane gH, Plane dH);
void DetailAcrossColumns(bool vec, const Rect& r, Plane gV, Plane dV);
void DetailMagnitude(bool vec, const Rect& r, Plane dH, Plane dV, Plane m);
// Direction weight 0..4096 (4096 = all green V) from the two detail planes.
void DirectionWeight(bool vec, const Rect& r, uint32_t strength, uint32_t floor, Plane dH, Plane dV,
                     Plane w);
void BlendGreen(bool vec, const Rect& r, bool threeWay, Plane gH, Plane gV, Plane gS, Plane w,
                Plane green);
// samples - coupling x green / 256 at `pos`, 0 elsewhere.
void ColourDifference(bool vec, const Rect& r, int pos, uint32_t coupling, Plane samples,
                      Plane green, Plane diff);
void SuppressChroma(bool vec, const Rect& r, uint32_t strength, Plane m, Plane redDiff,
                    Plane blueDiff);
// diff + coupling x green / 256, in place.
void AddGreen(bool vec, const Rect& r, uint32_t coupling, Plane green, Plane diff);
// Negative samples become 0.
void Output(bool vec, const Rect& r, Plane src, Plane out);

}  // namespace vexo_ostrelin::demo
