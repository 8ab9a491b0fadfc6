/*
 * Tests the pixel work of QnDexApply, which lifts dark areas and holds bright ones with grids and
 * tables prepared beforehand, and the stages that run it on a work unit. A synthetic mosaic, dark
 * on the left and bright on the right, is analysed first; planes with the same levels are then
 * processed in place through a tile that points at them. The output is compared with a plain
 * integer reference, the vector form with the scalar one, and the effect with the original levels.
 * Later tests go through QnParameter and the task objects, where BuildHvk must succeed before a
 * stage will run.
 */
#include "quenor/stages/QnTaskDex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>
#include <cstdlib>
#include <cmath>
#include <memory>

#include "QnFakeImage.h"
#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnStageTable.h"
#include "quenor/core/QnTransaction.h"
#include "quenor/stages/QnHvkParameter.h"

namespace vexo_quenor {
namespace {

// The halves are 128 columns each and differ by a factor of 60, so the left one has much to gain
// and the right one little.
constexpr int32_t kWidth = 256;
constexpr int32_t kHeight = 128;
constexpr int32_t kDark = 60;
constexpr int32_t kBright = 3600;

// Hands out the given plane and record for whatever colour mode is asked. It keeps bare pointers,
// so both must outlive the image.
class HvkImage : public testing::QnFakeImage {
public:
    HvkImage(QnPlanar* raw, Property* record) : QnFakeImage(raw->width, raw->height), raw_(raw), record_(record) {}
    QnPlanar* GetPixelPlane() override { return raw_; }
    Property* GetProperty(color_mode) override { return record_; }

private:
    QnPlanar* raw_;
    Property* record_;
};

// Adds a pattern of 0 to 4 to the level of the half, so the planes are not quite flat: Level(1, 0)
// is 60 + 7 % 5 = 62. Since it depends on the position alone, tests call it again to get a
// sample's original value after the planes were changed in place.
int32_t Level(int32_t x, int32_t y) { return (x < kWidth / 2 ? kDark : kBright) + ((x * 7 + y * 3) % 5); }

// A fixed-rule camera at ISO 100 in automatic mode (maximum gain 8), its raw mosaic dark on the
// left and bright on the right, analysed and prepared.
struct Prepared {
    QnPlanar raw;
    Property record;
    QnUserParameter settings;
    // The image points at raw and record, and the request at the image and settings, all inside
    // this object. It must therefore stay where it was built.
    std::unique_ptr<HvkImage> image;
    QnDevelopRequest request;
    QnDeXParam dex;
    HVKParameter hvk;

    explicit Prepared(int32_t mode = 1) {
        raw.Allocate(kWidth, kHeight);
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) raw.Row(y)[x] = static_cast<uint16_t>(Level(x, y));
        record.modelId = 258;
        record.activeArea[2] = kWidth;
        record.activeArea[3] = kHeight;
        // Colour by mosaic position, with 0 for red, 1 for green and 2 for blue: green and red on
        // the first row, blue and green on the second.
        const int32_t grbg[4] = {1, 0, 2, 1};
        for (int32_t k = 0; k < 4; ++k) {
            record.cfaPattern[k] = grbg[k];
            record.wbLevelsPrimary[k] = 1024;
        }
        record.rawGain = 512;
        record.isoSpeed = 100;
        record.hvkCalibration.t7908 = 5;
        settings.enableHVK = mode;
        image = std::make_unique<HvkImage>(&raw, &record);
        request.image = image.get();
        request.userParameter = &settings;
    }
    // The constructor leaves dex and hvk unprepared. Tests that let QnParameter do the preparation
    // use the request without calling this.
    error Prepare() { return QnPrepareHvk(&dex, &hvk, &request); }
};

// Three linear planes with the raw levels (the grids' scale).
struct Rgb {
    QnPlanar planes[3];
    Rgb() {
        for (auto& p : planes) {
            p.Allocate(kWidth, kHeight);
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x) p.Row(y)[x] = static_cast<uint16_t>(Level(x, y));
        }
    }
    // The tile borrows the planes: processing it changes this object's samples, and it must not
    // outlive them. The data area starts as the whole plane and the origin keeps its default.
    QnDexTile Tile(int32_t blockSize) {
        QnDexTile tile;
        for (int i = 0; i < 3; ++i) tile.planes[i] = &planes[i];
        tile.dataRect = QnRectT<int>(0, 0, kWidth, kHeight);
        tile.blockSize = blockSize;
        return tile;
    }
    uint16_t At(int plane, int32_t x, int32_t y) const { return planes[plane].Row(y)[x]; }
};

// The HVK pixel work written step by step with 64-bit integers and one division per step: the
// stage's output must stay equal to it.
// Division and remainder rounding toward minus infinity, so that positions left of or above
// the image (tile margins) keep the same block phase as the image itself.
int32_t FloorDiv(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Mirrors an index at either end without repeating the end node: with n = 5, -1 becomes 1 and 5
// becomes 3. An index too far out for one reflection at each end is held at the border, so the
// result is a valid node for n of 1 or more.
int32_t Reflect(int32_t index, int32_t n) {
    if (n <= 1) return 0;
    if (index < 0) index = -index;
    if (index > n - 1) index = 2 * (n - 1) - index;
    return std::clamp(index, 0, n - 1);
}

// One grid row interpolated between two node rows for the columns uFirst .. uFirst + size - 1.
void PrepareRow(const QnPlanar& grid, int32_t r0, int32_t r1, int32_t fraction, int32_t uFirst,
                std::vector<int32_t>* out) {
    // Blocks at the rim ask for node rows just outside the grid; reflection gives them the
    // neighbouring rows inside.
    const uint16_t* row0 = grid.Row(Reflect(r0, grid.height));
    const uint16_t* row1 = grid.Row(Reflect(r1, grid.height));
    // The result is kept at 64 times the node scale, so nothing is rounded yet. Nodes 100 and 200
    // with a fraction of 16 give 6400 + 1600 = 8000, which is 125 * 64.
    for (size_t i = 0; i < out->size(); ++i) {
        const int32_t u = Reflect(uFirst + static_cast<int32_t>(i), grid.width);
        const int32_t n0 = row0[u], n1 = row1[u];
        (*out)[i] = 64 * n0 + fraction * (n1 - n0);
    }
}

// Compression of a with threshold t: small differences pass, large ones are held near t, and
// the detail D comes back in as the difference grows.
int64_t Compress(int64_t a, int64_t t, int64_t D) {
    const int64_t A = std::llabs(a);
    if (A <= t / 8) return a;  // every term below equals A, and the detail weight is 0
    // Each term stops growing at its own multiple of t: m4 at 1/8, m2 at 3/8, m1 at 1, m3 at 7/4
    // and m5 at 4. As they drop out one after another, the curve bends gradually instead of at a
    // single corner.
    const int64_t m1 = std::min(A, t);
    const int64_t m2 = std::min(A, t / 8 + t / 4);
    const int64_t m3 = std::min(A, 2 * t - t / 4);
    const int64_t m4 = std::min(A, t / 8);
    const int64_t m5 = std::min(A, 4 * t);
    // The weights add up to 16, and with all terms at their caps the sum is about 16 t, so S
    // levels off near t. For t = 800 and a = 400 the sum is 100 + 3200 + 800 + 1200 + 400 = 5700
    // and S = 356.
    const int64_t S = (m4 + 8 * m1 + 2 * m3 + 4 * m2 + ((m5 + m3) >> 1)) >> 4;
    // The weight grows with the share that compression removed: 356 out of 400 leaves 64 - 56 = 8,
    // so an eighth of D is added. The test for zero guards the division, as a zero difference gets
    // past the early return when t is -8 or less.
    const int64_t w = a != 0 ? 64 - (64 * S) / A : 0;
    return (a < 0 ? -S : S) + ((w * D) >> 6);
}

// Changes the planes in place and shrinks the tile's data area. Luminance is computed for the
// whole area before a pixel is written, because the detail term reads the row above, which would
// already hold lifted values. The block position of each column is also worked out once, ahead of
// the row loop.
error ReferenceDexApply(const QnDeXParam& dex, const Property* record, int32_t exposure, QnDexTile* tile) {
    // A missing tile or plane is reported before a missing preparation or record, so with both
    // absent the result is kQnErrNoSource.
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

    // The planes may differ in size; work stays within the part they share.
    const int32_t width = std::min({red->width, green->width, blue->width});
    const int32_t height = std::min({red->height, green->height, blue->height});
    QnRectT<int>& data = tile->dataRect;
    const int32_t left = std::max(data.left, 0), top = std::max(data.top, 0);
    const int32_t right = std::min(data.right, width), bottom = std::min(data.bottom, height);

    // Luminance weights by colour.
    const QnHvkCalibration& t = record->hvkCalibration;
    // Weights come by mosaic position and are summed by colour, then scaled to 128ths. With green,
    // red, blue, green and weights 10, 200, 3, 40, red has 200 of 253, which gives 25600 / 253 =
    // 101, green 25 and blue 1. Each division rounds down, so the three may add up to slightly
    // less than 128.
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
    // 300 steps of exposure are one power of two. At 300 the luminance is halved, at -300 doubled
    // and at -1500 multiplied by 32.
    const double x = std::pow(2.0, exposure / 300.0);
    const bool unitExposure = exposure == 0;  // x = 1: the division changes nothing

    // Two samples on each side stay untouched, the same border that Deflate(2) takes off at the
    // end. An area under five samples wide or high has no interior, and the pixel work is skipped.
    const int32_t rowFirst = top + 2, rowLast = bottom - 3;  // inclusive
    const int32_t colFirst = left + 2, colLast = right - 3;
    if (!neutral && rowFirst <= rowLast && colFirst <= colLast) {
        const int32_t areaWidth = right - left;
        std::vector<uint16_t> L;
        std::vector<int32_t> rows[4];
        // Block column, fraction and side of every column: the same for every row.
        std::vector<int32_t> colBlock, colFraction, colNear;
        // One spare node before the first block and two after the last: the half-block shift
        // reaches back to p - 1, and the fourth grid is read up to p + 2.
        const int32_t uFirst = FloorDiv(colFirst + tile->originX, b) - 1;
        const int32_t uLast = FloorDiv(colLast + tile->originX, b) + 2;
        try {
            // All memory is taken before a sample is changed, so running out of it leaves the
            // planes and the data area as they were.
            L.assign(static_cast<size_t>(areaWidth) * static_cast<size_t>(bottom - top), 0);
            for (auto& row : rows) row.assign(static_cast<size_t>(uLast - uFirst + 1), 0);
            const size_t columns = static_cast<size_t>(colLast - colFirst + 1);
            colBlock.resize(columns);
            colFraction.resize(columns);
            colNear.resize(columns);
        } catch (const std::bad_alloc&) {
            return kQnErrNoMemory;
        }
        // Takes plane coordinates within the data area. The pixel loop stays two samples inside,
        // so its four neighbours exist.
        auto lum = [&](int32_t px, int32_t py) -> int32_t {
            return L[static_cast<size_t>(py - top) * static_cast<size_t>(areaWidth) + static_cast<size_t>(px - left)];
        };

        for (int32_t py = top; py < bottom; ++py) {
            const uint16_t* r = red->Row(py);
            const uint16_t* g = green->Row(py);
            const uint16_t* bl = blue->Row(py);
            uint16_t* out = &L[static_cast<size_t>(py - top) * static_cast<size_t>(areaWidth)];
            for (int32_t px = left; px < right; ++px) {
                // The shift undoes the 128ths: weights 32, 64, 32 on the pixel 100, 200, 300 give
                // 25600 >> 7 = 200.
                const int32_t weighted = (wR * r[px] + wG * g[px] + wB * bl[px]) >> 7;
                const double scaled = unitExposure ? weighted : std::trunc(weighted / x);
                // Saturated rather than wrapped: a very bright pixel must not read as black.
                int32_t v = scaled >= 32767.0 ? 32767 : static_cast<int32_t>(scaled);
                if (v < 1) v = 0;
                out[px - left] = static_cast<uint16_t>(std::min(curves.ForwardLevel(v), 0xFFFF));
            }
        }

        for (int32_t px = colFirst; px <= colLast; ++px) {
            // The origin turns a tile column into an image column, so block borders fall at the
            // same image position in whichever tile the pixel lies.
            const int32_t X = px + tile->originX;
            const int32_t p = FloorDiv(X, b);
            const int32_t dx = X - p * b;
            const size_t i = static_cast<size_t>(px - colFirst);
            colBlock[i] = p;
            // The position within the block in 64ths. For b = 16 and X = 37 the block is 2, dx is
            // 5, the fraction is 20 and the pixel counts as in the first half.
            colFraction[i] = (64 * dx) / b;
            colNear[i] = dx <= b / 2 ? 1 : 0;
        }

        const std::vector<int16_t>& base = grids.baseTable;
        const std::vector<int16_t>& detail = grids.detailTable;
        const std::vector<int32_t>& weight = grids.weightTable;
        const int32_t lastEntry = static_cast<int32_t>(base.size()) - 1;
        // Held one short of the last weight, because the interpolation also reads entry k + 1.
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
            // The second and third grids have their nodes half a block, or 32/64, further on. In
            // the first half of a block the pixel lies between the previous node and this one: e =
            // 20 becomes 52. In the second half it lies between this node and the next: e = 40
            // becomes 8. At the middle both choices give the same value, so there is no seam.
            const int32_t eShift = near ? e + 32 : e - 32;
            PrepareRow(g2, q, q + 1, e, uFirst, &rows[0]);
            PrepareRow(g3, q - near, q - near + 1, eShift, uFirst, &rows[1]);
            // The third grid is read one row further on than the second, and the fourth one column
            // further on than the first. These offsets belong to the layout of the range grids and
            // have to stay in step with it.
            PrepareRow(g4, q - near + 1, q - near + 2, eShift, uFirst, &rows[2]);
            PrepareRow(g5, q, q + 1, e, uFirst, &rows[3]);
            // Interpolates along the row between two block columns. The rows already carry the
            // factor 64, and the shift removes the one added here, so the result is again 64 times
            // the node value.
            auto H = [&](int32_t g, int32_t c0, int32_t c1, int32_t fr) {
                const int32_t v0 = rows[g][static_cast<size_t>(c0 - uFirst)];
                const int32_t v1 = rows[g][static_cast<size_t>(c1 - uFirst)];
                return (64 * v0 + (v1 - v0) * fr) >> 6;
            };

            uint16_t* r = red->Row(py);
            uint16_t* g = green->Row(py);
            uint16_t* bl = blue->Row(py);
            for (int32_t px = colFirst; px <= colLast; ++px) {
                const size_t column = static_cast<size_t>(px - colFirst);
                const int32_t p = colBlock[column];
                const int32_t f = colFraction[column];
                const int32_t nearX = colNear[column];
                const int32_t fShift = nearX ? f + 32 : f - 32;
                // The local mean, in 64ths of a level: the average of two grids staggered by half
                // a block, which softens the block pattern of either one.
                const int32_t M = (H(0, p, p + 1, f) + H(1, p - nearX, p - nearX + 1, fShift)) / 2;
                const int32_t Rg = std::max(H(2, p - nearX, p - nearX + 1, fShift), H(3, p + 1, p + 2, f));
                // Rg is 64 times the local range, so the weight table has one entry for 8 levels
                // of range. A range of 100 gives Rg = 6400 and P = 51200, hence k = 12 and fr =
                // 800 - 768 = 32, halfway to entry 13.
                const int32_t P = 8 * std::max(Rg, 0);
                const int32_t k = std::min(P >> 12, lastWeight);
                // Once k is held at the end of the table, fr grows past 63 and the threshold goes
                // on along the slope of the last two entries.
                const int32_t fr = (P >> 6) - 64 * k;
                const int64_t w0 = weight[static_cast<size_t>(k)], w1 = weight[static_cast<size_t>(k) + 1];
                const int64_t threshold = w0 + (((w1 - w0) * fr) >> 6);

                const int32_t h = lum(px, py);
                // Four times the pixel less its neighbours: zero on flat areas and even slopes,
                // large on fine detail. It is scaled by 64 to match a.
                const int64_t D = 64 * (4 * h - (lum(px, py - 1) + lum(px, py + 1) + lum(px - 1, py) + lum(px + 1, py)));
                const int64_t a = 64 * int64_t{h} - M;
                const int64_t compressed = Compress(a, threshold, D);
                // This is the smoothed level under the pixel. With h = 100 and a mean of 90, a is
                // 640; a threshold of 5120 or more lets it through and the result is the mean, 90.
                // A threshold of 128 with D = 0 holds it to 128, and the result is 98, so the
                // level follows the pixel across strong edges.
                const int64_t outLevel = std::clamp<int64_t>((64 * int64_t{h} - compressed) >> 6, -32768, 32767);

                // Gain.
                const int64_t G = std::max<int64_t>(outLevel, 0);
                const int64_t F = h;
                // The product is a table position with 11 fraction bits: kk is the entry and tf
                // the way to the next one. With an index scale of 2048 each level has its own
                // entry.
                const int64_t T = G * indexScale;
                const int64_t kk = T >> 11;
                const int64_t tf = T & 2047;
                int64_t c, ed;
                if (kk < lastEntry) {
                    const size_t i = static_cast<size_t>(kk);
                    c = base[i] + ((tf * (base[i + 1] - base[i])) >> 11);
                    ed = detail[i] + (((detail[i + 1] - detail[i]) * tf) >> 11);
                } else {
                    // Past the end of the tables the last entries are held, since there is no next
                    // one to interpolate with.
                    c = base[static_cast<size_t>(lastEntry)];
                    ed = detail[static_cast<size_t>(lastEntry)];
                }
                // The gain saturates at 16 bits: a wrapped gain would darken the pixel it should lift.
                int64_t gainIn;
                // The smoothed level G chooses the curve values c and ed. The pixel's deviation F
                // - G is scaled by ed and added, and division by the pixel level turns the wanted
                // output into a gain.
                const int64_t divisor = F + divisorOffset;
                if (divisor == 0) {
                    gainIn = 256;
                } else if (divisor > 0) {
                    // The usual case in 32 bits: a non-negative numerator below 2^32.
                    const uint64_t numerator = static_cast<uint64_t>(std::max<int64_t>(0, 128 * c + ed * (F - G)));
                    gainIn = numerator <= 0xFFFFFFFFu
                                 ? std::min<uint32_t>(static_cast<uint32_t>(numerator) / static_cast<uint32_t>(divisor), 0xFFFF)
                                 : std::min<int64_t>(static_cast<int64_t>(numerator / static_cast<uint64_t>(divisor)), 0xFFFF);
                } else {
                    // The numerator is held at 0 or above and the divisor is negative, so the gain
                    // index comes out as 0.
                    gainIn = std::clamp<int64_t>(std::max<int64_t>(0, 128 * c + ed * (F - G)) / divisor, 0, 0xFFFF);
                }
                uint32_t gain = static_cast<uint32_t>(std::min(curves.GainToLinear(static_cast<int32_t>(gainIn)), 0xFFFF));
                // The maximum gain binds pixels darker than their surroundings; those at or above
                // the smoothed level keep what the curve gives.
                if (F < G && gain > limit) gain = limit;
                // A gain of 256 leaves a sample as it is. Gain and sample are both at most 65535
                // here, and 65535 * 65535 still fits in 32 unsigned bits.
                const uint32_t vr = gain * r[px], vg = gain * g[px], vb = gain * bl[px];
                // 4194304 is 16384 * 256, so a product below it shifts down to at most 16383 and
                // anything higher is held there. A sample of 60 with gain 512 becomes 30720 >> 8 =
                // 120.
                r[px] = static_cast<uint16_t>(vr < 4194304u ? vr >> 8 : 16383);
                g[px] = static_cast<uint16_t>(vg < 4194304u ? vg >> 8 : 16383);
                bl[px] = static_cast<uint16_t>(vb < 4194304u ? vb >> 8 : 16383);
            }
        }
    }
    // Applied even when the weights are zero or the area had no interior, so the caller's
    // rectangle shrinks the same way on each successful run.
    data.Deflate(2);
    return kQnOk;
}

// Random linear planes (a few samples at the top of the 16-bit range), the stage against the
// step-by-step form: equal samples for several exposures, filter weights, block sizes and tile
// origins (negative ones included).
TEST(QnTaskDex, PixelWorkEqualsTheStepByStepForm) {
    Prepared prepared;
    ASSERT_EQ(prepared.Prepare(), kQnOk);
    struct Case {
        // The divisor is 2 to the power exposure / 300, so the cases run from about 2.83 at 450
        // down to about 1/10000 at -4000, where the luminance saturates.
        int32_t exposure;
        uint8_t weights[4];
        int32_t blockDivisor, originX, originY;
        int16_t divisorOffset;
    };
    // Divisor offsets of 0 (black divides by 0: unit gain), positive and negative.
    const Case cases[] = {
        {0, {32, 32, 32, 32}, 1, 0, 0, 0},      {450, {32, 32, 32, 32}, 1, 37, 5, 12},
        {-300, {10, 200, 3, 40}, 2, -7, 13, 3}, {-1500, {32, 32, 32, 32}, 8, 100, -21, 0},
        {-4000, {255, 255, 255, 255}, 1, 3, 3, -5}, {125, {0, 64, 0, 1}, 1, -130, 64, 200},
    };
    uint32_t seed = 12345;
    // A fixed seed makes a failure repeatable. The low bits of a generator that wraps at 2^32
    // repeat after short periods, so the samples use the value shifted right by 8.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (const Case& c : cases) {
        // The weights change after the preparation, so they act on the luminance alone while the
        // grids stay the same for all cases.
        for (int k = 0; k < 4; ++k) prepared.record.hvkCalibration.t78F7[k] = c.weights[k];
        Rgb fast, reference;
        for (int p = 0; p < 3; ++p)
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x) {
                    // Of the 24 bits left, the low eight pick the wild case about once in 256
                    // samples and the upper sixteen then become the sample.
                    const uint32_t r = next() >> 8;
                    // Mostly smooth scene levels with noise; now and then a wild sample.
                    const uint16_t v = (r & 255) == 0 ? static_cast<uint16_t>(r >> 8)
                                                      : static_cast<uint16_t>(std::min<int32_t>(
                                                            16383, Level(x, y) * (1 + p) + static_cast<int32_t>(r % 97)));
                    fast.planes[p].Row(y)[x] = v;
                    reference.planes[p].Row(y)[x] = v;
                }
        const int32_t block = std::max(1, prepared.dex.fineBlockSize / c.blockDivisor);
        // Written into the state both forms read, so each sees the same tables.
        prepared.dex.state->grids->divisorOffset = c.divisorOffset;
        QnDexTile a = fast.Tile(block), b = reference.Tile(block);
        a.originX = b.originX = c.originX;
        a.originY = b.originY = c.originY;
        // Uneven edges keep the data area from lining up with blocks. Samples outside it and in
        // the border are compared too, so a write beyond the interior by one form alone would
        // show.
        a.dataRect = b.dataRect = QnRectT<int>(3, 1, kWidth - 1, kHeight - 4);
        ASSERT_EQ(QnDexApply(prepared.dex, &prepared.record, c.exposure, &a), kQnOk);
        ASSERT_EQ(ReferenceDexApply(prepared.dex, &prepared.record, c.exposure, &b), kQnOk);
        EXPECT_EQ(a.dataRect, b.dataRect);
        for (int p = 0; p < 3; ++p)
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x)
                    ASSERT_EQ(fast.At(p, x, y), reference.At(p, x, y))
                        << "exposure " << c.exposure << " plane " << p << " at " << x << "," << y;
    }
}

// The SSE2 form of the pixel loops against the scalar form, sample for sample, on random planes
// and on grids and tables far outside what an analysis gives: wild 16-bit grid nodes (the 32-bit
// bounds of the vector interpolation), weight tables with a slope at their end and weights near
// 2^31 (thresholds read beyond the table, held thresholds), extreme index scales and divisor
// offsets, a gain table with negative entries, and data widths that are not whole vectors.
TEST(QnTaskDex, VectorFormEqualsTheScalarForm) {
    struct Case {
        const char* name;
        // The processed width is right - left - 4. From 7 to 12 leaves one column, from 1 to 10
        // five.
        int32_t left, right, exposure, blockDivisor, originX;
        bool wildGrids;
        // 0 as prepared, 1 random up to 2^31 - 1 with a slope at the end, 2 all 0, 3 random below 256
        // (small thresholds: most differences are compressed, many by a whole ratio)
        int32_t weightMode;
        int32_t indexScale;  // 0: as prepared
        int16_t divisorOffset;
        bool negativeGains;
    };
    const Case cases[] = {
        {"prepared", 0, kWidth, 0, 1, 0, false, 0, 0, 0, false},
        {"narrow five", 7, 12, 150, 1, 3, false, 0, 0, 0, false},
        {"width one past a vector", 1, 10, -300, 2, -9, false, 0, 0, 12, false},
        {"small blocks", 2, kWidth - 3, 0, 8, 5, false, 0, 0, -4, false},
        {"wild grids", 0, kWidth - 1, 450, 1, 0, true, 0, 0, 0, false},
        {"wild weights", 3, kWidth - 2, 0, 1, 17, true, 1, 0, 0, false},
        {"no weights", 0, kWidth, 0, 2, 0, true, 2, 0, 0, false},
        {"small weights", 1, kWidth - 1, 0, 1, 2, false, 3, 0, 0, false},
        {"index scale 65536", 5, kWidth - 6, 0, 1, 0, false, 0, 65536, 3, false},
        {"index scale past 16 bits", 0, kWidth, 0, 1, 0, false, 0, 70000, 0, false},
        {"index scale 1", 0, 37, 0, 1, 0, false, 0, 1, -32768, false},
        {"negative gains", 0, kWidth, -1200, 1, 0, false, 0, 0, 32767, true},
    };
    uint32_t seed = 777;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (const Case& c : cases) {
        // Prepared anew for each case, because the changes below go into the grids and tables
        // themselves and would otherwise carry over.
        Prepared prepared;
        ASSERT_EQ(prepared.Prepare(), kQnOk);
        DeXGrids& grids = *prepared.dex.state->grids;
        if (c.wildGrids)
            for (QnPlanar& grid : grids.grid)
                for (int32_t y = 0; y < grid.height; ++y)
                    for (int32_t x = 0; x < grid.width; ++x) {
                        // A quarter of the nodes are extremes, 0 or 65535, so neighbouring nodes
                        // can differ by the full 16-bit range; the others are random.
                        const uint32_t r = next() >> 8;
                        grid.Row(y)[x] = (r & 3) == 0 ? static_cast<uint16_t>((r >> 4) & 1 ? 65535 : 0)
                                                      : static_cast<uint16_t>(r >> 6);
                    }
        if (c.weightMode == 1)
            for (auto& w : grids.weightTable) w = static_cast<int32_t>(next() >> 1);
        if (c.weightMode == 2) std::fill(grids.weightTable.begin(), grids.weightTable.end(), 0);
        if (c.weightMode == 3)
            for (auto& w : grids.weightTable) w = static_cast<int32_t>(next() >> 24);
        if (c.indexScale != 0) grids.indexScale = c.indexScale;
        grids.divisorOffset = c.divisorOffset;
        // Each third entry becomes minus its own index: 0, -3, -6 and so on.
        if (c.negativeGains)
            for (size_t i = 0; i < prepared.dex.state->curves->gain.size(); i += 3)
                prepared.dex.state->curves->gain[i] = -static_cast<int32_t>(i);
        Rgb vector, scalar;
        for (int p = 0; p < 3; ++p)
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x) {
                    const uint32_t r = next() >> 8;
                    // About one sample in 64 is wild. The others stay at or below 3604 * 3 + 210 =
                    // 11022.
                    const uint16_t v = (r & 63) == 0 ? static_cast<uint16_t>(r >> 8)
                                                     : static_cast<uint16_t>(Level(x, y) * (1 + p) + r % 211);
                    vector.planes[p].Row(y)[x] = scalar.planes[p].Row(y)[x] = v;
                }
        const int32_t block = std::max(1, prepared.dex.fineBlockSize / c.blockDivisor);
        QnDexTile a = vector.Tile(block), b = scalar.Tile(block);
        a.originX = b.originX = c.originX;
        a.dataRect = b.dataRect = QnRectT<int>(c.left, 0, c.right, kHeight);
        // The last argument chooses the form: true asks for the vector loops, false for the scalar
        // ones. Everything else is equal for both tiles.
        ASSERT_EQ(QnDexApply(prepared.dex, &prepared.record, c.exposure, &a, true), kQnOk) << c.name;
        ASSERT_EQ(QnDexApply(prepared.dex, &prepared.record, c.exposure, &b, false), kQnOk) << c.name;
        for (int p = 0; p < 3; ++p)
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x)
                    ASSERT_EQ(vector.At(p, x, y), scalar.At(p, x, y)) << c.name << " plane " << p << " at " << x << "," << y;
    }
}

TEST(QnTaskDex, LiftsShadowsWithinTheMaximumAndHoldsHighlights) {
    Prepared prepared;
    ASSERT_EQ(prepared.Prepare(), kQnOk);
    ASSERT_TRUE(prepared.dex.IsReady());
    // Gains are in 256ths, so the maximum of 8 appears as 2048.
    EXPECT_EQ(prepared.dex.state->grids->maxGainLimit, 8 * 256);
    Rgb rgb;
    QnDexTile tile = rgb.Tile(prepared.dex.fineBlockSize);
    ASSERT_EQ(QnDexApply(prepared.dex, &prepared.record, 0, &tile), kQnOk);
    EXPECT_EQ(tile.dataRect, QnRectT<int>(2, 2, kWidth - 2, kHeight - 2));

    double darkRatio = 0, brightRatio = 0;
    int darkCount = 0, brightCount = 0;
    for (int32_t y = 8; y < kHeight - 8; ++y) {
        for (int32_t x = 8; x < kWidth - 8; ++x) {
            if (x > kWidth / 2 - 24 && x < kWidth / 2 + 24) continue;  // keep away from the edge
            for (int c = 0; c < 3; ++c) {
                // The planes were changed in place, so the original level is computed again.
                const double ratio = static_cast<double>(rgb.At(c, x, y)) / Level(x, y);
                if (x < kWidth / 2) {
                    EXPECT_GT(ratio, 1.0) << x << "," << y;
                    // The limit itself, rounded down as the stage does: an original 60 may become
                    // at most 480.
                    EXPECT_LE(rgb.At(c, x, y), (Level(x, y) * 8 * 256) >> 8) << x << "," << y;
                    darkRatio += ratio;
                    ++darkCount;
                } else {
                    EXPECT_LE(ratio, 1.05) << x << "," << y;
                    EXPECT_GE(ratio, 0.8) << x << "," << y;
                    brightRatio += ratio;
                    ++brightCount;
                }
            }
        }
    }
    // Neither count is 0: columns 8 to 104 and 152 to 247 are left after the edge is skipped.
    darkRatio /= darkCount;
    brightRatio /= brightCount;
    EXPECT_GT(darkRatio, 2.0) << "the shadows are lifted";
    EXPECT_NEAR(brightRatio, 1.0, 0.05) << "the highlights are held";
}

TEST(QnTaskDex, ALowMaximumGainCapsTheShadows) {
    Prepared prepared;
    ASSERT_EQ(prepared.Prepare(), kQnOk);
    // The user's own parameter with a maximum gain of 2.
    HVKParameter p = prepared.hvk;
    p.userSet = 1;
    p.maximumGain = 2.0;
    ASSERT_EQ(prepared.dex.ApplyWith(p, prepared.record, 1), kQnOk);
    // 2.0 in 256ths; asserted before the pixel work, because the bounds below rest on it.
    ASSERT_EQ(prepared.dex.state->grids->maxGainLimit, 512);
    Rgb rgb;
    QnDexTile tile = rgb.Tile(prepared.dex.fineBlockSize);
    ASSERT_EQ(QnDexApply(prepared.dex, &prepared.record, 0, &tile), kQnOk);
    double highest = 0;
    for (int32_t y = 8; y < kHeight - 8; ++y)
        for (int32_t x = 8; x < kWidth / 2 - 24; ++x) {
            const double ratio = static_cast<double>(rgb.At(0, x, y)) / Level(x, y);
            EXPECT_GT(ratio, 1.0) << x << "," << y;
            highest = std::max(highest, ratio);
        }
    EXPECT_GT(highest, 1.8) << "the shadows reach the cap";
    EXPECT_LE(highest, 2.0 + 1.0 / kDark) << "one step of rounding above the cap at most";
}

TEST(QnTaskDex, BorderStaysAndOutputStaysIn14Bits) {
    Prepared prepared;
    ASSERT_EQ(prepared.Prepare(), kQnOk);
    Rgb rgb;
    // Saturated input at the top of the range.
    for (int32_t y = 40; y < 60; ++y)
        for (int32_t x = 20; x < 40; ++x) rgb.planes[1].Row(y)[x] = 16383;
    QnDexTile tile = rgb.Tile(prepared.dex.fineBlockSize);
    ASSERT_EQ(QnDexApply(prepared.dex, &prepared.record, 0, &tile), kQnOk);
    for (int c = 0; c < 3; ++c) {
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                EXPECT_LE(rgb.At(c, x, y), 16383);
                // Two samples wide, the part that the shrunken data area excludes; these must keep
                // their original values.
                const bool border = x < 2 || y < 2 || x >= kWidth - 2 || y >= kHeight - 2;
                if (border) {
                    ASSERT_EQ(rgb.At(c, x, y), c == 1 && x >= 20 && x < 40 && y >= 40 && y < 60 ? 16383 : Level(x, y));
                }
            }
    }
    EXPECT_EQ(rgb.At(1, 30, 50), 16383) << "a lifted saturated sample stays at the top";
}

TEST(QnTaskDex, StrongNegativeExposureKeepsBrightPixelsBright) {
    Prepared prepared;
    ASSERT_EQ(prepared.Prepare(), kQnOk);
    Rgb rgb;
    QnDexTile tile = rgb.Tile(prepared.dex.fineBlockSize);
    // x = 2^-5: the bright half's luminance is far beyond 32767 after the division.
    ASSERT_EQ(QnDexApply(prepared.dex, &prepared.record, -1500, &tile), kQnOk);
    // 3600 * 32 = 115200 is held at 32767. If it wrapped to a low or negative value the pixel
    // would be treated as dark; half its original level is the least accepted here.
    for (int32_t y = 8; y < kHeight - 8; ++y)
        for (int32_t x = kWidth / 2 + 24; x < kWidth - 8; ++x)
            ASSERT_GE(rgb.At(0, x, y), Level(x, y) / 2) << x << "," << y;
}

TEST(QnTaskDex, ZeroWeightsLeavePixelsAndMissingInputsFail) {
    Prepared prepared;
    ASSERT_EQ(prepared.Prepare(), kQnOk);
    Rgb rgb;
    // Zeroed in a copy, so that the prepared record still serves the checks below.
    Property noWeights = prepared.record;
    for (auto& w : noWeights.hvkCalibration.t78F7) w = 0;
    QnDexTile tile = rgb.Tile(prepared.dex.fineBlockSize);
    ASSERT_EQ(QnDexApply(prepared.dex, &noWeights, 0, &tile), kQnOk);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) ASSERT_EQ(rgb.At(0, x, y), Level(x, y));

    // A new tile restores the full data area after the previous call.
    tile = rgb.Tile(prepared.dex.fineBlockSize);
    EXPECT_EQ(QnDexApply(prepared.dex, nullptr, 0, &tile), kQnErrMissingObject);
    QnDeXParam unprepared;
    EXPECT_EQ(QnDexApply(unprepared, &prepared.record, 0, &tile), kQnErrMissingObject);
    // Clears the tile's pointer alone; the plane itself belongs to rgb.
    tile.planes[2] = nullptr;
    EXPECT_EQ(QnDexApply(prepared.dex, &prepared.record, 0, &tile), kQnErrNoSource);
}

TEST(QnTaskDex, HalfAndRoughScalesRunOnTheSameGrids) {
    Prepared prepared;
    ASSERT_EQ(prepared.Prepare(), kQnOk);
    for (int32_t divisor : {2, 8}) {
        Rgb rgb;
        // A reduced image has fewer pixels to a block, so the block size is divided by the same
        // factor while the grids remain those of the full size.
        QnDexTile tile = rgb.Tile(prepared.dex.fineBlockSize / divisor);
        ASSERT_EQ(QnDexApply(prepared.dex, &prepared.record, 0, &tile), kQnOk);
        for (int32_t y = 2; y < kHeight - 2; ++y)
            for (int32_t x = 2; x < kWidth - 2; ++x) ASSERT_LE(rgb.At(0, x, y), 16383);
    }
}

// Two half-size units over the same pixels, one of them with its planes widened unevenly around
// its region (as lens correction widens a tile's source), place the HVK grids alike: where both
// are processed they give the same pixels.
TEST(QnTaskDex, HalfSizeUnitsAgreeWhereverTheirPlanesLie) {
    Prepared prepared;
    auto parameter = std::make_unique<QnParameter>();
    ASSERT_EQ(parameter->BuildHvk(prepared.request), kQnOk);
    // Builds a unit over planeRect, runs the half-size stage on it and returns it. Samples are
    // filled by image position, not plane position, so two units hold equal input wherever they
    // overlap.
    auto unitOver = [&](const QnRectT<int>& planeRect, const QnRectT<int>& region) {
        auto unit = std::make_unique<QnWorkUnit>();
        auto* set = new QnPlanarSet();
        EXPECT_EQ(set->Allocate(kQnLayoutRGB, planeRect.Width(), planeRect.Height()), kQnOk);
        for (int32_t c = 0; c < 3; ++c)
            for (int32_t y = 0; y < planeRect.Height(); ++y)
                for (int32_t x = 0; x < planeRect.Width(); ++x)
                    set->GetPlane(c)->Row(y)[x] = static_cast<uint16_t>(Level(planeRect.left + x, planeRect.top + y));
        unit->SetPlanes(set);
        unit->planeRect = planeRect;
        unit->dataRect = QnRectT<int>(0, 0, planeRect.Width(), planeRect.Height());
        unit->region = region;
        // The unit gets a plain pointer; the parameter is kept by the test and must live through
        // the run.
        unit->parameter = parameter.get();
        std::unique_ptr<QnTask> task(QnCreateTaskDexHalf(nullptr, nullptr));
        EXPECT_EQ(task->Run(unit.get(), &prepared.request), kQnOk);
        return unit;
    };
    const auto whole = unitOver(QnRectT<int>(0, 0, kWidth, kHeight), QnRectT<int>(4, 4, kWidth - 4, kHeight - 4));
    // The planes reach 10 samples beyond the region on the left but 50 on the right, 4 above and 6
    // below. Placing the grids by the region, or as if it were centred in the planes, would shift
    // them against the other unit.
    const auto part = unitOver(QnRectT<int>(60, 20, 200, 110), QnRectT<int>(70, 24, 150, 104));
    int differing = 0;
    // The data area counts from the corner of the part's planes, at (60, 20) in the image. The
    // other unit's planes start at (0, 0), hence the + 60 and + 20.
    const QnRectT<int>& d = part->dataRect;
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t y = d.top; y < d.bottom; ++y)
            for (int32_t x = d.left; x < d.right; ++x)
                differing += part->planes->GetPlane(c)->Row(y)[x] != whole->planes->GetPlane(c)->Row(y + 20)[x + 60];
    EXPECT_EQ(differing, 0);
}

TEST(QnTaskDex, StagesCarryIdAndMarginAndRefuseUnitsWithoutPlanes) {
    for (QnStageKind kind : {QnStageKind::Dex, QnStageKind::DexHalf, QnStageKind::DexRough}) {
        std::unique_ptr<QnTask> task(QnGetStageInfo(kind).factory(nullptr, nullptr));
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->GetStageId(), 11);
        // The margin equals the two samples that the stage takes off each side of the data area.
        EXPECT_EQ(task->GetMargin(), 2);
        QnWorkUnit unit;
        QnDevelopRequest request;
        // Neither planes nor a preparation are present here, and the missing planes are what gets
        // reported.
        EXPECT_EQ(task->Run(&unit, &request), kQnErrNoSource);
        auto* set = new QnPlanarSet();
        ASSERT_EQ(set->Allocate(kQnLayoutRGB, 16, 16), kQnOk);
        unit.SetPlanes(set);
        // A unit without a prepared HVK fails instead of developing without it.
        EXPECT_EQ(task->Run(&unit, &request), kQnErrMissingObject);
    }
}

TEST(QnTaskDex, RunsOnTheDevelopmentParametersPreparation) {
    Prepared prepared;
    auto parameter = std::make_unique<QnParameter>();
    ASSERT_EQ(parameter->BuildHvk(prepared.request), kQnOk);
    ASSERT_NE(QnGetDeXParam(parameter.get()), nullptr);
    EXPECT_TRUE(QnGetDeXParam(parameter.get())->IsReady());

    QnWorkUnit unit;
    auto* set = new QnPlanarSet();
    ASSERT_EQ(set->Allocate(kQnLayoutRGB, kWidth, kHeight), kQnOk);
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) set->GetPlane(c)->Row(y)[x] = static_cast<uint16_t>(Level(x, y));
    unit.SetPlanes(set);
    unit.dataRect = QnRectT<int>(0, 0, kWidth, kHeight);
    // With the same rectangle for data, planes and region, the unit starts at the image's origin.
    unit.planeRect = unit.dataRect;
    unit.region = unit.dataRect;
    unit.parameter = parameter.get();
    std::unique_ptr<QnTask> task(QnCreateTaskDex(nullptr, nullptr));
    ASSERT_EQ(task->Run(&unit, &prepared.request), kQnOk);
    EXPECT_EQ(unit.dataRect, QnRectT<int>(2, 2, kWidth - 2, kHeight - 2));
    // Position (20, 60) lies in the dark half, where the stage must raise the level of 60.
    EXPECT_GT(unit.planes->GetPlane(1)->Row(60)[20], Level(20, 60));

    // Colour-filter weights that sum to 0 fail the preparation; the stage then refuses to run.
    for (auto& w : prepared.record.hvkCalibration.t78F7) w = 0;
    EXPECT_EQ(parameter->BuildHvk(prepared.request), kQnErrBadArgument);
    // The earlier successful preparation must not be used after a failed one; the stage reports a
    // missing object instead of working with old grids.
    EXPECT_EQ(task->Run(&unit, &prepared.request), kQnErrMissingObject);
    // Released with the parameter's other HVK state.
    parameter->ReleaseHvk();
    EXPECT_EQ(QnGetDeXParam(parameter.get()), nullptr);
}

}  // namespace
}  // namespace vexo_quenor
