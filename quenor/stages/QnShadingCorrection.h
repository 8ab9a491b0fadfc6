#pragma once

#include <array>
#include <cstdint>

namespace vexo_quenor {

// Peripheral-illumination (vignetting) correction settings and the falloff
// they describe: cos^4 up to CentralRadius (percent of the half diagonal),
// then a linear drop by PeripheralStrength percent toward the corners.
class QnShadingCorrection {
public:
    static constexpr int kTableSize = 11;  // falloff at distances 0, 0.1, .., 1.0

    QnShadingCorrection();
    QnShadingCorrection(const QnShadingCorrection& other);
    QnShadingCorrection& operator=(const QnShadingCorrection& other);
    virtual ~QnShadingCorrection();

    // Stores the settings and rebuilds the falloff table.
    void Set(int32_t centralRadius, int32_t centralStrength, int32_t peripheralStrength);
    void Get(int32_t* centralRadius, int32_t* centralStrength, int32_t* peripheralStrength) const;

    int32_t GetCentralRadius() const { return CentralRadius; }
    int32_t GetCentralStrength() const { return CentralStrength; }
    int32_t GetPeripheralStrength() const { return PeripheralStrength; }
    // Either strength set: the correction changes pixels.
    bool IsOn() const { return CentralStrength != 0 || PeripheralStrength != 0; }

    // Falloff at the normalised distance x from the centre (0 centre, 1
    // corner); 1.0 when both strengths are 0.
    double FalloffAt(double x) const;
    // Falloff at pixel (column, row) of an image width x height.
    double FalloffAtPixel(double width, double height, double column, double row) const;

    const std::array<double, kTableSize>& GetTable() const { return table_; }

private:
    void BuildTable();

    int32_t CentralRadius = 80;
    int32_t CentralStrength = 0;
    int32_t PeripheralStrength = 0;
    std::array<double, kTableSize> table_{};
};

// Corrects `count` pixels of one row of 14-bit R, G, B samples: the
// luminance is divided by the falloff at each pixel's image position
// (imageX + i, imageY) within a reference frame refWidth x refHeight and RGB
// rebuilt from it. A falloff of exactly 1, or one that is not above 0 (a
// corner darkened to nothing), leaves the pixel as it is.
void QnShadeRow(const QnShadingCorrection& shading, uint16_t* red, uint16_t* green, uint16_t* blue,
                int count, int imageX, int imageY, double refWidth, double refHeight);

}  // namespace vexo_quenor
