#pragma once

// Makers of the camera colour tables of the development parameter:
// QnCameraLutMakerPellam fills the 129 x 129 camera chroma LUT (per-axis
// chroma gains chosen by white-balance mode, then a pull of chroma toward
// per-quadrant target points); QnCCompLut fills the beginning 3D-LUT and its
// supporting tables (inverse camera tone tables, exposure-dependent fade of
// chroma near highlights).

#include <cstdint>

#include "quenor/api/QnError.h"
#include "quenor/colour/QnLut.h"

namespace vexo_quenor {

class Property;

class QnCameraLutMakerPellam {
public:
    QnCameraLutMakerPellam() = default;
    virtual ~QnCameraLutMakerPellam();

    void SetSize(int width, int height) {
        width_ = width;
        height_ = height;
    }
    void SetMode(int mode) { mode_ = mode; }
    // Borrowed: eight gains each (four weights each for the two weight sets).
    void SetGainSets(const std::int16_t* asShot, const std::int16_t* base, const std::int16_t* setA,
                     const std::int16_t* setB, const std::int16_t* setC, const std::int16_t* setD,
                     const std::int16_t* weightsCustom, const std::int16_t* weightsAsShot, bool useAsShotGains);
    // Borrowed: split (2), strength (4), scale (4), centre (4 pairs).
    void SetPull(int chromaPullOff, const std::int16_t* split, int weightAt32, int weightAt16, int weightAt0,
                 const std::int16_t* strength, const std::int16_t* scale, const std::int16_t (*centre)[2]);
    // All of the above from a calibration record (borrowed for the maker's life).
    void SetRecord(const Property& record);

    // Identity grid, gain selection, then every node mapped. The target is
    // (re)allocated to the maker's size when it does not have it; 3 when that
    // fails.
    error Fill(QnLut2D* target, int flagHueTurnBlock);

    // The working gains chosen by the last Fill.
    const std::int16_t* Gains() const { return g_; }

private:
    void SelectGains();

    int width_ = 129;
    int height_ = 129;
    int mode_ = 0;
    const std::int16_t* hueGainsAsShot_ = nullptr;
    const std::int16_t* hueGainsBase_ = nullptr;
    const std::int16_t* hueGainsSet_[4] = {nullptr, nullptr, nullptr, nullptr};  // A..D
    const std::int16_t* hueGainWeightsCustom_ = nullptr;
    const std::int16_t* hueGainWeightsAsShot_ = nullptr;
    bool useAsShotGains_ = false;
    int chromaPullOff_ = 0;
    const std::int16_t* chromaPullSplit_ = nullptr;
    int pullWeightAt32_ = 0;
    int pullWeightAt16_ = 0;
    int pullWeightAt0_ = 0;
    const std::int16_t* pullQuadrantStrength_ = nullptr;
    const std::int16_t* pullQuadrantScale_ = nullptr;
    const std::int16_t (*pullQuadrantCentre_)[2] = nullptr;
    std::int16_t g_[8] = {};
};

// Fade thresholds of the colour compensation for an Exposure setting (1/300
// EV) from the record's compCurve: pairs at 0, -1 and -2 stops.
void ComputeFadeThresholds(int exposure, const std::int16_t* compCurve, std::uint16_t* low, std::uint16_t* high);

class QnCCompLut {
public:
    static constexpr int kToneTableSize = 65536;   // signed index
    static constexpr int kLevelTableSize = 16384;  // 0..16383

    QnCCompLut() = default;
    virtual ~QnCCompLut();

    void SetTurnBlock(int turnBlock) { turnBlock_ = turnBlock; }
    int TurnBlock() const { return turnBlock_; }
    // Borrowed tables of the development parameter.
    void SetTables(const std::int16_t* toneTableA, const std::int16_t* toneTableB, std::int16_t* toneAInverse,
                   std::int16_t* toneBInverse, std::int16_t* compFadeTable);
    // Attaches the fade table (16384 entries, 1024 = full chroma).
    void SetFadeTable(std::int16_t* compFadeTable) { compFadeTable_ = compFadeTable; }

    // Odd-symmetric inverse of tone table A (65536 entries each, signed index).
    static void BuildToneAInverse(const std::int16_t* toneTableA, std::int16_t* toneAInverse);
    // Inverse of tone table B over the levels 0..16383.
    static void BuildToneBInverse(const std::int16_t* toneTableB, std::int16_t* toneBInverse);
    // Fade weights by level from the inverse of tone table B and the thresholds.
    static void BuildFadeTable(const std::int16_t* toneBInverse, int low, int high, std::int16_t* compFadeTable);

    // Fills the 33 x 33 x 33 beginning LUT (allocating it when it has no
    // grid of that size, shaping it with power 1.5) and its planar corner
    // cubes. 1 when the turn block is on and no fade table is attached.
    error FillLut(QnLut3D* beginningLut) const;

private:
    int turnBlock_ = 1;
    const std::int16_t* toneTableA_ = nullptr;
    const std::int16_t* toneTableB_ = nullptr;
    std::int16_t* toneAInverse_ = nullptr;
    std::int16_t* toneBInverse_ = nullptr;
    std::int16_t* compFadeTable_ = nullptr;
};

}  // namespace vexo_quenor
