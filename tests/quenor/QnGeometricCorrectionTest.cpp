#include "quenor/stages/QnGeometricCorrection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "tests/quenor/QnFakeImage.h"
#include "tests/support/KpxReferenceCamera.h"
#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnTransaction.h"
#include "quenor/stages/QnTaskGeometricTransformCorrection.h"

namespace vexo_quenor {
namespace {

constexpr int kW = 200;  // image size; centre (100, 80) at full quality
constexpr int kH = 160;

// Sample value of plane c at image position (x, y): linear in the position,
// so bilinear sampling reproduces it up to the truncation to an integer.
using Pattern = std::function<int(int c, int x, int y)>;
int Linear(int c, int x, int y) { return 1000 + (3 + c) * x + (5 - c) * y; }

// A unit whose three planes cover `planeRect` (image coordinates) filled
// by the pattern, with the whole plane valid unless told otherwise.
struct Fixture {
    testing::QnFakeImage image{kW, kH};
    QnUserParameter user;
    QnDevelopRequest request;
    QnWorkUnit unit;
    QnTaskGeometricTransformCorrection stage{nullptr, nullptr};

    Fixture(const QnRectT<int>& region, const QnRectT<int>& planeRect, const Pattern& pattern = Linear,
            int32_t quality = kQnQualityFull) {
        request.image = &image;
        request.userParameter = &user;
        request.mode = kQnKindRaw | quality;
        unit.region = region;
        unit.planeRect = planeRect;
        auto* set = new QnPlanarSet;
        EXPECT_EQ(set->Allocate(kQnLayoutRGB, planeRect.Width(), planeRect.Height()), kQnOk);
        for (int c = 0; c < 3; ++c)
            for (int j = 0; j < planeRect.Height(); ++j)
                for (int i = 0; i < planeRect.Width(); ++i)
                    set->GetPlane(c)->Row(j)[i] = uint16_t(pattern(c, planeRect.left + i, planeRect.top + j));
        unit.SetPlanes(set);
        unit.dataRect = QnRectT<int>(0, 0, planeRect.Width(), planeRect.Height());
    }

    // Output sample of plane c at image position (x, y).
    int At(int c, int x, int y) const {
        return unit.planes->GetPlane(c)->Row(y - unit.planeRect.top)[x - unit.planeRect.left];
    }
};

// A record with a lens profile of n points.
void SetProfile(Property* record, const std::vector<int16_t>& distortion, const std::vector<int16_t>& red,
                const std::vector<int16_t>& blue) {
    const int n = int(distortion.size());
    auto* d = new int16_t[n];
    auto* r = new int16_t[n];
    auto* b = new int16_t[n];
    for (int i = 0; i < n; ++i) d[i] = distortion[i], r[i] = red[i], b[i] = blue[i];
    record->SetLensProfile(n, d, n, r, b, n);
}

// The resampling written out step by step, every step in double
// precision: the stage must stay within one level of it.
// Where a position falls between the samples of one source plane: the two
// columns and rows to read and their weights. Positions are held to the
// valid rectangle first, so nothing outside it is read and a position on or
// beyond its last row or column takes that row or column.
struct Tap {
    int32_t xa, xb, ya, yb;
    double wl, wr, wt, wb;  // left, right, top, bottom weights
};

inline Tap MakeTap(double p, double q, const QnRectT<int>& valid) {
    const double lastX = valid.right - 1;
    const double lastY = valid.bottom - 1;
    if (!(p >= valid.left)) p = valid.left;  // also catches NaN
    if (!(p <= lastX)) p = lastX;
    if (!(q >= valid.top)) q = valid.top;
    if (!(q <= lastY)) q = lastY;
    Tap t;
    // Both are at least 0 now (the valid rectangle lies on the plane), so
    // truncation is the floor.
    t.xa = static_cast<int32_t>(p);
    t.ya = static_cast<int32_t>(q);
    t.xb = std::min(t.xa + 1, valid.right - 1);
    t.yb = std::min(t.ya + 1, valid.bottom - 1);
    t.wr = p - t.xa;
    t.wl = (t.xa + 1) - p;
    t.wb = q - t.ya;
    t.wt = (t.ya + 1) - q;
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

// A position with no tap inside the picture's extent.
bool WhollyOutside(const QnGeometrySettings& s, double p, double q) {
    return p <= s.sourceLeft - 1 || p >= s.sourceRight || q <= s.sourceTop - 1 || q >= s.sourceBottom;
}

void ReferenceResample(const QnGeometrySettings& settings, const QnPlanar* const source[3],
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
                const Tap tap = MakeTap(X - sourceOrigin.x, Y - sourceOrigin.y, sourceValid);
                const bool black = WhollyOutside(settings, X, Y);
                for (int c = 0; c < 3; ++c) out[c][column] = black ? 0 : Sample(*source[c], tap);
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
                const Tap tap = MakeTap(cx + (X - cx) * f - sourceOrigin.x, cy + (Y - cy) * f - sourceOrigin.y,
                                        sourceValid);
                out[c][column] =
                    WhollyOutside(settings, cx + (X - cx) * f, cy + (Y - cy) * f) ? 0 : Sample(*source[c], tap);
            }
        }
    }
}

// The same with the whole and fractional parts of each position taken in
// image coordinates (so that units starting at different places agree): the
// stage must give exactly these samples.
uint16_t ImageSample(const QnPlanar& plane, double x, double y, QnPointT<int> origin, const QnRectT<int>& valid) {
    auto axis = [](double p, int32_t o, int32_t first, int32_t end, int32_t* a, int32_t* b, double* wNear,
                   double* wFar) {
        const double low = static_cast<double>(o) + first, high = static_cast<double>(o) + (end - 1);
        if (!(p >= low)) p = low;
        if (!(p <= high)) p = high;
        const double whole = std::floor(p), fraction = p - whole;
        *a = static_cast<int32_t>(static_cast<int64_t>(whole) - o);
        *b = std::min(*a + 1, end - 1);
        *wFar = fraction;
        *wNear = 1.0 - fraction;
    };
    int32_t xa, xb, ya, yb;
    double wl, wr, wt, wb;
    axis(x, origin.x, valid.left, valid.right, &xa, &xb, &wl, &wr);
    axis(y, origin.y, valid.top, valid.bottom, &ya, &yb, &wt, &wb);
    const uint16_t* top = plane.Row(ya);
    const uint16_t* bottom = plane.Row(yb);
    const double v = (wr * bottom[xb] + wl * bottom[xa]) * wb + (wr * top[xb] + wl * top[xa]) * wt;
    if (!(v > 0.0)) return 0;
    if (v >= 65535.0) return 65535;
    return static_cast<uint16_t>(v);
}

void ImageReferenceResample(const QnGeometrySettings& settings, const QnPlanar* const source[3],
                            QnPointT<int> sourceOrigin, const QnRectT<int>& sourceValid,
                            QnPlanar* const destination[3], QnPointT<int> outputOrigin, int32_t endRow) {
    const int32_t width = destination[0]->width;
    const double cx = settings.centreX, cy = settings.centreY, k = settings.rotationScale;
    const QnCurveBlock* curves = settings.curves;
    for (int32_t row = 0; row < endRow; ++row) {
        const double y = static_cast<double>(outputOrigin.y) + row;
        for (int32_t column = 0; column < width; ++column) {
            const double x = static_cast<double>(outputOrigin.x) + column;
            double X = x, Y = y;
            if (settings.rotate) {
                const double dx = x - cx, dy = y - cy;
                X = (dx * settings.co - dy * settings.si) * k + cx;
                Y = (dx * settings.si + dy * settings.co) * k + cy;
            }
            if (curves == nullptr) {
                for (int c = 0; c < 3; ++c)
                    destination[c]->Row(row)[column] =
                        WhollyOutside(settings, X, Y) ? 0 : ImageSample(*source[c], X, Y, sourceOrigin, sourceValid);
                continue;
            }
            const double position = std::sqrt((cx - X) * (cx - X) + (cy - Y) * (cy - Y)) * (1.0 / settings.radialStep);
            const int32_t last = curves->count - 2;
            int32_t i = last;
            if (position <= last) {
                i = static_cast<int32_t>(position);
                if (i == position) --i;
                if (i < 0) i = 0;
            }
            const double t = position - i;
            const double* tables[3] = {curves->red.get(), curves->green.get(), curves->blue.get()};
            for (int c = 0; c < 3; ++c) {
                const double* a = tables[c];
                const double f = (a[i] + (a[i + 1] - a[i]) * t) * settings.fitScale;
                const double p = cx + (X - cx) * f, q = cy + (Y - cy) * f;
                destination[c]->Row(row)[column] =
                    WhollyOutside(settings, p, q) ? 0 : ImageSample(*source[c], p, q, sourceOrigin, sourceValid);
            }
        }
    }
}

// The stage's resampling (both paths) against the step-by-step forms, on a
// source whose valid area is smaller than its planes and an output that
// reaches beyond it, with widths that leave a tail of 1 to 3 pixels for the
// scalar path: rotation alone, lens alone and both. Both paths give exactly
// the samples of the form that takes whole and fractional parts in image
// coordinates; against the form that takes them in plane coordinates a
// sample can move by one level (only where a blend lands within a hair of a
// whole level), never further and without bias.
TEST(QnGeometricCorrection, ResamplingEqualsTheStepByStepForm) {
    testing::QnFakeImage image(kW, kH);
    Property record;
    SetProfile(&record, {0, 300, 900, 1800, 3200, 5000}, {0, 8000, 20000, -9000, 4000, 30000},
               {0, -6000, -15000, 12000, -30000, 7000});
    struct Case {
        bool rotate, lens;
        int32_t angle;
        int outWidth;
    };
    const Case cases[] = {{true, false, 3500, 181}, {false, true, 0, 182}, {true, true, -12345, 183}, {true, true, 90000, 180}};
    const QnRectT<int> planeRect(10, 5, 190, 150);
    uint32_t seed = 99;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    QnPlanarSet source;
    ASSERT_EQ(source.Allocate(kQnLayoutRGB, planeRect.Width(), planeRect.Height()), kQnOk);
    for (int c = 0; c < 3; ++c)
        for (int j = 0; j < planeRect.Height(); ++j)
            for (int i = 0; i < planeRect.Width(); ++i) {
                const uint32_t r = next() >> 8;
                // Texture over the whole 16-bit range, with smooth stretches.
                source.GetPlane(c)->Row(j)[i] = uint16_t((r & 7) == 0 ? r : (i * 311 + j * 127 + c * 4000) & 0xFFFF);
            }
    const QnPlanar* src[3] = {source.GetPlane(0), source.GetPlane(1), source.GetPlane(2)};
    // A wide valid area, and ones a single column or row wide (whose reads
    // have no neighbour pair).
    const QnRectT<int> valids[] = {QnRectT<int>(3, 2, planeRect.Width() - 4, planeRect.Height() - 1),
                                   QnRectT<int>(50, 2, 51, planeRect.Height() - 1), QnRectT<int>(3, 70, 150, 71)};
    for (const QnRectT<int>& valid : valids) {
        for (const Case& k : cases) {
            QnUserParameter user;
            user.RotationEnable = k.rotate ? 1 : 0;
            user.RotationAngle = k.angle;
            user.DistortionCorrection = k.lens ? 1 : 0;
            user.AberrationCorrection = k.lens ? 1 : 0;
            QnCurveBlock curves;
            ASSERT_EQ(QnBuildCurveBlock(&curves, &record, &user, &image), kQnOk);
            const int h = 150;
            const QnGeometrySettings settings =
                QnMakeGeometrySettings(user, kQnQualityFull, kW, kH, k.outWidth, h, &curves);
            ASSERT_EQ(settings.curves != nullptr, k.lens);
            QnPlanarSet outs[4];
            QnPlanar* dst[4][3];
            for (int o = 0; o < 4; ++o) {
                ASSERT_EQ(outs[o].Allocate(kQnLayoutRGB, k.outWidth, h), kQnOk);
                for (int c = 0; c < 3; ++c) dst[o][c] = outs[o].GetPlane(c);
            }
            // Planes inside the image, and planes that start left of and above it
            // (whole parts below 0 are floored, not truncated).
            const bool inside = (&valid - valids + k.outWidth) % 2 == 0;
            const QnPointT<int> origin = inside ? QnPointT<int>{planeRect.left, planeRect.top} : QnPointT<int>{-37, -20};
            const QnPointT<int> outOrigin{-5, -3};
            ReferenceResample(settings, src, origin, valid, dst[0], outOrigin, 0, h);
            QnResampleGeometry(settings, src, origin, valid, dst[1], outOrigin, 0, h, false, false);
            QnResampleGeometry(settings, src, origin, valid, dst[2], outOrigin, 0, h, true, false);
            ImageReferenceResample(settings, src, origin, valid, dst[3], outOrigin, h);
            int64_t differing = 0, bias = 0;
            for (int c = 0; c < 3; ++c)
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < k.outWidth; ++x) {
                        const int expected = dst[0][c]->Row(y)[x];
                        const int scalar = dst[1][c]->Row(y)[x];
                        ASSERT_EQ(dst[2][c]->Row(y)[x], scalar) << "vector and scalar paths at " << x << "," << y;
                        ASSERT_EQ(scalar, dst[3][c]->Row(y)[x]) << "image-coordinate form at " << x << "," << y;
                        ASSERT_LE(std::abs(scalar - expected), 1) << "plane " << c << " at " << x << "," << y;
                        differing += scalar != expected;
                        bias += scalar - expected;
                    }
            const int64_t samples = int64_t{3} * h * k.outWidth;
            EXPECT_LT(differing * 50, samples) << "under 2% of the samples move by a level";
            EXPECT_LE(std::abs(bias) * 200, samples) << "and not all the same way";
        }
    }
}


// The single-precision lens correction against the double form, with the
// reference camera's lens profile on a 6000 x 4000 picture: units at the
// centre, along the edges and in the corners (where positions reach furthest
// from the centre and where outputs reach beyond the picture, as a crop's or
// a tile's margins do), at every quality, without and with a turn by an angle
// (which keeps to the double form), on a scene of smooth ramps, noise and
// edges of up to 16383 levels between neighbours. Every sample stays within
// one level of the double form; the unit's width (how its row falls into
// groups of four) changes nothing.
TEST(QnGeometricCorrection, SinglePrecisionLensStaysWithinALevelOfTheDoubleForm) {
    const fixture::KpxCalibration camera = fixture::ReferenceCalibration();
    Property record;
    SetProfile(&record, camera.lensDistortion, camera.lensRedAberration, camera.lensBlueAberration);
    constexpr int kWidth = 6000, kHeight = 4000;
    testing::QnFakeImage image(kWidth, kHeight);
    auto scene = [](int c, int x, int y) {
        uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 2246822519u ^ uint32_t(c) * 3266489917u;
        h ^= h >> 15;
        const int ramp = (x * (5 + c) + y * 3) % 8000;
        const int step = ((x / 7 + y / 5 + c) & 1) * 8000;  // edges of 8000, with the noise up to 16383
        return std::min(16383, ramp + step + int(h % 384));
    };
    struct Quality {
        int32_t quality, width, height;  // the picture at that quality
    };
    const Quality qualities[] = {{kQnQualityFull, kWidth, kHeight},
                                 {kQnQualityHalf, kWidth / 2, kHeight / 2},
                                 {kQnQualityRough, kWidth / 8, kHeight / 8}};
    const int32_t angles[] = {0, 90000, -2500};
    int64_t samples = 0, moved = 0;
    for (const Quality& q : qualities)
        for (int32_t angle : angles) {
            QnUserParameter user;
            user.RotationEnable = angle != 0;
            user.RotationAngle = angle;
            user.DistortionCorrection = 1;
            user.AberrationCorrection = 1;
            QnCurveBlock curves;
            ASSERT_EQ(QnBuildCurveBlock(&curves, &record, &user, &image), kQnOk);
            const QnGeometrySettings settings =
                QnMakeGeometrySettings(user, q.quality, kWidth, kHeight, q.width, q.height, &curves);
            ASSERT_NE(settings.curves, nullptr);
            // Units: the corners, the middle of each edge and the centre, each
            // reaching 6 samples beyond the picture where it touches an edge.
            const int uw = std::min(q.width, 61), uh = std::min(q.height, 23);
            for (int gy = 0; gy < 3; ++gy)
                for (int gx = 0; gx < 3; ++gx) {
                    const int left = gx == 0 ? -6 : gx == 1 ? q.width / 2 - uw / 2 : q.width + 6 - uw;
                    const int top = gy == 0 ? -6 : gy == 1 ? q.height / 2 - uh / 2 : q.height + 6 - uh;
                    // The source: the unit grown by what the correction can move.
                    const int pad = 8 + std::max(q.width, q.height) / 30;
                    const QnRectT<int> planeRect(std::max(left - pad, 0), std::max(top - pad, 0),
                                                 std::min(left + uw + pad, q.width), std::min(top + uh + pad, q.height));
                    QnPlanarSet source;
                    ASSERT_EQ(source.Allocate(kQnLayoutRGB, planeRect.Width(), planeRect.Height()), kQnOk);
                    for (int c = 0; c < 3; ++c)
                        for (int j = 0; j < planeRect.Height(); ++j)
                            for (int i = 0; i < planeRect.Width(); ++i)
                                source.GetPlane(c)->Row(j)[i] = uint16_t(scene(c, planeRect.left + i, planeRect.top + j));
                    const QnPlanar* src[3] = {source.GetPlane(0), source.GetPlane(1), source.GetPlane(2)};
                    const QnRectT<int> valid(0, 0, planeRect.Width(), planeRect.Height());
                    // The same unit whole and narrower by one to three columns.
                    for (int trim = 0; trim < 4; ++trim) {
                        const int w = uw - trim;
                        QnPlanarSet exact, single;
                        ASSERT_EQ(exact.Allocate(kQnLayoutRGB, w, uh), kQnOk);
                        ASSERT_EQ(single.Allocate(kQnLayoutRGB, w, uh), kQnOk);
                        QnPlanar* e[3] = {exact.GetPlane(0), exact.GetPlane(1), exact.GetPlane(2)};
                        QnPlanar* f[3] = {single.GetPlane(0), single.GetPlane(1), single.GetPlane(2)};
                        const QnPointT<int> origin{planeRect.left, planeRect.top}, out{left, top};
                        QnResampleGeometry(settings, src, origin, valid, e, out, 0, uh, true, false);
                        QnResampleGeometry(settings, src, origin, valid, f, out, 0, uh, true, true);
                        for (int c = 0; c < 3; ++c)
                            for (int y = 0; y < uh; ++y)
                                for (int x = 0; x < w; ++x) {
                                    const int d = std::abs(int(f[c]->Row(y)[x]) - int(e[c]->Row(y)[x]));
                                    ASSERT_LE(d, 1) << "quality " << q.quality << " angle " << angle << " plane " << c
                                                    << " at " << left + x << "," << top + y;
                                    ++samples;
                                    moved += d;
                                }
                    }
                }
        }
    // The single-precision path ran (its samples are not all the double
    // form's), and moves very few samples.
    EXPECT_GT(moved, 0);
    EXPECT_LT(moved * 100, samples);
}

// Wide rows go eight pixels at a time where the processor allows it, narrow ones four at a
// time: a pixel's samples are the same either way, inside the picture, near its bounds and
// beyond them (rows of five columns never fill a group of eight).
TEST(QnGeometricCorrection, SinglePrecisionSamplesDoNotDependOnTheRowsWidth) {
    const fixture::KpxCalibration camera = fixture::ReferenceCalibration();
    Property record;
    SetProfile(&record, camera.lensDistortion, camera.lensRedAberration, camera.lensBlueAberration);
    constexpr int kWidth = 6000, kHeight = 4000;
    testing::QnFakeImage image(kWidth, kHeight);
    QnUserParameter user;
    user.DistortionCorrection = 1;
    user.AberrationCorrection = 1;
    QnCurveBlock curves;
    ASSERT_EQ(QnBuildCurveBlock(&curves, &record, &user, &image), kQnOk);
    const QnGeometrySettings settings =
        QnMakeGeometrySettings(user, kQnQualityFull, kWidth, kHeight, kWidth, kHeight, &curves);
    ASSERT_NE(settings.curves, nullptr);
    constexpr int kUnitWidth = 85, kUnitHeight = 9, kNarrow = 5;
    // Left edge (reaching beyond the picture), the centre, and the right edge.
    const int lefts[] = {-6, kWidth / 2 - kUnitWidth / 2, kWidth + 6 - kUnitWidth};
    int64_t lit = 0;
    for (const int left : lefts) {
        const int top = kHeight / 2 - 3;
        const int pad = 8 + kWidth / 30;
        const QnRectT<int> planeRect(std::max(left - pad, 0), top - pad, std::min(left + kUnitWidth + pad, kWidth),
                                     top + kUnitHeight + pad);
        QnPlanarSet source;
        ASSERT_EQ(source.Allocate(kQnLayoutRGB, planeRect.Width(), planeRect.Height()), kQnOk);
        for (int c = 0; c < 3; ++c)
            for (int j = 0; j < planeRect.Height(); ++j)
                for (int i = 0; i < planeRect.Width(); ++i) {
                    uint32_t h = uint32_t(planeRect.left + i) * 2654435761u ^ uint32_t(planeRect.top + j) * 2246822519u ^
                                 uint32_t(c) * 3266489917u;
                    h ^= h >> 15;
                    source.GetPlane(c)->Row(j)[i] = uint16_t(h % 16384);
                }
        const QnPlanar* src[3] = {source.GetPlane(0), source.GetPlane(1), source.GetPlane(2)};
        const QnRectT<int> valid(0, 0, planeRect.Width(), planeRect.Height());
        const QnPointT<int> origin{planeRect.left, planeRect.top};
        QnPlanarSet wide;
        ASSERT_EQ(wide.Allocate(kQnLayoutRGB, kUnitWidth, kUnitHeight), kQnOk);
        QnPlanar* w[3] = {wide.GetPlane(0), wide.GetPlane(1), wide.GetPlane(2)};
        QnResampleGeometry(settings, src, origin, valid, w, QnPointT<int>{left, top}, 0, kUnitHeight, true, true);
        for (int first = 0; first < kUnitWidth; first += kNarrow) {
            QnPlanarSet narrow;
            ASSERT_EQ(narrow.Allocate(kQnLayoutRGB, kNarrow, kUnitHeight), kQnOk);
            QnPlanar* n[3] = {narrow.GetPlane(0), narrow.GetPlane(1), narrow.GetPlane(2)};
            QnResampleGeometry(settings, src, origin, valid, n, QnPointT<int>{left + first, top}, 0, kUnitHeight,
                               true, true);
            for (int c = 0; c < 3; ++c)
                for (int y = 0; y < kUnitHeight; ++y)
                    for (int x = 0; x < kNarrow; ++x) {
                        ASSERT_EQ(w[c]->Row(y)[first + x], n[c]->Row(y)[x])
                            << "plane " << c << " at " << left + first + x << "," << top + y;
                        lit += n[c]->Row(y)[x] != 0;
                    }
        }
    }
    EXPECT_GT(lit, 0);
}

TEST(QnGeometricCorrection, RotationZeroIsTheIdentityAndTheNewPlanesCarryTheMargins) {
    const QnRectT<int> region(40, 30, 120, 100);
    Fixture f(region, QnRectT<int>(30, 20, 130, 110));
    f.stage.SetRemainingMargin(5);
    f.user.RotationEnable = 1;
    f.user.RotationAngle = 0;
    ASSERT_EQ(f.stage.Run(&f.unit, &f.request), kQnOk);

    // Output: the region grown by the remaining margin and the stage's own.
    EXPECT_EQ(f.unit.planeRect.left, 33);
    EXPECT_EQ(f.unit.planeRect.top, 23);
    EXPECT_EQ(f.unit.planeRect.right, 127);
    EXPECT_EQ(f.unit.planeRect.bottom, 107);
    EXPECT_EQ(f.unit.dataRect.left, 2);
    EXPECT_EQ(f.unit.dataRect.top, 2);
    EXPECT_EQ(f.unit.dataRect.right, 94 - 2);
    EXPECT_EQ(f.unit.dataRect.bottom, 84 - 2);
    EXPECT_EQ(f.unit.planes->layout, kQnLayoutRGB);
    for (int c = 0; c < 3; ++c)
        for (int y = 23; y < 107; ++y)
            for (int x = 33; x < 127; ++x) ASSERT_EQ(f.At(c, x, y), Linear(c, x, y)) << c << ' ' << x << ' ' << y;
}

// Output positions beyond the valid source take its nearest edge, and the
// last row and column are sampled like any other.
TEST(QnGeometricCorrection, BorderRowsAndColumnsAreSampledAndNothingOutsideTheValidAreaIsRead) {
    const QnRectT<int> region(40, 30, 60, 44);
    // The planes cover exactly the output (region grown by 2): the identity
    // reaches the last row and column.
    Fixture exact(region, QnRectT<int>(38, 28, 62, 46));
    exact.user.RotationEnable = 1;
    ASSERT_EQ(exact.stage.Run(&exact.unit, &exact.request), kQnOk);
    for (int c = 0; c < 3; ++c) {
        for (int y = 28; y < 46; ++y) EXPECT_EQ(exact.At(c, 61, y), Linear(c, 61, y));
        for (int x = 38; x < 62; ++x) EXPECT_EQ(exact.At(c, x, 45), Linear(c, x, 45));
    }

    // Valid only inside (2, 2, w - 2, h - 2) of the planes; the ring around
    // holds a value the pattern never produces, and the output asks for 6
    // more pixels on every side than the valid part has.
    const QnRectT<int> plane(36, 26, 64, 48);
    Fixture ringed(region, plane, [&](int c, int x, int y) {
        const bool inside = x >= 38 && x < 62 && y >= 28 && y < 46;
        return inside ? Linear(c, x, y) : 65535;
    });
    ringed.unit.dataRect = QnRectT<int>(2, 2, plane.Width() - 2, plane.Height() - 2);
    ringed.stage.SetRemainingMargin(6);
    ringed.user.RotationEnable = 1;
    ringed.user.RotationAngle = 1500;  // a small turn: every output position is sampled
    ASSERT_EQ(ringed.stage.Run(&ringed.unit, &ringed.request), kQnOk);
    const QnRectT<int>& out = ringed.unit.planeRect;
    EXPECT_EQ(out.left, 32);
    EXPECT_EQ(out.bottom, 52);
    for (int c = 0; c < 3; ++c)
        for (int y = out.top; y < out.bottom; ++y)
            for (int x = out.left; x < out.right; ++x) {
                const int v = ringed.At(c, x, y);
                ASSERT_NE(v, 0) << "blacked out at " << x << ' ' << y;
                ASSERT_GE(v, Linear(c, 38, 28)) << x << ' ' << y;
                ASSERT_LE(v, Linear(c, 61, 45)) << x << ' ' << y;
            }
    // A corner far outside takes the valid corner sample.
    EXPECT_EQ(ringed.At(1, 32, 22), Linear(1, 38, 28));
}

// The rows of one call shared out between threads (as the one-eighth picture's are) give the
// samples of the call on one thread, on every path, with and without a turn, whatever the
// number of parts (more parts than rows included).
TEST(QnGeometricCorrection, RowsSharedOutBetweenThreadsGiveTheSameSamples) {
    const fixture::KpxCalibration camera = fixture::ReferenceCalibration();
    Property record;
    SetProfile(&record, camera.lensDistortion, camera.lensRedAberration, camera.lensBlueAberration);
    testing::QnFakeImage image(6000, 4000);
    constexpr int kWidth = 750, kHeight = 500;  // the one-eighth picture
    QnPlanarSet source;
    ASSERT_EQ(source.Allocate(kQnLayoutRGB, kWidth, kHeight), kQnOk);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                source.GetPlane(c)->Row(y)[x] = uint16_t((x * (7 + c) + y * 13 + ((x / 5 + y / 3) & 1) * 5000) % 16384);
    const QnPlanar* src[3] = {source.GetPlane(0), source.GetPlane(1), source.GetPlane(2)};
    const QnRectT<int> valid(0, 0, kWidth, kHeight);
    // A unit reaching past the picture's top-left corner and into its middle.
    const int uw = 301, uh = 203;
    const QnPointT<int> out{-4, -3};
    for (const int32_t angle : {0, -2500}) {
        QnUserParameter user;
        user.RotationEnable = angle != 0;
        user.RotationAngle = angle;
        user.DistortionCorrection = 1;
        user.AberrationCorrection = 1;
        QnCurveBlock curves;
        ASSERT_EQ(QnBuildCurveBlock(&curves, &record, &user, &image), kQnOk);
        const QnGeometrySettings settings =
            QnMakeGeometrySettings(user, kQnQualityRough, 6000, 4000, kWidth, kHeight, &curves);
        for (const auto& [vector, single] : {std::pair{false, false}, std::pair{true, false}, std::pair{true, true}}) {
            QnPlanarSet one;
            ASSERT_EQ(one.Allocate(kQnLayoutRGB, uw, uh), kQnOk);
            QnPlanar* o[3] = {one.GetPlane(0), one.GetPlane(1), one.GetPlane(2)};
            QnResampleGeometry(settings, src, {0, 0}, valid, o, out, 0, uh, vector, single, 1);
            for (const int32_t parts : {3, 1000}) {
                SCOPED_TRACE(::testing::Message() << "angle " << angle << " vector " << vector << " single " << single
                                                  << " parts " << parts);
                QnPlanarSet shared;
                ASSERT_EQ(shared.Allocate(kQnLayoutRGB, uw, uh), kQnOk);
                QnPlanar* p[3] = {shared.GetPlane(0), shared.GetPlane(1), shared.GetPlane(2)};
                QnResampleGeometry(settings, src, {0, 0}, valid, p, out, 0, uh, vector, single, parts);
                for (int c = 0; c < 3; ++c)
                    for (int y = 0; y < uh; ++y)
                        ASSERT_EQ(std::memcmp(p[c]->Row(y), o[c]->Row(y), sizeof(uint16_t) * uw), 0) << "row " << y;
            }
        }
    }
}

// A position whose taps all lie outside the picture is black; one whose taps straddle its edge
// takes the edge samples; every position inside keeps the picture. A turn of 30 degrees without
// the shrink to fit sends the output's corners outside the picture. Both paths, and the
// picture's extent at each quality (half and one-eighth sizes count a partial last sample).
TEST(QnGeometricCorrection, PositionsWhollyOutsideThePictureAreBlack) {
    QnPlanarSet source;
    ASSERT_EQ(source.Allocate(kQnLayoutRGB, kW, kH), kQnOk);
    for (int c = 0; c < 3; ++c)
        for (int j = 0; j < kH; ++j)
            for (int i = 0; i < kW; ++i) source.GetPlane(c)->Row(j)[i] = 5000;
    const QnPlanar* src[3] = {source.GetPlane(0), source.GetPlane(1), source.GetPlane(2)};
    QnUserParameter user;
    QnGeometrySettings settings = QnMakeGeometrySettings(user, kQnQualityFull, kW, kH, kW, kH, nullptr);
    EXPECT_EQ(settings.sourceRight, kW);
    EXPECT_EQ(settings.sourceBottom, kH);
    const double theta = 30.0 * std::numbers::pi / 180.0;
    settings.rotate = true;
    settings.co = std::cos(theta);
    settings.si = std::sin(-theta);
    settings.rotationScale = 1.0;
    for (bool vector : {false, true}) {
        QnPlanarSet out;
        ASSERT_EQ(out.Allocate(kQnLayoutRGB, kW, kH), kQnOk);
        QnPlanar* dst[3] = {out.GetPlane(0), out.GetPlane(1), out.GetPlane(2)};
        QnResampleGeometry(settings, src, {0, 0}, QnRectT<int>(0, 0, kW, kH), dst, {0, 0}, 0, kH, vector);
        int black = 0, straddling = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const double dx = x - settings.centreX, dy = y - settings.centreY;
                const double X = dx * settings.co - dy * settings.si + settings.centreX;
                const double Y = dx * settings.si + dy * settings.co + settings.centreY;
                const bool outside = X <= -1 || X >= kW || Y <= -1 || Y >= kH;
                straddling += !outside && (X < 0 || X > kW - 1 || Y < 0 || Y > kH - 1);
                black += outside;
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(dst[c]->Row(y)[x], outside ? 0 : 5000) << vector << " at " << x << "," << y;
            }
        EXPECT_GT(black, 1000);
        EXPECT_GT(straddling, 10);
    }
    // The extent at the reduced sizes, in their own coordinates.
    const QnGeometrySettings half = QnMakeGeometrySettings(user, kQnQualityHalf, 201, 161, 101, 81, nullptr);
    EXPECT_EQ(half.sourceRight, 101);
    EXPECT_EQ(half.sourceBottom, 81);
    const QnGeometrySettings rough = QnMakeGeometrySettings(user, kQnQualityRough, 201, 161, 25, 20, nullptr);
    EXPECT_EQ(rough.sourceRight, 26);
    EXPECT_EQ(rough.sourceBottom, 21);
}

TEST(QnGeometricCorrection, RotationMapsPointsWhereMapPointToSourceSays) {
    struct Case {
        int32_t quality;
        int32_t angle;  // thousandths of a degree
    };
    for (const Case k : {Case{kQnQualityFull, 5000}, Case{kQnQualityFull, -12500}, Case{kQnQualityRegion, 30000},
                         Case{kQnQualityHalf, 8000}}) {
        SCOPED_TRACE(::testing::Message() << "quality " << k.quality << " angle " << k.angle);
        const bool half = k.quality == kQnQualityHalf;
        // Half size develops the half image: the centre is at a quarter of
        // the full size, where MapPointToSource over the half size puts it.
        const QnRectT<int> region = half ? QnRectT<int>(20, 15, 80, 65) : QnRectT<int>(60, 45, 140, 115);
        const QnRectT<int> plane = half ? QnRectT<int>(0, 0, 100, 80) : QnRectT<int>(0, 0, kW, kH);
        Fixture f(region, plane, Linear, k.quality);
        f.user.RotationEnable = 1;
        f.user.RotationAngle = k.angle;
        ASSERT_EQ(f.stage.Run(&f.unit, &f.request), kQnOk);
        const int w = half ? kW / 2 : kW, h = half ? kH / 2 : kH;
        for (int y = region.top; y < region.bottom; y += 3)
            for (int x = region.left; x < region.right; x += 3) {
                double sx = 0, sy = 0;
                f.user.MapPointToSource(&sx, &sy, x, y, w, h);
                for (int c = 0; c < 3; ++c) {
                    const double expected = 1000 + (3 + c) * sx + (5 - c) * sy;
                    ASSERT_NEAR(f.At(c, x, y), expected, 1.0) << c << ' ' << x << ' ' << y;
                }
            }
        // The turn really moved something.
        double sx = 0, sy = 0;
        f.user.MapPointToSource(&sx, &sy, region.left, region.top, w, h);
        EXPECT_GT(std::hypot(sx - region.left, sy - region.top), 2.0);
    }
}

// Distortion factors rising towards the corner (monotone, so the corner
// decides the fit scale: F = 1 / the last factor).
const std::vector<int16_t> kDistortion{0, 400, 900, 1600, 3200};

double ProfileAt(const std::vector<double>& a, double u, double d) {
    const int last = int(a.size()) - 2;
    int i = std::min(std::max(int(std::ceil(d / u)) - 1, 0), last);
    const double t = (d - i * u) / u;
    return a[i] + (a[i + 1] - a[i]) * t;
}

TEST(QnGeometricCorrection, CurveBlockCombinesTheProfileAndFitsTheFrame) {
    Property record;
    SetProfile(&record, kDistortion, {0, 1000, 2000, 3000, 4000}, {0, -1000, -2000, -3000, -4000});
    testing::QnFakeImage image(kW, kH);
    QnUserParameter user;
    QnCurveBlock block;

    user.DistortionCorrection = 1;
    ASSERT_EQ(QnBuildCurveBlock(&block, &record, &user, &image), kQnOk);
    ASSERT_EQ(block.count, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(block.green[i], kDistortion[i] / 16384.0 + 1);
        EXPECT_DOUBLE_EQ(block.red[i], block.green[i]) << "aberration off: one factor for all";
        EXPECT_DOUBLE_EQ(block.blue[i], block.green[i]);
    }
    EXPECT_DOUBLE_EQ(block.fitScale, 1.0 / (3200 / 16384.0 + 1));

    user.AberrationCorrection = -1;  // -1 counts as on
    ASSERT_EQ(QnBuildCurveBlock(&block, &record, &user, &image), kQnOk);
    EXPECT_DOUBLE_EQ(block.red[4], (4000 / 2097152.0 + 1) * (3200 / 16384.0 + 1));
    EXPECT_DOUBLE_EQ(block.blue[4], (-4000 / 2097152.0 + 1) * (3200 / 16384.0 + 1));
    EXPECT_DOUBLE_EQ(block.fitScale, 1.0 / block.red[4]);

    user.DistortionCorrection = 2;  // not on
    user.AberrationCorrection = 0;
    ASSERT_EQ(QnBuildCurveBlock(&block, &record, &user, &image), kQnOk);
    EXPECT_DOUBLE_EQ(block.green[3], 1.0);
    EXPECT_DOUBLE_EQ(block.fitScale, 1.0);
}

TEST(QnGeometricCorrection, DistortionMovesRadialPointsByTheProfile) {
    Property record;
    SetProfile(&record, kDistortion, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0});
    const QnRectT<int> region(20, 10, 180, 150);
    Fixture f(region, QnRectT<int>(0, 0, kW, kH));
    f.user.DistortionCorrection = 1;
    QnCurveBlock block;
    ASSERT_EQ(QnBuildCurveBlock(&block, &record, &f.user, &f.image), kQnOk);
    ASSERT_EQ(f.stage.RunWithCurves(&f.unit, &f.request, &block), kQnOk);

    std::vector<double> factors;
    for (int16_t v : kDistortion) factors.push_back(v / 16384.0 + 1);
    const double fit = 1.0 / factors.back();
    const double u = std::hypot(100.0, 80.0) / 4;
    int moved = 0;
    for (int y = region.top; y < region.bottom; y += 7)
        for (int x = region.left; x < region.right; x += 5) {
            const double d = std::hypot(x - 100.0, y - 80.0);
            const double factor = d == 0 ? 1.0 : ProfileAt(factors, u, d) * fit;
            const double sx = 100 + (x - 100) * factor, sy = 80 + (y - 80) * factor;
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(f.At(c, x, y), 1000 + (3 + c) * sx + (5 - c) * sy, 1.0) << c << ' ' << x << ' ' << y;
            moved += std::hypot(sx - x, sy - y) > 1.0;
        }
    EXPECT_GT(moved, 100);
    // The centre stays where it is.
    EXPECT_EQ(f.At(1, 100, 80), Linear(1, 100, 80));

    // The development parameter's build step makes the same block, and Run
    // takes it from the unit's parameter.
    Fixture g(region, QnRectT<int>(0, 0, kW, kH));
    g.user.DistortionCorrection = 1;
    auto parameter = std::make_unique<QnParameter>();
    parameter->property = &record;
    parameter->userParameter = &g.user;
    ASSERT_EQ(parameter->BuildCurveBlock(g.request), kQnOk);
    EXPECT_EQ(parameter->curveBlock.count, 5);
    EXPECT_DOUBLE_EQ(parameter->curveBlock.fitScale, block.fitScale);
    g.unit.parameter = parameter.get();
    ASSERT_EQ(g.stage.Run(&g.unit, &g.request), kQnOk);
    for (int c = 0; c < 3; ++c)
        for (int y = region.top; y < region.bottom; y += 4)
            for (int x = region.left; x < region.right; x += 4) ASSERT_EQ(g.At(c, x, y), f.At(c, x, y));
}

TEST(QnGeometricCorrection, AberrationPullsRedAndBlueOppositeWays) {
    Property record;
    SetProfile(&record, {0, 0, 0, 0, 0}, {0, 8000, 16000, 24000, 32000}, {0, -8000, -16000, -24000, -32000});
    const QnRectT<int> region(20, 10, 180, 150);
    // The same horizontal ramp in all three planes: a sample's value tells
    // the column it was taken from.
    auto ramp = [](int, int x, int) { return 1000 + 40 * x; };
    Fixture f(region, QnRectT<int>(0, 0, kW, kH), ramp);
    f.user.AberrationCorrection = 1;
    QnCurveBlock block;
    ASSERT_EQ(QnBuildCurveBlock(&block, &record, &f.user, &f.image), kQnOk);
    ASSERT_EQ(f.stage.RunWithCurves(&f.unit, &f.request, &block), kQnOk);

    const double u = std::hypot(100.0, 80.0) / 4;
    for (int x : {20, 45, 70, 99, 101, 130, 155, 179}) {
        const double d = std::abs(x - 100.0);
        for (int c = 0; c < 3; ++c) {
            std::vector<double> table;
            for (int i = 0; i < 5; ++i)
                table.push_back(c == 0 ? block.red[i] : c == 1 ? block.green[i] : block.blue[i]);
            const double sx = 100 + (x - 100) * ProfileAt(table, u, d) * block.fitScale;
            ASSERT_NEAR(f.At(c, x, 80), 1000 + 40 * sx, 1.0) << c << ' ' << x;
        }
        // Red is taken further out than green, blue further in (near the
        // centre the shift is below one grey level).
        if (d < 25) continue;
        const int outward = x > 100 ? 1 : -1;
        EXPECT_GT((f.At(0, x, 80) - f.At(1, x, 80)) * outward, 0) << x;
        EXPECT_LT((f.At(2, x, 80) - f.At(1, x, 80)) * outward, 0) << x;
    }
    // At the centre all three planes read the same position.
    EXPECT_EQ(f.At(0, 100, 80), 1000 + 40 * 100);
    EXPECT_EQ(f.At(2, 100, 80), 1000 + 40 * 100);
}

// Two units that overlap must resample the overlap identically, wherever
// their planes start. Here one unit's planes begin far left of and above the
// image, the other's inside it. On a linear ramp every pixel on the line
// through the centre across the ramp's slope resamples to a whole level, so
// the last bit of a sample weight decides which level it gets.
TEST(QnGeometricCorrection, OverlappingUnitsAgreeWhereverTheirPlanesStart) {
    Property record;
    SetProfile(&record, kDistortion, {0, 1000, 2000, 3000, 4000}, {0, -1000, -2000, -3000, -4000});
    Fixture whole(QnRectT<int>(0, 0, kW, kH), QnRectT<int>(-100, -100, kW + 100, kH + 100));
    Fixture part(QnRectT<int>(60, 60, 190, 150), QnRectT<int>(50, 50, kW + 100, kH + 100));
    for (Fixture* f : {&whole, &part}) {
        f->user.DistortionCorrection = 1;
        f->user.AberrationCorrection = 1;
        QnCurveBlock block;
        ASSERT_EQ(QnBuildCurveBlock(&block, &record, &f->user, &f->image), kQnOk);
        ASSERT_EQ(f->stage.RunWithCurves(&f->unit, &f->request, &block), kQnOk);
    }
    int differing = 0;
    for (int c = 0; c < 3; ++c)
        for (int y = 60; y < 150; ++y)
            for (int x = 60; x < 190; ++x) differing += whole.At(c, x, y) != part.At(c, x, y);
    EXPECT_EQ(differing, 0);
}

// Correction switched on for a camera without a usable lens profile leaves
// the radial part neutral: the result is the plain (here identity) resampling.
TEST(QnGeometricCorrection, WithoutALensProfileCorrectionIsNeutral) {
    struct Case {
        const char* name;
        std::function<void(Property*)> profile;
        bool useStagePath;  // through Run (the parameter's block) instead of a built block
    };
    const std::vector<Case> cases{
        {"no profile", [](Property*) {}, false},
        {"no profile, parameter path", [](Property*) {}, true},
        {"one point", [](Property* r) { SetProfile(r, {3000}, {500}, {-500}); }, false},
        {"factors reach zero", [](Property* r) { SetProfile(r, {-16384, -16384, -16384}, {0, 0, 0}, {0, 0, 0}); },
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Property record;
        k.profile(&record);
        const QnRectT<int> region(10, 10, 190, 150);
        Fixture f(region, QnRectT<int>(8, 8, 192, 152));
        f.user.DistortionCorrection = 1;
        f.user.AberrationCorrection = 1;
        QnCurveBlock block;
        ASSERT_EQ(QnBuildCurveBlock(&block, &record, &f.user, &f.image), kQnOk);
        EXPECT_TRUE(std::isfinite(block.fitScale));
        ASSERT_EQ(k.useStagePath ? f.stage.Run(&f.unit, &f.request) : f.stage.RunWithCurves(&f.unit, &f.request, &block),
                  kQnOk);
        if (k.name == std::string("factors reach zero")) {
            // Every position collapses onto the centre: defined, not NaN.
            EXPECT_EQ(f.At(0, 10, 10), Linear(0, 100, 80));
            continue;
        }
        for (int c = 0; c < 3; ++c)
            for (int y = 8; y < 152; y += 3)
                for (int x = 8; x < 192; x += 3) ASSERT_EQ(f.At(c, x, y), Linear(c, x, y)) << c << ' ' << x << ' ' << y;
    }
}

TEST(QnGeometricCorrection, MissingInputsAreRefusedAndTheUnitKeepsItsPlanes) {
    Fixture f(QnRectT<int>(10, 10, 30, 30), QnRectT<int>(8, 8, 32, 32));
    f.user.RotationEnable = 1;
    QnPlanarSet* before = f.unit.planes;

    EXPECT_EQ(f.stage.Run(nullptr, &f.request), kQnErrMissingObject);
    EXPECT_EQ(f.stage.Run(&f.unit, nullptr), kQnErrMissingObject);
    f.request.image = nullptr;
    EXPECT_EQ(f.stage.Run(&f.unit, &f.request), kQnErrMissingObject);
    f.request.image = &f.image;

    f.unit.planes->SetPlane(2, nullptr);
    EXPECT_EQ(f.stage.Run(&f.unit, &f.request), kQnErrNoSource);
    EXPECT_EQ(f.unit.planes, before);

    f.unit.planes->Allocate(kQnLayoutRGB, 24, 24);
    f.unit.dataRect = QnRectT<int>(30, 30, 40, 40);  // nothing valid on the planes
    EXPECT_EQ(f.stage.Run(&f.unit, &f.request), kQnErrNoSource);
    EXPECT_EQ(f.unit.planes, before);
}

TEST(QnGeometricCorrection, StageIdAndMargin) {
    QnTaskGeometricTransformCorrection stage(nullptr, nullptr);
    EXPECT_EQ(stage.GetStageId(), 30);
    EXPECT_EQ(stage.GetMargin(), 2);
    EXPECT_EQ(stage.GetRemainingMargin(), 0);
}

}  // namespace
}  // namespace vexo_quenor
