/*
 * Holds one image's development settings and does the crop and rotation arithmetic that depends on
 * them. The integer fields go through one table of member pointers, which drives both the defaults
 * and the copying, while curves, shading, crop rectangle and texts are handled one by one. SetCrop
 * stores the rectangle and derives the preview size from it. MapPointToSource undoes the crop and
 * then the rotation, with the scale from GetRotationFitScale, to take a displayed point back to
 * the source.
 */
#include "quenor/api/QnUserParameter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace vexo_quenor {

namespace {

using P = QnUserParameter;
namespace T = QnUserParameterTag;
constexpr QnXmlUse kNone = QnXmlUse::None;
constexpr QnXmlUse kRW = QnXmlUse::ReadWrite;

// SetDefaults and the assignment operator reach the integer members through this table, so a new
// member needs a row here or it is neither reset nor copied. Rows that share a tag are told apart
// by the element: GrayPointX2 is element 4 of GrayPoints.
const QnUserParameterField kIntegerFields[] = {
    {"ColorModeByNum", &P::ColorModeByNum, 0, T::ColorModeByNum, -1, kRW},
    {"EffectMode", &P::EffectMode, 0, T::EffectMode, -1, QnXmlUse::WriteOnly},
    {"WhiteBalanceMode", &P::WhiteBalanceMode, 0, T::WhiteBalanceMode, -1, kRW},
    {"ColorTemperature", &P::ColorTemperature, 6000, T::ColorTemperature, -1, kRW},
    {"TemperatureAdjust", &P::TemperatureAdjust, 0, T::TemperatureAdjust, -1, kRW},
    {"ColorRendering", &P::ColorRendering, 0, T::ColorRendering, -1, kRW},
    {"Exposure", &P::Exposure, 0, T::Exposure, -1, kRW},
    {"Saturation", &P::Saturation, 0, T::Saturation, -1, kRW},
    {"Contrast", &P::Contrast, 0, T::Contrast, -1, kRW},
    {"Hue", &P::Hue, 0, T::Hue, -1, kRW},
    {"ApConGain", &P::ApConGain, 0, T::ApConGain, -1, kRW},
    {"OverShoot", &P::OverShoot, 0, T::OverShoot, -1, kRW},
    {"UnderShoot", &P::UnderShoot, 0, T::UnderShoot, -1, kRW},
    {"Threshold", &P::Threshold, 0, T::Threshold, -1, kRW},
    {"enableNR", &P::enableNR, 0, T::enableNR, -1, kRW},
    {"nrGain", &P::nrGain, 0, T::nrGain, -1, kRW},
    {"nrEdge", &P::nrEdge, 0, T::nrEdge, -1, kRW},
    {"nrChroma", &P::nrChroma, 0, T::nrChroma, -1, kRW},
    {"AppliedNrChroma", &P::AppliedNrChroma, 0, 0, -1, kNone},
    {"AppliedNrGain", &P::AppliedNrGain, 0, 0, -1, kNone},
    {"YnrMedianMode", &P::YnrMedianMode, 1, 0, -1, kNone},
    {"YnrLimit", &P::YnrLimit, 8191, 0, -1, kNone},
    {"enableHVK", &P::enableHVK, 0, T::enableHVK, -1, kRW},
    {"HVKAnkle", &P::HVKAnkle, 0, T::HVKAnkle, -1, kRW},
    {"HVKShoulder", &P::HVKShoulder, 50, T::HVKShoulder, -1, kRW},
    {"HVKShadowDetail", &P::HVKShadowDetail, 50, T::HVKShadowDetail, -1, kRW},
    {"FlagHueTurnBlock", &P::FlagHueTurnBlock, 1, T::FlagHueTurnBlock, -1, kRW},
    {"GrayPointX0", &P::GrayPointX0, 0, T::GrayPoints, 0, kRW},
    {"GrayPointY0", &P::GrayPointY0, 0, T::GrayPoints, 1, kRW},
    {"GrayPointX1", &P::GrayPointX1, 0, T::GrayPoints, 2, kRW},
    {"GrayPointY1", &P::GrayPointY1, 0, T::GrayPoints, 3, kRW},
    {"GrayPointX2", &P::GrayPointX2, -1, T::GrayPoints, 4, kNone},
    {"GrayPointY2", &P::GrayPointY2, -1, T::GrayPoints, 5, kNone},
    {"GrayPointX3", &P::GrayPointX3, -1, T::GrayPoints, 6, kNone},
    {"GrayPointY3", &P::GrayPointY3, -1, T::GrayPoints, 7, kNone},
    {"DistortionCorrection", &P::DistortionCorrection, 0, T::DistortionCorrection, -1, QnXmlUse::WrittenIfSet},
    {"AberrationCorrection", &P::AberrationCorrection, 0, T::AberrationCorrection, -1, kNone},
    {"RotationEnable", &P::RotationEnable, 0, T::RotationEnable, -1, kNone},
    {"RotationAngle", &P::RotationAngle, 0, T::RotationAngle, -1, kNone},
    {"CropEnable", &P::CropEnable, 0, T::CropEnable, -1, kNone},
    {"CropPreviewWidth", &P::CropPreviewWidth, P::kDefaultPreviewWidth, T::CropPreview, 0, kNone},
    {"CropPreviewHeight", &P::CropPreviewHeight, P::kDefaultPreviewHeight, T::CropPreview, 1, kNone},
};

constexpr int32_t kAsShotStyle = 1;

// Copies a zero-terminated text of at most size - 1 characters and always
// terminates the destination.
void CopyText(char* destination, const char* source, size_t size) {
    // The search stops at size - 1, so a source without a terminator is cut instead of read past
    // its end. Clearing the rest also removes what a longer earlier text left behind.
    const size_t length = strnlen(source, size - 1);
    std::memcpy(destination, source, length);
    std::memset(destination + length, 0, size - length);
}

int32_t RoundDownTo8(int64_t v) {
    // Limiting comes before the mask so that the result fits 32 bits. The mask rounds towards
    // minus infinity: 959 gives 952, and -1 gives -8.
    v = std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
    return static_cast<int32_t>(v & ~int64_t{7});
}

double RotationRadians(int32_t thousandthsOfDegree) {
    // A half turn is 180000 thousandths, so 90000 gives pi / 2.
    return thousandthsOfDegree * std::numbers::pi / 180000.0;
}

}  // namespace

std::span<const QnUserParameterField> QnUserParameter::IntegerFields() { return kIntegerFields; }

QnUserParameter::QnUserParameter() { SetDefaults(); }

QnUserParameter::QnUserParameter(const QnUserParameter& other) { *this = other; }

QnUserParameter& QnUserParameter::operator=(const QnUserParameter& other) {
    if (this == &other) return *this;
    ToneCurve_R = other.ToneCurve_R;
    ToneCurve_G = other.ToneCurve_G;
    ToneCurve_B = other.ToneCurve_B;
    ToneCurve_Y = other.ToneCurve_Y;
    PeripheralIllumination = other.PeripheralIllumination;
    for (const QnUserParameterField& field : kIntegerFields) this->*field.member = other.*field.member;
    CropRect = other.CropRect;
    CopyText(VersionName, other.VersionName, sizeof VersionName);
    CopyText(VersionDate, other.VersionDate, sizeof VersionDate);
    return *this;
}

QnUserParameter::~QnUserParameter() = default;

void QnUserParameter::SetDefaults() {
    ToneCurve_R.Reset();
    ToneCurve_G.Reset();
    ToneCurve_B.Reset();
    ToneCurve_Y.Reset();
    PeripheralIllumination.Set(80, 0, 0);
    for (const QnUserParameterField& field : kIntegerFields) this->*field.member = field.defaultValue;
    CropRect = QnRectT<int>(0, 0, 0, 0);
    std::memset(VersionName, 0, sizeof VersionName);
    std::memset(VersionDate, 0, sizeof VersionDate);
}

void QnUserParameter::SetAsShotDefaults() {
    SetDefaults();
    // Has to follow SetDefaults, which puts ColorModeByNum back to 0.
    ColorModeByNum = kAsShotStyle;
}

bool QnUserParameter::AllCurvesIdentity() const {
    return ToneCurve_R.IsIdentity() && ToneCurve_G.IsIdentity() && ToneCurve_B.IsIdentity() &&
           ToneCurve_Y.IsIdentity();
}

double QnUserParameter::GetRotationFitScale(int width, int height) const {
    if (!IsRotationOn()) return 1.0;
    // An image without area has nothing to keep inside its frame.
    if (width <= 0 || height <= 0) return 1.0;
    constexpr double pi = std::numbers::pi;
    const double theta = RotationRadians(RotationAngle);
    const double a = width / 2.0;
    const double b = height / 2.0;
    const double r = std::sqrt(a * a + b * b);
    const double alpha = std::atan(b / a);
    const double beta = std::atan(a / b);

    // d1 and d2 are the distances from the centre, along the two rotated diagonals, to the edge of
    // the unrotated frame. They start at r, the distance to a corner, so a zero angle, or one
    // beyond a half turn either way, gives 1.0.
    double d1 = r;
    double d2 = r;
    if (theta != 0.0 && std::fabs(theta) <= pi) {
        // A diagonal that meets a horizontal edge gives b over the sine, one that meets a vertical
        // edge a over the cosine. For 4000 x 2000 turned by 90 degrees, d1 is 1000 / sin(116.6
        // degrees) = 1118 and d2 is -1118; with r = 2236 the scale is 0.5.
        if ((theta > 0 && theta < 2 * beta) || (theta >= -pi && theta <= -2 * alpha))
            d1 = b / std::sin(alpha + theta);
        else
            d1 = a / std::cos(alpha + theta);
        // The other diagonal has its angle measured from the vertical, which swaps sine and
        // cosine.
        if ((theta > -2 * beta && theta < 0) || (theta >= 2 * alpha && theta <= pi))
            d2 = b / std::cos(beta + theta);
        else
            d2 = a / std::sin(beta + theta);
    }
    // Past a quarter turn the corner that limits the fit lies on the far
    // side of the centre and the distances come out negative; their size is
    // what bounds the image (a negative scale would mirror it through the
    // centre).
    return std::min(std::fabs(d1), std::fabs(d2)) / r;
}

void QnUserParameter::MapPointToSource(double* xOut, double* yOut, int x, int y, int width,
                                       int height) const {
    double px = x;
    double py = y;
    // CropRect lies in the rotated full-size image, so its offset is added before the rotation is
    // undone.
    if (IsCropOn()) {
        px += CropRect.left;
        py += CropRect.top;
    }
    if (IsRotationOn()) {
        const double theta = RotationRadians(RotationAngle);
        const double s = GetRotationFitScale(width, height);
        const double cx = width / 2.0;
        const double cy = height / 2.0;
        const double c = std::cos(theta), sn = std::sin(theta);
        const double dx = px - cx, dy = py - cy;
        // Turns about the centre of the full image, not of the crop. With 4000 x 2000, 90 degrees
        // and scale 0.5, the point (4000, 1000) has dx = 2000 and dy = 0 and maps to (2000, 0).
        px = (dx * c + dy * sn) * s + cx;
        py = (dy * c - dx * sn) * s + cy;
    }
    if (xOut) *xOut = px;
    if (yOut) *yOut = py;
}

void QnUserParameter::SetCrop(const QnRectT<int>& rect) {
    CropEnable = 1;
    CropRect = QnRectT<int>(rect.left, rect.top, rect.right, rect.bottom);
    // 64 bits: a rectangle spanning the whole int range must not overflow.
    const int64_t dw = int64_t{rect.right} - rect.left;
    const int64_t dh = int64_t{rect.bottom} - rect.top;
    // A crop that fits in 1920 x 1080 is not scaled, just rounded: 1001 x 700 gives a preview of
    // 1000 x 696.
    if (dw <= 1920 && dh <= 1080) {
        CropPreviewWidth = RoundDownTo8(dw);
        CropPreviewHeight = RoundDownTo8(dh);
        return;
    }
    // Single precision on purpose: previews made so far have these sizes
    // (4000 x 2000 gives 1920 x 952, not 960).
    static constexpr float kPerWidth = 1.0f / 1920.0f;
    static constexpr float kPerHeight = 1.0f / 1080.0f;
    const float sx = static_cast<float>(dw) * kPerWidth;
    const float sy = static_cast<float>(dh) * kPerHeight;
    // The side that exceeds its limit by the larger factor gets the full limit, and the other is
    // divided by the same factor, which keeps the shape up to the rounding: 2100 x 3000 has sy =
    // 2.78 and gives 752 x 1080.
    if (sx > sy) {
        CropPreviewWidth = 1920;
        CropPreviewHeight = RoundDownTo8(static_cast<int64_t>(static_cast<float>(dh) / sx));
    } else {
        CropPreviewHeight = 1080;
        CropPreviewWidth = RoundDownTo8(static_cast<int64_t>(static_cast<float>(dw) / sy));
    }
}

bool QnUserParameter::GetCrop(QnRectT<int>* rect) const {
    // A null rect just asks whether cropping is on.
    if (!IsCropOn()) return false;
    if (rect) *rect = QnRectT<int>(CropRect.left, CropRect.top, CropRect.right, CropRect.bottom);
    return true;
}

void QnUserParameter::ClearCrop() {
    CropEnable = 0;
    CropPreviewWidth = kDefaultPreviewWidth;
    CropPreviewHeight = kDefaultPreviewHeight;
}

void QnUserParameter::GetCropPreviewSize(QnSizeT<int>* size) const {
    if (!size) return;
    size->width = CropPreviewWidth;
    size->height = CropPreviewHeight;
}

}  // namespace vexo_quenor
