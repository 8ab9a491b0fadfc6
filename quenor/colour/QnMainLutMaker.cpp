#include "quenor/colour/QnMainLutMaker.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "quenor/colour/QnPrivateColorGamma.h"

namespace vexo_quenor {

namespace {

int ClampI16(long long v) { return static_cast<int>(std::clamp<long long>(v, -32768, 32767)); }

int TruncI16(double v) { return static_cast<int>(std::clamp(std::trunc(v), -32768.0, 32767.0)); }

}  // namespace

QnMainLutMaker::~QnMainLutMaker() = default;

void QnMainLutMaker::RotateHue(int hue, int& c1, int& c2) {
    if (hue == 0) return;
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    const double x = c1 / 64.0;
    const double y = c2 / 64.0;
    double a = std::atan2(y, x);
    if (a < 0.0) a += kTwoPi;
    if (std::abs(y) < 0.0001) a = 0.0;
    // Hue in units of 1/1024 of a turn.
    int units = static_cast<std::int16_t>(static_cast<int>(std::trunc(a * 162.97466172610075)));
    // A positive setting turns twice as far per step as a negative one.
    units = hue > 0 ? units - 2 * hue : units - hue;
    double turns = units / 1024.0;
    if (turns < 0.0) {
        turns += 1.0;
    } else if (turns > 1.0) {
        turns -= 1.0;
    }
    const double b = turns * kTwoPi;
    const double r = std::sqrt((c1 / 16384.0) * (c1 / 16384.0) + (c2 / 16384.0) * (c2 / 16384.0));
    double n1 = std::trunc(r * 16384.0 * std::cos(b));
    double n2 = std::trunc(r * std::sin(b) * 16384.0);
    if (a == 0.0) {
        n1 *= c1 < 0 ? -1.0 : 1.0;
        n2 *= c2 < 0 ? -1.0 : 1.0;
    }
    c1 = TruncI16(n1);
    c2 = TruncI16(n2);
}

std::int16_t QnMainLutMaker::FirstLumaAboveZero(int j, int k) const {
    for (int i = 0; i < n1_; ++i) {
        const std::int16_t y = beginningLut_->GetNode(i, j, k)[0];
        if (y > 0) return y;
    }
    return 1;
}

error QnMainLutMaker::Fill(QnLut3D* target) const {
    if (!target || !beginningLut_ || !cameraLut2D_ || !beginningLut_->IsAllocated() || !cameraLut2D_->IsAllocated()) {
        return kQnErrMissingObject;
    }
    if (!target->IsAllocated() || target->LumaSize() != n1_ || target->SecondSize() != n2_ ||
        target->ThirdSize() != n3_) {
        if (const error e = target->Allocate(n1_, n2_, n3_); e != kQnOk) return e;
    }
    if (const error e = target->BuildShaping(QnLut3D::kDefaultShapingPower); e != kQnOk) return e;

    QnPrivateColorGamma& gamma = QnPrivateColorGamma::Instance();
    gamma.BuildTables();
    const long long factor = SaturationFactor(saturation_);
    const QnLut3D* yc = (turnBlock_ && activeYcLut_ && activeYcLut_->IsAllocated()) ? activeYcLut_ : nullptr;

    for (int i = 0; i < n1_; ++i) {
        for (int j = 0; j < n2_; ++j) {
            for (int k = 0; k < n3_; ++k) {
                const QnLutTriplet start = beginningLut_->GetNode(i, j, k);
                const QnLut2DValue cam = cameraLut2D_->Lookup(start[1], start[2]);
                int c1 = cam.u;
                int c2 = cam.v;
                RotateHue(hue_, c1, c2);
                c1 = ClampI16((static_cast<long long>(c1) * factor) >> 10);
                c2 = ClampI16((static_cast<long long>(c2) * factor) >> 10);
                std::int16_t y16 = start[0];
                std::int16_t s16 = static_cast<std::int16_t>(c1);
                std::int16_t t16 = static_cast<std::int16_t>(c2);
                if (yc && y16 > 0) {
                    yc->Apply(&y16, &s16, &t16, 1);
                } else if (yc) {
                    // The floor plane holds pixels whose luma was clipped at 0 while their
                    // colour was kept (a saturated blue has negative gamma-encoded luma). The
                    // compression proper would take them all to black; left uncompressed they
                    // would stand bright beside the compressed plane above, and a smooth run
                    // of such colours would show a dark band where its luma leaves 0. So the
                    // floor takes the compression of the lowest luma level above it: that
                    // level's chroma, and its luma moved by the same amount (grey stays black).
                    const std::int16_t level = FirstLumaAboveZero(j, k);
                    std::int16_t yl = level;
                    yc->Apply(&yl, &s16, &t16, 1);
                    y16 = static_cast<std::int16_t>(ClampI16(static_cast<long long>(y16) + yl - level));
                }
                const QnYcc out = colorSpace_ == 1 ? gamma.AdobeYccToPrivate(y16, s16, t16)
                                                   : gamma.SrgbYccToPrivate(y16, s16, t16);
                target->SetNode(i, j, k, out.y, out.d1, out.d2);
            }
        }
    }
    target->BuildCornerCubes();
    target->BuildPlanarCubes();
    return kQnOk;
}

}  // namespace vexo_quenor
