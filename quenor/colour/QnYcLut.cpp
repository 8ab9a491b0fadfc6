/*
 * Fills two lookup tables by running their grid nodes through an integer compression of luma and
 * colour differences. Build drops the previous result, creates both variants and has FillVariant
 * convert each node to luma and differences, call YcCompress and convert back. YcCompress reads
 * the fixed tables by hue for a luma threshold, a chroma limit and a reach, and Compress uses them
 * to move colours that lie beyond the limit. Ratios are fixed-point, with 512 or 128 standing for
 * 1, and a right shift by 9 or 7 takes the scale out again.
 */
#include "quenor/colour/QnYcLut.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "quenor/colour/QnProperty.h"
#include "quenor/core/QnParallel.h"

namespace vexo_quenor {

namespace yc_detail {

// A point of 64 gives 32768 / 64 = 512, a gain of 1 in the scale that YcCompress shifts out; the
// closer the point is to 128, the larger the gain.
std::int64_t EndGain(std::int32_t point7) {
    if (point7 == 128) return 0;
    return (static_cast<std::int64_t>(point7) * 512) / (128 - static_cast<std::int64_t>(point7));
}

// The position is kept in 1/2048 of an entry and q is its fraction in 1/256. With n = 32, range =
// 512 and v = 100, p is 12800, so index is 6 and q is 64: a quarter of the way from entry 6 to
// entry 7.
std::int64_t Interpolate(const std::int32_t* table, int n, int range, std::int64_t v) {
    const std::int64_t low = v & 0x1FFFFF;
    const std::int64_t p = static_cast<std::int64_t>(n) * ((low * 2048) / range);
    const std::int64_t index = p >> 11;
    // Must come before the blend, which reads table[index + 1].
    if (index >= n) return table[n];  // also the end of the range
    const std::int64_t q = (p >> 3) - 256 * index;
    return (static_cast<std::int64_t>(table[index]) * (256 - q) + static_cast<std::int64_t>(table[index + 1]) * q) >> 8;
}

std::int64_t CurveValue(const std::int32_t* curve, std::int64_t x) {
    x = std::clamp<std::int64_t>(x, 0, 2048);
    if (x == 2048) return curve[28];
    // Four zones, finer near 0: 16 steps of 16, then 4 of 64, 128 and 256.
    std::int64_t x0, span, first, k;
    if (x <= 256) {
        x0 = 0, span = 256, first = 0, k = 4096;
    } else if (x <= 512) {
        x0 = 256, span = 256, first = 16, k = 1024;
    } else if (x <= 1024) {
        x0 = 512, span = 512, first = 20, k = 1024;
    } else {
        x0 = 1024, span = 1024, first = 24, k = 1024;
    }
    // c is the place within the zone in 1/2048, and k is the zone's step count times 256. For x =
    // 300, c is 352, seg is 0 and q is 176, so the result lies 176/256 of the way from entry 16 to
    // entry 17.
    const std::int64_t c = ((x - x0) * 2048) / span;
    const std::int64_t p = k * c;
    const std::int64_t seg = p >> 19;
    const std::int64_t q = (p >> 11) - 256 * seg;
    const std::int64_t lo = std::min<std::int64_t>(first + seg, 28);
    const std::int64_t hi = std::min<std::int64_t>(lo + 1, 28);
    return ((256 - q) * curve[lo] + q * curve[hi]) >> 8;
}

}  // namespace yc_detail

namespace {

using yc_detail::Interpolate;

constexpr std::int64_t kU = 16320;  // top of the compressed luma range

// The sign is taken off first because Interpolate masks its argument, which would turn a small
// negative ratio into a huge positive one.
std::int64_t Arctan(const int* table, std::int64_t v) {
    return v >= 0 ? Interpolate(table, 32, 512, v) : -Interpolate(table, 32, 512, -v);
}

// Wide enough that no calibration value can overflow the products below.
using Wide = __int128;

std::int64_t Narrow(Wide v) {
    return static_cast<std::int64_t>(std::clamp<Wide>(v, INT64_MIN, INT64_MAX));
}

// The compression proper; false (and nothing changed) where a divisor is 0.
bool Compress(std::int64_t& Y, std::int64_t& cb, std::int64_t& cr, std::int64_t r, std::int64_t T,
              std::int64_t S, std::int64_t reach, std::int64_t E, const QnYcCompSettings& s) {
    // Luma below the threshold is flipped, so the steps below treat both ends of the range as the
    // upper one; only the curve differs, and the result is flipped back at the end.
    const bool mirrored = Y < T;
    const Wide Y1 = mirrored ? kU - Y : Y;
    const Wide T1 = mirrored ? kU - T : T;
    const std::int32_t* curve = mirrored ? s.curveB : s.curveA;
    const Wide span = kU - T1;
    if (span == 0) return false;
    // The chroma limit at this luma: S at the threshold, falling in a straight line to 0 at kU.
    // With T1 = 8160, Y1 = 12240 and S = 8000 it is 4000, and a colour with r up to 4000 is left
    // as it is.
    const Wide D = ((((kU - Y1) * 512) / span) * S) >> 9;
    if (D >= r) return true;
    if (E == 0 || T1 == 0) return false;
    const Wide k = (static_cast<Wide>(reach) * 512) / E;
    const Wide kD = (k * D) >> 9;
    // Places r between the limit D (0) and the outer limit kD (512) to read the points; the test
    // keeps the divisor from being 0.
    const Wide z = (D == 0 || kD == D) ? 0 : ((r - D) * 512) / (kD - D);
    const Wide o = Interpolate(s.points, 7, 512, Narrow(z));
    // An o of 0 gives 128, which leaves the limit S as it was; an o of 128 widens it by the full
    // factor k.
    const Wide E2 = (((k - 512) * o) >> 9) + 128;
    const Wide F = (E2 * S) >> 7;
    Wide B2;
    // B2 is the luma where the line from zero luma and chroma through this colour meets the
    // widened limit. If they meet below the threshold, the threshold is used instead.
    if (((((Y1 * 512) / T1) * F) >> 9) < r) {
        B2 = T1;
    } else {
        const Wide den = F * Y1 + span * r;
        if (den == 0) return false;
        const Wide J = (F * Y1 * 512) / den;
        B2 = (J * kU) >> 9;
    }
    const Wide x = ((kU - Y1) * 2048) / span;
    const Wide w = yc_detail::CurveValue(curve, Narrow(x));
    // The curve value w is a weight out of 128: 0 keeps the luma, 128 moves it all the way to B2.
    const Wide Ynew = ((128 - w) * Y1 + w * B2) >> 7;
    const Wide den = span * r;
    if (den == 0) return false;
    // The widened limit at the new luma divided by r. Scaling both differences by this one factor
    // keeps the hue, apart from rounding.
    const Wide G = ((kU - Ynew) * F * 512) / den;
    cb = Narrow((static_cast<Wide>(cb) * G) >> 9);
    cr = Narrow((static_cast<Wide>(cr) * G) >> 9);
    Y = Narrow(mirrored ? kU - Ynew : Ynew);
    return true;
}

int ToInt(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

QnYcCompSettings YcCompSettingsFrom(const Property& record) {
    QnYcCompSettings s;
    s.mode = record.ycCompMode;
    std::copy(std::begin(record.ycCompPoints), std::end(record.ycCompPoints), s.points);
    std::copy(std::begin(record.ycCompCurveA), std::end(record.ycCompCurveA), s.curveA);
    std::copy(std::begin(record.ycCompCurveB), std::end(record.ycCompCurveB), s.curveB);
    return s;
}

void YcCompress(int& y, int& cb, int& cr, const QnYcCompSettings& settings, const QnYcCompTables& tables) {
    std::int64_t W[33];
    // A mode of 128 leaves the strengths unchanged; 64 would halve them.
    for (int s = 0; s < 33; ++s) W[s] = (static_cast<std::int64_t>(settings.mode) * tables.hueStrength[s]) >> 7;
    const std::int64_t e0 = yc_detail::EndGain(settings.points[7]);

    std::int64_t Y = y, b = cb, c = cr;
    const std::int64_t r = std::max(std::abs(b), std::abs(c));

    std::int64_t h;
    if (std::abs(b) >= std::abs(c)) {
        // Hue runs from 0 to 512 for a full turn. The smaller difference is divided by the larger,
        // so the ratio stays within the arctangent table. For b = 100 and c = -50 the ratio is
        // -256, the arctangent -37 and the hue 475. Here b is 0 only when both differences are,
        // and hue 0 is used.
        h = b == 0 ? Interpolate(tables.arctan, 32, 512, 0) : Arctan(tables.arctan, (c * 512) / b);
        if (b < 0) {
            h += 256;
        } else if (c < 0) {
            h += 512;
        }
    } else {
        h = (c < 0 ? 384 : 128) - Arctan(tables.arctan, (b * 512) / c);
    }
    h = std::clamp<std::int64_t>(h, 0, 512);

    const std::int64_t reach = Interpolate(tables.hueReach, 6, 512, h);
    const std::int64_t E = 128 - (((reach - 128) * e0) >> 9);

    const std::int64_t f = h / 16;
    const std::int64_t q = 16 * (h % 16);
    std::int64_t T, S0;
    // Hue 512 is reached when c is slightly negative and its ratio truncates to 0; there is no
    // entry 33 to blend with.
    if (f >= 32) {
        T = tables.hueThreshold[32];
        S0 = W[32];
    } else {
        T = (tables.hueThreshold[f] * (256 - q) + tables.hueThreshold[f + 1] * q) >> 8;
        S0 = (W[f] * (256 - q) + W[f + 1] * q) >> 8;
    }
    const std::int64_t S = (S0 * E) >> 7;

    // The result can be ignored: on false the values are unchanged, and the range limit below
    // applies either way.
    Compress(Y, b, c, r, T, S, reach, E, settings);

    const std::int64_t m = std::max(std::abs(b), std::abs(c));
    if (m > 8160) {
        // 1044480 is 8160 x 128, so the larger difference ends at or just under 8160: for m =
        // 10000 the scale is 104 and the result 8125.
        const std::int64_t scale = 1044480 / m;
        b = (b * scale) >> 7;
        c = (c * scale) >> 7;
    }
    y = ToInt(Y);
    cb = ToInt(b);
    cr = ToInt(c);
}

QnYcCompLut::~QnYcCompLut() = default;

QnYcLUT::QnYcLUT() : QnLut3D("ycComp 3D-LUT", 's', 'w') {}

QnYcLUT::~QnYcLUT() { Clear(); }

// Resetting the pointers lets this run again, from Build or the destructor, without a double
// delete. Pointers handed out earlier by VariantFor dangle afterwards.
void QnYcLUT::Clear() {
    delete variant0_;
    delete variant1_;
    delete maker_;
    variant0_ = nullptr;
    variant1_ = nullptr;
    maker_ = nullptr;
}

QnLut3D* QnYcLUT::VariantFor(std::int32_t colorSpace) const {
    return (colorSpace == 0 || colorSpace == -1) ? variant0_ : variant1_;
}

error QnYcLUT::Build(const QnYcCompSettings& settings) {
    Clear();
    variant0_ = new (std::nothrow) QnLut3D();
    variant1_ = new (std::nothrow) QnLut3D();
    maker_ = new (std::nothrow) QnYcCompLut();
    if (!variant0_ || !variant1_ || !maker_) {
        Clear();
        return kQnErrNoMemory;
    }
    // The two variants share nothing: they are filled side by side.
    error results[2] = {kQnOk, kQnOk};
    QnLut3D* const variants[2] = {variant0_, variant1_};
    QnRunParts(2, [&](int32_t v) {
        results[v] = FillVariant(variants[v], kGridSize, kGridSize, kGridSize, v, settings);
    });
    // If both parts fail, the error of variant 0 is reported; one failure discards both variants.
    const error e = results[0] != kQnOk ? results[0] : results[1];
    if (e != kQnOk) Clear();
    return e;
}

error QnYcLUT::FillVariant(QnLut3D* target, int n1, int n2, int n3, int variant, const QnYcCompSettings& settings) {
    if (!target) return kQnErrBadArgument;
    if (const error e = target->Allocate(n1, n2, n3); e != kQnOk) return e;
    if (const error e = target->BuildShaping(kDefaultShapingPower); e != kQnOk) return e;
    const QnYcCompTables& tables = variant == 0 ? kQnYcCompVariant0 : kQnYcCompVariant1;
    // Node 16 is zero difference, which centres the axis only for a count of 33. The last node
    // would be 32768 there, one too many for 16 bits, so it is held at 32767.
    const auto chromaAt = [](int index, int count) { return index == count - 1 ? 32767 : (index - 16) * 2048; };
    const auto trunc16 = [](double v) {
        return static_cast<int>(std::clamp(std::trunc(v), -32768.0, 32767.0));
    };
    constexpr int kNeutralOffset = 32;
    for (int i = 0; i < n1; ++i) {
        const double g = i == n1 - 1 ? 16383.0 : 512.0 * i;
        const double yIn = g * 0.99609375;
        for (int j = 0; j < n2; ++j) {
            // The second and third axes hold differences from g, so g is added back after
            // expanding.
            const double m = target->Expand(chromaAt(j, n2)) + g;
            for (int k = 0; k < n3; ++k) {
                const double o = target->Expand(chromaAt(k, n3)) + g;
                const double p = -0.00001824880206298828 * m + g / 16384.0;
                const double t = -0.000006957482238769531 * o + p;
                const double cbD = (o / 32768.0 + (-0.000010296630859375 * m + 0.5) - 0.5643757719985115 * t) * 16320.0 - 8192.0;
                const double crD = (-0.000004962158203125 * o + (m / 32768.0 + 0.5) - 0.7132633134191874 * t) * 16320.0 - 8192.0;
                int y = static_cast<int>(std::trunc(yIn));
                // Grey comes out of the conversion at (-32, -32), not (0, 0): the
                // compression measures chroma from there, or it would take grey
                // for a colour near the ends of the luma range and tint it.
                int cb = static_cast<int>(std::trunc(cbD)) + kNeutralOffset;
                int cr = static_cast<int>(std::trunc(crD)) + kNeutralOffset;
                YcCompress(y, cb, cr, settings, tables);
                cb -= kNeutralOffset;
                cr -= kNeutralOffset;
                // Back to luma and colour differences from 8-bit-scaled values.
                // The colour differences are centred on 127.5 (the 16320 scale
                // above is offset by -8192): divided as integers, every grey
                // would come back with a colour cast of about (44, 55).
                const double B = cb / 64.0 + 128;
                const double C = cr / 64.0 + 128;
                // A luma of 16320 gives 255, and 255 x 64.25098 - 1 is 16383, the top of the first
                // axis.
                target->SetNode(i, j, k, trunc16((y / 64) * 64.25098039215686 - 1),
                                trunc16((B * 0.00000014509803921568628 + C * 0.005497992156862745 - 0.7010125) * 16384.0 - 1),
                                trunc16((B * 0.006948933333333333 + C * 0.0000005294117647058824 - 0.8860565) * 16384.0 - 1));
            }
        }
    }
    // Both calls come after the loops, when all nodes have been set.
    target->BuildCornerCubes();
    target->BuildPlanarCubes();
    return kQnOk;
}

}  // namespace vexo_quenor
