#pragma once

// The ycComp 3D-LUT: compresses luma and chroma of saturated colours near the
// ends of the luma range, with a strength that depends on hue and on the
// look's ycComp calibration. Two variants are built, variant 0 for looks with
// colorSpace 0 or -1 and variant 1 for the others.

#include <cstdint>

#include "quenor/api/QnError.h"
#include "quenor/colour/QnLut.h"

namespace vexo_quenor {

// The fixed tables of one variant.
struct QnYcCompTables {
    const int* hueStrength;   // 33, by hue sector, before the mode scaling
    const int* hueThreshold;  // 33, luma threshold by hue sector
    const int* hueReach;      // 7, over six hue segments, 1/128
    const int* arctan;        // 33, arctangent over tangent 0..1 in 1/512 of a turn
};

inline constexpr int kQnYcHueStrength0[33] = {7737, 7248, 6783, 6306, 5782, 7158, 7534, 7786, 8036, 8305, 7970,
                                              6621, 5482, 6406, 7396, 8469, 8200, 7682, 7190, 6685, 6132, 7655,
                                              8584, 8897, 9186, 9494, 8937, 7063, 5611, 6346, 7130, 8001, 7737};
inline constexpr int kQnYcHueStrength1[33] = {7745, 7508, 7148, 6685, 6190, 7627, 7858, 8091, 8340, 8504, 7907,
                                              6525, 5358, 6230, 7177, 8232, 8055, 7556, 7078, 6583, 6039, 7432,
                                              7895, 8159, 8405, 8647, 8085, 6563, 5315, 6090, 6904, 7925, 7745};
inline constexpr int kQnYcHueThreshold[33] = {2653,  3513,  4330,  5168,  6102,  6567,  6189,  5846,  5507,
                                              5145,  5608,  7472,  9111,  10676, 12291, 14100, 13666, 12806,
                                              11989, 11151, 10217, 9752,  10130, 10473, 10812, 11174, 10711,
                                              8847,  7208,  5643,  4028,  2219,  2653};
inline constexpr int kQnYcHueReach0[7] = {160, 160, 160, 160, 160, 192, 160};
inline constexpr int kQnYcHueReach1[7] = {160, 160, 160, 160, 160, 179, 160};
inline constexpr int kQnYcArctan[33] = {0,  2,  5,  7,  10, 12, 15, 17, 19, 22, 24, 26, 29, 31, 33, 35, 37,
                                        39, 41, 43, 45, 47, 49, 50, 52, 54, 55, 57, 58, 59, 61, 62, 64};

inline constexpr QnYcCompTables kQnYcCompVariant0 = {kQnYcHueStrength0, kQnYcHueThreshold, kQnYcHueReach0,
                                                     kQnYcArctan};
inline constexpr QnYcCompTables kQnYcCompVariant1 = {kQnYcHueStrength1, kQnYcHueThreshold, kQnYcHueReach1,
                                                     kQnYcArctan};

// The look's ycComp calibration as the builder takes it.
struct QnYcCompSettings {
    std::int32_t mode = 128;
    std::int32_t points[8] = {};
    std::int32_t curveA[29] = {};
    std::int32_t curveB[29] = {};
};

class Property;

// The ycComp calibration of a record.
QnYcCompSettings YcCompSettingsFrom(const Property& record);

// Compression of one colour: luma Y (about 0..16320) and the colour
// differences cb, cr, changed in place. Colours whose calibration would divide
// by zero keep their luma and chroma through the compression step.
void YcCompress(int& y, int& cb, int& cr, const QnYcCompSettings& settings, const QnYcCompTables& tables);

namespace yc_detail {
// Reach gain of the end point: points[7] x 512 / (128 - points[7]); 0 (no
// change of the reach) when points[7] is 128.
std::int64_t EndGain(std::int32_t point7);
// A table of n + 1 entries read with linear interpolation over 0..range.
std::int64_t Interpolate(const std::int32_t* table, int n, int range, std::int64_t v);
// A 29-entry compression curve read at x in 0..2048 (held to that range).
std::int64_t CurveValue(const std::int32_t* curve, std::int64_t x);
}  // namespace yc_detail

// Maker of the compression; holds no data.
class QnYcCompLut {
public:
    QnYcCompLut() = default;
    virtual ~QnYcCompLut();
};

class QnYcLUT : public QnLut3D {
public:
    static constexpr int kGridSize = 33;

    QnYcLUT();
    ~QnYcLUT() override;

    // Creates both variants and the maker, then fills the variants. 3 when
    // memory runs out (nothing of this build is kept).
    error Build(const QnYcCompSettings& settings);
    // Allocates target, builds its shaping with power 1.5, fills every node
    // and both corner-cube forms.
    error FillVariant(QnLut3D* target, int n1, int n2, int n3, int variant, const QnYcCompSettings& settings);

    QnLut3D* Variant0() const { return variant0_; }
    QnLut3D* Variant1() const { return variant1_; }
    // The variant for a look's colorSpace: variant 0 for 0 and -1, else 1.
    QnLut3D* VariantFor(std::int32_t colorSpace) const;

private:
    void Clear();

    QnLut3D* variant0_ = nullptr;  // owned
    QnLut3D* variant1_ = nullptr;  // owned
    QnYcCompLut* maker_ = nullptr; // owned
};

}  // namespace vexo_quenor
