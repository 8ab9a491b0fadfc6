#include "quenor/stages/QnGeometricCorrection.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnPlanar.h"

namespace vexo_quenor {

namespace {

// Profile units: distortion in 1/16384, aberration in 1/2097152 (both
// relative to a factor of 1).
constexpr double kDistortionUnit = 16384.0;
constexpr double kAberrationUnit = 2097152.0;
// Thousandths of a degree to radians.
constexpr double kRadiansPerMilliDegree = 1.7453292519943296e-05;

bool IsPositiveFinite(double v) { return v > 0.0 && std::isfinite(v); }

double Interpolate(const double* a, int32_t i, double t) {
    return a[i] == a[i + 1] ? a[i] : a[i] + (a[i + 1] - a[i]) * t;
}

// Largest of gx's candidates: the factor at every point along one edge of
// the frame (k runs along the edge from its middle to the corner) times the
// half size across it.
double LargestAlongEdge(const QnCurveBlock& block, double along, double across, double step) {
    double largest = -std::numeric_limits<double>::infinity();
    for (double k = 0.0; k < along; k += 1.0) {
        const double radius = std::sqrt((along - k) * (along - k) + across * across) / step;
        largest = std::max(largest, block.LargestFactorAt(radius) * across);
    }
    return largest;
}

// Where a position falls between the samples of one source plane: the two
// columns and rows to read and their weights. Positions are held to the
// valid rectangle first, so nothing outside it is read and a position on or
// beyond its last row or column takes that row or column.
struct Tap {
    int32_t xa, xb, ya, yb;
    double wl, wr, wt, wb;  // left, right, top, bottom weights
};

// One axis of a tap for image position p on a plane whose sample 0 lies at
// image position origin, its valid samples being first .. end - 1. The whole
// and fractional parts are taken in image coordinates, where they are exact;
// subtracting the origin first would round differently for units that start
// at different places, and overlapping units would then disagree.
inline void TapAxis(double p, int32_t origin, int32_t first, int32_t end, int32_t* a, int32_t* b, double* wNear,
                    double* wFar) {
    const double low = static_cast<double>(origin) + first;
    const double high = static_cast<double>(origin) + (end - 1);
    if (!(p >= low)) p = low;  // also catches NaN
    if (!(p <= high)) p = high;
    const double whole = std::floor(p);
    const double fraction = p - whole;
    *a = static_cast<int32_t>(static_cast<int64_t>(whole) - origin);
    *b = std::min(*a + 1, end - 1);
    *wFar = fraction;
    *wNear = 1.0 - fraction;
}

inline Tap MakeTap(double x, double y, QnPointT<int> origin, const QnRectT<int>& valid) {
    Tap t;
    TapAxis(x, origin.x, valid.left, valid.right, &t.xa, &t.xb, &t.wl, &t.wr);
    TapAxis(y, origin.y, valid.top, valid.bottom, &t.ya, &t.yb, &t.wt, &t.wb);
    return t;
}

inline uint16_t Sample(const QnPlanar& plane, const Tap& t) {
    const uint16_t* top = plane.Row(t.ya);
    const uint16_t* bottom = plane.Row(t.yb);
    const double v = (t.wr * bottom[t.xb] + t.wl * bottom[t.xa]) * t.wb + (t.wr * top[t.xb] + t.wl * top[t.xa]) * t.wt;
    if (!(v > 0.0)) return 0;
    if (v >= 65535.0) return 65535;
    return static_cast<uint16_t>(v);
}

}  // namespace

void QnCurveBlock::Reset() {
    count = 0;
    red.reset();
    green.reset();
    blue.reset();
    fitScale = 1.0;
}

double QnCurveBlock::LargestFactorAt(double x) const {
    if (count <= 0 || !red || !green || !blue) return 1.0;
    if (!(x > 0.0)) return std::max({red[0], green[0], blue[0]});
    const double segment = std::ceil(x) - 1.0;  // i with i < x <= i + 1
    if (segment > count - 2) {
        const int32_t last = count - 1;
        return std::max({red[last], green[last], blue[last]});
    }
    const int32_t i = static_cast<int32_t>(segment);
    const double t = x - i;
    return std::max({Interpolate(red.get(), i, t), Interpolate(green.get(), i, t), Interpolate(blue.get(), i, t)});
}

error QnBuildCurveBlock(QnCurveBlock* block, const Property* record, const QnUserParameter* settings,
                        IQnImage* image) {
    if (block == nullptr) return kQnErrMissingObject;
    block->Reset();
    if (record == nullptr || settings == nullptr) return kQnOk;
    const int32_t n = record->lensPointCount;
    if (n <= 0) return kQnOk;

    std::unique_ptr<double[]> red(new (std::nothrow) double[static_cast<size_t>(n)]);
    std::unique_ptr<double[]> green(new (std::nothrow) double[static_cast<size_t>(n)]);
    std::unique_ptr<double[]> blue(new (std::nothrow) double[static_cast<size_t>(n)]);
    if (!red || !green || !blue) return kQnErrNoMemory;

    const bool distortion = settings->IsDistortionCorrectionOn() && record->lensDistortion != nullptr;
    const bool aberration = settings->IsAberrationCorrectionOn();
    for (int32_t i = 0; i < n; ++i) {
        const double c = distortion ? record->lensDistortion[i] / kDistortionUnit + 1.0 : 1.0;
        double r = 1.0, b = 1.0;
        if (aberration && record->lensRedAberration != nullptr) r = record->lensRedAberration[i] / kAberrationUnit + 1.0;
        if (aberration && record->lensBlueAberration != nullptr)
            b = record->lensBlueAberration[i] / kAberrationUnit + 1.0;
        green[i] = c;
        red[i] = r * c;
        blue[i] = b * c;
    }
    block->count = n;
    block->red = std::move(red);
    block->green = std::move(green);
    block->blue = std::move(blue);

    // The fit scale: shrink so that the most enlarged point of any frame
    // edge lands back on the edge. Needs a step between points and a frame.
    if (n < 2 || image == nullptr) return kQnOk;
    const int32_t width = image->GetWidth();
    const int32_t height = image->GetHeight();
    if (width <= 0 || height <= 0) return kQnOk;
    const double hx = width / 2.0;
    const double hy = height / 2.0;
    const double step = std::sqrt(hx * hx + hy * hy) / (n - 1);
    const double gx = LargestAlongEdge(*block, hy, hx, step);
    const double gy = LargestAlongEdge(*block, hx, hy, step);
    const double scale = std::min(hx / gx, hy / gy);
    // A profile whose factors reach zero or below has no meaningful fit.
    block->fitScale = IsPositiveFinite(scale) ? scale : 1.0;
    return kQnOk;
}

error QnParameter::BuildCurveBlock(const QnDevelopRequest& request) {
    return QnBuildCurveBlock(&curveBlock, property, userParameter, request.image);
}

QnGeometrySettings QnMakeGeometrySettings(const QnUserParameter& user, int32_t quality, int32_t imageWidth,
                                          int32_t imageHeight, int32_t outputWidth, int32_t outputHeight,
                                          const QnCurveBlock* curves) {
    QnGeometrySettings s;
    if (quality == kQnQualityRough) {
        s.centreX = 0.5 * outputWidth;
        s.centreY = 0.5 * outputHeight;
    } else if (quality == kQnQualityHalf) {
        s.centreX = 0.25 * imageWidth;
        s.centreY = 0.25 * imageHeight;
    } else {
        s.centreX = 0.5 * imageWidth;
        s.centreY = 0.5 * imageHeight;
    }

    if (user.IsRotationOn()) {
        const double theta = user.RotationAngle * kRadiansPerMilliDegree;
        const double k = user.GetRotationFitScale(imageWidth, imageHeight);
        s.rotate = true;
        s.co = std::cos(theta);
        s.si = std::sin(-theta);
        s.rotationScale = IsPositiveFinite(k) ? k : 1.0;
    }

    // Without a usable profile the radial factors are all 1: no radial step.
    if ((user.IsDistortionCorrectionOn() || user.IsAberrationCorrectionOn()) && curves != nullptr &&
        curves->IsUsable()) {
        const double step = std::sqrt(s.centreX * s.centreX + s.centreY * s.centreY) / (curves->count - 1);
        if (IsPositiveFinite(step) && IsPositiveFinite(curves->fitScale)) {
            s.curves = curves;
            s.radialStep = step;
            s.fitScale = curves->fitScale;
        }
    }
    return s;
}

void QnResampleGeometry(const QnGeometrySettings& settings, const QnPlanar* const source[3],
                        QnPointT<int> sourceOrigin, const QnRectT<int>& sourceValid, QnPlanar* const destination[3],
                        QnPointT<int> outputOrigin, int32_t firstRow, int32_t endRow) {
    const int32_t width = std::min({destination[0]->width, destination[1]->width, destination[2]->width});
    const double cx = settings.centreX, cy = settings.centreY;
    const double k = settings.rotationScale;
    const QnCurveBlock* curves = settings.curves;
    const double u = settings.radialStep;
    const double perStep = curves != nullptr ? 1.0 / u : 0.0;
    const double fit = settings.fitScale;
    const int32_t lastSegment = curves != nullptr ? curves->count - 2 : 0;

    for (int32_t row = firstRow; row < endRow; ++row) {
        uint16_t* out[3] = {destination[0]->Row(row), destination[1]->Row(row), destination[2]->Row(row)};
        const double y = static_cast<double>(outputOrigin.y) + row;
        for (int32_t column = 0; column < width; ++column) {
            const double x = static_cast<double>(outputOrigin.x) + column;
            double X = x, Y = y;
            if (settings.rotate) {
                const double dx = x - cx, dy = y - cy;
                X = (dx * settings.co - dy * settings.si) * k + cx;
                Y = (dx * settings.si + dy * settings.co) * k + cy;
            }
            const double d = curves != nullptr ? std::sqrt((cx - X) * (cx - X) + (cy - Y) * (cy - Y)) : 0.0;
            if (curves == nullptr || d == 0.0) {
                // One position for all three planes (the centre itself stays put).
                const Tap tap = MakeTap(X, Y, sourceOrigin, sourceValid);
                for (int c = 0; c < 3; ++c) out[c][column] = Sample(*source[c], tap);
                continue;
            }
            // One distance and one segment serve all three planes.
            // Segment i with i u < d <= (i + 1) u, the last one beyond the table.
            const double position = d * perStep;
            int32_t i = lastSegment;
            if (position <= lastSegment) {
                i = static_cast<int32_t>(position);
                if (i == position) --i;
                if (i < 0) i = 0;
            }
            const double t = position - i;
            const double* tables[3] = {curves->red.get(), curves->green.get(), curves->blue.get()};
            for (int c = 0; c < 3; ++c) {
                const double* a = tables[c];
                const double f = (a[i] + (a[i + 1] - a[i]) * t) * fit;
                const Tap tap = MakeTap(cx + (X - cx) * f, cy + (Y - cy) * f, sourceOrigin, sourceValid);
                out[c][column] = Sample(*source[c], tap);
            }
        }
    }
}

}  // namespace vexo_quenor
