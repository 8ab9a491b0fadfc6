#pragma once

// The per-transaction development parameter: everything a raw development
// needs that depends only on the look's calibration record and the user's
// settings, computed once per transaction (by the preprocess stage) so that
// the tile stages only look values up. Read-only once built.

#include <cstdint>

#include "quenor/api/QnError.h"

namespace vexo_quenor {

class HVKParameter;
class IQnImage;
class Property;
class QnCameraLutMakerPellam;
class QnCCompLut;
class QnLut2D;
class QnLut3D;
class QnMainLutMaker;
class QnToneTableBuilder;
class QnUserParameter;
class QnYcLUT;
struct QnDevelopRequest;
struct QnRawNoiseTables;

// Flags and gains of the record and the settings, single precision.
struct QnParameterHeader {
    int32_t isCfaCode11 = 0;  // cfaPattern (11, 0, 2, 1): four-colour sensor
    int32_t isCfaGrbg = 0;    // cfaPattern (1, 0, 2, 1)
    float rawGain = 1.0f;
    float channelLevels[4] = {0, 0, 0, 0};
    float wbPrimary[4] = {1, 1, 1, 1};
    float wbPrimaryRgb[3] = {1, 1, 1};
    float wbRedNorm = 1.0f;
    float wbBlueNorm = 1.0f;
    float wbRedNorm2 = 1.0f;
    float wbBlueNorm2 = 1.0f;
    // Gray-point gains (white-balance mode 3), red over green and blue over green.
    float grayRed = 1.0f;
    float grayBlue = 1.0f;
};

// The user settings the builders use, copied when the header is set.
struct QnParameterSettings {
    int32_t ColorModeByNum = 0;
    int32_t Exposure = 0;
    int32_t WhiteBalanceMode = 0;
    int32_t ColorTemperature = 0;
    int32_t TemperatureAdjust = 0;
    int32_t ColorRendering = 0;
    int32_t grayPoints[8] = {};  // X0, Y0, X1, Y1, X2, Y2, X3, Y3
    int32_t Saturation = 0;
    int32_t Contrast = 0;
    int32_t Hue = 0;
    int32_t EffectMode = 0;
    int32_t FlagHueTurnBlock = 0;
    int32_t enableHVK = 0;
    int32_t HVKAnkle = 0;
    int32_t HVKShoulder = 0;
    int32_t HVKShadowDetail = 0;
};

// Raw noise-reduction part of the parameter. The tables are the noise
// module's (built by QnParameter::BuildNoiseBlock); the settings copies close
// the block.
struct QnParameterNoiseBlock {
    QnRawNoiseTables* tables = nullptr;  // owned; released by QnParameter::ReleaseNoiseBlock
    int32_t nrSettings[4] = {};          // enableNR, nrGain, nrChroma, nrEdge
};

// Radial lens-correction factors (filled by the geometric-correction module's
// build step): pointCount factors per colour, arrays allocated with new[] and
// released by the parameter.
struct QnCurveBlock {
    int32_t pointCount = 0;
    double* factors[3] = {nullptr, nullptr, nullptr};  // red, green, blue
    double fitScale = 1.0;
};

class QnParameter {
public:
    static constexpr int kToneTableSize = 65536;  // signed index: entry 32768 + v
    static constexpr int kToneCurveSmallSize = 2049;
    static constexpr int kBaseCurveSize = 512;
    static constexpr int kLevelTableSize = 16384;  // levels 0..16383
    static constexpr int kLutGrid = 33;
    static constexpr int kCameraLutGrid = 129;

    // The HVK preparation object; defined by the HVK module.
    class QnDeXParam;

    QnParameter();
    QnParameter(const QnParameter&) = delete;
    QnParameter& operator=(const QnParameter&) = delete;
    virtual ~QnParameter();

    // Borrows the user parameter and the image's record of its look; fills the
    // header and the settings copies. 1 when either is missing.
    error SetHeader(IQnImage* image, QnUserParameter* settings);
    // Fills every table in order; the first failing step's code.
    error Build(const QnDevelopRequest& request);
    // Creates every LUT object and maker and allocates their grids; 3 when
    // memory runs out (nothing created stays).
    error CreateLuts();

    // The steps of Build, in their order.
    void BuildBaseCurves();
    error BuildYcLut();
    void BuildExposureGain();
    void BuildCameraMatrix();
    void BuildToneTableA();
    void BuildToning();
    void BuildToneTableB();
    error BuildCompLut();
    error BuildCameraLut();
    error BuildMainLut();
    void BuildNrSettings();

    // Build steps that belong to other modules: the HVK preparation (when
    // enableHVK is set), the lens-correction curve block and the raw
    // noise-reduction tables. Each returns 0 or an engine error code.
    error BuildHvk(const QnDevelopRequest& request);
    error BuildCurveBlock(const QnDevelopRequest& request);
    error BuildNoiseBlock(const QnDevelopRequest& request);
    // Release what those steps made (called by the destructor).
    void ReleaseHvk();
    void ReleaseCurveBlock();
    void ReleaseNoiseBlock();

    // Borrowed.
    QnUserParameter* userParameter = nullptr;
    const Property* property = nullptr;

    QnCurveBlock curveBlock;
    QnParameterHeader header;
    QnYcLUT* ycLut = nullptr;  // owned
    QnParameterSettings settings;

    int16_t toneCurveSmall[kToneCurveSmallSize] = {};
    int16_t baseGammaTable[kBaseCurveSize] = {};
    int16_t baseInverseGammaTable[kBaseCurveSize] = {};
    int16_t cameraMatrix[12] = {};  // colorMatrix (corrected), then matrixColumn; 1/1024
    int16_t exposureGain = 64;      // 1/64
    int16_t toneTableA[kToneTableSize] = {};
    int16_t toningScaled[3] = {};  // luminance weights R, G, B in 1/8192
    int16_t toneTableB[kToneTableSize] = {};
    int16_t compFadeTable[kLevelTableSize] = {};
    QnLut3D* beginningLut = nullptr;       // owned
    QnLut2D* cameraLut2D = nullptr;        // owned
    const QnLut3D* activeYcLut = nullptr;  // inside ycLut
    QnLut3D* mainLut = nullptr;            // owned
    uint16_t compThresholdLow = 0;
    uint16_t compThresholdHigh = 0;
    int16_t toneAInverse[kToneTableSize] = {};
    int16_t toneBInverse[kLevelTableSize] = {};
    QnCCompLut* compLutMaker = nullptr;              // owned
    QnCameraLutMakerPellam* pellamMaker = nullptr;   // owned
    QnMainLutMaker* mainLutMaker = nullptr;          // owned
    QnToneTableBuilder* toneTableBuilder = nullptr;  // owned
    QnParameterNoiseBlock noiseBlock;

    // HVK state, made by BuildHvk and released by ReleaseHvk (owned).
    HVKParameter* hvkParameter = nullptr;
    QnDeXParam* dexParam = nullptr;

private:
    void DeleteLuts();
};

// The fixed 81-point curves the base tables are made from (C[0..80]).
extern const int16_t kQnBaseGammaPoints[81];
extern const int16_t kQnBaseInverseGammaPoints[81];

}  // namespace vexo_quenor
