#include "quenor/colour/QnToneTables.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace vexo_quenor {

namespace {

constexpr int kZero = 32768;  // table position of input 0

// Entries 0..219 rise by 4 (4 (i + 1)); 220..299 are the soft shoulder, a monotone cubic
// (PCHIP) through the measured samples 883, 887, 891 at 220..222, 974 at 255 and 1020 at 299;
// from 299 on the curve holds 1020.
constexpr int16_t kShoulderBend[80] = {
    883,  887,  891,  894,  898,  901,  904,  907,  910,  913,  916,  919,  922,  925,  928,  931,
    933,  936,  939,  941,  944,  946,  949,  951,  953,  955,  958,  960,  962,  964,  966,  967,
    969,  971,  972,  974,  976,  977,  979,  980,  982,  983,  985,  986,  988,  989,  991,  992,
    993,  995,  996,  998,  999,  1000, 1002, 1003, 1004, 1005, 1006, 1008, 1009, 1010, 1011, 1012,
    1013, 1014, 1014, 1015, 1016, 1017, 1017, 1018, 1018, 1019, 1019, 1019, 1020, 1020, 1020, 1020,
};

struct ShoulderCurve {
    int16_t v[kQnCameraCurveSize];
    constexpr ShoulderCurve() : v() {
        for (int i = 0; i < 220; ++i) v[i] = static_cast<int16_t>(4 * (i + 1));
        for (int i = 220; i < 300; ++i) v[i] = kShoulderBend[i - 220];
        for (int i = 300; i < kQnCameraCurveSize; ++i) v[i] = 1020;
    }
};
constexpr ShoulderCurve kShoulder;

// 16-bit results wrap as 16-bit integers.
int16_t Wrap16(int64_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(v));
}

// Truncation toward zero that stays defined for values no table can hold.
int64_t Trunc(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int64_t>(std::clamp(v, -1e15, 1e15));
}

int64_t TruncF(float v) {
    return Trunc(static_cast<double>(v));
}

// The contrast blend: the gain applied to camera curve entry i - 1 (single precision).
float ContrastGain(int i, const int16_t* baseGammaTable, const int16_t* baseInverseGammaTable,
                   int32_t contrast) {
    const float c = 64.0f * static_cast<float>(i);
    const float k = 0.01f * static_cast<float>(contrast);
    float g;
    if (k > 0.0f) {
        g = (static_cast<float>(baseInverseGammaTable[i - 1]) - c) * k;
    } else {
        g = (static_cast<float>(baseGammaTable[i - 1]) - c) * -k;
    }
    return (g + c) / c;
}

template <class T>
T* AllocArray(size_t n) {
    T* p = new (std::nothrow) T[n];
    if (p != nullptr) std::fill(p, p + n, T{});
    return p;
}

// Natural cubic spline (second derivative 0 at both ends) through n knots.
struct Spline {
    std::vector<double> x, a, b, c, d;

    Spline(const double* xs, const double* ys, int n) : x(xs, xs + n), a(ys, ys + n) {
        b.assign(n, 0.0);
        c.assign(n, 0.0);
        d.assign(n, 0.0);
        std::vector<double> h(n - 1), alpha(n, 0.0), l(n, 1.0), mu(n, 0.0), z(n, 0.0);
        for (int i = 0; i + 1 < n; ++i) h[i] = x[i + 1] - x[i];
        for (int i = 1; i + 1 < n; ++i) {
            alpha[i] = 3.0 / h[i] * (a[i + 1] - a[i]) - 3.0 / h[i - 1] * (a[i] - a[i - 1]);
        }
        for (int i = 1; i + 1 < n; ++i) {
            l[i] = 2.0 * (x[i + 1] - x[i - 1]) - h[i - 1] * mu[i - 1];
            mu[i] = h[i] / l[i];
            z[i] = (alpha[i] - h[i - 1] * z[i - 1]) / l[i];
        }
        for (int j = n - 2; j >= 0; --j) {
            c[j] = z[j] - mu[j] * c[j + 1];
            b[j] = (a[j + 1] - a[j]) / h[j] - h[j] * (c[j + 1] + 2.0 * c[j]) / 3.0;
            d[j] = (c[j + 1] - c[j]) / (3.0 * h[j]);
        }
    }

    // Evaluated from the left knot of the piece that holds t.
    double operator()(double t) const {
        size_t j = 0;
        while (j + 2 < x.size() && t >= x[j + 1]) ++j;
        const double u = t - x[j];
        return a[j] + b[j] * u + c[j] * u * u + d[j] * u * u * u;
    }
};

}  // namespace

const int16_t* QnShoulderCurve() {
    return kShoulder.v;
}

QnToneTableBuilder::~QnToneTableBuilder() {
    Free();
}

void QnToneTableBuilder::Free() {
    for (int16_t** p : {&segmentPoints_, &curveA_, &extendedCurveA_, &curveBQuarter_, &curveB_,
                        &shoulderCurve_, &curveB4_}) {
        delete[] * p;
        *p = nullptr;
    }
}

error QnToneTableBuilder::Allocate() {
    Free();
    segmentPoints_ = AllocArray<int16_t>(96);
    curveA_ = AllocArray<int16_t>(kQnCameraCurveSize);
    extendedCurveA_ = AllocArray<int16_t>(kQnExtendedCurveASize);
    curveBQuarter_ = AllocArray<int16_t>(128);
    curveB_ = AllocArray<int16_t>(kQnCameraCurveSize);
    shoulderCurve_ = AllocArray<int16_t>(kQnCameraCurveSize);
    curveB4_ = AllocArray<int16_t>(kQnToneCurveSmallSize);
    if (segmentPoints_ == nullptr || curveA_ == nullptr || extendedCurveA_ == nullptr ||
        curveBQuarter_ == nullptr || curveB_ == nullptr || shoulderCurve_ == nullptr ||
        curveB4_ == nullptr) {
        Free();
        return kQnErrNoMemory;
    }
    return kQnOk;
}

void QnToneTableBuilder::BuildA(int16_t* toneTableA) {
    if (toneTableA == nullptr || gammaTableA_ == nullptr) return;
    const int16_t* g = gammaTableA_;
    for (int x = 0; x < 32768; ++x) {
        const int n = std::min(x / 16, 511);
        const int p = std::min(n + 1, 511);
        const int k = x % 16;
        const int64_t v = static_cast<int64_t>(16 - k) * g[n] + static_cast<int64_t>(k) * g[p];
        toneTableA[kZero + x] = Wrap16(v);
        toneTableA[kZero - x] = Wrap16(-v);  // at input 0 the mirror write remains
    }
    toneTableA[0] = toneTableA[1];
}

void QnToneTableBuilder::BuildB(int16_t* toneTableB, int16_t* toneCurveSmall,
                                const int16_t* baseGammaTable, const int16_t* baseInverseGammaTable,
                                int32_t contrast) {
    if (toneTableB == nullptr || toneCurveSmall == nullptr || baseGammaTable == nullptr ||
        baseInverseGammaTable == nullptr || gammaTableB_ == nullptr) {
        return;
    }
    for (int i = 1; i <= 512; ++i) {
        const float gain = ContrastGain(i, baseGammaTable, baseInverseGammaTable, contrast);
        const float v = gain * static_cast<float>(gammaTableB_[i - 1]) + 0.5f;
        toneCurveSmall[i - 1] = v < 0.0f ? int16_t{0} : Wrap16(TruncF(v));
    }
    for (int i = 512; i < kQnToneCurveSmallSize; ++i) toneCurveSmall[i] = toneCurveSmall[511];

    for (int k = 0; k < 320; ++k) {
        const int64_t s0 = 16 * static_cast<int64_t>(toneCurveSmall[k]);
        const int64_t step = (16 * static_cast<int64_t>(toneCurveSmall[k + 1]) - s0) >> 6;
        for (int m = 0; m < 64; ++m) {
            const int64_t v = s0 + m * step;
            toneTableB[kZero + 64 * k + m] = Wrap16(v);
            toneTableB[kZero - (64 * k + m)] = Wrap16(-v);
        }
    }
    const int64_t top = 16 * static_cast<int64_t>(toneCurveSmall[319]);
    for (int x = 20480; x < 32768; ++x) {
        toneTableB[kZero + x] = Wrap16(top);
        toneTableB[kZero - x] = Wrap16(-top);
    }
    toneTableB[0] = Wrap16(-top);
}

void QnToneTableBuilder::BuildAExtended(int16_t* toneTableA) {
    if (toneTableA == nullptr || gammaTableA_ == nullptr || !IsAllocated()) return;
    extendedAState_ = QnExtendedAState{};

    // 1. The camera curve and its 96 segment points, spaced 1, 2, 4, 8 and 16 entries.
    std::copy(gammaTableA_, gammaTableA_ + kQnCameraCurveSize, curveA_);
    int16_t* P = segmentPoints_;
    for (int i = 0; i < 32; ++i) P[i] = curveA_[i];
    for (int i = 0; i < 16; ++i) {
        P[32 + i] = curveA_[32 + 2 * i];
        P[48 + i] = curveA_[64 + 4 * i];
        P[64 + i] = curveA_[128 + 8 * i];
        P[80 + i] = curveA_[256 + 16 * i];
    }

    // 2. The camera curve C over the 12-bit input range.
    std::vector<double> C(4097, 0.0);
    for (int x = 1; x < 256; ++x) {
        const double a = x < 8 ? 0.0 : P[x / 8 - 1];
        C[x] = (x % 8) * (P[x / 8] - a) * 0.125 + a;
    }
    for (int x = 256; x < 512; ++x) {
        const int n = (x - 256) / 16;
        C[x] = (P[32 + n] - P[31 + n]) * (x % 16) * 0.0625 + P[31 + n];
    }
    for (int x = 512; x < 1024; ++x) {
        const int n = (x - 512) / 32;
        C[x] = (P[48 + n] - P[47 + n]) * (x % 32) * (1.0 / 32.0) + P[47 + n];
    }
    for (int x = 1024; x < 2048; ++x) {
        const int n = (x - 1024) / 64;
        C[x] = (P[64 + n] - P[63 + n]) * (x % 64) * (1.0 / 64.0) + P[63 + n];
    }
    for (int x = 2048; x < 4096; ++x) {
        const int n = (x - 2048) / 128;
        C[x] = static_cast<double>(
            Trunc((x % 128) * static_cast<double>(P[80 + n] - P[79 + n]) / 128.0 + P[79 + n]));
    }
    C[4096] = P[95];

    // 3. The sRGB-shaped reference, with 2044 as the end of the camera range.
    std::vector<double> R(kQnExtendedCurveASize);
    for (int u = 0; u < kQnExtendedCurveASize; ++u) {
        const double t = u / 2044.0;
        const double s =
            t >= 0.0031308 ? 1.055 * std::pow(t, 1.0 / 2.4) - 0.055 : u * 0.006320939334637964;
        R[u] = std::min(2044.0, 860.0 * s);
    }

    // 4. The camera's difference from the reference and where it peaks last.
    std::vector<double> D(kQnExtendedCurveASize, 0.0);
    for (int x = 1; x <= 4096; ++x) D[x] = C[x] - R[x];
    double peakValue = D[0];
    int M = 0;
    for (int x = 1; x <= 4096; ++x) {
        if (D[x] >= peakValue) {
            peakValue = D[x];
            M = x;
        }
    }

    // 5. The last crossing from above to below the reference in 2044..4096.
    int b = 0;
    for (int x = 4096; x >= 2044; --x) {
        if (D[x - 1] > 0.0 && D[x] < 0.0) {
            b = x;
            break;
        }
    }
    if (b == 0) {
        // No crossing: scale the reference to meet the camera curve at 2400.
        const double scale = C[2400] / R[2400];
        for (int u = 1; u < kQnExtendedCurveASize; ++u) R[u] *= scale;
        for (int x = 1; x <= 4096; ++x) D[x] = C[x] - R[x];
        M = 0;
        for (int x = 1; x <= 4096; ++x) {
            if (D[x] >= peakValue) {
                peakValue = D[x];
                M = x;
            }
        }
        b = 2400;
        extendedAState_.rescaled = true;
    }

    // 6. The end point, and the start of the fade that reaches it most gently.
    const int e = static_cast<int>(Trunc(1.6 * b + 0.5));
    if (M <= b) {
        int best = M;
        double bestValue = -D[M] / (e - M);
        for (int x = M + 1; x <= b; ++x) {
            const double v = -D[x] / (e - x);
            if (v < bestValue) {
                bestValue = v;
                best = x;
            }
        }
        M = best;
    }

    // 7. A straight line from the peak down to 0 at the end point. When the peak is the end
    //    point itself the line has no length: the difference simply ends there.
    if (e >= M) {
        if (e > M) {
            const double slope = -D[M] / (e - M);
            for (int x = M; x <= e; ++x) D[x] = (x - e) * slope;
        } else {
            D[e] = 0.0;
        }
        std::fill(D.begin() + e + 1, D.end(), 0.0);
    }

    // 8. Blend the bend with a natural cubic spline through six knots around the end point.
    const double knots[6] = {e - 1800.0, e - 1200.0, e - 600.0, e + 600.0, e + 1200.0, e + 1800.0};
    double values[6];
    for (int i = 0; i < 6; ++i) values[i] = D[static_cast<int>(knots[i])];
    const Spline spline(knots, values, 6);
    for (int x = e - 1800; x < e + 1800; ++x) D[x] = spline(x);

    // 9. The extended camera curve.
    for (int u = 0; u < kQnExtendedCurveASize; ++u) {
        extendedCurveA_[u] = Wrap16(Trunc(R[u] + 0.5 + D[u]));
    }
    extendedAState_.crossing = b;
    extendedAState_.endPoint = e;
    extendedAState_.peak = M;

    // 10. The table: two entries per curve point, odd-symmetric.
    const int16_t* E = extendedCurveA_;
    for (int n = 0; n < 16384; ++n) {
        const int64_t even = 16 * static_cast<int64_t>(E[n]);
        const int64_t odd = 8 * static_cast<int64_t>(E[n]) + 8 * static_cast<int64_t>(E[n + 1]);
        toneTableA[kZero + 2 * n] = Wrap16(even);
        toneTableA[kZero + 2 * n + 1] = Wrap16(odd);
        toneTableA[kZero - 2 * n] = Wrap16(-even);
        toneTableA[kZero - 2 * n - 1] = Wrap16(-odd);
    }
    toneTableA[0] = Wrap16(-16 * static_cast<int64_t>(E[16384]));
}

void QnToneTableBuilder::BuildBExtended(int16_t* toneTableB, int16_t* toneCurveSmall,
                                        const int16_t* baseGammaTable,
                                        const int16_t* baseInverseGammaTable, int32_t contrast,
                                        const int16_t toneTableParams[3]) {
    if (toneTableB == nullptr || toneCurveSmall == nullptr || baseGammaTable == nullptr ||
        baseInverseGammaTable == nullptr || toneTableParams == nullptr || !IsAllocated()) {
        return;
    }
    // 1. The fixed shoulder curve; the camera's own table B does not enter this variant.
    std::copy(kShoulder.v, kShoulder.v + kQnCameraCurveSize, shoulderCurve_);
    const int16_t* S = shoulderCurve_;
    auto at = [S](int64_t i) { return static_cast<int64_t>(S[std::clamp<int64_t>(i, 0, 511)]); };

    // 2. Knee remap: entries from the knee k0 on stretch the shoulder so that the curve value
    //    of k1 arrives at k2.
    const int32_t t0 = toneTableParams[0];
    const int32_t t1 = toneTableParams[1];
    const int32_t t2 = toneTableParams[2];
    const int32_t k0 = t0 >> 6;
    const int32_t k1 = t1 >> 6;
    const int32_t k2 = t2 >> 6;
    int64_t K[kQnCameraCurveSize];
    const int32_t q = k1 != k0 ? (t2 - t0) / (k1 - k0) : 0;
    if (q <= 0) {
        // Coinciding or reversed knots give no stretch: the shoulder stands unchanged.
        for (int i = 0; i < kQnCameraCurveSize; ++i) K[i] = S[i];
    } else {
        for (int i = 0; i < kQnCameraCurveSize; ++i) {
            if (i < k0) {
                K[i] = S[i];
            } else if (i < k2) {
                const int64_t d = 64 * static_cast<int64_t>(i) - t0;
                const int64_t n = d / q;
                const int64_t f = (256 * d - 256 * q * n) / q;
                K[i] = (at(k0 + n + 1) * f + at(k0 + n) * (256 - f)) >> 8;
            } else {
                K[i] = at(k1);
            }
        }
    }

    // 3. Four steps per curve entry.
    int16_t* B4 = curveB4_;
    B4[0] = 0;
    for (int j = 1; j < kQnToneCurveSmallSize; ++j) {
        const int m = j / 4;
        const int r = j % 4;
        const int64_t lo = m == 0 ? 0 : K[m - 1];
        const int64_t hi = m == 512 ? K[511] : K[m];
        B4[j] = Wrap16(lo + (r * (hi - lo)) / 4);
    }

    // 4. Contrast blend.
    int64_t w[513] = {};
    for (int i = 1; i <= 512; ++i) {
        const float gain = ContrastGain(i, baseGammaTable, baseInverseGammaTable, contrast);
        w[i] = std::max<int64_t>(0, TruncF(gain * static_cast<float>(B4[4 * (i - 1)]) + 0.5f));
    }

    // 5. The small curve, halving each step twice with rounding.
    for (int c = 0; c <= 510; ++c) {
        const int64_t a = w[c + 1];
        const int64_t z = w[c + 2];
        const int64_t h = (a + z + 1) >> 1;
        toneCurveSmall[4 * c] = Wrap16(a);
        toneCurveSmall[4 * c + 1] = Wrap16((a + h + 1) >> 1);
        toneCurveSmall[4 * c + 2] = Wrap16(h);
        toneCurveSmall[4 * c + 3] = Wrap16((h + z + 1) >> 1);
    }
    for (int i = 2044; i < kQnToneCurveSmallSize; ++i) toneCurveSmall[i] = B4[2043];

    // 6. The table: 16 entries per small-curve step; inputs below 1 give 0.
    for (int j = 0; j < 2048; ++j) {
        const int64_t s0 = toneCurveSmall[j];
        const int64_t s1 = toneCurveSmall[j + 1];
        for (int k = 0; k < 16; ++k)
            toneTableB[kZero + 16 * j + k] = Wrap16(16 * s0 + k * (s1 - s0));
    }
    std::fill(toneTableB, toneTableB + kZero + 1, int16_t{0});
}

}  // namespace vexo_quenor
