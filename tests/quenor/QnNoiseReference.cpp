/*
 * Computes noise reductions sample by sample in integer arithmetic, where the shifts, roundings
 * and clamps fix the exact result. Raw samples pass through a green clip, a clip of the other
 * colours, then a sigma filter that averages similar levels and adds back limited detail;
 * half-size planes get a shorter form. Luma is blended with its median except at edges. Colour
 * becomes luma and half-width chroma, is averaged in blocks, filtered, interpolated back and
 * returned to RGB. Filters read neighbours from data they are not writing, so scan order does not
 * matter, and rectangles shrink to leave room for the windows.
 */
#include "tests/quenor/QnNoiseReference.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quenor/stages/QnLumaChromaNR.h"

namespace vexo_quenor::reference {

namespace {

// Copies the rows both planes have. The stride is used as a byte count, and the smaller one is
// taken so that neither row is overrun.
void CopyPlane(const QnPlanar& in, QnPlanar* out) {
    const int32_t rows = std::min(in.height, out->height);
    const size_t bytes = static_cast<size_t>(std::min(in.stride, out->stride));
    for (int32_t y = 0; y < rows; ++y) std::memcpy(out->Row(y), in.Row(y), bytes);
}

// Index of a sample in the 2x2 colour pattern: bit 0 is the column parity and bit 1 the row
// parity, so (3, 2) gives 1. Steps of two or four leave it unchanged.
int32_t Position(int32_t x, int32_t y) { return (x & 1) | ((y & 1) << 1); }

// Moves v toward its clamped value by strength percent. With v = 1000, range 200 to 600 and
// strength 50 the result is (50000 + 30000) / 100 = 800. Strength must stay within 0 to 100, or
// the result can leave the span between v and the clamped value.
int32_t PullToward(int32_t v, int32_t lo, int32_t hi, int32_t strength) {
    return (v * (100 - strength) + strength * std::clamp(v, lo, hi)) / 100;
}

// Offsets as (dy, dx). In each pair dy + dx is even, so a window centred on one green of the
// checkerboard lands on greens alone. The reach is four samples, which the caller's rectangle has
// to leave free.
constexpr int kGreenWindow[25][2] = {
    {0, 0},   {0, -2},  {0, 2},   {-2, 0},  {2, 0},   {-2, -2}, {-2, 2}, {2, -2}, {2, 2},
    {0, -4},  {0, 4},   {-4, 0},  {4, 0},   {-1, -1}, {-1, 1},  {1, -1}, {1, 1},  {-1, -3},
    {-1, 3},  {1, -3},  {1, 3},   {-3, -1}, {-3, 1},  {3, -1},  {3, 1}};

// Intersects r with the plane reduced by border on each side.
QnRectT<int> Inset(const QnRectT<int>& r, const QnPlanar& plane, int32_t border) {
    QnRectT<int> c(std::max(r.left, border), std::max(r.top, border), std::min(r.right, plane.width - border),
                   std::min(r.bottom, plane.height - border));
    // Without overlap the right or bottom edge would lie before the left or top one; a zero size
    // makes the callers' loops run no iterations.
    if (c.right < c.left) c.right = c.left;
    if (c.bottom < c.top) c.bottom = c.top;
    return c;
}

std::unique_ptr<QnPlanar> NewPlane(int32_t width, int32_t height) {
    auto p = std::make_unique<QnPlanar>();
    p->Allocate(width, height);
    return p;
}

uint16_t Clamp16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535)); }

}  // namespace

// Limits each green to the range of its four diagonal neighbours, which are the nearest greens.
// The two outermost rows and columns keep the values that CopyPlane put there.
void GreenClip(const QnPlanar& in, QnPlanar* out, const QnRawNrLayout& layout, int32_t strength) {
    CopyPlane(in, out);
    const int32_t w = std::min(in.width, out->width), h = std::min(in.height, out->height);
    for (int32_t y = 2; y < h - 2; ++y)
        for (int32_t x = 2; x < w - 2; ++x) {
            if (!layout.IsGreen(Position(x, y))) continue;
            const int32_t a = in.Row(y - 1)[x - 1], b = in.Row(y - 1)[x + 1], c = in.Row(y + 1)[x - 1],
                          d = in.Row(y + 1)[x + 1];
            out->Row(y)[x] = static_cast<uint16_t>(
                PullToward(in.Row(y)[x], std::min({a, b, c, d}), std::max({a, b, c, d}), strength));
        }
}

// Limits each red or blue sample to a range around the typical value of its neighbours of the same
// colour, two samples away. The range widens where green differs from that value.
void ColourClip(const QnPlanar& in, QnPlanar* out, const QnRawNrLayout& layout, int32_t strength) {
    CopyPlane(in, out);
    const int32_t w = std::min(in.width, out->width), h = std::min(in.height, out->height);
    for (int32_t y = 2; y < h - 2; ++y)
        for (int32_t x = 2; x < w - 2; ++x) {
            if (layout.IsGreen(Position(x, y))) continue;
            const int32_t n[4] = {in.Row(y - 2)[x], in.Row(y + 2)[x], in.Row(y)[x - 2], in.Row(y)[x + 2]};
            // Dropping the largest and the smallest leaves the mean of the middle two, so one
            // outlier has no say: 100, 110, 120 and 400 give (730 - 400 - 100) / 2 = 115.
            const int32_t m = (n[0] + n[1] + n[2] + n[3] - std::max({n[0], n[1], n[2], n[3]}) -
                               std::min({n[0], n[1], n[2], n[3]})) /
                              2;
            const int32_t green = (in.Row(y - 1)[x] + in.Row(y + 1)[x] + in.Row(y)[x - 1] + in.Row(y)[x + 1]) >> 2;
            // With m = 115 and a green mean of 135, d is 20 and the range is 95 to 135. One end of
            // the range is thus the green mean itself. If green equals m, the range shrinks to
            // that single value.
            const int32_t d = std::abs(green - m);
            out->Row(y)[x] = static_cast<uint16_t>(PullToward(in.Row(y)[x], m - d, m + d, strength));
        }
}

// Works in two passes: the first splits each sample into a smoothed level and a high-pass detail,
// the second averages levels close to an estimate and adds the detail back. The rectangle is not
// clipped to the plane here, so it has to lie inside it.
void SigmaFilter(const QnPlanar& in, QnPlanar* out, const QnRectT<int>& rect, const QnNoiseBlock& block,
                 const QnRawNrLayout& layout) {
    QnRectT<int> r1 = rect;
    // The high-pass below reads two samples to each side.
    r1.Deflate(2);
    if (r1.Width() <= 0 || r1.Height() <= 0) return;
    const int32_t W = in.width;
    std::vector<int32_t> level(static_cast<size_t>(W) * in.height), detail(level.size());
    for (int32_t y = r1.top; y < r1.bottom; ++y)
        for (int32_t x = r1.left; x < r1.right; ++x) {
            auto at = [&](int dy, int dx) { return static_cast<int32_t>(in.Row(y + dy)[x + dx]); };
            const int32_t set = layout.set[Position(x, y)];
            const int32_t v = at(0, 0);
            const int32_t corners = at(-2, -2) + at(-2, 2) + at(2, -2) + at(2, 2);
            const int32_t edges = at(-2, 0) + at(2, 0) + at(0, -2) + at(0, 2);
            int32_t hp;
            if (set == kQnNrGreen) {
                const int32_t diagonal = at(-1, -1) + at(-1, 1) + at(1, -1) + at(1, 1);
                // The weights cancel out (96 - 48 - 16 - 32 = 0), so a flat area has no detail.
                // The right shift rounds negative values down, unlike the division in
                // RawNrHalfPlane, so the two forms are not interchangeable.
                hp = ((96 * v - 12 * diagonal - 4 * corners - 8 * edges) * 9) >> 10;
            } else {
                // Same idea on the grid of one colour: 12 - 4 - 8 = 0. The samples at distance one
                // belong to other colours and are left out.
                hp = (12 * v - corners - 2 * edges) >> 4;
            }
            detail[static_cast<size_t>(y) * W + x] = hp;
            // The offset is added before clamping so that dark samples are not cut at zero too
            // early; it is subtracted again when the result is written.
            level[static_cast<size_t>(y) * W + x] = std::clamp(v + block.levelOffset[set] - hp, 0, 32767);
        }
    QnRectT<int> r3 = r1;
    // The search window reaches eight levels to each side, and levels exist only inside r1. The
    // output therefore starts ten samples inside rect.
    r3.Deflate(8);
    for (int32_t y = r3.top; y < r3.bottom; ++y)
        for (int32_t x = r3.left; x < r3.right; ++x) {
            auto lv = [&](int dy, int dx) { return level[static_cast<size_t>(y + dy) * W + x + dx]; };
            const int32_t set = layout.set[Position(x, y)];
            const int32_t S = lv(0, 0);
            int32_t sum = 0, M;
            if (set == kQnNrGreen) {
                for (const auto& o : kGreenWindow) sum += lv(o[0], o[1]);
                // A multiply and shift stand in for dividing by 25. The factor 40 / 1024 is
                // slightly small: a flat level of 1000 gives 976, not 1000.
                M = (sum * 40) >> 10;
            } else {
                for (int dy = -4; dy <= 4; dy += 4)
                    for (int dx = -4; dx <= 4; dx += 4) sum += lv(dy, dx);
                // Here 113 / 1024 stands in for one ninth, and a flat level of 1000 gives 993.
                M = (sum * 113) >> 10;
            }
            M = std::clamp(M, 0, QnNoiseBlock::kTableSize - 1);
            const int32_t wgt = block.weight[set][M];
            // The comparison value lies between the local mean and the centre level; a weight of
            // 1024 selects the centre. With M = 976, S = 1200 and weight 256 it is (768 * 976 +
            // 256 * 1200) >> 10 = 1032.
            const int32_t u = ((1024 - wgt) * M + wgt * S) >> 10;
            const uint32_t t = static_cast<uint32_t>(block.sigma[set][S]);
            // Starting with the centre level keeps the divisor at one or more even when no
            // neighbour is accepted.
            int32_t total = S, accepted = 0;
            for (int dy = -8; dy <= 8; dy += 4)
                for (int dx = -8; dx <= 8; dx += 4) {
                    if (dy == 0 && dx == 0) continue;
                    const int32_t l = lv(dy, dx), diff = u - l;
                    // Comparing squares avoids the absolute value; a difference equal to the
                    // threshold is still accepted.
                    if (static_cast<uint32_t>(diff * diff) <= t * t) {
                        total += l;
                        ++accepted;
                    }
                }
            // The table index runs from 1 to 25, the centre plus the accepted neighbours.
            const int32_t avg = (total * kQnRawNrRecip[accepted + 1]) >> 10;
            // A negative limit would make the lower bound of the clamp exceed the upper one, which
            // std::clamp does not allow.
            const int32_t limit = std::max(block.detailLimit[set], 0);
            // A gain of 256 returns the detail unscaled. The product is formed in 64 bits before
            // the shift.
            const int32_t d = static_cast<int32_t>(std::clamp<int64_t>(
                (static_cast<int64_t>(block.detailGain[set]) * detail[static_cast<size_t>(y) * W + x]) >> 8, -limit,
                limit));
            out->Row(y)[x] = static_cast<uint16_t>(std::clamp(avg + d - block.levelOffset[set], 0, 16383));
        }
}

// Green is clipped first because ColourClip takes its green mean from the clipped plane.
// SigmaFilter writes nothing outside rect shrunk by ten, so there out keeps what it held on entry.
void RawNr(const QnPlanar& mosaic, QnPlanar* out, const QnRectT<int>& rect, const QnNoiseBlock& block,
           const QnRawNrLayout& layout) {
    // Maps a gain of -100 to 100 onto 0 to 100 percent: 0 becomes 50, and -100 becomes 0, which
    // turns both clips into plain copies.
    const int32_t strength = (std::clamp(block.NrGain(), -100, 100) + 100) / 2;
    QnPlanar t1, t2;
    t1.Allocate(mosaic.width, mosaic.height);
    t2.Allocate(mosaic.width, mosaic.height);
    GreenClip(mosaic, &t1, layout, strength);
    ColourClip(t1, &t2, layout, strength);
    SigmaFilter(t2, out, rect, block, layout);
}

// All samples here have one colour, so direct neighbours can be used. An outlier clip into scratch
// comes first, then an average over similar samples with limited detail added back.
void RawNrHalfPlane(const QnPlanar& in, QnPlanar* out, const QnRectT<int>& rect, const QnNoiseBlock& block,
                    int32_t set) {
    QnPlanar scratch;
    scratch.Allocate(in.width, in.height);
    CopyPlane(in, &scratch);
    QnRectT<int> r1 = rect;
    r1.Deflate(1);
    for (int32_t y = r1.top; y < r1.bottom; ++y)
        for (int32_t x = r1.left; x < r1.right; ++x) {
            const int32_t n[4] = {in.Row(y - 1)[x], in.Row(y + 1)[x], in.Row(y)[x - 1], in.Row(y)[x + 1]};
            int32_t s[4] = {n[0], n[1], n[2], n[3]};
            std::sort(s, s + 4);
            // Clamps to the middle two of the four neighbours: with 10, 20, 30 and 90 around it, a
            // 70 becomes 30. The outer ring of rect stays an unclipped copy, which the next pass
            // does read.
            scratch.Row(y)[x] = static_cast<uint16_t>(std::clamp<int32_t>(in.Row(y)[x], s[1], s[2]));
        }
    QnRectT<int> r2 = rect;
    r2.Deflate(2);
    const int32_t offset = block.levelOffset[set];
    const int32_t limit = std::max(block.halfDetailLimit[set], 0);
    for (int32_t y = r2.top; y < r2.bottom; ++y)
        for (int32_t x = r2.left; x < r2.right; ++x) {
            auto at = [&](int dy, int dx) { return static_cast<int32_t>(scratch.Row(y + dy)[x + dx]); };
            const int32_t v = at(0, 0);
            const int32_t direct = at(-1, 0) + at(1, 0) + at(0, -1) + at(0, 1);
            const int32_t diagonal = at(-1, -1) + at(-1, 1) + at(1, -1) + at(1, 1);
            // The weights sum to zero again, but this division truncates toward zero: -1 / 16 is
            // 0, whereas -1 >> 4 would be -1.
            const int32_t hp = (12 * v - 2 * direct - diagonal) / 16;
            // The clamp keeps S a valid index into the threshold table.
            const int32_t S = std::clamp(v + offset - hp, 0, QnNoiseBlock::kTableSize - 1);
            const int32_t t = block.halfSigma[set][S];
            int32_t total = S, accepted = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    // Skips the centre, which total already holds, and the rest of its row and
                    // column, leaving 16 diagonal-side neighbours.
                    if (dy == 0 || dx == 0) continue;
                    const int32_t raised = at(dy, dx) + offset;
                    // Neighbours are compared with their detail still in them, against a centre
                    // level without it. The test is strict, so a threshold of 0 accepts nothing
                    // and the mean is S.
                    if (std::abs(raised - S) < t) {
                        total += raised;
                        ++accepted;
                    }
                }
            const int32_t mean = total / (accepted + 1);
            const int32_t d = static_cast<int32_t>(
                std::clamp<int64_t>((static_cast<int64_t>(block.halfDetailGain[set]) * hp) >> 8, -limit, limit));
            out->Row(y)[x] = static_cast<uint16_t>(std::clamp(mean + d - offset, 0, 16383));
        }
}

// Right and bottom are inclusive here, unlike in the other rectangle loops, so callers with a
// half-open rectangle subtract one. Samples outside the range are not written.
void MedianFilter3x3(const QnPlanar& in, QnPlanar* out, const QnRectT<int>& r) {
    for (int32_t y = std::max(r.top, 0); y <= std::min({r.bottom, in.height - 1, out->height - 1}); ++y)
        for (int32_t x = std::max(r.left, 0); x <= std::min({r.right, in.width - 1, out->width - 1}); ++x)
            out->Row(y)[x] = in.MedianAt(x, y);
}

void MedianFilter5x5(const QnPlanar& in, QnPlanar* out, const QnRectT<int>& r) {
    for (int32_t y = std::max(r.top, 0); y <= std::min({r.bottom, in.height - 1, out->height - 1}); ++y)
        for (int32_t x = std::max(r.left, 0); x <= std::min({r.right, in.width - 1, out->width - 1}); ++x)
            out->Row(y)[x] = in.MedianOfRect(QnRectT<int>(x - 2, y - 2, x + 2, y + 2));
}

// Marks a sample 65535 where the gradient of the median plane is strong and 0 where it is not.
std::unique_ptr<QnPlanar> YnrEdgeMap(const QnRectT<int>& rect, const QnPlanar& median, int32_t threshold) {
    auto edge = NewPlane(median.width, median.height);
    const QnRectT<int> r = Inset(rect, median, 1);
    const int64_t limit = static_cast<int64_t>(threshold) * threshold;
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x) {
            auto m = [&](int dy, int dx) { return static_cast<int64_t>(median.Row(y + dy)[x + dx]); };
            const int64_t gy = (m(1, -1) + 2 * m(1, 0) + m(1, 1)) - (m(-1, -1) + 2 * m(-1, 0) + m(-1, 1));
            const int64_t gx = (m(-1, 1) + 2 * m(0, 1) + m(1, 1)) - (m(-1, -1) + 2 * m(0, -1) + m(1, -1));
            // Works on squares, so no root is needed. The test is strict: gx = gy = 100 gives
            // 10000, which with a threshold of 100 is not an edge.
            edge->Row(y)[x] = (gx * gx + gy * gy) / 2 > limit ? 65535 : 0;
        }
    return edge;
}

// Mixes y with its median. On an edge g is 0 and y passes unchanged; on flat ground g is strength
// percent of 65535.
std::unique_ptr<QnPlanar> YnrBlend(const QnPlanar& y, const QnPlanar& median, const QnPlanar& edge,
                                   const QnRectT<int>& rect, int32_t strength) {
    auto out = NewPlane(y.width, y.height);
    QnRectT<int> r = Inset(rect, y, 0);
    r.right = std::min({r.right, median.width, edge.width});
    r.bottom = std::min({r.bottom, median.height, edge.height});
    const int64_t gain = std::clamp(strength, 0, 100);
    for (int32_t row = r.top; row < r.bottom; ++row)
        for (int32_t x = r.left; x < r.right; ++x) {
            const int64_t g = (gain * (65535 - edge.Row(row)[x])) / 100;
            // The division truncates: at strength 50 on flat ground g is 32767, and y = 1000 with
            // median 2000 gives 1499.
            out->Row(row)[x] = static_cast<uint16_t>(((65535 - g) * y.Row(row)[x] + g * median.Row(row)[x]) / 65535);
        }
    return out;
}

// Runs median, edge map and blend in that order, shrinking d before each step that needs
// neighbours from the one before.
std::unique_ptr<QnPlanar> Ynr(const QnPlanar& y, const QnRectT<int>& dataRect, int32_t medianMode, int32_t limit,
                              int32_t gain, QnRectT<int>* newRect) {
    auto median = NewPlane(y.width, y.height);
    QnRectT<int> d = Inset(dataRect, y, 0);
    const bool wide = medianMode == 2;
    d.Deflate(wide ? 2 : 1);
    if (d.Width() > 0 && d.Height() > 0) {
        // The median filters take inclusive bounds, while d is half-open.
        const QnRectT<int> inclusive(d.left, d.top, d.right - 1, d.bottom - 1);
        if (wide)
            MedianFilter5x5(y, median.get(), inclusive);
        else
            MedianFilter3x3(y, median.get(), inclusive);
    }
    // The gradient reads one sample to each side, and medians were written only inside the
    // previous d.
    d.Deflate(1);
    auto edge = YnrEdgeMap(d, *median, limit);
    auto out = YnrBlend(y, *median, *edge, d, gain);
    // Brings the total inset to eight per side for both medians: 2 + 1 + 5 or 1 + 1 + 6.
    d.Deflate(wide ? 5 : 6);
    *newRect = d;
    return out;
}

namespace {

// Rounded 32768 / n for the counts of a 5x5 window, so 3 gives 10923. Counts outside 1 to 25 act
// as a divisor of one.
int64_t Reciprocal15(int32_t n) {
    static constexpr int32_t table[26] = {32768, 32768, 16384, 10923, 8192, 6554, 5461, 4681, 4096,
                                          3641,  3277,  2979,  2731,  2521, 2341, 2185, 2048, 1928,
                                          1820,  1725,  1638,  1560,  1489, 1425, 1365, 1311};
    return (n >= 1 && n <= 25) ? table[n] : 32768;
}

// Slope of a ramp that spans d units of 256 and ends at 32768 * 256. For d = 10 it is 3277, and
// 2560 * 3277 = 8389120 just passes 8388608, where the caller clamps. A span of 0 gives a flat
// ramp that never leaves 0.
int64_t RampSlope(int32_t d) {
    if (d == 0) return 0;
    const int32_t m = std::min(std::abs(d), 127);
    const int64_t q = (32768 + m / 2) / m;
    return d > 0 ? q : -q;
}

struct Grid {
    int32_t width = 0, height = 0;
    std::vector<uint16_t> v;
    void Resize(int32_t w, int32_t h) {
        width = w;
        height = h;
        v.assign(static_cast<size_t>(w) * h, 0);
    }
    uint16_t& At(int32_t x, int32_t y) { return v[static_cast<size_t>(y) * width + x]; }
    uint16_t At(int32_t x, int32_t y) const { return v[static_cast<size_t>(y) * width + x]; }
};

// Sums the high bytes of each block. The callers choose shift so that samples per full block times
// 2^shift is 256, for example 16 << 4 or 32 << 3; a cell is then the mean high byte times 256.
void Reduce(const QnPlanar& plane, int32_t blockW, int32_t blockH, int32_t shift, Grid* out, int32_t w, int32_t h) {
    out->Resize(w, h);
    for (int32_t i = 0; i < h; ++i)
        for (int32_t j = 0; j < w; ++j) {
            int64_t sum = 0;
            for (int32_t y = i * blockH; y < std::min((i + 1) * blockH, plane.height); ++y)
                for (int32_t x = j * blockW; x < std::min((j + 1) * blockW, plane.width); ++x)
                    sum += plane.Row(y)[x] >> 8;
            const uint16_t value = Clamp16(sum << shift);
            // Zero is reserved: CcnrFilter skips cells that hold it.
            out->At(j, i) = value == 0 ? 1 : value;
        }
}

// Adds six cells on each side by repeating the edge cells, so the windows in CcnrFilter need no
// bounds checks. Cell (j, i) moves to (j + 6, i + 6).
void Extend(const Grid& in, Grid* out) {
    out->Resize(in.width + 12, in.height + 12);
    for (int32_t y = 0; y < out->height; ++y)
        for (int32_t x = 0; x < out->width; ++x)
            out->At(x, y) = in.At(std::clamp(x - 6, 0, in.width - 1), std::clamp(y - 6, 0, in.height - 1));
}

// Combines the two factors in 1/256 units, then applies scale. Factors 256 and 512 give k = 512,
// and scale 300 gives 153728 >> 8 = 600. The result stays within 256, one high-byte step of a
// cell, and 32768.
int32_t Threshold(int64_t factor, int64_t lumaFactor, int64_t scale) {
    const int64_t k = std::clamp<int64_t>((factor * lumaFactor + 128) >> 8, 1, 65535);
    const int64_t t = scale * k + 128;
    if (t < 65536) return 256;
    return static_cast<int32_t>(std::min<int64_t>(t >> 8, 32768));
}

}  // namespace

// Replaces the chroma planes of working and leaves its luma as it is. Cells are averaged with
// similar cells, smoothed, interpolated back to samples, and Cr is then partly restored from
// referenceCr.
void CcnrFilter(const QnCcnrSettings& s, int32_t blockSize, QnPlanarSet* working, const QnPlanar& referenceCr) {
    QnPlanar* luma = working->GetPlane(0);
    QnPlanar* cbPlane = working->GetPlane(1);
    QnPlanar* crPlane = working->GetPlane(2);
    const int32_t Wp = luma->width, Hp = luma->height, Wc = Wp / 2;
    const int32_t N = blockSize == 8 ? 8 : 4;
    const int32_t w = (Wp + N - 1) / N, h = (Hp + N - 1) / N;
    Grid rl, rb, rr;
    Reduce(*luma, N, N, N == 8 ? 2 : 4, &rl, w, h);
    Reduce(*cbPlane, N / 2, N, N == 8 ? 3 : 5, &rb, w, h);
    Reduce(*crPlane, N / 2, N, N == 8 ? 3 : 5, &rr, w, h);
    Grid el, eb, er;
    Extend(rl, &el);
    Extend(rb, &eb);
    Extend(rr, &er);
    // Starting from copies leaves the cells that the loops skip with their unfiltered values.
    Grid fb = eb, fr = er;
    // Goes two cells beyond the real ones, because smoothing and interpolation read filtered
    // neighbours. The window reach of four then ends exactly at the border, from 0 to h + 11.
    for (int32_t y = 4; y <= h + 7; ++y)
        for (int32_t x = 4; x <= w + 7; ++x) {
            const int32_t Y = el.At(x, y), b = eb.At(x, y), r = er.At(x, y);
            const int64_t lumaFactor =
                std::clamp<int64_t>(s.lumaBase + ((static_cast<int64_t>(s.lumaSlope) * Y + 128) >> 8), 0, 65535);
            const int64_t bFactor =
                std::clamp<int64_t>(s.bBase + ((static_cast<int64_t>(s.bSlope) * (b - 32768) + 128) >> 8), 0, 65535);
            const int64_t rFactor =
                std::clamp<int64_t>(s.rBase + ((static_cast<int64_t>(s.rSlope) * (r - 32768) + 128) >> 8), 0, 65535);
            const int32_t thB = Threshold(bFactor, lumaFactor, s.bThresholdScale);
            const int32_t thR = Threshold(rFactor, lumaFactor, s.rThresholdScale);
            int64_t sumB = 0, sumR = 0;
            int32_t count = 0;
            for (int32_t dy = -4; dy <= 4; dy += 2)
                for (int32_t dx = -4; dx <= 4; dx += 2) {
                    const int32_t nY = el.At(x + dx, y + dy), nb = eb.At(x + dx, y + dy), nr = er.At(x + dx, y + dy);
                    if (nY == 0 || nb == 0 || nr == 0) continue;
                    // Both chroma values and luma must be close. A neighbour that fails one test
                    // is dropped for both sums, so Cb and Cr are averaged over the same cells.
                    if (std::abs(nb - b) > thB || std::abs(nr - r) > thR || std::abs(nY - Y) > s.lumaLimit) continue;
                    sumB += nb;
                    sumR += nr;
                    ++count;
                }
            // The centre differs from itself by 0 and passes unless lumaLimit is negative; then
            // the copied value stays.
            if (count == 0) continue;
            fb.At(x, y) = Clamp16((sumB * Reciprocal15(count) + 16384) >> 15);
            fr.At(x, y) = Clamp16((sumR * Reciprocal15(count) + 16384) >> 15);
        }
    Grid gb = fb, gr = fr;
    auto smooth = [](const Grid& f, int32_t x, int32_t y) -> int64_t {
        return f.At(x - 1, y - 1) + 2 * f.At(x, y - 1) + f.At(x + 1, y - 1) + 2 * f.At(x - 1, y) + 4 * f.At(x, y) +
               2 * f.At(x + 1, y) + f.At(x - 1, y + 1) + 2 * f.At(x, y + 1) + f.At(x + 1, y + 1);
    };
    // A keep value of 256 leaves the cell unsmoothed and 0 takes the full 3x3 average. The
    // smoothing weights sum to 16, hence the factor 16 on the other term and the shift by 12.
    const int64_t uB = s.keepB, uR = s.keepR;
    for (int32_t y = 6; y <= h + 5; ++y)
        for (int32_t x = 6; x <= w + 5; ++x) {
            gb.At(x, y) = Clamp16((fb.At(x, y) * 16 * uB + smooth(fb, x, y) * (256 - uB) + 2048) >> 12);
            gr.At(x, y) = Clamp16((fr.At(x, y) * 16 * uR + smooth(fr, x, y) * (256 - uR) + 2048) >> 12);
        }
    auto nb = NewPlane(Wc, Hp), nr = NewPlane(Wc, Hp);
    // Makes the weights sum to 128 for the shift by 7: 8 * 4 * 4 for blocks of 4, and 16 * 8 * 1
    // for blocks of 8.
    const int64_t m = N == 4 ? 4 : 1;
    const int32_t halfN = N / 2, quarterN = N / 4;
    for (int32_t i = 0; i < h; ++i)
        for (int32_t j = 0; j < w; ++j)
            for (int32_t k = 0; k < N; ++k) {
                // Output starts at the centre of block i and runs to the centre of the next. For N
                // = 4 and k = 0 that is row 2, half a row past the centre at 1.5, so the weights
                // are 7 to 1. The first halfN rows and quarterN columns are not interpolated; the
                // border added in Ccnr covers them.
                const int32_t row = N * i + halfN + k;
                if (row >= Hp) break;
                for (int32_t l = 0; l < halfN; ++l) {
                    const int32_t col = halfN * j + quarterN + l;
                    if (col >= Wc) break;
                    const int64_t wT = 2 * N - 1 - 2 * k, wB = 2 * k + 1, wL = N - 1 - 2 * l, wR = 2 * l + 1;
                    auto interpolate = [&](const Grid& g) {
                        return Clamp16(((g.At(6 + j, 6 + i) * wT * wL + g.At(6 + j, 7 + i) * wB * wL +
                                         g.At(7 + j, 6 + i) * wT * wR + g.At(7 + j, 7 + i) * wB * wR) *
                                            m +
                                        64) >>
                                       7);
                    };
                    nb->Row(row)[col] = interpolate(gb);
                    nr->Row(row)[col] = interpolate(gr);
                }
            }
    // With equal limits the slope is 0: fade then stays 0 and Cb no longer restricts the
    // restoring, while rise stays 0 and switches it off.
    const int64_t slopeB = RampSlope(s.neutralOuter - s.neutralInner);
    const int64_t slopeR = RampSlope(s.redHigh - s.redLow);
    const int64_t full = 8388608;
    const int64_t maxWeight = std::clamp<int64_t>(128LL * s.protection, 0, 32768);
    for (int32_t y = 0; y < Hp; ++y)
        for (int32_t x = 0; x < Wc; ++x) {
            const int64_t b = nb->Row(y)[x], r = nr->Row(y)[x];
            const int64_t fade = std::clamp<int64_t>((std::abs(b - 32768) - s.neutralInner * 256LL) * slopeB, 0, full);
            const int64_t rise = std::clamp<int64_t>((r - 32768 - s.redLow * 256LL) * slopeR, 0, full);
            // The weight needs both a high enough Cr and a Cb near neutral. The shift reduces the
            // ramp to 0 to 128, so a protection of 256 can reach 32768, which takes Cr wholly from
            // the reference.
            const int64_t pw =
                std::clamp<int64_t>(((std::min(rise, full - fade) + 32768) >> 16) * s.protection, 0, maxWeight);
            nr->Row(y)[x] = Clamp16((pw * referenceCr.Row(y)[x] + (32768 - pw) * r + 16384) >> 15);
        }
    // Ownership is given up by release, and by now the old chroma planes have been read for the
    // last time.
    working->SetPlane(1, nb.release());
    working->SetPlane(2, nr.release());
}

// Copies the data rectangle with a repeated border into a working set, filters its chroma and
// converts back. The rectangle has to overlap the planes, since the border is made from its edge
// samples.
std::unique_ptr<QnPlanarSet> Ccnr(const QnPlanarSet& rgbSet, const QnRectT<int>& dataRect, const QnCcnrSettings& s,
                                  QnRectT<int>* newRect, QnPointT<int> planeOrigin) {
    const QnPlanar* rgb[3] = {rgbSet.GetPlane(0), rgbSet.GetPlane(1), rgbSet.GetPlane(2)};
    const int32_t W = rgb[0]->width, H = rgb[0]->height;
    const QnRectT<int> d = Inset(dataRect, *rgb[0], 0);
    const int32_t dw = d.Width(), dh = d.Height();
    // The border puts the working origin on a multiple of the block size in image coordinates.
    const int32_t N = s.blockSize == 8 ? 8 : 4;
    // The % operator keeps the sign of a, so -3 % 4 is -3; adding n and reducing again gives 1.
    auto floorMod = [](int64_t a, int32_t n) { return static_cast<int32_t>(((a % n) + n) % n); };
    // With origin 0, d.left = 13 and N = 4 the pad is 8 + 1 = 9, which puts the working origin at
    // 4. Different crops of one image thus share block limits and chroma pairs.
    const int32_t padLeft = 8 + floorMod(static_cast<int64_t>(planeOrigin.x) + d.left - 8, N);
    const int32_t padTop = 8 + floorMod(static_cast<int64_t>(planeOrigin.y) + d.top - 8, N);
    // Leaves at least eight samples after the data and rounds up to a multiple of 4, so that the
    // half-width chroma has no odd column.
    const int32_t Wp = (padLeft + dw + 8 + 3) / 4 * 4, Hp = (padTop + dh + 8 + 3) / 4 * 4, Wc = Wp / 2;
    QnPlanarSet working;
    working.Allocate(kQnLayoutYCCWork, Wp, Hp);
    auto cb = NewPlane(Wc, Hp), cr = NewPlane(Wc, Hp);
    // Holds Cr before filtering, because CcnrFilter replaces that plane in working.
    QnPlanar reference;
    reference.Allocate(Wc, Hp);
    for (int32_t y = 0; y < Hp; ++y) {
        const int32_t sy = d.top + std::clamp(y - padTop, 0, dh - 1);
        auto at = [&](int32_t x) {
            const int32_t i = d.left + std::clamp(x - padLeft, 0, dw - 1);
            return QnCcnrFromRgb(rgb[0]->Row(sy)[i], rgb[1]->Row(sy)[i], rgb[2]->Row(sy)[i]);
        };
        for (int32_t x = 0; x < Wp; ++x) working.GetPlane(0)->Row(y)[x] = at(x).luma;
        for (int32_t x = 0; x < Wc; ++x) {
            // Two neighbouring columns share one chroma sample, their mean rounded down.
            cb->Row(y)[x] = static_cast<uint16_t>((at(2 * x).cb + at(2 * x + 1).cb) >> 1);
            cr->Row(y)[x] = static_cast<uint16_t>((at(2 * x).cr + at(2 * x + 1).cr) >> 1);
            reference.Row(y)[x] = cr->Row(y)[x];
        }
    }
    working.SetPlane(1, cb.release());
    working.SetPlane(2, cr.release());
    CcnrFilter(s, s.blockSize, &working, reference);
    auto result = std::make_unique<QnPlanarSet>();
    result->Allocate(kQnLayoutRGB, W, H);
    for (int32_t y = d.top; y < d.bottom; ++y)
        for (int32_t x = d.left; x < d.right; ++x) {
            // Undoes the padding. Both columns of a pair read the same chroma sample through u /
            // 2, while luma is still the value computed from the input.
            const int32_t row = y - d.top + padTop, u = x - d.left + padLeft;
            QnCcnrToRgb(working.GetPlane(0)->Row(row)[u], working.GetPlane(1)->Row(row)[u / 2],
                        working.GetPlane(2)->Row(row)[u / 2], &result->GetPlane(0)->Row(y)[x],
                        &result->GetPlane(1)->Row(y)[x], &result->GetPlane(2)->Row(y)[x]);
        }
    QnRectT<int> data = d;
    // Samples near the edge were filtered with repeated border values, so they are written but
    // left out of the reported rectangle.
    data.Deflate(QnCcnrMargin(s.blockSize));
    *newRect = data;
    return result;
}

}  // namespace vexo_quenor::reference
