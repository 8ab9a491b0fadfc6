#pragma once

// Builder of the "main 3D-LUT": every grid point of the beginning LUT goes
// through the camera chroma LUT, the user's hue and saturation, the optional
// ycComp LUT and the conversion into the private output space.

#include <cstdint>

#include "quenor/api/QnError.h"
#include "quenor/colour/QnLut.h"

namespace vexo_quenor {

class QnMainLutMaker {
public:
    QnMainLutMaker() = default;
    virtual ~QnMainLutMaker();

    void SetSize(int n1, int n2, int n3) {
        n1_ = n1;
        n2_ = n2;
        n3_ = n3;
    }
    void SetSaturation(int saturation) { saturation_ = saturation; }
    void SetHue(int hue) { hue_ = hue; }
    void SetTurnBlock(int turnBlock) { turnBlock_ = turnBlock; }
    void SetColorSpace(std::int32_t colorSpace) { colorSpace_ = colorSpace; }
    // The development parameter's tables read by Fill (borrowed): the
    // beginning LUT, the camera chroma LUT and the ycComp variant of the look
    // (may be null when the turn block is off).
    void SetSources(const QnLut3D* beginningLut, const QnLut2D* cameraLut2D, const QnLut3D* activeYcLut) {
        beginningLut_ = beginningLut;
        cameraLut2D_ = cameraLut2D;
        activeYcLut_ = activeYcLut;
    }

    // Fills target (allocated to the maker's sizes when it is not, shaped
    // with power 1.5) and both its corner-cube forms. 1 when the beginning or
    // camera LUT is missing, 3 when memory runs out.
    error Fill(QnLut3D* target) const;

    // The user's hue turn of a chroma pair (Hue 0 leaves it unchanged).
    static void RotateHue(int hue, int& c1, int& c2);
    // Saturation factor in 1/1024: 1024 + Saturation x 1024 / 100.
    static long long SaturationFactor(int saturation) { return 1024 + static_cast<long long>(saturation) * 1024 / 100; }

private:
    // The luma of the first node above zero along the luma axis at chroma node (j, k).
    std::int16_t FirstLumaAboveZero(int j, int k) const;

    int n1_ = 33;
    int n2_ = 33;
    int n3_ = 33;
    int turnBlock_ = 0;
    std::int32_t colorSpace_ = 0;
    int saturation_ = 0;
    int hue_ = 0;
    const QnLut3D* beginningLut_ = nullptr;
    const QnLut2D* cameraLut2D_ = nullptr;
    const QnLut3D* activeYcLut_ = nullptr;
};

}  // namespace vexo_quenor
