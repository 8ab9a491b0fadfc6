#include "quenor/stages/QnLumaChromaNR.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnMedian.h"
#include "quenor/core/QnSimd.h"
#include "quenor/core/QnStageTable.h"
#include "quenor/core/QnTransaction.h"

namespace vexo_quenor {

namespace {

QnRectT<int> Inset(const QnRectT<int>& r, const QnPlanar& plane, int32_t border) {
    QnRectT<int> c(std::max(r.left, border), std::max(r.top, border), std::min(r.right, plane.width - border),
                   std::min(r.bottom, plane.height - border));
    if (c.right < c.left) c.right = c.left;
    if (c.bottom < c.top) c.bottom = c.top;
    return c;
}

std::unique_ptr<QnPlanar> NewPlane(int32_t width, int32_t height) {
    std::unique_ptr<QnPlanar> p(new (std::nothrow) QnPlanar);
    if (p == nullptr || p->Allocate(width, height) != kQnOk) return nullptr;
    return p;
}

uint16_t Clamp16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535)); }

}  // namespace

// ---------------------------------------------------------------------------
// Luma noise reduction

namespace {

// Edge flags (65535 or 0) of columns x0..x1 of a row of the median plane, from the row above,
// the row and the row below.
void EdgeRow(bool vector, const uint16_t* up, const uint16_t* row, const uint16_t* down, int32_t x0, int32_t x1,
             int64_t limit, uint16_t* out) {
#if QN_SIMD_SSE2
    // floor(s / 2) > limit is s >= 2 limit + 2; s stays below 2^37, so both sides are exact in
    // double precision once the bound is capped at 2^40.
    const __m128d bound = _mm_set1_pd(static_cast<double>(std::min<int64_t>(2 * std::max<int64_t>(limit, 0) + 2,
                                                                          int64_t{1} << 40)));
    auto squares = [](__m128i gx, __m128i gy, int half) {
        const __m128i x = half == 0 ? gx : _mm_shuffle_epi32(gx, _MM_SHUFFLE(1, 0, 3, 2));
        const __m128i y = half == 0 ? gy : _mm_shuffle_epi32(gy, _MM_SHUFFLE(1, 0, 3, 2));
        const __m128d dx = _mm_cvtepi32_pd(x), dy = _mm_cvtepi32_pd(y);
        return _mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy));
    };
    // Four lanes of edge masks (32 bits each) from the sums of squares of four gradients.
    auto flags = [&](__m128i gx, __m128i gy) {
        const __m128d a = _mm_cmpge_pd(squares(gx, gy, 0), bound), b = _mm_cmpge_pd(squares(gx, gy, 1), bound);
        return _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(a), _mm_castpd_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
    };
#endif
    QnColumns<8>(
        vector, x0, x1,
        [&]([[maybe_unused]] int32_t x) {
#if QN_SIMD_SSE2
            using namespace simd;
            const __m128i ul = Load(up + x - 1), u = Load(up + x), ur = Load(up + x + 1);
            const __m128i l = Load(row + x - 1), r = Load(row + x + 1);
            const __m128i dl = Load(down + x - 1), d = Load(down + x), dr = Load(down + x + 1);
            auto sum = [](__m128i a, __m128i b, __m128i c, bool high) {
                const __m128i wa = high ? Hi32(a) : Lo32(a), wb = high ? Hi32(b) : Lo32(b), wc = high ? Hi32(c) : Lo32(c);
                return _mm_add_epi32(_mm_add_epi32(wa, wc), _mm_add_epi32(wb, wb));
            };
            __m128i masks[2];
            for (int h = 0; h < 2; ++h) {
                const bool high = h == 1;
                const __m128i gy = _mm_sub_epi32(sum(dl, d, dr, high), sum(ul, u, ur, high));
                const __m128i gx = _mm_sub_epi32(sum(ur, r, dr, high), sum(ul, l, dl, high));
                masks[h] = flags(gx, gy);
            }
            Store(out + x, _mm_packs_epi32(masks[0], masks[1]));
#endif
        },
        [&](int32_t x) {
            const int64_t gy = (down[x - 1] + 2 * down[x] + down[x + 1]) - (up[x - 1] + 2 * up[x] + up[x + 1]);
            const int64_t gx = (up[x + 1] + 2 * row[x + 1] + down[x + 1]) - (up[x - 1] + 2 * row[x - 1] + down[x - 1]);
            out[x] = (gx * gx + gy * gy) / 2 > limit ? 65535 : 0;
        });
}

// Columns x0..x1 of a row blended from y toward the median where the edge value allows:
// g = gain (65535 - edge) / 100, out = ((65535 - g) y + g median) / 65535.
void BlendRow(bool vector, const uint16_t* y, const uint16_t* m, const uint16_t* e, int32_t x0, int32_t x1,
              int32_t gain, uint16_t* out) {
    QnColumns<8>(
        vector, x0, x1,
        [&]([[maybe_unused]] int32_t x) {
#if QN_SIMD_SSE2
            using namespace simd;
            const __m128i ones = Set16(-1);
            // gain (65535 - edge) stays below 2^23: the single-precision quotient truncates to
            // the integer one.
            const __m128i f = _mm_xor_si128(Load(e + x), ones), gv = Set16(gain);
            const __m128i pl = _mm_mullo_epi16(f, gv), ph = _mm_mulhi_epu16(f, gv);
            const __m128 hundred = _mm_set1_ps(100.0f);
            const __m128i gLo = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(pl, ph)), hundred));
            const __m128i gHi = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(pl, ph)), hundred));
            const __m128i g = PackU16(gLo, gHi), keep = _mm_xor_si128(g, ones);
            const __m128i yv = Load(y + x), mv = Load(m + x);
            const __m128i al = _mm_mullo_epi16(keep, yv), ah = _mm_mulhi_epu16(keep, yv);
            const __m128i bl = _mm_mullo_epi16(g, mv), bh = _mm_mulhi_epu16(g, mv);
            // N / 65535 for N below 65535^2 is (N + (N >> 16) + 1) >> 16, all unsigned 32-bit.
            auto divide = [](__m128i n) {
                return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(n, _mm_srli_epi32(n, 16)), Set32(1)), 16);
            };
            const __m128i nLo = _mm_add_epi32(_mm_unpacklo_epi16(al, ah), _mm_unpacklo_epi16(bl, bh));
            const __m128i nHi = _mm_add_epi32(_mm_unpackhi_epi16(al, ah), _mm_unpackhi_epi16(bl, bh));
            Store(out + x, PackU16(divide(nLo), divide(nHi)));
#endif
        },
        [&](int32_t x) {
            const int64_t g = (static_cast<int64_t>(gain) * (65535 - e[x])) / 100;
            out[x] = static_cast<uint16_t>(((65535 - g) * y[x] + g * m[x]) / 65535);
        });
}

}  // namespace

QnPlanar* QnYnrEdgeMap(const QnRectT<int>& rect, const QnPlanar& median, int32_t threshold, bool vector) {
    std::unique_ptr<QnPlanar> edge = NewPlane(median.width, median.height);
    if (edge == nullptr) return nullptr;
    const QnRectT<int> r = Inset(rect, median, 1);
    const int64_t limit = static_cast<int64_t>(threshold) * threshold;
    for (int32_t y = r.top; y < r.bottom; ++y)
        EdgeRow(vector, median.Row(y - 1), median.Row(y), median.Row(y + 1), r.left, r.right, limit, edge->Row(y));
    return edge.release();
}

QnPlanar* QnYnrBlend(const QnPlanar& y, const QnPlanar& median, const QnPlanar& edge, const QnRectT<int>& rect,
                     int32_t strength, bool vector) {
    std::unique_ptr<QnPlanar> out = NewPlane(y.width, y.height);
    if (out == nullptr) return nullptr;
    QnRectT<int> r = Inset(rect, y, 0);
    r.right = std::min({r.right, median.width, edge.width});
    r.bottom = std::min({r.bottom, median.height, edge.height});
    // A strength beyond 0..100 would weigh one side negatively.
    const int32_t gain = std::clamp(strength, 0, 100);
    for (int32_t row = r.top; row < r.bottom; ++row)
        BlendRow(vector, y.Row(row), median.Row(row), edge.Row(row), r.left, r.right, gain, out->Row(row));
    return out.release();
}

error QnYnrRunUnit(QnWorkUnit* unit, const QnUserParameter& settings, bool vector) {
    if (unit == nullptr || unit->planes == nullptr) return kQnErrBadArgument;
    QnPlanar* y = unit->planes->GetPlane(0);
    if (y == nullptr || y->buffer == nullptr) return kQnErrMissingObject;

    // The median, the edge map and the blend run row by row: the median rows around the row
    // being blended are kept in a ring, so neither the median nor the edge map needs a plane, and
    // the blended rows go back over the Y plane as soon as no median still to come reads them.
    QnRectT<int> d = Inset(unit->dataRect, *y, 0);
    const bool wide = settings.YnrMedianMode == 2;
    d.Deflate(wide ? 2 : 1);
    const QnRectT<int> medianRect = d;  // exclusive
    const bool anyMedian = d.Width() > 0 && d.Height() > 0;
    d.Deflate(1);
    const QnRectT<int> edgeRect = Inset(d, *y, 1);
    const QnRectT<int> blendRect = Inset(d, *y, 0);
    const int64_t limit = static_cast<int64_t>(settings.YnrLimit) * settings.YnrLimit;
    const int32_t gain = std::clamp(settings.AppliedNrGain, 0, 100);
    // The median of row r + 1 reads Y rows r + 1 - radius on: with the 5 x 5 median a blended row
    // waits one row before it replaces its Y row.
    const int32_t delay = wide ? 1 : 0;
    try {
        const size_t rowLength = static_cast<size_t>(y->width) + 16;
        // Three median rows, a zero row, the edge row and two blended rows.
        std::vector<uint16_t> rows(7 * rowLength, 0);
        auto buffer = [&](int32_t i) { return rows.data() + static_cast<size_t>(i) * rowLength + 8; };
        uint16_t* zero = buffer(3);
        uint16_t* edge = buffer(4);
        QnMedianRows medians(y->width);
        int32_t next = blendRect.top - 1;
        auto median = [&](int32_t row) -> const uint16_t* {
            if (!anyMedian || row < medianRect.top || row >= medianRect.bottom) return zero;
            return buffer(row % 3);
        };
        auto replace = [&](int32_t row) {
            const uint16_t* from = buffer(5 + row % 2);
            std::copy(from + blendRect.left, from + blendRect.right, y->Row(row) + blendRect.left);
        };
        for (int32_t row = blendRect.top; row < blendRect.bottom; ++row) {
            for (; next <= row + 1; ++next) {
                if (!anyMedian || next < medianRect.top || next >= medianRect.bottom) continue;
                medians.Filter(*y, next, medianRect.left, medianRect.right - 1, wide ? 2 : 1, buffer(next % 3), vector);
            }
            if (row >= edgeRect.top && row < edgeRect.bottom)
                EdgeRow(vector, median(row - 1), median(row), median(row + 1), edgeRect.left, edgeRect.right, limit,
                        edge);
            else
                std::fill(edge + edgeRect.left, edge + edgeRect.right, 0);
            BlendRow(vector, y->Row(row), median(row), edge, blendRect.left, blendRect.right, gain, buffer(5 + row % 2));
            if (row - delay >= blendRect.top) replace(row - delay);
        }
        for (int32_t row = std::max(blendRect.bottom - delay, blendRect.top); row < blendRect.bottom; ++row)
            replace(row);
    } catch (const std::bad_alloc&) {
        return kQnErrMissingObject;  // nothing written yet: the buffers come before the first row
    }
    y->ZeroOutside(blendRect);
    d.Deflate(wide ? 5 : 6);
    unit->dataRect = d;
    return kQnOk;
}

QnTaskYNR::QnTaskYNR(QnTransaction* transaction, TileDevelopment* plan) : QnTask(transaction, plan, kQnStageYNR, 8) {}

QnTaskYNR::~QnTaskYNR() = default;

error QnTaskYNR::Run(QnWorkUnit* unit, QnDevelopRequest* request) {
    if (unit == nullptr || request == nullptr || unit->planes == nullptr || request->image == nullptr ||
        request->userParameter == nullptr)
        return kQnErrBadArgument;
    return QnYnrRunUnit(unit, *request->userParameter);
}

// ---------------------------------------------------------------------------
// Colour noise reduction
//
// The stage streams. A first pass converts the tile row by row and adds each working row (with
// its repeated borders) straight into the block sums, so the working planes are never stored;
// the small block grid is filtered; a second pass interpolates the filtered chroma back, protects
// the reds and converts back, one output row at a time, into the tile's own planes.

namespace {

// r15[n] = 32768 / n rounded; counts outside 1..25 use 32768.
int64_t Reciprocal15(int32_t n) {
    static constexpr int32_t table[26] = {32768, 32768, 16384, 10923, 8192, 6554, 5461, 4681, 4096,
                                          3641,  3277,  2979,  2731,  2521, 2341, 2185, 2048, 1928,
                                          1820,  1725,  1638,  1560,  1489, 1425, 1365, 1311};
    return (n >= 1 && n <= 25) ? table[n] : 32768;
}

// Slope of a protection ramp spanning d units of 256: 32768 / d rounded, negative for a falling
// knee order. The knees are 7-bit values, so |d| stays within 127.
int64_t RampSlope(int32_t d) {
    if (d == 0) return 0;
    const int32_t m = std::min(std::abs(d), 127);
    const int64_t q = (32768 + m / 2) / m;
    return d > 0 ? q : -q;
}

// A reduced plane, or one with a border of 6 repeating its edge samples.
struct Grid {
    int32_t width = 0, height = 0;
    std::vector<uint16_t> v;
    void Resize(int32_t w, int32_t h) {
        width = w;
        height = h;
        v.assign(static_cast<size_t>(w) * h, 0);
    }
    uint16_t* Row(int32_t y) { return v.data() + static_cast<size_t>(y) * width; }
    const uint16_t* Row(int32_t y) const { return v.data() + static_cast<size_t>(y) * width; }
};

// Luma and the two colour differences of `count` samples; without cb the chroma b is not wanted.
void ToYccRow(bool vector, const uint16_t* r, const uint16_t* g, const uint16_t* b, int32_t count, uint16_t* luma,
              uint16_t* cb, uint16_t* cr) {
    QnColumns<8>(
        vector, 0, count,
        [&]([[maybe_unused]] int32_t i) {
#if QN_SIMD_SSE2
            using namespace simd;
            // The samples shifted to signed 16 bits; each weighted sum gets back what the shift
            // took (32768 times its weights' total) in its constant, with the offset added after
            // the shift and the 32768 that PackU16 takes away.
            const __m128i fr = Flip(Load(r + i)), fg = Flip(Load(g + i)), fb = Flip(Load(b + i));
            const __m128i rgLo = _mm_unpacklo_epi16(fr, fg), rgHi = _mm_unpackhi_epi16(fr, fg);
            const __m128i bLo = _mm_unpacklo_epi16(fb, Zero()), bHi = _mm_unpackhi_epi16(fb, Zero());
            auto convert = [&](int wr, int wg, int wb, int offset) {
                const __m128i k = Set32(32768 * (wr + wg + wb) + (offset - 32768) * 2048);
                const __m128i lo = _mm_add_epi32(
                    _mm_add_epi32(_mm_madd_epi16(rgLo, Weights(wr, wg)), _mm_madd_epi16(bLo, Weights(wb, 0))), k);
                const __m128i hi = _mm_add_epi32(
                    _mm_add_epi32(_mm_madd_epi16(rgHi, Weights(wr, wg)), _mm_madd_epi16(bHi, Weights(wb, 0))), k);
                return Flip(_mm_packs_epi32(_mm_srai_epi32(lo, 11), _mm_srai_epi32(hi, 11)));
            };
            Store(luma + i, convert(2884, 3523, 625, 4096));
            if (cb != nullptr) Store(cb + i, convert(-1707, -2404, 4113, 32768));
            Store(cr + i, convert(6860, -6848, -9, 32768));
#endif
        },
        [&](int32_t i) {
            const QnCcnrYcc c = QnCcnrFromRgb(r[i], g[i], b[i]);
            luma[i] = c.luma;
            if (cb != nullptr) cb[i] = c.cb;
            cr[i] = c.cr;
        });
}

// Red, green and blue of `count` samples; sample i takes chroma i / 2.
void ToRgbRow(bool vector, const uint16_t* luma, const uint16_t* cb, const uint16_t* cr, int32_t count, uint16_t* r,
              uint16_t* g, uint16_t* b) {
    QnColumns<8>(
        vector, 0, count,
        [&]([[maybe_unused]] int32_t i) {
#if QN_SIMD_SSE2
            using namespace simd;
            // y = luma - 4096 is the shifted luma plus 28672; u and v are the shifted chroma.
            const __m128i l = Flip(Load(luma + i));
            const __m128i u4 = Flip(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + i / 2)));
            const __m128i v4 = Flip(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + i / 2)));
            const __m128i u = _mm_unpacklo_epi16(u4, u4), v = _mm_unpacklo_epi16(v4, v4);
            const __m128i vlLo = _mm_unpacklo_epi16(v, l), vlHi = _mm_unpackhi_epi16(v, l);
            const __m128i uLo = _mm_unpacklo_epi16(u, Zero()), uHi = _mm_unpackhi_epi16(u, Zero());
            auto convert = [&](int wv, int wy, int wu) {
                const __m128i k = Set32(wy * 28672);
                const __m128i lo = _mm_add_epi32(
                    _mm_add_epi32(_mm_madd_epi16(vlLo, Weights(wv, wy)), _mm_madd_epi16(uLo, Weights(wu, 0))), k);
                const __m128i hi = _mm_add_epi32(
                    _mm_add_epi32(_mm_madd_epi16(vlHi, Weights(wv, wy)), _mm_madd_epi16(uHi, Weights(wu, 0))), k);
                const __m128i s = _mm_packs_epi32(_mm_srai_epi32(lo, 15), _mm_srai_epi32(hi, 15));
                return _mm_min_epi16(_mm_max_epi16(s, Zero()), Set16(16383));
            };
            Store(r + i, convert(5414, 9542, -1438));
            Store(g + i, convert(-4376, 9547, -1459));
            Store(b + i, convert(-310, 9538, 14864));
#endif
        },
        [&](int32_t i) { QnCcnrToRgb(luma[i], cb[i / 2], cr[i / 2], &r[i], &g[i], &b[i]); });
}

// out[c] = (in[2c] + in[2c + 1]) >> 1 for c in [0, pairs).
void PairMeans(bool vector, const uint16_t* in, int32_t pairs, uint16_t* out) {
    QnColumns<8>(
        vector, 0, pairs,
        [&]([[maybe_unused]] int32_t c) {
#if QN_SIMD_SSE2
            using namespace simd;
            const __m128i low = Set32(0xFFFF);
            const __m128i a = Load(in + 2 * c), b = Load(in + 2 * c + 8);
            const __m128i sa = _mm_add_epi32(_mm_and_si128(a, low), _mm_srli_epi32(a, 16));
            const __m128i sb = _mm_add_epi32(_mm_and_si128(b, low), _mm_srli_epi32(b, 16));
            Store(out + c, PackU16(_mm_srli_epi32(sa, 1), _mm_srli_epi32(sb, 1)));
#endif
        },
        [&](int32_t c) { out[c] = static_cast<uint16_t>((in[2 * c] + in[2 * c + 1]) >> 1); });
}

// sums[x / group] += row[x] >> 8 for x in [0, length); group 2, 4 or 8.
void AddHighBytes(bool vector, const uint16_t* row, int32_t length, int32_t group, int32_t* sums) {
    QnColumns<8>(
        vector, 0, length,
        [&]([[maybe_unused]] int32_t x) {
#if QN_SIMD_SSE2
            using namespace simd;
            const __m128i high = _mm_srli_epi16(Load(row + x), 8);
            if (group == 2) {
                int32_t* s = sums + x / 2;
                Store(s, _mm_add_epi32(Load(s), _mm_madd_epi16(high, Set16(1))));
            } else {
                // Each half of the byte sums adds four samples.
                const __m128i four = _mm_sad_epu8(high, Zero());
                const int32_t first = _mm_cvtsi128_si32(four), second = _mm_extract_epi16(four, 4);
                if (group == 4) {
                    sums[x / 4] += first;
                    sums[x / 4 + 1] += second;
                } else {
                    sums[x / 8] += first + second;
                }
            }
#endif
        },
        [&](int32_t x) { sums[x / group] += row[x] >> 8; });
}

// One row of the reduced grid from its block sums: the sum scaled to the block's 8.8 mean, 0
// stored as 1.
void StoreBlockRow(const int32_t* sums, int32_t w, int32_t shift, uint16_t* out) {
    for (int32_t j = 0; j < w; ++j) {
        const uint16_t value = Clamp16(static_cast<int64_t>(sums[j]) << shift);
        out[j] = value == 0 ? 1 : value;
    }
}

// Sums working rows into the block grids of luma and the two chroma planes.
class BlockSums {
public:
    BlockSums(int32_t n, int32_t w, int32_t h, int32_t workingHeight)
        : n_(n), w_(w), height_(workingHeight), luma_(static_cast<size_t>(w) + 1), cb_(luma_.size()),
          cr_(luma_.size()) {
        rl.Resize(w, h);
        rb.Resize(w, h);
        rr.Resize(w, h);
    }
    void Add(bool vector, int32_t y, const uint16_t* luma, int32_t lumaLength, const uint16_t* cb,
             const uint16_t* cr, int32_t chromaLength) {
        AddHighBytes(vector, luma, lumaLength, n_, luma_.data());
        AddHighBytes(vector, cb, chromaLength, n_ / 2, cb_.data());
        AddHighBytes(vector, cr, chromaLength, n_ / 2, cr_.data());
        if ((y + 1) % n_ != 0 && y + 1 != height_) return;
        const int32_t i = y / n_;
        StoreBlockRow(luma_.data(), w_, n_ == 8 ? 2 : 4, rl.Row(i));
        StoreBlockRow(cb_.data(), w_, n_ == 8 ? 3 : 5, rb.Row(i));
        StoreBlockRow(cr_.data(), w_, n_ == 8 ? 3 : 5, rr.Row(i));
        std::fill(luma_.begin(), luma_.end(), 0);
        std::fill(cb_.begin(), cb_.end(), 0);
        std::fill(cr_.begin(), cr_.end(), 0);
    }
    Grid rl, rb, rr;

private:
    int32_t n_, w_, height_;
    std::vector<int32_t> luma_, cb_, cr_;
};

void Extend(const Grid& in, Grid* out) {
    out->Resize(in.width + 12, in.height + 12);
    for (int32_t y = 0; y < out->height; ++y) {
        const uint16_t* from = in.Row(std::clamp(y - 6, 0, in.height - 1));
        uint16_t* to = out->Row(y);
        for (int32_t x = 0; x < out->width; ++x) to[x] = from[std::clamp(x - 6, 0, in.width - 1)];
    }
}

int32_t Threshold(int64_t factor, int64_t lumaFactor, int64_t scale) {
    const int64_t k = std::clamp<int64_t>((factor * lumaFactor + 128) >> 8, 1, 65535);
    const int64_t t = scale * k + 128;
    if (t < 65536) return 256;
    return static_cast<int32_t>(std::min<int64_t>(t >> 8, 32768));
}

// Whether the vector thresholds hold: every product and sum then stays in 32 bits.
bool ThresholdsFit(const QnCcnrSettings& s) {
    auto within = [](int64_t v, int64_t bound) { return v >= -bound && v <= bound; };
    return within(s.lumaSlope, 32767) && within(s.bSlope, 32767) && within(s.rSlope, 32767) &&
           within(s.lumaBase, 1 << 24) && within(s.bBase, 1 << 24) && within(s.rBase, 1 << 24) &&
           within(s.bThresholdScale, 32767) && within(s.rThresholdScale, 32767);
}

// The chroma b and chroma r thresholds of blocks x0..x1 of one grid row.
void Thresholds(bool vector, const QnCcnrSettings& s, const uint16_t* Y, const uint16_t* b, const uint16_t* r,
                int32_t x0, int32_t x1, uint16_t* thB, uint16_t* thR) {
    QnColumns<8>(
        vector, x0, x1,
        [&]([[maybe_unused]] int32_t x) {
#if QN_SIMD_SSE2
            using namespace simd;
            const __m128i zero = Zero(), top = Set32(65535), round = Set32(128), half = Set32(32768);
            // base + ((slope v + 128) >> 8), limited to 0..65535.
            auto factor = [&](__m128i v, int32_t slope, int32_t base) {
                return Clamp32(_mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(Mul32(v, Set32(slope)), round), 8), Set32(base)),
                               zero, top);
            };
            // 256 while scale k + 128 is below 65536, else (scale k + 128) >> 8 up to 32768, with
            // k = ((f lumaFactor + 128) >> 8) limited to 1..65535; f lumaFactor is unsigned 32-bit.
            auto threshold = [&](__m128i fLo, __m128i fHi, __m128i luma, int32_t scale) {
                const __m128i f = PackU16(fLo, fHi);
                const __m128i pl = _mm_mullo_epi16(f, luma), ph = _mm_mulhi_epu16(f, luma);
                __m128i out[2];
                for (int h = 0; h < 2; ++h) {
                    const __m128i product = h == 0 ? _mm_unpacklo_epi16(pl, ph) : _mm_unpackhi_epi16(pl, ph);
                    const __m128i k = Clamp32(_mm_srli_epi32(_mm_add_epi32(product, round), 8), Set32(1), top);
                    const __m128i t = _mm_add_epi32(Mul32(k, Set32(scale)), round);
                    const __m128i small = _mm_cmpgt_epi32(Set32(65536), t);
                    const __m128i value = Min32(_mm_srai_epi32(t, 8), half);
                    out[h] = _mm_or_si128(_mm_and_si128(small, Set32(256)), _mm_andnot_si128(small, value));
                }
                return PackU16(out[0], out[1]);
            };
            const __m128i yv = Load(Y + x), bv = Load(b + x), rv = Load(r + x);
            const __m128i luma = PackU16(factor(Lo32(yv), s.lumaSlope, s.lumaBase), factor(Hi32(yv), s.lumaSlope, s.lumaBase));
            const __m128i bLo = factor(_mm_sub_epi32(Lo32(bv), half), s.bSlope, s.bBase);
            const __m128i bHi = factor(_mm_sub_epi32(Hi32(bv), half), s.bSlope, s.bBase);
            const __m128i rLo = factor(_mm_sub_epi32(Lo32(rv), half), s.rSlope, s.rBase);
            const __m128i rHi = factor(_mm_sub_epi32(Hi32(rv), half), s.rSlope, s.rBase);
            Store(thB + x, threshold(bLo, bHi, luma, s.bThresholdScale));
            Store(thR + x, threshold(rLo, rHi, luma, s.rThresholdScale));
#endif
        },
        [&](int32_t x) {
            const int64_t lumaFactor =
                std::clamp<int64_t>(s.lumaBase + ((static_cast<int64_t>(s.lumaSlope) * Y[x] + 128) >> 8), 0, 65535);
            const int64_t bFactor = std::clamp<int64_t>(
                s.bBase + ((static_cast<int64_t>(s.bSlope) * (b[x] - 32768) + 128) >> 8), 0, 65535);
            const int64_t rFactor = std::clamp<int64_t>(
                s.rBase + ((static_cast<int64_t>(s.rSlope) * (r[x] - 32768) + 128) >> 8), 0, 65535);
            thB[x] = static_cast<uint16_t>(Threshold(bFactor, lumaFactor, s.bThresholdScale));
            thR[x] = static_cast<uint16_t>(Threshold(rFactor, lumaFactor, s.rThresholdScale));
        });
}

// Blocks x0..x1 of one row: the sigma result kept by `keep` / 256 against its 3 x 3 smoothing
// (1 2 1 / 2 4 2 / 1 2 1) from the rows above (a), here (c) and below (e).
void KeepBlendRow(bool vector, const uint16_t* a, const uint16_t* c, const uint16_t* e, int32_t x0, int32_t x1,
                  int32_t keep, uint16_t* out) {
    QnColumns<8>(
        vector && keep >= 0 && keep <= 256, x0, x1,
        [&]([[maybe_unused]] int32_t x) {
#if QN_SIMD_SSE2
            using namespace simd;
            // At most 65535 x 4096 + 16 x 65535 x 256: every sum fits in 32 bits.
            const __m128i own = Set32(16 * keep), rest = Set32(256 - keep), round = Set32(2048);
            const __m128i al = Load(a + x - 1), am = Load(a + x), ar = Load(a + x + 1);
            const __m128i cl = Load(c + x - 1), cm = Load(c + x), cr = Load(c + x + 1);
            const __m128i el = Load(e + x - 1), em = Load(e + x), er = Load(e + x + 1);
            __m128i result[2];
            for (int h = 0; h < 2; ++h) {
                auto w = [h](__m128i v) { return h == 0 ? Lo32(v) : Hi32(v); };
                const __m128i corners = _mm_add_epi32(_mm_add_epi32(w(al), w(ar)), _mm_add_epi32(w(el), w(er)));
                const __m128i edges = _mm_add_epi32(_mm_add_epi32(w(am), w(em)), _mm_add_epi32(w(cl), w(cr)));
                const __m128i centre = w(cm);
                const __m128i smooth =
                    _mm_add_epi32(_mm_add_epi32(corners, _mm_slli_epi32(edges, 1)), _mm_slli_epi32(centre, 2));
                const __m128i sum = _mm_add_epi32(_mm_add_epi32(Mul32(centre, own), Mul32(smooth, rest)), round);
                result[h] = _mm_srli_epi32(sum, 12);
            }
            Store(out + x, PackU16(result[0], result[1]));
#endif
        },
        [&](int32_t x) {
            const int64_t smooth = a[x - 1] + 2 * a[x] + a[x + 1] + 2 * (c[x - 1] + c[x + 1]) + 4 * c[x] + e[x - 1] +
                                   2 * e[x] + e[x + 1];
            out[x] = Clamp16((c[x] * 16LL * keep + smooth * (256 - static_cast<int64_t>(keep)) + 2048) >> 12);
        });
}

// The luma-guided sigma filter on the extended grids (rows and columns 4..size+7), then the keep
// blend against the 3 x 3 smoothing (rows and columns 6..size+5): the filtered chroma grids.
void FilterGrid(bool vector, const QnCcnrSettings& s, const Grid& el, const Grid& eb, const Grid& er, int32_t w,
                int32_t h, Grid* gb, Grid* gr) {
    Grid fb = eb, fr = er;
    const int32_t x0 = 4, x1 = w + 8;
    std::vector<uint16_t> thB(static_cast<size_t>(x1)), thR(thB.size()), count(thB.size());
    std::vector<int32_t> sumB(thB.size()), sumR(thB.size());
    // With a negative luma limit no neighbour is accepted and every block keeps its chroma.
    const bool any = s.lumaLimit >= 0;
    const bool thresholdsFit = ThresholdsFit(s);
    for (int32_t y = 4; any && y <= h + 7; ++y) {
        const uint16_t* Yr = el.Row(y);
        const uint16_t* br = eb.Row(y);
        const uint16_t* rr = er.Row(y);
        Thresholds(vector && thresholdsFit, s, Yr, br, rr, x0, x1, thB.data(), thR.data());
        const uint16_t* nY[5];
        const uint16_t* nb[5];
        const uint16_t* nr[5];
        for (int i = 0; i < 5; ++i) {
            nY[i] = el.Row(y - 4 + 2 * i);
            nb[i] = eb.Row(y - 4 + 2 * i);
            nr[i] = er.Row(y - 4 + 2 * i);
        }
        QnColumns<8>(
            vector, x0, x1,
            [&]([[maybe_unused]] int32_t x) {
#if QN_SIMD_SSE2
                using namespace simd;
                // |a - b| <= t for unsigned 16-bit lanes. The reduced samples are never 0 (the
                // reduction stores 1 for 0), so no neighbour needs the zero test here.
                auto within = [](__m128i a, __m128i b, __m128i t) {
                    const __m128i d = _mm_or_si128(_mm_subs_epu16(a, b), _mm_subs_epu16(b, a));
                    return _mm_cmpeq_epi16(_mm_subs_epu16(d, t), Zero());
                };
                const __m128i Y = Load(Yr + x), b = Load(br + x), r = Load(rr + x);
                const __m128i tb = Load(thB.data() + x), tr = Load(thR.data() + x);
                const __m128i tl = Set16(static_cast<int>(std::min(s.lumaLimit, 65535)));
                __m128i n = Zero(), bLo = Zero(), bHi = Zero(), rLo = Zero(), rHi = Zero();
                for (int i = 0; i < 5; ++i)
                    for (int dx = -4; dx <= 4; dx += 2) {
                        const __m128i vb = Load(nb[i] + x + dx), vr = Load(nr[i] + x + dx);
                        const __m128i pass = _mm_and_si128(_mm_and_si128(within(vb, b, tb), within(vr, r, tr)),
                                                           within(Load(nY[i] + x + dx), Y, tl));
                        n = _mm_sub_epi16(n, pass);
                        const __m128i kb = _mm_and_si128(pass, vb), kr = _mm_and_si128(pass, vr);
                        bLo = _mm_add_epi32(bLo, Lo32(kb));
                        bHi = _mm_add_epi32(bHi, Hi32(kb));
                        rLo = _mm_add_epi32(rLo, Lo32(kr));
                        rHi = _mm_add_epi32(rHi, Hi32(kr));
                    }
                Store(count.data() + x, n);
                Store(sumB.data() + x, bLo);
                Store(sumB.data() + x + 4, bHi);
                Store(sumR.data() + x, rLo);
                Store(sumR.data() + x + 4, rHi);
#endif
            },
            [&](int32_t x) {
                const int32_t Y = Yr[x], b = br[x], r = rr[x];
                int32_t sb = 0, sr = 0, n = 0;
                for (int i = 0; i < 5; ++i)
                    for (int dx = -4; dx <= 4; dx += 2) {
                        const int32_t vY = nY[i][x + dx], vb = nb[i][x + dx], vr = nr[i][x + dx];
                        if (vY == 0 || vb == 0 || vr == 0) continue;
                        if (std::abs(vb - b) > thB[x] || std::abs(vr - r) > thR[x] || std::abs(vY - Y) > s.lumaLimit)
                            continue;
                        sb += vb;
                        sr += vr;
                        ++n;
                    }
                count[x] = static_cast<uint16_t>(n);
                sumB[x] = sb;
                sumR[x] = sr;
            });
        uint16_t* ob = fb.Row(y);
        uint16_t* orr = fr.Row(y);
        for (int32_t x = x0; x < x1; ++x) {
            if (count[x] == 0) continue;
            ob[x] = Clamp16((sumB[x] * Reciprocal15(count[x]) + 16384) >> 15);
            orr[x] = Clamp16((sumR[x] * Reciprocal15(count[x]) + 16384) >> 15);
        }
    }

    *gb = fb;
    *gr = fr;
    for (int32_t y = 6; y <= h + 5; ++y) {
        KeepBlendRow(vector, fb.Row(y - 1), fb.Row(y), fb.Row(y + 1), 6, w + 6, s.keepB, gb->Row(y));
        KeepBlendRow(vector, fr.Row(y - 1), fr.Row(y), fr.Row(y + 1), 6, w + 6, s.keepR, gr->Row(y));
    }
}

// Working chroma samples c0..c1 of working row `row` (at least N/2) bilinearly from the filtered
// grid, each reduced sample standing for its block's centre. `columns` is scratch of at least
// c1 / (N / 2) + 10 entries.
void InterpolateRow(bool vector, const Grid& g, int32_t n, int32_t row, int32_t c0, int32_t c1, int32_t* columns,
                    uint16_t* out) {
    const int32_t halfN = n / 2, quarterN = n / 4, m = n == 4 ? 4 : 1;
    const int32_t i = (row - halfN) / n, k = (row - halfN) % n;
    const int32_t wTop = 2 * n - 1 - 2 * k, wBottom = 2 * k + 1;
    const uint16_t* top = g.Row(6 + i) + 6;
    const uint16_t* bottom = g.Row(7 + i) + 6;
    c0 = std::max(c0, quarterN);
    if (c0 >= c1) return;
    const int32_t j0 = (c0 - quarterN) / halfN, j1 = (c1 - 1 - quarterN) / halfN;
    // Column sums of the two grid rows, p[j] for j0..j1 + 1; at most 16 x 65535, so every product
    // below stays in 32 bits.
    int32_t* p = columns;
    QnColumns<8>(
        vector, j0, j1 + 2,
        [&]([[maybe_unused]] int32_t j) {
#if QN_SIMD_SSE2
            using namespace simd;
            // The samples shifted to signed 16 bits lose 32768 x (wTop + wBottom) = 32768 x 2n.
            const __m128i t = Flip(Load(top + j)), b = Flip(Load(bottom + j));
            const __m128i weights = Weights(wTop, wBottom), back = Set32(32768 * 2 * n);
            Store(p + j, _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(t, b), weights), back));
            Store(p + j + 4, _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(t, b), weights), back));
#endif
        },
        [&](int32_t j) { p[j] = top[j] * wTop + bottom[j] * wBottom; });

    auto sample = [&](int32_t c) {
        const int32_t j = (c - quarterN) / halfN, l = c - halfN * j - quarterN;
        const int32_t v = ((p[j] * (n - 1 - 2 * l) + p[j + 1] * (2 * l + 1)) * m + 64) >> 7;
        out[c] = static_cast<uint16_t>(std::min(v, 65535));
    };
    // Whole blocks of columns: those of j start at halfN j + quarterN.
    int32_t jFirst = j0, jLast = j1 + 1;  // blocks j with all their columns inside c0..c1
    if (halfN * jFirst + quarterN < c0) ++jFirst;
    if (halfN * (jLast - 1) + quarterN + halfN > c1) --jLast;
    if (jFirst >= jLast) {
        for (int32_t c = c0; c < c1; ++c) sample(c);
        return;
    }
    for (int32_t c = c0; c < halfN * jFirst + quarterN; ++c) sample(c);
    QnColumns<4>(
        vector, jFirst, jLast,
        [&]([[maybe_unused]] int32_t j) {
#if QN_SIMD_SSE2
            using namespace simd;
            const __m128i a = Load(p + j), b = Load(p + j + 1);
            uint16_t* o = out + halfN * j + quarterN;
            if (n == 4) {
                // ((3a + b) 4 + 64) >> 7 = (3a + b + 16) >> 5, and the same with a and b swapped.
                const __m128i r = Set32(16);
                const __m128i first = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(a, 1), a), _mm_add_epi32(b, r)), 5);
                const __m128i second = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(b, 1), b), _mm_add_epi32(a, r)), 5);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                                 PackU16(Min32(_mm_unpacklo_epi32(first, second), Set32(65535)),
                                         Min32(_mm_unpackhi_epi32(first, second), Set32(65535))));
            } else {
                // Weights 7:1, 5:3, 3:5 and 1:7, then (x + 64) >> 7.
                const __m128i r = Set32(64);
                const __m128i a3 = _mm_add_epi32(_mm_slli_epi32(a, 1), a), b3 = _mm_add_epi32(_mm_slli_epi32(b, 1), b);
                const __m128i a5 = _mm_add_epi32(_mm_slli_epi32(a, 2), a), b5 = _mm_add_epi32(_mm_slli_epi32(b, 2), b);
                const __m128i a7 = _mm_sub_epi32(_mm_slli_epi32(a, 3), a), b7 = _mm_sub_epi32(_mm_slli_epi32(b, 3), b);
                auto out7 = [&](__m128i x, __m128i y) {
                    return Min32(_mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(x, y), r), 7), Set32(65535));
                };
                const __m128i q0 = out7(a7, b), q1 = out7(a5, b3), q2 = out7(a3, b5), q3 = out7(a, b7);
                // Transposed so that each j's four samples lie together.
                const __m128i t01Lo = _mm_unpacklo_epi32(q0, q1), t01Hi = _mm_unpackhi_epi32(q0, q1);
                const __m128i t23Lo = _mm_unpacklo_epi32(q2, q3), t23Hi = _mm_unpackhi_epi32(q2, q3);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), PackU16(_mm_unpacklo_epi64(t01Lo, t23Lo),
                                                                       _mm_unpackhi_epi64(t01Lo, t23Lo)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), PackU16(_mm_unpacklo_epi64(t01Hi, t23Hi),
                                                                           _mm_unpackhi_epi64(t01Hi, t23Hi)));
            }
#endif
        },
        [&](int32_t j) {
            for (int32_t c = halfN * j + quarterN; c < halfN * (j + 1) + quarterN; ++c) sample(c);
        });
    for (int32_t c = halfN * jLast + quarterN; c < c1; ++c) sample(c);
}

// The red protection's constants.
struct Protection {
    int64_t slopeB, slopeR, inner, low, protection, maxWeight;
    explicit Protection(const QnCcnrSettings& s)
        : slopeB(RampSlope(s.neutralOuter - s.neutralInner)), slopeR(RampSlope(s.redHigh - s.redLow)),
          inner(s.neutralInner * 256LL), low(s.redLow * 256LL), protection(s.protection),
          maxWeight(std::clamp<int64_t>(128LL * s.protection, 0, 32768)) {}
    // Whether the vector loop holds: knees within their 7 bits keep every product in 32 bits.
    bool VectorFits() const { return inner >= 0 && inner <= 127 * 256 && low >= 0 && low <= 127 * 256; }
};

// Chroma r of samples c0..c1 moved back toward the unfiltered r0 where the colour is strongly red
// and near neutral in b.
void ProtectRow(bool vector, const Protection& p, const uint16_t* b, const uint16_t* r0, int32_t c0, int32_t c1,
                uint16_t* r) {
    constexpr int64_t kFull = 8388608;
    QnColumns<8>(
        vector && p.VectorFits(), c0, c1,
        [&]([[maybe_unused]] int32_t c) {
#if QN_SIMD_SSE2
            using namespace simd;
            // The weight needs only q = (min(rise, keepB) + 32768) >> 16 = min(qR, qB), 0..128,
            // and the shift commutes with the limits: qR = clamp((z slopeR + 32768) >> 16, 0, 128)
            // and qB = clamp((full + 32768 - x slopeB) >> 16, 0, 128).
            const __m128i half = Set32(32768), bias = Set32(static_cast<int>(kFull) + 32768);
            const __m128i slopeB = Set32(static_cast<int>(p.slopeB)), slopeR = Set32(static_cast<int>(p.slopeR));
            const __m128i inner = Set32(static_cast<int>(p.inner)), low = Set32(static_cast<int>(p.low) + 32768);
            const __m128i bv = Load(b + c), rv = Load(r + c);
            __m128i qB[2], qR[2];
            for (int h = 0; h < 2; ++h) {
                const __m128i db = _mm_sub_epi32(h == 0 ? Lo32(bv) : Hi32(bv), half);
                const __m128i sign = _mm_srai_epi32(db, 31);
                const __m128i away = _mm_sub_epi32(_mm_sub_epi32(_mm_xor_si128(db, sign), sign), inner);
                qB[h] = _mm_srai_epi32(_mm_sub_epi32(bias, Mul32(away, slopeB)), 16);
                const __m128i z = _mm_sub_epi32(h == 0 ? Lo32(rv) : Hi32(rv), low);
                qR[h] = _mm_srai_epi32(_mm_add_epi32(Mul32(z, slopeR), half), 16);
            }
            const __m128i top = Set16(128);
            const __m128i q = _mm_min_epi16(_mm_min_epi16(_mm_max_epi16(PackS16(qB[0], qB[1]), Zero()), top),
                                            _mm_min_epi16(_mm_max_epi16(PackS16(qR[0], qR[1]), Zero()), top));
            // The weight is min(q x protection, 32768) with protection limited to 0..32768: 32768
            // from q = ceil(32768 / protection) on, below it the 16-bit product.
            const int64_t protection = std::clamp<int64_t>(p.protection, 0, 32768);
            const int32_t saturating = protection == 0 ? 129 : static_cast<int32_t>((32768 + protection - 1) / protection);
            const __m128i full = _mm_cmpgt_epi16(q, Set16(saturating - 1));
            const __m128i pw = _mm_or_si128(_mm_and_si128(full, Set16(32768)),
                                            _mm_andnot_si128(full, _mm_mullo_epi16(q, Set16(static_cast<int>(protection)))));
            const __m128i rest = _mm_sub_epi16(Set16(32768), pw);
            const __m128i r0v = Load(r0 + c);
            const __m128i al = _mm_mullo_epi16(pw, r0v), ah = _mm_mulhi_epu16(pw, r0v);
            const __m128i bl = _mm_mullo_epi16(rest, rv), bh = _mm_mulhi_epu16(rest, rv);
            const __m128i round = Set32(16384);
            const __m128i lo = _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(al, ah), _mm_unpacklo_epi16(bl, bh)), round);
            const __m128i hi = _mm_add_epi32(_mm_add_epi32(_mm_unpackhi_epi16(al, ah), _mm_unpackhi_epi16(bl, bh)), round);
            Store(r + c, PackU16(_mm_srli_epi32(lo, 15), _mm_srli_epi32(hi, 15)));
#endif
        },
        [&](int32_t c) {
            const int64_t bv = b[c], rv = r[c];
            const int64_t fade = std::clamp<int64_t>((std::abs(bv - 32768) - p.inner) * p.slopeB, 0, kFull);
            const int64_t rise = std::clamp<int64_t>((rv - 32768 - p.low) * p.slopeR, 0, kFull);
            const int64_t pw =
                std::clamp<int64_t>(((std::min(rise, kFull - fade) + 32768) >> 16) * p.protection, 0, p.maxWeight);
            r[c] = Clamp16((pw * r0[c] + (32768 - pw) * rv + 16384) >> 15);
        });
}

// The filtered chroma grids of a working set given as block sums.
void FilterBlocks(bool vector, const QnCcnrSettings& s, const BlockSums& sums, Grid* gb, Grid* gr) {
    Grid el, eb, er;
    Extend(sums.rl, &el);
    Extend(sums.rb, &eb);
    Extend(sums.rr, &er);
    FilterGrid(vector, s, el, eb, er, sums.rl.width, sums.rl.height, gb, gr);
}

}  // namespace

QnCcnrYcc QnCcnrFromRgb(int32_t r, int32_t g, int32_t b) {
    QnCcnrYcc c;
    c.luma = Clamp16(((r * 2884LL + g * 3523LL + b * 625LL) >> 11) + 4096);
    c.cb = Clamp16(((b * 4113LL - r * 1707LL - g * 2404LL) >> 11) + 32768);
    c.cr = Clamp16(((r * 6860LL - g * 6848LL - b * 9LL) >> 11) + 32768);
    return c;
}

void QnCcnrToRgb(int32_t luma, int32_t cb, int32_t cr, uint16_t* r, uint16_t* g, uint16_t* b) {
    const int64_t y = luma - 4096, u = cb - 32768, v = cr - 32768;
    *r = static_cast<uint16_t>(std::clamp<int64_t>((5414 * v + 9542 * y - 1438 * u) >> 15, 0, 16383));
    *g = static_cast<uint16_t>(std::clamp<int64_t>((9547 * y - 4376 * v - 1459 * u) >> 15, 0, 16383));
    *b = static_cast<uint16_t>(std::clamp<int64_t>((14864 * u + 9538 * y - 310 * v) >> 15, 0, 16383));
}

error QnCcnrFilter(const QnCcnrSettings& s, int32_t blockSize, QnPlanarSet* working, const QnPlanar& referenceCr,
                   bool vector) {
    if (working == nullptr) return kQnErrMissingObject;
    QnPlanar* luma = working->GetPlane(0);
    QnPlanar* cbPlane = working->GetPlane(1);
    QnPlanar* crPlane = working->GetPlane(2);
    if (luma == nullptr || cbPlane == nullptr || crPlane == nullptr || luma->buffer == nullptr ||
        cbPlane->buffer == nullptr || crPlane->buffer == nullptr || referenceCr.buffer == nullptr)
        return kQnErrMissingObject;
    const int32_t Wp = luma->width, Hp = luma->height, Wc = Wp / 2;
    if (cbPlane->width != Wc || crPlane->width != Wc || cbPlane->height != Hp || crPlane->height != Hp ||
        referenceCr.width != Wc || referenceCr.height != Hp || Wp <= 0 || Hp <= 0)
        return kQnErrMissingObject;
    const int32_t N = blockSize == 8 ? 8 : 4;

    try {
        const int32_t w = (Wp + N - 1) / N, h = (Hp + N - 1) / N;
        BlockSums sums(N, w, h, Hp);
        for (int32_t y = 0; y < Hp; ++y) sums.Add(vector, y, luma->Row(y), Wp, cbPlane->Row(y), crPlane->Row(y), Wc);
        Grid gb, gr;
        FilterBlocks(vector, s, sums, &gb, &gr);

        std::unique_ptr<QnPlanar> nb = NewPlane(Wc, Hp), nr = NewPlane(Wc, Hp);
        if (nb == nullptr || nr == nullptr) return kQnErrNoMemory;
        // The first N/2 rows and N/4 columns lie in the border and are not interpolated (they stay
        // 0); the protection covers every sample.
        const Protection protection(s);
        std::vector<int32_t> columns(static_cast<size_t>(Wc) + 16);
        for (int32_t y = 0; y < Hp; ++y) {
            if (y >= N / 2) {
                InterpolateRow(vector, gb, N, y, 0, Wc, columns.data(), nb->Row(y));
                InterpolateRow(vector, gr, N, y, 0, Wc, columns.data(), nr->Row(y));
            }
            ProtectRow(vector, protection, nb->Row(y), referenceCr.Row(y), 0, Wc, nr->Row(y));
        }
        working->SetPlane(1, nb.release());
        working->SetPlane(2, nr.release());
    } catch (const std::bad_alloc&) {
        return kQnErrNoMemory;
    }
    return kQnOk;
}

error QnCcnrRunUnit(QnWorkUnit* unit, const QnCcnrSettings& settings, bool vector) {
    if (unit == nullptr || unit->planes == nullptr) return kQnErrMissingObject;
    QnPlanar* rgb[3];
    for (int32_t k = 0; k < 3; ++k) {
        rgb[k] = unit->planes->GetPlane(k);
        if (rgb[k] == nullptr || rgb[k]->buffer == nullptr || rgb[k]->width != rgb[0]->width ||
            rgb[k]->height != rgb[0]->height)
            return kQnErrMissingObject;
    }
    const QnRectT<int> d = Inset(unit->dataRect, *rgb[0], 0);
    const int32_t dw = d.Width(), dh = d.Height();
    const int32_t margin = QnCcnrMargin(settings.blockSize);
    if (dw <= 0 || dh <= 0) {
        unit->dataRect.Deflate(margin);
        return kQnOk;
    }

    // Working geometry: the dataRect behind a border of at least 8 samples, chroma at half
    // width, borders repeating the nearest edge sample, sizes rounded up to multiples of 4. The
    // border is widened until the working origin falls on a multiple of the block size in image
    // coordinates, so blocks and chroma pairs cover the same pixels whatever tile or region the
    // unit is: a pixel's result then depends only on the image around it, never on where its
    // unit starts.
    const int32_t N = settings.blockSize == 8 ? 8 : 4;
    auto floorMod = [](int64_t a, int32_t n) { return static_cast<int32_t>(((a % n) + n) % n); };
    const int32_t padLeft = 8 + floorMod(static_cast<int64_t>(unit->planeRect.left) + d.left - 8, N);
    const int32_t padTop = 8 + floorMod(static_cast<int64_t>(unit->planeRect.top) + d.top - 8, N);
    const int32_t Wp = (padLeft + dw + 8 + 3) / 4 * 4, Hp = (padTop + dh + 8 + 3) / 4 * 4, Wc = Wp / 2;
    const int32_t w = (Wp + N - 1) / N, h = (Hp + N - 1) / N;
    // The working chroma columns that hold the dataRect's pixels.
    const int32_t cStart = padLeft / 2, cEnd = (padLeft + dw - 1) / 2 + 1;
    try {
        // The converted row and its working rows.
        std::vector<uint16_t> line(3 * (static_cast<size_t>(dw) + 8));
        uint16_t* lumaLine = line.data();
        uint16_t* cbLine = lumaLine + dw + 8;
        uint16_t* crLine = cbLine + dw + 8;
        std::vector<uint16_t> workRows(2 * (static_cast<size_t>(Wp) + 8) + 2 * (static_cast<size_t>(Wc) + 8) + 16);
        uint16_t* lumaRow = workRows.data();
        uint16_t* padded = lumaRow + Wp + 8;
        uint16_t* cbRow = padded + Wp + 8;
        uint16_t* crRow = cbRow + Wc + 8;
        // A converted line behind its border: working sample x is line sample x - padLeft,
        // clamped to the line.
        auto pad = [&](const uint16_t* in, uint16_t* out) {
            std::fill(out, out + padLeft, in[0]);
            std::copy(in, in + dw, out + padLeft);
            std::fill(out + padLeft + dw, out + Wp, in[dw - 1]);
        };
        auto chromaRow = [&](const uint16_t* in, uint16_t* out) {
            pad(in, padded);
            PairMeans(vector, padded, Wc, out);
        };

        // Pass 1: the block sums of the working planes.
        BlockSums sums(N, w, h, Hp);
        int32_t converted = -1;
        for (int32_t y = 0; y < Hp; ++y) {
            const int32_t sy = d.top + std::clamp(y - padTop, 0, dh - 1);
            if (sy != converted) {
                ToYccRow(vector, rgb[0]->Row(sy) + d.left, rgb[1]->Row(sy) + d.left, rgb[2]->Row(sy) + d.left, dw,
                         lumaLine, cbLine, crLine);
                pad(lumaLine, lumaRow);
                chromaRow(cbLine, cbRow);
                chromaRow(crLine, crRow);
                converted = sy;
            }
            sums.Add(vector, y, lumaRow, Wp, cbRow, crRow, Wc);
        }
        Grid gb, gr;
        FilterBlocks(vector, settings, sums, &gb, &gr);

        // Pass 2: each row of the dataRect from the filtered chroma, back into the tile's planes.
        // The rows were read in pass 1 and are read once more here, just before being replaced.
        const Protection protection(settings);
        std::vector<uint16_t> filtered(2 * (static_cast<size_t>(Wc) + 8));
        std::vector<int32_t> columns(static_cast<size_t>(Wc) + 16);
        uint16_t* filteredB = filtered.data();
        uint16_t* filteredR = filteredB + Wc + 8;
        uint16_t* rowOut[3];
        for (int32_t y = d.top; y < d.bottom; ++y) {
            const int32_t row = y - d.top + padTop;
            for (int32_t k = 0; k < 3; ++k) rowOut[k] = rgb[k]->Row(y) + d.left;
            ToYccRow(vector, rowOut[0], rowOut[1], rowOut[2], dw, lumaLine, nullptr, crLine);
            chromaRow(crLine, crRow);  // the unfiltered chroma r the protection falls back to
            InterpolateRow(vector, gb, N, row, cStart, cEnd, columns.data(), filteredB);
            InterpolateRow(vector, gr, N, row, cStart, cEnd, columns.data(), filteredR);
            ProtectRow(vector, protection, filteredB, crRow, cStart, cEnd, filteredR);
            // Pixel i takes working chroma (padLeft + i) / 2: with an odd border the first pixel
            // closes a pair on its own and the rest pair up from the next.
            const int32_t odd = padLeft & 1;
            if (odd != 0)
                QnCcnrToRgb(lumaLine[0], filteredB[cStart], filteredR[cStart], &rowOut[0][0], &rowOut[1][0],
                            &rowOut[2][0]);
            ToRgbRow(vector, lumaLine + odd, filteredB + cStart + odd, filteredR + cStart + odd, dw - odd,
                     rowOut[0] + odd, rowOut[1] + odd, rowOut[2] + odd);
        }
    } catch (const std::bad_alloc&) {
        return kQnErrNoMemory;
    }
    // Outside the dataRect the new planes are 0.
    for (int32_t k = 0; k < 3; ++k) rgb[k]->ZeroOutside(d);
    // The tile's red, green and blue planes now hold the result; nothing else belongs to it.
    unit->planes->SetPlane(3, nullptr);
    unit->planes->SetLayout(kQnLayoutRGB);
    QnRectT<int> data = d;
    data.Deflate(margin);
    unit->dataRect = data;
    return kQnOk;
}

int32_t QnCcnrMargin(int32_t blockSize) { return blockSize == 8 ? 52 : 26; }

namespace {

// The block size the transaction's colour noise calibration selects; the larger one when the
// transaction or its record is not known, so the margin is never too small.
int32_t PlannedCcnrBlockSize(const QnTransaction* transaction) {
    if (transaction == nullptr) return 8;
    const QnDevelopRequest& request = transaction->request;
    if (request.image == nullptr || request.userParameter == nullptr) return 8;
    const Property* record = request.image->GetProperty(request.userParameter->ColorModeByNum);
    if (record == nullptr) return 8;
    return record->ccnrCalibration.t795E == 1 ? 8 : 4;
}

}  // namespace

QnTaskCCNRYCC::QnTaskCCNRYCC(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageCCNRYCC, QnCcnrMargin(PlannedCcnrBlockSize(transaction))) {}

QnTaskCCNRYCC::~QnTaskCCNRYCC() = default;

error QnTaskCCNRYCC::Run(QnWorkUnit* unit, QnDevelopRequest* request) {
    if (unit == nullptr || request == nullptr) return kQnErrMissingObject;
    const QnNoiseBlock* block = QnGetNoiseBlock(unit->parameter);
    if (block == nullptr) return kQnErrMissingObject;
    return QnCcnrRunUnit(unit, block->ccnr);
}

QnTask* QnCreateTaskYNR(QnTransaction* transaction, TileDevelopment* plan) {
    return new QnTaskYNR(transaction, plan);
}

QnTask* QnCreateTaskCCNRYCC(QnTransaction* transaction, TileDevelopment* plan) {
    return new QnTaskCCNRYCC(transaction, plan);
}

}  // namespace vexo_quenor
