#include "document/pixmap/BfTileCopy.h"

#include <cstring>
#include <utility>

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

// Sixteen samples of one plane as bytes: (sample >> 6) & 0xFF.
inline __m128i Bytes16(const uint16_t* samples) {
    const __m128i low8 = _mm_set1_epi16(0xFF);
    const __m128i lo = _mm_and_si128(
        _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples)), 6), low8);
    const __m128i hi = _mm_and_si128(
        _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 8)), 6), low8);
    return _mm_packus_epi16(lo, hi);  // exact: every lane is at most 255
}

// Unsigned byte comparisons (SSE2 compares bytes only as signed).
inline __m128i AtLeast(__m128i v, __m128i limit) {
    return _mm_cmpeq_epi8(_mm_max_epu8(v, limit), v);
}
inline __m128i AtMost(__m128i v, __m128i limit) {
    return _mm_cmpeq_epi8(_mm_min_epu8(v, limit), v);
}

// Sixteen pixels to 64 bytes of RGBA, the warnings worked out on bytes.
inline void Convert16(const uint16_t* red, const uint16_t* green, const uint16_t* blue,
                      unsigned long warnings, uint8_t* out) {
    __m128i r = Bytes16(red), g = Bytes16(green), b = Bytes16(blue);
    if (warnings != 0) {
        const __m128i v250 = _mm_set1_epi8(char(250)), v254 = _mm_set1_epi8(char(254));
        const __m128i v255 = _mm_set1_epi8(char(255)), v4 = _mm_set1_epi8(4);
        const __m128i zero = _mm_setzero_si128();
        const __m128i highlight = _mm_and_si128(
            _mm_and_si128(_mm_and_si128(AtLeast(r, v250), AtLeast(g, v250)), AtLeast(b, v250)),
            AtLeastTwo(AtLeast(r, v254), AtLeast(g, v254), AtLeast(b, v254)));
        const __m128i rz = _mm_cmpeq_epi8(r, zero), gz = _mm_cmpeq_epi8(g, zero),
                      bz = _mm_cmpeq_epi8(b, zero);
        const __m128i shadow = _mm_and_si128(
            _mm_and_si128(_mm_and_si128(AtMost(r, v4), AtMost(g, v4)), AtMost(b, v4)),
            AtLeastTwo(rz, gz, bz));
        const __m128i any255 =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(r, v255), _mm_cmpeq_epi8(g, v255)),
                         _mm_cmpeq_epi8(b, v255));
        const __m128i any0 = _mm_or_si128(_mm_or_si128(rz, gz), bz);
        const __m128i gamut =
            _mm_or_si128(_mm_andnot_si128(highlight, any255), _mm_andnot_si128(shadow, any0));
        const __m128i all = _mm_set1_epi8(-1);
        const __m128i wantH = (warnings & kBfWarnHighlightClip) ? all : zero;
        const __m128i wantS = (warnings & kBfWarnShadowClip) ? all : zero;
        const __m128i wantO = (warnings & kBfWarnOutOfGamut) ? all : zero;
        const __m128i selH = _mm_and_si128(highlight, wantH);
        const __m128i markS = _mm_and_si128(shadow, wantS);
        const __m128i selS = _mm_andnot_si128(selH, markS);
        const __m128i selO =
            _mm_andnot_si128(_mm_or_si128(selH, markS), _mm_and_si128(gamut, wantO));
        const __m128i grey = _mm_set1_epi8(char(128));
        // Highlight: (255, 0, 255); shadow: (255, 255, 0); gamut: grey.
        r = Select(selO, grey, Select(_mm_or_si128(selH, selS), v255, r));
        g = Select(selO, grey, Select(selS, v255, Select(selH, zero, g)));
        b = Select(selO, grey, Select(selH, v255, Select(selS, zero, b)));
    }
    const __m128i alpha = _mm_set1_epi8(char(255));
    const __m128i rg0 = _mm_unpacklo_epi8(r, g), rg1 = _mm_unpackhi_epi8(r, g);
    const __m128i ba0 = _mm_unpacklo_epi8(b, alpha), ba1 = _mm_unpackhi_epi8(b, alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(rg0, ba0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(rg0, ba0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_unpacklo_epi16(rg1, ba1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_unpackhi_epi16(rg1, ba1));
}
#endif

// Marks filled-map bytes [first, first + count) clipped to the map.
inline void MarkRun(uint8_t* filled, int64_t length, int64_t first, int64_t count) {
    int64_t begin = first < 0 ? 0 : first;
    int64_t end = first + count > length ? length : first + count;
    if (end > begin) std::memset(filled + begin, 1, size_t(end - begin));
}

enum class Turn { Normal, Left270, Half, Right90 };

constexpr long kChunk = 256;  // pixels converted per row and step
constexpr int kBand = 4;      // image rows turned together in the 4 x 4 transposes

// Quarter turns go through blocks of kBlockRows image rows by kChunk pixels,
// converted into a buffer that stays in the first-level cache; each
// destination row then receives its kBlockRows pixels, one whole cache line,
// at once, rather than a quarter of the line every four image rows. When
// those lines are aligned they are written with streaming stores: a turned
// tile touches one line in each of hundreds of destination rows, which are
// not worth reading into the cache first only to be overwritten.
constexpr int kBlockRows = 16;
constexpr long kLine = 64;

// Places kRows converted rows (buffer rows 0 .. kRows - 1, `pitch` pixels
// apart, n pixels each) along kRows destination columns: pixel i of every
// row goes to the destination row first + step x i, where the kRows pixels
// stand side by side, rows in order or reversed (row kRows - 1 first).
// Each destination row gets its kRows pixels before the next row is
// touched; with SIMD, 4 x 4 transposes of 32-bit pixels write them 16 bytes
// at a time.
template <bool kSimd, bool kReversed, int kRows, bool kStream = false>
void PlaceBlock(const uint8_t* buffer, long pitch, long n, uint8_t* first, int64_t step) {
    static_assert(kRows % kBand == 0, "rows come in groups of four");
    const auto rowAt = [&](int column) {
        return buffer + size_t(kReversed ? kRows - 1 - column : column) * size_t(pitch) * 4;
    };
    long i = 0;
#if BF_TILE_COPY_SSE2
    if constexpr (kSimd) {
        for (; i + 4 <= n; i += 4) {
            uint8_t* to = first + 4 * step * i;
            for (int column = 0; column < kRows; column += kBand) {
                __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(rowAt(column) + 4 * i));
                __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(rowAt(column + 1) + 4 * i));
                __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(rowAt(column + 2) + 4 * i));
                __m128i d = _mm_load_si128(reinterpret_cast<const __m128i*>(rowAt(column + 3) + 4 * i));
                const __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
                const __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
                uint8_t* at = to + 4 * column;
                const auto store = [](uint8_t* p, __m128i v) {
                    if constexpr (kStream)
                        _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
                    else
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
                };
                store(at, _mm_unpacklo_epi64(ab0, cd0));
                store(at + 4 * step, _mm_unpackhi_epi64(ab0, cd0));
                store(at + 8 * step, _mm_unpacklo_epi64(ab1, cd1));
                store(at + 12 * step, _mm_unpackhi_epi64(ab1, cd1));
            }
        }
    }
#endif
    for (; i < n; ++i) {
        uint8_t* to = first + 4 * step * i;
        for (int column = 0; column < kRows; ++column) std::memcpy(to + 4 * column, rowAt(column) + 4 * i, 4);
    }
}

// Turns whole blocks of kRows image rows of the rectangle, from `row` on, a
// block of kRows rows by kChunk pixels at a time; answers the first row left
// over (fewer than kRows remain). rowOf(plane, row) gives a plane's samples
// of a rectangle row.
template <Turn kTurn, bool kSimd, int kRows, typename RowOf>
int64_t TurnBlocks(uint8_t* destination, int64_t W, int64_t H, const QnRectT<int>* rect, int64_t row,
                   const QnPlanar* red, const QnPlanar* green, const QnPlanar* blue, unsigned long warnings,
                   const RowOf& rowOf) {
    auto convert = kSimd ? &BfConvertRow : &BfConvertRowScalar;
    const int64_t width = int64_t(rect->right) - rect->left;
    const int64_t height = int64_t(rect->bottom) - rect->top;
    alignas(16) uint8_t buffer[kRows * kChunk * 4];
    for (; row + kRows <= height; row += kRows) {
        const int64_t iy = rect->top + row;
        for (int64_t x0 = 0; x0 < width; x0 += kChunk) {
            const long n = long(width - x0 < kChunk ? width - x0 : kChunk);
            const int64_t ix0 = rect->left + x0;
            for (int k = 0; k < kRows; ++k)
                convert(rowOf(red, row + k) + x0, rowOf(green, row + k) + x0, rowOf(blue, row + k) + x0, n,
                        warnings, buffer + k * kChunk * 4);
            constexpr bool kReversed = kTurn == Turn::Right90;
            // Left270: image rows iy .. iy + kRows - 1 stand in columns iy onwards, going up.
            // Right90: they stand in the columns left of W - iy, the first on the right.
            uint8_t* first = kReversed ? destination + (ix0 * W + (W - kRows - iy)) * 4
                                       : destination + ((H - 1 - ix0) * W + iy) * 4;
            const int64_t step = kReversed ? W : -W;
            constexpr bool kWholeLines = kRows * 4 == kLine;
            if (kSimd && kWholeLines &&
                ((reinterpret_cast<uintptr_t>(first) | uintptr_t(W * 4)) & uintptr_t(kLine - 1)) == 0)
                PlaceBlock<kSimd, kReversed, kRows, true>(buffer, kChunk, n, first, step);
            else
                PlaceBlock<kSimd, kReversed, kRows>(buffer, kChunk, n, first, step);
        }
    }
    return row;
}

// n pixels of one converted row, placed right to left from `last`.
template <bool kSimd>
void PlaceReversed(const uint8_t* buffer, long n, uint8_t* last) {
    long i = 0;
#if BF_TILE_COPY_SSE2
    if constexpr (kSimd) {
        for (; i + 4 <= n; i += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + 4 * i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(last - 4 * (i + 3)),
                             _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3)));
        }
    }
#endif
    for (; i < n; ++i) std::memcpy(last - 4 * i, buffer + 4 * i, 4);
}

// The shared walk: image rows converted in chunks into a small stack buffer
// (or straight into the destination when the row lies there unturned), then
// placed by the orientation. Quarter turns take blocks of sixteen rows, then
// four, so each destination row receives runs of sixteen or four pixels; a
// last band of fewer rows goes pixel by pixel. The filled map is marked by
// destination row.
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
    alignas(16) uint8_t buffer[kBand * kChunk * 4];
    const auto rowOf = [&](const QnPlanar* plane, int64_t row) {
        const int64_t planeY = int64_t(sourceY) + row;
        return reinterpret_cast<const uint16_t*>(plane->buffer + planeY * plane->stride) + sourceX;
    };
    constexpr bool kQuarter = kTurn == Turn::Left270 || kTurn == Turn::Right90;
    int64_t row = 0;
    if constexpr (kQuarter) {
        row = TurnBlocks<kTurn, kSimd, kBlockRows>(destination, W, H, rect, row, red, green, blue, warnings,
                                                    rowOf);
        row = TurnBlocks<kTurn, kSimd, kBand>(destination, W, H, rect, row, red, green, blue, warnings, rowOf);
    }
#if BF_TILE_COPY_SSE2
    // Streaming stores are weakly ordered: they are done before the tile is
    // handed on.
    if constexpr (kQuarter && kSimd) _mm_sfence();
#endif
    for (; row < height; ++row) {
        const int64_t iy = rect->top + row;
        const uint16_t* r = rowOf(red, row);
        const uint16_t* g = rowOf(green, row);
        const uint16_t* b = rowOf(blue, row);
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
                PlaceReversed<kSimd>(buffer, n, destination + p * 4);
                if (filled) MarkRun(filled, filledLength, p - n + 1, n);
            } else {
                // One destination column, a row apart per pixel.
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
            }
        }
    }
    if constexpr (kQuarter) {
        if (!filled) return;
        // The tile stands in destination rows [firstRow, firstRow + width),
        // each covering `height` columns from firstColumn.
        const int64_t firstRow = kTurn == Turn::Left270 ? H - int64_t(rect->right) : rect->left;
        const int64_t firstColumn =
            kTurn == Turn::Left270 ? int64_t(rect->top) : W - int64_t(rect->bottom);
        for (int64_t y = firstRow; y < firstRow + width; ++y)
            MarkRun(filled, filledLength, y * W + firstColumn, height);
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
    if (n < 16) {
        BfConvertRowScalar(red, green, blue, n, warnings, rgba);
        return;
    }
    long i = 0;
    for (; i + 16 <= n; i += 16) Convert16(red + i, green + i, blue + i, warnings, rgba + 4 * i);
    // The last few pixels: one more step ending at the row's end, which
    // writes some pixels a second time with the same bytes.
    if (i < n) Convert16(red + n - 16, green + n - 16, blue + n - 16, warnings, rgba + 4 * (n - 16));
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
