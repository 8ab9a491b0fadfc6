// The HVK tone tables: the maximum gain limits, the base and detail tables from a cubic
// B-spline tone curve through the picture's bright, middle and dark levels, the weight table
// of the compression threshold and the range grids.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "quenor/stages/QnHvkParameter.h"

namespace vexo_quenor {

namespace {

// Turns the statistics and tuning held in DeXState into the lookup tables and range grids.
// BuildTables sets the gain limits, then runs the tone, weight and range steps in turn, stopping
// at the first failure. The tone step writes its tone points back into the statistics, then
// samples a spline through them and reads its gain at levels j / 32, where 1.0 is the non-linear
// scale. Target tables and grids must already have their sizes, since these steps only fill them.
constexpr int32_t kSamples = 4096;
constexpr int32_t kLevels = DeXGrids::kToneEntries;

// Divisions the formulas leave unguarded: a zero divisor gives 0, never an infinity.
double SafeDiv(double n, double d) {
    if (d == 0 || !std::isfinite(d)) return 0;
    // Overflow to infinity also ends as 0, so later sums and casts stay finite.
    const double r = n / d;
    return std::isfinite(r) ? r : 0;
}

double Finite(double v) { return std::isfinite(v) ? v : 0; }

// Cap of the curve gain: the maximum gain's 2.2 root, or no cap (1e10) without a maximum.
double gMaxRoot(double maximumGain) { return maximumGain > 0 ? std::pow(maximumGain, 1 / 2.2) : 1e10; }

// Table entries saturate instead of wrapping, so an extreme curve never turns into a sign flip.
int16_t ToI16(double v) {
    // The clamp would let NaN through to the cast, which is undefined for it. Infinity becomes 0
    // too, rather than the end of the range.
    if (!std::isfinite(v)) return 0;
    return static_cast<int16_t>(std::clamp(std::trunc(v), -32768.0, 32767.0));
}
int32_t ToI32(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

struct Point {
    double x, y;
};

// Cubic B-spline weight at distance v from a control point: 2/3 at 0, 1/6 at 1, nothing from 2 on.
// At a whole position the three nearest points therefore weigh 1/6, 2/3, 1/6.
double Beta(double v) {
    const double a = std::fabs(v);
    if (a < 1) return 2.0 / 3.0 - v * v + a * a * a / 2;
    if (a < 2) return (2 - a) * (2 - a) * (2 - a) / 6;
    return 0;
}

// The uniform cubic B-spline of nine control points sampled at 4096 positions.
struct Curve {
    std::vector<double> X, Y;
    // Never rewound, so each pass over the levels needs a newly built Curve.
    size_t next = 0;  // where the incremental search goes on

    explicit Curve(const std::array<Point, 9>& points) : X(kSamples), Y(kSamples) {
        for (int32_t i = 0; i < kSamples; ++i) {
            // Runs from 2 to 6, where points 0 and 8 are at least 2 away and weigh nothing.
            const double u = 2 + i * 4.0 / 4095;
            double x = 0, y = 0;
            for (int32_t k = 0; k < 9; ++k) {
                const double b = Beta(u - k);
                x += b * points[static_cast<size_t>(k)].x;
                y += b * points[static_cast<size_t>(k)].y;
            }
            X[static_cast<size_t>(i)] = Finite(x);
            Y[static_cast<size_t>(i)] = Finite(y);
        }
    }

    // The curve at level q (levels asked in rising order): output V and input X.
    void At(double q, double* V, double* Xq) {
        // The search stops at the last segment, so l + 1 stays inside the arrays. A level beyond
        // the last sample is extrapolated along that segment.
        size_t l = next;
        while (l < kSamples - 2 && X[l + 1] < q) ++l;
        next = l;
        const double x0 = X[l], x1 = X[l + 1];
        const double f = x1 == x0 ? 0 : (q - x0) / (x1 - x0);
        *V = Y[l] + (Y[l + 1] - Y[l]) * f;
        *Xq = x0 + (x1 - x0) * f;
    }
};

}  // namespace

error QnParameter::QnDeXParam::BuildTables() {
    if (state == nullptr || state->grids == nullptr || state->curves == nullptr) return -1;
    DeXState& s = *state;
    DeXGrids& grids = *s.grids;
    // Cleared before the first change, so a step that fails leaves the flag false even if some
    // tables were already rewritten.
    s.tablesBuilt = false;

    // A negative maximum gain from a file is treated like 0: no limit (its root has no value).
    const double gMax = s.maximumGain > 0 ? s.maximumGain : 0;
    if (gMax != 0) {
        // A maximum gain of 8 gives 2048 here and, with gamma 2.2, 1317 below.
        grids.maxGainLimit = std::clamp(ToI32(gMax * 256), 0, 0xFFFF);
        grids.maxGainLimitGamma = std::clamp(ToI32(std::pow(gMax, 1 / s.gamma) * 512), 0, 0xFFFF);
    } else {
        grids.maxGainLimit = -1;
        grids.maxGainLimitGamma = -1;
    }

    error code;
    // The sample vectors of Curve are allocated during the tone step; running out of memory there
    // is reported as -1.
    try {
        code = BuildToneTables();
        if (code != kQnOk) return code;
        code = BuildWeightTable();
        if (code != kQnOk) return code;
        code = BuildRangeGrids();
        if (code != kQnOk) return code;
    } catch (const std::bad_alloc&) {
        return -1;
    }
    s.tablesBuilt = true;
    return kQnOk;
}

error QnParameter::QnDeXParam::BuildToneTables() {
    DeXState& s = *state;
    DeXGrids& grids = *s.grids;
    if (grids.baseTable.size() != kLevels) return -1;
    if (grids.detailTable.size() != kLevels) return -2;
    const NonLinearities& curves = *s.curves;
    if (!curves.IsReady()) return -1;
    double* st = grids.statistics;
    const double gamma = s.gamma != 0 ? s.gamma : 2.2;
    const double scale = s.nonLinearScale;
    const double strength = st[kHvkStrength];
    const double t = st[kHvkMidPointFactor];

    // Tone points.
    const double evB = st[kHvkBrightEV], evD = st[kHvkDarkEV];
    // A factor of 0 puts the middle on the bright EV, 1 on the dark EV.
    const double evM = evB + (evD - evB) * t;
    // Dividing the EV by gamma turns a linear gain into a non-linear one: with gamma 2.2, 2.2 EV
    // is a factor of 2.
    const double Pb = Finite(std::pow(2.0, evB / gamma));
    const double Pm = Finite(std::pow(2.0, evM / gamma));
    const double Pd = Finite(std::pow(2.0, evD / gamma));
    st[kHvkPointBright] = Pb;
    st[kHvkPointMid] = Pm;
    st[kHvkPointDark] = Pd;
    double A, B, C;
    // Strength flattens the curve towards the bright point in curve mode, otherwise towards the
    // middle one. With points 1, 1.5, 2 and strength 0.5, A, B, C become 1, 1.25, 1.5 in curve
    // mode and 1.25, 1.5, 1.75 otherwise.
    if (s.curveMode) {
        A = Pb;
        B = Pm + (Pb - Pm) * strength;
        C = Pd + (Pb - Pd) * strength;
    } else {
        A = Pb + (Pm - Pb) * strength;
        B = Pm;
        C = Pd + (Pm - Pd) * strength;
    }
    st[kHvkCurveA] = A;
    st[kHvkCurveB] = B;
    st[kHvkCurveC] = C;
    // Input level at which a gain of B gives the output curveSlope, so Bp equals curveSlope unless
    // B is 0.
    const double w = SafeDiv(s.curveSlope, B);
    const double n = SafeDiv(st[kHvkBrightMean], scale);
    const double Bp = B * w;

    // Builds a curve that leaves the origin with slope C and ends at input 2n with slope A, so the
    // gain moves from C in the dark to A in the bright. u1 and u2 move the outer points k1 and k2
    // away from the middle output Bp, towards 0 and towards 2nA.
    auto controlPoints = [&](double u1, double u2) {
        const double k1 = SafeDiv((1 - u1) * Bp, C);
        const double k2 = SafeDiv(2 * A * n * u2 + (1 - u2) * Bp, A);
        // At u = 4 the curve is (P3 + 4 P4 + P5) / 6. Solving that for P4 makes it pass through
        // (w, Bp).
        const double D = (w - (k1 + k2) / 6) * 1.5;
        const double M = (Bp - (k1 * C + k2 * A) / 6) * 1.5;
        // Holds the middle point between its neighbours, so the curve does not double back; when
        // it takes effect, the curve no longer passes exactly through (w, Bp).
        const double F = k1 > D ? k1 : std::min(D, k2);
        const double E = k1 * C > M ? k1 * C : std::min(M, k2 * A);
        // Written on each call, so the value that remains is the one of the detail curve, built
        // second.
        st[kHvkK2TimesA] = k2 * A;
        const double far = 4 * n - k2;
        return std::array<Point, 9>{{{-k1, -k1 * C},
                                     {-k1, -k1 * C},
                                     {0, 0},
                                     {k1, k1 * C},
                                     {F, E},
                                     {k2, k2 * A},
                                     {2 * n, 2 * n * A},
                                     {far, far * A},
                                     {far, far * A}}};
    };

    // Shoulder, knee and limit of one level.
    const int32_t whiteForward = curves.Forward(static_cast<int32_t>(std::clamp(s.curveWhite, -2e9, 2e9)));
    // Converts a curve output, where 1.0 is the scale, to a fraction of the curve white.
    const double z = SafeDiv(scale, whiteForward);
    const double R = s.shoulderFactor;
    const double c1 = 0.6875 * R + 0.3125;
    const double unit = s.curveWhite / 4095;
    auto forwardOf = [&](double v) { return curves.Forward(static_cast<int32_t>(std::clamp(v, -2e9, 2e9))); };
    const double F1 = forwardOf(s.knee1 * unit);
    const double F2 = forwardOf(s.knee2 * unit);
    const double F3 = forwardOf(s.knee3 * unit);
    const double Fw = whiteForward;
    // The knee is two straight lines: from the origin to (F1, F2), then on towards (F3, Fw). With
    // a non-zero knee1 they meet at kneeStart.
    const double lift = s.knee1 == 0 ? 0 : std::max(0.0, SafeDiv(F2, F1));
    const double kneeBase = s.knee1 == 0 ? F2 : F2 / scale;
    // Never negative, so output cannot fall as the level rises; equal F3 and F1 hold it flat above
    // the knee.
    const double slope = F3 != F1 ? std::max(0.0, (Fw - F2) / (F3 - F1)) : 0;
    const double kneeStart = F1 / scale;
    const double limit = gMaxRoot(s.maximumGain);

    // Output over input at level q, after shoulder, knee and cap. It advances the curve's search,
    // so q must rise from call to call.
    auto gainAt = [&](Curve& curve, double q) {
        double V, X;
        curve.At(q, &V, &X);
        const double W = V * z;
        if (W >= 1) {
            // Continues the cubic below in a straight line: at W = 1 both give 1 with slope R.
            V = SafeDiv((W - 1) * (0.3125 * (R - 1) + c1) + 1, z);
        } else if (W >= 0.2) {
            // At W = 0.2 the cubic returns W with slope 1, so it joins the untouched part without
            // a step or a kink.
            V = SafeDiv((1.5625 * (R - 1) * W - 2.1875 * (R - 1)) * W * W + c1 * W - 0.0625 * (R - 1), z);
        }
        V = V >= kneeStart ? (V - kneeStart) * slope + kneeBase : V * lift;
        return std::min(SafeDiv(V, X), limit);
    };

    // Capped at the table length because the detail ramp below indexes r with it; zero or less
    // means no ramp.
    const int32_t ramp = std::min(256, s.rampLength);

    // Base table: the curve's target level of each base level.
    {
        const double u = s.curveLowTuning;
        Curve curve(controlPoints(u, u));
        grids.baseTable[0] = 0;
        for (int32_t j = 1; j < kLevels; ++j) {
            const double q = j / 32.0;
            const double G = gainAt(curve, q);
            // Start gain of the ramp, at least 1. With G = 2.5, floor 0.6 and ramp 3 it is 1.5,
            // and the blend gives 1.83, 2.17 and 2.5 at j = 1, 2, 3.
            const double Gf = std::max(G * s.rampFloor, 1.0);
            const double blend = ramp > 0 ? std::min(static_cast<double>(j) / ramp, 1.0) : 1.0;
            // At scale 2048 and gain 1, entry 32 is 8192, and entries from 128 on saturate at
            // 32767.
            grids.baseTable[static_cast<size_t>(j)] = ToI16(q * scale * 4 * ((G - Gf) * blend + Gf));
        }
    }

    // Detail table: the gain of local detail.
    std::array<double, kLevels> r{};
    {
        Curve curve(controlPoints(s.curveLowTuning, s.curveHighTuning));
        // Output over input is undefined at level 0, so the first gain comes straight from the
        // tone points.
        r[0] = std::min(s.curveMode ? SafeDiv(C, A) : C, limit);
        for (int32_t j = 1; j < kLevels; ++j) r[static_cast<size_t>(j)] = gainAt(curve, j / 32.0);
        for (int32_t k = 0; k < ramp; ++k) {
            double& rk = r[static_cast<size_t>(k)];
            const double Gk = std::max(rk * s.rampFloor, 1.0);
            // Entry 0 gets the floor gain alone; the full gain is reached at k = ramp.
            rk = (rk - Gk) * k / ramp + Gk;
        }
        for (int32_t k = 0; k < kLevels; ++k) grids.detailTable[static_cast<size_t>(k)] = ToI16(r[static_cast<size_t>(k)] * 512);
    }

    // Detail adjustment by the exposure offset.
    {
        // This curve is built like the ones above, but with gamma 2.2, tunings of 0.25 and a
        // middle output of 0.5 fixed, and without strength, shoulder or knee. Only its gain shape
        // T is used, to spread the offset over the levels.
        constexpr double kInverseGamma = 0.45454545454545453;
        const double Qb = Finite(std::pow(2.0, evB * kInverseGamma));
        const double Qd = Finite(std::pow(2.0, evD * kInverseGamma));
        const double Qm = Finite(std::pow(2.0, evM * kInverseGamma));
        const double e = n;
        const double f = 2 * e;
        const double l = SafeDiv(0.5, Qm);
        const double m0 = 0.375;
        const double o = SafeDiv(m0, Qd);
        const double mp = SafeDiv(0.25 * Qb * f + m0, Qb);
        const double tp = (l - (mp + o) / 6) * 1.5;
        const double uu = mp * Qb;
        const double vv = o * Qd;
        const double d = (0.5 - (uu + vv) / 6) * 1.5;
        const double wp = o > tp ? o : std::min(tp, mp);
        const double vp = vv > d ? vv : std::min(d, uu);
        const double far = 4 * e - mp;
        Curve curve(std::array<Point, 9>{{{-o, -o * Qd},
                                          {-o, -o * Qd},
                                          {0, 0},
                                          {o, o * Qd},
                                          {wp, vp},
                                          {mp, mp * Qb},
                                          {f, f * Qb},
                                          {far, far * Qb},
                                          {far, far * Qb}}});
        std::array<double, kLevels> T{};
        T[0] = SafeDiv(Qd, Qb);
        for (int32_t j = 1; j < kLevels; ++j) {
            double V, X;
            curve.At(j / 32.0, &V, &X);
            T[static_cast<size_t>(j)] = std::max(1.0, SafeDiv(V, X));
        }
        const double c = Finite(std::pow(2.0, st[kHvkExposureOffset]));
        // T_0 = 1 would divide by zero: the entries then keep their value (factor 1).
        const double h = SafeDiv(c - 1, T[0] - 1);
        for (int32_t j = 0; j < kLevels; ++j) {
            const double entry = static_cast<uint16_t>(grids.detailTable[static_cast<size_t>(j)]);
            // Works in place on the gains written earlier in this same call, so building again
            // does not compound the offset.
            grids.detailTable[static_cast<size_t>(j)] = ToI16(entry * ((T[static_cast<size_t>(j)] - 1) * h + 1));
        }
    }
    return kQnOk;
}

error QnParameter::QnDeXParam::BuildWeightTable() {
    DeXState& s = *state;
    DeXGrids& grids = *s.grids;
    if (grids.indexScale == 0) return -4;
    if (grids.weightTable.size() != DeXGrids::kWeightEntries) return -4;
    const double* st = grids.statistics;
    // 0xFFFF means no override, and the measured mean is used.
    const double bright = s.brightOverride != 0xFFFF ? s.brightOverride : st[kHvkBrightMean];
    const double dark = s.darkOverride != 0xFFFF ? s.darkOverride : st[kHvkDarkMean];
    const double divisor = s.weightDivisor != 0 ? s.weightDivisor : 1.0;
    // Only the square of e is used, so the order of bright and dark does not matter.
    const double e = Finite((bright - dark) / divisor);
    grids.weightScale = 8;
    // Factor 8 and scale 2048 fill all 2048 entries; smaller products leave the tail at 0.
    const int32_t n = std::clamp(static_cast<int32_t>(s.tableFactor * s.nonLinearScale * 0.125), 1,
                                 DeXGrids::kWeightEntries);
    std::fill(grids.weightTable.begin(), grids.weightTable.end(), 0);
    grids.weightTable[0] = ToI32(e * e * 64);
    // The threshold falls as the local range i grows. For e = 100, entry 0 is 640000, entry 1
    // about 26400 and entry 2 about 13200.
    for (int32_t i = 1; i < n; ++i) grids.weightTable[static_cast<size_t>(i)] = ToI32(e * e * 0.04125 / i * 64);
    return kQnOk;
}

error QnParameter::QnDeXParam::BuildRangeGrids() {
    DeXGrids& grids = *state->grids;
    for (int32_t g = kHvkOffsetGrid; g <= kHvkAlignedGrid; ++g) {
        const QnPlanar& source = grids.grid[g];
        // Offset grid 0 fills range grid 4, aligned grid 1 fills grid 5.
        QnPlanar& target = grids.grid[g + 4];
        if (source.buffer == nullptr || target.buffer == nullptr || source.width != target.width ||
            source.height != target.height)
            return -5;
        const int32_t cols = source.width, rows = source.height;
        // Mirrors around the edge node without repeating it: -1 becomes 1. A grid one node wide or
        // high has only index 0.
        auto reflect = [](int32_t index, int32_t size) {
            if (size <= 1) return 0;
            if (index < 0) index = -index;
            if (index > size - 1) index = 2 * (size - 1) - index;
            return std::clamp(index, 0, size - 1);
        };
        for (int32_t i = 0; i < rows; ++i) {
            const uint16_t* above = source.Row(reflect(i - 1, rows));
            const uint16_t* here = source.Row(i);
            for (int32_t j = 0; j < cols; ++j) {
                const int32_t jl = reflect(j - 1, cols);
                const uint16_t a = above[jl], b = above[j], c = here[jl], d = here[j];
                // Spread of the node and its left, upper and upper-left neighbours: 100, 140, 90
                // and 120 give 50. It cannot be negative, so it fits the 16-bit node.
                target.Row(i)[j] = static_cast<uint16_t>(std::max({a, b, c, d}) - std::min({a, b, c, d}));
            }
        }
    }
    return kQnOk;
}

}  // namespace vexo_quenor
