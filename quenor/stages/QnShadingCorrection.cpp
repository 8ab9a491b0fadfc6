/*
 * Turns three lens settings into an 11-entry falloff table and uses it to rescale a row of RGB
 * samples. Set stores the settings and rebuilds the table, which FalloffAt interpolates;
 * FalloffAtPixel turns an image position into the distance that lookup needs, and QnShadeRow
 * divides luminance by the result. The lookups only read the table, so it must be rebuilt whenever
 * a setting changes.
 */
#include "quenor/stages/QnShadingCorrection.h"

#include <algorithm>
#include <cmath>

namespace vexo_quenor {

namespace {

// pi / 400 to the digits the falloff model was tuned with.
constexpr double kStrengthToAngle = 0.0078539816345;
constexpr double kStrengthToAngleStep = 0.00078539816345;  // the same per 0.1 of distance

double Cos4(double angle) {
    const double c = std::cos(angle);
    return c * c * c * c;
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

// With both strengths 0 this fills the table with 1.0, so GetTable is usable before Set.
QnShadingCorrection::QnShadingCorrection() { BuildTable(); }

QnShadingCorrection::QnShadingCorrection(const QnShadingCorrection& other) { *this = other; }

QnShadingCorrection& QnShadingCorrection::operator=(const QnShadingCorrection& other) {
    if (this == &other) return *this;
    CentralRadius = other.CentralRadius;
    CentralStrength = other.CentralStrength;
    PeripheralStrength = other.PeripheralStrength;
    table_ = other.table_;
    return *this;
}

QnShadingCorrection::~QnShadingCorrection() = default;

void QnShadingCorrection::Set(int32_t centralRadius, int32_t centralStrength, int32_t peripheralStrength) {
    CentralRadius = centralRadius;
    CentralStrength = centralStrength;
    PeripheralStrength = peripheralStrength;
    BuildTable();
}

void QnShadingCorrection::Get(int32_t* centralRadius, int32_t* centralStrength,
                              int32_t* peripheralStrength) const {
    if (centralRadius) *centralRadius = CentralRadius;
    if (centralStrength) *centralStrength = CentralStrength;
    if (peripheralStrength) *peripheralStrength = PeripheralStrength;
}

void QnShadingCorrection::BuildTable() {
    const double r = CentralRadius / 100.0;
    const double s = CentralStrength;
    const double p = PeripheralStrength;
    for (int i = 0; i < kTableSize; ++i) {
        const double c = i * 0.1;
        if (c < r) {
            table_[i] = Cos4(i * kStrengthToAngleStep * s);
        } else {
            // f is the falloff where the central zone ends and g the part of it lost by the
            // corner, so both branches meet at r. With r = 0.8, s = 0 and p = 50, distance 0.9
            // gives 0.5 + 0.5 * 0.1 / 0.2 = 0.75 and the corner 0.5.
            const double f = Cos4(kStrengthToAngle * s * r);
            const double g = f * 0.01 * p;
            double t = f - g;
            // A radius of 100 makes 1 - r zero; only the corner entry gets here then, and it takes
            // the whole drop.
            if (CentralRadius != 100) t += g * (1.0 - c) / (1.0 - r);
            table_[i] = t;
        }
    }
}

double QnShadingCorrection::FalloffAt(double x) const {
    if (!IsOn()) return 1.0;
    // Written as a negation so that NaN also lands on the centre value.
    if (!(x > 0.0)) return table_[0];
    if (x >= 1.0) return table_[kTableSize - 1];
    const double tenth = 10.0 * x;
    const int o = static_cast<int>(tenth);
    // The interpolation reads entry o + 1, so o must stay below the last index.
    if (o >= kTableSize - 1) return table_[kTableSize - 1];
    return table_[o] + (tenth - o) * (table_[o + 1] - table_[o]);
}

double QnShadingCorrection::FalloffAtPixel(double width, double height, double column, double row) const {
    if (!IsOn()) return 1.0;
    const double cx = width / 2.0;
    const double cy = height / 2.0;
    const double norm = cy * cy + cx * cx;
    // An empty frame has no corners to fall off toward.
    if (!(norm > 0.0)) return 1.0;
    const double dy = row - cy;
    const double dx = column - cx;
    return FalloffAt(std::sqrt((dy * dy + dx * dx) / norm));
}

void QnShadeRow(const QnShadingCorrection& shading, uint16_t* red, uint16_t* green, uint16_t* blue,
                int count, int imageX, int imageY, double refWidth, double refHeight) {
    if (!shading.IsOn()) return;
    for (int i = 0; i < count; ++i) {
        const double g = shading.FalloffAtPixel(refWidth, refHeight, static_cast<double>(imageX) + i,
                                                static_cast<double>(imageY));
        if (g == 1.0 || !(g > 0.0)) continue;
        const int32_t R = red[i], G = green[i], B = blue[i];
        // The weights sum to 8192, so the shift by 11 leaves luma at four times the sample scale.
        // Grey 1000 gives 4000; a falloff of 0.5 makes Y 8000, and red returns as 8000 * 8192 >>
        // 15 = 2000.
        const int32_t luma = (2449 * R + 4809 * G + 934 * B) >> 11;
        const double scaled = luma / g;
        // Limiting before the cast matters: a tiny falloff could give a quotient outside int32_t.
        const int32_t Y = scaled >= 65535.0 ? 65535 : static_cast<int32_t>(scaled);
        const int64_t E = static_cast<int64_t>(Y) * 8192;
        const int64_t Cr = (4096 * R - 3430 * G - 666 * B) >> 11;
        const int64_t Cb = (4096 * B - 1383 * R - 2714 * G) >> 11;
        red[i] = static_cast<uint16_t>(Clamp(static_cast<int32_t>((11485 * Cr + E) >> 15), 0, 16383));
        green[i] = static_cast<uint16_t>(Clamp(static_cast<int32_t>((E - 5850 * Cr - 2819 * Cb) >> 15), 0, 16383));
        blue[i] = static_cast<uint16_t>(Clamp(static_cast<int32_t>((14516 * Cb + E) >> 15), 0, 16383));
    }
}

}  // namespace vexo_quenor
