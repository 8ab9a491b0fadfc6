#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "quenor/core/QnRect.h"
#include "quenor/stages/QnShadingCorrection.h"
#include "quenor/stages/QnToneCurve.h"

namespace vexo_quenor {

// KPX settings tags of the user parameter. Array tags hold several values;
// the field table below names the element each field is stored in.
namespace QnUserParameterTag {
enum : uint16_t {
    ColorModeByNum = 0x8000,
    EffectMode = 0x8001,
    WhiteBalanceMode = 0x8002,
    ColorTemperature = 0x8013,
    TemperatureAdjust = 0x8014,
    ColorRendering = 0x8015,
    Saturation = 0x8016,
    Contrast = 0x8017,
    Exposure = 0x8018,
    Hue = 0x8019,
    ApConGain = 0x801A,
    OverShoot = 0x801B,
    UnderShoot = 0x801C,
    Threshold = 0x801D,
    enableNR = 0x801E,
    GrayPoints = 0x8021,  // X0, Y0, X1, Y1, X2, Y2, X3, Y3
    enableHVK = 0x8022,
    HVKAnkle = 0x8023,
    HVKShoulder = 0x8024,
    FlagHueTurnBlock = 0x8026,
    nrGain = 0x8027,
    nrEdge = 0x8028,
    nrChroma = 0x8029,
    HVKShadowDetail = 0x802D,
    CentralRadius = 0x8030,
    CentralStrength = 0x8031,
    PeripheralStrength = 0x8032,
    DistortionCorrection = 0x8040,
    ToneCurveX_R = 0x9000,  // x of the R, G, B, Y curves: 0x9000 + channel
    ToneCurveY_R = 0x9004,  // y of the R, G, B, Y curves: 0x9004 + channel
    AberrationCorrection = 0x900D,
    RotationEnable = 0x900E,
    RotationAngle = 0x900F,
    CropEnable = 0x9010,
    CropRect = 0x9011,     // left, top, right, bottom
    CropPreview = 0x9012,  // width, height
    VersionName = 0xD100,
    VersionDate = 0xD101,
};
}  // namespace QnUserParameterTag

class IQnImage;
class Property;
class QnUserParameter;

// Per-position averages of a gray-point region: the mean of (sample - black
// level) over the samples of each CFA position, and how many there were.
struct QnGrayAverages {
    float value[4] = {0, 0, 0, 0};
    int64_t count[4] = {0, 0, 0, 0};
};

// How the development-parameter XML form treats an integer field.
enum class QnXmlUse : uint8_t {
    None,         // not in the XML form
    ReadWrite,    // read and written under the field's name
    WriteOnly,    // written, not read back
    WrittenIfSet  // written only when the value is 1 or 2
};

// One integer field of the user parameter: its name (also its XML key), where
// it lives, its default and where a KPX file stores it (tag 0: not stored;
// element -1: the tag holds the value alone).
struct QnUserParameterField {
    const char* name;
    int32_t QnUserParameter::*member;
    int32_t defaultValue;
    uint16_t tag;
    int8_t element;
    QnXmlUse xml;
};

// A user's development settings for one image. A plain value object: the
// editing layer writes single fields (nothing is clamped), every develop
// request carries a copy, and the engine reads its own copy while developing.
class QnUserParameter {
public:
    static constexpr int kTextLength = 20;  // VersionName, VersionDate with their terminator
    static constexpr int32_t kDefaultPreviewWidth = 1616;
    static constexpr int32_t kDefaultPreviewHeight = 1080;

    QnUserParameter();
    QnUserParameter(const QnUserParameter& other);
    QnUserParameter& operator=(const QnUserParameter& other);
    virtual ~QnUserParameter();

    void SetDefaults();
    // The defaults with the as-shot picture style, for a raw file's as-shot version.
    void SetAsShotDefaults();

    bool AllCurvesIdentity() const;
    bool IsDistortionCorrectionOn() const { return DistortionCorrection == 1 || DistortionCorrection == -1; }
    bool IsAberrationCorrectionOn() const { return AberrationCorrection == 1 || AberrationCorrection == -1; }
    bool IsRotationOn() const { return RotationEnable == 1; }
    bool IsCropOn() const { return CropEnable == 1; }

    // Scale that keeps the image of width x height, rotated by RotationAngle,
    // inside its own frame; exactly 1.0 when rotation is off.
    double GetRotationFitScale(int width, int height) const;
    // Maps a point of the displayed (cropped, rotated) image back to the
    // source image of width x height.
    void MapPointToSource(double* xOut, double* yOut, int x, int y, int width, int height) const;

    void SetCrop(const QnRectT<int>& rect);
    // Copies CropRect and answers true when cropping is on; else false and
    // the rectangle is left untouched.
    bool GetCrop(QnRectT<int>* rect) const;
    // Cropping off and the preview size back to its default; CropRect is kept.
    void ClearCrop();
    void GetCropPreviewSize(QnSizeT<int>* size) const;

    // Every integer field with its default and storage, in record order.
    static std::span<const QnUserParameterField> IntegerFields();

    // Gray-point white balance (QnGrayPoint.cpp). The four corners of the
    // picked region in raw-plane coordinates, in the order the computation
    // walks them: corners 0, 3, 1, 2.
    void GetGrayPointCorners(QnPointT<int> points[4]) const;
    // Red and blue gains that make the region neutral, blended toward the
    // camera's as-shot gains when the region is too dark or too bright. Both
    // 1.0 without a record; the as-shot gains when the region gives no sample
    // for a colour.
    static void ComputeGrayPointGains(IQnImage* image, const Property* record, float* red, float* blue,
                                      const QnPointT<int> points[4]);
    static void AverageGrayRegion(QnGrayAverages* averages, IQnImage* image, const uint16_t black[4],
                                  const QnPointT<int> points[4]);
    static bool AverageQuadrilateral(QnGrayAverages* averages, IQnImage* image, const uint16_t black[4],
                                     const QnPointT<int> points[4]);
    static void AverageRectangle(QnGrayAverages* averages, IQnImage* image, const uint16_t black[4],
                                 const QnPointT<int> points[4]);

    QnToneCurve ToneCurve_R;
    QnToneCurve ToneCurve_G;
    QnToneCurve ToneCurve_B;
    QnToneCurve ToneCurve_Y;
    QnShadingCorrection PeripheralIllumination;

    int32_t ColorModeByNum = 0;
    int32_t EffectMode = 0;
    int32_t WhiteBalanceMode = 0;
    int32_t ColorTemperature = 6000;
    int32_t TemperatureAdjust = 0;
    int32_t ColorRendering = 0;
    int32_t Exposure = 0;
    int32_t Saturation = 0;
    int32_t Contrast = 0;
    int32_t Hue = 0;
    int32_t ApConGain = 0;
    int32_t OverShoot = 0;
    int32_t UnderShoot = 0;
    int32_t Threshold = 0;
    int32_t enableNR = 0;
    int32_t nrGain = 0;
    int32_t nrEdge = 0;
    int32_t nrChroma = 0;
    int32_t AppliedNrChroma = 0;  // nrChroma as the engine copied it at submission
    int32_t AppliedNrGain = 0;    // nrGain as the engine copied it at submission
    int32_t YnrMedianMode = 1;    // 2: 5 x 5 median, otherwise 3 x 3
    int32_t YnrLimit = 8191;
    int32_t enableHVK = 0;
    int32_t HVKAnkle = 0;
    int32_t HVKShoulder = 50;
    int32_t HVKShadowDetail = 50;
    int32_t FlagHueTurnBlock = 1;
    int32_t GrayPointX0 = 0;
    int32_t GrayPointY0 = 0;
    int32_t GrayPointX1 = 0;
    int32_t GrayPointY1 = 0;
    int32_t GrayPointX2 = -1;
    int32_t GrayPointY2 = -1;
    int32_t GrayPointX3 = -1;
    int32_t GrayPointY3 = -1;
    int32_t DistortionCorrection = 0;
    int32_t AberrationCorrection = 0;
    int32_t RotationEnable = 0;
    int32_t RotationAngle = 0;  // thousandths of a degree
    int32_t CropEnable = 0;
    QnRectT<int> CropRect;  // in the rotated full-size image
    int32_t CropPreviewWidth = kDefaultPreviewWidth;
    int32_t CropPreviewHeight = kDefaultPreviewHeight;
    char VersionName[kTextLength] = {};
    char VersionDate[kTextLength] = {};  // "%04d:%02d:%02d %02d:%02d:%02d"
};

}  // namespace vexo_quenor
