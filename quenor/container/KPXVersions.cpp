// The development versions stored in a KPX file by this program, and the versions generated
// from the camera's own settings for a file that holds none.

#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quenor/api/QnSaveServices.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/container/KPXParser.h"
#include "quenor/container/QnKPX.h"

namespace vexo_quenor {

using TIFFTagParser::ITIFFIFD;

namespace {

enum : uint16_t {
    kTagSettingsOffset = 0x7241,
    kTagCurrentVersion = 0xD000,
    kTagVersionOffsets = 0xD001,
    kTagSettingsFormat = 0xD002,
    kTagMakerHvk = 0xB025,
    kTagDateTimeOriginal = 0x9003,
    kTagPrivateIFD = 0xC634,
};

// The first settings format that stores lens aberration, rotation and crop on their own.
constexpr uint32_t kSettingsFormatSeparateFields = 257;

// Curve coordinates are stored on a scale of 0 to 511.
constexpr int32_t kCurveScale = 511;
// Long: unsigned 32 bits. Unsigned16: a 16-bit value taken zero-extended (the colour
// temperature, never negative). Signed: every signed field; the writer stores some of them in
// 16 bits (SHORT, low 16 bits), so a 16-bit or 8-bit entry is sign-extended and a 32-bit one
// taken whole. Reading the 4-byte value field of a 16-bit entry as 32 bits zero-extends it:
// -20 came back as 65516 and a default gray-point corner -1 as 65535.
enum class Read { Long, Unsigned16, Signed };

struct VersionField {
    uint16_t tag;
    Read read;
    int32_t QnUserParameter::*member;
};

using P = QnUserParameter;
const VersionField kVersionFields[] = {
    {0x8000, Read::Long, &P::ColorModeByNum},
    {0x8001, Read::Long, &P::EffectMode},
    {0x8002, Read::Long, &P::WhiteBalanceMode},
    {0x8013, Read::Unsigned16, &P::ColorTemperature},
    {0x8014, Read::Signed, &P::TemperatureAdjust},
    {0x8015, Read::Signed, &P::ColorRendering},
    {0x8018, Read::Signed, &P::Exposure},
    {0x8016, Read::Signed, &P::Saturation},
    {0x8017, Read::Signed, &P::Contrast},
    {0x8019, Read::Signed, &P::Hue},
    {0x801A, Read::Signed, &P::ApConGain},
    {0x801B, Read::Signed, &P::OverShoot},
    {0x801C, Read::Signed, &P::UnderShoot},
    {0x801D, Read::Signed, &P::Threshold},
    {0x801E, Read::Signed, &P::enableNR},
    {0x8027, Read::Signed, &P::nrGain},
    {0x8028, Read::Signed, &P::nrEdge},
    {0x8029, Read::Signed, &P::nrChroma},
    {0x8022, Read::Signed, &P::enableHVK},
    {0x8023, Read::Signed, &P::HVKAnkle},
    {0x8024, Read::Signed, &P::HVKShoulder},
    {0x802D, Read::Signed, &P::HVKShadowDetail},
    {0x8026, Read::Signed, &P::FlagHueTurnBlock},
    {0x8040, Read::Signed, &P::DistortionCorrection},
};

// Fields of settings format 257 and later.
const VersionField kLaterFields[] = {
    {0x900D, Read::Signed, &P::AberrationCorrection},
    {0x900E, Read::Long, &P::RotationEnable},
    {0x900F, Read::Signed, &P::RotationAngle},
    {0x9010, Read::Long, &P::CropEnable},
};

// A signed field by the width of its entry.
int32_t ReadSigned(const ITIFFIFD* ifd, uint16_t tag, uint32_t index) {
    switch (TIFFTagParser::TIFFTypeUnitSize(ifd->GetType(tag))) {
        case 1: return ifd->GetSByte(tag, index);
        case 2: return ifd->GetSShort(tag, index);
        default: return ifd->GetSLong(tag, index);
    }
}

// A tag missing from the version keeps the field's default.
void ReadField(const ITIFFIFD* ifd, const VersionField& f, QnUserParameter* p, uint32_t index = 0) {
    if (!ifd->HasTag(f.tag) || index >= ifd->GetCount(f.tag)) return;
    switch (f.read) {
        case Read::Long: p->*f.member = static_cast<int32_t>(ifd->GetLong(f.tag, index)); break;
        case Read::Unsigned16: p->*f.member = ifd->GetShort(f.tag, index); break;
        case Read::Signed: p->*f.member = ReadSigned(ifd, f.tag, index); break;
    }
}

// A 20-byte text field: the stored text when it is terminated within the 20 bytes, else empty.
void ReadText20(const ITIFFIFD* ifd, uint16_t tag, char* out) {
    std::memset(out, 0, QnUserParameter::kTextLength);
    std::vector<uint8_t> data;
    if (!ifd->GetData(tag, data) || data.size() < QnUserParameter::kTextLength ||
        data[QnUserParameter::kTextLength - 1] != 0) {
        return;
    }
    std::memcpy(out, data.data(), QnUserParameter::kTextLength - 1);
}

void ReadCurve(const ITIFFIFD* ifd, int channel, QnToneCurve* curve) {
    const uint16_t xTag = static_cast<uint16_t>(0x9000 + channel);
    const uint16_t yTag = static_cast<uint16_t>(0x9004 + channel);
    if (!ifd->HasTag(xTag)) return;
    // Both coordinate lists are read at once, and the points are collected on a plain list
    // that becomes the curve in one step: a curve rebuilt after every point costs the square
    // of its length, which a file with hundreds of versions of long curves turns into minutes.
    std::vector<uint16_t> xs, ys;
    ifd->GetShorts(xTag, 0, KPXParser::kMaxCurvePoints, xs);
    ifd->GetShorts(yTag, 0, static_cast<uint32_t>(xs.size()), ys);
    std::vector<QnCurvePoint> points = {{0.0, 0.0}, {1.0, 1.0}};
    bool startMarked = false, endMarked = false;
    for (size_t j = 0; j < xs.size(); ++j) {
        const int32_t x = static_cast<int16_t>(xs[j]);
        // A y the entry lacks reads as 0, as a single element read does.
        int32_t y = j < ys.size() ? static_cast<int16_t>(ys[j]) : 0;
        // Points off the curve's square would make no curve; the y of a point is kept on it.
        if (x < 0 || x > kCurveScale) continue;
        if (y < 0) y = 0;
        if (y > kCurveScale) y = kCurveScale;
        const double fy = static_cast<double>(y) / kCurveScale;
        if (x == kCurveScale) {
            endMarked = true;
            for (size_t k = points.size(); k-- > 0;) {
                if (points[k].x == 1.0) {
                    points[k] = {1.0, y == kCurveScale ? 1.0 : fy};
                    break;
                }
            }
        } else if (x == 0) {
            points[0] = {0.0, fy};
            startMarked = true;
        } else {
            QnToneCurve::InsertPoint(points, static_cast<double>(x) / kCurveScale, fy);
        }
    }
    for (size_t k = points.size(); k-- > 0 && points.size() > 2;) {
        const double x = points[k].x;
        if ((x == 0.0 && !startMarked) || (x == 1.0 && !endMarked)) {
            points.erase(points.begin() + static_cast<std::ptrdiff_t>(k));
        }
    }
    curve->SetPoints(std::move(points));
}

// The sum of two offsets when it fits 32 bits, else 0.
uint32_t AddOffsets(uint32_t a, uint32_t b) {
    const uint64_t sum = uint64_t{a} + b;
    return sum > UINT32_MAX ? 0 : static_cast<uint32_t>(sum);
}

}  // namespace

error KPXParser::ReadUserParameter(const ITIFFIFD* ifd, QnUserParameter* p, uint32_t format) {
    if (ifd == nullptr || p == nullptr) return kQnErrFormat;
    for (const VersionField& f : kVersionFields) ReadField(ifd, f, p);

    // Gray points: corners 0 and 1, and the other two corners when stored, else those of the
    // rectangle the first two span.
    const uint16_t grayTag = QnUserParameterTag::GrayPoints;
    if (ifd->HasTag(grayTag)) {
        const uint32_t count = ifd->GetCount(grayTag);
        int32_t* first[4] = {&p->GrayPointX0, &p->GrayPointY0, &p->GrayPointX1, &p->GrayPointY1};
        int32_t* later[4] = {&p->GrayPointX2, &p->GrayPointY2, &p->GrayPointX3, &p->GrayPointY3};
        for (uint32_t i = 0; i < 4 && i < count; ++i) *first[i] = ReadSigned(ifd, grayTag, i);
        if (count == 8) {
            for (uint32_t i = 0; i < 4; ++i) *later[i] = ReadSigned(ifd, grayTag, 4 + i);
        } else {
            p->GrayPointX2 = p->GrayPointX1;
            p->GrayPointY2 = p->GrayPointY0;
            p->GrayPointX3 = p->GrayPointX0;
            p->GrayPointY3 = p->GrayPointY1;
        }
    }

    QnToneCurve* curves[4] = {&p->ToneCurve_R, &p->ToneCurve_G, &p->ToneCurve_B, &p->ToneCurve_Y};
    for (int i = 0; i < 4; ++i) ReadCurve(ifd, i, curves[i]);

    int32_t shading[3];
    p->PeripheralIllumination.Get(&shading[0], &shading[1], &shading[2]);
    for (int i = 0; i < 3; ++i) {
        const uint16_t tag = static_cast<uint16_t>(0x8030 + i);
        if (ifd->HasTag(tag)) shading[i] = ReadSigned(ifd, tag, 0);
    }
    p->PeripheralIllumination.Set(shading[0], shading[1], shading[2]);

    if (format < kSettingsFormatSeparateFields) {
        p->AberrationCorrection = p->DistortionCorrection;
    } else {
        for (const VersionField& f : kLaterFields) ReadField(ifd, f, p);
        const uint16_t cropTag = QnUserParameterTag::CropRect;
        if (ifd->GetCount(cropTag) >= 4) {
            p->CropRect = QnRectT<int>(static_cast<int32_t>(ifd->GetLong(cropTag, 0)),
                                       static_cast<int32_t>(ifd->GetLong(cropTag, 1)),
                                       static_cast<int32_t>(ifd->GetLong(cropTag, 2)),
                                       static_cast<int32_t>(ifd->GetLong(cropTag, 3)));
        }
        ReadField(ifd, {QnUserParameterTag::CropPreview, Read::Long, &P::CropPreviewWidth}, p, 0);
        ReadField(ifd, {QnUserParameterTag::CropPreview, Read::Long, &P::CropPreviewHeight}, p, 1);
    }
    ReadText20(ifd, QnUserParameterTag::VersionName, p->VersionName);
    ReadText20(ifd, QnUserParameterTag::VersionDate, p->VersionDate);
    return kQnOk;
}

error KPXParser::MakeAsShotParameter(QnKPX* image, QnUserParameter* p) {
    if (image == nullptr || p == nullptr) return kQnErrBadArgument;
    const Property* camera = image->GetCameraRecord();
    if (camera == nullptr) return kQnErrBadArgument;
    const int32_t model = image->GetModelId();
    p->SetAsShotDefaults();
    p->WhiteBalanceMode = 1;
    p->FlagHueTurnBlock = camera->toneSwitch;
    p->HVKShoulder = 50;
    p->HVKShadowDetail = 50;
    if (model == 2 || model == 256 || (model >= 258 && model <= 261)) {
        const int32_t b = makerNoteIfd_ != nullptr ? makerNoteIfd_->GetInteger(kTagMakerHvk, 0) : 0;
        if (b == 1 || b == 2) {
            p->enableHVK = 1;
            p->HVKAnkle = 0;
        } else if (b >= 8 && b <= 12) {
            p->enableHVK = 2;
            p->HVKAnkle = 20 * b - 150;
        } else {
            p->enableHVK = 0;
            p->HVKAnkle = 0;
        }
    } else {
        const uint8_t m = camera->hvkCalibration.t78EF;
        p->enableHVK = (m == 1 || m == 2) ? 1 : m == 3 ? 2 : 0;
        p->HVKAnkle = camera->hvkCalibration.t78EE;
    }
    p->enableNR = (camera->rawNrSwitches[0] != 0 || camera->rawNrSwitches[1] != 0) ? 1 : 0;
    p->ColorModeByNum = (model == 2 || model == 256) ? image->GetDefaultStyle() : kQnStyleAsShot;
    if (camera->lensPointCount != 0) {
        auto setting = [](int16_t value) -> int32_t {
            const uint16_t v = static_cast<uint16_t>(value);
            if (v >= 256) return 0;
            if (v == 17) return -1;
            return v != 0 ? 1 : 2;
        };
        p->DistortionCorrection = setting(camera->lensDistortionSetting);
        p->AberrationCorrection = setting(camera->lensAberrationSetting);
    } else {
        p->DistortionCorrection = 0;
        p->AberrationCorrection = 0;
    }
    std::memset(p->VersionName, 0, sizeof p->VersionName);
    std::memset(p->VersionDate, 0, sizeof p->VersionDate);
    std::vector<uint8_t> data;
    if (exifIfd_ != nullptr && exifIfd_->GetData(kTagDateTimeOriginal, data)) {
        size_t n = 0;
        while (n < data.size() && n < QnUserParameter::kTextLength - 1 && data[n] != 0) ++n;
        std::memcpy(p->VersionName, data.data(), n);
        std::memcpy(p->VersionDate, data.data(), n);
    }
    return kQnOk;
}

error KPXParser::ReadVersions(QnKPX* image) {
    if (image == nullptr || privateIfd_ == nullptr) return kQnErrQuality;
    error result = kQnErrFormat;
    const uint32_t settingsOffset = privateIfd_->GetLong(kTagSettingsOffset, 0);
    std::unique_ptr<ITIFFIFD> settings;
    if (settingsOffset != 0) settings = tiff_.GetIFD(settingsOffset, settingsOffset);
    // Every stored version that is not read is noted on the image: the file opens with what
    // could be read, and nothing writes it back over itself. A settings block that the file
    // points at but that cannot be read held versions all the same.
    image->unreadVersions_ = false;
    if (settings == nullptr || !settings->HasTag(kTagVersionOffsets)) {
        image->unreadVersions_ = settingsOffset != 0;
    } else {
        const uint32_t current = settings->GetLong(kTagCurrentVersion, 0);
        const uint32_t n = settings->GetCount(kTagVersionOffsets);
        image->ClearVersions();
        result = kQnOk;
        if (n > kMaxStoredVersions) {
            image->unreadVersions_ = true;
        } else {
            const uint32_t format = settings->GetLong(kTagSettingsFormat, 0);
            image->settingsFormat_ = format;
            // Versions stored at one offset are one directory: it is read once and the later
            // ones are copies, so a file that points every version at one huge directory costs
            // no more than that directory.
            std::unordered_map<uint32_t, size_t> readAt;
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t at =
                    AddOffsets(settingsOffset, settings->GetLong(kTagVersionOffsets, i));
                if (at == 0) {
                    image->unreadVersions_ = true;
                    continue;
                }
                const auto seen = readAt.find(at);
                if (seen != readAt.end()) {
                    std::unique_ptr<QnUserParameter> copy(
                        new QnUserParameter(*image->versions_[seen->second]));
                    image->versions_.push_back(copy.get());
                    copy.release();
                    continue;
                }
                std::unique_ptr<ITIFFIFD> version = tiff_.GetIFD(at, at);
                // A version whose directory cannot be read is skipped.
                if (version == nullptr || version->GetEntryCount() == 0) {
                    image->unreadVersions_ = true;
                    continue;
                }
                std::unique_ptr<QnUserParameter> parameter(new QnUserParameter());
                if (ReadUserParameter(version.get(), parameter.get(), format) != kQnOk) {
                    image->unreadVersions_ = true;
                    break;
                }
                readAt.emplace(at, image->versions_.size());
                image->versions_.push_back(parameter.get());
                parameter.release();
            }
        }
        // A stored index outside the list falls back to the first version.
        const size_t count = image->versions_.size();
        image->currentVersion_ = current < count ? static_cast<int32_t>(current) : 0;
    }
    // A file with stored versions keeps them, also a single one.
    if (!image->versions_.empty()) return result;

    image->ClearVersions();
    image->asShotGenerated_ = true;
    std::unique_ptr<QnUserParameter> asShot(new QnUserParameter());
    MakeAsShotParameter(image, asShot.get());
    std::unique_ptr<QnUserParameter> copy(new QnUserParameter(*asShot));
    char now[kQnExifDateTimeSize] = {};
    QnFormatExifDateTimeNow(now);
    std::memcpy(copy->VersionDate, now, QnUserParameter::kTextLength - 1);
    copy->VersionDate[QnUserParameter::kTextLength - 1] = '\0';
    std::memcpy(copy->VersionName, copy->VersionDate, QnUserParameter::kTextLength);
    image->versions_.reserve(2);
    image->versions_.push_back(asShot.release());
    image->versions_.push_back(copy.release());
    image->currentVersion_ = 1;
    return kQnOk;
}

QnUserParameter* KPXParser::ReadSettingsOnly() {
    try {
        if (!OpenFirstIFD()) return nullptr;
        const uint32_t privateOffset = ifd0_->GetValueOffset(kTagPrivateIFD);
        if (privateOffset == 0) return nullptr;
        std::unique_ptr<ITIFFIFD> priv = tiff_.GetIFD(privateOffset, 0);
        if (priv == nullptr) return nullptr;
        const uint32_t settingsOffset = priv->GetLong(kTagSettingsOffset, 0);
        if (settingsOffset == 0) return nullptr;
        std::unique_ptr<ITIFFIFD> settings = tiff_.GetIFD(settingsOffset, settingsOffset);
        if (settings == nullptr || !settings->HasTag(kTagCurrentVersion) ||
            !settings->HasTag(kTagVersionOffsets)) {
            return nullptr;
        }
        const uint32_t current = settings->GetLong(kTagCurrentVersion, 0);
        const uint32_t n = settings->GetCount(kTagVersionOffsets);
        const uint32_t format = settings->GetLong(kTagSettingsFormat, 0);
        if (current >= n) return nullptr;
        const uint32_t at =
            AddOffsets(settingsOffset, settings->GetLong(kTagVersionOffsets, current));
        if (at == 0) return nullptr;
        std::unique_ptr<ITIFFIFD> version = tiff_.GetIFD(at, at);
        if (version == nullptr || version->GetEntryCount() == 0) return nullptr;
        std::unique_ptr<QnUserParameter> parameter(new QnUserParameter());
        if (ReadUserParameter(version.get(), parameter.get(), format) != kQnOk) return nullptr;
        return parameter.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace vexo_quenor
