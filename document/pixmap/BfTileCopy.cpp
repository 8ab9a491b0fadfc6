#include "document/pixmap/BfTileCopy.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define BF_TILE_COPY_SSE2 1
#else
#define BF_TILE_COPY_SSE2 0
#endif

using vexo_quenor::QnPlanar;
using vexo_quenor::QnRectT;

namespace {

inline void ConvertPixel(unsigned r16, unsigned g16, unsigned b16, unsigned long warnings,
                         uint8_t* out) {
    unsigned r = (r16 >> 6) & 0xFF, g = (g16 >> 6) & 0xFF, b = (b16 >> 6) & 0xFF;
    if (warnings != 0) {
        const bool highlight = r >= 250 && g >= 250 && b >= 250 &&
                               (int(r >= 254) + int(g >= 254) + int(b >= 254)) >= 2;
        const bool shadow =
            r <= 4 && g <= 4 && b <= 4 && (int(r == 0) + int(g == 0) + int(b == 0)) >= 2;
        const bool gamut = ((r == 255 || g == 255 || b == 255) && !highlight) ||
                           ((r == 0 || g == 0 || b == 0) && !shadow);
        int mark = 0;
        if ((warnings & kBfWarnOutOfGamut) && gamut) mark = 1;
        if ((warnings & kBfWarnShadowClip) && shadow) mark = 2;
        if ((warnings & kBfWarnHighlightClip) && highlight) {
            r = 255, g = 0, b = 255;
        } else if (mark == 1) {
            r = g = b = 128;
        } else if (mark == 2) {
            r = 255, g = 255, b = 0;
        }
    }
    out[0] = uint8_t(r);
    out[1] = uint8_t(g);
    out[2] = uint8_t(b);
    out[3] = 255;
}

#if BF_TILE_COPY_SSE2
inline __m128i AtLeastTwo(__m128i a, __m128i b, __m128i c) {
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(a, b), _mm_and_si128(a, c)),
                        _mm_and_si128(b, c));
}

inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Eight pixels in 16-bit lanes (values 0..255) to 32 bytes of RGBA.
inline void Convert8(const uint16_t* red, const uint16_t* green, const uint16_t* blue,
                     unsigned long warnings, uint8_t* out) {
    const __m128i low8 = _mm_set1_epi16(0xFF);
    __m128i r = _mm_and_si128(
        _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(red)), 6), low8);
    __m128i g = _mm_and_si128(
        _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(green)), 6), low8);
    __m128i b = _mm_and_si128(
        _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blue)), 6), low8);
    if (warnings != 0) {
        const __m128i v249 = _mm_set1_epi16(249), v253 = _mm_set1_epi16(253);
        const __m128i v255 = _mm_set1_epi16(255), v5 = _mm_set1_epi16(5);
        const __m128i zero = _mm_setzero_si128();
        const __m128i highlight = _mm_and_si128(
            _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi16(r, v249), _mm_cmpgt_epi16(g, v249)),
                          _mm_cmpgt_epi16(b, v249)),
            AtLeastTwo(_mm_cmpgt_epi16(r, v253), _mm_cmpgt_epi16(g, v253),
                       _mm_cmpgt_epi16(b, v253)));
        const __m128i rz = _mm_cmpeq_epi16(r, zero), gz = _mm_cmpeq_epi16(g, zero),
                      bz = _mm_cmpeq_epi16(b, zero);
        const __m128i shadow = _mm_and_si128(
            _mm_and_si128(_mm_and_si128(_mm_cmplt_epi16(r, v5), _mm_cmplt_epi16(g, v5)),
                          _mm_cmplt_epi16(b, v5)),
            AtLeastTwo(rz, gz, bz));
        const __m128i any255 =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(r, v255), _mm_cmpeq_epi16(g, v255)),
                         _mm_cmpeq_epi16(b, v255));
        const __m128i any0 = _mm_or_si128(_mm_or_si128(rz, gz), bz);
        const __m128i gamut =
            _mm_or_si128(_mm_andnot_si128(highlight, any255), _mm_andnot_si128(shadow, any0));
        const __m128i all = _mm_set1_epi16(-1);
        const __m128i wantH = (warnings & kBfWarnHighlightClip) ? all : zero;
        const __m128i wantS = (warnings & kBfWarnShadowClip) ? all : zero;
        const __m128i wantO = (warnings & kBfWarnOutOfGamut) ? all : zero;
        const __m128i selH = _mm_and_si128(highlight, wantH);
        const __m128i markS = _mm_and_si128(shadow, wantS);
        const __m128i selS = _mm_andnot_si128(selH, markS);
        const __m128i selO =
            _mm_andnot_si128(_mm_or_si128(selH, markS), _mm_and_si128(gamut, wantO));
        const __m128i grey = _mm_set1_epi16(128);
        // Highlight: (255, 0, 255); shadow: (255, 255, 0); gamut: grey.
        r = Select(selO, grey, Select(_mm_or_si128(selH, selS), v255, r));
        g = Select(selO, grey, Select(selS, v255, Select(selH, zero, g)));
        b = Select(selO, grey, Select(selH, v255, Select(selS, zero, b)));
    }
    const __m128i rg = _mm_or_si128(r, _mm_slli_epi16(g, 8));
    const __m128i ba = _mm_or_si128(b, _mm_set1_epi16(short(0xFF00)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(rg, ba));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(rg, ba));
}
#endif

// Marks filled-map bytes [first, first + count) clipped to the map.
inline void MarkRun(uint8_t* filled, int64_t length, int64_t first, int64_t count) {
    int64_t begin = first < 0 ? 0 : first;
    int64_t end = first + count > length ? length : first + count;
    if (end > begin) std::memset(filled + begin, 1, size_t(end - begin));
}

enum class Turn { Normal, Left270, Half, Right90 };

// The shared walk: one image row at a time, converted in chunks into a small
// stack buffer (or straight into the destination when the row lies there
// unturned), then placed by the orientation.
template <Turn kTurn, bool kSimd>
void CopyImpl(uint8_t* destination, unsigned long wd, unsigned long hd, unsigned long sourceX,
              unsigned long sourceY, const QnRectT<int>* rect, const QnPlanar* red,
              const QnPlanar* green, const QnPlanar* blue, unsigned long warnings, uint8_t* filled,
              int64_t filledLength) {
    const int64_t W = int64_t(wd), H = int64_t(hd);
    const int64_t width = int64_t(rect->right) - rect->left;
    const int64_t height = int64_t(rect->bottom) - rect->top;
    if (width <= 0 || height <= 0) return;
    auto convert = kSimd ? &BfConvertRow : &BfConvertRowScalar;
    constexpr long kChunk = 256;
    alignas(16) uint8_t buffer[kChunk * 4];
    for (int64_t row = 0; row < height; ++row) {
        const int64_t iy = rect->top + row;
        const int64_t planeY = int64_t(sourceY) + row;
        const uint16_t* r =
            reinterpret_cast<const uint16_t*>(red->buffer + planeY * red->stride) + sourceX;
        const uint16_t* g =
            reinterpret_cast<const uint16_t*>(green->buffer + planeY * green->stride) + sourceX;
        const uint16_t* b =
            reinterpret_cast<const uint16_t*>(blue->buffer + planeY * blue->stride) + sourceX;
        for (int64_t x0 = 0; x0 < width; x0 += kChunk) {
            const long n = long(width - x0 < kChunk ? width - x0 : kChunk);
            const int64_t ix0 = rect->left + x0;
            if constexpr (kTurn == Turn::Normal) {
                const int64_t p = iy * W + ix0;
                convert(r + x0, g + x0, b + x0, n, warnings, destination + p * 4);
                if (filled) MarkRun(filled, filledLength, p, n);
                continue;
            }
            convert(r + x0, g + x0, b + x0, n, warnings, buffer);
            if constexpr (kTurn == Turn::Half) {
                // Pixels run right to left from (W - 1 - ix0, H - 1 - iy).
                const int64_t p = (H - 1 - iy) * W + (W - 1 - ix0);
                uint8_t* to = destination + p * 4;
                for (long i = 0; i < n; ++i) std::memcpy(to - 4 * i, buffer + 4 * i, 4);
                if (filled) MarkRun(filled, filledLength, p - n + 1, n);
            } else {
                // Quarter turns: one destination column, a row apart per pixel.
                int64_t p, step;
                if constexpr (kTurn == Turn::Left270) {
                    p = (H - 1 - ix0) * W + iy;
                    step = -W;
                } else {
                    p = ix0 * W + (W - 1 - iy);
                    step = W;
                }
                uint8_t* to = destination + p * 4;
                for (long i = 0; i < n; ++i) std::memcpy(to + 4 * step * i, buffer + 4 * i, 4);
                if (filled) {
                    for (long i = 0; i < n; ++i) {
                        const int64_t q = p + step * i;
                        if (q >= 0 && q < filledLength) filled[q] = 1;
                    }
                }
            }
        }
    }
}

template <Turn kTurn, bool kSimd>
void Kernel(uint8_t* destination, unsigned long wd, unsigned long hd, unsigned long sourceX,
            unsigned long sourceY, const QnRectT<int>* rect, const QnPlanar* red,
            const QnPlanar* green, const QnPlanar* blue, unsigned long warnings,
            const XpRectTemplate<long>*, uint8_t* filled, int64_t filledLength) {
    CopyImpl<kTurn, kSimd>(destination, wd, hd, sourceX, sourceY, rect, red, green, blue, warnings,
                           filled, filledLength);
}

BfCopyKernel ScalarKernelFor(int32_t rotation) {
    switch (rotation & 3) {
        case 1:
            return &Kernel<Turn::Left270, false>;
        case 2:
            return &Kernel<Turn::Half, false>;
        case 3:
            return &Kernel<Turn::Right90, false>;
        default:
            return &Kernel<Turn::Normal, false>;
    }
}

}  // namespace

void BfConvertRowScalar(const uint16_t* red, const uint16_t* green, const uint16_t* blue, long n,
                        unsigned long warnings, uint8_t* rgba) {
    for (long i = 0; i < n; ++i) ConvertPixel(red[i], green[i], blue[i], warnings, rgba + 4 * i);
}

void BfConvertRow(const uint16_t* red, const uint16_t* green, const uint16_t* blue, long n,
                  unsigned long warnings, uint8_t* rgba) {
#if BF_TILE_COPY_SSE2
    long i = 0;
    for (; i + 8 <= n; i += 8) Convert8(red + i, green + i, blue + i, warnings, rgba + 4 * i);
    BfConvertRowScalar(red + i, green + i, blue + i, n - i, warnings, rgba + 4 * i);
#else
    BfConvertRowScalar(red, green, blue, n, warnings, rgba);
#endif
}

#define BF_KERNEL_BODY(turn)                                                                    \
    Kernel<turn, true>(destination, wd, hd, sourceX, sourceY, rect, red, green, blue, warnings, \
                       unused, filled, filledLength)

void BfTileCopyKernels::CopyBitmapNormalImpl(uint8_t* destination, unsigned long wd,
                                             unsigned long hd, unsigned long sourceX,
                                             unsigned long sourceY, const QnRectT<int>* rect,
                                             const QnPlanar* red, const QnPlanar* green,
                                             const QnPlanar* blue, unsigned long warnings,
                                             const XpRectTemplate<long>* unused, uint8_t* filled,
                                             int64_t filledLength) {
    BF_KERNEL_BODY(Turn::Normal);
}

void BfTileCopyKernels::CopyBitmap270Impl(uint8_t* destination, unsigned long wd, unsigned long hd,
                                          unsigned long sourceX, unsigned long sourceY,
                                          const QnRectT<int>* rect, const QnPlanar* red,
                                          const QnPlanar* green, const QnPlanar* blue,
                                          unsigned long warnings,
                                          const XpRectTemplate<long>* unused, uint8_t* filled,
                                          int64_t filledLength) {
    BF_KERNEL_BODY(Turn::Left270);
}

void BfTileCopyKernels::CopyBitmap180Impl(uint8_t* destination, unsigned long wd, unsigned long hd,
                                          unsigned long sourceX, unsigned long sourceY,
                                          const QnRectT<int>* rect, const QnPlanar* red,
                                          const QnPlanar* green, const QnPlanar* blue,
                                          unsigned long warnings,
                                          const XpRectTemplate<long>* unused, uint8_t* filled,
                                          int64_t filledLength) {
    BF_KERNEL_BODY(Turn::Half);
}

void BfTileCopyKernels::CopyBitmap90Impl(uint8_t* destination, unsigned long wd, unsigned long hd,
                                         unsigned long sourceX, unsigned long sourceY,
                                         const QnRectT<int>* rect, const QnPlanar* red,
                                         const QnPlanar* green, const QnPlanar* blue,
                                         unsigned long warnings, const XpRectTemplate<long>* unused,
                                         uint8_t* filled, int64_t filledLength) {
    BF_KERNEL_BODY(Turn::Right90);
}

#undef BF_KERNEL_BODY

BfCopyKernel BfTileCopyKernels::ForRotation(int32_t rotation) {
    switch (rotation & 3) {
        case 1:
            return &CopyBitmap270Impl;
        case 2:
            return &CopyBitmap180Impl;
        case 3:
            return &CopyBitmap90Impl;
        default:
            return &CopyBitmapNormalImpl;
    }
}

BfCopyKernel BfTileCopyKernels::ScalarForRotation(int32_t rotation) {
    return ScalarKernelFor(rotation);
}

bool BfTileCopyKernels::UsesSimd() {
    return BF_TILE_COPY_SSE2 != 0;
}
