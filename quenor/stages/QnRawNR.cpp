#include "quenor/stages/QnRawNR.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "quenor/core/QnStageTable.h"
#include "quenor/core/QnTransaction.h"

namespace vexo_quenor {

namespace {

void CopyPlane(const QnPlanar& in, QnPlanar* out) {
    const int32_t rows = std::min(in.height, out->height);
    const size_t bytes = static_cast<size_t>(std::min(in.stride, out->stride));
    for (int32_t y = 0; y < rows; ++y) std::memcpy(out->Row(y), in.Row(y), bytes);
}

int32_t Position(int32_t x, int32_t y) { return (x & 1) | ((y & 1) << 1); }

// v moved toward clamp(v, lo, hi) by strength percent.
int32_t PullToward(int32_t v, int32_t lo, int32_t hi, int32_t strength) {
    return (v * (100 - strength) + strength * std::clamp(v, lo, hi)) / 100;
}

QnRectT<int> ClipToPlane(const QnRectT<int>& r, const QnPlanar& plane) {
    QnRectT<int> c(std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, plane.width),
                   std::min(r.bottom, plane.height));
    if (c.right < c.left) c.right = c.left;
    if (c.bottom < c.top) c.bottom = c.top;
    return c;
}

// Offsets (row, column) of the 25 green samples of the green mean window.
constexpr int kGreenWindow[25][2] = {
    {0, 0},   {0, -2},  {0, 2},   {-2, 0},  {2, 0},   {-2, -2}, {-2, 2}, {2, -2}, {2, 2},
    {0, -4},  {0, 4},   {-4, 0},  {4, 0},   {-1, -1}, {-1, 1},  {1, -1}, {1, 1},  {-1, -3},
    {-1, 3},  {1, -3},  {1, 3},   {-3, -1}, {-3, 1},  {3, -1},  {3, 1}};

}  // namespace

void QnRawNrGreenClip(const QnPlanar& in, QnPlanar* out, const QnRawNrLayout& layout, int32_t strength) {
    CopyPlane(in, out);
    const int32_t w = std::min(in.width, out->width), h = std::min(in.height, out->height);
    for (int32_t y = 2; y < h - 2; ++y) {
        const uint16_t* up = in.Row(y - 1);
        const uint16_t* row = in.Row(y);
        const uint16_t* down = in.Row(y + 1);
        uint16_t* o = out->Row(y);
        for (int32_t x = 2; x < w - 2; ++x) {
            if (!layout.IsGreen(Position(x, y))) continue;
            const int32_t a = up[x - 1], b = up[x + 1], c = down[x - 1], d = down[x + 1];
            const int32_t lo = std::min({a, b, c, d}), hi = std::max({a, b, c, d});
            o[x] = static_cast<uint16_t>(PullToward(row[x], lo, hi, strength));
        }
    }
}

void QnRawNrColourClip(const QnPlanar& in, QnPlanar* out, const QnRawNrLayout& layout, int32_t strength) {
    CopyPlane(in, out);
    const int32_t w = std::min(in.width, out->width), h = std::min(in.height, out->height);
    for (int32_t y = 2; y < h - 2; ++y) {
        const uint16_t* up2 = in.Row(y - 2);
        const uint16_t* up = in.Row(y - 1);
        const uint16_t* row = in.Row(y);
        const uint16_t* down = in.Row(y + 1);
        const uint16_t* down2 = in.Row(y + 2);
        uint16_t* o = out->Row(y);
        for (int32_t x = 2; x < w - 2; ++x) {
            if (layout.IsGreen(Position(x, y))) continue;
            const int32_t n[4] = {up2[x], down2[x], row[x - 2], row[x + 2]};
            const int32_t m =
                (n[0] + n[1] + n[2] + n[3] - std::max({n[0], n[1], n[2], n[3]}) - std::min({n[0], n[1], n[2], n[3]})) / 2;
            const int32_t green = (up[x] + down[x] + row[x - 1] + row[x + 1]) >> 2;
            const int32_t d = std::abs(green - m);
            o[x] = static_cast<uint16_t>(PullToward(row[x], m - d, m + d, strength));
        }
    }
}

bool QnRawNrSigmaFilter(const QnPlanar& in, QnPlanar* out, const QnRectT<int>& rect, const QnNoiseBlock& block,
                        const QnRawNrLayout& layout, const QnCancelQuery& cancelled) {
    const int32_t W = in.width;
    QnRectT<int> r1 = rect;
    r1.Deflate(2);
    if (r1.Width() <= 0 || r1.Height() <= 0) return true;
    const size_t count = static_cast<size_t>(W) * static_cast<size_t>(in.height);
    // Not cleared: phase 3 reads only what phase 1 writes.
    std::unique_ptr<uint16_t[]> level(new uint16_t[count]);
    std::unique_ptr<int32_t[]> detail(new int32_t[count]);
    auto stop = [&]() { return cancelled && cancelled(); };

    // Phase 1: low-pass level and detail of every sample.
    for (int32_t y = r1.top; y < r1.bottom; ++y) {
        if (((y - r1.top) & 1) == 0 && stop()) return false;
        const uint16_t* rm2 = in.Row(y - 2);
        const uint16_t* rm1 = in.Row(y - 1);
        const uint16_t* r0 = in.Row(y);
        const uint16_t* rp1 = in.Row(y + 1);
        const uint16_t* rp2 = in.Row(y + 2);
        uint16_t* lv = &level[static_cast<size_t>(y) * W];
        int32_t* dt = &detail[static_cast<size_t>(y) * W];
        for (int32_t x = r1.left; x < r1.right; ++x) {
            const int32_t set = layout.set[Position(x, y)];
            const int32_t v = r0[x];
            const int32_t corners = rm2[x - 2] + rm2[x + 2] + rp2[x - 2] + rp2[x + 2];
            const int32_t edges = rm2[x] + rp2[x] + r0[x - 2] + r0[x + 2];
            int32_t hp;
            if (set == kQnNrGreen) {
                const int32_t diagonal = rm1[x - 1] + rm1[x + 1] + rp1[x - 1] + rp1[x + 1];
                hp = ((96 * v - 12 * diagonal - 4 * corners - 8 * edges) * 9) >> 10;
            } else {
                hp = (12 * v - corners - 2 * edges) >> 4;
            }
            dt[x] = hp;
            lv[x] = static_cast<uint16_t>(std::clamp(v + block.levelOffset[set] - hp, 0, 32767));
        }
    }

    // Phase 3: the sigma filter over levels, with the limited detail put back.
    QnRectT<int> r3 = r1;
    r3.Deflate(8);
    const ptrdiff_t step = W;
    ptrdiff_t greenWindow[25];
    for (int i = 0; i < 25; ++i) greenWindow[i] = kGreenWindow[i][0] * step + kGreenWindow[i][1];
    ptrdiff_t setWindow[9];
    for (int i = 0, dy = -4; dy <= 4; dy += 4)
        for (int dx = -4; dx <= 4; dx += 4) setWindow[i++] = dy * step + dx;
    ptrdiff_t grid[24];
    for (int i = 0, dy = -8; dy <= 8; dy += 4)
        for (int dx = -8; dx <= 8; dx += 4)
            if (dy != 0 || dx != 0) grid[i++] = dy * step + dx;

    for (int32_t y = r3.top; y < r3.bottom; ++y) {
        if (((y - r3.top) & 1) == 0 && stop()) return false;
        uint16_t* o = out->Row(y);
        for (int32_t px = 0; px < 2; ++px) {
            int32_t x = r3.left + ((r3.left & 1) != px ? 1 : 0);
            if (x >= r3.right) continue;
            const int32_t set = layout.set[Position(x, y)];
            const int32_t* sigma = block.sigma[set];
            const int32_t* weight = block.weight[set];
            const int32_t gain = block.detailGain[set];
            const int32_t limit = block.detailLimit[set];
            const int32_t offset = block.levelOffset[set];
            const bool green = set == kQnNrGreen;
            for (; x < r3.right; x += 2) {
                const size_t at = static_cast<size_t>(y) * W + x;
                const uint16_t* c = &level[at];
                const int32_t S = c[0];
                int32_t sum = 0, M;
                if (green) {
                    for (int i = 0; i < 25; ++i) sum += c[greenWindow[i]];
                    M = (sum * 40) >> 10;
                } else {
                    for (int i = 0; i < 9; ++i) sum += c[setWindow[i]];
                    M = (sum * 113) >> 10;
                }
                M = std::clamp(M, 0, QnNoiseBlock::kTableSize - 1);
                const int32_t wgt = weight[M];
                const int32_t u = ((1024 - wgt) * M + wgt * S) >> 10;
                const uint32_t t = static_cast<uint32_t>(sigma[S]);
                const uint32_t t2 = t * t;
                int32_t total = S, accepted = 0;
                // Branch-free: whether a neighbour passes is as good as random in noise.
                for (int i = 0; i < 24; ++i) {
                    const int32_t l = c[grid[i]];
                    const int32_t diff = u - l;
                    const int32_t pass = -static_cast<int32_t>(static_cast<uint32_t>(diff * diff) <= t2);
                    total += l & pass;
                    accepted -= pass;
                }
                const int32_t avg = (total * kQnRawNrRecip[accepted + 1]) >> 10;
                const int32_t d = std::clamp(static_cast<int32_t>((static_cast<int64_t>(gain) * detail[at]) >> 8),
                                             -limit, limit);
                o[x] = static_cast<uint16_t>(std::clamp(avg + d - offset, 0, 16383));
            }
        }
    }
    return true;
}

error QnRawNrRunUnit(QnWorkUnit* unit, const QnNoiseBlock& block, const QnRawNrLayout& layout,
                     const QnCancelQuery& cancelled) {
    if (unit == nullptr || unit->planes == nullptr) return kQnErrMissingObject;
    const QnPlanar* mosaic = unit->planes->GetPlane(0);
    if (mosaic == nullptr || mosaic->buffer == nullptr) return kQnErrMissingObject;
    const int32_t strength = (std::clamp(block.NrGain(), -100, 100) + 100) / 2;

    std::unique_ptr<QnPlanarSet> result(new (std::nothrow) QnPlanarSet);
    QnPlanar t1, t2;
    if (result == nullptr || result->Allocate(kQnLayoutRaw, mosaic->width, mosaic->height) != kQnOk ||
        t1.Allocate(mosaic->width, mosaic->height) != kQnOk || t2.Allocate(mosaic->width, mosaic->height) != kQnOk)
        return kQnErrNoMemory;

    QnRawNrGreenClip(*mosaic, &t1, layout, strength);
    QnRawNrColourClip(t1, &t2, layout, strength);
    t1.Release();
    const QnRectT<int> rect = ClipToPlane(unit->dataRect, *mosaic);
    bool complete = false;
    try {
        complete = QnRawNrSigmaFilter(t2, result->GetPlane(0), rect, block, layout, cancelled);
    } catch (const std::bad_alloc&) {
        return kQnErrNoMemory;
    }
    if (!complete) {
        // The unit ends here: a half-filtered mosaic must never go further down the pipeline.
        unit->planes->Release();
        return kQnOk;
    }
    unit->SetPlanes(result.release());
    QnRectT<int> data = rect;
    data.Deflate(16);
    unit->dataRect = data;
    return kQnOk;
}

void QnRawNrHalfPlane(const QnPlanar& in, QnPlanar* scratch, QnPlanar* out, const QnRectT<int>& rect,
                      const QnNoiseBlock& block, int32_t set) {
    // The scratch starts as the plane itself, so the filter's outer ring reads real samples.
    CopyPlane(in, scratch);
    QnRectT<int> r1 = rect;
    r1.Deflate(1);
    for (int32_t y = r1.top; y < r1.bottom; ++y) {
        const uint16_t* up = in.Row(y - 1);
        const uint16_t* row = in.Row(y);
        const uint16_t* down = in.Row(y + 1);
        uint16_t* s = scratch->Row(y);
        for (int32_t x = r1.left; x < r1.right; ++x) {
            // The second and third of the four sorted neighbours.
            const int32_t lo1 = std::min(up[x], down[x]), hi1 = std::max(up[x], down[x]);
            const int32_t lo2 = std::min(row[x - 1], row[x + 1]), hi2 = std::max(row[x - 1], row[x + 1]);
            const int32_t a = std::max(lo1, lo2), b = std::min(hi1, hi2);
            s[x] = static_cast<uint16_t>(std::clamp<int32_t>(row[x], std::min(a, b), std::max(a, b)));
        }
    }

    QnRectT<int> r2 = rect;
    r2.Deflate(2);
    const int32_t* sigma = block.halfSigma[set];
    const int32_t offset = block.levelOffset[set];
    const int32_t gain = block.halfDetailGain[set];
    const int32_t limit = std::max(block.halfDetailLimit[set], 0);
    for (int32_t y = r2.top; y < r2.bottom; ++y) {
        const uint16_t* rows[5];
        for (int i = 0; i < 5; ++i) rows[i] = scratch->Row(y - 2 + i);
        uint16_t* o = out->Row(y);
        for (int32_t x = r2.left; x < r2.right; ++x) {
            const int32_t v = rows[2][x];
            const int32_t direct = rows[1][x] + rows[3][x] + rows[2][x - 1] + rows[2][x + 1];
            const int32_t diagonal = rows[1][x - 1] + rows[1][x + 1] + rows[3][x - 1] + rows[3][x + 1];
            const int32_t hp = (12 * v - 2 * direct - diagonal) / 16;
            const int32_t S = std::clamp(v + offset - hp, 0, QnNoiseBlock::kTableSize - 1);
            const int32_t t = sigma[S];
            int32_t total = S, accepted = 0;
            for (int dy : {0, 1, 3, 4}) {
                const uint16_t* r = rows[dy];
                for (int dx : {-2, -1, 1, 2}) {
                    const int32_t raised = r[x + dx] + offset;
                    const int32_t pass = -static_cast<int32_t>(std::abs(raised - S) < t);
                    total += raised & pass;
                    accepted -= pass;
                }
            }
            const int32_t mean = total / (accepted + 1);
            const int32_t d = std::clamp(static_cast<int32_t>((static_cast<int64_t>(gain) * hp) >> 8), -limit, limit);
            o[x] = static_cast<uint16_t>(std::clamp(mean + d - offset, 0, 16383));
        }
    }
}

error QnRawNrHalfRunUnit(QnWorkUnit* unit, const QnNoiseBlock& block) {
    if (unit == nullptr || unit->planes == nullptr) return kQnErrMissingObject;
    QnPlanar* in[3];
    for (int32_t k = 0; k < 3; ++k) {
        in[k] = unit->planes->GetPlane(k);
        if (in[k] == nullptr || in[k]->buffer == nullptr) return kQnErrMissingObject;
        if (in[k]->width != in[0]->width || in[k]->height != in[0]->height) return kQnErrMissingObject;
    }
    std::unique_ptr<QnPlanarSet> result(new (std::nothrow) QnPlanarSet);
    QnPlanar scratch;
    if (result == nullptr || result->AllocateLike(unit->planes) != kQnOk ||
        scratch.Allocate(in[0]->width, in[0]->height) != kQnOk)
        return kQnErrNoMemory;
    const QnRectT<int> rect = ClipToPlane(unit->dataRect, *in[0]);
    for (int32_t k = 0; k < 3; ++k) {
        QnPlanar* out = result->GetPlane(k);
        if (out == nullptr) return kQnErrNoMemory;
        QnRawNrHalfPlane(*in[k], &scratch, out, rect, block, k);
    }
    unit->SetPlanes(result.release());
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
