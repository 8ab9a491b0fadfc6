#pragma once
// The kernels that write a developed tile (three planes of 16-bit samples in
// the unturned image's coordinates) into an 8-bit RGBA display buffer standing
// in one of four quarter-turn orientations, with the display warnings and the
// optional filled-pixel map. They keep no state, take no lock, allocate
// nothing and check nothing: the caller passes a destination of the display
// pixmap's size (rows of exactly width x 4 bytes), a rectangle inside the
// image and planes that cover it.
//
// Each sample becomes (sample >> 6) & 0xFF. Warnings (bits): 1 shadow
// clipping drawn (255, 255, 0); 2 highlight clipping drawn (255, 0, 255);
// 4 out of gamut drawn (128, 128, 128). Alpha is always 255. Filled-map byte
// y x width + x is set to 1 for every destination pixel written, when it lies
// inside the map's length.
//
// With SSE2 the kernels convert sixteen pixels at a time and turn in cache-
// sized blocks; the scalar twin gives the same bytes, and both stay callable
// so they can be compared.

#include <cstdint>

#include "platform/geometry/XpRect.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnRect.h"

enum : unsigned long {
    kBfWarnShadowClip = 1,
    kBfWarnHighlightClip = 2,
    kBfWarnOutOfGamut = 4,
};

using BfCopyKernel = void (*)(uint8_t* destination, unsigned long destinationWidth,
                              unsigned long destinationHeight, unsigned long sourceX,
                              unsigned long sourceY, const vexo_quenor::QnRectT<int>* rect,
                              const vexo_quenor::QnPlanar* red, const vexo_quenor::QnPlanar* green,
                              const vexo_quenor::QnPlanar* blue, unsigned long warnings,
                              const XpRectTemplate<long>* unused, uint8_t* filled,
                              int64_t filledLength);

// Destination pixel of image pixel (ix, iy), Wd x Hd the destination size:
//   Normal (pixmap rotation 0): (ix, iy)
//   270    (pixmap rotation 1): (iy, Hd - 1 - ix)
//   180    (pixmap rotation 2): (Wd - 1 - ix, Hd - 1 - iy)
//   90     (pixmap rotation 3): (Wd - 1 - iy, ix)
// Image pixel (ix, iy) reads plane position (sourceX + ix - left, sourceY + iy - top).
struct BfTileCopyKernels {
    static void CopyBitmapNormalImpl(uint8_t*, unsigned long, unsigned long, unsigned long,
                                     unsigned long, const vexo_quenor::QnRectT<int>*,
                                     const vexo_quenor::QnPlanar*, const vexo_quenor::QnPlanar*,
                                     const vexo_quenor::QnPlanar*, unsigned long,
                                     const XpRectTemplate<long>*, uint8_t*, int64_t);
    static void CopyBitmap270Impl(uint8_t*, unsigned long, unsigned long, unsigned long,
                                  unsigned long, const vexo_quenor::QnRectT<int>*,
                                  const vexo_quenor::QnPlanar*, const vexo_quenor::QnPlanar*,
                                  const vexo_quenor::QnPlanar*, unsigned long,
                                  const XpRectTemplate<long>*, uint8_t*, int64_t);
    static void CopyBitmap180Impl(uint8_t*, unsigned long, unsigned long, unsigned long,
                                  unsigned long, const vexo_quenor::QnRectT<int>*,
                                  const vexo_quenor::QnPlanar*, const vexo_quenor::QnPlanar*,
                                  const vexo_quenor::QnPlanar*, unsigned long,
                                  const XpRectTemplate<long>*, uint8_t*, int64_t);
    static void CopyBitmap90Impl(uint8_t*, unsigned long, unsigned long, unsigned long,
                                 unsigned long, const vexo_quenor::QnRectT<int>*,
                                 const vexo_quenor::QnPlanar*, const vexo_quenor::QnPlanar*,
                                 const vexo_quenor::QnPlanar*, unsigned long,
                                 const XpRectTemplate<long>*, uint8_t*, int64_t);

    // The kernel for a pixmap rotation (quarter turns anticlockwise, taken
    // modulo 4).
    static BfCopyKernel ForRotation(int32_t rotation);
    // The scalar twins, for comparison; ForRotation's kernels are these when
    // the build has no SSE2.
    static BfCopyKernel ScalarForRotation(int32_t rotation);
    // Whether ForRotation's kernels use SSE2.
    static bool UsesSimd();
};

// Converts n pixels (three 16-bit samples each, from three rows) into RGBA
// words with the warnings applied; the row step of every kernel.
void BfConvertRowScalar(const uint16_t* red, const uint16_t* green, const uint16_t* blue, long n,
                        unsigned long warnings, uint8_t* rgba);
void BfConvertRow(const uint16_t* red, const uint16_t* green, const uint16_t* blue, long n,
                  unsigned long warnings, uint8_t* rgba);
