#pragma once

// The per-image, per-look camera calibration record. Everything the development engine knows
// about the camera is read from these records; once the image is open they are only read.
//
// Block entries are named after the private tag they are read from (tXXXX), so that a stage
// can name the value the same way the file does.

#include <cstddef>
#include <cstdint>

namespace vexo_quenor {

struct QnDetailCalibration {
    int16_t t78B0 = 0;  // sharpness base gain
    int16_t t78B1 = 0;
    int16_t t78B2 = 0;
    int16_t t78B3 = 0;
    int16_t t78B4 = 0;
    int16_t t78B5 = 0;
    int16_t t78B6 = 0;
    int16_t t78B7 = 0;
    int16_t t78B8 = 0;
    int16_t t78B9 = 0;
    int16_t t78BA = 0;
    int16_t t78BB = 0;
    int16_t t78BC = 0;
    uint16_t t78BD[2] = {0, 0};
    uint16_t t78BE[2] = {0, 0};
    int16_t t78BF = 0;
};

// Colour-compensation matrices by white-balance mode; carried with the record.
struct QnCompCalibration {
    int16_t t7861[9] = {};
    int16_t t7862[9] = {};
    int16_t t7863[9] = {};
    int16_t t7864[9] = {};
    int16_t t7865[9] = {};
    int16_t t7866[9] = {};
    int16_t t7867[4] = {};
    int16_t t7868[4] = {};
};

struct QnChromaSuppressCalibration {
    int16_t t787E[3] = {};
    int16_t t787F[3] = {};
    int16_t t7880 = 0;
    int16_t t7881 = 0;
};

struct QnRawNrCalibration {
    int32_t t78C0 = 576;
    int32_t t78C1 = 0;
    int32_t t78C2 = 0;
    int32_t t78C3 = 0;
    int32_t t78C4 = 0;
    int32_t t78C5 = 760;   // lower sigma-curve knee
    int32_t t78C6 = 3747;  // upper sigma-curve knee
    int32_t t78C7 = 180;   // sigma base
    int32_t t78C8 = 96;    // sigma slope
    int32_t t78C9 = 70;    // sigma scales: set 1, green, set 3
    int32_t t78CA = 70;
    int32_t t78CB = 70;
    int32_t t78CC = 179;  // detail gains: set 1, green, set 3
    int32_t t78CD = 179;
    int32_t t78CE = 179;
    int32_t t78CF = 1000;  // detail limits: set 1, green, set 3
    int32_t t78D0 = 1000;
    int32_t t78D1 = 1000;
};

struct QnChromaNrCalibration {
    int32_t t78D8 = 0;  // upper weight-ramp knees: green, set 1, set 3
    int32_t t78D9 = 0;
    int32_t t78DA = 0;
    int32_t t78DB = 0;
    int32_t t78DC = 8184;  // lower weight-ramp knees: green, set 1, set 3
    int32_t t78DD = 8184;
    int32_t t78DE = 8184;
    int32_t t78DF = 8184;
    int32_t t78D2 = 0;
    int32_t t78D3 = 0;
    int32_t t78D4 = 0;
    int32_t t78D5 = 500;
    int32_t t78D6 = 500;
    int32_t t78D7 = 512;
};

// Colour noise-reduction stage; a nonzero t794A makes the stage available.
struct QnCcnrCalibration {
    int16_t t794A = 0;
    int16_t t795E = 0;
    int16_t t794B = 0;
    int16_t t794C = 0;
    int16_t t794D = 0;
    int16_t t794E = 0;
    int16_t t794F = 0;
    int16_t t7950 = 0;
    int16_t t7951 = 0;
    int16_t t7952 = 0;
    int16_t t7953 = 0;
    int16_t t7954 = 0;
    int16_t t7955 = 0;
    int16_t t7956 = 0;
    int16_t t7957 = 0;
    int16_t t7958 = 0;
    int16_t t7959 = 0;
    int16_t t795A = 0;
    int16_t t795B = 0;
    int16_t t795C = 0;
    int16_t t795D = 0;
};

struct QnHvkCalibration {
    int32_t spare = 0;  // not read
    uint8_t t78EB = 0;  // boolean
    uint8_t t78EC = 0;
    uint8_t t78ED = 0;
    uint8_t t78EE = 0;
    uint8_t t78EF = 0;
    int16_t t78F0[7] = {};
    int16_t t78F1[7] = {};
    int16_t t78F2[7] = {};
    uint16_t t78F3[21] = {};
    uint8_t t78F4[7] = {};
    uint8_t t78F5[7] = {};
    uint8_t t78F6[7] = {};
    uint8_t t78F7[4] = {32, 32, 32, 32};
    int16_t t78F8 = 4095;
    int16_t t78F9 = 8191;
    uint8_t t78FA = 0;
    uint8_t t78FB = 4;
    uint8_t t78FC[2] = {9, 9};  // grid width, height
    // ((w + 1) / 2) x ((h + 1) / 2) of these are meaningful.
    uint8_t t78FD[64] = {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
                         128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
                         128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
                         128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
                         128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128};
    int16_t t78FE = 2048;
    uint8_t t7901 = 38;
    uint8_t t7902 = 38;
    int16_t t7903 = 2048;
    uint8_t t7908 = 7;
    int16_t t7909 = 32767;
    int16_t t790A = 32767;
    int16_t t790B = 32767;
    int16_t t790C = 32767;
    int16_t t790D = -1;
    int16_t t790E = -1;
    int16_t t790F = -1;
    int16_t t7910 = 16384;
    int16_t t7911 = 8192;
    int16_t t7912 = 8192;
    int16_t t7913 = 2048;
    int16_t t7914 = 2048;
    int16_t t7915 = 4096;
    int16_t t7916 = 2048;
    int16_t t7917 = 2048;
    int16_t t7918 = 4096;
    int16_t t7919 = 0;
    int16_t t791A = 512;
    uint8_t t791B = 3;
    uint8_t t791C = 77;
    uint8_t t791D = 0;
    int16_t t791E = -1;
    int16_t t791F = -1;
    int16_t t7920 = 512;
    uint16_t t78E1[20] = {};
};

// Rows of `wbPresetGains` (R, G, B in 1/1024).
enum QnWbPresetRow : int {
    kQnWbRowMode4 = 0,
    kQnWbRowMode5 = 1,
    kQnWbRowMode11 = 2,
    kQnWbRowMode12 = 3,
    kQnWbRowMode6 = 4,
    kQnWbRowMode7 = 5,
    kQnWbRowMode9 = 6,
    kQnWbRowMode8 = 7,
    kQnWbRowMode10 = 8,
    kQnWbRowAnchor2500K = 9,
    kQnWbRowAnchor3200K = 10,
    kQnWbRowAnchor4500K = 11,
    kQnWbRowAnchor6000K = 13,
    kQnWbRowAnchor8500K = 15,
};

// The rows that anchor the colour-temperature interpolation, coolest first.
inline constexpr int kQnWbTemperatureAnchors[5] = {9, 10, 11, 13, 15};

// Number of values of one noise-settings row (see QnIsoNoise.h).
inline constexpr int kQnIsoNoiseColumns = 44;

class Property {
public:
    Property() = default;
    virtual ~Property();

    // Whole copy: every field, with private copies of the lens-profile arrays.
    Property(const Property& other);

    // The merge: copies every field except the colour noise-reduction block, the lens-profile
    // fields and the reserved correction object. Profile arrays stay with their own record.
    Property& operator=(const Property& other);

    Property(Property&&) = delete;
    Property& operator=(Property&&) = delete;

    // Fixed tone values of the 0x3200 file format.
    void SetFormat3200Tone();

    // Writes one row of the noise settings by ISO (kQnIsoNoiseColumns values).
    void ApplyIsoNoiseRow(const int16_t* row);

    // The camera matrix with the camera-table correction added (16-bit wrap), as the
    // development uses it; `colorMatrix` itself holds the file's values.
    void GetCorrectedColorMatrix(int16_t out[9]) const;

    // Replaces the lens-correction profile, taking ownership of the arrays (any may be null):
    // `distortion` holds distortionSize values, `red` and `blue` aberrationSize values each.
    void SetLensProfile(int32_t pointCount, int16_t* distortion, int32_t distortionSize,
                        int16_t* red, int16_t* blue, int32_t aberrationSize);
    int32_t LensDistortionSize() const { return lensDistortionSize_; }
    int32_t LensAberrationSize() const { return lensAberrationSize_; }

    uint32_t auxPairA[2] = {0, 0};
    uint32_t auxPairB[2] = {0, 0};
    uint8_t isDefaultStyle = 0;
    int32_t styleId = 0;
    int32_t colorSpace = -1;
    int32_t spareId = -1;
    int32_t modelId = -1;
    int32_t colorClass = 0;
    int32_t effectiveLook = 0;
    uint16_t channelLevels[4] = {};
    uint16_t rawGain = 0;
    int16_t wbLevelsSecondary[4] = {};
    int16_t wbLevelsPrimary[4] = {};
    int16_t wbLevelsSecondaryRgb[3] = {};
    int16_t wbLevelsPrimaryRgb[3] = {};
    QnDetailCalibration detailCalibration;
    int32_t cfaPattern[4] = {};
    int16_t toningOffsets[2] = {};
    int16_t colorMatrix[9] = {};
    // Camera-table correction of `colorMatrix` for this model, kept apart so that writing the
    // record back never stores (and a later read never adds) the correction twice.
    int16_t colorMatrixCorrection[9] = {};
    int16_t matrixColumn[3] = {};
    int16_t toningParams[3] = {};
    int16_t gammaTableA[512] = {};
    int16_t gammaTableB[512] = {};
    int16_t hueGainsAsShot[8] = {};
    int16_t hueGainsBase[8] = {};
    int16_t hueGainsSetA[8] = {};
    int16_t hueGainsSetB[8] = {};
    int16_t hueGainsSetC[8] = {};
    int16_t hueGainsSetD[8] = {};
    int16_t hueGainWeightsCustom[4] = {};
    int16_t hueGainWeightsAsShot[4] = {};
    int16_t chromaPullOff = 0;
    int16_t chromaPullSplit[2] = {};
    int16_t pullWeightAt32 = 0;
    int16_t pullWeightAt16 = 0;
    int16_t pullWeightAt0 = 0;
    int16_t pullQuadrantStrength[4] = {};
    int16_t pullQuadrantScale[4] = {};
    int16_t pullQuadrantCentre[4][2] = {};
    QnCompCalibration compCalibration;
    void* correctionObject = nullptr;  // reserved; never set
    QnChromaSuppressCalibration chromaSuppressCalibration;
    int16_t wbPresetGains[16][3] = {};
    int16_t toneSwitch = 1;
    int16_t toneCarriedA = 166;
    int16_t toneCarriedB = 9600;
    int16_t compCurve[6] = {25600, 32704, 9600, 19200, 6400, 16320};
    int16_t sscsCalibration[4] = {9414, 0, 6, 0};
    int16_t toneTableParams[3] = {9728, 20480, 21504};
    int16_t ycCompMode = 128;
    uint16_t ycCompPoints[8] = {};
    uint16_t ycCompCurveA[29] = {};
    uint16_t ycCompCurveB[29] = {};
    uint8_t rawNrSwitches[2] = {1, 1};
    QnRawNrCalibration rawNrCalibration;
    QnChromaNrCalibration chromaNrCalibration;
    QnCcnrCalibration ccnrCalibration;
    QnHvkCalibration hvkCalibration;
    int16_t flashFired = 0;
    uint16_t isoSpeed = 200;
    int16_t activeArea[4] = {};
    int32_t lensPointCount = 0;
    int16_t* lensDistortion = nullptr;  // owned, lensPointCount (or more) values, 1/16384
    int16_t lensDistortionSetting = 0;
    int16_t lensAberrationSetting = 0;
    int16_t* lensRedAberration = nullptr;   // owned, 1/2097152
    int16_t* lensBlueAberration = nullptr;  // owned, 1/2097152

private:
    void CopyFieldsFrom(const Property& other, bool whole);
    void FreeLensProfile();

    int32_t lensDistortionSize_ = 0;
    int32_t lensAberrationSize_ = 0;
};

// Model group kept with the record (`colorClass`).
int32_t QnColorClassFromModel(int32_t modelId);

// The lens-correction profile's aberration points resampled in place from `from` points to
// `to` points (to < from), linearly between neighbouring points.
void QnResampleLensPoints(int16_t* red, int16_t* blue, int32_t from, int32_t to);

}  // namespace vexo_quenor
