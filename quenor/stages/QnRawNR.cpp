#include "quenor/stages/QnRawNR.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "quenor/core/QnSimd.h"
#include "quenor/core/QnStageTable.h"
#include "quenor/core/QnTransaction.h"

namespace vexo_quenor {

// The mosaic filters work on rows split into their even and odd columns: every sample of one half
// row then belongs to one colour position, the same-colour neighbours at two columns' distance
// are next to each other, and a whole half row runs through one loop with one set of constants.
// Column x is sample x >> 1 of half x & 1. A neighbour (dy, dx) of column x = 2k + q lies in
// half (q + dx) & 1 of row y + dy at index k + ((q + dx) >> 1).
//
// The full-quality stage streams: each mosaic row is split once, clipped, low-passed and
// filtered through ring buffers of a few rows, and merged back into the output plane.

namespace {

QnRectT<int> ClipToPlane(const QnRectT<int>& r, int32_t width, int32_t height) {
    QnRectT<int> c(std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, width), std::min(r.bottom, height));
    if (c.right < c.left) c.right = c.left;
    if (c.bottom < c.top) c.bottom = c.top;
    return c;
}

// Indexes k of half q whose columns 2k + q lie in [x0, x1) (x0, x1 >= 0).
struct HalfRange {
    int32_t k0, k1;
};
HalfRange Halves(int32_t x0, int32_t x1, int32_t q) {
    const int32_t k0 = (x0 - q + 1) >> 1;
    return {k0, std::max(k0, (x1 - q + 1) >> 1)};
}

int32_t PositionOf(int32_t q, int32_t y) { return q | ((y & 1) << 1); }

// v moved toward clamp(v, lo, hi) by strength percent.
int32_t PullToward(int32_t v, int32_t lo, int32_t hi, int32_t strength) {
    return (v * (100 - strength) + strength * std::clamp(v, lo, hi)) / 100;
}

#if QN_SIMD_SSE2
using namespace simd;

// (v (100 - s) + s c) / 100 for unsigned 16-bit v and c and 0 <= s <= 100. The numerator stays
// below 2^23, where the single-precision quotient truncates to the integer quotient.
__m128i VPullToward(__m128i v, __m128i c, __m128i weights) {
    const __m128i fv = Flip(v), fc = Flip(c);
    const __m128i bias = Set32(100 * 32768);
    const __m128 hundred = _mm_set1_ps(100.0f);
    const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(fv, fc), weights), bias);
    const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(fv, fc), weights), bias);
    return PackU16(_mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(lo), hundred)),
                   _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(hi), hundred)));
}

// Adds a + b (each below 32768, so the 16-bit sum cannot wrap) to 32-bit sums of eight lanes.
inline void AddPair(__m128i a, __m128i b, __m128i* lo, __m128i* hi) {
    const __m128i s = _mm_add_epi16(a, b);
    *lo = _mm_add_epi32(*lo, Lo32(s));
    *hi = _mm_add_epi32(*hi, Hi32(s));
}

// Adds wa a + wb b of signed 16-bit lanes to 32-bit sums.
inline void AddWeighted(__m128i a, __m128i b, __m128i weights, __m128i* lo, __m128i* hi) {
    *lo = _mm_add_epi32(*lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), weights));
    *hi = _mm_add_epi32(*hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), weights));
}
#endif

// ---------------------------------------------------------------------------
// Row kernels on half rows

// A mosaic row into its even and odd columns.
void SplitRow(bool vector, const uint16_t* row, int32_t width, uint16_t* even, uint16_t* odd) {
    QnColumns<16>(
        vector, 0, width,
        [&]([[maybe_unused]] int32_t x) {
#if QN_SIMD_SSE2
            const __m128i a = Load(row + x), b = Load(row + x + 8);
            Store(even + x / 2, _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                                                _mm_srai_epi32(_mm_slli_epi32(b, 16), 16)));
            Store(odd + x / 2, _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16)));
#endif
        },
        [&](int32_t x) {
            const int32_t k = x >> 1;
            if ((x & 1) != 0)
                odd[k] = row[x];
            else
                even[k] = row[x];
        });
}

// Columns [x0, x1) of a row from its two halves.
void MergeRow(bool vector, const uint16_t* even, const uint16_t* odd, int32_t x0, int32_t x1, uint16_t* row) {
    if (x0 >= x1) return;
    if ((x0 & 1) != 0) {
        row[x0] = odd[x0 >> 1];
        ++x0;
    }
    QnColumns<8>(
        vector, x0 >> 1, x1 >> 1,
        [&]([[maybe_unused]] int32_t k) {
#if QN_SIMD_SSE2
            const __m128i e = Load(even + k), o = Load(odd + k);
            Store(row + 2 * k, _mm_unpacklo_epi16(e, o));
            Store(row + 2 * k + 8, _mm_unpackhi_epi16(e, o));
#endif
        },
        [&](int32_t k) {
            row[2 * k] = even[k];
            row[2 * k + 1] = odd[k];
        });
    if ((x1 & 1) != 0 && x1 - 1 >= x0) row[x1 - 1] = even[(x1 - 1) >> 1];
}

// Green impulse clip of half k0..k1: v pulled toward the range of the four diagonal neighbours,
// given as the rows above and below with their left (l) and right (r) neighbour columns.
void GreenClipHalf(bool vector, const uint16_t* v, const uint16_t* ul, const uint16_t* ur, const uint16_t* dl,
                   const uint16_t* dr, int32_t k0, int32_t k1, int32_t strength, uint16_t* out) {
#if QN_SIMD_SSE2
    const __m128i weights = Weights(100 - strength, strength);
#endif
    QnColumns<8>(
        vector, k0, k1,
        [&]([[maybe_unused]] int32_t k) {
#if QN_SIMD_SSE2
            const __m128i a = Flip(Load(ul + k)), b = Flip(Load(ur + k)), c = Flip(Load(dl + k)), d = Flip(Load(dr + k));
            const __m128i lo = _mm_min_epi16(_mm_min_epi16(a, b), _mm_min_epi16(c, d));
            const __m128i hi = _mm_max_epi16(_mm_max_epi16(a, b), _mm_max_epi16(c, d));
            const __m128i x = Load(v + k);
            const __m128i clamped = Flip(_mm_min_epi16(_mm_max_epi16(Flip(x), lo), hi));
            Store(out + k, VPullToward(x, clamped, weights));
#endif
        },
        [&](int32_t k) {
            const int32_t a = ul[k], b = ur[k], c = dl[k], d = dr[k];
            out[k] = static_cast<uint16_t>(
                PullToward(v[k], std::min({a, b, c, d}), std::max({a, b, c, d}), strength));
        });
}

#if QN_SIMD_SSE2
// The second and third smallest of four signed values, lane by lane (in either order).
inline void MiddleTwo(__m128i a, __m128i b, __m128i c, __m128i d, __m128i* first, __m128i* second) {
    *first = _mm_max_epi16(_mm_min_epi16(a, b), _mm_min_epi16(c, d));
    *second = _mm_min_epi16(_mm_max_epi16(a, b), _mm_max_epi16(c, d));
}
#endif

// Red and blue impulse clip of half k0..k1: v (with its same-colour neighbours v[k +- 1]) and
// the same colour two rows up and down; the greens above and below and left and right.
void ColourClipHalf(bool vector, const uint16_t* v, const uint16_t* up2, const uint16_t* down2, const uint16_t* gUp,
                    const uint16_t* gDown, const uint16_t* gLeft, const uint16_t* gRight, int32_t k0, int32_t k1,
                    int32_t strength, uint16_t* out) {
#if QN_SIMD_SSE2
    const __m128i weights = Weights(100 - strength, strength);
#endif
    QnColumns<8>(
        vector, k0, k1,
        [&]([[maybe_unused]] int32_t k) {
#if QN_SIMD_SSE2
            const __m128i a = Flip(Load(up2 + k)), b = Flip(Load(down2 + k));
            const __m128i c = Flip(Load(v + k - 1)), d = Flip(Load(v + k + 1));
            // The two middle values of four, and their mean rounded down.
            __m128i mid1, mid2;
            MiddleTwo(a, b, c, d, &mid1, &mid2);
            const __m128i m = Flip(_mm_add_epi16(_mm_and_si128(mid1, mid2),
                                                 _mm_srai_epi16(_mm_xor_si128(mid1, mid2), 1)));
            const __m128i g0 = Load(gUp + k), g1 = Load(gDown + k), g2 = Load(gLeft + k), g3 = Load(gRight + k);
            const __m128i gLo = _mm_add_epi32(_mm_add_epi32(Lo32(g0), Lo32(g1)), _mm_add_epi32(Lo32(g2), Lo32(g3)));
            const __m128i gHi = _mm_add_epi32(_mm_add_epi32(Hi32(g0), Hi32(g1)), _mm_add_epi32(Hi32(g2), Hi32(g3)));
            const __m128i green = PackU16(_mm_srli_epi32(gLo, 2), _mm_srli_epi32(gHi, 2));
            const __m128i d16 = _mm_or_si128(_mm_subs_epu16(green, m), _mm_subs_epu16(m, green));
            // m - d and m + d limited to 0..65535 bound v the same way as unlimited.
            const __m128i lo = Flip(_mm_subs_epu16(m, d16)), hi = Flip(_mm_adds_epu16(m, d16));
            const __m128i x = Load(v + k);
            const __m128i clamped = Flip(_mm_min_epi16(_mm_max_epi16(Flip(x), lo), hi));
            Store(out + k, VPullToward(x, clamped, weights));
#endif
        },
        [&](int32_t k) {
            const int32_t n[4] = {up2[k], down2[k], v[k - 1], v[k + 1]};
            const int32_t m = (n[0] + n[1] + n[2] + n[3] - std::max({n[0], n[1], n[2], n[3]}) -
                               std::min({n[0], n[1], n[2], n[3]})) /
                              2;
            const int32_t green = (gUp[k] + gDown[k] + gLeft[k] + gRight[k]) >> 2;
            const int32_t d = std::abs(green - m);
            out[k] = static_cast<uint16_t>(PullToward(v[k], m - d, m + d, strength));
        });
}

// Constants of one parameter set.
struct SetValues {
    int32_t offset, gain, limit;
    const int32_t* sigma;
    const int32_t* weight;
};

SetValues ValuesOf(const QnNoiseBlock& block, int32_t set) {
    // A negative limit bounds nothing away from 0: the detail is dropped.
    return {block.levelOffset[set], block.detailGain[set], std::max(block.detailLimit[set], 0), block.sigma[set],
            block.weight[set]};
}

// Whether the vector loops of the full-quality filter hold for the block's values: levels
// v + offset - hp and details gain x hp then fit in 32 bits.
bool FullVectorFits(const QnNoiseBlock& block) {
    for (int32_t set = 0; set < kQnNrSetCount; ++set) {
        if (block.levelOffset[set] < -(1 << 20) || block.levelOffset[set] > (1 << 20)) return false;
        if (block.detailGain[set] < -(1 << 14) || block.detailGain[set] > (1 << 14)) return false;
    }
    return true;
}

// Low-pass level and limited detail of half k0..k1 of row y. Rows are the same half two rows
// up (m2), here (m0) and two rows down (p2); the diagonal neighbours (greens only) come from the
// other half one row up and down, left (l) and right (r).
void LowPassHalf(bool vector, bool green, const uint16_t* m2, const uint16_t* m0, const uint16_t* p2,
                 const uint16_t* ul, const uint16_t* ur, const uint16_t* dl, const uint16_t* dr, int32_t k0,
                 int32_t k1, const SetValues& c, uint16_t* level, int32_t* detail) {
#if QN_SIMD_SSE2
    const __m128i offset = Set32(c.offset), gain = Set32(c.gain);
    const __m128i limit = Set32(c.limit), negLimit = Set32(-c.limit);
#endif
    QnColumns<8>(
        vector, k0, k1,
        [&]([[maybe_unused]] int32_t k) {
#if QN_SIMD_SSE2
            // The weights add up to 0, so the samples can be taken shifted to signed 16 bits.
            const __m128i v = Load(m0 + k);
            const __m128i fv = Flip(v), e1 = Flip(Load(m2 + k)), e2 = Flip(Load(p2 + k)), e3 = Flip(Load(m0 + k - 1)),
                          e4 = Flip(Load(m0 + k + 1));
            const __m128i c1 = Flip(Load(m2 + k - 1)), c2 = Flip(Load(m2 + k + 1)), c3 = Flip(Load(p2 + k - 1)),
                          c4 = Flip(Load(p2 + k + 1));
            __m128i lo = Zero(), hi = Zero();
            if (green) {
                const __m128i d1 = Flip(Load(ul + k)), d2 = Flip(Load(ur + k)), d3 = Flip(Load(dl + k)),
                              d4 = Flip(Load(dr + k));
                AddWeighted(fv, d1, Weights(96, -12), &lo, &hi);
                AddWeighted(d2, d3, Weights(-12, -12), &lo, &hi);
                AddWeighted(d4, c1, Weights(-12, -4), &lo, &hi);
                AddWeighted(c2, c3, Weights(-4, -4), &lo, &hi);
                AddWeighted(c4, e1, Weights(-4, -8), &lo, &hi);
                AddWeighted(e2, e3, Weights(-8, -8), &lo, &hi);
                AddWeighted(e4, Zero(), Weights(-8, 0), &lo, &hi);
                lo = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(lo, 3), lo), 10);
                hi = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(hi, 3), hi), 10);
            } else {
                AddWeighted(fv, e1, Weights(12, -2), &lo, &hi);
                AddWeighted(e2, e3, Weights(-2, -2), &lo, &hi);
                AddWeighted(e4, c1, Weights(-2, -1), &lo, &hi);
                AddWeighted(c2, c3, Weights(-1, -1), &lo, &hi);
                AddWeighted(c4, Zero(), Weights(-1, 0), &lo, &hi);
                lo = _mm_srai_epi32(lo, 4);
                hi = _mm_srai_epi32(hi, 4);
            }
            const __m128i levelLo = _mm_sub_epi32(_mm_add_epi32(Lo32(v), offset), lo);
            const __m128i levelHi = _mm_sub_epi32(_mm_add_epi32(Hi32(v), offset), hi);
            Store(level + k, _mm_max_epi16(PackS16(levelLo, levelHi), Zero()));
            Store(detail + k, Clamp32(_mm_srai_epi32(Mul32(gain, lo), 8), negLimit, limit));
            Store(detail + k + 4, Clamp32(_mm_srai_epi32(Mul32(gain, hi), 8), negLimit, limit));
#endif
        },
        [&](int32_t k) {
            const int32_t v = m0[k];
            const int32_t corners = m2[k - 1] + m2[k + 1] + p2[k - 1] + p2[k + 1];
            const int32_t edges = m2[k] + p2[k] + m0[k - 1] + m0[k + 1];
            int32_t hp;
            if (green) {
                const int32_t diagonal = ul[k] + ur[k] + dl[k] + dr[k];
                hp = ((96 * v - 12 * diagonal - 4 * corners - 8 * edges) * 9) >> 10;
            } else {
                hp = (12 * v - corners - 2 * edges) >> 4;
            }
            level[k] = static_cast<uint16_t>(std::clamp(v + c.offset - hp, 0, 32767));
            detail[k] = static_cast<int32_t>(
                std::clamp<int64_t>((static_cast<int64_t>(c.gain) * hp) >> 8, -c.limit, c.limit));
        });
}

// The level rows around one output row: same[8 + dy] is half q of row y + dy, other[8 + dy]
// the other half shifted so that other[8 + dy][k] is column 2k + q - 1 of that row.
struct LevelWindow {
    const uint16_t* same[17];
    const uint16_t* other[17];
};

// Scratch of one half row for the filter's table look-ups.
struct FilterScratch {
    std::vector<int16_t> mean, weight, sigma;
    explicit FilterScratch(size_t n) : mean(n), weight(n), sigma(n) {}
};

// Local mean of the level window (the 25 greens or the 3 x 3 same-colour grid).
int32_t WindowMean(bool green, const LevelWindow& w, int32_t k) {
    const uint16_t* const* s = w.same + 8;
    const uint16_t* const* o = w.other + 8;
    int32_t sum;
    if (green) {
        sum = s[0][k] + s[0][k - 1] + s[0][k + 1] + s[-2][k] + s[2][k] + s[-2][k - 1] + s[-2][k + 1] + s[2][k - 1] +
              s[2][k + 1] + s[0][k - 2] + s[0][k + 2] + s[-4][k] + s[4][k];
        // Columns x -+ 1 of rows y -+ 1 and y -+ 3, and x -+ 3 of rows y -+ 1.
        sum += o[-1][k] + o[-1][k + 1] + o[1][k] + o[1][k + 1] + o[-1][k - 1] + o[-1][k + 2] + o[1][k - 1] +
               o[1][k + 2] + o[-3][k] + o[-3][k + 1] + o[3][k] + o[3][k + 1];
        return (sum * 40) >> 10;
    }
    sum = 0;
    for (int dy = -4; dy <= 4; dy += 4) sum += s[dy][k - 2] + s[dy][k] + s[dy][k + 2];
    return (sum * 113) >> 10;
}

// The sigma filter of half k0..k1 of one row: mean, table look-ups, accepted neighbours,
// reciprocal average and the limited detail.
void FilterHalf(bool vector, bool green, const LevelWindow& w, int32_t k0, int32_t k1, const SetValues& c,
                const int32_t* detail, FilterScratch* scratch, uint16_t* out) {
    const uint16_t* const* s = w.same + 8;
    // Indexed like the half row.
    int16_t* mean = scratch->mean.data();
    int16_t* weight = scratch->weight.data();
    int16_t* sigma = scratch->sigma.data();

    // Pass 1: local means.
    QnColumns<8>(
        vector, k0, k1,
        [&]([[maybe_unused]] int32_t k) {
#if QN_SIMD_SSE2
            const uint16_t* const* o = w.other + 8;
            __m128i lo = Zero(), hi = Zero();
            auto at = [&](const uint16_t* row, int32_t dk) { return Load(row + k + dk); };
            if (green) {
                AddPair(at(s[0], 0), at(s[0], -1), &lo, &hi);
                AddPair(at(s[0], 1), at(s[-2], 0), &lo, &hi);
                AddPair(at(s[2], 0), at(s[-2], -1), &lo, &hi);
                AddPair(at(s[-2], 1), at(s[2], -1), &lo, &hi);
                AddPair(at(s[2], 1), at(s[0], -2), &lo, &hi);
                AddPair(at(s[0], 2), at(s[-4], 0), &lo, &hi);
                AddPair(at(s[4], 0), at(o[-1], 0), &lo, &hi);
                AddPair(at(o[-1], 1), at(o[1], 0), &lo, &hi);
                AddPair(at(o[1], 1), at(o[-1], -1), &lo, &hi);
                AddPair(at(o[-1], 2), at(o[1], -1), &lo, &hi);
                AddPair(at(o[1], 2), at(o[-3], 0), &lo, &hi);
                AddPair(at(o[-3], 1), at(o[3], 0), &lo, &hi);
                AddPair(at(o[3], 1), Zero(), &lo, &hi);
                // x 40 >> 10
                lo = _mm_srli_epi32(_mm_add_epi32(_mm_slli_epi32(lo, 5), _mm_slli_epi32(lo, 3)), 10);
                hi = _mm_srli_epi32(_mm_add_epi32(_mm_slli_epi32(hi, 5), _mm_slli_epi32(hi, 3)), 10);
            } else {
                AddPair(at(s[-4], -2), at(s[-4], 0), &lo, &hi);
                AddPair(at(s[-4], 2), at(s[0], -2), &lo, &hi);
                AddPair(at(s[0], 0), at(s[0], 2), &lo, &hi);
                AddPair(at(s[4], -2), at(s[4], 0), &lo, &hi);
                AddPair(at(s[4], 2), Zero(), &lo, &hi);
                // x 113 >> 10
                lo = _mm_srli_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(lo, 7), _mm_slli_epi32(lo, 4)), lo), 10);
                hi = _mm_srli_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(hi, 7), _mm_slli_epi32(hi, 4)), hi), 10);
            }
            Store(mean + k, PackS16(lo, hi));
#endif
        },
        [&](int32_t k) { mean[k] = static_cast<int16_t>(std::clamp(WindowMean(green, w, k), 0, 32767)); });

    // Pass 2: the tables, one sample at a time.
    for (int32_t k = k0; k < k1; ++k) {
        weight[k] = static_cast<int16_t>(c.weight[mean[k]]);
        sigma[k] = static_cast<int16_t>(c.sigma[s[0][k]]);
    }

    // Pass 3: neighbours within the threshold of the weighted centre, and the output.
    QnColumns<8>(
        vector, k0, k1,
        [&]([[maybe_unused]] int32_t k) {
#if QN_SIMD_SSE2
            const __m128i S = Load(s[0] + k), M = Load(mean + k), wgt = Load(weight + k), t = Load(sigma + k);
            // u = M + (w (S - M)) >> 10, from the 32-bit product's two halves.
            const __m128i dSM = _mm_sub_epi16(S, M);
            const __m128i u = _mm_add_epi16(M, _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(wgt, dSM), 6),
                                                            _mm_srli_epi16(_mm_mullo_epi16(wgt, dSM), 10)));
            // |u - l| <= t, as u - t <= l <= u + t (the upper bound saturating above every level).
            const __m128i lower = _mm_sub_epi16(u, t), upper = _mm_adds_epi16(u, t);
            __m128i fails = Zero(), lo = Zero(), hi = Zero();
            // The neighbour's level where it is accepted, else 0; counts the failures.
            auto kept = [&](const uint16_t* row, int32_t dk) {
                const __m128i l = Load(row + k + dk);
                const __m128i fail = _mm_or_si128(_mm_cmpgt_epi16(l, upper), _mm_cmpgt_epi16(lower, l));
                fails = _mm_add_epi16(fails, fail);
                return _mm_andnot_si128(fail, l);
            };
            for (int dy = -8; dy <= 8; dy += 8) {
                const uint16_t* row = s[dy];
                AddPair(kept(row, -4), kept(row, -2), &lo, &hi);
                AddPair(kept(row, 2), kept(row, 4), &lo, &hi);
            }
            AddPair(kept(s[-8], 0), kept(s[8], 0), &lo, &hi);
            for (int dy = -4; dy <= 4; dy += 8) {
                const uint16_t* row = s[dy];
                AddPair(kept(row, -4), kept(row, -2), &lo, &hi);
                AddPair(kept(row, 0), kept(row, 2), &lo, &hi);
            }
            AddPair(kept(s[-4], 4), kept(s[4], 4), &lo, &hi);
            lo = _mm_add_epi32(lo, Lo32(S));
            hi = _mm_add_epi32(hi, Hi32(S));
            // count = accepted + 1 = 25 - failures; recip = round(1024 / count), which single
            // precision gives exactly for counts 1..25.
            const __m128i count = _mm_add_epi16(fails, Set16(25));
            const __m128 k1024 = _mm_set1_ps(1024.0f), half = _mm_set1_ps(0.5f);
            const __m128i rLo =
                _mm_cvttps_epi32(_mm_add_ps(_mm_div_ps(k1024, _mm_cvtepi32_ps(Lo32(count))), half));
            const __m128i rHi =
                _mm_cvttps_epi32(_mm_add_ps(_mm_div_ps(k1024, _mm_cvtepi32_ps(Hi32(count))), half));
            const __m128i offset = Set32(c.offset);
            const __m128i outLo = _mm_sub_epi32(
                _mm_add_epi32(_mm_srli_epi32(Mul32(lo, rLo), 10), Load(detail + k)), offset);
            const __m128i outHi = _mm_sub_epi32(
                _mm_add_epi32(_mm_srli_epi32(Mul32(hi, rHi), 10), Load(detail + k + 4)), offset);
            Store(out + k, _mm_min_epi16(_mm_max_epi16(PackS16(outLo, outHi), Zero()), Set16(16383)));
#endif
        },
        [&](int32_t k) {
            const int32_t S = s[0][k], M = mean[k], wgt = weight[k];
            const int32_t u = ((1024 - wgt) * M + wgt * S) >> 10;
            const uint32_t t = static_cast<uint32_t>(sigma[k]);
            const uint32_t t2 = t * t;
            int32_t total = S, accepted = 0;
            for (int dy = -8; dy <= 8; dy += 4)
                for (int dk = -4; dk <= 4; dk += 2) {
                    if (dy == 0 && dk == 0) continue;
                    const int32_t l = s[dy][k + dk];
                    const int32_t diff = u - l;
                    if (static_cast<uint32_t>(diff * diff) <= t2) {
                        total += l;
                        ++accepted;
                    }
                }
            const int32_t avg = (total * kQnRawNrRecip[accepted + 1]) >> 10;
            out[k] = static_cast<uint16_t>(std::clamp(avg + detail[k] - c.offset, 0, 16383));
        });
}

// ---------------------------------------------------------------------------
// Row streams

// Fixed-size row buffers with a margin on both sides, so that a half row's neighbours at
// k - 4 .. k + 4 are addressable even at its ends (they are never used there).
template <typename T>
class RowBuffers {
public:
    static constexpr int32_t kMargin = 16;
    RowBuffers(int32_t count, int32_t length)
        : stride_(static_cast<size_t>(length) + 2 * kMargin), data_(stride_ * static_cast<size_t>(count)) {}
    T* Row(int32_t i) { return data_.data() + stride_ * static_cast<size_t>(i) + kMargin; }

private:
    size_t stride_;
    std::vector<T> data_;
};

struct Halves2 {
    const uint16_t* h[2];
};

// The mosaic's rows, split, green-clipped and red-and-blue-clipped on demand, in increasing
// order; the last kRing rows of each stage stay available.
class MosaicRows {
public:
    static constexpr int32_t kRing = 16;

    MosaicRows(const QnPlanar& in, int32_t width, int32_t height, const QnRawNrLayout& layout, bool greenClip,
               bool colourClip, int32_t strength, bool vector, int32_t firstRow)
        : in_(in), width_(width), height_(height), layout_(layout), greenClip_(greenClip), colourClip_(colourClip),
          strength_(strength),
          vector_(vector), half_((width + 1) / 2), split_(2 * kRing, half_), green_(2 * kRing, half_),
          colour_(2 * kRing, half_) {
        nextClipped_ = firstRow;
        nextGreen_ = std::max(firstRow - 2, 0);
        nextSplit_ = std::max(firstRow - 3, 0);
    }

    // Row y after both clips (the row itself without them).
    Halves2 Clipped(int32_t y) {
        while (nextClipped_ <= y) ClipColour(nextClipped_++);
        return clipped_[y % kRing];
    }
    // Row y after the green clip (the row itself without it).
    Halves2 GreenClipped(int32_t y) {
        while (nextGreen_ <= y) ClipGreen(nextGreen_++);
        return greenRows_[y % kRing];
    }

private:
    bool Interior(int32_t y) const { return y >= 2 && y < height_ - 2 && width_ >= 5; }
    HalfRange InteriorHalves(int32_t q) const { return Halves(2, width_ - 2, q); }
    int32_t Length(int32_t q) const { return (width_ - q + 1) >> 1; }

    Halves2 Split(int32_t y) {
        while (nextSplit_ <= y) {
            const int32_t r = nextSplit_++;
            const int32_t slot = r % kRing;
            SplitRow(vector_, in_.Row(r), width_, split_.Row(2 * slot), split_.Row(2 * slot + 1));
            splitRows_[slot] = {{split_.Row(2 * slot), split_.Row(2 * slot + 1)}};
        }
        return splitRows_[y % kRing];
    }

    // Copies the ends of half q that the clips leave alone.
    void CopyEnds(const uint16_t* from, uint16_t* to, int32_t q) const {
        const HalfRange r = InteriorHalves(q);
        const int32_t length = Length(q);
        for (int32_t k = 0; k < std::min(r.k0, length); ++k) to[k] = from[k];
        for (int32_t k = std::max(r.k1, r.k0); k < length; ++k) to[k] = from[k];
    }

    void ClipGreen(int32_t y) {
        const int32_t slot = y % kRing;
        if (!greenClip_ || !Interior(y)) {
            greenRows_[slot] = Split(y);
            return;
        }
        const Halves2 up = Split(y - 1), here = Split(y), down = Split(y + 1);
        Halves2 result = here;
        for (int32_t q = 0; q < 2; ++q) {
            if (!layout_.IsGreen(PositionOf(q, y))) continue;
            uint16_t* out = green_.Row(2 * slot + q);
            const HalfRange r = InteriorHalves(q);
            // The diagonal neighbours, columns x - 1 and x + 1, lie in the other half.
            const uint16_t* u = up.h[1 - q];
            const uint16_t* d = down.h[1 - q];
            GreenClipHalf(vector_, here.h[q], u + q - 1, u + q, d + q - 1, d + q, r.k0, r.k1, strength_, out);
            CopyEnds(here.h[q], out, q);
            result.h[q] = out;
        }
        greenRows_[slot] = result;
    }

    void ClipColour(int32_t y) {
        const int32_t slot = y % kRing;
        if (!colourClip_ || !Interior(y)) {
            clipped_[slot] = GreenClipped(y);
            return;
        }
        GreenClipped(y + 2);
        const Halves2 up2 = greenRows_[(y - 2) % kRing], up = greenRows_[(y - 1) % kRing],
                      here = greenRows_[slot], down = greenRows_[(y + 1) % kRing], down2 = greenRows_[(y + 2) % kRing];
        Halves2 result = here;
        for (int32_t q = 0; q < 2; ++q) {
            if (layout_.IsGreen(PositionOf(q, y))) continue;
            uint16_t* out = colour_.Row(2 * slot + q);
            const HalfRange r = InteriorHalves(q);
            const uint16_t* side = here.h[1 - q];
            ColourClipHalf(vector_, here.h[q], up2.h[q], down2.h[q], up.h[q], down.h[q], side + q - 1, side + q, r.k0,
                           r.k1, strength_, out);
            CopyEnds(here.h[q], out, q);
            result.h[q] = out;
        }
        clipped_[slot] = result;
    }

    const QnPlanar& in_;
    int32_t width_, height_;
    QnRawNrLayout layout_;
    bool greenClip_, colourClip_;
    int32_t strength_;
    bool vector_;
    int32_t half_;
    RowBuffers<uint16_t> split_, green_, colour_;
    Halves2 splitRows_[kRing] = {}, greenRows_[kRing] = {}, clipped_[kRing] = {};
    int32_t nextSplit_ = 0, nextGreen_ = 0, nextClipped_ = 0;
};

// The sigma filter over rows delivered by `rows`, into out over rect deflated by 10.
bool SigmaFilterRows(MosaicRows* rows, int32_t width, QnPlanar* out, const QnRectT<int>& rect,
                     const QnNoiseBlock& block, const QnRawNrLayout& layout, const QnCancelQuery& cancelled,
                     bool vector) {
    QnRectT<int> r1 = rect;
    r1.Deflate(2);
    if (r1.Width() <= 0 || r1.Height() <= 0) return true;
    QnRectT<int> r3 = r1;
    r3.Deflate(8);
    vector = vector && FullVectorFits(block);
    auto stop = [&]() { return cancelled && cancelled(); };

    constexpr int32_t kLevelRows = 17, kDetailRows = 9;
    const int32_t half = (width + 1) / 2;
    RowBuffers<uint16_t> level(2 * kLevelRows, half), output(2, half);
    RowBuffers<int32_t> detail(2 * kDetailRows, half);
    FilterScratch scratch(static_cast<size_t>(half) + 8);
    SetValues values[kQnNrSetCount];
    for (int32_t set = 0; set < kQnNrSetCount; ++set) values[set] = ValuesOf(block, set);

    for (int32_t y = r1.top; y < r1.bottom; ++y) {
        // Low-pass levels and detail of row y.
        if (((y - r1.top) & 1) == 0 && stop()) return false;
        const Halves2 m2 = rows->Clipped(y - 2), m1 = rows->Clipped(y - 1), m0 = rows->Clipped(y),
                      p1 = rows->Clipped(y + 1), p2 = rows->Clipped(y + 2);
        for (int32_t q = 0; q < 2; ++q) {
            const int32_t set = layout.set[PositionOf(q, y)];
            const HalfRange r = Halves(r1.left, r1.right, q);
            const uint16_t* u = m1.h[1 - q];
            const uint16_t* d = p1.h[1 - q];
            LowPassHalf(vector, set == kQnNrGreen, m2.h[q], m0.h[q], p2.h[q], u + q - 1, u + q, d + q - 1, d + q, r.k0,
                        r.k1, values[set], level.Row(2 * (y % kLevelRows) + q),
                        detail.Row(2 * (y % kDetailRows) + q));
        }

        // Filter of row y - 8, whose window now has all its levels.
        const int32_t f = y - 8;
        if (f < r3.top || f >= r3.bottom) continue;
        if (((f - r3.top) & 1) == 0 && stop()) return false;
        if (r3.Width() <= 0) continue;
        for (int32_t q = 0; q < 2; ++q) {
            const int32_t set = layout.set[PositionOf(q, f)];
            LevelWindow window;
            for (int32_t dy = -8; dy <= 8; ++dy) {
                const int32_t slot = 2 * ((f + dy) % kLevelRows);
                window.same[8 + dy] = level.Row(slot + q);
                window.other[8 + dy] = level.Row(slot + 1 - q) + q - 1;
            }
            const HalfRange r = Halves(r3.left, r3.right, q);
            FilterHalf(vector, set == kQnNrGreen, window, r.k0, r.k1, values[set], detail.Row(2 * (f % kDetailRows) + q),
                       &scratch, output.Row(q));
        }
        MergeRow(vector, output.Row(0), output.Row(1), r3.left, r3.right, out->Row(f));
    }
    return true;
}

void CopyPlane(const QnPlanar& in, QnPlanar* out) {
    const int32_t rows = std::min(in.height, out->height);
    const size_t bytes = static_cast<size_t>(std::min(in.stride, out->stride));
    for (int32_t y = 0; y < rows; ++y) std::memcpy(out->Row(y), in.Row(y), bytes);
}

// One of the clips over a whole plane, through the row stream.
void ClipPlane(const QnPlanar& in, QnPlanar* out, const QnRawNrLayout& layout, int32_t strength, bool vector,
               bool colour) {
    CopyPlane(in, out);
    const int32_t w = std::min(in.width, out->width), h = std::min(in.height, out->height);
    if (w < 5 || h < 5) return;
    vector = vector && strength >= 0 && strength <= 100;
    MosaicRows rows(in, w, h, layout, !colour, colour, strength, vector, 2);
    for (int32_t y = 2; y < h - 2; ++y) {
        const Halves2 row = colour ? rows.Clipped(y) : rows.GreenClipped(y);
        MergeRow(vector, row.h[0], row.h[1], 2, w - 2, out->Row(y));
    }
}

}  // namespace

void QnRawNrGreenClip(const QnPlanar& in, QnPlanar* out, const QnRawNrLayout& layout, int32_t strength,
                      bool vector) {
    ClipPlane(in, out, layout, strength, vector, false);
}

void QnRawNrColourClip(const QnPlanar& in, QnPlanar* out, const QnRawNrLayout& layout, int32_t strength,
                       bool vector) {
    ClipPlane(in, out, layout, strength, vector, true);
}

bool QnRawNrSigmaFilter(const QnPlanar& in, QnPlanar* out, const QnRectT<int>& rect, const QnNoiseBlock& block,
                        const QnRawNrLayout& layout, const QnCancelQuery& cancelled, bool vector) {
    const QnRectT<int> r = ClipToPlane(rect, std::min(in.width, out->width), std::min(in.height, out->height));
    MosaicRows rows(in, in.width, in.height, layout, false, false, 0, vector, r.top);
    return SigmaFilterRows(&rows, in.width, out, r, block, layout, cancelled, vector);
}

error QnRawNrRunUnit(QnWorkUnit* unit, const QnNoiseBlock& block, const QnRawNrLayout& layout,
                     const QnCancelQuery& cancelled, bool vector) {
    if (unit == nullptr || unit->planes == nullptr) return kQnErrMissingObject;
    QnPlanar* mosaic = unit->planes->GetPlane(0);
    if (mosaic == nullptr || mosaic->buffer == nullptr) return kQnErrMissingObject;
    const int32_t strength = (std::clamp(block.NrGain(), -100, 100) + 100) / 2;
    const QnRectT<int> rect = ClipToPlane(unit->dataRect, mosaic->width, mosaic->height);
    bool complete = false;
    try {
        // The output goes over the mosaic itself: a row is written only after the stream has
        // split it into its ring buffers, and the stream never reads a row twice. Only the rows
        // from two above the rectangle are clipped: the filter reads no others.
        MosaicRows rows(*mosaic, mosaic->width, mosaic->height, layout, true, true, strength, vector, rect.top);
        complete = SigmaFilterRows(&rows, mosaic->width, mosaic, rect, block, layout, cancelled, vector);
    } catch (const std::bad_alloc&) {
        return kQnErrNoMemory;  // nothing written yet: the buffers come before the first row
    }
    if (!complete) {
        // The unit ends here: a half-filtered mosaic must never go further down the pipeline.
        unit->planes->Release();
        return kQnOk;
    }
    QnRectT<int> filtered = rect;
    filtered.Deflate(10);
    mosaic->ZeroOutside(filtered);
    for (int32_t k = 1; k < 4; ++k) unit->planes->SetPlane(k, nullptr);
    unit->planes->SetLayout(kQnLayoutRaw);
    QnRectT<int> data = rect;
    data.Deflate(16);
    unit->dataRect = data;
    return kQnOk;
}

// ---------------------------------------------------------------------------
// Half size

namespace {

constexpr int32_t kHalfRing = 8;

// Whether the vector loops of the half-size filter hold: raised samples stay within 16 bits of
// the level range and gain x hp within 32 bits.
bool HalfVectorFits(int32_t offset, int32_t gain) {
    return offset >= -(1 << 14) && offset <= (1 << 14) && gain >= -(1 << 14) && gain <= (1 << 14);
}

// Impulse clip of row y between columns x0..x1: each sample clamped between the second and third
// of its four direct neighbours. The row buffer holds samples shifted to signed order.
void HalfClipRow(bool vector, const uint16_t* up, const uint16_t* row, const uint16_t* down, int32_t x0, int32_t x1,
                 int16_t* out) {
    QnColumns<8>(
        vector, x0, x1,
        [&]([[maybe_unused]] int32_t x) {
#if QN_SIMD_SSE2
            const __m128i a = Flip(Load(up + x)), b = Flip(Load(down + x));
            const __m128i c = Flip(Load(row + x - 1)), d = Flip(Load(row + x + 1));
            __m128i p, q;
            MiddleTwo(a, b, c, d, &p, &q);
            const __m128i v = Flip(Load(row + x));
            Store(out + x, _mm_min_epi16(_mm_max_epi16(v, _mm_min_epi16(p, q)), _mm_max_epi16(p, q)));
#endif
        },
        [&](int32_t x) {
            const int32_t lo1 = std::min(up[x], down[x]), hi1 = std::max(up[x], down[x]);
            const int32_t lo2 = std::min(row[x - 1], row[x + 1]), hi2 = std::max(row[x - 1], row[x + 1]);
            const int32_t a = std::max(lo1, lo2), b = std::min(hi1, hi2);
            out[x] = static_cast<int16_t>(std::clamp<int32_t>(row[x], std::min(a, b), std::max(a, b)) - 32768);
        });
}

struct HalfScratch {
    std::vector<int16_t> level, sigma, count;
    std::vector<int32_t> detail, total;
    explicit HalfScratch(size_t n) : level(n), sigma(n), count(n), detail(n), total(n) {}
};

// The half-size sigma filter of columns x0..x1 of one row from five clipped rows (signed order).
void HalfFilterRow(bool vector, const int16_t* const* t, int32_t x0, int32_t x1, const int32_t* table, int32_t offset,
                   int32_t gain, int32_t limit, HalfScratch* scratch, uint16_t* out) {
    // Indexed like the plane's rows.
    int16_t* level = scratch->level.data();
    int16_t* sigma = scratch->sigma.data();
    int16_t* count = scratch->count.data();
    int32_t* detail = scratch->detail.data();
    int32_t* total = scratch->total.data();
    auto value = [](int16_t s) { return static_cast<int32_t>(s) + 32768; };

    // Pass 1: high pass, level and limited detail.
    QnColumns<8>(
        vector, x0, x1,
        [&]([[maybe_unused]] int32_t x) {
#if QN_SIMD_SSE2
            auto at = [&](int dy, int dx) { return Load(t[2 + dy] + x + dx); };
            const __m128i v = at(0, 0);
            __m128i lo = Zero(), hi = Zero();
            // 12 v - 2 (direct) - (diagonal); the weights add up to 0, so the shifted samples do.
            AddWeighted(v, at(-1, 0), Weights(12, -2), &lo, &hi);
            AddWeighted(at(1, 0), at(0, -1), Weights(-2, -2), &lo, &hi);
            AddWeighted(at(0, 1), at(-1, -1), Weights(-2, -1), &lo, &hi);
            AddWeighted(at(-1, 1), at(1, -1), Weights(-1, -1), &lo, &hi);
            AddWeighted(at(1, 1), Zero(), Weights(-1, 0), &lo, &hi);
            // Division by 16 truncating toward 0.
            lo = _mm_srai_epi32(_mm_add_epi32(lo, _mm_and_si128(_mm_srai_epi32(lo, 31), Set32(15))), 4);
            hi = _mm_srai_epi32(_mm_add_epi32(hi, _mm_and_si128(_mm_srai_epi32(hi, 31), Set32(15))), 4);
            const __m128i raise = Set32(32768 + offset);
            const __m128i sLo = _mm_sub_epi32(_mm_add_epi32(Lo32s(v), raise), lo);
            const __m128i sHi = _mm_sub_epi32(_mm_add_epi32(Hi32s(v), raise), hi);
            Store(level + x, _mm_max_epi16(PackS16(sLo, sHi), Zero()));
            const __m128i g = Set32(gain), l = Set32(limit), nl = Set32(-limit);
            Store(detail + x, Clamp32(_mm_srai_epi32(Mul32(g, lo), 8), nl, l));
            Store(detail + x + 4, Clamp32(_mm_srai_epi32(Mul32(g, hi), 8), nl, l));
#endif
        },
        [&](int32_t x) {
            auto at = [&](int dy, int dx) { return value(t[2 + dy][x + dx]); };
            const int32_t v = at(0, 0);
            const int32_t direct = at(-1, 0) + at(1, 0) + at(0, -1) + at(0, 1);
            const int32_t diagonal = at(-1, -1) + at(-1, 1) + at(1, -1) + at(1, 1);
            const int32_t hp = (12 * v - 2 * direct - diagonal) / 16;
            level[x] = static_cast<int16_t>(std::clamp(v + offset - hp, 0, QnNoiseBlock::kTableSize - 1));
            detail[x] = static_cast<int32_t>(
                std::clamp<int64_t>((static_cast<int64_t>(gain) * hp) >> 8, -limit, limit));
        });

    // Pass 2: thresholds.
    for (int32_t x = x0; x < x1; ++x) sigma[x] = static_cast<int16_t>(table[level[x]]);

    // Pass 3: the 16 samples off the centre row and column within the threshold: their sum with
    // the level, and their count with the centre.
    QnColumns<8>(
        vector, x0, x1,
        [&]([[maybe_unused]] int32_t x) {
#if QN_SIMD_SSE2
            const __m128i S = Load(level + x), th = Load(sigma + x);
            // Accepted: S - offset - t < sample < S - offset + t, compared in signed order.
            const __m128i cLo = _mm_sub_epi32(Lo32(S), Set32(offset + 32768));
            const __m128i cHi = _mm_sub_epi32(Hi32(S), Set32(offset + 32768));
            const __m128i tLo = Lo32(th), tHi = Hi32(th);
            const __m128i first = PackS16(_mm_add_epi32(_mm_sub_epi32(cLo, tLo), Set32(1)),
                                          _mm_add_epi32(_mm_sub_epi32(cHi, tHi), Set32(1)));
            const __m128i beyond = PackS16(_mm_add_epi32(cLo, tLo), _mm_add_epi32(cHi, tHi));
            const __m128i ones = Set16(1);
            __m128i n = Zero(), lo = Zero(), hi = Zero();
            auto kept = [&](int dy, int dx) {
                const __m128i s = Load(t[2 + dy] + x + dx);
                const __m128i pass = _mm_andnot_si128(_mm_cmpgt_epi16(first, s), _mm_cmpgt_epi16(beyond, s));
                n = _mm_sub_epi16(n, pass);
                return _mm_and_si128(pass, s);
            };
            for (int dy : {-2, -1, 1, 2}) {
                for (int dx : {-2, 1}) {
                    const __m128i a = kept(dy, dx), b = kept(dy, dx + 1);
                    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), ones));
                    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), ones));
                }
            }
            // Each accepted sample was summed shifted down by 32768 and is raised by the offset.
            const __m128i raise = Set32(32768 + offset);
            Store(total + x, _mm_add_epi32(_mm_add_epi32(lo, Lo32(S)), Mul32(Lo32(n), raise)));
            Store(total + x + 4, _mm_add_epi32(_mm_add_epi32(hi, Hi32(S)), Mul32(Hi32(n), raise)));
            Store(count + x, _mm_add_epi16(n, ones));
#endif
        },
        [&](int32_t x) {
            const int32_t S = level[x];
            const int32_t th = sigma[x];
            int32_t sum = S, accepted = 0;
            for (int dy : {-2, -1, 1, 2})
                for (int dx : {-2, -1, 1, 2}) {
                    const int32_t raised = value(t[2 + dy][x + dx]) + offset;
                    if (std::abs(raised - S) < th) {
                        sum += raised;
                        ++accepted;
                    }
                }
            total[x] = sum;
            count[x] = static_cast<int16_t>(accepted + 1);
        });

    // Pass 4: the mean and the detail. A loop of its own keeps the divisions in flight together.
    QnColumns<8>(
        vector, x0, x1,
        [&]([[maybe_unused]] int32_t x) {
#if QN_SIMD_SSE2
            // The totals stay below 2^24, where the single-precision quotient truncates to the
            // integer one.
            const __m128i n = Load(count + x);
            const __m128i meanLo = _mm_cvttps_epi32(
                _mm_div_ps(_mm_cvtepi32_ps(Load(total + x)), _mm_cvtepi32_ps(Lo32(n))));
            const __m128i meanHi = _mm_cvttps_epi32(
                _mm_div_ps(_mm_cvtepi32_ps(Load(total + x + 4)), _mm_cvtepi32_ps(Hi32(n))));
            const __m128i o = Set32(offset);
            const __m128i rLo = _mm_sub_epi32(_mm_add_epi32(meanLo, Load(detail + x)), o);
            const __m128i rHi = _mm_sub_epi32(_mm_add_epi32(meanHi, Load(detail + x + 4)), o);
            Store(out + x, _mm_min_epi16(_mm_max_epi16(PackS16(rLo, rHi), Zero()), Set16(16383)));
#endif
        },
        [&](int32_t x) {
            const int32_t mean = total[x] / count[x];
            out[x] = static_cast<uint16_t>(std::clamp(mean + detail[x] - offset, 0, 16383));
        });
}

}  // namespace

namespace {

// Row buffers of the half-size filter, had before any plane is touched.
struct HalfBuffers {
    RowBuffers<int16_t> clipped;
    HalfScratch scratch;
    explicit HalfBuffers(int32_t width) : clipped(kHalfRing, width), scratch(static_cast<size_t>(width) + 8) {}
};

// The half-size filter of one plane; out may be the input plane itself: output row y is written
// once the clipped rows up to y + 2 are had, which read no input row above y + 3 and none after
// it has been written.
void HalfPlane(const QnPlanar& in, QnPlanar* out, const QnRectT<int>& rect, const QnNoiseBlock& block, int32_t set,
               bool vector, HalfBuffers* buffers) {
    QnRectT<int> r2 = rect;
    r2.Deflate(2);
    if (r2.Width() <= 0 || r2.Height() <= 0) return;
    const int32_t offset = block.levelOffset[set];
    const int32_t gain = block.halfDetailGain[set];
    const int32_t limit = std::max(block.halfDetailLimit[set], 0);
    vector = vector && HalfVectorFits(offset, gain);

    // Clipped rows of the rectangle, in signed order, indexed by plane column; the rectangle's
    // outer ring is copied.
    int32_t next = rect.top;
    auto produce = [&](int32_t y) {
        int16_t* t = buffers->clipped.Row(y % kHalfRing);
        const uint16_t* row = in.Row(y);
        for (int32_t x = rect.left; x < rect.right; ++x) t[x] = static_cast<int16_t>(row[x] - 32768);
        // r2 is not empty, so the clip rectangle (rect deflated by 1) is not either.
        if (y > rect.top && y < rect.bottom - 1)
            HalfClipRow(vector, in.Row(y - 1), row, in.Row(y + 1), rect.left + 1, rect.right - 1, t);
    };
    for (int32_t y = r2.top; y < r2.bottom; ++y) {
        while (next <= y + 2) produce(next++);
        const int16_t* rows[5];
        for (int i = 0; i < 5; ++i) rows[i] = buffers->clipped.Row((y - 2 + i) % kHalfRing);
        HalfFilterRow(vector, rows, r2.left, r2.right, block.halfSigma[set], offset, gain, limit, &buffers->scratch,
                      out->Row(y));
    }
}

}  // namespace

void QnRawNrHalfPlane(const QnPlanar& in, QnPlanar* out, const QnRectT<int>& rectIn, const QnNoiseBlock& block,
                      int32_t set, bool vector) {
    const QnRectT<int> rect =
        ClipToPlane(rectIn, std::min(in.width, out->width), std::min(in.height, out->height));
    HalfBuffers buffers(in.width);
    HalfPlane(in, out, rect, block, set, vector, &buffers);
}

error QnRawNrHalfRunUnit(QnWorkUnit* unit, const QnNoiseBlock& block, bool vector) {
    if (unit == nullptr || unit->planes == nullptr) return kQnErrMissingObject;
    QnPlanar* in[3];
    for (int32_t k = 0; k < 3; ++k) {
        in[k] = unit->planes->GetPlane(k);
        if (in[k] == nullptr || in[k]->buffer == nullptr) return kQnErrMissingObject;
        if (in[k]->width != in[0]->width || in[k]->height != in[0]->height) return kQnErrMissingObject;
    }
    const QnRectT<int> rect = ClipToPlane(unit->dataRect, in[0]->width, in[0]->height);
    std::unique_ptr<HalfBuffers> buffers;
    try {
        buffers = std::make_unique<HalfBuffers>(in[0]->width);
    } catch (const std::bad_alloc&) {
        return kQnErrNoMemory;
    }
    // Each plane is filtered over itself; outside the filtered rectangle it becomes 0.
    QnRectT<int> filtered = rect;
    filtered.Deflate(2);
    for (int32_t k = 0; k < 3; ++k) {
        HalfPlane(*in[k], in[k], rect, block, k, vector, buffers.get());
        in[k]->ZeroOutside(filtered);
    }
    return kQnOk;
}

// ---------------------------------------------------------------------------
// Stages

template <int A, int B, int C, int D, int E, int F>
QnTaskRawNR<A, B, C, D, E, F>::QnTaskRawNR(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageRawNR, 16) {
    for (int n = 0; n < 26; ++n) recip[n] = n == 0 ? 1024 : (1024 + n / 2) / n;
}

template <int A, int B, int C, int D, int E, int F>
QnTaskRawNR<A, B, C, D, E, F>::~QnTaskRawNR() = default;

template <int A, int B, int C, int D, int E, int F>
error QnTaskRawNR<A, B, C, D, E, F>::Run(QnWorkUnit* unit, QnDevelopRequest* request) {
    if (unit == nullptr || request == nullptr) return kQnErrMissingObject;
    const QnNoiseBlock* block = QnGetNoiseBlock(unit->parameter);
    if (block == nullptr) return kQnErrMissingObject;
    return QnRawNrRunUnit(unit, *block, Layout(), [this]() { return IsCancelled(); });
}

template class QnTaskRawNR<1, 0, 0, 0, 1, 1>;
template class QnTaskRawNR<0, 1, 1, 0, 0, 1>;

QnTaskRawNRHalf::QnTaskRawNRHalf(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageRawNR, 2) {}

QnTaskRawNRHalf::~QnTaskRawNRHalf() = default;

error QnTaskRawNRHalf::Run(QnWorkUnit* unit, QnDevelopRequest* request) {
    if (unit == nullptr || request == nullptr) return kQnErrMissingObject;
    const QnNoiseBlock* block = QnGetNoiseBlock(unit->parameter);
    if (block == nullptr) return kQnErrMissingObject;
    return QnRawNrHalfRunUnit(unit, *block);
}

QnTask* QnCreateTaskRawNR100011(QnTransaction* transaction, TileDevelopment* plan) {
    return new QnTaskRawNR<1, 0, 0, 0, 1, 1>(transaction, plan);
}

QnTask* QnCreateTaskRawNR011001(QnTransaction* transaction, TileDevelopment* plan) {
    return new QnTaskRawNR<0, 1, 1, 0, 0, 1>(transaction, plan);
}

QnTask* QnCreateTaskRawNRHalf(QnTransaction* transaction, TileDevelopment* plan) {
    return new QnTaskRawNRHalf(transaction, plan);
}

}  // namespace vexo_quenor
