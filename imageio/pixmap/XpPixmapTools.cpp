/*
 * Averages, interpolates and turns raw sample buffers. A resize builds one PassPlan per axis with
 * its weight tables, then alternates two steps: runRows fills a strip with horizontally resampled
 * source rows, and runColumns combines strip rows into finished destination rows. span tells
 * Resize which source rows the strip must hold, so span and runColumns have to agree on what each
 * position reads. Box2 and Box3 go straight from source to destination without plans, while Rotate
 * looks up each destination pixel in an unturned copy. Plans are complete before the first pixel
 * is written and are only read afterwards.
 */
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
    // Stays 0 when firstWeight is 0, so the weight has to be tested before this index is used.
    long first = 0;
    uint32_t firstWeight = 0;
    long middleBegin = 0;
    // Exclusive; equal to middleBegin when no source pixel lies wholly inside the destination
    // pixel.
    long middleEnd = 0;
    long last = 0;
    uint32_t lastWeight = 0;
};

// For each tap, firstWeight + lastWeight + wS times the number of whole pixels equals wD. Dividing
// by wD therefore keeps a flat area flat, and the largest possible sum is the largest sample times
// wD.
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
    // Example, 5 pixels to 2: L = 10, wS = 2, wD = 5. Position 0 takes pixels 0 and 1 whole
    // (weight 4) and pixel 2 with weight 1. Position 1 starts with the other 1 of pixel 2, then
    // takes pixels 3 and 4 whole, again 5 in all.
    AreaPlan plan;
    const uint64_t g = std::gcd(uint64_t(from), uint64_t(to));
    // Dividing before multiplying keeps the intermediate value no larger than L itself.
    const uint64_t l = uint64_t(from) / g * uint64_t(to);
    plan.sourceWeight = l / uint64_t(from);
    plan.destinationWeight = l / uint64_t(to);
    // wD is at least 2 because to < from, so the reciprocal is at most 2^31 and its product with a
    // 32-bit sum fits in 64 bits.
    plan.reciprocal = (uint64_t(1) << 32) / plan.destinationWeight;
    plan.taps.resize(size_t(to));
    const uint64_t wS = plan.sourceWeight, wD = plan.destinationWeight;
    uint64_t carry = 0;
    long s = 0;
    for (long j = 0; j < to; ++j) {
        AreaTap& tap = plan.taps[size_t(j)];
        if (carry > 0) {
            // The previous position used only part of pixel s. The carry is the weight left over,
            // and only after recording it may s move on.
            tap.first = std::min(s, from - 1);
            tap.firstWeight = uint32_t(carry);
            ++s;
        }
        tap.middleBegin = s;
        // From here on carry counts the weight gathered for this position. A pixel is taken whole
        // only while it still fits into wD.
        while (carry + wS <= wD) {
            carry += wS;
            ++s;
        }
        tap.middleEnd = std::min(s, from);
        if (wD - carry != 0) {
            tap.last = std::min(s, from - 1);
            tap.lastWeight = uint32_t(wD - carry);
            // The whole pixel is added although only wD - carry of it was used, so that
            // subtracting wD below leaves exactly the unused part. s stays put because the next
            // position begins in this same pixel.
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
    // The accumulator's size selects the formula, so the choice made with fitsIn32 also decides
    // how the sum is divided. Example with wD = 5 and sum = 1000: R = 858993459, the product is
    // just under 200 x 2^32, and the added half brings the result to 200.
    if constexpr (sizeof(Acc) <= 4)
        return (uint64_t(sum) * plan.reciprocal + (uint64_t(1) << 31)) >> 32;
    else
        return (uint64_t(sum) + plan.destinationWeight / 2) / plan.destinationWeight;
}

// Interpolation table entry of one destination position.
struct CubicTap {
    long index = 0;  // i: the source pixel at or before the position
    double t = 0;    // the position's fractional part
    // Fixed-point weights; the outer two are zero or negative, so a weighted sum can leave the
    // sample range and cubic has to clamp it.
    int32_t w[4] = {0, 0, 0, 0};
};

// Maps the first and last destination positions exactly onto the first and last source pixels. It
// needs from >= 2 and to > from, which planPass ensures by sorting out the other cases first; to -
// 1 is then never 0.
std::vector<CubicTap> planCubic(long from, long to)
{
    std::vector<CubicTap> taps(static_cast<size_t>(to));
    for (long j = 0; j < to; ++j) {
        // The product is formed in 64 bits and divided once, so the last position gives exactly
        // from - 1 with t = 0 instead of gathering error from repeated steps.
        const double p = double(int64_t(j) * (from - 1)) / double(to - 1);
        CubicTap& tap = taps[size_t(j)];
        tap.index = long(p);
        const double t = p - double(tap.index);
        tap.t = t;
        // Cubic Lagrange weights of the neighbours i-1, i, i+1, i+2, x 65536.
        tap.w[0] = int32_t(t * (-10922.666666666666) * (t - 1) * (t - 2) + 0.5);
        // Halfway between two pixels, at t = 0.5, the four weights come out as -4095, 36864, 36864
        // and -4095.
        tap.w[1] = int32_t((t - 1) * 0.5 * (t - 2) * ((t + 1) * 65536) + 0.5);
        tap.w[2] = int32_t(0.5 - (t - 2) * 0.5 * ((t + 1) * 65536 * t));
        tap.w[3] = int32_t((t - 1) * 0.16666666666666666 * ((t + 1) * 65536 * t) + 0.5);
    }
    return taps;
}

// What a position reads: Linear takes i and i+1, Cubic takes i-1 to i+2, Copy takes one pixel.
enum class Step { Linear, Cubic, Copy };

// Picks the widest step whose neighbours all exist. With from = 5, index 0 is Linear, 1 and 2 are
// Cubic, 3 is Linear and 4 is Copy. The rows, the columns and span all ask here, so a change to
// the limits reaches all three together.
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

// Rounds to nearest by adding 0.5 before the cut: 10 and 20 at t = 0.25 give 13.0 after the half
// is added, hence 13. With t from 0 up to 1 the result lies between a and b, so no clamp is
// needed.
template <class T> inline T linear(T a, T b, double t)
{
    return T(int64_t(double(a) * (1 - t) + 0.5 + double(b) * t));
}

// Sums in 64 bits because 16-bit samples times 65536-scaled weights exceed 32 bits. Example for
// 8-bit samples 0, 255, 255, 0 at t = 0.5: the sum would shift down to 287, so it is held at 255;
// the samples 255, 0, 0, 255 give a negative sum and return 0.
template <class T> inline T cubic(T a, T b, T c, T d, const int32_t* w)
{
    constexpr int64_t kTop = int64_t(std::numeric_limits<T>::max()) << 16;
    // 0x8000 is one half in units of 1/65536, which turns the final shift into rounding.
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
    // Acc must hold the largest sample times wD; runRows settles that before choosing the type.
    const Acc wS = Acc(plan.sourceWeight);
    for (long y = 0; y < height; ++y) {
        const T* row = source + size_t(y) * size_t(width) * C;
        T* out = destination + size_t(y) * size_t(destinationWidth) * C;
        for (const AreaTap& tap : plan.taps) {
            // Whole pixels share one weight, so they are added up first and multiplied by wS once.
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

// The switch runs once per pixel rather than per sample, since all C samples of a pixel use the
// same tap.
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
                // Reached at the last source pixel, where there is no right-hand neighbour to
                // blend with.
                for (int k = 0; k < C; ++k)
                    out[k] = row[std::min(i, width - 1) * C + k];
                break;
            }
            out += C;
        }
    }
}

// ---- the passes ----

// How one pass maps `from` positions to `to`, the first rule that fits: the
// same count copies, 2:1 averages pairs, fewer averages areas, a single
// position repeats, more interpolates.
enum class Mode { Copy, Halve, Area, Repeat, Cubic };

// Only the table that belongs to mode is filled; the other one stays empty, and Copy, Halve and
// Repeat need neither.
struct PassPlan {
    Mode mode = Mode::Copy;
    long from = 0;
    long to = 0;
    AreaPlan area;
    std::vector<CubicTap> cubic;
};

// The order of the tests matters. 2:1 must be caught before the general reduction, and it also
// rounds differently: Halve cuts the half off, so 10 and 11 give 10, where Area would give 11.
// Testing from == 1 after the reductions leaves only enlargements of two or more pixels to
// planCubic.
PassPlan planPass(long from, long to)
{
    PassPlan plan;
    plan.from = from;
    plan.to = to;
    if (from == to) {
        plan.mode = Mode::Copy;
    } else if (from == 2 * to) {
        plan.mode = Mode::Halve;
    } else if (to < from) {
        plan.mode = Mode::Area;
        plan.area = planArea(from, to);
    } else if (from == 1) {
        plan.mode = Mode::Repeat;
    } else {
        plan.mode = Mode::Cubic;
        plan.cubic = planCubic(from, to);
    }
    return plan;
}

// The first and last source positions that destination position j reads.
void span(const PassPlan& plan, long j, long* lo, long* hi)
{
    // Must cover every row that runColumns asks for in the same mode, because the strip in Resize
    // holds nothing outside this range. Any change to what a mode reads has to be made in both
    // places.
    switch (plan.mode) {
    case Mode::Copy:
        *lo = *hi = j;
        break;
    case Mode::Halve:
        *lo = 2 * j;
        *hi = 2 * j + 1;
        break;
    case Mode::Area: {
        // Neighbouring positions may share a pixel: for 5 to 2, position 0 spans 0 to 2 and
        // position 1 spans 2 to 4. An absent part's index is not used, as it would stretch the
        // span wrongly.
        const AreaTap& tap = plan.area.taps[size_t(j)];
        *lo = tap.firstWeight ? tap.first : tap.middleBegin;
        *hi = tap.lastWeight ? tap.last : tap.middleEnd - 1;
        if (*hi < *lo)
            *hi = *lo;
        break;
    }
    case Mode::Repeat:
        *lo = *hi = 0;
        break;
    case Mode::Cubic: {
        const long i = plan.cubic[size_t(j)].index;
        switch (stepOf(i, plan.from)) {
        case Step::Linear:
            *lo = i;
            *hi = i + 1;
            break;
        case Step::Cubic:
            *lo = i - 1;
            *hi = i + 2;
            break;
        case Step::Copy:
            *lo = *hi = std::min(i, plan.from - 1);
            break;
        }
        break;
    }
    }
}

// The weights of one tap add up to wD, so this product bounds every partial sum too. For 16-bit
// samples the limit is wD = 65537, for 8-bit samples wD = 16843009.
template <class T> bool fitsIn32(const AreaPlan& plan)
{
    return kMaxSample<T> * plan.destinationWeight <= UINT32_MAX;
}

// The horizontal pass over `rows` rows of plan.from pixels.
template <class T, int C>
void runRows(const PassPlan& plan, const T* source, long rows, T* destination)
{
    const long width = plan.from, destinationWidth = plan.to;
    const size_t n = size_t(destinationWidth) * C;
    switch (plan.mode) {
    case Mode::Copy:
        // One block is enough because source and destination rows have the same length in this
        // mode.
        std::memcpy(destination, source, n * size_t(rows) * sizeof(T));
        break;
    case Mode::Halve:
        for (long y = 0; y < rows; ++y) {
            const T* row = source + size_t(y) * size_t(width) * C;
            T* out = destination + size_t(y) * n;
            for (long x = 0; x < destinationWidth; ++x, row += 2 * C, out += C)
                for (int k = 0; k < C; ++k)
                    out[k] = T((uint32_t(row[k]) + row[C + k]) >> 1);
        }
        break;
    case Mode::Area:
        if (fitsIn32<T>(plan.area))
            areaRows<T, C, uint32_t>(source, width, rows, destination, destinationWidth,
                                     plan.area);
        else
            areaRows<T, C, uint64_t>(source, width, rows, destination, destinationWidth,
                                     plan.area);
        break;
    case Mode::Repeat:
        for (long y = 0; y < rows; ++y) {
            // The source is one pixel wide here, so its rows lie C samples apart.
            const T* pixel = source + size_t(y) * C;
            T* out = destination + size_t(y) * n;
            for (long x = 0; x < destinationWidth; ++x, out += C)
                std::memcpy(out, pixel, C * sizeof(T));
        }
        break;
    case Mode::Cubic:
        cubicRows<T, C>(source, width, rows, destination, destinationWidth, plan.cubic);
        break;
    }
}

// Adds whole rows into a row of accumulators instead of walking down each column, so memory is
// read in sequence. T cannot be deduced from row and is named by the caller. The accumulator row
// is allocated on each call, and a failure travels up to the handler in Resize.
template <class T, class Acc, class Rows>
void areaColumns(const AreaPlan& plan, size_t n, long j0, long j1, Rows row, T* destination)
{
    std::vector<Acc> sum(n);
    const Acc wS = Acc(plan.sourceWeight);
    for (long j = j0; j < j1; ++j) {
        const AreaTap& tap = plan.taps[size_t(j)];
        std::fill(sum.begin(), sum.end(), Acc(0));
        Acc* s = sum.data();
        for (long i = tap.middleBegin; i < tap.middleEnd; ++i) {
            const T* r = row(i);
            for (size_t x = 0; x < n; ++x)
                s[x] += r[x];
        }
        T* out = destination + size_t(j) * n;
        const Acc firstWeight = tap.firstWeight, lastWeight = tap.lastWeight;
        // The weight decides whether the row is looked up at all: an absent part has index 0, and
        // row 0 need not be in the strip.
        const T* firstRow = firstWeight ? row(tap.first) : nullptr;
        const T* lastRow = lastWeight ? row(tap.last) : nullptr;
        for (size_t x = 0; x < n; ++x) {
            Acc total = s[x] * wS;
            if (firstRow)
                total += firstWeight * firstRow[x];
            if (lastRow)
                total += lastWeight * lastRow[x];
            out[x] = T(areaRound(total, plan));
        }
    }
}

// The vertical pass for destination rows j0 .. j1 - 1 of n samples each;
// row(i) gives source row i.
template <class T, int C, class Rows>
void runColumns(const PassPlan& plan, size_t n, long j0, long j1, Rows row, T* destination)
{
    // j and i are positions in the whole picture, not in the band. destination is the start of the
    // full picture, and row translates i into the strip. Bands can therefore be written one after
    // another without adjusting either pointer.
    switch (plan.mode) {
    case Mode::Copy:
        for (long j = j0; j < j1; ++j)
            std::memcpy(destination + size_t(j) * n, row(j), n * sizeof(T));
        break;
    case Mode::Halve:
        for (long j = j0; j < j1; ++j) {
            const T* r0 = row(2 * j);
            const T* r1 = row(2 * j + 1);
            T* out = destination + size_t(j) * n;
            for (size_t x = 0; x < n; ++x)
                out[x] = T((uint32_t(r0[x]) + r1[x]) >> 1);
        }
        break;
    case Mode::Area:
        if (fitsIn32<T>(plan.area))
            areaColumns<T, uint32_t>(plan.area, n, j0, j1, row, destination);
        else
            areaColumns<T, uint64_t>(plan.area, n, j0, j1, row, destination);
        break;
    case Mode::Repeat:
        // The source has a single row, which every destination row repeats.
        for (long j = j0; j < j1; ++j)
            std::memcpy(destination + size_t(j) * n, row(0), n * sizeof(T));
        break;
    case Mode::Cubic:
        for (long j = j0; j < j1; ++j) {
            const CubicTap& tap = plan.cubic[size_t(j)];
            const long i = tap.index;
            T* out = destination + size_t(j) * n;
            switch (stepOf(i, plan.from)) {
            case Step::Linear: {
                const T* r1 = row(i);
                const T* r2 = row(i + 1);
                for (size_t x = 0; x < n; ++x)
                    out[x] = linear(r1[x], r2[x], tap.t);
                break;
            }
            case Step::Cubic: {
                const T* r0 = row(i - 1);
                const T* r1 = row(i);
                const T* r2 = row(i + 1);
                const T* r3 = row(i + 2);
                for (size_t x = 0; x < n; ++x)
                    out[x] = cubic(r0[x], r1[x], r2[x], r3[x], tap.w);
                break;
            }
            case Step::Copy:
                // The last source row has no successor, so it is copied unblended.
                std::memcpy(out, row(std::min(i, plan.from - 1)), n * sizeof(T));
                break;
            }
        }
        break;
    }
}

}  // namespace

// Averages each 2 x 2 block and drops the fraction: 10, 11, 11, 11 sum to 43 and give 10. The
// sizes are not checked here, so the caller must supply at least 2 x width by 2 x height source
// pixels.
template <class T, int C>
void Kernels<T, C>::Box2(const T* source, long sourceWidth, T* destination, long width,
                         long height)
{
    const size_t sourceRow = size_t(sourceWidth) * C;
    for (long y = 0; y < height; ++y) {
        // Starting each row from the source base keeps the step right whatever the inner loop has
        // added to the pointers.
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

// Averages each 3 x 3 block and drops the fraction. Nine 16-bit samples sum to at most 589815, far
// inside 32 bits. The source must be at least 3 x width by 3 x height pixels.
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

// The horizontal pass fills a strip of rows that the vertical pass consumes at
// once, band by band of destination rows: the same arithmetic as passing one
// whole intermediate picture, without its memory traffic.
template <class T, int C>
int32_t Kernels<T, C>::Resize(const T* source, long sourceWidth, long sourceHeight,
                              T* destination, long width, long height)
{
    // All the vectors used below report a failed allocation by throwing, and the handler turns
    // that into a status. By then earlier bands may already be written, so destination has no
    // defined content after a failure.
    try {
        const PassPlan across = planPass(sourceWidth, width);
        const PassPlan down = planPass(sourceHeight, height);
        const size_t n = size_t(width) * C;
        // The largest number of source rows that one destination row needs.
        long widest = 1;
        for (long j = 0; j < height; ++j) {
            long lo = 0, hi = 0;
            span(down, j, &lo, &hi);
            widest = std::max(widest, hi - lo + 1);
        }
        // At least widest, so each destination row fits on its own and every band makes progress.
        // The larger size lets many destination rows share one fill, and small pictures may fit in
        // a single band.
        const long capacity = std::max(2 * widest, std::min(sourceHeight, 64L));
        std::vector<T> strip(size_t(capacity) * n);
        long j = 0;
        while (j < height) {
            long lo = 0, hi = 0;
            span(down, j, &lo, &hi);
            long end = j + 1;
            // Extends the band while the joint source range fits the strip. Halving 1000 rows to
            // 500 gives a capacity of 64: destination rows 0 to 31 use source rows 0 to 63, and
            // the next band begins at row 32.
            while (end < height) {
                long nextLo = 0, nextHi = 0;
                span(down, end, &nextLo, &nextHi);
                const long bandLo = std::min(lo, nextLo), bandHi = std::max(hi, nextHi);
                if (bandHi - bandLo + 1 > capacity)
                    break;
                lo = bandLo;
                hi = bandHi;
                ++end;
            }
            // The strip is refilled from its start for each band, with source row lo as its first
            // row. Source rows that two bands share are resampled again for the second.
            runRows<T, C>(across, source + size_t(lo) * size_t(sourceWidth) * C, hi - lo + 1,
                          strip.data());
            const T* base = strip.data();
            // i - lo is converted to an unsigned offset, so a request below lo would wrap round;
            // lo from span rules that out.
            runColumns<T, C>(
                down, n, j, end, [base, lo, n](long i) { return base + size_t(i - lo) * n; },
                destination);
            j = end;
        }
        return kXpPixmapOk;
    } catch (const std::bad_alloc&) {
        return kXpPixmapNoMemory;
    }
}

// Works backwards: for each destination pixel it finds the position it shows and blends the four
// pixels around it. pixels is overwritten along the way, so copy must be a separate buffer holding
// the unturned picture.
template <class T, int C>
void Kernels<T, C>::Rotate(T* pixels, const T* copy, long width, long height, double degrees)
{
    const double a = degrees * 0.017453292222222222;
    const double cx = double(width) * 0.5, cy = double(height) * 0.5;
    // Half the diagonal; with phi, the angle of a corner seen from the centre, it gives the
    // corner's place after the turn. At 0 degrees both quotients for k are 1. For 200 x 100 pixels
    // turned by 90 degrees they are 0.5 and 2, so k = 0.5 and the picture is enlarged twofold.
    const double r = std::sqrt(cx * cx + cy * cy);
    const double phi = std::atan(cy / cx);
    // The enlargement depends only on the size of the turn, not its direction; the sign remains in
    // a for the sine and cosine below.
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
        // Positive upwards, which is why sy is later subtracted from cy.
        const double dy = cy - double(y);
        for (long x = 0; x < width; ++x, out += C) {
            const double dx = double(x) - cx;
            const double sx = cx + (dx * ca - dy * sa);
            const double sy = cy - (dx * sa + dy * ca);
            if (sx < -kEdge || sy < -kEdge || sx >= w + kEdge || sy >= h + kEdge) {
                // Every sample is cleared, so in four-sample pixels the fourth becomes 0 as well.
                for (int i = 0; i < C; ++i)
                    out[i] = 0;
                continue;
            }
            const double fx0 = std::floor(sx), fy0 = std::floor(sy);
            // Weights from the unclamped taps, so they sum to one; the taps
            // themselves are then kept on the picture.
            const double wx1 = sx - fx0, wx0 = (fx0 + 1) - sx;
            const double wy1 = sy - fy0, wy0 = (fy0 + 1) - sy;
            // Near an edge both taps may land on the same pixel. At sx = w - 0.25 the floor is w -
            // 1 and its neighbour w is pulled back to w - 1, so the last column gets weights 0.25
            // and 0.75, together one.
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
                // The clamp absorbs small floating-point excess before the conversion, which drops
                // the fraction rather than rounding.
                out[i] = T(std::clamp(v, 0.0, double(std::numeric_limits<T>::max())));
            }
        }
    }
}

// The member definitions are visible only in this source file, so these lines supply the code
// other files link against. A pixel map kind with another sample type or count needs its own line
// here.
template struct Kernels<unsigned char, 3>;
template struct Kernels<unsigned char, 4>;
template struct Kernels<unsigned short, 3>;

}  // namespace XpPixmapToolsDetail
