#include "quenor/stages/QnColourKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define QN_COLOUR_ROWS_SSE2 1
#else
#define QN_COLOUR_ROWS_SSE2 0
#endif

namespace vexo_quenor::colour_rows {

#if QN_COLOUR_ROWS_SSE2

namespace {

inline __m128i Load(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Pairs (a, b) of 16-bit weights repeated over the register, for pmaddwd on
// interleaved samples.
inline __m128i PairWeights(int32_t a, int32_t b) {
    return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(a) & 0xFFFF)));
}

// Sign-extended 32-bit halves of eight signed 16-bit lanes.
inline __m128i Low32(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
inline __m128i High32(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

// Eight 32-bit values (two registers) held to 0..65535, as unsigned 16-bit
// lanes: shifted into the signed range, saturated by the pack, shifted back.
inline __m128i PackUnsigned(__m128i lo, __m128i hi) {
    const __m128i bias = _mm_set1_epi32(32768);
    return _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(lo, bias), _mm_sub_epi32(hi, bias)), _mm_set1_epi16(-32768));
}

// Unsigned 16-bit <-> offset signed (v - 32768).
inline __m128i Flip() { return _mm_set1_epi16(-32768); }

}  // namespace

bool Available() { return true; }

int32_t LinearMatrix(uint16_t* r, uint16_t* g, uint16_t* b, int32_t width, const int16_t m[9], int32_t lo,
                     int32_t hi) {
    // Samples are taken as v - 32768 (signed) and the matrix's share of the
    // 32768s added back: each sum then stays inside 32 bits.
    __m128i rg[3], bz[3], offset[3];
    for (int c = 0; c < 3; ++c) {
        rg[c] = PairWeights(m[3 * c], m[3 * c + 1]);
        bz[c] = PairWeights(m[3 * c + 2], 0);
        offset[c] = _mm_set1_epi32(32768 * (m[3 * c] + m[3 * c + 1] + m[3 * c + 2]));
    }
    const __m128i low = _mm_set1_epi16(static_cast<int16_t>(lo)), high = _mm_set1_epi16(static_cast<int16_t>(hi));
    const __m128i zero = _mm_setzero_si128();
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i R = _mm_xor_si128(Load(r + x), Flip());
        const __m128i G = _mm_xor_si128(Load(g + x), Flip());
        const __m128i B = _mm_xor_si128(Load(b + x), Flip());
        const __m128i rgLo = _mm_unpacklo_epi16(R, G), rgHi = _mm_unpackhi_epi16(R, G);
        const __m128i bLo = _mm_unpacklo_epi16(B, zero), bHi = _mm_unpackhi_epi16(B, zero);
        __m128i out[3];
        for (int c = 0; c < 3; ++c) {
            const __m128i sLo =
                _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(rgLo, rg[c]), _mm_madd_epi16(bLo, bz[c])), offset[c]);
            const __m128i sHi =
                _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(rgHi, rg[c]), _mm_madd_epi16(bHi, bz[c])), offset[c]);
            // The saturating pack only narrows values already beyond lo..hi.
            const __m128i v = _mm_packs_epi32(_mm_srai_epi32(sLo, 10), _mm_srai_epi32(sHi, 10));
            out[c] = _mm_min_epi16(_mm_max_epi16(v, low), high);
        }
        Store(r + x, out[0]);
        Store(g + x, out[1]);
        Store(b + x, out[2]);
    }
    return x;
}

int32_t RGB2YCC(uint16_t* p0, uint16_t* p1, uint16_t* p2, int32_t width, const int16_t toning[3]) {
    const __m128i wy = PairWeights(toning[0], toning[1]), wyb = PairWeights(toning[2], 0);
    const __m128i wl = PairWeights(2449, 4809), wlb = PairWeights(934, 0);
    const __m128i zero = _mm_setzero_si128(), offset = _mm_set1_epi32(32768);
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i R = Load(p0 + x), G = Load(p1 + x), B = Load(p2 + x);
        const __m128i rgLo = _mm_unpacklo_epi16(R, G), rgHi = _mm_unpackhi_epi16(R, G);
        const __m128i bLo = _mm_unpacklo_epi16(B, zero), bHi = _mm_unpackhi_epi16(B, zero);
        // Y: the sum wraps as 32 bits and is shifted as unsigned; its low 16 bits are kept.
        __m128i yLo = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(rgLo, wy), _mm_madd_epi16(bLo, wyb)), 13);
        __m128i yHi = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(rgHi, wy), _mm_madd_epi16(bHi, wyb)), 13);
        yLo = _mm_srai_epi32(_mm_slli_epi32(yLo, 16), 16);
        yHi = _mm_srai_epi32(_mm_slli_epi32(yHi, 16), 16);
        const __m128i lLo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(rgLo, wl), _mm_madd_epi16(bLo, wlb)), 13);
        const __m128i lHi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(rgHi, wl), _mm_madd_epi16(bHi, wlb)), 13);
        const __m128i crLo = _mm_sub_epi32(_mm_add_epi32(Low32(R), offset), lLo);
        const __m128i crHi = _mm_sub_epi32(_mm_add_epi32(High32(R), offset), lHi);
        const __m128i cbLo = _mm_sub_epi32(_mm_add_epi32(Low32(B), offset), lLo);
        const __m128i cbHi = _mm_sub_epi32(_mm_add_epi32(High32(B), offset), lHi);
        Store(p0 + x, _mm_packs_epi32(yLo, yHi));
        Store(p1 + x, PackUnsigned(crLo, crHi));
        Store(p2 + x, PackUnsigned(cbLo, cbHi));
    }
    return x;
}

int32_t ChromaSuppress(uint16_t* p0, uint16_t* p1, uint16_t* p2, int32_t width, int32_t shadowThreshold,
                       int32_t shadowSlope, int32_t highlightThreshold, int32_t highlightSlope) {
    const __m128i B = _mm_set1_epi16(static_cast<int16_t>(shadowThreshold));
    const __m128i A = _mm_set1_epi16(static_cast<int16_t>(highlightThreshold));
    const __m128i kLo = _mm_set1_epi16(static_cast<int16_t>(shadowSlope));
    const __m128i kHi = _mm_set1_epi16(static_cast<int16_t>(highlightSlope));
    const __m128i full = _mm_set1_epi16(255), zero = _mm_setzero_si128();
    // (d x k) >> 12 of an unsigned 16-bit distance d and a slope k below
    // 2^15, held to 255 (the factor is 255 minus it, at least 0).
    auto reduction = [&](__m128i d, __m128i k) {
        const __m128i lo = _mm_mullo_epi16(d, k), hi = _mm_mulhi_epu16(d, k);
        const __m128i pLo = _mm_srli_epi32(_mm_unpacklo_epi16(lo, hi), 12);
        const __m128i pHi = _mm_srli_epi32(_mm_unpackhi_epi16(lo, hi), 12);
        return _mm_min_epi16(_mm_packs_epi32(pLo, pHi), full);
    };
    // ((c - 32768) x f) / 256 + 32768, the division truncating toward zero.
    auto scale = [&](__m128i c, __m128i f) {
        const __m128i s = _mm_xor_si128(c, Flip());
        const __m128i lo = _mm_mullo_epi16(s, f), hi = _mm_mulhi_epi16(s, f);
        __m128i pLo = _mm_unpacklo_epi16(lo, hi), pHi = _mm_unpackhi_epi16(lo, hi);
        const __m128i round = _mm_set1_epi32(255);
        pLo = _mm_srai_epi32(_mm_add_epi32(pLo, _mm_and_si128(_mm_srai_epi32(pLo, 31), round)), 8);
        pHi = _mm_srai_epi32(_mm_add_epi32(pHi, _mm_and_si128(_mm_srai_epi32(pHi, 31), round)), 8);
        return _mm_xor_si128(_mm_packs_epi32(pLo, pHi), Flip());
    };
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i Y = Load(p0 + x);  // signed
        const __m128i shadow = _mm_cmplt_epi16(Y, B);
        const __m128i highlight = _mm_andnot_si128(shadow, _mm_cmpgt_epi16(Y, A));
        const __m128i fShadow = _mm_sub_epi16(full, reduction(_mm_sub_epi16(B, Y), kLo));
        const __m128i fHighlight = _mm_sub_epi16(full, reduction(_mm_sub_epi16(Y, A), kHi));
        const __m128i f = _mm_or_si128(_mm_or_si128(_mm_and_si128(shadow, fShadow), _mm_and_si128(highlight, fHighlight)),
                                       _mm_andnot_si128(_mm_or_si128(shadow, highlight), full));
        Store(p0 + x, _mm_max_epi16(Y, zero));
        Store(p1 + x, scale(Load(p1 + x), f));
        Store(p2 + x, scale(Load(p2 + x), f));
    }
    return x;
}

int32_t YccToRgb(const uint16_t* p0, const uint16_t* p1, const uint16_t* p2, uint16_t* r, uint16_t* g, uint16_t* b,
                 int32_t width) {
    const __m128i w = PairWeights(4172, 1590);
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(16383);
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i Y = Load(p0 + x);
        const __m128i Cr = _mm_xor_si128(Load(p1 + x), Flip()), Cb = _mm_xor_si128(Load(p2 + x), Flip());
        const __m128i yLo = _mm_unpacklo_epi16(Y, zero), yHi = _mm_unpackhi_epi16(Y, zero);
        const __m128i tLo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(Cr, Cb), w), 13);
        const __m128i tHi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(Cr, Cb), w), 13);
        // Values up to 98302 saturate to 32767 in the pack, which the clamp takes to 16383.
        auto clamp = [&](__m128i lo, __m128i hi) {
            return _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), zero), top);
        };
        const __m128i R = clamp(_mm_add_epi32(yLo, Low32(Cr)), _mm_add_epi32(yHi, High32(Cr)));
        const __m128i G = clamp(_mm_sub_epi32(yLo, tLo), _mm_sub_epi32(yHi, tHi));
        const __m128i Bv = clamp(_mm_add_epi32(yLo, Low32(Cb)), _mm_add_epi32(yHi, High32(Cb)));
        Store(r + x, R);
        Store(g + x, G);
        Store(b + x, Bv);
    }
    return x;
}

#else

bool Available() { return false; }
int32_t LinearMatrix(uint16_t*, uint16_t*, uint16_t*, int32_t, const int16_t*, int32_t, int32_t) { return 0; }
int32_t RGB2YCC(uint16_t*, uint16_t*, uint16_t*, int32_t, const int16_t*) { return 0; }
int32_t ChromaSuppress(uint16_t*, uint16_t*, uint16_t*, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t YccToRgb(const uint16_t*, const uint16_t*, const uint16_t*, uint16_t*, uint16_t*, uint16_t*, int32_t) {
    return 0;
}

#endif

}  // namespace vexo_quenor::colour_rows
