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

QnPlanar* QnYnrEdgeMap(const QnRectT<int>& rect, const QnPlanar& median, int32_t threshold) {
    std::unique_ptr<QnPlanar> edge = NewPlane(median.width, median.height);
    if (edge == nullptr) return nullptr;
    const QnRectT<int> r = Inset(rect, median, 1);
    const int64_t limit = static_cast<int64_t>(threshold) * threshold;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const uint16_t* up = median.Row(y - 1);
        const uint16_t* row = median.Row(y);
        const uint16_t* down = median.Row(y + 1);
        uint16_t* out = edge->Row(y);
        for (int32_t x = r.left; x < r.right; ++x) {
            const int64_t gy = (down[x - 1] + 2 * down[x] + down[x + 1]) - (up[x - 1] + 2 * up[x] + up[x + 1]);
            const int64_t gx = (up[x + 1] + 2 * row[x + 1] + down[x + 1]) - (up[x - 1] + 2 * row[x - 1] + down[x - 1]);
            out[x] = (gx * gx + gy * gy) / 2 > limit ? 65535 : 0;
        }
    }
    return edge.release();
}

QnPlanar* QnYnrBlend(const QnPlanar& y, const QnPlanar& median, const QnPlanar& edge, const QnRectT<int>& rect,
                     int32_t strength) {
    std::unique_ptr<QnPlanar> out = NewPlane(y.width, y.height);
    if (out == nullptr) return nullptr;
    QnRectT<int> r = Inset(rect, y, 0);
    r.right = std::min({r.right, median.width, edge.width});
    r.bottom = std::min({r.bottom, median.height, edge.height});
    // A strength beyond 0..100 would weigh one side negatively.
    const int64_t gain = std::clamp(strength, 0, 100);
    for (int32_t row = r.top; row < r.bottom; ++row) {
        const uint16_t* yr = y.Row(row);
        const uint16_t* mr = median.Row(row);
        const uint16_t* er = edge.Row(row);
        uint16_t* o = out->Row(row);
        for (int32_t x = r.left; x < r.right; ++x) {
            const int64_t g = (gain * (65535 - er[x])) / 100;
            o[x] = static_cast<uint16_t>(((65535 - g) * yr[x] + g * mr[x]) / 65535);
        }
    }
    return out.release();
}

error QnYnrRunUnit(QnWorkUnit* unit, const QnUserParameter& settings) {
    if (unit == nullptr || unit->planes == nullptr) return kQnErrBadArgument;
    const QnPlanar* y = unit->planes->GetPlane(0);
    if (y == nullptr || y->buffer == nullptr) return kQnErrMissingObject;
    std::unique_ptr<QnPlanar> median = NewPlane(y->width, y->height);
    if (median == nullptr) return kQnErrMissingObject;

    QnRectT<int> d = Inset(unit->dataRect, *y, 0);
    const bool wide = settings.YnrMedianMode == 2;
    d.Deflate(wide ? 2 : 1);
    if (d.Width() > 0 && d.Height() > 0) {
        const QnRectT<int> inclusive(d.left, d.top, d.right - 1, d.bottom - 1);
        if (wide)
            y->MedianFilter5x5(median.get(), inclusive);
        else
            y->MedianFilter3x3(median.get(), inclusive);
    }
    d.Deflate(1);
    std::unique_ptr<QnPlanar> edge(QnYnrEdgeMap(d, *median, settings.YnrLimit));
    if (edge == nullptr) return kQnErrMissingObject;
    QnPlanar* blended = QnYnrBlend(*y, *median, *edge, d, settings.AppliedNrGain);
    if (blended == nullptr) return kQnErrMissingObject;
    d.Deflate(wide ? 5 : 6);
    unit->planes->SetPlane(0, blended);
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

// A reduced plane with a border of 6 repeating its edge samples.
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

// Sum of the high bytes of the samples of each block, scaled to the block's 8.8 mean.
void Reduce(const QnPlanar& plane, int32_t blockW, int32_t blockH, int32_t shift, Grid* out, int32_t w, int32_t h) {
    out->Resize(w, h);
    for (int32_t i = 0; i < h; ++i) {
        for (int32_t j = 0; j < w; ++j) {
            int64_t sum = 0;
            const int32_t y1 = std::min((i + 1) * blockH, plane.height);
            const int32_t x1 = std::min((j + 1) * blockW, plane.width);
            for (int32_t y = i * blockH; y < y1; ++y) {
                const uint16_t* row = plane.Row(y);
                for (int32_t x = j * blockW; x < x1; ++x) sum += row[x] >> 8;
            }
            const uint16_t value = Clamp16(sum << shift);
            out->At(j, i) = value == 0 ? 1 : value;
        }
    }
}

void Extend(const Grid& in, Grid* out) {
    out->Resize(in.width + 12, in.height + 12);
    for (int32_t y = 0; y < out->height; ++y)
        for (int32_t x = 0; x < out->width; ++x)
            out->At(x, y) = in.At(std::clamp(x - 6, 0, in.width - 1), std::clamp(y - 6, 0, in.height - 1));
}

int32_t Threshold(int64_t factor, int64_t lumaFactor, int64_t scale) {
    const int64_t k = std::clamp<int64_t>((factor * lumaFactor + 128) >> 8, 1, 65535);
    const int64_t t = scale * k + 128;
    if (t < 65536) return 256;
    return static_cast<int32_t>(std::min<int64_t>(t >> 8, 32768));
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

error QnCcnrFilter(const QnCcnrSettings& s, int32_t blockSize, QnPlanarSet* working, const QnPlanar& referenceCr) {
    if (working == nullptr) return kQnErrMissingObject;
    QnPlanar* luma = working->GetPlane(0);
    QnPlanar* cbPlane = working->GetPlane(1);
    QnPlanar* crPlane = working->GetPlane(2);
    if (luma == nullptr || cbPlane == nullptr || crPlane == nullptr || luma->buffer == nullptr ||
        cbPlane->buffer == nullptr || crPlane->buffer == nullptr)
        return kQnErrMissingObject;
    const int32_t Wp = luma->width, Hp = luma->height, Wc = Wp / 2;
    if (cbPlane->width != Wc || crPlane->width != Wc || cbPlane->height != Hp || crPlane->height != Hp ||
        referenceCr.width != Wc || referenceCr.height != Hp || Wp <= 0 || Hp <= 0)
        return kQnErrMissingObject;
    const int32_t N = blockSize == 8 ? 8 : 4;

    try {
        // Reduction to blocks.
        const int32_t w = (Wp + N - 1) / N, h = (Hp + N - 1) / N;
        Grid rl, rb, rr;
        Reduce(*luma, N, N, N == 8 ? 2 : 4, &rl, w, h);
        Reduce(*cbPlane, N / 2, N, N == 8 ? 3 : 5, &rb, w, h);
        Reduce(*crPlane, N / 2, N, N == 8 ? 3 : 5, &rr, w, h);
        Grid el, eb, er;
        Extend(rl, &el);
        Extend(rb, &eb);
        Extend(rr, &er);

        // Luma-guided sigma filter on the block grid.
        Grid fb = eb, fr = er;
        for (int32_t y = 4; y <= h + 7; ++y) {
            for (int32_t x = 4; x <= w + 7; ++x) {
                const int32_t Y = el.At(x, y), b = eb.At(x, y), r = er.At(x, y);
                const int64_t lumaFactor =
                    std::clamp<int64_t>(s.lumaBase + ((static_cast<int64_t>(s.lumaSlope) * Y + 128) >> 8), 0, 65535);
                const int64_t bFactor = std::clamp<int64_t>(
                    s.bBase + ((static_cast<int64_t>(s.bSlope) * (b - 32768) + 128) >> 8), 0, 65535);
                const int64_t rFactor = std::clamp<int64_t>(
                    s.rBase + ((static_cast<int64_t>(s.rSlope) * (r - 32768) + 128) >> 8), 0, 65535);
                const int32_t thB = Threshold(bFactor, lumaFactor, s.bThresholdScale);
                const int32_t thR = Threshold(rFactor, lumaFactor, s.rThresholdScale);
                int64_t sumB = 0, sumR = 0;
                int32_t count = 0;
                for (int32_t dy = -4; dy <= 4; dy += 2) {
                    for (int32_t dx = -4; dx <= 4; dx += 2) {
                        const int32_t nY = el.At(x + dx, y + dy), nb = eb.At(x + dx, y + dy), nr = er.At(x + dx, y + dy);
                        if (nY == 0 || nb == 0 || nr == 0) continue;
                        if (std::abs(nb - b) > thB || std::abs(nr - r) > thR || std::abs(nY - Y) > s.lumaLimit) continue;
                        sumB += nb;
                        sumR += nr;
                        ++count;
                    }
                }
                // With nothing accepted (a negative luma limit) the block keeps its own chroma.
                if (count == 0) continue;
                fb.At(x, y) = Clamp16((sumB * Reciprocal15(count) + 16384) >> 15);
                fr.At(x, y) = Clamp16((sumR * Reciprocal15(count) + 16384) >> 15);
            }
        }

        // Keep blend against the 3 x 3 smoothing.
        Grid gb = fb, gr = fr;
        auto smooth = [](const Grid& f, int32_t x, int32_t y) -> int64_t {
            return f.At(x - 1, y - 1) + 2 * f.At(x, y - 1) + f.At(x + 1, y - 1) + 2 * f.At(x - 1, y) +
                   4 * f.At(x, y) + 2 * f.At(x + 1, y) + f.At(x - 1, y + 1) + 2 * f.At(x, y + 1) + f.At(x + 1, y + 1);
        };
        const int64_t uB = s.keepB, uR = s.keepR;
        for (int32_t y = 6; y <= h + 5; ++y) {
            for (int32_t x = 6; x <= w + 5; ++x) {
                gb.At(x, y) = Clamp16((fb.At(x, y) * 16 * uB + smooth(fb, x, y) * (256 - uB) + 2048) >> 12);
                gr.At(x, y) = Clamp16((fr.At(x, y) * 16 * uR + smooth(fr, x, y) * (256 - uR) + 2048) >> 12);
            }
        }

        // Bilinear return to the working chroma grid, each block value standing for its centre.
        std::unique_ptr<QnPlanar> nb = NewPlane(Wc, Hp), nr = NewPlane(Wc, Hp);
        if (nb == nullptr || nr == nullptr) return kQnErrNoMemory;
        const int64_t m = N == 4 ? 4 : 1;
        const int32_t halfN = N / 2, quarterN = N / 4;
        for (int32_t i = 0; i < h; ++i) {
            for (int32_t j = 0; j < w; ++j) {
                const int64_t Ab = gb.At(6 + j, 6 + i), Bb = gb.At(6 + j, 7 + i), Cb = gb.At(7 + j, 6 + i),
                              Db = gb.At(7 + j, 7 + i);
                const int64_t Ar = gr.At(6 + j, 6 + i), Br = gr.At(6 + j, 7 + i), Cr = gr.At(7 + j, 6 + i),
                              Dr = gr.At(7 + j, 7 + i);
                for (int32_t k = 0; k < N; ++k) {
                    const int32_t row = N * i + halfN + k;
                    if (row >= Hp) break;
                    uint16_t* ob = nb->Row(row);
                    uint16_t* orr = nr->Row(row);
                    const int64_t wTop = 2 * N - 1 - 2 * k, wBottom = 2 * k + 1;
                    for (int32_t l = 0; l < halfN; ++l) {
                        const int32_t col = halfN * j + quarterN + l;
                        if (col >= Wc) break;
                        const int64_t wLeft = N - 1 - 2 * l, wRight = 2 * l + 1;
                        const int64_t cb = (Ab * wTop * wLeft + Bb * wBottom * wLeft + Cb * wTop * wRight +
                                            Db * wBottom * wRight) * m;
                        const int64_t cr = (Ar * wTop * wLeft + Br * wBottom * wLeft + Cr * wTop * wRight +
                                            Dr * wBottom * wRight) * m;
                        ob[col] = Clamp16((cb + 64) >> 7);
                        orr[col] = Clamp16((cr + 64) >> 7);
                    }
                }
            }
        }

        // Red protection: strongly red, nearly neutral-b colours keep part of their unfiltered red.
        const int64_t slopeB = RampSlope(s.neutralOuter - s.neutralInner);
        const int64_t slopeR = RampSlope(s.redHigh - s.redLow);
        const int64_t full = 8388608;
        const int64_t maxWeight = std::clamp<int64_t>(128LL * s.protection, 0, 32768);
        for (int32_t y = 0; y < Hp; ++y) {
            const uint16_t* bRow = nb->Row(y);
            uint16_t* rRow = nr->Row(y);
            const uint16_t* r0Row = referenceCr.Row(y);
            for (int32_t x = 0; x < Wc; ++x) {
                const int64_t b = bRow[x], r = rRow[x];
                const int64_t fade = std::clamp<int64_t>((std::abs(b - 32768) - s.neutralInner * 256LL) * slopeB, 0, full);
                const int64_t keepB = full - fade;
                const int64_t rise = std::clamp<int64_t>((r - 32768 - s.redLow * 256LL) * slopeR, 0, full);
                const int64_t pw =
                    std::clamp<int64_t>(((std::min(rise, keepB) + 32768) >> 16) * s.protection, 0, maxWeight);
                rRow[x] = Clamp16((pw * r0Row[x] + (32768 - pw) * r + 16384) >> 15);
            }
        }
        working->SetPlane(1, nb.release());
        working->SetPlane(2, nr.release());
    } catch (const std::bad_alloc&) {
        return kQnErrNoMemory;
    }
    return kQnOk;
}

error QnCcnrRunUnit(QnWorkUnit* unit, const QnCcnrSettings& settings) {
    if (unit == nullptr || unit->planes == nullptr) return kQnErrMissingObject;
    QnPlanar* rgb[3];
    for (int32_t k = 0; k < 3; ++k) {
        rgb[k] = unit->planes->GetPlane(k);
        if (rgb[k] == nullptr || rgb[k]->buffer == nullptr || rgb[k]->width != rgb[0]->width ||
            rgb[k]->height != rgb[0]->height)
            return kQnErrMissingObject;
    }
    const int32_t W = rgb[0]->width, H = rgb[0]->height;
    const QnRectT<int> d = Inset(unit->dataRect, *rgb[0], 0);
    const int32_t dw = d.Width(), dh = d.Height();
    const int32_t margin = QnCcnrMargin(settings.blockSize);
    if (dw <= 0 || dh <= 0) {
        unit->dataRect.Deflate(margin);
        return kQnOk;
    }

    // Working planes: the dataRect behind a border of at least 8 samples, chroma at half width,
    // borders repeating the nearest edge sample. The border is widened until the working origin
    // falls on a multiple of the block size in image coordinates, so blocks and chroma pairs cover
    // the same pixels whatever tile or region the unit is: a pixel's result then depends only on
    // the image around it, never on where its unit starts.
    const int32_t N = settings.blockSize == 8 ? 8 : 4;
    auto floorMod = [](int64_t a, int32_t n) { return static_cast<int32_t>(((a % n) + n) % n); };
    const int32_t padLeft = 8 + floorMod(static_cast<int64_t>(unit->planeRect.left) + d.left - 8, N);
    const int32_t padTop = 8 + floorMod(static_cast<int64_t>(unit->planeRect.top) + d.top - 8, N);
    const int32_t Wp = (padLeft + dw + 8 + 3) / 4 * 4, Hp = (padTop + dh + 8 + 3) / 4 * 4, Wc = Wp / 2;
    std::unique_ptr<QnPlanarSet> working(new (std::nothrow) QnPlanarSet);
    std::unique_ptr<QnPlanar> luma = NewPlane(Wp, Hp), cb = NewPlane(Wc, Hp), cr = NewPlane(Wc, Hp),
                              reference = NewPlane(Wc, Hp);
    if (working == nullptr || luma == nullptr || cb == nullptr || cr == nullptr || reference == nullptr)
        return kQnErrNoMemory;
    try {
        std::vector<QnCcnrYcc> line(static_cast<size_t>(dw));
        for (int32_t y = 0; y < Hp; ++y) {
            const int32_t sy = d.top + std::clamp(y - padTop, 0, dh - 1);
            const uint16_t* r = rgb[0]->Row(sy);
            const uint16_t* g = rgb[1]->Row(sy);
            const uint16_t* b = rgb[2]->Row(sy);
            for (int32_t i = 0; i < dw; ++i) line[i] = QnCcnrFromRgb(r[d.left + i], g[d.left + i], b[d.left + i]);
            uint16_t* lo = luma->Row(y);
            for (int32_t x = 0; x < Wp; ++x) lo[x] = line[std::clamp(x - padLeft, 0, dw - 1)].luma;
            uint16_t* bo = cb->Row(y);
            uint16_t* ro = cr->Row(y);
            for (int32_t x = 0; x < Wc; ++x) {
                const int32_t first = std::clamp(2 * x - padLeft, 0, dw - 1);
                const int32_t second = std::clamp(2 * x + 1 - padLeft, 0, dw - 1);
                bo[x] = static_cast<uint16_t>((line[first].cb + line[second].cb) >> 1);
                ro[x] = static_cast<uint16_t>((line[first].cr + line[second].cr) >> 1);
            }
            std::copy(ro, ro + Wc, reference->Row(y));
        }
    } catch (const std::bad_alloc&) {
        return kQnErrNoMemory;
    }
    working->SetPlane(0, luma.release());
    working->SetPlane(1, cb.release());
    working->SetPlane(2, cr.release());
    working->SetLayout(kQnLayoutYCCWork);

    const error filtered = QnCcnrFilter(settings, settings.blockSize, working.get(), *reference);
    if (filtered != kQnOk) return filtered;

    // Back to red, green and blue inside the dataRect, chroma widened by repeating each sample.
    std::unique_ptr<QnPlanarSet> result(new (std::nothrow) QnPlanarSet);
    if (result == nullptr || result->Allocate(kQnLayoutRGB, W, H) != kQnOk) return kQnErrNoMemory;
    const QnPlanar* wl = working->GetPlane(0);
    const QnPlanar* wb = working->GetPlane(1);
    const QnPlanar* wr = working->GetPlane(2);
    for (int32_t y = d.top; y < d.bottom; ++y) {
        const uint16_t* lr = wl->Row(y - d.top + padTop);
        const uint16_t* br = wb->Row(y - d.top + padTop);
        const uint16_t* rr = wr->Row(y - d.top + padTop);
        uint16_t* ro = result->GetPlane(0)->Row(y);
        uint16_t* go = result->GetPlane(1)->Row(y);
        uint16_t* bo = result->GetPlane(2)->Row(y);
        for (int32_t x = d.left; x < d.right; ++x) {
            const int32_t u = x - d.left + padLeft;
            QnCcnrToRgb(lr[u], br[u / 2], rr[u / 2], &ro[x], &go[x], &bo[x]);
        }
    }
    unit->SetPlanes(result.release());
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
