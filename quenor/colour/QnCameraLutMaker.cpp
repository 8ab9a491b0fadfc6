/*
 * Fills two colour tables: a two-dimensional chroma table from hue gains chosen by mode, and a
 * three-dimensional one that either fades chroma by luma or passes it through a fixed matrix. The
 * setters hand over borrowed arrays before a fill. Fill sends each node of an identity table
 * through the gains and, unless switched off, pulls the result towards a centre per quadrant.
 * BuildFadeTable makes a fade table from an inverted tone table and two thresholds; FillLut reads
 * the one given to SetTables.
 */
#include "quenor/colour/QnCameraLutMaker.h"

#include <algorithm>
#include <cmath>

#include "quenor/colour/QnProperty.h"

namespace vexo_quenor {

namespace {

// Eight entries cover the longest array read through OrZeros, a gain set, so a missing array acts
// as zeros.
constexpr std::int16_t kZeros[8] = {};
constexpr std::int16_t kZeroPairs[4][2] = {};

const std::int16_t* OrZeros(const std::int16_t* p) { return p ? p : kZeros; }

// The limit comes before the cast, since converting a double outside the int range is undefined.
// The fraction is cut towards zero: -1.7 gives -1.
int ClampTrunc16(double v) { return static_cast<int>(std::trunc(std::clamp(v, -32768.0, 32767.0))); }

}  // namespace

// ------------------------------------------------------ QnCameraLutMakerPellam

QnCameraLutMakerPellam::~QnCameraLutMakerPellam() = default;

void QnCameraLutMakerPellam::SetGainSets(const std::int16_t* asShot, const std::int16_t* base,
                                         const std::int16_t* setA, const std::int16_t* setB,
                                         const std::int16_t* setC, const std::int16_t* setD,
                                         const std::int16_t* weightsCustom, const std::int16_t* weightsAsShot,
                                         bool useAsShotGains) {
    // The pointers are kept and the arrays not copied, so these must outlive every Fill that reads
    // them.
    hueGainsAsShot_ = asShot;
    hueGainsBase_ = base;
    hueGainsSet_[0] = setA;
    hueGainsSet_[1] = setB;
    hueGainsSet_[2] = setC;
    hueGainsSet_[3] = setD;
    hueGainWeightsCustom_ = weightsCustom;
    hueGainWeightsAsShot_ = weightsAsShot;
    useAsShotGains_ = useAsShotGains;
}

void QnCameraLutMakerPellam::SetPull(int chromaPullOff, const std::int16_t* split, int weightAt32, int weightAt16,
                                     int weightAt0, const std::int16_t* strength, const std::int16_t* scale,
                                     const std::int16_t (*centre)[2]) {
    chromaPullOff_ = chromaPullOff;
    chromaPullSplit_ = split;
    pullWeightAt32_ = weightAt32;
    pullWeightAt16_ = weightAt16;
    pullWeightAt0_ = weightAt0;
    pullQuadrantStrength_ = strength;
    pullQuadrantScale_ = scale;
    pullQuadrantCentre_ = centre;
}

void QnCameraLutMakerPellam::SetRecord(const Property& r) {
    SetGainSets(r.hueGainsAsShot, r.hueGainsBase, r.hueGainsSetA, r.hueGainsSetB, r.hueGainsSetC, r.hueGainsSetD,
                r.hueGainWeightsCustom, r.hueGainWeightsAsShot, r.isDefaultStyle != 0);
    SetPull(r.chromaPullOff, r.chromaPullSplit, r.pullWeightAt32, r.pullWeightAt16, r.pullWeightAt0,
            r.pullQuadrantStrength, r.pullQuadrantScale, r.pullQuadrantCentre);
}

void QnCameraLutMakerPellam::SelectGains() {
    const std::int16_t* base = OrZeros(hueGainsBase_);
    const auto blend = [&](const std::int16_t* weights) {
        const std::int16_t* w = OrZeros(weights);
        for (int k = 0; k < 8; ++k) {
            // Weights are in 1/1024: gains of 100 and 200 weighted 512 each sum to 153600, which
            // adds 150 to the base. The shift rounds a negative sum down, not towards zero.
            const int sum = OrZeros(hueGainsSet_[0])[k] * w[0] + OrZeros(hueGainsSet_[1])[k] * w[1] +
                            OrZeros(hueGainsSet_[2])[k] * w[2] + OrZeros(hueGainsSet_[3])[k] * w[3];
            g_[k] = static_cast<std::int16_t>(base[k] + (sum >> 10));
        }
    };
    const auto plus = [&](int set) {
        const std::int16_t* s = OrZeros(hueGainsSet_[set]);
        for (int k = 0; k < 8; ++k) g_[k] = static_cast<std::int16_t>(base[k] + s[k]);
    };
    // The ready as-shot gains replace the base; the other branches add to it.
    if (mode_ == 1 && useAsShotGains_) {
        std::copy(OrZeros(hueGainsAsShot_), OrZeros(hueGainsAsShot_) + 8, g_);
    } else if (mode_ == 1) {
        blend(hueGainWeightsAsShot_);
    } else if (mode_ >= 2 && mode_ <= 6) {
        plus(1);
    } else if (mode_ >= 7 && mode_ <= 10) {
        plus(2);
    } else if (mode_ == 11) {
        plus(0);
    } else if (mode_ == 12) {
        plus(3);
    } else if (mode_ == 13) {
        blend(hueGainWeightsCustom_);
    } else {
        plus(1);
    }
}

error QnCameraLutMakerPellam::Fill(QnLut2D* target, int flagHueTurnBlock) {
    if (!target) return kQnErrMissingObject;
    if (!target->IsAllocated() || target->FirstSize() != width_ || target->SecondSize() != height_) {
        if (const error e = target->Allocate(width_, height_); e != kQnOk) return e;
    }
    // The loop reads each node as its input before overwriting it, so the table is reset first;
    // otherwise a second fill would transform the output of the first.
    target->SetIdentity();
    SelectGains();

    const auto G = [](int gain) { return gain / 1024.0; };
    const std::int16_t* split = OrZeros(chromaPullSplit_);
    const std::int16_t* strength = OrZeros(pullQuadrantStrength_);
    const std::int16_t* scale = OrZeros(pullQuadrantScale_);
    const std::int16_t (*centre)[2] = pullQuadrantCentre_ ? pullQuadrantCentre_ : kZeroPairs;
    const double sx = split[0] / 64.0;
    const double sy = split[1] / 64.0;
    const double W0 = pullWeightAt0_, W16 = pullWeightAt16_, W32 = pullWeightAt32_;

    for (int i = 0; i < target->FirstSize(); ++i) {
        for (int j = 0; j < target->SecondSize(); ++j) {
            const QnLut2DNode node = target->GetNode(i, j);
            const double u = node.u;
            const double v = node.v;
            // Per-axis gains, each chosen by the sign of its axis.
            const double x = 0.01865915625 * v + 0.0079583125 * u;
            const double y = 0.00303415625 * v + 0.0235833125 * u;
            // A gain of 1024 is a factor of 1. g_[0] to g_[3] serve the positive and negative
            // halves of x and y, and g_[4] to g_[7] those of the mixed values s and t.
            const double s = x * G(x >= 0 ? g_[0] : g_[2]) + y;
            const double t = y * G(y >= 0 ? g_[1] : g_[3]) + x;
            double a = s * G(s >= 0 ? g_[5] : g_[7]);
            double b = t * G(t >= 0 ? g_[4] : g_[6]);
            if (flagHueTurnBlock == 0) {
                a = std::clamp(a, -128.0, 127.0);
                b = std::clamp(b, -128.0, 127.0);
            }
            int p = ClampTrunc16((1.401988 * a + 0.000037 * b) * 64.0);
            int q = ClampTrunc16((0.000135 * a + 1.771978 * b) * 64.0);

            if (chromaPullOff_ == 0) {
                // Undoes the matrix that gave p and q, so h and f are a and b again apart from the
                // truncation: a = 10, b = 0 gives p = 897 and h = 9.997.
                double h = 0.011144890625 * p - 0.000000234375 * q;
                double f = 0.008817828125 * q - 0.00000084375 * p;
                int quadrant;
                if (h >= sy) {
                    quadrant = f >= sx ? 0 : 1;
                } else {
                    quadrant = f >= sx ? 2 : 3;
                }
                // Entry 1 of a centre belongs to h and entry 0 to f, the same pairing as in the
                // split.
                const double o = centre[quadrant][1] / 64.0;
                const double tt = centre[quadrant][0] / 64.0;
                const double d = std::sqrt((h - o) * (h - o) + (f - tt) * (f - tt)) * scale[quadrant] / 1024.0;
                // The weight falls or rises in straight pieces from W0 at distance 0 through W16
                // at 16 and W32 at 32 to nothing at 64, without jumps. With W0 = 1024 and W16 =
                // 512, d = 8 gives 0.25 + 0.5 = 0.75.
                double w;
                if (d < 16) {
                    w = (W0 - W16) / 16384.0 * (16 - d) + W16 / 1024.0;
                } else if (d < 32) {
                    w = (W16 - W32) / 16384.0 * (32 - d) + W32 / 1024.0;
                } else if (d < 64) {
                    w = W32 / 32768.0 * (64 - d);
                } else {
                    w = 0;
                }
                // Share of the distance to the centre that remains. The limits hold it in 0 to 1,
                // so the pull cannot overshoot the centre or push away from it; strength 1024 and
                // w = 0.75 leave a quarter.
                const double keep = 1.0 - std::min(1.0, std::max(0.0, strength[quadrant] / 1024.0 * w));
                h = keep * (h - o) + o;
                f = keep * (f - tt) + tt;
                p = ClampTrunc16((1.401988 * h + 0.000037 * f) * 64.0);
                q = ClampTrunc16((0.000135 * h + 1.771978 * f) * 64.0);
            }
            target->SetNode(i, j, p, q, 0);
        }
    }
    return kQnOk;
}

// ------------------------------------------------------------------ QnCCompLut

void ComputeFadeThresholds(int exposure, const std::int16_t* compCurve, std::uint16_t* low, std::uint16_t* high) {
    if (!compCurve || !low || !high) return;
    const double e = exposure * 0.0033333333333333335;
    double c[6];
    // Read as unsigned, so stored values from 32768 up stay positive.
    for (int n = 0; n < 6; ++n) c[n] = static_cast<std::uint16_t>(compCurve[n]);
    double lo, hi;
    if (e >= 0) {
        lo = c[0];
        hi = c[1];
    } else if (e >= -1) {
        // compCurve holds low and high pairs for 0, -1 and -2 stops, with 300 exposure units to a
        // stop, and values between are interpolated: exposure -150 with lows 4000 and 2000 gives
        // 3000.
        lo = std::trunc(c[0] * (1 + e) - c[2] * e + 0.5);
        hi = std::trunc(c[1] * (1 + e) - c[3] * e + 0.5);
    } else {
        lo = std::trunc(c[2] * (2 + e) - c[4] * (1 + e) + 0.5);
        hi = std::trunc(c[3] * (2 + e) - c[5] * (1 + e) + 0.5);
    }
    // Far below -2 stops the extrapolation can leave the 16-bit range.
    *low = static_cast<std::uint16_t>(std::clamp(lo, 0.0, 65535.0));
    *high = static_cast<std::uint16_t>(std::clamp(hi, 0.0, 65535.0));
}

QnCCompLut::~QnCCompLut() = default;

void QnCCompLut::SetTables(const std::int16_t* toneTableA, const std::int16_t* toneTableB,
                           std::int16_t* toneAInverse, std::int16_t* toneBInverse, std::int16_t* compFadeTable) {
    toneTableA_ = toneTableA;
    toneTableB_ = toneTableB;
    toneAInverse_ = toneAInverse;
    toneBInverse_ = toneBInverse;
    compFadeTable_ = compFadeTable;
}

void QnCCompLut::BuildToneAInverse(const std::int16_t* toneTableA, std::int16_t* toneAInverse) {
    if (!toneTableA || !toneAInverse) return;
    int i = 32768;  // table position of input 0
    // Finds for each output the last input before the table reaches it, in one forward walk, which
    // needs a table that does not fall above input 0. If input n gives 2n, output 5 finds 2, and
    // -5 mirrors to -2.
    for (int j = 0; j <= 32767; ++j) {
        while (i <= 65534 && toneTableA[i + 1] < j) ++i;
        toneAInverse[32768 + j] = static_cast<std::int16_t>(i - 32768);
        toneAInverse[32768 - j] = static_cast<std::int16_t>(32768 - i);
    }
}

void QnCCompLut::BuildToneBInverse(const std::int16_t* toneTableB, std::int16_t* toneBInverse) {
    if (!toneTableB || !toneBInverse) return;
    int cursor = 32768;
    // The same walk for non-negative levels alone; levels above the table's maximum give 32767.
    for (int i = 0; i < kLevelTableSize; ++i) {
        while (cursor <= 65534 && toneTableB[cursor + 1] < i) ++cursor;
        toneBInverse[i] = static_cast<std::int16_t>(cursor - 32768);
    }
}

void QnCCompLut::BuildFadeTable(const std::int16_t* toneBInverse, int low, int high, std::int16_t* compFadeTable) {
    if (!toneBInverse || !compFadeTable) return;
    for (int i = 0; i < kLevelTableSize; ++i) {
        // low and high are compared with the tone table's input, not with the level i. With low =
        // 100 and high = 612, an input of 228 gives 1024 - 2 * 128 = 768.
        const int b = toneBInverse[i];
        if (b <= low) {
            compFadeTable[i] = 1024;
        } else if (b >= high) {
            compFadeTable[i] = 0;  // also every level above low when low >= high
        } else {
            compFadeTable[i] = static_cast<std::int16_t>(
                std::trunc((b - low) * (-1024.0 / (high - low)) + 1024.0));
        }
    }
}

error QnCCompLut::FillLut(QnLut3D* lut) const {
    constexpr int kSize = 33;
    if (!lut) return kQnErrMissingObject;
    if (turnBlock_ != 0 && !compFadeTable_) return kQnErrMissingObject;
    if (!lut->IsAllocated() || lut->LumaSize() != kSize || lut->SecondSize() != kSize || lut->ThirdSize() != kSize) {
        if (const error e = lut->Allocate(kSize, kSize, kSize); e != kQnOk) return e;
    }
    if (const error e = lut->BuildShaping(QnLut3D::kDefaultShapingPower); e != kQnOk) return e;
    // Index 16 is zero chroma; the formula would give 32768 for the last index, one past the
    // 16-bit range.
    const auto chromaAt = [](int index) { return index == kSize - 1 ? 32767 : (index - 16) * 2048; };
    for (int i = 0; i < kSize; ++i) {
        // Y also indexes compFadeTable_, so that table needs at least 16384 entries when
        // turnBlock_ is set.
        const int Y = i == kSize - 1 ? 16383 : 512 * i;
        for (int j = 0; j < kSize; ++j) {
            const int d = lut->Expand(chromaAt(j));
            for (int k = 0; k < kSize; ++k) {
                const int f = lut->Expand(chromaAt(k));
                if (turnBlock_ != 0) {
                    // 1024 keeps the chroma and 0 removes it; d = 2000 with F = 512 becomes 1000.
                    const int F = compFadeTable_[Y];
                    lut->SetNode(i, j, k, Y, (d * F) >> 10, (f * F) >> 10);
                } else {
                    // The same mix as x and y in Fill, with f in place of v and d of u, but
                    // without gains; luma has no effect on the chroma here.
                    const double g = 0.01865915625 * f + 0.0079583125 * d;
                    const double h = 0.00303415625 * f + 0.0235833125 * d;
                    lut->SetNode(i, j, k, Y, ClampTrunc16((-0.113991 * g + 0.701012 * h) * 64.0),
                                 ClampTrunc16((0.886009 * g - 0.298988 * h) * 64.0));
                }
            }
        }
    }
    lut->BuildPlanarCubes();
    return kQnOk;
}

}  // namespace vexo_quenor
