/*
 * Does the per-pixel steps of a direction-adaptive demosaic on planes of signed 16-bit samples,
 * over a rectangle whose four edges all count as inside. Split sorts the mosaic into colour
 * planes; green is then estimated along rows and along columns, and the detail in each estimate
 * sets the weight by which BlendGreen mixes them. The other colours are handled as differences
 * from green, which can be filled, smoothed and damped before green is added back. Columns pairs
 * an SSE2 body for eight samples with a scalar body, and both must agree. No state is kept between
 * calls, so the caller sets the order.
 */
#include "quenor/stages/QnDemosaicKernels.h"

#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QN_DEMO_SSE2 1
#else
#define QN_DEMO_SSE2 0
#endif

namespace vexo_ostrelin::demo {

namespace {

// Scalar building blocks: sums in 32 bits, arithmetic shifts, results kept
// as their low 16 bits.
inline int Avg(int a, int b) {
    // The shift rounds down below zero too: Avg(-3, 0) is -2, not -1. VAvg has to round the same
    // way.
    return (a + b) >> 1;
}
inline int16_t Low16(int v) {
    return static_cast<int16_t>(v);
}

#if QN_DEMO_SSE2
inline __m128i Load(const int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(int16_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// floor((a + b) / 2) for signed 16-bit lanes, never leaving 16 bits.
inline __m128i VAvg(__m128i a, __m128i b) {
    const __m128i one = _mm_set1_epi16(1);
    // Halving first loses a half from each odd operand, and only when both are odd does that add
    // up to a missing 1: 3 and 5 give 1 + 2 + 1 = 4.
    return _mm_add_epi16(_mm_add_epi16(_mm_srai_epi16(a, 1), _mm_srai_epi16(b, 1)),
                         _mm_and_si128(_mm_and_si128(a, b), one));
}

// floor((a - b) / 2), likewise.
inline __m128i VHalfDiff(__m128i a, __m128i b) {
    const __m128i one = _mm_set1_epi16(1);
    // The extra 1 comes off only when a is even and b is odd, where halving b first makes the
    // difference too large: 2 and 5 give 1 - 2 - 1 = -2, the floor of -1.5.
    return _mm_sub_epi16(_mm_sub_epi16(_mm_srai_epi16(a, 1), _mm_srai_epi16(b, 1)),
                         _mm_and_si128(_mm_andnot_si128(a, b), one));
}

// |x| kept in 16 bits (-32768 stays -32768).
inline __m128i VAbs16(__m128i x) {
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}
#endif

// Runs `vbody` on whole vectors from x0 and `sbody` on the samples left up
// to x1 (inclusive), so that nothing beyond x1 is touched.
template <class V, class S>
inline void Columns([[maybe_unused]] bool vec, int x0, int x1, [[maybe_unused]] V&& vbody,
                    S&& sbody) {
    int x = x0;
#if QN_DEMO_SSE2
    if (vec) {
        // With x0 = 1 and x1 = 18 the vectors start at 1 and 9, and the scalar body does 17 and
        // 18. A range with x1 below x0 runs neither body.
        for (; x + 7 <= x1; x += 8) vbody(x);
    }
#endif
    for (; x <= x1; ++x) sbody(x);
}

// Both separable filters: a horizontal pass into scratch, then a vertical
// pass into dst. The vertical pass of row y - 1 follows the horizontal pass
// of row y, so one sweep suffices and dst may be src: a source row is never
// read after its output row is written.
template <bool kFill>
void Separable(bool vec, const Rect& r, Plane s, Plane d, Plane k) {
    for (int y = r.T; y <= r.B; ++y) {
        const int16_t* sr = s.Row(y);
        int16_t* kr = k.Row(y);
        Columns(
            vec, r.L + 1, r.R - 1,
            [&](int x) {
#if QN_DEMO_SSE2
                // Weights left, centre and right 1, 2, 1 over 4, rounding down at both halvings:
                // 4, 8, 5 gives Avg(4, 5) = 4 and then Avg(4, 8) = 6. The two bodies must halve in
                // the same order.
                Store(kr + x, VAvg(VAvg(Load(sr + x - 1), Load(sr + x + 1)), Load(sr + x)));
#endif
            },
            [&](int x) { kr[x] = Low16(Avg(Avg(sr[x - 1], sr[x + 1]), sr[x])); });
        // Output trails by one row, since row yo needs scratch rows yo - 1 to yo + 1. The first
        // row written is T + 1, once y reaches T + 2; rows T and B of dst are not written.
        const int yo = y - 1;
        if (yo < r.T + 1) continue;
        const int16_t* up = k.Row(yo - 1);
        const int16_t* mid = k.Row(yo);
        const int16_t* dn = k.Row(yo + 1);
        int16_t* dr = d.Row(yo);
        // Filling leaves out the division in the vertical pass, so the two passes together gain 4,
        // which makes up for a plane where one site in four holds a sample. Smoothing divides in
        // both passes and keeps a flat area's level.
        if constexpr (kFill) {
            Columns(
                vec, r.L, r.R,
                [&](int x) {
#if QN_DEMO_SSE2
                    const __m128i m = Load(mid + x);
                    Store(dr + x, _mm_add_epi16(_mm_add_epi16(m, m),
                                                _mm_add_epi16(Load(up + x), Load(dn + x))));
#endif
                },
                [&](int x) { dr[x] = Low16(2 * mid[x] + up[x] + dn[x]); });
        } else {
            Columns(
                vec, r.L, r.R,
                [&](int x) {
#if QN_DEMO_SSE2
                    Store(dr + x, VAvg(VAvg(Load(up + x), Load(dn + x)), Load(mid + x)));
#endif
                },
                [&](int x) { dr[x] = Low16(Avg(Avg(up[x], dn[x]), mid[x])); });
        }
    }
}

}  // namespace

bool HasVectorPath() {
    return QN_DEMO_SSE2 != 0;
}

void Smooth3x3(bool vec, const Rect& r, Plane src, Plane dst, Plane scratch) {
    Separable<false>(vec, r, src, dst, scratch);
}

// Expects samples at one site of each 2 x 2 block and zeros elsewhere. A sample of 100 becomes 50
// in scratch and 2 x 50 = 100 again; midway between 100 and 60 in a row the passes give Avg(80, 0)
// = 40 and then 80. An odd sample loses its low bit, 101 becoming 100.
void BilinearFill(bool vec, const Rect& r, Plane src, Plane dst, Plane scratch) {
    Separable<true>(vec, r, src, dst, scratch);
}

void Split(bool vec, const Rect& r, int redPos, int bluePos, unsigned greenMask, Plane mosaic,
           Plane red, Plane green, Plane blue) {
    for (int y = r.T; y <= r.B; ++y) {
        // A site's position in the 2 x 2 pattern is twice its row parity plus its column parity,
        // so py stands for even columns and py | 1 for odd ones. Row 5, column 4 is position 2.
        const int py = (y & 1) << 1;
        const int16_t* mr = mosaic.Row(y);
        int16_t* rr = red.Row(y);
        int16_t* gr = green.Row(y);
        int16_t* br = blue.Row(y);
        // Whether column parity 0 and 1 of this row hold each colour.
        const bool isRed[2] = {redPos == py, redPos == (py | 1)};
        const bool isBlue[2] = {bluePos == py, bluePos == (py | 1)};
        // greenMask has one bit per position. With a mask of 6, even rows hold green at odd
        // columns and odd rows hold it at even columns.
        const bool isGreen[2] = {((greenMask >> py) & 1) != 0, ((greenMask >> (py | 1)) & 1) != 0};
#if QN_DEMO_SSE2
        // Lane masks for a vector starting at an even and at an odd column.
        auto mask = [](const bool on[2], int start) {
            int16_t lanes[8];
            for (int i = 0; i < 8; ++i) lanes[i] = on[(start + i) & 1] ? int16_t(-1) : int16_t(0);
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
        };
        const __m128i redMask[2] = {mask(isRed, 0), mask(isRed, 1)};
        const __m128i greenMaskV[2] = {mask(isGreen, 0), mask(isGreen, 1)};
        const __m128i blueMask[2] = {mask(isBlue, 0), mask(isBlue, 1)};
#endif
        Columns(
            vec, r.L, r.R,
            [&](int x) {
#if QN_DEMO_SSE2
                const __m128i v = Load(mr + x);
                const int p = x & 1;
                Store(rr + x, _mm_and_si128(v, redMask[p]));
                Store(gr + x, _mm_and_si128(v, greenMaskV[p]));
                Store(br + x, _mm_and_si128(v, blueMask[p]));
#endif
            },
            [&](int x) {
                const int p = x & 1;
                const int16_t v = mr[x];
                // The zeros matter as much as the samples: the green interpolation below adds
                // neighbours without asking which sites are filled.
                rr[x] = isRed[p] ? v : int16_t(0);
                gr[x] = isGreen[p] ? v : int16_t(0);
                br[x] = isBlue[p] ? v : int16_t(0);
            });
    }
}

// One sum serves both kinds of site where greens form a checkerboard. At a green sample the row
// neighbours are zero and it passes unchanged; elsewhere the centre is zero and the neighbours'
// mean remains, 100 and 103 giving 101. Columns L and R of gH are not written.
void GreenAlongRows(bool vec, const Rect& r, Plane g, Plane gH) {
    for (int y = r.T; y <= r.B; ++y) {
        const int16_t* s = g.Row(y);
        int16_t* d = gH.Row(y);
        Columns(
            vec, r.L + 1, r.R - 1,
            [&](int x) {
#if QN_DEMO_SSE2
                Store(d + x, _mm_add_epi16(Load(s + x), VAvg(Load(s + x - 1), Load(s + x + 1))));
#endif
            },
            [&](int x) { d[x] = Low16(s[x] + Avg(s[x - 1], s[x + 1])); });
    }
}

// The same sum with the neighbours above and below, so here rows T and B stay unwritten instead of
// the edge columns.
void GreenAlongColumns(bool vec, const Rect& r, Plane g, Plane gV) {
    for (int y = r.T + 1; y <= r.B - 1; ++y) {
        const int16_t* up = g.Row(y - 1);
        const int16_t* mid = g.Row(y);
        const int16_t* dn = g.Row(y + 1);
        int16_t* d = gV.Row(y);
        Columns(
            vec, r.L, r.R,
            [&](int x) {
#if QN_DEMO_SSE2
                Store(d + x, _mm_add_epi16(Load(mid + x), VAvg(Load(up + x), Load(dn + x))));
#endif
            },
            [&](int x) { d[x] = Low16(mid[x] + Avg(up[x], dn[x])); });
    }
}

// gS must be a plane of its own: row y reads row y - 1 of gH, which an in-place run would already
// have overwritten. BlendGreen can use the result where neither direction is clearly better.
void SmoothAlongColumns(bool vec, const Rect& r, Plane gH, Plane gS) {
    for (int y = r.T + 1; y <= r.B - 1; ++y) {
        const int16_t* up = gH.Row(y - 1);
        const int16_t* mid = gH.Row(y);
        const int16_t* dn = gH.Row(y + 1);
        int16_t* d = gS.Row(y);
        Columns(
            vec, r.L, r.R,
            [&](int x) {
#if QN_DEMO_SSE2
                Store(d + x, VAvg(VAvg(Load(up + x), Load(dn + x)), Load(mid + x)));
#endif
            },
            [&](int x) { d[x] = Low16(Avg(Avg(up[x], dn[x]), mid[x])); });
    }
}

// Compares each row with the mean of the rows two away, which share its parity and so its pattern
// of measured and interpolated sites. With 60 and 80 around 100 the result is (100 - 70) >> 1 =
// 15; the halving keeps it within 16 bits. Two rows at the top and two at the bottom stay
// unwritten.
void DetailAcrossRows(bool vec, const Rect& r, Plane gH, Plane dH) {
    for (int y = r.T + 2; y <= r.B - 2; ++y) {
        const int16_t* up = gH.Row(y - 2);
        const int16_t* mid = gH.Row(y);
        const int16_t* dn = gH.Row(y + 2);
        int16_t* d = dH.Row(y);
        Columns(
            vec, r.L, r.R,
            [&](int x) {
#if QN_DEMO_SSE2
                Store(d + x, VHalfDiff(Load(mid + x), VAvg(Load(up + x), Load(dn + x))));
#endif
            },
            [&](int x) { d[x] = Low16((mid[x] - Avg(up[x], dn[x])) >> 1); });
    }
}

// The column counterpart, which leaves two columns unwritten at either side.
void DetailAcrossColumns(bool vec, const Rect& r, Plane gV, Plane dV) {
    for (int y = r.T; y <= r.B; ++y) {
        const int16_t* s = gV.Row(y);
        int16_t* d = dV.Row(y);
        Columns(
            vec, r.L + 2, r.R - 2,
            [&](int x) {
#if QN_DEMO_SSE2
                Store(d + x, VHalfDiff(Load(s + x), VAvg(Load(s + x - 2), Load(s + x + 2))));
#endif
            },
            [&](int x) { d[x] = Low16((s[x] - Avg(s[x - 2], s[x + 2])) >> 1); });
    }
}

// Takes the mean of the two absolute details, -40 and 15 giving 27. SuppressChroma can use it as
// its measure of detail.
void DetailMagnitude(bool vec, const Rect& r, Plane dH, Plane dV, Plane m) {
    for (int y = r.T; y <= r.B; ++y) {
        const int16_t* h = dH.Row(y);
        const int16_t* v = dV.Row(y);
        int16_t* d = m.Row(y);
        Columns(
            vec, r.L, r.R,
            [&](int x) {
#if QN_DEMO_SSE2
                const __m128i a = VAbs16(Load(h + x));
                const __m128i b = VAbs16(Load(v + x));
                const __m128i floorHalf = VAvg(a, b);
                // The halving truncates toward zero: a negative odd sum (only
                // possible through the 16-bit -32768) rounds up by one.
                const __m128i fix =
                    _mm_and_si128(_mm_xor_si128(a, b), _mm_srli_epi16(floorHalf, 15));
                Store(d + x, _mm_add_epi16(floorHalf, fix));
#endif
            },
            [&](int x) {
                const int a = Low16(std::abs(int{h[x]}));
                const int b = Low16(std::abs(int{v[x]}));
                d[x] = Low16((a + b) / 2);
            });
    }
}

namespace {

// Returns the column estimate's share in 4096ths. Each side gets mean + floor plus its distance
// from the mean scaled by strength / 256. With h = 100, v = 20, strength 256 and floor 16, sh is
// 116, sv is 36 and the weight is 4096 x 36 / 152 = 970. Strength 0 makes both sides equal and
// yields 2048, an even mix.
inline int16_t WeightOf(int h, int v, int64_t strength, int64_t floor) {
    const int64_t mean = (h + v) / 2;
    const int64_t sh = mean + floor + (((h - mean) * strength) >> 8);
    const int64_t sv = mean + floor + (((v - mean) * strength) >> 8);
    const int64_t den = sh + sv;
    // den is at least 2 x floor - 1 > 0; the test only keeps odd tuning from dividing by zero.
    if (den <= 0) return 2048;
    int64_t w = (4096 * sv) / den;
    // Strength above 256 can push the weaker side below zero: in the same example 512 gives sv =
    // -4 and a quotient of -107, held to 0.
    if (w < 0) w = 0;
    if (w > 4096) w = 4096;
    return static_cast<int16_t>(w);
}

}  // namespace

void DirectionWeight(bool vec, const Rect& r, uint32_t strength, uint32_t floor, Plane dH, Plane dV,
                     Plane w) {
    // Two zero details with a zero floor would leave a zero denominator; with 1 they give sh = sv
    // = 1 and the even weight 2048.
    if (floor == 0) floor = 1;
    // The vector form multiplies by the strength as a signed 16-bit value.
    if (strength > 32767) vec = false;
#if QN_DEMO_SSE2
    const __m128i zero = _mm_setzero_si128();
    const __m128i a16 = _mm_set1_epi16(static_cast<int16_t>(strength));
    const __m128i e32 = _mm_set1_epi32(static_cast<int32_t>(floor));
    const __m128d k4096 = _mm_set1_pd(4096.0);
    const __m128d dZero = _mm_setzero_pd();
    // Four lanes of 32-bit h and v (absolute values, so below 2^16) give
    // four weights as 32-bit integers.
    auto four = [&](__m128i h, __m128i v) {
        const __m128i mean = _mm_srli_epi32(_mm_add_epi32(h, v), 1);
        const __m128i dh = _mm_sub_epi32(h, mean);  // within -16384..16384
        const __m128i dv = _mm_sub_epi32(v, mean);
        const __m128i d16 = _mm_packs_epi32(dh, dv);  // dh in lanes 0-3, dv in 4-7
        // Low and high product halves are interleaved below into full 32-bit products, so the
        // shift by 8 sees the same value as in the scalar form.
        const __m128i lo = _mm_mullo_epi16(d16, a16);
        const __m128i hi = _mm_mulhi_epi16(d16, a16);
        const __m128i ph = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 8);
        const __m128i pv = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 8);
        const __m128i base = _mm_add_epi32(mean, e32);
        const __m128i sh = _mm_add_epi32(base, ph);
        const __m128i sv = _mm_add_epi32(base, pv);
        const __m128i den = _mm_add_epi32(sh, sv);
        // Exact in double: the quotient truncates to the integer division's result.
        auto two = [&](__m128i svPart, __m128i denPart) {
            __m128d q =
                _mm_div_pd(_mm_mul_pd(_mm_cvtepi32_pd(svPart), k4096), _mm_cvtepi32_pd(denPart));
            // Clamping before truncation agrees with the scalar form, which truncates first: a
            // quotient between -1 and 0 ends as 0 either way.
            q = _mm_min_pd(_mm_max_pd(q, dZero), k4096);
            return _mm_cvttpd_epi32(q);  // two results in the low lanes
        };
        const __m128i w01 = two(sv, den);
        const __m128i w23 = two(_mm_srli_si128(sv, 8), _mm_srli_si128(den, 8));
        return _mm_unpacklo_epi64(w01, w23);
    };
#endif
    for (int y = r.T; y <= r.B; ++y) {
        const int16_t* hr = dH.Row(y);
        const int16_t* vr = dV.Row(y);
        int16_t* d = w.Row(y);
        Columns(
            vec, r.L, r.R,
            [&](int x) {
#if QN_DEMO_SSE2
                // 16-bit absolute values read unsigned are the 32-bit ones.
                const __m128i ah = VAbs16(Load(hr + x));
                const __m128i av = VAbs16(Load(vr + x));
                const __m128i wlo =
                    four(_mm_unpacklo_epi16(ah, zero), _mm_unpacklo_epi16(av, zero));
                const __m128i whi =
                    four(_mm_unpackhi_epi16(ah, zero), _mm_unpackhi_epi16(av, zero));
                Store(d + x, _mm_packs_epi32(wlo, whi));
#endif
            },
            [&](int x) {
                d[x] = WeightOf(std::abs(int{hr[x]}), std::abs(int{vr[x]}), strength, floor);
            });
    }
}

// w is the share of gV in 4096ths. The two-way form mixes gH and gV directly. The three-way form
// passes through gS: w = 0 gives gH, 1024 half gH and half gS, 2048 gS alone and 4096 gV.
void BlendGreen(bool vec, const Rect& r, bool threeWay, Plane gH, Plane gV, Plane gS, Plane w,
                Plane green) {
#if QN_DEMO_SSE2
    const __m128i k4096 = _mm_set1_epi16(4096);
    const __m128i k8192 = _mm_set1_epi16(8192);
    const __m128i k2048 = _mm_set1_epi16(2048);
    // (ca x a + cb x b) >> 12 for eight lanes; the coefficients add up to
    // 4096, so the result stays between a and b and packs without clipping.
    auto mix = [](__m128i ca, __m128i a, __m128i cb, __m128i b) {
        const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(ca, cb), _mm_unpacklo_epi16(a, b));
        const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(ca, cb), _mm_unpackhi_epi16(a, b));
        return _mm_packs_epi32(_mm_srai_epi32(lo, 12), _mm_srai_epi32(hi, 12));
    };
#endif
    for (int y = r.T; y <= r.B; ++y) {
        const int16_t* hr = gH.Row(y);
        const int16_t* vr = gV.Row(y);
        const int16_t* sr = gS.Row(y);
        const int16_t* wr = w.Row(y);
        int16_t* d = green.Row(y);
        if (!threeWay) {
            Columns(
                vec, r.L, r.R,
                [&](int x) {
#if QN_DEMO_SSE2
                    const __m128i wv = Load(wr + x);
                    Store(d + x, mix(_mm_sub_epi16(k4096, wv), Load(hr + x), wv, Load(vr + x)));
#endif
                },
                [&](int x) {
                    const int64_t wt = wr[x];
                    d[x] = Low16(static_cast<int>(((4096 - wt) * hr[x] + wt * vr[x]) >> 12));
                });
        } else {
            Columns(
                vec, r.L, r.R,
                [&](int x) {
#if QN_DEMO_SSE2
                    const __m128i wv = Load(wr + x);
                    const __m128i w2 = _mm_add_epi16(wv, wv);
                    const __m128i s = Load(sr + x);
                    const __m128i low = mix(_mm_sub_epi16(k4096, w2), Load(hr + x), w2, s);
                    const __m128i high =
                        mix(_mm_sub_epi16(w2, k4096), Load(vr + x), _mm_sub_epi16(k8192, w2), s);
                    // Both halves are worked out for all lanes and the mask keeps the one that
                    // applies. The dropped half may have used coefficients outside 0..4096, but
                    // its value goes nowhere.
                    const __m128i below = _mm_cmplt_epi16(wv, k2048);
                    Store(d + x,
                          _mm_or_si128(_mm_and_si128(below, low), _mm_andnot_si128(below, high)));
#endif
                },
                [&](int x) {
                    // 64-bit products: only the work rectangle's edge rows can
                    // see weights outside 0..4096 (unwritten scratch rows).
                    const int64_t wt = wr[x];
                    if (wt < 2048) {
                        d[x] = Low16(
                            static_cast<int>(((4096 - 2 * wt) * hr[x] + 2 * wt * sr[x]) >> 12));
                    } else {
                        d[x] = Low16(static_cast<int>(
                            ((2 * wt - 4096) * vr[x] + (8192 - 2 * wt) * sr[x]) >> 12));
                    }
                });
        }
    }
}

// Writes sample - coupling x green / 256 at the colour's own sites and zero elsewhere, the layout
// BilinearFill expects. A sample of 500 over green 400 with coupling 128 gives 300.
void ColourDifference(bool vec, const Rect& r, int pos, uint32_t coupling, Plane samples,
                      Plane green, Plane diff) {
    // Only a plain subtraction of green has a vector form.
    if (coupling != 256) vec = false;
    const int64_t c = coupling;
    for (int y = r.T; y <= r.B; ++y) {
        const int16_t* sr = samples.Row(y);
        const int16_t* gr = green.Row(y);
        int16_t* d = diff.Row(y);
        // pos uses Split's numbering: the high bit is the row parity, the low bit the column
        // parity.
        const bool rowHas = ((pos >> 1) & 1) == (y & 1);
        const int column = pos & 1;
#if QN_DEMO_SSE2
        __m128i mask[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
        if (rowHas) {
            const __m128i evenLanes = _mm_set_epi16(0, -1, 0, -1, 0, -1, 0, -1);
            const __m128i oddLanes = _mm_set_epi16(-1, 0, -1, 0, -1, 0, -1, 0);
            // A vector starting at an odd column has odd columns in its even lanes, so the masks
            // trade places for mask[1].
            mask[0] = column == 0 ? evenLanes : oddLanes;
            mask[1] = column == 0 ? oddLanes : evenLanes;
        }
#endif
        Columns(
            vec, r.L, r.R,
            [&](int x) {
#if QN_DEMO_SSE2
                Store(d + x, _mm_and_si128(mask[x & 1], _mm_sub_epi16(Load(sr + x), Load(gr + x))));
#endif
            },
            [&](int x) {
                if (rowHas && (x & 1) == column) {
                    // The sample read unsigned or signed gives the same low 16 bits.
                    d[x] = Low16(static_cast<int>(sr[x] - (c * gr[x]) / 256));
                } else {
                    d[x] = 0;
                }
            });
    }
}

void SuppressChroma(bool vec, const Rect& r, uint32_t strength, Plane m, Plane redDiff,
                    Plane blueDiff) {
    if (strength == 0) return;
    const int64_t v = strength;
    auto scalar = [&](const int16_t* mr, int16_t* rr, int16_t* br, int x) {
        // The factor is in 256ths and falls as the detail rises. With strength 1024 a magnitude of
        // 64 gives 256 - 64 = 192 and turns a difference of 100 into 75; from 256 upwards the
        // difference becomes 0.
        int64_t f = 256 - ((mr[x] * v) >> 10);
        if (f < 0) f = 0;
        rr[x] = Low16(static_cast<int>((rr[x] * f) >> 8));
        br[x] = Low16(static_cast<int>((br[x] * f) >> 8));
    };
#if QN_DEMO_SSE2
    const __m128i zero = _mm_setzero_si128();
    const __m128i v16 = _mm_set1_epi16(static_cast<int16_t>(strength));
    const __m128i k256 = _mm_set1_epi32(256);
    auto scale = [](__m128i d, __m128i f) {
        const __m128i lo = _mm_mullo_epi16(d, f);
        const __m128i hi = _mm_mulhi_epi16(d, f);
        return _mm_packs_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 8),
                               _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 8));
    };
#endif
    for (int y = r.T; y <= r.B; ++y) {
        const int16_t* mr = m.Row(y);
        int16_t* rr = redDiff.Row(y);
        int16_t* br = blueDiff.Row(y);
        Columns(
            vec, r.L, r.R,
            [&](int x) {
#if QN_DEMO_SSE2
                const __m128i mv = Load(mr + x);
                if (_mm_movemask_epi8(_mm_cmplt_epi16(mv, zero)) != 0) {
                    // A negative magnitude only comes from wrapped values; the
                    // scalar form handles its large factor.
                    for (int i = 0; i < 8; ++i) scalar(mr, rr, br, x + i);
                    return;
                }
                // m x v unsigned, at most 32767 x 65535: fits 32 bits.
                const __m128i lo = _mm_mullo_epi16(mv, v16);
                const __m128i hi = _mm_mulhi_epu16(mv, v16);
                auto factor = [&](__m128i product) {
                    __m128i f = _mm_sub_epi32(k256, _mm_srli_epi32(product, 10));
                    // The comparison mask does the scalar form's clamp at 0, because SSE2 has no
                    // 32-bit maximum.
                    return _mm_and_si128(f, _mm_cmpgt_epi32(f, _mm_setzero_si128()));
                };
                const __m128i f = _mm_packs_epi32(factor(_mm_unpacklo_epi16(lo, hi)),
                                                  factor(_mm_unpackhi_epi16(lo, hi)));
                Store(rr + x, scale(Load(rr + x), f));
                Store(br + x, scale(Load(br + x), f));
#endif
            },
            [&](int x) { scalar(mr, rr, br, x); });
    }
}

// Turns differences back into colour in place and needs the coupling that ColourDifference had.
// Both divisions truncate alike, so an unchanged difference gives its sample back: 300 + 128 x 400
// / 256 = 500.
void AddGreen(bool vec, const Rect& r, uint32_t coupling, Plane green, Plane diff) {
    if (coupling != 256) vec = false;
    const int64_t c = coupling;
    for (int y = r.T; y <= r.B; ++y) {
        const int16_t* gr = green.Row(y);
        int16_t* d = diff.Row(y);
        Columns(
            vec, r.L, r.R,
            [&](int x) {
#if QN_DEMO_SSE2
                Store(d + x, _mm_add_epi16(Load(d + x), Load(gr + x)));
#endif
            },
            [&](int x) { d[x] = Low16(static_cast<int>(d[x] + (c * gr[x]) / 256)); });
    }
}

// Only the lower end is clamped, as a difference added to green can fall below zero; the upper end
// is bounded by the 16-bit type. src may be out, since each result depends on its own position
// alone.
void Output(bool vec, const Rect& r, Plane src, Plane out) {
    for (int y = r.T; y <= r.B; ++y) {
        const int16_t* s = src.Row(y);
        int16_t* d = out.Row(y);
        Columns(
            vec, r.L, r.R,
            [&](int x) {
#if QN_DEMO_SSE2
                Store(d + x, _mm_max_epi16(Load(s + x), _mm_setzero_si128()));
#endif
            },
            [&](int x) { d[x] = s[x] < 0 ? int16_t(0) : s[x]; });
    }
}

}  // namespace vexo_ostrelin::demo
