#include "quenor/core/QnTaskTileDiv.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>
#include <vector>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnPrivateColorGamma.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnParallel.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnStageTable.h"
#include "quenor/core/QnTransaction.h"

namespace vexo_quenor {

namespace {

// Area edges beyond this are far outside any plane that can be allocated;
// clamping them keeps every conversion to int defined.
constexpr double kEdgeLimit = 1 << 30;

// Rows of the one-eighth picture below which another thread is not worth starting.
constexpr int64_t kRoughRowsPerPart = 64;

// The lens step walks every row and column of the area; an area this long
// could never be allocated as a plane, so the walk is not worth making.
constexpr double kLensWalkLimit = 1 << 20;

int ToEdge(double v) {
    if (!(v > -kEdgeLimit)) return static_cast<int>(-kEdgeLimit);
    if (!(v < kEdgeLimit)) return static_cast<int>(kEdgeLimit);
    return static_cast<int>(v);
}

// A plane whose samples can be read: a buffer that holds every row.
bool Readable(const QnPlanar* p) {
    return p != nullptr && p->buffer != nullptr && p->width > 0 && p->height > 0 &&
           p->stride >= 2 * static_cast<int64_t>(p->width) &&
           static_cast<int64_t>(p->stride) * p->height <= p->length;
}

// A new plane set of a layout and size, owned by the caller. 3 when the set
// itself cannot be made, the set's code when its planes cannot, 6 for an
// empty or impossible size.
error NewPlanes(int32_t layout, int64_t width, int64_t height, QnPlanarSet** out) {
    *out = nullptr;
    if (width <= 0 || height <= 0 || width > std::numeric_limits<int32_t>::max() ||
        height > std::numeric_limits<int32_t>::max())
        return kQnErrBadArgument;
    QnPlanarSet* set = new (std::nothrow) QnPlanarSet;
    if (set == nullptr) return kQnErrNoMemory;
    const error code = set->Allocate(layout, static_cast<int32_t>(width), static_cast<int32_t>(height));
    if (code != kQnOk) {
        delete set;
        return code;
    }
    *out = set;
    return kQnOk;
}

// The camera record of the request's picture style, or null.
const Property* StyleRecord(QnDevelopRequest* request) {
    if (request == nullptr || request->image == nullptr || request->userParameter == nullptr) return nullptr;
    return request->image->GetProperty(request->userParameter->ColorModeByNum);
}

// Linear interpolation of one radial table at position p (in table steps):
// the first entry at 0, the last beyond the table.
double RadialFactor(const double* table, int32_t count, double p) {
    if (!(p > 0.0)) return table[0];
    const double i = std::floor(p);
    if (i >= count - 1) return table[count - 1];
    const int32_t k = static_cast<int32_t>(i);
    return table[k] + (table[k + 1] - table[k]) * (p - i);
}

}  // namespace

QnCfaLayout QnGetCfaLayout(const int32_t cfa[4]) {
    QnCfaLayout layout;
    if (cfa != nullptr && cfa[0] == 0 && cfa[1] == 1 && cfa[2] == 1 && cfa[3] == 2) {
        layout.rggb = true;
        layout.red = 0;
        layout.green = 1;
        layout.blue = 3;
    }
    return layout;
}

int64_t QnClampKeepParity(int64_t index, int64_t size) {
    if (size <= 1) return 0;
    if (index < 0) return index & 1;
    if (index >= size) return ((index - (size - 1)) & 1) == 0 ? size - 1 : size - 2;
    return index;
}

int32_t QnMarginBeforeResampling(TileDevelopment* plan, int32_t totalMargin) {
    if (plan == nullptr) return 0;
    int32_t before = 0;
    for (int32_t i = 0; i < plan->GetStageCount(); ++i) {
        QnTask* stage = plan->stages[i];
        if (stage->GetStageId() == kQnStageGeometricTransformCorrection) return std::clamp(before, 0, totalMargin);
        before += stage->GetMargin();
    }
    return 0;
}

QnRectT<int> QnTileSourceArea(const QnRectT<int>& region, int32_t margin, const QnUserParameter& settings,
                              const QnTileFrame& frame, const QnRadialCorrection& radial, bool halfSize,
                              int32_t unmappedMargin) {
    unmappedMargin = std::clamp(unmappedMargin, 0, std::max(margin, 0));
    const int32_t mappedMargin = margin - unmappedMargin;
    double left = static_cast<double>(region.left) - mappedMargin;
    double top = static_cast<double>(region.top) - mappedMargin;
    double right = static_cast<double>(region.right) + mappedMargin;
    double bottom = static_cast<double>(region.bottom) + mappedMargin;
    const double cx = frame.centreX, cy = frame.centreY;

    // Rotation: the corners of the area mapped back into the source.
    if (settings.IsRotationOn()) {
        const double theta = settings.RotationAngle * std::numbers::pi / 180000.0;
        const double s = settings.GetRotationFitScale(frame.fitWidth, frame.fitHeight);
        const double c = std::cos(theta), sn = std::sin(theta);
        const double xs[2] = {left, right}, ys[2] = {top, bottom};
        double minX = std::numeric_limits<double>::infinity(), maxX = -minX;
        double minY = minX, maxY = -minX;
        for (double x : xs) {
            for (double y : ys) {
                const double dx = std::trunc(x - cx), dy = std::trunc(y - cy);
                const double mx = (dx * c + dy * sn) * s + cx;
                const double my = (dy * c - dx * sn) * s + cy;
                minX = std::min(minX, mx);
                maxX = std::max(maxX, mx);
                minY = std::min(minY, my);
                maxY = std::max(maxY, my);
            }
        }
        // One more sample on every side: the corner offsets are truncated
        // toward the centre, and the bilinear sample of the last position
        // reads the column and row after it, which the exclusive corner
        // covers only when the picture is not shrunk to fit.
        left = ToEdge(std::floor(minX) - 1);
        top = ToEdge(std::floor(minY) - 1);
        right = ToEdge(std::ceil(maxX) + 1);
        bottom = ToEdge(std::ceil(maxY) + 1);
    }

    // Lens correction pushes every edge point outward by its radial factor.
    // Without at least two profile points there is no step to sample the
    // tables at: no correction, as the geometry stage does.
    const bool lensOn = settings.IsDistortionCorrectionOn() || settings.IsAberrationCorrectionOn();
    const int32_t n = radial.count;
    const bool tables = n >= 2 && radial.factors[0] != nullptr && radial.factors[1] != nullptr &&
                        radial.factors[2] != nullptr;
    const double step = tables ? std::sqrt(cx * cx + cy * cy) / (n - 1) : 0.0;
    if (lensOn && tables && step > 0.0 && std::isfinite(step) && right - left <= kLensWalkLimit &&
        bottom - top <= kLensWalkLimit) {
        const double f = radial.fitScale;
        const double midX = std::trunc((left + right) / 2), midY = std::trunc((top + bottom) / 2);
        double newLeft = midX, newRight = midX, newTop = midY, newBottom = midY;
        for (double y = top; y < bottom; y += 1.0) {
            const double pl = std::hypot(left - cx, y - cy) / step;
            const double pr = std::hypot(right - cx, y - cy) / step;
            for (int k = 0; k < 3; ++k) {
                newLeft = std::min(newLeft, RadialFactor(radial.factors[k], n, pl) * (left - cx) * f + cx - 1);
                newRight = std::max(newRight, RadialFactor(radial.factors[k], n, pr) * (right - cx) * f + cx + 1);
            }
        }
        for (double x = left; x < right; x += 1.0) {
            const double pt = std::hypot(x - cx, top - cy) / step;
            const double pb = std::hypot(x - cx, bottom - cy) / step;
            for (int k = 0; k < 3; ++k) {
                newTop = std::min(newTop, RadialFactor(radial.factors[k], n, pt) * (top - cy) * f + cy - 1);
                newBottom = std::max(newBottom, RadialFactor(radial.factors[k], n, pb) * (bottom - cy) * f + cy + 1);
            }
        }
        left = ToEdge(std::floor(newLeft));
        right = ToEdge(std::ceil(newRight));
        top = ToEdge(std::floor(newTop));
        bottom = ToEdge(std::ceil(newBottom));
    }

    // The border the stages before the resampling consume, in source samples.
    left -= unmappedMargin;
    top -= unmappedMargin;
    right += unmappedMargin;
    bottom += unmappedMargin;

    // Whole filter cells: left and top down to even; right and bottom up to
    // even (full size) or made odd (half size).
    QnRectT<int> area(ToEdge(left), ToEdge(top), ToEdge(right), ToEdge(bottom));
    area.left &= ~1;
    area.top &= ~1;
    if (halfSize) {
        area.right |= 1;
        area.bottom |= 1;
    } else {
        area.right = (area.right + 1) & ~1;
        area.bottom = (area.bottom + 1) & ~1;
    }
    return area;
}

// ---------------------------------------------------------------------------
// Full quality

QnTaskTileDiv::QnTaskTileDiv(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageTileDiv, 0) {}

QnTaskTileDiv::~QnTaskTileDiv() = default;

QnRectT<int> QnTaskTileDiv::SourceArea(const QnWorkUnit& unit, QnDevelopRequest& request) const {
    const int32_t margin = plan != nullptr ? plan->GetTotalMargin() : remainingMargin;
    QnTileFrame frame;
    frame.fitWidth = request.image->GetWidth();
    frame.fitHeight = request.image->GetHeight();
    frame.centreX = frame.fitWidth / 2.0;
    frame.centreY = frame.fitHeight / 2.0;
    return QnTileSourceArea(unit.region, margin, *request.userParameter, frame, QnGetRadialCorrection(unit.parameter),
                            false, QnMarginBeforeResampling(plan, margin));
}

error QnTaskTileDiv::Run(QnWorkUnit* unit, QnDevelopRequest* request) {
    if (unit == nullptr || !Readable(unit->source)) return kQnErrNoSource;
    if (request == nullptr || request->image == nullptr || request->userParameter == nullptr)
        return kQnErrMissingObject;
    IQnImage& image = *request->image;
    const QnPlanar& raw = *unit->source;

    const QnRectT<int> area = SourceArea(*unit, *request);
    const int64_t width = static_cast<int64_t>(area.right) - area.left;
    const int64_t height = static_cast<int64_t>(area.bottom) - area.top;
    QnPlanarSet* set = nullptr;
    const error code = NewPlanes(kQnLayoutRaw, width, height, &set);
    if (code != kQnOk) return code;
    QnPlanar& out = *set->GetPlane(0);

    // The developed image starts at the active area's origin; areas that
    // reach past the raw plane repeat its edge samples of the same colour.
    const QnRectT<int> origin = image.GetImageRect(-1);
    const int64_t x0 = static_cast<int64_t>(origin.left) + area.left;
    const int64_t y0 = static_cast<int64_t>(origin.top) + area.top;
    const int64_t inBegin = std::clamp<int64_t>(-x0, 0, width);
    const int64_t inEnd = std::clamp<int64_t>(raw.width - x0, inBegin, width);
    for (int64_t j = 0; j < height; ++j) {
        const int64_t y = QnClampKeepParity(y0 + j, raw.height);
        uint16_t* dst = out.Row(static_cast<int32_t>(j));
        const uint16_t* src = raw.Row(static_cast<int32_t>(y));
        if (inEnd > inBegin)
            std::memcpy(dst + inBegin, src + x0 + inBegin, static_cast<size_t>(inEnd - inBegin) * sizeof(uint16_t));
        for (int64_t i = 0; i < inBegin; ++i) dst[i] = src[QnClampKeepParity(x0 + i, raw.width)];
        for (int64_t i = inEnd; i < width; ++i) dst[i] = src[QnClampKeepParity(x0 + i, raw.width)];
    }

    unit->SetPlanes(set);
    unit->planeRect = area;
    unit->dataRect = QnRectT<int>(0, 0, static_cast<int>(width), static_cast<int>(height));
    if (transaction != nullptr && request->releaseSource != 0) {
        // The lowest raw row a unit's copy reads: rows above the plane repeat its first two.
        transaction->SourceCopied(unit, [&](const QnWorkUnit& other) {
            const int64_t top = int64_t{origin.top} + SourceArea(other, *request).top;
            return std::clamp<int64_t>(top, 0, std::max<int32_t>(raw.height - 2, 0));
        });
    }
    return kQnOk;
}

QnTask* QnCreateTaskTileDiv(QnTransaction* transaction, TileDevelopment* plan) {
    return new QnTaskTileDiv(transaction, plan);
}

// ---------------------------------------------------------------------------
// Half size

QnTaskTileDivHalf::QnTaskTileDivHalf(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageTileDiv, 0) {}

QnTaskTileDivHalf::~QnTaskTileDivHalf() = default;

error QnTaskTileDivHalf::Run(QnWorkUnit* unit, QnDevelopRequest* request) {
    if (unit == nullptr || !Readable(unit->source)) return kQnErrMissingObject;
    const Property* record = StyleRecord(request);
    if (record == nullptr) return kQnErrMissingObject;
    IQnImage& image = *request->image;
    const QnPlanar& raw = *unit->source;

    const int32_t fullWidth = image.GetWidth(), fullHeight = image.GetHeight();
    QnTileFrame frame;
    frame.fitWidth = fullWidth / 2;
    frame.fitHeight = fullHeight / 2;
    frame.centreX = fullWidth * 0.25;
    frame.centreY = fullHeight * 0.25;
    const QnRectT<int> area = QnTileSourceArea(unit->region, remainingMargin, *request->userParameter, frame,
                                               QnGetRadialCorrection(unit->parameter), true,
                                               QnMarginBeforeResampling(plan, remainingMargin));
    const int64_t width = static_cast<int64_t>(area.right) - area.left;
    const int64_t height = static_cast<int64_t>(area.bottom) - area.top;
    QnPlanarSet* set = nullptr;
    error code = NewPlanes(kQnLayoutRGB, width, height, &set);
    if (code != kQnOk) return code;

    const QnRectT<int> origin = image.GetImageRect(-1);
    const bool rggb = QnGetCfaLayout(record->cfaPattern).rggb;
    // Each output sample bins one 2 x 2 cell whose first column and row stay
    // inside the plane, on the cell's own parity.
    const int64_t W = raw.width, H = raw.height;
    try {
        std::vector<int64_t> c0(static_cast<size_t>(width)), c1(static_cast<size_t>(width));
        for (int64_t i = 0; i < width; ++i) {
            const int64_t x = QnClampKeepParity(origin.left + 2 * (area.left + i), std::max<int64_t>(W - 1, 2));
            c0[static_cast<size_t>(i)] = QnClampKeepParity(x, W);
            c1[static_cast<size_t>(i)] = QnClampKeepParity(x + 1, W);
        }
        QnPlanar& red = *set->GetPlane(0);
        QnPlanar& green = *set->GetPlane(1);
        QnPlanar& blue = *set->GetPlane(2);
        for (int64_t j = 0; j < height; ++j) {
            const int64_t y = QnClampKeepParity(origin.top + 2 * (area.top + j), std::max<int64_t>(H - 1, 2));
            const uint16_t* row0 = raw.Row(static_cast<int32_t>(QnClampKeepParity(y, H)));
            const uint16_t* row1 = raw.Row(static_cast<int32_t>(QnClampKeepParity(y + 1, H)));
            uint16_t* r = red.Row(static_cast<int32_t>(j));
            uint16_t* g = green.Row(static_cast<int32_t>(j));
            uint16_t* b = blue.Row(static_cast<int32_t>(j));
            for (int64_t i = 0; i < width; ++i) {
                const int64_t a = c0[static_cast<size_t>(i)], e = c1[static_cast<size_t>(i)];
                if (rggb) {
                    r[i] = row0[a];
                    g[i] = static_cast<uint16_t>((row0[e] + row1[a]) >> 1);
                    b[i] = row1[e];
                } else {
                    r[i] = row0[e];
                    g[i] = static_cast<uint16_t>((row0[a] + row1[e]) >> 1);
                    b[i] = row1[a];
                }
            }
        }
    } catch (const std::bad_alloc&) {
        delete set;
        return kQnErrNoMemory;
    }

    unit->SetPlanes(set);
    unit->planeRect = area;
    unit->dataRect = QnRectT<int>(0, 0, static_cast<int>(width), static_cast<int>(height));
    return kQnOk;
}

QnTask* QnCreateTaskTileDivHalf(QnTransaction* transaction, TileDevelopment* plan) {
    return new QnTaskTileDivHalf(transaction, plan);
}

// ---------------------------------------------------------------------------
// One eighth

QnTaskTileDivRough::QnTaskTileDivRough(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageTileDiv, 0) {}

QnTaskTileDivRough::~QnTaskTileDivRough() = default;

error QnTaskTileDivRough::Run(QnWorkUnit* unit, QnDevelopRequest* request) {
    if (unit == nullptr || !Readable(unit->source)) return kQnErrMissingObject;
    const Property* record = StyleRecord(request);
    if (record == nullptr) return kQnErrMissingObject;
    IQnImage& image = *request->image;
    const QnPlanar& raw = *unit->source;

    // The unit's region of the one-eighth picture, widened by the margin of
    // the stages after this one, and by what a turn or the lens correction
    // pulls in from beyond it: a tile then reads the samples the whole picture
    // would have there.
    const int32_t a = remainingMargin;
    const QnRectT<int>& region = unit->region;
    QnRectT<int> area(region.left - a, region.top - a, region.right + a, region.bottom + a);
    const QnUserParameter& settings = *request->userParameter;
    if (settings.IsRotationOn() || settings.IsDistortionCorrectionOn() || settings.IsAberrationCorrectionOn()) {
        const int32_t before = QnMarginBeforeResampling(plan, a);
        // The resampling turns about the middle of the whole picture's output,
        // its own margin and those after it included.
        const int64_t grow = a - before;
        const int64_t pictureWidth = unit->pictureSize.width > 0 ? unit->pictureSize.width : region.Width();
        const int64_t pictureHeight = unit->pictureSize.height > 0 ? unit->pictureSize.height : region.Height();
        QnTileFrame frame;
        frame.fitWidth = image.GetWidth();
        frame.fitHeight = image.GetHeight();
        frame.centreX = 0.5 * static_cast<double>(pictureWidth + 2 * grow);
        frame.centreY = 0.5 * static_cast<double>(pictureHeight + 2 * grow);
        area = QnTileSourceArea(region, a, settings, frame, QnGetRadialCorrection(unit->parameter), false, before);
    }
    const int64_t width = int64_t{area.right} - area.left, height = int64_t{area.bottom} - area.top;
    const int64_t planeLeft = area.left, planeTop = area.top;
    QnPlanarSet* set = nullptr;
    const error code = NewPlanes(kQnLayoutRGB, width, height, &set);
    if (code != kQnOk) return code;

    const QnRectT<int> origin = image.GetImageRect(-1);
    const int64_t bx = origin.left & ~int64_t{1}, by = origin.top & ~int64_t{1};
    const bool rggb = QnGetCfaLayout(record->cfaPattern).rggb;
    const int64_t redOffset = rggb ? 0 : 1, otherOffset = rggb ? 1 : 0;
    const int64_t W = raw.width, H = raw.height;

    // The four columns (or rows) of one filter position that a block reads:
    // the block is kept inside the plane on its own parity, so an edge block
    // never mixes colours.
    auto taps = [](int64_t start, int64_t size, int64_t* out) {
        const int64_t s = QnClampKeepParity(start, std::max<int64_t>(size - 6, 2));
        for (int k = 0; k < 4; ++k) out[k] = QnClampKeepParity(s + 2 * k, size);
    };
    try {
        std::vector<int64_t> redCols(static_cast<size_t>(4 * width)), otherCols(static_cast<size_t>(4 * width));
        for (int64_t i = 0; i < width; ++i) {
            taps(bx + redOffset + 8 * (planeLeft + i), W, &redCols[static_cast<size_t>(4 * i)]);
            taps(bx + otherOffset + 8 * (planeLeft + i), W, &otherCols[static_cast<size_t>(4 * i)]);
        }
        auto average = [&raw](const int64_t* rows, const int64_t* cols) {
            uint32_t sum = 0;
            for (int l = 0; l < 4; ++l) {
                const uint16_t* row = raw.Row(static_cast<int32_t>(rows[l]));
                sum += row[cols[0]] + row[cols[1]] + row[cols[2]] + row[cols[3]];
            }
            return static_cast<uint16_t>(sum >> 4);
        };
        QnPlanar& red = *set->GetPlane(0);
        QnPlanar& green = *set->GetPlane(1);
        QnPlanar& blue = *set->GetPlane(2);
        // The one-eighth picture is the first thing the display waits for, and while its single
        // unit runs the other executors have nothing to do: its rows, each read from raw rows
        // of its own, are shared out between threads.
        const int32_t parts =
            static_cast<int32_t>(std::clamp<int64_t>(height / kRoughRowsPerPart, 1, QnParallelParts()));
        QnRunParts(parts, [&](int32_t part) {
            int64_t first = 0, end = 0;
            QnPartRange(height, parts, part, &first, &end);
            for (int64_t j = first; j < end; ++j) {
                const int64_t y = by + 8 * (planeTop + j);
                int64_t rows0[4], rows1[4];
                taps(y, H, rows0);
                taps(y + 1, H, rows1);
                uint16_t* r = red.Row(static_cast<int32_t>(j));
                uint16_t* g = green.Row(static_cast<int32_t>(j));
                uint16_t* b = blue.Row(static_cast<int32_t>(j));
                for (int64_t i = 0; i < width; ++i) {
                    const int64_t* rc = &redCols[static_cast<size_t>(4 * i)];
                    const int64_t* oc = &otherCols[static_cast<size_t>(4 * i)];
                    r[i] = average(rows0, rc);
                    g[i] = average(rows0, oc);
                    b[i] = average(rows1, oc);
                }
            }
        });
    } catch (const std::bad_alloc&) {
        delete set;
        return kQnErrNoMemory;
    }

    unit->SetPlanes(set);
    unit->planeRect = QnRectT<int>(static_cast<int>(planeLeft), static_cast<int>(planeTop),
                                   static_cast<int>(planeLeft + width), static_cast<int>(planeTop + height));
    unit->dataRect = QnRectT<int>(0, 0, static_cast<int>(width), static_cast<int>(height));
    return kQnOk;
}

QnTask* QnCreateTaskTileDivRough(QnTransaction* transaction, TileDevelopment* plan) {
    return new QnTaskTileDivRough(transaction, plan);
}

// ---------------------------------------------------------------------------
// JPEG and TIFF

QnTaskTileDivNonRAW::QnTaskTileDivNonRAW(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageTileDiv, 0) {}

QnTaskTileDivNonRAW::~QnTaskTileDivNonRAW() = default;

error QnTaskTileDivNonRAW::Run(QnWorkUnit* unit, QnDevelopRequest* request) {
    if (unit == nullptr || !Readable(unit->source)) return kQnErrMissingObject;
    if (request == nullptr || request->image == nullptr) return kQnErrMissingObject;
    IQnImage& image = *request->image;
    const QnPlanar& source = *unit->source;

    const QnRectT<int>& region = unit->region;
    QnPlanarSet* set = nullptr;
    const error code = NewPlanes(kQnLayoutRGB, region.Width(), region.Height(), &set);
    if (code != kQnOk) return code;

    // The decoded picture holds interleaved red, green and blue samples; only
    // the part of the region it covers is converted (the rest stays 0).
    const int64_t pixels = source.width / 3;
    const int64_t x0 = std::clamp<int64_t>(region.left, 0, pixels);
    const int64_t y0 = std::clamp<int64_t>(region.top, 0, source.height);
    const int64_t columns = std::min<int64_t>(region.Width(), pixels - x0);
    const int64_t rows = std::min<int64_t>(region.Height(), source.height - y0);
    if (columns > 0 && rows > 0) {
        const uint16_t* first = source.Row(static_cast<int32_t>(y0)) + 3 * x0;
        QnPrivateColorGamma& gamma = QnPrivateColorGamma::Instance();
        QnPlanar* p0 = set->GetPlane(0);
        QnPlanar* p1 = set->GetPlane(1);
        QnPlanar* p2 = set->GetPlane(2);
        const int cw = static_cast<int>(columns), ch = static_cast<int>(rows);
        switch (image.GetColorSpace()) {
            case kQnColorSpaceUncalibrated:
                gamma.AdobeImageToPlanes(first, cw, ch, source.stride, p0, p1, p2);
                break;
            case kQnColorSpaceAdobeRGB:
                gamma.ThirdImageToPlanes(first, cw, ch, source.stride, p0, p1, p2);
                break;
            default:
                gamma.SrgbImageToPlanes(first, cw, ch, source.stride, p0, p1, p2);
                break;
        }
    }

    const QnRectT<int> rect = image.GetImageRect(-1);
    unit->SetPlanes(set);
    unit->planeRect = rect;
    unit->dataRect = rect;
    return kQnOk;
}

QnTask* QnCreateTaskTileDivNonRAW(QnTransaction* transaction, TileDevelopment* plan) {
    return new QnTaskTileDivNonRAW(transaction, plan);
}

}  // namespace vexo_quenor
