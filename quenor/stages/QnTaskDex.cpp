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

}  // namespace

error QnDexApply(const QnDeXParam& dex, const Property* record, int32_t exposure, QnDexTile* tile) {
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
        std::vector<int32_t> colBlock, colFraction, colNear, baseRow;
        const int32_t uFirst = FloorDiv(colFirst + tile->originX, b) - 1;
        const int32_t uLast = FloorDiv(colLast + tile->originX, b) + 2;
        try {
            // Three rows of luminance, the row above, the pixel's own and the row below, taken
            // as the rows are reached: each row's luminance is made before that row changes.
            L.assign(static_cast<size_t>(areaWidth) * 3, 0);
            for (auto& row : rows) row.assign(static_cast<size_t>(uLast - uFirst + 1), 0);
            const size_t columns = static_cast<size_t>(colLast - colFirst + 1);
            colBlock.resize(columns);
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
            uint16_t* out = lumRow(py);
            for (int32_t px = left; px < right; ++px) {
                const int32_t weighted = (wR * r[px] + wG * g[px] + wB * bl[px]) >> 7;
                out[px - left] = static_cast<uint32_t>(weighted) <= 65535u ? levels[static_cast<size_t>(weighted)]
                                                                            : levelOf(weighted);
            }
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
        }

        const std::vector<int16_t>& base = grids.baseTable;
        const std::vector<int16_t>& detail = grids.detailTable;
        const std::vector<int32_t>& weight = grids.weightTable;
        const int32_t lastEntry = static_cast<int32_t>(base.size()) - 1;
        const int32_t lastWeight = static_cast<int32_t>(weight.size()) - 2;
        const int64_t divisorOffset = grids.divisorOffset;
        const uint32_t limit = static_cast<uint16_t>(grids.maxGainLimit);
        const int32_t indexScale = grids.indexScale;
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
            for (int32_t px = colFirst; px <= colLast; ++px) {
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
            }
            // The gains in a second pass over the row: each pass is short enough for the
            // processor to overlap the divisions of several pixels.
            for (int32_t px = colFirst; px <= colLast; ++px) {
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
            }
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
