#include "quenor/stages/QnTaskDex.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnSimd.h"
#include "quenor/core/QnStageTable.h"
#include "quenor/core/QnTransaction.h"
#include "quenor/stages/QnHvkParameter.h"

namespace vexo_quenor {

namespace {

// Division and remainder rounding toward minus infinity, so that positions left of or above
// the image (tile margins) keep the same block phase as the image itself.
int32_t FloorDiv(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

int32_t Reflect(int32_t index, int32_t n) {
    if (n <= 1) return 0;
    if (index < 0) index = -index;
    if (index > n - 1) index = 2 * (n - 1) - index;
    return std::clamp(index, 0, n - 1);
}

// One grid row interpolated between two node rows for the columns uFirst .. uFirst + size - 1.
void PrepareRow(const QnPlanar& grid, int32_t r0, int32_t r1, int32_t fraction, int32_t uFirst,
                std::vector<int32_t>* out) {
    const uint16_t* row0 = grid.Row(Reflect(r0, grid.height));
    const uint16_t* row1 = grid.Row(Reflect(r1, grid.height));
    for (size_t i = 0; i < out->size(); ++i) {
        const int32_t u = Reflect(uFirst + static_cast<int32_t>(i), grid.width);
        const int32_t n0 = row0[u], n1 = row1[u];
        (*out)[i] = 64 * n0 + fraction * (n1 - n0);
    }
}

// n / d truncated toward zero, through one double division: for |n| + |d| below 2^53 both
// are exact doubles, and a quotient that is not whole lies at least 1 / |d| away from the
// next whole number, more than the rounding of the division can cover, so the truncated
// double quotient is the integer quotient. The division unit pipelines double divisions;
// integer divisions wait for each other. Callers keep their operands far below that bound
// (luminance levels and table values of at most 2^17, products of at most 2^40).
inline int64_t ExactQuotient(int64_t n, int64_t d) {
    return static_cast<int64_t>(static_cast<double>(n) / static_cast<double>(d));
}

// Compression of a with threshold t: small differences pass, large ones are held near t, and
// the detail D comes back in as the difference grows.
int64_t Compress(int64_t a, int64_t t, int64_t D) {
    const int64_t A = std::llabs(a);
    if (A <= t / 8) return a;  // every term below equals A, and the detail weight is 0
    const int64_t m1 = std::min(A, t);
    const int64_t m2 = std::min(A, t / 8 + t / 4);
    const int64_t m3 = std::min(A, 2 * t - t / 4);
    const int64_t m4 = std::min(A, t / 8);
    const int64_t m5 = std::min(A, 4 * t);
    const int64_t S = (m4 + 8 * m1 + 2 * m3 + 4 * m2 + ((m5 + m3) >> 1)) >> 4;
    // S lies in 0..A for a threshold of 0 or more (each term is at most A and the weights sum
    // to 16), so the quotient is a small whole number: an estimate from the reciprocal,
    // corrected by one step either way, is the exact quotient.
    int64_t q;
    if (t >= 0 && A > 0 && A < (int64_t{1} << 24)) {
        const int32_t n = static_cast<int32_t>(64 * S), d = static_cast<int32_t>(A);
        q = static_cast<int32_t>(static_cast<float>(n) * (1.0f / static_cast<float>(d)));
        const int64_t r = n - q * d;
        if (r < 0) --q;
        else if (r >= d) ++q;
    } else {
        q = ExactQuotient(64 * S, A);
    }
    const int64_t w = a != 0 ? 64 - q : 0;
    return (a < 0 ? -S : S) + ((w * D) >> 6);
}

#if QN_SIMD_SSE2
using namespace simd;

// Four 32-bit lanes read from `table` at idx[j] + offset.
inline __m128i Gather(const int32_t* table, const int32_t* idx, int32_t offset) {
    return _mm_setr_epi32(table[idx[0] + offset], table[idx[1] + offset], table[idx[2] + offset], table[idx[3] + offset]);
}
inline __m128i Gather(const int32_t* table, __m128i idx, int32_t offset) {
    alignas(16) int32_t i[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(i), idx);
    return Gather(table, i, offset);
}
// Four unsigned 16-bit samples widened to 32 bits.
inline __m128i Load4(const uint16_t* p) { return Lo32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline bool Any(__m128i mask) { return _mm_movemask_epi8(mask) != 0; }

// The column interpolation of the scalar form for four columns. Grid rows hold
// 64 x node + fraction x difference with nodes of 16 bits and fractions of -32..95, so they lie
// within -2^21..2^23, and a node difference times a fraction stays within 32 bits.
// Four columns within one block read the same nodes: `same` says so, and they are read once.
inline __m128i Interpolate(const int32_t* row, const int32_t* idx, bool same, __m128i fr) {
    const __m128i v0 = same ? Set32(row[idx[0]]) : Gather(row, idx, 0);
    const __m128i v1 = same ? Set32(row[idx[0] + 1]) : Gather(row, idx, 1);
    return _mm_add_epi32(v0, _mm_srai_epi32(Mul32(_mm_sub_epi32(v1, v0), fr), 6));
}

// The base levels of four pixels in 32-bit lanes. Every intermediate is bounded so that 32 bits
// hold it: differences below 2^23, thresholds held at 2^27 (far above anything a difference can
// reach, so the comparisons come out alike), detail terms below 2^25. A threshold read beyond
// the weight table's end with a slope, or a negative weight, goes to the scalar form: false.
bool BaseLevels4(const int32_t* const V[4], const int32_t* colBlock, const int32_t* colBlockNear,
                 const int32_t* colFraction, const int32_t* colNear, size_t column, const int32_t* weight,
                 int32_t lastWeight, const uint16_t* up, const uint16_t* mid, const uint16_t* down, int32_t* out) {
    const int32_t* p = colBlock + column;
    const int32_t* pNear = colBlockNear + column;
    const __m128i f = Load(colFraction + column);
    const __m128i fShift = _mm_add_epi32(_mm_sub_epi32(f, Set32(32)), _mm_slli_epi32(Load(colNear + column), 6));
    alignas(16) int32_t p1[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(p1), _mm_add_epi32(Load(p), Set32(1)));
    // Block columns and sides rise with the column: equal at both ends, equal throughout.
    const bool same = p[0] == p[3] && pNear[0] == pNear[3];
    const __m128i h0 = Interpolate(V[0], p, same, f), h1 = Interpolate(V[1], pNear, same, fShift);
    const __m128i sum = _mm_add_epi32(h0, h1);
    const __m128i M = _mm_srai_epi32(_mm_add_epi32(sum, _mm_srli_epi32(sum, 31)), 1);  // halved toward 0
    const __m128i Rg = Max32(Interpolate(V[2], pNear, same, fShift), Interpolate(V[3], p1, same, f));
    const __m128i P = _mm_slli_epi32(Max32(Rg, Zero()), 3);
    const __m128i k = Min32(_mm_srai_epi32(P, 12), Set32(lastWeight));
    const __m128i fr = _mm_sub_epi32(_mm_srai_epi32(P, 6), _mm_slli_epi32(k, 6));
    const __m128i w0 = Gather(weight, k, 0), w1 = Gather(weight, k, 1);
    const __m128i slope = _mm_sub_epi32(w1, w0);
    const __m128i beyond = _mm_andnot_si128(_mm_cmpeq_epi32(slope, Zero()), _mm_cmpgt_epi32(fr, Set32(63)));
    if (Any(_mm_or_si128(beyond, _mm_cmplt_epi32(_mm_or_si128(w0, w1), Zero())))) return false;
    // w0 + (slope x fr) >> 6 with the slope split in halves of 16 bits: the high half's product
    // is a whole multiple of 64.
    const __m128i t = _mm_add_epi32(
        _mm_add_epi32(w0, _mm_slli_epi32(Mul32(_mm_srai_epi32(slope, 16), fr), 10)),
        _mm_srli_epi32(Mul32(_mm_and_si128(slope, Set32(0xFFFF)), fr), 6));

    const __m128i h = Load4(mid);
    const __m128i around = _mm_add_epi32(_mm_add_epi32(Load4(up), Load4(down)), _mm_add_epi32(Load4(mid - 1), Load4(mid + 1)));
    const __m128i D = _mm_slli_epi32(_mm_sub_epi32(_mm_slli_epi32(h, 2), around), 6);
    const __m128i h64 = _mm_slli_epi32(h, 6);
    const __m128i a = _mm_sub_epi32(h64, M);
    const __m128i sign = _mm_srai_epi32(a, 31);
    const __m128i A = _mm_sub_epi32(_mm_xor_si128(a, sign), sign);

    const __m128i tc = Min32(t, Set32(1 << 27));
    const __m128i t8 = _mm_srli_epi32(tc, 3), t4 = _mm_srli_epi32(tc, 2);
    const __m128i kept = _mm_cmpgt_epi32(A, t8);
    if (!Any(kept)) {  // small differences everywhere: they pass unchanged
        Store(out, Clamp32(_mm_srai_epi32(M, 6), Set32(-32768), Set32(32767)));
        return true;
    }
    const __m128i m1 = Min32(A, tc);
    const __m128i m2 = Min32(A, _mm_add_epi32(t8, t4));
    const __m128i m3 = Min32(A, _mm_sub_epi32(_mm_slli_epi32(tc, 1), t4));
    const __m128i m4 = Min32(A, t8);
    const __m128i m5 = Min32(A, _mm_slli_epi32(tc, 2));
    const __m128i S = _mm_srai_epi32(
        _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(m4, _mm_slli_epi32(m1, 3)), _mm_add_epi32(_mm_slli_epi32(m3, 1), _mm_slli_epi32(m2, 2))),
                      _mm_srai_epi32(_mm_add_epi32(m5, m3), 1)),
        4);
    // 64 S / A as the scalar form finds it: the product with the reciprocal in single precision,
    // corrected by one step either way. Lanes with A = 0 keep their difference below.
    const __m128i n = _mm_slli_epi32(S, 6);
    __m128i q = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(n), _mm_div_ps(_mm_set1_ps(1.0f), _mm_cvtepi32_ps(A))));
    const __m128i rem = _mm_sub_epi32(n, Mul32(q, A));
    q = _mm_add_epi32(q, _mm_cmplt_epi32(rem, Zero()));
    q = _mm_sub_epi32(q, _mm_andnot_si128(_mm_or_si128(_mm_cmplt_epi32(rem, Zero()), _mm_cmpgt_epi32(A, rem)), Set32(-1)));
    const __m128i w = _mm_sub_epi32(Set32(64), q);
    const __m128i compressed = _mm_add_epi32(_mm_sub_epi32(_mm_xor_si128(S, sign), sign), _mm_srai_epi32(Mul32(w, D), 6));
    const __m128i result = Select(kept, compressed, a);
    Store(out, Clamp32(_mm_srai_epi32(_mm_sub_epi32(h64, result), 6), Set32(-32768), Set32(32767)));
    return true;
}

// The gains of four pixels applied to their colours. The table index and the interpolations
// stay within 32 bits (index scales of at most 65536, table values of 16 bits); the numerator
// can leave them and is formed, like the quotient, in double precision, where it is exact. A
// gain table value below 0 goes to the scalar form: false, with nothing written.
bool Gains4(const int32_t* baseLevels, const uint16_t* mid, const uint64_t* tones, int32_t lastEntry,
            int32_t indexScale, int32_t divisorOffset, const NonLinearities& curves, int32_t limit, uint16_t* r,
            uint16_t* g, uint16_t* b) {
    const __m128i F = Load4(mid);
    const __m128i G = Max32(Load(baseLevels), Zero());
    const __m128i T = Mul32(G, Set32(indexScale));
    const __m128i kk = _mm_srai_epi32(T, 11);
    const __m128i tf = _mm_and_si128(T, Set32(2047));
    // Beyond the table both ends are its last entry, and the fraction adds nothing.
    alignas(16) int32_t i[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(i), Min32(kk, Set32(lastEntry)));
    // Each lane's entry holds its base and detail and the next ones: one load per lane, then the
    // halves sorted into lanes.
    auto entry = [tones](int32_t k) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tones + k)); };
    const __m128 e01 = _mm_castsi128_ps(_mm_unpacklo_epi64(entry(i[0]), entry(i[1])));
    const __m128 e23 = _mm_castsi128_ps(_mm_unpacklo_epi64(entry(i[2]), entry(i[3])));
    const __m128i here = _mm_castps_si128(_mm_shuffle_ps(e01, e23, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i next = _mm_castps_si128(_mm_shuffle_ps(e01, e23, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i b0 = _mm_srai_epi32(_mm_slli_epi32(here, 16), 16), d0 = _mm_srai_epi32(here, 16);
    const __m128i b1 = _mm_srai_epi32(_mm_slli_epi32(next, 16), 16), d1 = _mm_srai_epi32(next, 16);
    const __m128i c = _mm_add_epi32(b0, _mm_srai_epi32(Mul32(tf, _mm_sub_epi32(b1, b0)), 11));
    const __m128i ed = _mm_add_epi32(d0, _mm_srai_epi32(Mul32(_mm_sub_epi32(d1, d0), tf), 11));
    const __m128i FG = _mm_sub_epi32(F, G);
    const __m128i divisor = _mm_add_epi32(F, Set32(divisorOffset));
    auto quotient = [](__m128i c, __m128i ed, __m128i FG, __m128i divisor) {
        const __m128d numerator = _mm_max_pd(
            _mm_setzero_pd(), _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(c), _mm_set1_pd(128.0)),
                                         _mm_mul_pd(_mm_cvtepi32_pd(ed), _mm_cvtepi32_pd(FG))));
        return _mm_cvttpd_epi32(_mm_min_pd(_mm_div_pd(numerator, _mm_cvtepi32_pd(divisor)), _mm_set1_pd(65535.0)));
    };
    auto high = [](__m128i v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)); };
    const __m128i q = _mm_unpacklo_epi64(quotient(c, ed, FG, divisor), quotient(high(c), high(ed), high(FG), high(divisor)));
    const __m128i positive = _mm_cmpgt_epi32(divisor, Zero());
    const __m128i zero = _mm_cmpeq_epi32(divisor, Zero());
    const __m128i gainIn = _mm_or_si128(_mm_and_si128(positive, q), _mm_and_si128(zero, Set32(256)));
    alignas(16) int32_t in[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(in), gainIn);
    __m128i gain = _mm_setr_epi32(curves.GainToLinear(in[0]), curves.GainToLinear(in[1]), curves.GainToLinear(in[2]),
                                  curves.GainToLinear(in[3]));
    if (Any(_mm_cmplt_epi32(gain, Zero()))) return false;
    gain = Min32(gain, Set32(0xFFFF));
    gain = Select(_mm_and_si128(_mm_cmplt_epi32(F, G), _mm_cmpgt_epi32(gain, Set32(limit))), Set32(limit), gain);
    const __m128i gain16 = PackU16(gain, gain);
    for (uint16_t* plane : {r, g, b}) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(plane));
        const __m128i product = _mm_unpacklo_epi16(_mm_mullo_epi16(gain16, v), _mm_mulhi_epu16(gain16, v));
        const __m128i fits = _mm_cmpeq_epi32(_mm_srli_epi32(product, 22), Zero());
        const __m128i level = Select(fits, _mm_srli_epi32(product, 8), Set32(16383));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(plane), _mm_packs_epi32(level, level));
    }
    return true;
}
#endif

}  // namespace

error QnDexApply(const QnDeXParam& dex, const Property* record, int32_t exposure, QnDexTile* tile, bool vector) {
    if (tile == nullptr) return kQnErrNoSource;
    QnPlanar* red = tile->planes[0];
    QnPlanar* green = tile->planes[1];
    QnPlanar* blue = tile->planes[2];
    if (red == nullptr || green == nullptr || blue == nullptr || red->buffer == nullptr ||
        green->buffer == nullptr || blue->buffer == nullptr)
        return kQnErrNoSource;
    if (!dex.IsReady() || record == nullptr) return kQnErrMissingObject;
    const DeXState& s = *dex.state;
    const DeXGrids& grids = *s.grids;
    const NonLinearities& curves = *s.curves;
    const int32_t b = std::max(1, tile->blockSize);

    const int32_t width = std::min({red->width, green->width, blue->width});
    const int32_t height = std::min({red->height, green->height, blue->height});
    QnRectT<int>& data = tile->dataRect;
    const int32_t left = std::max(data.left, 0), top = std::max(data.top, 0);
    const int32_t right = std::min(data.right, width), bottom = std::min(data.bottom, height);

    // Luminance weights by colour.
    const QnHvkCalibration& t = record->hvkCalibration;
    int32_t wRGB[3] = {0, 0, 0};
    int32_t S = 0;
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t colour = record->cfaPattern[k];
        if (colour >= 0 && colour <= 2) wRGB[colour] += t.t78F7[k];
        S += t.t78F7[k];
    }
    // Without weights there is no luminance: the pixels are left as they are.
    const bool neutral = S == 0;
    const int32_t wR = neutral ? 0 : static_cast<int16_t>((wRGB[0] * 128) / S);
    const int32_t wG = neutral ? 0 : static_cast<int16_t>((wRGB[1] * 128) / S);
    const int32_t wB = neutral ? 0 : static_cast<int16_t>((wRGB[2] * 128) / S);
    const double x = std::pow(2.0, exposure / 300.0);
    const bool unitExposure = exposure == 0;  // x = 1: the division changes nothing

    const int32_t rowFirst = top + 2, rowLast = bottom - 3;  // inclusive
    const int32_t colFirst = left + 2, colLast = right - 3;
    if (!neutral && rowFirst <= rowLast && colFirst <= colLast) {
        const int32_t areaWidth = right - left;
        std::vector<uint16_t> L;
        std::vector<int32_t> rows[4];
        // Block column, fraction and side of every column: the same for every row.
        std::vector<int32_t> colBlock, colBlockNear, colFraction, colNear, baseRow;
        const int32_t uFirst = FloorDiv(colFirst + tile->originX, b) - 1;
        const int32_t uLast = FloorDiv(colLast + tile->originX, b) + 2;
        try {
            // Three rows of luminance, the row above, the pixel's own and the row below, taken
            // as the rows are reached: each row's luminance is made before that row changes.
            L.assign(static_cast<size_t>(areaWidth) * 3, 0);
            for (auto& row : rows) row.assign(static_cast<size_t>(uLast - uFirst + 1), 0);
            const size_t columns = static_cast<size_t>(colLast - colFirst + 1);
            colBlock.resize(columns);
            colBlockNear.resize(columns);
            colFraction.resize(columns);
            colNear.resize(columns);
            baseRow.resize(columns);
        } catch (const std::bad_alloc&) {
            return kQnErrNoMemory;
        }
        // The luminance of every weighted level 0..65535 (the weights sum to at most 128, so
        // that is every level a pixel can give): the exposure division and the curve once per
        // level instead of once per pixel.
        auto levelOf = [&](int32_t weighted) -> uint16_t {
            const double scaled = unitExposure ? weighted : std::trunc(weighted / x);
            // Saturated rather than wrapped: a very bright pixel must not read as black.
            int32_t v = scaled >= 32767.0 ? 32767 : static_cast<int32_t>(scaled);
            if (v < 1) v = 0;
            return static_cast<uint16_t>(std::min(curves.ForwardLevel(v), 0xFFFF));
        };
        std::vector<uint16_t> levels;
        try {
            levels.resize(65536);
        } catch (const std::bad_alloc&) {
            return kQnErrNoMemory;
        }
        for (int32_t w = 0; w < 65536; ++w) levels[static_cast<size_t>(w)] = levelOf(w);
        // Luminance row py, in the ring slot py mod 3, seen from column left on.
        auto lumRow = [&](int32_t py) { return &L[static_cast<size_t>((py - top) % 3) * static_cast<size_t>(areaWidth)]; };
        auto makeLuminance = [&](int32_t py) {
            const uint16_t* r = red->Row(py);
            const uint16_t* g = green->Row(py);
            const uint16_t* bl = blue->Row(py);
            uint16_t* out = lumRow(py) - left;
            auto one = [&](int32_t px) {
                const int32_t weighted = (wR * r[px] + wG * g[px] + wB * bl[px]) >> 7;
                out[px] = static_cast<uint32_t>(weighted) <= 65535u ? levels[static_cast<size_t>(weighted)]
                                                                     : levelOf(weighted);
            };
#if QN_SIMD_SSE2
            auto four = [&](int32_t px) {
                using namespace simd;
                const __m128i weighted = _mm_srai_epi32(
                    _mm_add_epi32(_mm_add_epi32(Mul32(Set32(wR), Load4(r + px)), Mul32(Set32(wG), Load4(g + px))),
                                  Mul32(Set32(wB), Load4(bl + px))),
                    7);
                alignas(16) int32_t w[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(w), weighted);
                // A level beyond the table takes the scalar form, which computes it on its own.
                if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(weighted, 16), Zero())) != 0xFFFF) {
                    for (int32_t j = 0; j < 4; ++j) one(px + j);
                    return;
                }
                for (int32_t j = 0; j < 4; ++j) out[px + j] = levels[static_cast<size_t>(w[j])];
            };
#else
            auto four = [](int32_t) {};
#endif
            QnColumns<4>(vector, left, right, four, one);
        };
        makeLuminance(rowFirst - 1);
        makeLuminance(rowFirst);

        for (int32_t px = colFirst; px <= colLast; ++px) {
            const int32_t X = px + tile->originX;
            const int32_t p = FloorDiv(X, b);
            const int32_t dx = X - p * b;
            const size_t i = static_cast<size_t>(px - colFirst);
            colBlock[i] = p;
            colFraction[i] = (64 * dx) / b;
            colNear[i] = dx <= b / 2 ? 1 : 0;
            colBlockNear[i] = p - colNear[i];
        }

        const std::vector<int16_t>& base = grids.baseTable;
        const std::vector<int16_t>& detail = grids.detailTable;
        const std::vector<int32_t>& weight = grids.weightTable;
        const int32_t lastEntry = static_cast<int32_t>(base.size()) - 1;
        const int32_t lastWeight = static_cast<int32_t>(weight.size()) - 2;
        const int64_t divisorOffset = grids.divisorOffset;
        const uint32_t limit = static_cast<uint16_t>(grids.maxGainLimit);
        const int32_t indexScale = grids.indexScale;
        // The vector gains keep the table index in 32 bits.
        const bool gainVector = vector && indexScale >= 0 && indexScale <= 65536 && lastEntry >= 0 &&
                                detail.size() == base.size();
        // Entry i of the tone tables for the vector gains: base i, detail i, and the same of entry
        // i + 1 (of i itself for the last), 16 bits each from the low end.
        std::vector<uint64_t> tones;
        if (gainVector) {
            try {
                tones.resize(base.size());
            } catch (const std::bad_alloc&) {
                return kQnErrNoMemory;
            }
            for (int32_t i = 0; i <= lastEntry; ++i) {
                const size_t a = static_cast<size_t>(i), n = static_cast<size_t>(std::min(i + 1, lastEntry));
                tones[a] = uint64_t{static_cast<uint16_t>(base[a])} | uint64_t{static_cast<uint16_t>(detail[a])} << 16 |
                           uint64_t{static_cast<uint16_t>(base[n])} << 32 | uint64_t{static_cast<uint16_t>(detail[n])} << 48;
            }
        }
        const QnPlanar& g2 = grids.grid[kHvkFilteredOffset];
        const QnPlanar& g3 = grids.grid[kHvkFilteredAligned];
        const QnPlanar& g4 = grids.grid[kHvkOffsetRange];
        const QnPlanar& g5 = grids.grid[kHvkAlignedRange];

        for (int32_t py = rowFirst; py <= rowLast; ++py) {
            const int32_t y = py + tile->originY;
            const int32_t q = FloorDiv(y, b);
            const int32_t d = y - q * b;
            const int32_t e = (64 * d) / b;
            const int32_t near = d <= b / 2 ? 1 : 0;
            const int32_t eShift = near ? e + 32 : e - 32;
            PrepareRow(g2, q, q + 1, e, uFirst, &rows[0]);
            PrepareRow(g3, q - near, q - near + 1, eShift, uFirst, &rows[1]);
            PrepareRow(g4, q - near + 1, q - near + 2, eShift, uFirst, &rows[2]);
            PrepareRow(g5, q, q + 1, e, uFirst, &rows[3]);
            // Grid row g read at node column c (c from uFirst on).
            const int32_t* V[4];
            for (int gi = 0; gi < 4; ++gi) V[gi] = rows[gi].data() - uFirst;
            // Column interpolation between node columns c and c + 1, in 64 bits: the node
            // differences of a wild grid times the fraction may leave 32 bits.
            auto H = [](const int32_t* row, int32_t c, int64_t fr) -> int64_t {
                const int64_t v0 = row[c], v1 = row[c + 1];
                return (64 * v0 + (v1 - v0) * fr) >> 6;
            };

            uint16_t* r = red->Row(py);
            uint16_t* g = green->Row(py);
            uint16_t* bl = blue->Row(py);
            makeLuminance(py + 1);  // row py + 1 is still as it came in
            const uint16_t* Lmid = lumRow(py) - left;
            const uint16_t* Lup = lumRow(py - 1) - left;
            const uint16_t* Ldn = lumRow(py + 1) - left;
            // The base level of one pixel: the grid's smooth level and local range around it, the
            // compression threshold the range selects, and the compressed difference.
            auto baseOf = [&](int32_t px) {
                const size_t column = static_cast<size_t>(px - colFirst);
                const int32_t p = colBlock[column];
                const int32_t f = colFraction[column];
                const int32_t nearX = colNear[column];
                const int32_t fShift = nearX ? f + 32 : f - 32;
                const int64_t M = (H(V[0], p, f) + H(V[1], p - nearX, fShift)) / 2;
                const int64_t Rg = std::max(H(V[2], p - nearX, fShift), H(V[3], p + 1, f));
                const int64_t P = 8 * std::max<int64_t>(Rg, 0);
                const int64_t k = std::min<int64_t>(P >> 12, lastWeight);
                const int64_t fr = (P >> 6) - 64 * k;
                const int64_t w0 = weight[static_cast<size_t>(k)], w1 = weight[static_cast<size_t>(k) + 1];
                const int64_t threshold = w0 + (((w1 - w0) * fr) >> 6);

                const int32_t h = Lmid[px];
                const int64_t D = 64 * (4 * h - (Lup[px] + Ldn[px] + Lmid[px - 1] + Lmid[px + 1]));
                const int64_t a = 64 * int64_t{h} - M;
                const int64_t compressed = Compress(a, threshold, D);
                baseRow[column] = static_cast<int32_t>(std::clamp<int64_t>((64 * int64_t{h} - compressed) >> 6, -32768, 32767));
            };
            // The gain the base level asks for, applied to the pixel's three colours.
            auto gainOf = [&](int32_t px) {
                const int64_t outLevel = baseRow[static_cast<size_t>(px - colFirst)];
                const int32_t h = Lmid[px];

                // Gain.
                const int64_t G = std::max<int64_t>(outLevel, 0);
                const int64_t F = h;
                const int64_t T = G * indexScale;
                const int64_t kk = T >> 11;
                const int64_t tf = T & 2047;
                int64_t c, ed;
                if (kk < lastEntry) {
                    const size_t i = static_cast<size_t>(kk);
                    c = base[i] + ((tf * (base[i + 1] - base[i])) >> 11);
                    ed = detail[i] + (((detail[i + 1] - detail[i]) * tf) >> 11);
                } else {
                    c = base[static_cast<size_t>(lastEntry)];
                    ed = detail[static_cast<size_t>(lastEntry)];
                }
                // The gain saturates at 16 bits: a wrapped gain would darken the pixel it should lift.
                int64_t gainIn;
                const int64_t divisor = F + divisorOffset;
                if (divisor == 0) {
                    gainIn = 256;
                } else if (divisor > 0) {
                    // The numerator stays below 2^33 (table values of 16 bits, levels of 17).
                    const int64_t numerator = std::max<int64_t>(0, 128 * c + ed * (F - G));
                    gainIn = std::min<int64_t>(ExactQuotient(numerator, divisor), 0xFFFF);
                } else {
                    gainIn = std::clamp<int64_t>(std::max<int64_t>(0, 128 * c + ed * (F - G)) / divisor, 0, 0xFFFF);
                }
                uint32_t gain = static_cast<uint32_t>(std::min(curves.GainToLinear(static_cast<int32_t>(gainIn)), 0xFFFF));
                if (F < G && gain > limit) gain = limit;
                const uint32_t vr = gain * r[px], vg = gain * g[px], vb = gain * bl[px];
                r[px] = static_cast<uint16_t>(vr < 4194304u ? vr >> 8 : 16383);
                g[px] = static_cast<uint16_t>(vg < 4194304u ? vg >> 8 : 16383);
                bl[px] = static_cast<uint16_t>(vb < 4194304u ? vb >> 8 : 16383);
            };
#if QN_SIMD_SSE2
            auto baseOf4 = [&](int32_t px) {
                if (!BaseLevels4(V, colBlock.data(), colBlockNear.data(), colFraction.data(), colNear.data(),
                                 static_cast<size_t>(px - colFirst), weight.data(), lastWeight, Lup + px, Lmid + px,
                                 Ldn + px, baseRow.data() + (px - colFirst)))
                    for (int32_t j = 0; j < 4; ++j) baseOf(px + j);
            };
            auto gainOf4 = [&](int32_t px) {
                if (!Gains4(baseRow.data() + (px - colFirst), Lmid + px, tones.data(), lastEntry,
                            indexScale, static_cast<int32_t>(divisorOffset), curves, static_cast<int32_t>(limit),
                            r + px, g + px, bl + px))
                    for (int32_t j = 0; j < 4; ++j) gainOf(px + j);
            };
#else
            auto baseOf4 = [](int32_t) {};
            auto gainOf4 = [](int32_t) {};
#endif
            QnColumns<4>(vector, colFirst, colLast + 1, baseOf4, baseOf);
            // The gains in a second pass over the row: each pass is short enough for the
            // processor to overlap the divisions of several pixels.
            QnColumns<4>(gainVector, colFirst, colLast + 1, gainOf4, gainOf);
        }
    }
    data.Deflate(2);
    return kQnOk;
}

namespace {

enum class DexScale { Full, Half, Rough };

error RunDex(QnWorkUnit* unit, QnDevelopRequest* request, DexScale scale, int32_t roughShift = 0) {
    if (unit == nullptr || unit->planes == nullptr) return kQnErrNoSource;
    QnDexTile tile;
    for (int32_t i = 0; i < 3; ++i) {
        tile.planes[i] = unit->planes->GetPlane(i);
        if (tile.planes[i] == nullptr) return kQnErrNoSource;
    }
    const QnDeXParam* dex = QnGetDeXParam(unit->parameter);
    if (dex == nullptr || request == nullptr || request->image == nullptr || request->userParameter == nullptr)
        return kQnErrMissingObject;
    const Property* record = request->image->GetProperty(request->userParameter->ColorModeByNum);
    const int32_t B = dex->fineBlockSize;
    tile.dataRect = unit->dataRect;
    switch (scale) {
    case DexScale::Full:
        tile.blockSize = B;
        tile.originX = unit->planeRect.left;
        tile.originY = unit->planeRect.top;
        break;
    case DexScale::Half:
        // The planes lie at planeRect in the half-size image, as at full size. Placing them by
        // the dataRect's centre instead put plane sample (0, 0) at the image position of the
        // first processed sample, a margin away from where it is, and wherever lens correction
        // widened a tile's source unevenly the shift differed from tile to tile.
        tile.blockSize = B / 2;
        tile.originX = unit->planeRect.left;
        tile.originY = unit->planeRect.top;
        break;
    case DexScale::Rough:
        // At one-eighth size the grid is laid from the first sample of the whole picture's
        // planes, margin included (`roughShift` samples before image position 0); every tile
        // keeps that phase, so that the tiles of a rough develop join up.
        tile.blockSize = B / 8;
        tile.originX = unit->planeRect.left + roughShift;
        tile.originY = unit->planeRect.top + roughShift;
        break;
    }
    const error code = QnDexApply(*dex, record, request->userParameter->Exposure, &tile);
    if (code == kQnOk) unit->dataRect = tile.dataRect;
    return code;
}

}  // namespace

QnTaskDex::QnTaskDex(QnTransaction* transaction, TileDevelopment* plan) : QnTask(transaction, plan, kQnStageDex, 2) {}
QnTaskDex::~QnTaskDex() = default;
error QnTaskDex::Run(QnWorkUnit* unit, QnDevelopRequest* request) { return RunDex(unit, request, DexScale::Full); }

QnTaskDexHalf::QnTaskDexHalf(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageDex, 2) {}
QnTaskDexHalf::~QnTaskDexHalf() = default;
error QnTaskDexHalf::Run(QnWorkUnit* unit, QnDevelopRequest* request) { return RunDex(unit, request, DexScale::Half); }

QnTaskDexRough::QnTaskDexRough(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageDex, 2) {}
QnTaskDexRough::~QnTaskDexRough() = default;
error QnTaskDexRough::Run(QnWorkUnit* unit, QnDevelopRequest* request) {
    // The tile division widened the region by this stage's margin and every later one.
    return RunDex(unit, request, DexScale::Rough, margin + remainingMargin);
}

QnTask* QnCreateTaskDex(QnTransaction* transaction, TileDevelopment* plan) { return new QnTaskDex(transaction, plan); }
QnTask* QnCreateTaskDexHalf(QnTransaction* transaction, TileDevelopment* plan) {
    return new QnTaskDexHalf(transaction, plan);
}
QnTask* QnCreateTaskDexRough(QnTransaction* transaction, TileDevelopment* plan) {
    return new QnTaskDexRough(transaction, plan);
}

}  // namespace vexo_quenor
