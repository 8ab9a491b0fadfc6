#pragma once

// SSE2 forms of the per-pixel colour stages' row loops. Each works on whole
// groups of eight pixels from the row's start and returns how many pixels it
// did (a multiple of 8, at most `width`); the stage does the rest of the row
// with its scalar loop, which is the step-by-step form. The vector forms are
// exact: they give the scalar samples bit for bit, within the preconditions
// each one states (the stage checks them and otherwise keeps to its scalar
// loop). Without SSE2 every function does nothing and returns 0.

#include <cstdint>

namespace vexo_quenor::colour_rows {

// True when this build has the vector forms.
bool Available();

// The linear matrix in place on R, G, B (unsigned) into signed samples held
// to lo..hi. Precondition: every row of the matrix has magnitudes summing to
// less than 32768, and lo, hi lie in -32768..32767.
int32_t LinearMatrix(uint16_t* r, uint16_t* g, uint16_t* b, int32_t width, const int16_t m[9], int32_t lo,
                     int32_t hi);

// RGB (signed) to Y, R-Y + 32768 and B-Y + 32768 in place, with the toning
// weights for Y.
int32_t RGB2YCC(uint16_t* p0, uint16_t* p1, uint16_t* p2, int32_t width, const int16_t toning[3]);

// Chroma suppression in place. Precondition: both slopes in 0..32767 and both
// thresholds in -32768..32767.
int32_t ChromaSuppress(uint16_t* p0, uint16_t* p1, uint16_t* p2, int32_t width, int32_t shadowThreshold,
                       int32_t shadowSlope, int32_t highlightThreshold, int32_t highlightSlope);

// Y, R-Y + 32768, B-Y + 32768 to 14-bit R, G, B; the outputs may be the inputs.
int32_t YccToRgb(const uint16_t* p0, const uint16_t* p1, const uint16_t* p2, uint16_t* r, uint16_t* g, uint16_t* b,
                 int32_t width);

// The geometry of a 3D LUT as its trilinear lookup uses it: planar corner
// cubes (24 values a cell: the eight corners of each component), the chroma
// compress table (indexed by the offset chroma sample), the luma size and the
// third component's size (cell index = luma cell + NY x (second cell x NB +
// third cell)), the cell shifts and masks, and the clamps of the three inputs
// (luma at most maxY, chroma below maxSecond and maxThird).
struct Lut3DGeometry {
    const int16_t* cubes;
    const int16_t* compress;
    int32_t NY, NB;
    int32_t lumaShift, chromaShift;
    int32_t lumaMask, chromaMask;
    int32_t maxY, maxSecond, maxThird;
};

// True when the vector form of the lookup holds for this geometry: every
// cell index and the weight products fit the 16-bit operands and 32-bit sums
// it uses.
bool Lut3DFits(const Lut3DGeometry& g);

// The trilinear lookup in place on Y, R-Y + 32768 and B-Y + 32768, four pixels
// at a time. Precondition: Lut3DFits.
int32_t Lut3D(uint16_t* p0, uint16_t* p1, uint16_t* p2, int32_t width, const Lut3DGeometry& g);

}  // namespace vexo_quenor::colour_rows
