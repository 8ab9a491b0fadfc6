#include "quenor/stages/QnSharpness.h"

#include <algorithm>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QN_SHARP_SSE2 1
#else
#define QN_SHARP_SSE2 0
#endif

#include "quenor/api/QnEngine.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnStageTable.h"
#include "quenor/core/QnTransaction.h"

namespace vexo_quenor {

QnSharpnessSettings QnSharpnessSettings::From(const QnUserParameter& user) {
    QnSharpnessSettings s;
    s.apConGain = user.ApConGain;
    s.overShoot = user.OverShoot;
    s.underShoot = user.UnderShoot;
    s.threshold = user.Threshold;
    return s;
}

int64_t QnSharpnessGain(int32_t apConGain, uint16_t baseGain, bool strongBase) {
    // 64-bit throughout: the settings' range is checked elsewhere, but a wild
    // value must not overflow here.
    const int64_t c = strongBase ? 38 : 30;
    const int64_t a = apConGain;
    const int64_t amount = a >= 0 ? c + (a * (100 - c)) / 100 : c + (a * (100 + c)) / 100;
    const int64_t h = baseGain;
    if (amount == 0) return h;
    if (amount > 0) return h + (std::max<int64_t>(0, 768 - h) * amount) / 100;
    return (h * (amount + 100)) / 100;
}

namespace {

// How strongly a pixel of luminance y is sharpened: none at black, rising to
// full strength through the shadows, up to twice that in the highlights.
double BrightnessFactor(int y) {
    if (y <= 0) return 0.0;
    if (y <= 6656) return y / 6656.0;
    if (y <= 10240) return 1.0;
    if (y <= 13312) return 1.0 + (y - 10240) / 3072.0;
    return 2.0;
}

// The factor of every luminance up to 13312 (above it the factor is 2), the
// same doubles BrightnessFactor gives.
const double* BrightnessTable() {
    static const std::vector<double> table = [] {
        std::vector<double> t(13313);
        for (int y = 0; y <= 13312; ++y) t[static_cast<size_t>(y)] = BrightnessFactor(y);
        return t;
    }();
    return table.data();
}

#if QN_SHARP_SSE2
// High-pass values of columns x .. x + 3 of a row: (12 c - ring) / 16, the
// division truncating toward zero, kept as the low 16 bits.
inline __m128i HighPass4(const uint16_t* up, const uint16_t* mid, const uint16_t* dn, int x) {
    const __m128i zero = _mm_setzero_si128();
    auto at = [&](const uint16_t* row, int offset) {
        return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x + offset)), zero);
    };
    const __m128i c = at(mid, 0);
    const __m128i corners = _mm_add_epi32(_mm_add_epi32(at(up, -1), at(up, 1)), _mm_add_epi32(at(dn, -1), at(dn, 1)));
    const __m128i sides = _mm_add_epi32(_mm_add_epi32(at(up, 0), at(dn, 0)), _mm_add_epi32(at(mid, -1), at(mid, 1)));
    const __m128i ring = _mm_add_epi32(corners, _mm_slli_epi32(sides, 1));
    const __m128i v = _mm_sub_epi32(_mm_add_epi32(_mm_slli_epi32(c, 3), _mm_slli_epi32(c, 2)), ring);
    const __m128i q = _mm_srai_epi32(_mm_add_epi32(v, _mm_and_si128(_mm_srai_epi32(v, 31), _mm_set1_epi32(15))), 4);
    return _mm_srai_epi32(_mm_slli_epi32(q, 16), 16);
}

// Two lanes of the application: shaped and cored value s (whole doubles),
// the brightness factor x, gain k; the correction as whole doubles.
inline __m128d Correction2(__m128d s, __m128d x, __m128d k) {
    const __m128d p = _mm_cvtepi32_pd(_mm_cvttpd_epi32(_mm_mul_pd(x, s)));  // integer part of x s
    const __m128d d = _mm_mul_pd(p, k);
    const __m128d limited = _mm_min_pd(_mm_mul_pd(d, _mm_set1_pd(1.0 / 256.0)), _mm_set1_pd(4095.0));
    const __m128d whole = _mm_cvtepi32_pd(_mm_cvttpd_epi32(limited));  // d / 256 truncated, at most 4095
    const __m128d floor = _mm_cmplt_pd(d, _mm_set1_pd(-1048575.0));
    return _mm_or_pd(_mm_and_pd(floor, _mm_set1_pd(-4095.0)), _mm_andnot_pd(floor, whole));
}
#endif

}  // namespace

error QnSharpenLuma(QnPlanar* luma, QnRect* dataRect, const QnSharpnessSettings& settings,
                    uint16_t baseGain, int32_t lensPointCount) {
    return QnSharpenLuma(luma, dataRect, settings, baseGain, lensPointCount, QnSharpnessHasVectorPath());
}

bool QnSharpnessHasVectorPath() { return QN_SHARP_SSE2 != 0; }

error QnSharpenLuma(QnPlanar* luma, QnRect* dataRect, const QnSharpnessSettings& settings,
                    uint16_t baseGain, int32_t lensPointCount, bool vector) {
    if (luma == nullptr || luma->buffer == nullptr || dataRect == nullptr) return kQnErrBadArgument;
    const int64_t g = QnSharpnessGain(settings.apConGain, baseGain, lensPointCount != 0);
    const int64_t os = (((static_cast<int64_t>(settings.overShoot) + 100) / 2) * 3) / 4;
    const int64_t us = (((static_cast<int64_t>(settings.underShoot) + 100) / 2) * 3) / 4;
    const int64_t thr = (static_cast<int64_t>(settings.threshold) + 100) / 4;
    const int64_t k = 3 * g;

    // Pixels with a full neighbourhood inside the rectangle, kept on the plane.
    const int x0 = std::max(dataRect->left, 0) + 2;
    const int y0 = std::max(dataRect->top, 0) + 2;
    const int x1 = std::min(dataRect->right, luma->width) - 3;
    const int y1 = std::min(dataRect->bottom, luma->height) - 3;

    // The high-pass values of two rows at a time: row y + 1's are taken
    // before row y is sharpened, so every high-pass value still reads the
    // unsharpened neighbours, as a whole high-pass plane made first would.
    std::vector<int16_t> rows[2];
    try {
        const size_t width = static_cast<size_t>(std::max(luma->width, 0));
        rows[0].resize(width);
        rows[1].resize(width);
    } catch (const std::bad_alloc&) {
        return kQnErrNoMemory;
    }
    // The vector form keeps the shaping products in 32 bits: shaping factors of 16 bits.
    const bool fits = vector && os >= -32768 && os <= 32767 && us >= -32768 && us <= 32767;
#if !QN_SHARP_SSE2
    (void)fits;
#endif
    const double* brightness = BrightnessTable();
    auto highPass = [&](int y, int16_t* hp) {
        const uint16_t* up = luma->Row(y - 1);
        const uint16_t* mid = luma->Row(y);
        const uint16_t* dn = luma->Row(y + 1);
        int x = x0;
#if QN_SHARP_SSE2
        if (fits) {
            for (; x + 3 <= x1; x += 4) {
                const __m128i v = HighPass4(up, mid, dn, x);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(hp + x), _mm_packs_epi32(v, v));
            }
        }
#endif
        for (; x <= x1; ++x) {
            const int ring = up[x - 1] + 2 * up[x] + up[x + 1] + 2 * mid[x - 1] + 2 * mid[x + 1] +
                             dn[x - 1] + 2 * dn[x] + dn[x + 1];
            hp[x] = static_cast<int16_t>((12 * mid[x] - ring) / 16);
        }
    };
    if (y0 <= y1) highPass(y0, rows[y0 & 1].data());
    for (int y = y0; y <= y1; ++y) {
        if (y + 1 <= y1) highPass(y + 1, rows[(y + 1) & 1].data());
        uint16_t* row = luma->Row(y);
        const int16_t* hp = rows[y & 1].data();
        int x = x0;
#if QN_SHARP_SSE2
        if (fits) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i osv = _mm_set1_epi32(static_cast<int32_t>(os)), usv = _mm_set1_epi32(static_cast<int32_t>(us));
            const __m128d thrv = _mm_set1_pd(static_cast<double>(thr)), kv = _mm_set1_pd(static_cast<double>(k));
            const __m128d hundred = _mm_set1_pd(100.0), sign = _mm_set1_pd(-0.0);
            for (; x + 3 <= x1; x += 4) {
                const __m128i t16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(hp + x));
                const __m128i t = _mm_srai_epi32(_mm_unpacklo_epi16(t16, t16), 16);
                const __m128i coef = _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi32(t, zero), osv),
                                                  _mm_andnot_si128(_mm_cmpgt_epi32(t, zero), usv));
                // t x coef in 32 bits: both fit 16 bits, so one multiply-add of (t, 0) and (coef, 0).
                const __m128i n = _mm_madd_epi16(_mm_and_si128(t, _mm_set1_epi32(0xFFFF)),
                                                 _mm_and_si128(coef, _mm_set1_epi32(0xFFFF)));
                const __m128i y16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x));
                const __m128i yv = _mm_unpacklo_epi16(y16, zero);
                alignas(16) int32_t ys[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(ys), yv);
                auto factor = [&](int32_t v) { return v > 13312 ? 2.0 : brightness[v]; };
                __m128i corr[2];
                for (int h = 0; h < 2; ++h) {
                    const __m128i nh = h == 0 ? n : _mm_srli_si128(n, 8);
                    // (t x coef) / 100 truncated: the double quotient truncates to it exactly.
                    __m128d s = _mm_cvtepi32_pd(_mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(nh), hundred)));
                    s = _mm_andnot_pd(_mm_cmplt_pd(_mm_andnot_pd(sign, s), thrv), s);  // coring
                    const __m128d xv = _mm_setr_pd(factor(ys[2 * h]), factor(ys[2 * h + 1]));
                    corr[h] = _mm_cvttpd_epi32(Correction2(s, xv, kv));
                }
                const __m128i c = _mm_unpacklo_epi64(corr[0], corr[1]);
                const __m128i out = _mm_add_epi32(yv, c);
                const __m128i packed = _mm_packs_epi32(out, out);  // |values| < 2^17: clamp follows
                const __m128i clamped = _mm_min_epi16(_mm_max_epi16(packed, zero), _mm_set1_epi16(16383));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(row + x), clamped);
            }
        }
#endif
        for (; x <= x1; ++x) {
            const int64_t t = hp[x];
            int64_t s = t > 0 ? (t * os) / 100 : t < 0 ? (t * us) / 100 : 0;
            if ((s < 0 ? -s : s) < thr) s = 0;
            const int yv = row[x];
            const int64_t d =
                static_cast<int64_t>(BrightnessFactor(yv) * static_cast<double>(s)) * k;
            const int64_t correction = d < -1048575 ? -4095 : std::min<int64_t>(d / 256, 4095);
            row[x] = static_cast<uint16_t>(std::clamp<int64_t>(yv + correction, 0, 16383));
        }
    }
    dataRect->Deflate(2);
    return kQnOk;
}

QnTaskSharpness::QnTaskSharpness(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageSharpness, 2) {}

QnTaskSharpness::~QnTaskSharpness() = default;

error QnTaskSharpness::Run(QnWorkUnit* unit, QnDevelopRequest* request) {
    if (unit == nullptr || request == nullptr || request->image == nullptr ||
        request->userParameter == nullptr) {
        return kQnErrMissingObject;
    }
    const Property* record = request->image->GetProperty(request->userParameter->ColorModeByNum);
    if (record == nullptr) return kQnErrMissingObject;
    QnPlanar* luma = unit->planes != nullptr ? unit->planes->GetPlane(0) : nullptr;
    if (luma == nullptr || luma->buffer == nullptr) return kQnErrNoSource;
    return QnSharpenLuma(luma, &unit->dataRect, *request->userParameter, *record);
}

QnTask* QnCreateTaskSharpness(QnTransaction* transaction, TileDevelopment* plan) {
    return new QnTaskSharpness(transaction, plan);
}

error QnSharpenLuma(QnPlanar* luma, QnRect* dataRect, const QnUserParameter& user,
                    const Property& record) {
    return QnSharpenLuma(luma, dataRect, QnSharpnessSettings::From(user),
                         static_cast<uint16_t>(record.detailCalibration.t78B0),
                         record.lensPointCount);
}

}  // namespace vexo_quenor
