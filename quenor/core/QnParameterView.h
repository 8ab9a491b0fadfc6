#pragma once

// The few values of a transaction's development parameter that tile division
// and the reduced-size demosaics read. The development parameter's module
// defines the two accessors; the stages see the parameter only through them.

#include <cstdint>

namespace vexo_quenor {

class QnParameter;

// Gains of the gray-point white balance (red over green, blue over green).
// 1.0 each unless WhiteBalanceMode is 3, and wherever the computation gave a
// value that is not positive.
struct QnGrayPointGains {
    float red = 1.0f;
    float blue = 1.0f;
};

// The radial lens-correction factors built once per transaction from the
// camera's lens profile: `count` points per colour, sampled at radii k x step
// with step = (distance from the centre to a corner) / (count - 1), and the
// common fit scale. Fewer than 2 points means no correction.
struct QnRadialCorrection {
    int32_t count = 0;
    const double* factors[3] = {nullptr, nullptr, nullptr};  // red, green, blue; not owned
    double fitScale = 1.0;
};

// Neutral gains for a null parameter.
QnGrayPointGains QnGetGrayPointGains(const QnParameter* parameter);
// No correction (count 0) for a null parameter or one without a lens profile.
QnRadialCorrection QnGetRadialCorrection(const QnParameter* parameter);

}  // namespace vexo_quenor
