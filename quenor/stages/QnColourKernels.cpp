/*
 * Vector kernels that work on rows of 16-bit planar samples: a matrix, the step to luma and colour
 * differences, chroma reduction, a cube lookup and the step back to RGB. The colour differences
 * travel between them in offset form, with 32768 meaning none. Each row kernel returns how many
 * leading samples it has converted and leaves the later ones untouched, so its caller has to
 * continue from that index. Lut3D relies on limits that only Lut3DFits tests, so that check has to
 * pass first. Without SSE2 the same functions exist but convert nothing.
 */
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

// Unaligned access, so a row may start at any sample and needs no padding or alignment.
inline __m128i Load(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Pairs (a, b) of 16-bit weights repeated over the register, for pmaddwd on
// interleaved samples.
inline __m128i PairWeights(int32_t a, int32_t b) {
    // Masking a to 16 bits keeps the sign bits of a negative weight out of b's half: a = -1, b = 2
    // gives 0x0002FFFF. Shifting b as unsigned keeps a negative b well defined.
    return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(a) & 0xFFFF)));
}

// Sign-extended 32-bit halves of eight signed 16-bit lanes.
inline __m128i Low32(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
// Unpacking a lane with itself puts the sample in the upper half of 32 bits, and the arithmetic
// shift brings it down with its sign: 0xFFFB becomes 0xFFFBFFFB, then -5.
inline __m128i High32(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

// Eight 32-bit values (two registers) held to 0..65535, as unsigned 16-bit
// lanes: shifted into the signed range, saturated by the pack, shifted back.
inline __m128i PackUnsigned(__m128i lo, __m128i hi) {
    // SSE2 has only the signed 32-to-16 pack, hence the detour. 70000 becomes 37232, saturates to
    // 32767 and flips to 65535; -5 becomes -32773, saturates to -32768 and flips to 0. Inputs
    // within 32768 of the lowest 32-bit value would wrap in the subtraction.
    const __m128i bias = _mm_set1_epi32(32768);
    return _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(lo, bias), _mm_sub_epi32(hi, bias)), _mm_set1_epi16(-32768));
}

// Unsigned 16-bit <-> offset signed (v - 32768).
inline __m128i Flip() { return _mm_set1_epi16(-32768); }

// Signed 32-bit minimum and maximum.
inline __m128i Min32(__m128i a, __m128i b) {
    // SSE2 compares 32-bit lanes but has no minimum or maximum for them, so the all-ones or
    // all-zeros mask picks between a and b.
    const __m128i greater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(greater, b), _mm_andnot_si128(greater, a));
}
inline __m128i Max32(__m128i a, __m128i b) {
    const __m128i greater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, b));
}

}  // namespace

// Settled when the code is compiled; the processor is not asked at run time.
bool Available() { return true; }

// Works in place with weights in 1/1024 units, stored row by row, one row per output. With the row
// {1024, 0, 0} and r = 40000, the signed sample 7232 gives 7405568, the offset adds 33554432, and
// 40960000 >> 10 is 40000 again. The pack then holds that to 32767 before hi is applied.
int32_t LinearMatrix(uint16_t* r, uint16_t* g, uint16_t* b, int32_t width, const int16_t m[9], int32_t lo,
                     int32_t hi) {
    // Samples are taken as v - 32768 (signed) and the matrix's share of the
    // 32768s added back: each sum then stays inside 32 bits.
    __m128i rg[3], bz[3], offset[3];
    for (int c = 0; c < 3; ++c) {
        rg[c] = PairWeights(m[3 * c], m[3 * c + 1]);
        // The third sample is paired with a zero, so the same multiply-add yields its plain 32-bit
        // product.
        bz[c] = PairWeights(m[3 * c + 2], 0);
        offset[c] = _mm_set1_epi32(32768 * (m[3 * c] + m[3 * c + 1] + m[3 * c + 2]));
    }
    // Both limits are narrowed to signed 16 bits, so they have to lie within -32768..32767 to keep
    // their value.
    const __m128i low = _mm_set1_epi16(static_cast<int16_t>(lo)), high = _mm_set1_epi16(static_cast<int16_t>(hi));
    const __m128i zero = _mm_setzero_si128();
    int32_t x = 0;
    // A step runs only while eight whole samples remain, so no load or store reaches past width.
    // For width 20 the loop ends with x = 16, and samples 16 to 19 are not converted.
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
        // Stored only after the three outputs are computed, because each of them needs the old r,
        // g and b.
        Store(r + x, out[0]);
        Store(g + x, out[1]);
        Store(b + x, out[2]);
    }
    return x;
}

// Uses two lumas: the stored one follows the toning weights, while the colour differences are
// taken against a fixed one, so toning does not alter them. The multiply-add reads samples as
// signed, so one above 32767 counts as negative here, unlike in LinearMatrix. Weights are in
// 1/8192 units.
int32_t RGB2YCC(uint16_t* p0, uint16_t* p1, uint16_t* p2, int32_t width, const int16_t toning[3]) {
    const __m128i wy = PairWeights(toning[0], toning[1]), wyb = PairWeights(toning[2], 0);
    // The fixed weights add up to 8192, exactly 1.0, so a grey pixel has a luma equal to its
    // samples and both differences come out as 32768.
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
        // Sign-extending the low 16 bits lets the signed pack pass them through bit for bit.
        // Without it a luma of 40000 would saturate to 32767.
        yLo = _mm_srai_epi32(_mm_slli_epi32(yLo, 16), 16);
        yHi = _mm_srai_epi32(_mm_slli_epi32(yHi, 16), 16);
        const __m128i lLo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(rgLo, wl), _mm_madd_epi16(bLo, wlb)), 13);
        const __m128i lHi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(rgHi, wl), _mm_madd_epi16(bHi, wlb)), 13);
        // For R = 1000, G = B = 0 the fixed luma is 2449000 >> 13 = 298, so p1 receives 1000 +
        // 32768 - 298 = 33470 and p2 receives 32470.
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

// Pulls both colour differences toward 32768 where luma is below the shadow threshold or above the
// highlight one, more strongly with distance. With shadow threshold 1000, slope 1024 and luma 600,
// the reduction is 400 x 1024 >> 12 = 100 and the factor 155, so 34768 becomes 33978.
int32_t ChromaSuppress(uint16_t* p0, uint16_t* p1, uint16_t* p2, int32_t width, int32_t shadowThreshold,
                       int32_t shadowSlope, int32_t highlightThreshold, int32_t highlightSlope) {
    const __m128i B = _mm_set1_epi16(static_cast<int16_t>(shadowThreshold));
    const __m128i A = _mm_set1_epi16(static_cast<int16_t>(highlightThreshold));
    const __m128i kLo = _mm_set1_epi16(static_cast<int16_t>(shadowSlope));
    const __m128i kHi = _mm_set1_epi16(static_cast<int16_t>(highlightSlope));
    // The factor between the thresholds is 255, while scale divides by 256, so midtones shrink
    // slightly too: 34768 becomes 34760.
    const __m128i full = _mm_set1_epi16(255), zero = _mm_setzero_si128();
    // (d x k) >> 12 of an unsigned 16-bit distance d and a slope k below
    // 2^15, held to 255 (the factor is 255 minus it, at least 0).
    auto reduction = [&](__m128i d, __m128i k) {
        // The low and high product halves are interleaved into full 32-bit products. The high half
        // must be the unsigned one, since a distance can exceed 32767 when luma is negative.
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
        // Adding 255 to negative products makes the shift truncate toward zero: -300 gives -45 >>
        // 8 = -1, where a bare shift would give -2.
        pLo = _mm_srai_epi32(_mm_add_epi32(pLo, _mm_and_si128(_mm_srai_epi32(pLo, 31), round)), 8);
        pHi = _mm_srai_epi32(_mm_add_epi32(pHi, _mm_and_si128(_mm_srai_epi32(pHi, 31), round)), 8);
        return _mm_xor_si128(_mm_packs_epi32(pLo, pHi), Flip());
    };
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i Y = Load(p0 + x);  // signed
        const __m128i shadow = _mm_cmplt_epi16(Y, B);
        // A sample under the shadow threshold is never also a highlight, even if the thresholds
        // overlap. Luma equal to a threshold belongs to neither.
        const __m128i highlight = _mm_andnot_si128(shadow, _mm_cmpgt_epi16(Y, A));
        // Both factors are computed for the whole register. In lanes outside its own range the
        // distance has wrapped and the factor is meaningless, so the masks below have to discard
        // it.
        const __m128i fShadow = _mm_sub_epi16(full, reduction(_mm_sub_epi16(B, Y), kLo));
        const __m128i fHighlight = _mm_sub_epi16(full, reduction(_mm_sub_epi16(Y, A), kHi));
        const __m128i f = _mm_or_si128(_mm_or_si128(_mm_and_si128(shadow, fShadow), _mm_and_si128(highlight, fHighlight)),
                                       _mm_andnot_si128(_mm_or_si128(shadow, highlight), full));
        // Negative luma is stored as 0, but the factor above was derived from the value before
        // this clamp.
        Store(p0 + x, _mm_max_epi16(Y, zero));
        Store(p1 + x, scale(Load(p1 + x), f));
        Store(p2 + x, scale(Load(p2 + x), f));
    }
    return x;
}

// Undoes RGB2YCC when its toning equals the fixed weights, and limits the result to 0..16383. Luma
// 298 with 33470 and 32470 gives red 298 + 702 = 1000, blue 298 - 298 = 0, and green 298 - 299 =
// -1, held to 0.
int32_t YccToRgb(const uint16_t* p0, const uint16_t* p1, const uint16_t* p2, uint16_t* r, uint16_t* g, uint16_t* b,
                 int32_t width) {
    // In 1/8192 units these are close to 2449/4809 and 934/4809, the red and blue luma weights
    // over the green one, which is what solving the fixed luma for green requires.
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

// Tells whether Lut3D can use this geometry without overflowing its 16-bit and 32-bit steps. NB
// needs no upper limit of its own: once the second cell number reaches 1, the partial index is at
// least NB and the limit on it applies.
bool Lut3DFits(const Lut3DGeometry& g) {
    const int64_t lumaCell = int64_t{g.lumaMask} + 1, chromaCell = int64_t{g.chromaMask} + 1;
    if (g.NY < 2 || g.NB < 2 || g.maxY < 0 || g.maxSecond < 1 || g.maxThird < 1) return false;
    // Cell numbers and the partial index are 16-bit operands of pmaddwd.
    const int64_t second = int64_t{g.maxSecond - 1} >> g.chromaShift, third = int64_t{g.maxThird - 1} >> g.chromaShift;
    const int64_t partial = second * g.NB + third;
    if (partial >= 32768 || g.NY >= 32768 || (int64_t{g.maxY} >> g.lumaShift) >= 32768) return false;
    // Fractions and their complements are 16-bit operands too, and the
    // weight products stay inside 31 bits (the scalar form's 32-bit path).
    return lumaCell <= 16384 && chromaCell <= 16384 && lumaCell * chromaCell * chromaCell <= (int64_t{1} << 31);
}

// Interpolates between the eight corners of the cube cell each pixel falls into, four pixels at a
// time and in place. Luma is read as unsigned and capped at maxY; the two differences first pass
// through the compress table.
int32_t Lut3D(uint16_t* p0, uint16_t* p1, uint16_t* p2, int32_t width, const Lut3DGeometry& g) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i maxY = _mm_set1_epi32(g.maxY);
    const __m128i maxS = _mm_set1_epi32(g.maxSecond - 1), maxT = _mm_set1_epi32(g.maxThird - 1);
    const __m128i lumaMask = _mm_set1_epi32(g.lumaMask), chromaMask = _mm_set1_epi32(g.chromaMask);
    const __m128i lumaCell = _mm_set1_epi32(g.lumaMask + 1), chromaCell = _mm_set1_epi32(g.chromaMask + 1);
    const __m128i bias = _mm_set1_epi32(32768), round = _mm_set1_epi32(262144);
    const __m128i cellWeights = PairWeights(g.NB, 1), indexWeights = PairWeights(g.NY, 1);
    const __m128i lumaShift = _mm_cvtsi32_si128(g.lumaShift), chromaShift = _mm_cvtsi32_si128(g.chromaShift);
    const int16_t* compress = g.compress;
    // a x b of non-negative 32-bit lanes, low 32 bits.
    auto mul32 = [](__m128i a, __m128i b) {
        // SSE2 multiplies only the even 32-bit lanes, so the odd ones are shifted down for a
        // second multiply and the low halves of the results are put back in order.
        const __m128i even = _mm_mul_epu32(a, b);
        const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
        return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                  _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    };
    // Lane i low half a, high half b (both 0..32767).
    auto halves = [](__m128i a, __m128i b) { return _mm_or_si128(a, _mm_slli_epi32(b, 16)); };
    // Horizontal sums of four registers into one: lane p holds the sum of s[p].
    auto sum4 = [](__m128i s0, __m128i s1, __m128i s2, __m128i s3) {
        const __m128i a = _mm_add_epi32(_mm_unpacklo_epi32(s0, s1), _mm_unpackhi_epi32(s0, s1));
        const __m128i b = _mm_add_epi32(_mm_unpacklo_epi32(s2, s3), _mm_unpackhi_epi32(s2, s3));
        return _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
    };
    auto load4 = [](const uint16_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
    int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i Y = Min32(_mm_unpacklo_epi16(load4(p0 + x), zero), maxY);
        // The raw 16-bit sample is the index, so compress needs an entry for every value the rows
        // can hold. Its signed result plus 32768 is never negative, which is why only the upper
        // end is capped.
        const __m128i S = Min32(_mm_add_epi32(_mm_setr_epi32(compress[p1[x]], compress[p1[x + 1]],
                                                             compress[p1[x + 2]], compress[p1[x + 3]]),
                                              bias),
                                maxS);
        const __m128i T = Min32(_mm_add_epi32(_mm_setr_epi32(compress[p2[x]], compress[p2[x + 1]],
                                                             compress[p2[x + 2]], compress[p2[x + 3]]),
                                              bias),
                                maxT);
        // Cell index: luma cell + NY x (second cell x NB + third cell).
        const __m128i partial = _mm_madd_epi16(halves(_mm_srl_epi32(S, chromaShift), _mm_srl_epi32(T, chromaShift)),
                                               cellWeights);
        // SSE2 cannot load from four separate addresses at once, so the cell numbers go through
        // memory.
        alignas(16) int32_t cell[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(cell),
                        _mm_madd_epi16(halves(partial, _mm_srl_epi32(Y, lumaShift)), indexWeights));

        // Weights in the corner order of the planar cubes, rounded as the
        // scalar form rounds them; the first takes what the others leave of 512.
        const __m128i fy = _mm_and_si128(Y, lumaMask), fr = _mm_and_si128(S, chromaMask);
        const __m128i fb = _mm_and_si128(T, chromaMask);
        // Along each axis, f is the share of the upper neighbour and g the share of the lower one.
        const __m128i gy = _mm_sub_epi32(lumaCell, fy), gr = _mm_sub_epi32(chromaCell, fr);
        const __m128i gb = _mm_sub_epi32(chromaCell, fb);
        // Products of lanes below 2^15 (high halves zero): pmaddwd is exact.
        const __m128i yr = _mm_srai_epi32(_mm_madd_epi16(fy, gr), 3);
        const __m128i ry = _mm_srai_epi32(_mm_madd_epi16(fr, fy), 3);
        const __m128i rg = _mm_srai_epi32(_mm_madd_epi16(fr, gy), 3);
        const __m128i gg = _mm_srai_epi32(_mm_madd_epi16(gr, gy), 3);
        auto weight = [&](__m128i a, __m128i b) { return _mm_srai_epi32(_mm_add_epi32(mul32(a, b), round), 19); };
        // Corner order is base, luma, luma and second, second, then the same four with the third
        // axis raised. With cells 2048 and 1024 wide, a luma fraction of 1024 and the others 0, w1
        // is (131072 x 1024 + 262144) >> 19 = 256.
        const __m128i w1 = weight(yr, gb), w2 = weight(ry, gb), w3 = weight(rg, gb), w4 = weight(gg, fb);
        const __m128i w5 = weight(yr, fb), w6 = weight(ry, fb), w7 = weight(rg, fb);
        // Taking the rest makes the eight weights add up to exactly 512 whatever the rounding did,
        // so a cell with equal corners returns that value unchanged after the shift by 9.
        const __m128i w0 = _mm_sub_epi32(
            _mm_set1_epi32(512),
            _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(w1, w2), _mm_add_epi32(w3, w4)),
                          _mm_add_epi32(_mm_add_epi32(w5, w6), w7)));
        // Transposed: one register of the eight 16-bit weights per pixel.
        const __m128i a0 = _mm_packs_epi32(w0, w4), a1 = _mm_packs_epi32(w1, w5);
        const __m128i a2 = _mm_packs_epi32(w2, w6), a3 = _mm_packs_epi32(w3, w7);
        const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
        const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
        const __m128i c0 = _mm_unpacklo_epi32(b0, b2), c1 = _mm_unpackhi_epi32(b0, b2);
        const __m128i c2 = _mm_unpacklo_epi32(b1, b3), c3 = _mm_unpackhi_epi32(b1, b3);
        const __m128i weights[4] = {_mm_unpacklo_epi64(c0, c2), _mm_unpackhi_epi64(c0, c2),
                                    _mm_unpacklo_epi64(c1, c3), _mm_unpackhi_epi64(c1, c3)};
        __m128i partials[3][4];
        for (int p = 0; p < 4; ++p) {
            // A cell takes 24 table values, the eight corners of one output after those of
            // another, so neighbouring cells repeat shared corners and a pixel reads one
            // contiguous block.
            const __m128i* cube = reinterpret_cast<const __m128i*>(g.cubes + int64_t{cell[p]} * 24);
            for (int c = 0; c < 3; ++c) partials[c][p] = _mm_madd_epi16(_mm_loadu_si128(cube + c), weights[p]);
        }
        __m128i out[3];
        for (int c = 0; c < 3; ++c) {
            __m128i d = _mm_srai_epi32(sum4(partials[c][0], partials[c][1], partials[c][2], partials[c][3]), 9);
            // Luma below 0 is 0; the colour differences go back to offset form,
            // held to 0..65535.
            d = c == 0 ? Max32(d, zero) : _mm_add_epi32(d, bias);
            out[c] = PackUnsigned(d, d);
        }
        // Only the lower four lanes are written; the upper ones are copies from packing d twice,
        // and storing them would overwrite the next four samples.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p0 + x), out[0]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p1 + x), out[1]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p2 + x), out[2]);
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
// Refusing every geometry keeps a caller that asks first from choosing the vector lookup.
bool Lut3DFits(const Lut3DGeometry&) { return false; }
int32_t Lut3D(uint16_t*, uint16_t*, uint16_t*, int32_t, const Lut3DGeometry&) { return 0; }

#endif

}  // namespace vexo_quenor::colour_rows
