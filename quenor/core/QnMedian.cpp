#include "quenor/core/QnMedian.h"

#include <algorithm>

namespace vexo_quenor {

namespace {

constexpr int32_t kMargin = 8;

// Sorting and selection networks, written once for scalar values and for vectors of them. Every
// value is a 16-bit sample moved to signed order (x - 32768), so that signed comparisons order
// the samples.
struct ScalarOps {
    using T = int32_t;
    static T Min(T a, T b) { return std::min(a, b); }
    static T Max(T a, T b) { return std::max(a, b); }
};

#if QN_SIMD_SSE2
struct VectorOps {
    using T = __m128i;
    static T Min(T a, T b) { return _mm_min_epi16(a, b); }
    static T Max(T a, T b) { return _mm_max_epi16(a, b); }
};
#endif

template <class Ops>
struct Network {
    using T = typename Ops::T;
    T* v;
    void Sort(int a, int b) {
        const T low = Ops::Min(v[a], v[b]);
        v[b] = Ops::Max(v[a], v[b]);
        v[a] = low;
    }
    // Only the smaller of the two is needed, at a; or only the larger, at b.
    void Low(int a, int b) { v[a] = Ops::Min(v[a], v[b]); }
    void High(int a, int b) { v[b] = Ops::Max(v[a], v[b]); }

    void Sort3() {
        Sort(0, 1);
        Sort(1, 2);
        Sort(0, 1);
    }
    void Sort5() {
        Sort(0, 1);
        Sort(3, 4);
        Sort(2, 4);
        Sort(2, 3);
        Sort(0, 3);
        Sort(0, 2);
        Sort(1, 4);
        Sort(1, 3);
        Sort(1, 2);
    }
    static T Median3(T a, T b, T c) { return Ops::Max(Ops::Min(a, b), Ops::Min(Ops::Max(a, b), c)); }

    // The median of a 3 x 3 window from its sorted columns: v[c] the lowest, v[3 + c] the middle
    // and v[6 + c] the highest of column c.
    T Median9() {
        const T low = Ops::Max(Ops::Max(v[0], v[1]), v[2]);
        const T high = Ops::Min(Ops::Min(v[6], v[7]), v[8]);
        return Median3(low, Median3(v[3], v[4], v[5]), high);
    }

    // The median of a 5 x 5 window from its sorted columns: v[5 c + r] is rank r of column c. The
    // network selects rank 12 of the 25 and was checked on every input whose columns are sorted
    // (by the 0-1 principle that covers every input).
    T Median25() {
        Sort(15, 5); Sort(10, 20); Sort(0, 20); High(0, 10); Sort(5, 20); High(5, 10); Sort(16, 6);
        Sort(1, 21); Sort(16, 1); Sort(6, 21); Sort(17, 7); Sort(12, 22); Sort(2, 12); Sort(7, 22);
        Sort(18, 8); Sort(13, 23); Sort(3, 13); Sort(18, 13); Sort(8, 3); Sort(4, 24); High(10, 15);
        Sort(20, 1); Sort(6, 11); High(20, 6); Sort(1, 11); Sort(1, 6); High(15, 1); Sort(21, 7);
        Sort(21, 2); Sort(12, 17); Low(17, 3); Low(17, 22); Sort(2, 12); Sort(7, 17); Sort(7, 12);
        High(6, 2); Sort(2, 12); High(1, 21); Sort(11, 7); Sort(11, 21); Low(7, 17); High(11, 16);
        Sort(21, 2); Sort(7, 12); Sort(8, 18); Sort(13, 23); Sort(13, 18); Sort(4, 9); Sort(14, 19);
        Sort(4, 14); Low(9, 19); Sort(18, 4); Low(23, 4); Low(14, 24); Sort(13, 18); Low(9, 14);
        High(16, 8); Low(12, 8); Low(2, 18); High(2, 12); High(21, 13); Low(17, 9); Low(17, 13);
        Low(7, 23); Low(7, 17); High(7, 12);
        return v[12];
    }
};

// Columns i0..i1 of row y, all at least R samples away from the plane's edges; rank[i] receives
// rank i of the sorted columns.
template <int R>
void FilterInterior(const QnPlanar& src, int32_t y, int32_t i0, int32_t i1, int16_t* const* rank, uint16_t* out,
                    bool vector) {
    constexpr int n = 2 * R + 1;
    const uint16_t* rows[n];
    for (int i = 0; i < n; ++i) rows[i] = src.Row(y - R + i);

    // Pass 1: every column of the window rows sorted, once for the n windows it belongs to.
    QnColumns<8>(
        vector, i0 - R, i1 + R + 1,
        [&]([[maybe_unused]] int32_t x) {
#if QN_SIMD_SSE2
            __m128i v[n];
            for (int i = 0; i < n; ++i) v[i] = simd::Flip(simd::Load(rows[i] + x));
            Network<VectorOps> net{v};
            if constexpr (R == 1)
                net.Sort3();
            else
                net.Sort5();
            for (int i = 0; i < n; ++i) simd::Store(rank[i] + x, v[i]);
#endif
        },
        [&](int32_t x) {
            int32_t v[n];
            for (int i = 0; i < n; ++i) v[i] = static_cast<int32_t>(rows[i][x]) - 32768;
            Network<ScalarOps> net{v};
            if constexpr (R == 1)
                net.Sort3();
            else
                net.Sort5();
            for (int i = 0; i < n; ++i) rank[i][x] = static_cast<int16_t>(v[i]);
        });

    // Pass 2: the median of each window from its sorted columns.
    QnColumns<8>(
        vector, i0, i1 + 1,
        [&]([[maybe_unused]] int32_t x) {
#if QN_SIMD_SSE2
            __m128i v[n * n];
            for (int c = 0; c < n; ++c)
                for (int i = 0; i < n; ++i) v[R == 1 ? 3 * i + c : 5 * c + i] = simd::Load(rank[i] + x - R + c);
            Network<VectorOps> net{v};
            if constexpr (R == 1)
                simd::Store(out + x, simd::Flip(net.Median9()));
            else
                simd::Store(out + x, simd::Flip(net.Median25()));
#endif
        },
        [&](int32_t x) {
            int32_t v[n * n];
            for (int c = 0; c < n; ++c)
                for (int i = 0; i < n; ++i) v[R == 1 ? 3 * i + c : 5 * c + i] = rank[i][x - R + c];
            Network<ScalarOps> net{v};
            int32_t m;
            if constexpr (R == 1)
                m = net.Median9();
            else
                m = net.Median25();
            out[x] = static_cast<uint16_t>(m + 32768);
        });
}

}  // namespace

QnMedianRows::QnMedianRows(int32_t width)
    : width_(std::max(width, 0)), ranks_(5 * (static_cast<size_t>(width_) + 2 * kMargin)) {}

void QnMedianRows::Filter(const QnPlanar& src, int32_t y, int32_t x0, int32_t x1, int32_t radius, uint16_t* out,
                          bool vector) {
    const int32_t W = src.width, H = src.height, r = radius == 2 ? 2 : 1;
    if (src.buffer == nullptr || y < 0 || y >= H) return;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, W - 1);
    if (x0 > x1) return;
    auto single = [&](int32_t x) {
        out[x] = r == 1 ? src.MedianAt(x, y) : src.MedianOfRect(QnRectT<int>(x - 2, y - 2, x + 2, y + 2));
    };
    // Columns whose whole window lies on the plane.
    int32_t i0 = std::max(x0, r), i1 = std::min(x1, W - 1 - r);
    if (y < r || y >= H - r || i0 > i1) {
        i0 = x1 + 1;
        i1 = x1;
    }
    for (int32_t x = x0; x < std::min(i0, x1 + 1); ++x) single(x);
    for (int32_t x = std::max(i1 + 1, i0); x <= x1; ++x) single(x);
    if (i0 > i1) return;

    if (W > width_) {
        width_ = W;
        ranks_.assign(5 * (static_cast<size_t>(width_) + 2 * kMargin), 0);
    }
    const size_t stride = static_cast<size_t>(width_) + 2 * kMargin;
    int16_t* rank[5];
    for (int i = 0; i < 5; ++i) rank[i] = ranks_.data() + i * stride + kMargin;
    if (r == 1)
        FilterInterior<1>(src, y, i0, i1, rank, out, vector);
    else
        FilterInterior<2>(src, y, i0, i1, rank, out, vector);
}

void QnMedianFilter(const QnPlanar& src, QnPlanar* destination, const QnRectT<int>& rect, int32_t radius,
                    bool vector) {
    if (destination == nullptr || src.buffer == nullptr || destination->buffer == nullptr) return;
    const int32_t left = std::max(rect.left, 0), top = std::max(rect.top, 0);
    const int32_t right = std::min({rect.right, src.width - 1, destination->width - 1});
    const int32_t bottom = std::min({rect.bottom, src.height - 1, destination->height - 1});
    if (left > right || top > bottom) return;
    QnMedianRows rows(src.width);
    for (int32_t y = top; y <= bottom; ++y) rows.Filter(src, y, left, right, radius, destination->Row(y), vector);
}

}  // namespace vexo_quenor
