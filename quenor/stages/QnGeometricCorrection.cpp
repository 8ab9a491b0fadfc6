#include "quenor/stages/QnGeometricCorrection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/core/QnParallel.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnPlanar.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define QN_GEOMETRY_SSE2 1
#else
#define QN_GEOMETRY_SSE2 0
#endif
#if QN_GEOMETRY_SSE2 && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QN_GEOMETRY_AVX2 1
#else
#define QN_GEOMETRY_AVX2 0
#endif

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
    // The picture's extent at the quality: every output sample of the half
    // and one-eighth sizes that holds any raw sample counts as inside.
    int32_t extentWidth = imageWidth, extentHeight = imageHeight;
    if (quality == kQnQualityRough) {
        s.centreX = 0.5 * outputWidth;
        s.centreY = 0.5 * outputHeight;
        extentWidth = static_cast<int32_t>((int64_t{imageWidth} + 7) / 8);
        extentHeight = static_cast<int32_t>((int64_t{imageHeight} + 7) / 8);
    } else if (quality == kQnQualityHalf) {
        s.centreX = 0.25 * imageWidth;
        s.centreY = 0.25 * imageHeight;
        extentWidth = static_cast<int32_t>((int64_t{imageWidth} + 1) / 2);
        extentHeight = static_cast<int32_t>((int64_t{imageHeight} + 1) / 2);
    } else {
        s.centreX = 0.5 * imageWidth;
        s.centreY = 0.5 * imageHeight;
    }
    if (extentWidth > 0 && extentHeight > 0) {
        s.sourceLeft = 0.0;
        s.sourceTop = 0.0;
        s.sourceRight = extentWidth;
        s.sourceBottom = extentHeight;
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

namespace {

// What the resampling of one call keeps fixed: the source planes and the
// part of them that may be read, the centre and the radial tables.
//
// Every step runs in double precision, the vector path two lanes at a time
// with the same operations (SSE2 arithmetic is the scalar IEEE arithmetic),
// so both paths give exactly the samples of the step-by-step form.
//
// A position on the last valid column (row) is read as the right (bottom)
// end of the pair before it, with all the weight there: the same sample the
// bilinear rule takes, and every read stays a pair of neighbours inside the
// valid area. A valid area one sample wide or high has no such pair; it goes
// through the plain reads (`narrow`).
struct Resampler {
    const uint8_t* base[3];
    int64_t stride[3];  // bytes
    int32_t originX, originY;  // image position of source sample (0, 0)
    // The valid rectangle in image coordinates: first and last column and row
    // (inclusive), and the last column and row that start a pair.
    double lowX, lowY, highX, highY, pairHighX, pairHighY;
    int32_t lastColumn, lastRow;  // plane coordinates
    bool negative;  // the valid area reaches left of or above image position 0
    bool narrow;
    double cx, cy, co, si, k;
    bool rotate;
    const double* tables[3];  // red, green, blue factors; null: no radial correction
    double perStep, fit;
    int32_t lastSegment;
    // Positions at or beyond these (no tap inside the picture) are black.
    double outLowX, outLowY, outHighX, outHighY;

    bool Outside(double p, double q) const { return p <= outLowX || p >= outHighX || q <= outLowY || q >= outHighY; }

    static uint32_t Load2(const uint8_t* at) {
        uint32_t v;
        std::memcpy(&v, at, sizeof v);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        v = (v >> 16) | (v << 16);
#endif
        return v;  // the sample at `at` in the low half
    }

    // floor(v) for the positions here (well inside 32 bits), without a
    // library call.
    static double Floor(double v) {
        const double t = static_cast<int32_t>(v);
        return t > v ? t - 1.0 : t;
    }

    // Segment i with i < position <= i + 1 (the first one for 0, the last one
    // beyond the table).
    int32_t Segment(double position) const {
        if (!(position <= lastSegment)) return lastSegment;
        int32_t i = static_cast<int32_t>(position);
        if (i == position) --i;
        return i < 0 ? 0 : i;
    }

    // Where image position (p, q) falls: held to the valid rectangle (NaN to
    // its top-left corner), the sample pair to read (plane coordinates) and
    // the weights. The whole and fractional parts are taken in image
    // coordinates, so two units that overlap resample the overlap alike
    // wherever their planes start.
    struct Tap {
        int32_t xa, ya;
        double wl, wr, wt, wb;
    };
    Tap MakeTap(double p, double q) const {
        if (!(p >= lowX)) p = lowX;
        if (!(p <= highX)) p = highX;
        if (!(q >= lowY)) q = lowY;
        if (!(q <= highY)) q = highY;
        const double wholeX = Floor(narrow || p < pairHighX ? p : pairHighX);
        const double wholeY = Floor(narrow || q < pairHighY ? q : pairHighY);
        Tap t;
        t.xa = static_cast<int32_t>(wholeX) - originX;
        t.ya = static_cast<int32_t>(wholeY) - originY;
        t.wr = p - wholeX;
        t.wb = q - wholeY;
        t.wl = 1.0 - t.wr;
        t.wt = 1.0 - t.wb;
        return t;
    }

    static uint16_t Blend(uint32_t top, uint32_t bottom, const Tap& t) {
        const double ht = t.wr * static_cast<int32_t>(top >> 16) + t.wl * static_cast<int32_t>(top & 0xFFFF);
        const double hb = t.wr * static_cast<int32_t>(bottom >> 16) + t.wl * static_cast<int32_t>(bottom & 0xFFFF);
        const double v = hb * t.wb + ht * t.wt;
        if (!(v > 0.0)) return 0;
        if (v >= 65535.0) return 65535;
        return static_cast<uint16_t>(static_cast<int32_t>(v));
    }

    uint16_t Sample(int c, const Tap& t) const {
        const uint8_t* at = base[c] + t.ya * stride[c] + 2 * int64_t{t.xa};
        if (!narrow) return Blend(Load2(at), Load2(at + stride[c]), t);
        // One column or row: its neighbour is the sample itself.
        const int64_t right = t.xa < lastColumn ? 2 : 0;
        const int64_t down = t.ya < lastRow ? stride[c] : 0;
        auto read = [](const uint8_t* a) {
            uint16_t v;
            std::memcpy(&v, a, sizeof v);
            return uint32_t{v};
        };
        return Blend(read(at) | read(at + right) << 16, read(at + down) | read(at + down + right) << 16, t);
    }

    void ScalarRun(uint16_t* const out[3], double y, double x0, int32_t first, int32_t end) const {
        for (int32_t column = first; column < end; ++column) {
            const double x = x0 + column;
            double X = x, Y = y;
            if (rotate) {
                const double dx = x - cx, dy = y - cy;
                X = (dx * co - dy * si) * k + cx;
                Y = (dx * si + dy * co) * k + cy;
            }
            if (tables[0] == nullptr) {
                if (Outside(X, Y)) {
                    for (int c = 0; c < 3; ++c) out[c][column] = 0;
                    continue;
                }
                const Tap tap = MakeTap(X, Y);
                for (int c = 0; c < 3; ++c) out[c][column] = Sample(c, tap);
                continue;
            }
            // One distance and one segment serve all three planes. At the
            // centre itself ex = ey = 0, so every plane samples (cx, cy).
            const double ex = X - cx, ey = Y - cy;
            const double position = std::sqrt(ex * ex + ey * ey) * perStep;
            const int32_t i = Segment(position);
            const double t = position - i;
            for (int c = 0; c < 3; ++c) {
                const double* a = tables[c];
                const double f = (a[i] + (a[i + 1] - a[i]) * t) * fit;
                const double p = cx + ex * f, q = cy + ey * f;
                out[c][column] = Outside(p, q) ? 0 : Sample(c, MakeTap(p, q));
            }
        }
    }

#if QN_GEOMETRY_SSE2
    // Four output pixels at a time, as two pairs of double lanes, each step
    // the scalar operation; only the sample reads go lane by lane.
    struct Tap4 {
        alignas(16) int32_t xa[4];
        alignas(16) int32_t ya[4];
        __m128d wl[2], wr[2], wt[2], wb[2];  // lanes 0-1 and 2-3
    };

    // floor(v) of two lanes, whole and as an integer (SSE2 has no floor).
    // Where the valid area lies at or right of (below) image position 0 the
    // truncation is the floor already.
    __m128d Floor(__m128d v, __m128i* whole) const {
        const __m128i t = _mm_cvttpd_epi32(v);
        const __m128d back = _mm_cvtepi32_pd(t);
        if (!negative) {
            *whole = t;
            return back;
        }
        const __m128d below = _mm_cmplt_pd(v, back);  // negative with a fraction: one less
        const __m128i one = _mm_and_si128(_mm_shuffle_epi32(_mm_castpd_si128(below), _MM_SHUFFLE(3, 3, 2, 0)),
                                          _mm_setr_epi32(1, 1, 0, 0));
        *whole = _mm_sub_epi32(t, one);
        return _mm_sub_pd(back, _mm_and_pd(below, _mm_set1_pd(1.0)));
    }

    // Segment of two positions, as whole doubles: Segment's rule lane by lane
    // (NaN and anything past the table give the last segment).
    __m128d Segment2(__m128d position) const {
        const __m128d last = _mm_set1_pd(lastSegment);
        const __m128d capped = _mm_min_pd(position, _mm_add_pd(last, _mm_set1_pd(1.0)));
        __m128d i = _mm_cvtepi32_pd(_mm_cvttpd_epi32(capped));
        i = _mm_sub_pd(i, _mm_and_pd(_mm_cmpeq_pd(i, position), _mm_set1_pd(1.0)));  // i < position <= i + 1
        return _mm_min_pd(_mm_max_pd(i, _mm_setzero_pd()), last);
    }

    void MakeTap4(__m128d p01, __m128d p23, __m128d q01, __m128d q23, Tap4* t) const {
        // max(v, lo) is lo for NaN, as the scalar test is; min(v, pair) is
        // pair unless v is below it, as the scalar choice is.
        const __m128d left = _mm_set1_pd(lowX), right = _mm_set1_pd(highX);
        const __m128d top = _mm_set1_pd(lowY), bottom = _mm_set1_pd(highY);
        const __m128d pairX = _mm_set1_pd(pairHighX), pairY = _mm_set1_pd(pairHighY);
        p01 = _mm_min_pd(_mm_max_pd(p01, left), right);
        p23 = _mm_min_pd(_mm_max_pd(p23, left), right);
        q01 = _mm_min_pd(_mm_max_pd(q01, top), bottom);
        q23 = _mm_min_pd(_mm_max_pd(q23, top), bottom);
        __m128i x01, x23, y01, y23;
        const __m128d wx01 = Floor(_mm_min_pd(p01, pairX), &x01), wx23 = Floor(_mm_min_pd(p23, pairX), &x23);
        const __m128d wy01 = Floor(_mm_min_pd(q01, pairY), &y01), wy23 = Floor(_mm_min_pd(q23, pairY), &y23);
        _mm_store_si128(reinterpret_cast<__m128i*>(t->xa),
                        _mm_sub_epi32(_mm_unpacklo_epi64(x01, x23), _mm_set1_epi32(originX)));
        _mm_store_si128(reinterpret_cast<__m128i*>(t->ya),
                        _mm_sub_epi32(_mm_unpacklo_epi64(y01, y23), _mm_set1_epi32(originY)));
        const __m128d one = _mm_set1_pd(1.0);
        t->wr[0] = _mm_sub_pd(p01, wx01);
        t->wr[1] = _mm_sub_pd(p23, wx23);
        t->wb[0] = _mm_sub_pd(q01, wy01);
        t->wb[1] = _mm_sub_pd(q23, wy23);
        for (int h = 0; h < 2; ++h) {
            t->wl[h] = _mm_sub_pd(one, t->wr[h]);
            t->wt[h] = _mm_sub_pd(one, t->wb[h]);
        }
    }

    // Zeroes the samples of the four lanes whose positions lie wholly
    // outside the picture (NaN compares false: such a lane keeps its held
    // sample, as the scalar path does).
    void ClearOutside4(__m128d p01, __m128d p23, __m128d q01, __m128d q23, uint16_t* out) const {
        const __m128d lowX = _mm_set1_pd(outLowX), highX = _mm_set1_pd(outHighX);
        const __m128d lowY = _mm_set1_pd(outLowY), highY = _mm_set1_pd(outHighY);
        auto outside = [&](__m128d p, __m128d q) {
            return _mm_movemask_pd(_mm_or_pd(_mm_or_pd(_mm_cmple_pd(p, lowX), _mm_cmpge_pd(p, highX)),
                                             _mm_or_pd(_mm_cmple_pd(q, lowY), _mm_cmpge_pd(q, highY))));
        };
        const int mask = outside(p01, q01) | (outside(p23, q23) << 2);
        for (int j = 0; j < 4; ++j)
            if (mask & (1 << j)) out[j] = 0;
    }

    static void Blend4(__m128i T, __m128i B, const Tap4& t, uint16_t* out) {
        const __m128i low = _mm_set1_epi32(0xFFFF);
        const __m128i tl = _mm_and_si128(T, low), tr = _mm_srli_epi32(T, 16);
        const __m128i bl = _mm_and_si128(B, low), br = _mm_srli_epi32(B, 16);
        __m128i whole[2];
        for (int h = 0; h < 2; ++h) {
            const int shift = 8 * h;  // bytes: lanes 2-3 moved down for the second pair
            auto lanes = [shift](__m128i v) {
                return _mm_cvtepi32_pd(shift == 0 ? v : _mm_srli_si128(v, 8));
            };
            const __m128d ht = _mm_add_pd(_mm_mul_pd(t.wr[h], lanes(tr)), _mm_mul_pd(t.wl[h], lanes(tl)));
            const __m128d hb = _mm_add_pd(_mm_mul_pd(t.wr[h], lanes(br)), _mm_mul_pd(t.wl[h], lanes(bl)));
            __m128d v = _mm_add_pd(_mm_mul_pd(hb, t.wb[h]), _mm_mul_pd(ht, t.wt[h]));
            // max(v, 0) is 0 for NaN and for v at most 0, as the scalar test is.
            v = _mm_min_pd(_mm_max_pd(v, _mm_setzero_pd()), _mm_set1_pd(65535.0));
            whole[h] = _mm_cvttpd_epi32(v);
        }
        // 0..65535 into four unsigned 16-bit samples through the signed pack.
        const __m128i bias = _mm_set1_epi32(32768);
        const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(_mm_unpacklo_epi64(whole[0], whole[1]), bias),
                                               _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_add_epi16(packed, _mm_set1_epi16(-32768)));
    }

    // The pairs of plane c at the four taps, top and bottom, built in
    // registers (four narrow stores read back as one vector would stall).
    void Pairs4(int c, const int64_t offset[4], __m128i* T, __m128i* B) const {
        const uint8_t* b = base[c];
        const int64_t s = stride[c];
        *T = _mm_setr_epi32(static_cast<int32_t>(Load2(b + offset[0])), static_cast<int32_t>(Load2(b + offset[1])),
                            static_cast<int32_t>(Load2(b + offset[2])), static_cast<int32_t>(Load2(b + offset[3])));
        *B = _mm_setr_epi32(
            static_cast<int32_t>(Load2(b + offset[0] + s)), static_cast<int32_t>(Load2(b + offset[1] + s)),
            static_cast<int32_t>(Load2(b + offset[2] + s)), static_cast<int32_t>(Load2(b + offset[3] + s)));
    }

    void Offsets(int c, const Tap4& t, int64_t offset[4]) const {
        for (int j = 0; j < 4; ++j) offset[j] = t.ya[j] * stride[c] + 2 * int64_t{t.xa[j]};
    }

    void VectorRun(uint16_t* const out[3], double y, double x0, int32_t first, int32_t end) const {
        if (narrow) {
            ScalarRun(out, y, x0, first, end);
            return;
        }
        const __m128d vcx = _mm_set1_pd(cx), vcy = _mm_set1_pd(cy);
        const __m128d vy = _mm_set1_pd(y);
        const __m128d vco = _mm_set1_pd(co), vsi = _mm_set1_pd(si), vk = _mm_set1_pd(k);
        const __m128d vfit = _mm_set1_pd(fit), vstep = _mm_set1_pd(perStep);
        const bool sharedOffsets = stride[1] == stride[0] && stride[2] == stride[0];
        int32_t column = first;
        Tap4 tap;
        int64_t offset[4] = {};  // set for channel 0 before any use
        __m128i T, B;
        for (; column + 4 <= end; column += 4) {
            __m128d X[2], Y[2];
            for (int h = 0; h < 2; ++h) {
                const double c0 = column + 2 * h;
                const __m128d x = _mm_add_pd(_mm_set1_pd(x0), _mm_setr_pd(c0, c0 + 1.0));
                X[h] = x;
                Y[h] = vy;
                if (rotate) {
                    const __m128d dx = _mm_sub_pd(x, vcx), dy = _mm_sub_pd(vy, vcy);
                    X[h] = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(_mm_mul_pd(dx, vco), _mm_mul_pd(dy, vsi)), vk), vcx);
                    Y[h] = _mm_add_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(dx, vsi), _mm_mul_pd(dy, vco)), vk), vcy);
                }
            }
            if (tables[0] == nullptr) {
                MakeTap4(X[0], X[1], Y[0], Y[1], &tap);
                for (int c = 0; c < 3; ++c) {
                    if (c == 0 || !sharedOffsets) Offsets(c, tap, offset);
                    Pairs4(c, offset, &T, &B);
                    Blend4(T, B, tap, out[c] + column);
                    ClearOutside4(X[0], X[1], Y[0], Y[1], out[c] + column);
                }
                continue;
            }
            __m128d ex[2], ey[2], t[2];
            alignas(16) int32_t seg[4];
            for (int h = 0; h < 2; ++h) {
                ex[h] = _mm_sub_pd(X[h], vcx);
                ey[h] = _mm_sub_pd(Y[h], vcy);
                const __m128d position =
                    _mm_mul_pd(_mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(ex[h], ex[h]), _mm_mul_pd(ey[h], ey[h]))), vstep);
                const __m128d segment = Segment2(position);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(seg + 2 * h), _mm_cvttpd_epi32(segment));
                t[h] = _mm_sub_pd(position, segment);
            }
            // Neighbouring pixels almost always share their segment (points lie
            // hundreds of pixels apart): its factors then serve all four.
            const bool shared = seg[0] == seg[1] && seg[0] == seg[2] && seg[0] == seg[3];
            for (int c = 0; c < 3; ++c) {
                const double* a = tables[c];
                __m128d p[2], q[2];
                for (int h = 0; h < 2; ++h) {
                    const int32_t i0 = seg[2 * h], i1 = seg[2 * h + 1];
                    __m128d lo, slope;
                    if (shared) {
                        lo = _mm_set1_pd(a[i0]);
                        slope = _mm_set1_pd(a[i0 + 1] - a[i0]);
                    } else {
                        lo = _mm_setr_pd(a[i0], a[i1]);
                        slope = _mm_setr_pd(a[i0 + 1] - a[i0], a[i1 + 1] - a[i1]);
                    }
                    const __m128d f = _mm_mul_pd(_mm_add_pd(lo, _mm_mul_pd(slope, t[h])), vfit);
                    p[h] = _mm_add_pd(vcx, _mm_mul_pd(ex[h], f));
                    q[h] = _mm_add_pd(vcy, _mm_mul_pd(ey[h], f));
                }
                MakeTap4(p[0], p[1], q[0], q[1], &tap);
                Offsets(c, tap, offset);
                Pairs4(c, offset, &T, &B);
                Blend4(T, B, tap, out[c] + column);
                ClearOutside4(p[0], p[1], q[0], q[1], out[c] + column);
            }
        }
        ScalarRun(out, y, x0, column, end);
    }

    // The radial correction without rotation in single precision, four
    // pixels at a time. Positions are kept as a whole sample and a fraction:
    // the whole part exact in integers and only the displacement, x times
    // (factor x fit - 1), in floats, so a position is off the double form's
    // by a few hundred-thousandths of a sample at most and a blend by well
    // under one level where neighbouring samples differ by up to 16384. Only
    // the black test for positions wholly outside the picture is not
    // continuous in the position: four pixels with a position within a
    // sample of its bounds go through the double form.
    static constexpr int kMaxSinglePoints = 256;
    struct Single {
        bool usable = false;
        // Per segment i of each plane: factor x fit - 1 at its start, and its
        // change over the segment.
        float start[3][kMaxSinglePoints];
        float slope[3][kMaxSinglePoints];
        float cx = 0.0f, cy = 0.0f, perStep = 0.0f;
        int32_t lowX = 0, lowY = 0, highX = 0, highY = 0;          // valid rectangle, inclusive
        int32_t outLowX = 0, outLowY = 0, outHighX = 0, outHighY = 0;  // black bounds
    };
    // Coordinates from the centre up to this many samples keep every step
    // inside the error stated above.
    static constexpr double kSingleReach = 4096.0;
    Single single;

    static bool WholeInt(double v) { return v == std::floor(v) && std::abs(v) < 1e9; }

    // Decides whether the single-precision path serves rows of this call
    // (image columns x0 .. x0 + width - 1, rows y0 .. y1 - 1) and fills its
    // tables.
    void PrepareSingle(const QnCurveBlock& curves, double x0, int32_t width, double y0, double y1) {
        single.usable = false;
        if (rotate || narrow || tables[0] == nullptr || curves.count - 1 > kMaxSinglePoints) return;
        // The centre must be exact in floats (halves and quarters are), the
        // picture's bounds whole samples.
        if (!WholeInt(cx * 4.0) || !WholeInt(cy * 4.0)) return;
        if (!WholeInt(outLowX) || !WholeInt(outLowY) || !WholeInt(outHighX) || !WholeInt(outHighY)) return;
        const double reach = std::max({std::abs(x0 - cx), std::abs(x0 + width - cx), std::abs(y0 - cy),
                                       std::abs(y1 - cy)});
        if (!(reach <= kSingleReach)) return;
        const int32_t segments = curves.count - 1;
        for (int c = 0; c < 3; ++c)
            for (int32_t i = 0; i < segments; ++i) {
                single.start[c][i] = static_cast<float>(tables[c][i] * fit - 1.0);
                single.slope[c][i] = static_cast<float>((tables[c][i + 1] - tables[c][i]) * fit);
            }
        single.cx = static_cast<float>(cx);
        single.cy = static_cast<float>(cy);
        single.perStep = static_cast<float>(perStep);
        single.lowX = static_cast<int32_t>(lowX);
        single.lowY = static_cast<int32_t>(lowY);
        single.highX = static_cast<int32_t>(highX);
        single.highY = static_cast<int32_t>(highY);
        single.outLowX = static_cast<int32_t>(outLowX);
        single.outLowY = static_cast<int32_t>(outLowY);
        single.outHighX = static_cast<int32_t>(outHighX);
        single.outHighY = static_cast<int32_t>(outHighY);
        single.usable = true;
    }

    // floor of four floats, as integers and as floats.
    static __m128 FloorPs(__m128 v, __m128i* whole) {
        const __m128i t = _mm_cvttps_epi32(v);
        const __m128 back = _mm_cvtepi32_ps(t);
        const __m128 below = _mm_cmplt_ps(v, back);
        *whole = _mm_add_epi32(t, _mm_castps_si128(below));  // -1 where truncation went up
        return _mm_sub_ps(back, _mm_and_ps(below, _mm_set1_ps(1.0f)));
    }

    static __m128i Select(__m128i mask, __m128i a, __m128i b) {
        return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
    }

    // One axis of four positions given as whole + fraction: held to the
    // valid range low..high (a position at or past high reads the pair
    // before it with all the weight on high), as the double form holds it.
    static void HoldAxis(__m128i* whole, __m128* fraction, int32_t low, int32_t high) {
        const __m128i below = _mm_cmplt_epi32(*whole, _mm_set1_epi32(low));
        *whole = Select(below, _mm_set1_epi32(low), *whole);
        *fraction = _mm_andnot_ps(_mm_castsi128_ps(below), *fraction);
        const __m128i past = _mm_cmpgt_epi32(*whole, _mm_set1_epi32(high - 1));
        *whole = Select(past, _mm_set1_epi32(high - 1), *whole);
        *fraction = _mm_or_ps(_mm_and_ps(_mm_castsi128_ps(past), _mm_set1_ps(1.0f)),
                              _mm_andnot_ps(_mm_castsi128_ps(past), *fraction));
    }

    // Lanes whose whole part lies within a sample of a black bound (the
    // single-precision position could fall on the other side of it), and
    // lanes wholly outside.
    static __m128i Near(__m128i whole, int32_t bound) {
        const __m128i d = _mm_sub_epi32(whole, _mm_set1_epi32(bound));
        return _mm_and_si128(_mm_cmpgt_epi32(d, _mm_set1_epi32(-2)), _mm_cmplt_epi32(d, _mm_set1_epi32(2)));
    }

    // A row of `end` pixels from image column x0. Every pixel's samples
    // depend only on its position (not on how the row falls into groups of
    // four), so overlapping units agree wherever they start.
    void SingleRun(uint16_t* const out[3], int32_t y, int32_t x0, int32_t end) const {
        int32_t column = 0;
#if QN_GEOMETRY_AVX2
        if (WideGroups())
            for (; column + 8 <= end; column += 8) SingleGroup8(out, y, x0, column);
#endif
        for (; column + 4 <= end; column += 4) SingleGroup(out, y, x0, column);
        if (column == end) return;
        if (end >= 4) {
            SingleGroup(out, y, x0, end - 4);  // the last four again, the same samples
            return;
        }
        uint16_t spare[3][4];
        uint16_t* const into[3] = {spare[0], spare[1], spare[2]};
        SingleGroup(into, y, x0, 0);
        for (int c = 0; c < 3; ++c) std::memcpy(out[c], spare[c], sizeof(uint16_t) * static_cast<size_t>(end));
    }

#if QN_GEOMETRY_AVX2
    // Whether this processor runs SingleGroup8.
    static bool WideGroups() {
        static const bool avx2 = __builtin_cpu_supports("avx2");
        return avx2;
    }

    // FloorPs, Near and HoldAxis for eight lanes.
    __attribute__((target("avx2"))) static __m256 FloorPs8(__m256 v, __m256i* whole) {
        const __m256i truncated = _mm256_cvttps_epi32(v);
        const __m256 back = _mm256_cvtepi32_ps(truncated);
        const __m256 below = _mm256_cmp_ps(v, back, _CMP_LT_OQ);
        *whole = _mm256_add_epi32(truncated, _mm256_castps_si256(below));
        return _mm256_sub_ps(back, _mm256_and_ps(below, _mm256_set1_ps(1.0f)));
    }
    __attribute__((target("avx2"))) static __m256i Near8(__m256i whole, int32_t bound) {
        const __m256i d = _mm256_sub_epi32(whole, _mm256_set1_epi32(bound));
        return _mm256_and_si256(_mm256_cmpgt_epi32(d, _mm256_set1_epi32(-2)), _mm256_cmpgt_epi32(_mm256_set1_epi32(2), d));
    }
    __attribute__((target("avx2"))) static void HoldAxis8(__m256i* whole, __m256* fraction, int32_t low, int32_t high) {
        const __m256i below = _mm256_cmpgt_epi32(_mm256_set1_epi32(low), *whole);
        *whole = _mm256_blendv_epi8(*whole, _mm256_set1_epi32(low), below);
        *fraction = _mm256_andnot_ps(_mm256_castsi256_ps(below), *fraction);
        const __m256i past = _mm256_cmpgt_epi32(*whole, _mm256_set1_epi32(high - 1));
        *whole = _mm256_blendv_epi8(*whole, _mm256_set1_epi32(high - 1), past);
        *fraction = _mm256_or_ps(_mm256_and_ps(_mm256_castsi256_ps(past), _mm256_set1_ps(1.0f)),
                                 _mm256_andnot_ps(_mm256_castsi256_ps(past), *fraction));
    }

    // SingleGroup for eight pixels at once: the same operations lane by lane in the same
    // order (no fused multiply-add), so every sample is the one SingleGroup gives.
    __attribute__((target("avx2"))) void SingleGroup8(uint16_t* const out[3], int32_t y, int32_t x0,
                                                      int32_t column) const {
        const Single& s = single;
        const __m256 one = _mm256_set1_ps(1.0f);
        const __m256 ey = _mm256_set1_ps(static_cast<float>(y) - s.cy);
        const __m256 lastV = _mm256_set1_ps(static_cast<float>(lastSegment));
        const __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(x0 + column), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256 ex = _mm256_sub_ps(_mm256_cvtepi32_ps(xs), _mm256_set1_ps(s.cx));
        const __m256 position = _mm256_mul_ps(
            _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(ex, ex), _mm256_mul_ps(ey, ey))), _mm256_set1_ps(s.perStep));
        const __m256 capped = _mm256_min_ps(position, _mm256_add_ps(lastV, one));
        __m256 segment = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(capped));
        segment = _mm256_sub_ps(segment, _mm256_and_ps(_mm256_cmp_ps(segment, position, _CMP_EQ_OQ), one));
        segment = _mm256_min_ps(_mm256_max_ps(segment, _mm256_setzero_ps()), lastV);
        const __m256 t = _mm256_sub_ps(position, segment);
        const __m256i segI = _mm256_cvttps_epi32(segment);
        const int32_t seg0 = _mm256_extract_epi32(segI, 0);
        const bool shared =
            _mm256_movemask_epi8(_mm256_cmpeq_epi32(segI, _mm256_set1_epi32(seg0))) == -1;

        __m256i wholeX[3], wholeY[3], outside[3];
        __m256 fracX[3], fracY[3];
        __m256i near = _mm256_setzero_si256();
        const __m256i yv = _mm256_set1_epi32(y);
        for (int c = 0; c < 3; ++c) {
            __m256 a, b;
            if (shared) {
                a = _mm256_set1_ps(s.start[c][seg0]);
                b = _mm256_set1_ps(s.slope[c][seg0]);
            } else {
                a = _mm256_i32gather_ps(s.start[c], segI, 4);
                b = _mm256_i32gather_ps(s.slope[c], segI, 4);
            }
            const __m256 g = _mm256_add_ps(a, _mm256_mul_ps(b, t));
            const __m256 dx = _mm256_mul_ps(ex, g), dy = _mm256_mul_ps(ey, g);
            __m256i ix, iy;
            fracX[c] = _mm256_sub_ps(dx, FloorPs8(dx, &ix));
            fracY[c] = _mm256_sub_ps(dy, FloorPs8(dy, &iy));
            wholeX[c] = _mm256_add_epi32(xs, ix);
            wholeY[c] = _mm256_add_epi32(yv, iy);
            near = _mm256_or_si256(
                near, _mm256_or_si256(_mm256_or_si256(Near8(wholeX[c], s.outLowX), Near8(wholeX[c], s.outHighX)),
                                      _mm256_or_si256(Near8(wholeY[c], s.outLowY), Near8(wholeY[c], s.outHighY))));
            outside[c] = _mm256_or_si256(
                _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(s.outLowX), wholeX[c]),
                                _mm256_cmpgt_epi32(wholeX[c], _mm256_set1_epi32(s.outHighX))),
                _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(s.outLowY), wholeY[c]),
                                _mm256_cmpgt_epi32(wholeY[c], _mm256_set1_epi32(s.outHighY))));
        }
        const __m256i low16 = _mm256_set1_epi32(0xFFFF);
        for (int c = 0; c < 3; ++c) {
            HoldAxis8(&wholeX[c], &fracX[c], s.lowX, s.highX);
            HoldAxis8(&wholeY[c], &fracY[c], s.lowY, s.highY);
            alignas(32) int32_t col[8], row[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(col), _mm256_sub_epi32(wholeX[c], _mm256_set1_epi32(originX)));
            _mm256_store_si256(reinterpret_cast<__m256i*>(row), _mm256_sub_epi32(wholeY[c], _mm256_set1_epi32(originY)));
            const uint8_t* b = base[c];
            const int64_t st = stride[c];
            bool run = 2 * int64_t{col[0]} + 24 <= st;
            for (int j = 1; j < 8 && run; ++j) run = row[j] == row[0] && col[j] == col[0] + j;
            __m256i tl, tr, bl, br;
            if (run) {
                // Eight neighbouring taps on one row: two loads of eight samples a row, the
                // second from the fifth tap on.
                const uint8_t* at = b + row[0] * st + 2 * int64_t{col[0]};
                const __m128i zero = _mm_setzero_si128();
                const __m128i top0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
                const __m128i top1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 8));
                const __m128i bottom0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + st));
                const __m128i bottom1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + st + 8));
                tl = _mm256_set_m128i(_mm_unpacklo_epi16(top1, zero), _mm_unpacklo_epi16(top0, zero));
                tr = _mm256_set_m128i(_mm_unpacklo_epi16(_mm_srli_si128(top1, 2), zero),
                                      _mm_unpacklo_epi16(_mm_srli_si128(top0, 2), zero));
                bl = _mm256_set_m128i(_mm_unpacklo_epi16(bottom1, zero), _mm_unpacklo_epi16(bottom0, zero));
                br = _mm256_set_m128i(_mm_unpacklo_epi16(_mm_srli_si128(bottom1, 2), zero),
                                      _mm_unpacklo_epi16(_mm_srli_si128(bottom0, 2), zero));
            } else {
                alignas(32) int32_t top[8], bottom[8];
                for (int j = 0; j < 8; ++j) {
                    const uint8_t* at = b + row[j] * st + 2 * int64_t{col[j]};
                    top[j] = static_cast<int32_t>(Load2(at));
                    bottom[j] = static_cast<int32_t>(Load2(at + st));
                }
                const __m256i T = _mm256_load_si256(reinterpret_cast<const __m256i*>(top));
                const __m256i B = _mm256_load_si256(reinterpret_cast<const __m256i*>(bottom));
                tl = _mm256_and_si256(T, low16);
                tr = _mm256_srli_epi32(T, 16);
                bl = _mm256_and_si256(B, low16);
                br = _mm256_srli_epi32(B, 16);
            }
            const __m256 wr = fracX[c], wl = _mm256_sub_ps(one, wr);
            const __m256 wb = fracY[c], wt = _mm256_sub_ps(one, wb);
            const __m256 ht =
                _mm256_add_ps(_mm256_mul_ps(wr, _mm256_cvtepi32_ps(tr)), _mm256_mul_ps(wl, _mm256_cvtepi32_ps(tl)));
            const __m256 hb =
                _mm256_add_ps(_mm256_mul_ps(wr, _mm256_cvtepi32_ps(br)), _mm256_mul_ps(wl, _mm256_cvtepi32_ps(bl)));
            __m256 v = _mm256_add_ps(_mm256_mul_ps(hb, wb), _mm256_mul_ps(ht, wt));
            v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(65535.0f));
            const __m256i whole =
                _mm256_sub_epi32(_mm256_andnot_si256(outside[c], _mm256_cvttps_epi32(v)), _mm256_set1_epi32(32768));
            const __m128i packed =
                _mm_packs_epi32(_mm256_castsi256_si128(whole), _mm256_extracti128_si256(whole, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out[c] + column), _mm_add_epi16(packed, _mm_set1_epi16(-32768)));
        }
        const int nearLanes = _mm256_movemask_ps(_mm256_castsi256_ps(near));
        if (nearLanes == 0) return;
        const double yd = y;
        for (int j = 0; j < 8; ++j)
            if (nearLanes & (1 << j)) ScalarRun(out, yd, static_cast<double>(x0), column + j, column + j + 1);
    }
#endif

    // Output columns column .. column + 3 of row y.
    void SingleGroup(uint16_t* const out[3], int32_t y, int32_t x0, int32_t column) const {
        const Single& s = single;
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 ey = _mm_set1_ps(static_cast<float>(y) - s.cy);
        const __m128 lastV = _mm_set1_ps(static_cast<float>(lastSegment));
        const __m128i xs = _mm_add_epi32(_mm_set1_epi32(x0 + column), _mm_setr_epi32(0, 1, 2, 3));
        const __m128 ex = _mm_sub_ps(_mm_cvtepi32_ps(xs), _mm_set1_ps(s.cx));
        const __m128 position =
            _mm_mul_ps(_mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey))), _mm_set1_ps(s.perStep));
        // Segment i with i < position <= i + 1, the first at 0 and the last
        // beyond the table (the factors are continuous across segments).
        const __m128 capped = _mm_min_ps(position, _mm_add_ps(lastV, one));
        __m128 segment = _mm_cvtepi32_ps(_mm_cvttps_epi32(capped));
        segment = _mm_sub_ps(segment, _mm_and_ps(_mm_cmpeq_ps(segment, position), one));
        segment = _mm_min_ps(_mm_max_ps(segment, _mm_setzero_ps()), lastV);
        const __m128 t = _mm_sub_ps(position, segment);
        alignas(16) int32_t seg[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(seg), _mm_cvttps_epi32(segment));
        const bool shared = seg[0] == seg[1] && seg[0] == seg[2] && seg[0] == seg[3];

        __m128i wholeX[3], wholeY[3], outside[3];
        __m128 fracX[3], fracY[3];
        __m128i near = _mm_setzero_si128();
        const __m128i yv = _mm_set1_epi32(y);
        for (int c = 0; c < 3; ++c) {
            __m128 a, b;
            if (shared) {
                a = _mm_set1_ps(s.start[c][seg[0]]);
                b = _mm_set1_ps(s.slope[c][seg[0]]);
            } else {
                a = _mm_setr_ps(s.start[c][seg[0]], s.start[c][seg[1]], s.start[c][seg[2]], s.start[c][seg[3]]);
                b = _mm_setr_ps(s.slope[c][seg[0]], s.slope[c][seg[1]], s.slope[c][seg[2]], s.slope[c][seg[3]]);
            }
            const __m128 g = _mm_add_ps(a, _mm_mul_ps(b, t));
            const __m128 dx = _mm_mul_ps(ex, g), dy = _mm_mul_ps(ey, g);
            __m128i ix, iy;
            fracX[c] = _mm_sub_ps(dx, FloorPs(dx, &ix));
            fracY[c] = _mm_sub_ps(dy, FloorPs(dy, &iy));
            wholeX[c] = _mm_add_epi32(xs, ix);
            wholeY[c] = _mm_add_epi32(yv, iy);
            near = _mm_or_si128(near, _mm_or_si128(_mm_or_si128(Near(wholeX[c], s.outLowX), Near(wholeX[c], s.outHighX)),
                                                   _mm_or_si128(Near(wholeY[c], s.outLowY), Near(wholeY[c], s.outHighY))));
            // Away from the bounds a position at or left of outLow has its whole
            // part below outLow, one at or right of outHigh above outHigh.
            outside[c] = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi32(wholeX[c], _mm_set1_epi32(s.outLowX)),
                                                   _mm_cmpgt_epi32(wholeX[c], _mm_set1_epi32(s.outHighX))),
                                      _mm_or_si128(_mm_cmplt_epi32(wholeY[c], _mm_set1_epi32(s.outLowY)),
                                                   _mm_cmpgt_epi32(wholeY[c], _mm_set1_epi32(s.outHighY))));
        }
        const __m128i low16 = _mm_set1_epi32(0xFFFF);
        for (int c = 0; c < 3; ++c) {
            HoldAxis(&wholeX[c], &fracX[c], s.lowX, s.highX);
            HoldAxis(&wholeY[c], &fracY[c], s.lowY, s.highY);
            alignas(16) int32_t col[4], row[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(col), _mm_sub_epi32(wholeX[c], _mm_set1_epi32(originX)));
            _mm_store_si128(reinterpret_cast<__m128i*>(row), _mm_sub_epi32(wholeY[c], _mm_set1_epi32(originY)));
            const uint8_t* b = base[c];
            const int64_t st = stride[c];
            __m128i tl, tr, bl, br;
            const bool run = row[0] == row[1] && row[0] == row[2] && row[0] == row[3] && col[1] == col[0] + 1 &&
                             col[2] == col[0] + 2 && col[3] == col[0] + 3 && 2 * int64_t{col[0]} + 16 <= st;
            if (run) {
                // Four neighbouring taps on one row: two loads of eight samples.
                const uint8_t* at = b + row[0] * st + 2 * int64_t{col[0]};
                const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
                const __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + st));
                const __m128i zero = _mm_setzero_si128();
                tl = _mm_unpacklo_epi16(top, zero);
                tr = _mm_unpacklo_epi16(_mm_srli_si128(top, 2), zero);
                bl = _mm_unpacklo_epi16(bottom, zero);
                br = _mm_unpacklo_epi16(_mm_srli_si128(bottom, 2), zero);
            } else {
                int64_t offset[4];
                for (int j = 0; j < 4; ++j) offset[j] = row[j] * st + 2 * int64_t{col[j]};
                __m128i T, B;
                Pairs4(c, offset, &T, &B);
                tl = _mm_and_si128(T, low16);
                tr = _mm_srli_epi32(T, 16);
                bl = _mm_and_si128(B, low16);
                br = _mm_srli_epi32(B, 16);
            }
            const __m128 wr = fracX[c], wl = _mm_sub_ps(one, wr);
            const __m128 wb = fracY[c], wt = _mm_sub_ps(one, wb);
            const __m128 ht = _mm_add_ps(_mm_mul_ps(wr, _mm_cvtepi32_ps(tr)), _mm_mul_ps(wl, _mm_cvtepi32_ps(tl)));
            const __m128 hb = _mm_add_ps(_mm_mul_ps(wr, _mm_cvtepi32_ps(br)), _mm_mul_ps(wl, _mm_cvtepi32_ps(bl)));
            __m128 v = _mm_add_ps(_mm_mul_ps(hb, wb), _mm_mul_ps(ht, wt));
            v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(65535.0f));
            const __m128i whole = _mm_andnot_si128(outside[c], _mm_cvttps_epi32(v));
            const __m128i packed =
                _mm_packs_epi32(_mm_sub_epi32(whole, _mm_set1_epi32(32768)), _mm_setzero_si128());
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out[c] + column), _mm_add_epi16(packed, _mm_set1_epi16(-32768)));
        }
        // Pixels whose position lies within a sample of the picture's bounds:
        // the double form, pixel by pixel.
        const int nearLanes = _mm_movemask_ps(_mm_castsi128_ps(near));
        if (nearLanes == 0) return;
        const double yd = y;
        for (int j = 0; j < 4; ++j)
            if (nearLanes & (1 << j)) ScalarRun(out, yd, static_cast<double>(x0), column + j, column + j + 1);
    }
#endif
};

}  // namespace

bool QnGeometryHasVectorPath() { return QN_GEOMETRY_SSE2 != 0; }

void QnResampleGeometry(const QnGeometrySettings& settings, const QnPlanar* const source[3],
                        QnPointT<int> sourceOrigin, const QnRectT<int>& sourceValid, QnPlanar* const destination[3],
                        QnPointT<int> outputOrigin, int32_t firstRow, int32_t endRow) {
    QnResampleGeometry(settings, source, sourceOrigin, sourceValid, destination, outputOrigin, firstRow, endRow,
                       QnGeometryHasVectorPath());
}

void QnResampleGeometry(const QnGeometrySettings& settings, const QnPlanar* const source[3],
                        QnPointT<int> sourceOrigin, const QnRectT<int>& sourceValid, QnPlanar* const destination[3],
                        QnPointT<int> outputOrigin, int32_t firstRow, int32_t endRow, bool vector) {
    QnResampleGeometry(settings, source, sourceOrigin, sourceValid, destination, outputOrigin, firstRow, endRow,
                       vector, vector);
}

void QnResampleGeometry(const QnGeometrySettings& settings, const QnPlanar* const source[3],
                        QnPointT<int> sourceOrigin, const QnRectT<int>& sourceValid, QnPlanar* const destination[3],
                        QnPointT<int> outputOrigin, int32_t firstRow, int32_t endRow, bool vector, bool single,
                        int32_t parts) {
    const int32_t width = std::min({destination[0]->width, destination[1]->width, destination[2]->width});
    Resampler r;
    for (int c = 0; c < 3; ++c) {
        r.base[c] = source[c]->buffer;
        r.stride[c] = source[c]->stride;
    }
    r.originX = sourceOrigin.x;
    r.originY = sourceOrigin.y;
    r.lastColumn = sourceValid.right - 1;
    r.lastRow = sourceValid.bottom - 1;
    r.lowX = static_cast<double>(r.originX) + sourceValid.left;
    r.lowY = static_cast<double>(r.originY) + sourceValid.top;
    r.highX = static_cast<double>(r.originX) + r.lastColumn;
    r.highY = static_cast<double>(r.originY) + r.lastRow;
    r.pairHighX = r.highX - 1.0;
    r.pairHighY = r.highY - 1.0;
    r.negative = r.lowX < 0.0 || r.lowY < 0.0;
    r.narrow = r.lastColumn <= sourceValid.left || r.lastRow <= sourceValid.top;
    r.cx = settings.centreX;
    r.cy = settings.centreY;
    r.co = settings.co;
    r.si = settings.si;
    r.k = settings.rotationScale;
    r.rotate = settings.rotate;
    const QnCurveBlock* curves = settings.curves;
    r.tables[0] = curves != nullptr ? curves->red.get() : nullptr;
    r.tables[1] = curves != nullptr ? curves->green.get() : nullptr;
    r.tables[2] = curves != nullptr ? curves->blue.get() : nullptr;
    if (r.tables[1] == nullptr || r.tables[2] == nullptr) r.tables[0] = nullptr;
    r.perStep = curves != nullptr ? 1.0 / settings.radialStep : 0.0;
    r.fit = settings.fitScale;
    r.lastSegment = curves != nullptr ? curves->count - 2 : 0;
    r.outLowX = settings.sourceLeft - 1.0;
    r.outLowY = settings.sourceTop - 1.0;
    r.outHighX = settings.sourceRight;
    r.outHighY = settings.sourceBottom;

    const double x0 = outputOrigin.x;
#if QN_GEOMETRY_SSE2
    if (vector && single && curves != nullptr)
        r.PrepareSingle(*curves, x0, width, static_cast<double>(outputOrigin.y) + firstRow,
                        static_cast<double>(outputOrigin.y) + endRow);
#else
    (void)single;
#endif
    // Every row depends only on its own position and on what was decided above for all the
    // rows together, so the rows can be shared out between threads.
    const int32_t rows = std::max(endRow - firstRow, 0);
    parts = std::clamp(parts, 1, std::max(rows, 1));
    QnRunParts(parts, [&](int32_t part) {
        int64_t partFirst = 0, partEnd = 0;
        QnPartRange(rows, parts, part, &partFirst, &partEnd);
        for (int32_t row = firstRow + static_cast<int32_t>(partFirst); row < firstRow + partEnd; ++row) {
            uint16_t* const out[3] = {destination[0]->Row(row), destination[1]->Row(row), destination[2]->Row(row)};
            const double y = static_cast<double>(outputOrigin.y) + row;
#if QN_GEOMETRY_SSE2
            if (r.single.usable) {
                r.SingleRun(out, outputOrigin.y + row, outputOrigin.x, width);
                continue;
            }
            if (vector) {
                r.VectorRun(out, y, x0, 0, width);
                continue;
            }
#else
            (void)vector;
#endif
            r.ScalarRun(out, y, x0, 0, width);
        }
    });
}

}  // namespace vexo_quenor
