#include "imageio/pixmap/XpPixmapTools.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <numeric>
#include <vector>

namespace XpPixmapToolsDetail {
namespace {

// One destination pixel of an area average: a partly covered first source
// pixel, whole pixels of weight wS, a partly covered last one. Weights of 0
// mean the part is absent.
struct AreaTap {
    long first = 0;
    uint32_t firstWeight = 0;
    long middleBegin = 0;
    long middleEnd = 0;
    long last = 0;
    uint32_t lastWeight = 0;
};

struct AreaPlan {
    uint64_t sourceWeight = 0;       // wS: the weight of one source pixel
    uint64_t destinationWeight = 0;  // wD: the weight of one destination pixel
    uint64_t reciprocal = 0;         // floor(2^32 / wD)
    std::vector<AreaTap> taps;
};

// Reduction of `from` pixels to `to` (to < from): both sides are measured in
// L = lcm(from, to) units; a carry keeps the part of a source pixel that spills
// into the next destination pixel.
AreaPlan planArea(long from, long to)
{
    AreaPlan plan;
    const uint64_t g = std::gcd(uint64_t(from), uint64_t(to));
    const uint64_t l = uint64_t(from) / g * uint64_t(to);
    plan.sourceWeight = l / uint64_t(from);
    plan.destinationWeight = l / uint64_t(to);
    plan.reciprocal = (uint64_t(1) << 32) / plan.destinationWeight;
    plan.taps.resize(size_t(to));
    const uint64_t wS = plan.sourceWeight, wD = plan.destinationWeight;
    uint64_t carry = 0;
    long s = 0;
    for (long j = 0; j < to; ++j) {
        AreaTap& tap = plan.taps[size_t(j)];
        if (carry > 0) {
            tap.first = std::min(s, from - 1);
            tap.firstWeight = uint32_t(carry);
            ++s;
        }
        tap.middleBegin = s;
        while (carry + wS <= wD) {
            carry += wS;
            ++s;
        }
        tap.middleEnd = std::min(s, from);
        if (wD - carry != 0) {
            tap.last = std::min(s, from - 1);
            tap.lastWeight = uint32_t(wD - carry);
            carry += wS;
        }
        carry -= wD;
    }
    return plan;
}

// The rounded quotient of an area sum over wD: the upper half of sum x R, plus
// one when the lower half is at least one half. Sums too large for 32 bits
// come from very long reductions, where R = floor(2^32 / wD) is too coarse;
// they are divided exactly instead.
template <class Acc> inline uint64_t areaRound(Acc sum, const AreaPlan& plan)
{
    if constexpr (sizeof(Acc) <= 4)
        return (uint64_t(sum) * plan.reciprocal + (uint64_t(1) << 31)) >> 32;
    else
        return (uint64_t(sum) + plan.destinationWeight / 2) / plan.destinationWeight;
}

// Interpolation table entry of one destination position.
struct CubicTap {
    long index = 0;  // i: the source pixel at or before the position
    double t = 0;    // the position's fractional part
    int32_t w[4] = {0, 0, 0, 0};
};

std::vector<CubicTap> planCubic(long from, long to)
{
    std::vector<CubicTap> taps(static_cast<size_t>(to));
    for (long j = 0; j < to; ++j) {
        const double p = double(int64_t(j) * (from - 1)) / double(to - 1);
        CubicTap& tap = taps[size_t(j)];
        tap.index = long(p);
        const double t = p - double(tap.index);
        tap.t = t;
        // Cubic Lagrange weights of the neighbours i-1, i, i+1, i+2, x 65536.
        tap.w[0] = int32_t(t * (-10922.666666666666) * (t - 1) * (t - 2) + 0.5);
        tap.w[1] = int32_t((t - 1) * 0.5 * (t - 2) * ((t + 1) * 65536) + 0.5);
        tap.w[2] = int32_t(0.5 - (t - 2) * 0.5 * ((t + 1) * 65536 * t));
        tap.w[3] = int32_t((t - 1) * 0.16666666666666666 * ((t + 1) * 65536 * t) + 0.5);
    }
    return taps;
}

enum class Step { Linear, Cubic, Copy };

inline Step stepOf(long index, long from)
{
    if (index < 1)
        return Step::Linear;
    if (index < from - 2)
        return Step::Cubic;
    if (index < from - 1)
        return Step::Linear;
    return Step::Copy;
}

template <class T> inline T linear(T a, T b, double t)
{
    return T(int64_t(double(a) * (1 - t) + 0.5 + double(b) * t));
}

template <class T> inline T cubic(T a, T b, T c, T d, const int32_t* w)
{
    constexpr int64_t kTop = int64_t(std::numeric_limits<T>::max()) << 16;
    int64_t v = int64_t(a) * w[0] + int64_t(b) * w[1] + int64_t(c) * w[2] + int64_t(d) * w[3] +
                0x8000;
    if (v < 0)
        return 0;
    return T(std::min(v, kTop) >> 16);
}

template <class T> constexpr uint64_t kMaxSample = std::numeric_limits<T>::max();

// ---- horizontal pass ----

template <class T, int C, class Acc>
void areaRows(const T* source, long width, long height, T* destination, long destinationWidth,
              const AreaPlan& plan)
{
    const Acc wS = Acc(plan.sourceWeight);
    for (long y = 0; y < height; ++y) {
        const T* row = source + size_t(y) * size_t(width) * C;
        T* out = destination + size_t(y) * size_t(destinationWidth) * C;
        for (const AreaTap& tap : plan.taps) {
            Acc sum[C] = {};
            for (long i = tap.middleBegin; i < tap.middleEnd; ++i)
                for (int k = 0; k < C; ++k)
                    sum[k] += row[i * C + k];
            for (int k = 0; k < C; ++k) {
                Acc total = sum[k] * wS;
                if (tap.firstWeight)
                    total += Acc(tap.firstWeight) * row[tap.first * C + k];
                if (tap.lastWeight)
                    total += Acc(tap.lastWeight) * row[tap.last * C + k];
                out[k] = T(areaRound(total, plan));
            }
            out += C;
        }
    }
}

template <class T, int C>
void cubicRows(const T* source, long width, long height, T* destination, long destinationWidth,
               const std::vector<CubicTap>& taps)
{
    for (long y = 0; y < height; ++y) {
        const T* row = source + size_t(y) * size_t(width) * C;
        T* out = destination + size_t(y) * size_t(destinationWidth) * C;
        for (const CubicTap& tap : taps) {
            const long i = tap.index;
            switch (stepOf(i, width)) {
            case Step::Linear:
                for (int k = 0; k < C; ++k)
                    out[k] = linear(row[i * C + k], row[(i + 1) * C + k], tap.t);
                break;
            case Step::Cubic:
                for (int k = 0; k < C; ++k)
                    out[k] = cubic(row[(i - 1) * C + k], row[i * C + k], row[(i + 1) * C + k],
                                   row[(i + 2) * C + k], tap.w);
                break;
            case Step::Copy:
                for (int k = 0; k < C; ++k)
                    out[k] = row[std::min(i, width - 1) * C + k];
                break;
            }
            out += C;
        }
    }
}

// ---- vertical pass ----

template <class T, int C, class Acc>
void areaColumns(const T* source, long width, T* destination, long destinationHeight,
                 const AreaPlan& plan)
{
    const size_t n = size_t(width) * C;
    std::vector<Acc> sum(n);
    const Acc wS = Acc(plan.sourceWeight);
    for (long j = 0; j < destinationHeight; ++j) {
        const AreaTap& tap = plan.taps[size_t(j)];
        std::fill(sum.begin(), sum.end(), Acc(0));
        Acc* s = sum.data();
        for (long i = tap.middleBegin; i < tap.middleEnd; ++i) {
            const T* row = source + size_t(i) * n;
            for (size_t x = 0; x < n; ++x)
                s[x] += row[x];
        }
        const T* firstRow = source + size_t(tap.first) * n;
        const T* lastRow = source + size_t(tap.last) * n;
        const Acc firstWeight = tap.firstWeight, lastWeight = tap.lastWeight;
        T* out = destination + size_t(j) * n;
        for (size_t x = 0; x < n; ++x) {
            const Acc total = s[x] * wS + firstWeight * firstRow[x] + lastWeight * lastRow[x];
            out[x] = T(areaRound(total, plan));
        }
    }
}

template <class T, int C>
void cubicColumns(const T* source, long width, long height, T* destination,
                  long destinationHeight, const std::vector<CubicTap>& taps)
{
    const size_t n = size_t(width) * C;
    for (long j = 0; j < destinationHeight; ++j) {
        const CubicTap& tap = taps[size_t(j)];
        const long i = tap.index;
        T* out = destination + size_t(j) * n;
        const T* r1 = source + size_t(std::min(i, height - 1)) * n;
        switch (stepOf(i, height)) {
        case Step::Linear: {
            const T* r2 = r1 + n;
            for (size_t x = 0; x < n; ++x)
                out[x] = linear(r1[x], r2[x], tap.t);
            break;
        }
        case Step::Cubic: {
            const T* r0 = r1 - n;
            const T* r2 = r1 + n;
            const T* r3 = r2 + n;
            for (size_t x = 0; x < n; ++x)
                out[x] = cubic(r0[x], r1[x], r2[x], r3[x], tap.w);
            break;
        }
        case Step::Copy:
            std::memcpy(out, r1, n * sizeof(T));
            break;
        }
    }
}

}  // namespace

template <class T, int C>
void Kernels<T, C>::Box2(const T* source, long sourceWidth, T* destination, long width,
                         long height)
{
    const size_t sourceRow = size_t(sourceWidth) * C;
    for (long y = 0; y < height; ++y) {
        const T* r0 = source + size_t(2 * y) * sourceRow;
        const T* r1 = r0 + sourceRow;
        T* out = destination + size_t(y) * size_t(width) * C;
        for (long x = 0; x < width; ++x) {
            for (int k = 0; k < C; ++k) {
                const uint32_t sum = uint32_t(r0[k]) + r0[C + k] + r1[k] + r1[C + k];
                out[k] = T(sum >> 2);
            }
            r0 += 2 * C;
            r1 += 2 * C;
            out += C;
        }
    }
}

template <class T, int C>
void Kernels<T, C>::Box3(const T* source, long sourceWidth, T* destination, long width,
                         long height)
{
    const size_t sourceRow = size_t(sourceWidth) * C;
    for (long y = 0; y < height; ++y) {
        const T* r0 = source + size_t(3 * y) * sourceRow;
        const T* r1 = r0 + sourceRow;
        const T* r2 = r1 + sourceRow;
        T* out = destination + size_t(y) * size_t(width) * C;
        for (long x = 0; x < width; ++x) {
            for (int k = 0; k < C; ++k) {
                const uint32_t sum = uint32_t(r0[k]) + r0[C + k] + r0[2 * C + k] + r1[k] +
                                     r1[C + k] + r1[2 * C + k] + r2[k] + r2[C + k] +
                                     r2[2 * C + k];
                out[k] = T(sum / 9);
            }
            r0 += 3 * C;
            r1 += 3 * C;
            r2 += 3 * C;
            out += C;
        }
    }
}

template <class T, int C>
int32_t Kernels<T, C>::Horizontal(const T* source, long width, long height, T* destination,
                                  long destinationWidth)
{
    const size_t n = size_t(destinationWidth) * C;
    if (width == destinationWidth) {
        std::memcpy(destination, source, n * size_t(height) * sizeof(T));
        return kXpPixmapOk;
    }
    if (width == 2 * destinationWidth) {
        for (long y = 0; y < height; ++y) {
            const T* row = source + size_t(y) * size_t(width) * C;
            T* out = destination + size_t(y) * n;
            for (long x = 0; x < destinationWidth; ++x, row += 2 * C, out += C)
                for (int k = 0; k < C; ++k)
                    out[k] = T((uint32_t(row[k]) + row[C + k]) >> 1);
        }
        return kXpPixmapOk;
    }
    try {
        if (destinationWidth < width) {
            const AreaPlan plan = planArea(width, destinationWidth);
            if (kMaxSample<T> * plan.destinationWeight <= UINT32_MAX)
                areaRows<T, C, uint32_t>(source, width, height, destination, destinationWidth,
                                         plan);
            else
                areaRows<T, C, uint64_t>(source, width, height, destination, destinationWidth,
                                         plan);
            return kXpPixmapOk;
        }
        if (width == 1) {
            for (long y = 0; y < height; ++y) {
                const T* pixel = source + size_t(y) * C;
                T* out = destination + size_t(y) * n;
                for (long x = 0; x < destinationWidth; ++x, out += C)
                    std::memcpy(out, pixel, C * sizeof(T));
            }
            return kXpPixmapOk;
        }
        cubicRows<T, C>(source, width, height, destination, destinationWidth,
                        planCubic(width, destinationWidth));
        return kXpPixmapOk;
    } catch (const std::bad_alloc&) {
        return kXpPixmapNoMemory;
    }
}

template <class T, int C>
int32_t Kernels<T, C>::Vertical(const T* source, long width, long height, T* destination,
                                long destinationHeight)
{
    const size_t n = size_t(width) * C;
    if (height == destinationHeight) {
        std::memcpy(destination, source, n * size_t(height) * sizeof(T));
        return kXpPixmapOk;
    }
    if (height == 2 * destinationHeight) {
        for (long y = 0; y < destinationHeight; ++y) {
            const T* r0 = source + size_t(2 * y) * n;
            const T* r1 = r0 + n;
            T* out = destination + size_t(y) * n;
            for (size_t x = 0; x < n; ++x)
                out[x] = T((uint32_t(r0[x]) + r1[x]) >> 1);
        }
        return kXpPixmapOk;
    }
    try {
        if (destinationHeight < height) {
            const AreaPlan plan = planArea(height, destinationHeight);
            if (kMaxSample<T> * plan.destinationWeight <= UINT32_MAX)
                areaColumns<T, C, uint32_t>(source, width, destination, destinationHeight, plan);
            else
                areaColumns<T, C, uint64_t>(source, width, destination, destinationHeight, plan);
            return kXpPixmapOk;
        }
        if (height == 1) {
            for (long y = 0; y < destinationHeight; ++y)
                std::memcpy(destination + size_t(y) * n, source, n * sizeof(T));
            return kXpPixmapOk;
        }
        cubicColumns<T, C>(source, width, height, destination, destinationHeight,
                           planCubic(height, destinationHeight));
        return kXpPixmapOk;
    } catch (const std::bad_alloc&) {
        return kXpPixmapNoMemory;
    }
}

template <class T, int C>
void Kernels<T, C>::Rotate(T* pixels, const T* copy, long width, long height, double degrees)
{
    const double a = degrees * 0.017453292222222222;
    const double cx = double(width) * 0.5, cy = double(height) * 0.5;
    const double r = std::sqrt(cx * cx + cy * cy);
    const double phi = std::atan(cy / cx);
    const double turn = std::fabs(a);
    // The enlargement 1/k keeps the turned picture covering the whole frame.
    const double k = std::min(cy / (std::sin(turn + phi) * r), cx / (r * std::cos(phi - turn)));
    // Turning a point by a about the centre and scaling it by k is one linear
    // map; y grows downwards, so the angles are measured with y flipped.
    const double ca = std::cos(a) * k, sa = std::sin(a) * k;
    // Positions a rounding error outside the picture still count as on it.
    constexpr double kEdge = 1e-6;
    const double w = double(width), h = double(height);
    const size_t row = size_t(width) * C;
    T* out = pixels;
    for (long y = 0; y < height; ++y) {
        const double dy = cy - double(y);
        for (long x = 0; x < width; ++x, out += C) {
            const double dx = double(x) - cx;
            const double sx = cx + (dx * ca - dy * sa);
            const double sy = cy - (dx * sa + dy * ca);
            if (sx < -kEdge || sy < -kEdge || sx >= w + kEdge || sy >= h + kEdge) {
                for (int i = 0; i < C; ++i)
                    out[i] = 0;
                continue;
            }
            const double fx0 = std::floor(sx), fy0 = std::floor(sy);
            // Weights from the unclamped taps, so they sum to one; the taps
            // themselves are then kept on the picture.
            const double wx1 = sx - fx0, wx0 = (fx0 + 1) - sx;
            const double wy1 = sy - fy0, wy0 = (fy0 + 1) - sy;
            const long x0 = std::clamp(long(fx0), 0L, width - 1);
            const long x1 = std::clamp(long(fx0) + 1, 0L, width - 1);
            const long y0 = std::clamp(long(fy0), 0L, height - 1);
            const long y1 = std::clamp(long(fy0) + 1, 0L, height - 1);
            const T* p00 = copy + size_t(y0) * row + size_t(x0) * C;
            const T* p10 = copy + size_t(y0) * row + size_t(x1) * C;
            const T* p01 = copy + size_t(y1) * row + size_t(x0) * C;
            const T* p11 = copy + size_t(y1) * row + size_t(x1) * C;
            for (int i = 0; i < C; ++i) {
                const double v = (double(p11[i]) * wx1 + double(p01[i]) * wx0) * wy1 +
                                 (double(p10[i]) * wx1 + double(p00[i]) * wx0) * wy0;
                out[i] = T(std::clamp(v, 0.0, double(std::numeric_limits<T>::max())));
            }
        }
    }
}

template struct Kernels<unsigned char, 3>;
template struct Kernels<unsigned char, 4>;
template struct Kernels<unsigned short, 3>;

}  // namespace XpPixmapToolsDetail
