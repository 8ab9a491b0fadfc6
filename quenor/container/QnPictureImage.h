#pragma once

// What the JPEG and TIFF source images share: one interleaved 16-bit RGB plane, one set of
// development settings, no camera records and none of a raw file's sizes or versions.

#include <cstddef>
#include <cstdint>

#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnPlanar.h"

namespace vexo_quenor {

// Size of the part of an ICC profile header that identifies the Adobe RGB (1998) profile.
constexpr size_t kQnAdobeRGBHeaderSize = 48;

// True when bytes (size of them) begin with the 48 header bytes of the published
// Adobe RGB (1998) ICC profile: size 560, CMM "ADBE", version 2.1, "mntr", "RGB ", "XYZ ",
// created 2000-08-11 19:55:39, "acsp", platform "APPL", no flags.
bool QnIsAdobeRGBProfileHeader(const uint8_t* bytes, size_t size);

class QnPictureImage : public IQnImage {
public:
    QnPictureImage() = default;
    QnPictureImage(const QnPictureImage&) = delete;
    QnPictureImage& operator=(const QnPictureImage&) = delete;

    int32_t GetOrientation() override { return orientation_; }
    int32_t SetOrientation(int32_t orientation) override { return orientation_ = orientation; }
    const char* GetName() override { return nullptr; }
    void SetName(const char*) override {}
    int32_t GetWidth() override { return width_; }
    int32_t GetHeight() override { return height_; }
    int32_t GetPreviewWidth() override { return previewWidth_; }
    int32_t GetPreviewHeight() override { return previewHeight_; }
    int32_t GetFileFormatCode() override { return GetFormatCode(); }
    int32_t GetPropertyCount() override { return 1; }
    color_mode GetDefaultStyle() override { return kQnStyleUnknown; }
    int32_t GetColorSpace() override { return colorSpace_; }
    QnRectT<int> GetImageRect() override { return imageRect_; }
    QnRectT<int> GetImageRect(int32_t) override { return imageRect_; }
    QnRectT<int> ToSensorRect(QnRectT<int>& rect) override;
    QnRectT<int> FromSensorRect(QnRectT<int>& rect) override;
    QnSizeT<int> GetRoughSize() override { return {}; }
    QnSizeT<int> GetRoughSizeOfRect(const QnRectT<int>&) override { return {}; }
    QnSizeT<int> GetRoughSizeOfCurrentVersion() override { return {}; }
    QnSizeT<int> GetRoughSizeOfVersion(int32_t) override { return {}; }
    QnSizeT<int> GetHalfSizeOfCurrentVersion() override { return {}; }
    QnSizeT<int> GetHalfSizeOfVersion(int32_t) override { return {}; }
    bool HasStyle(color_mode) override { return false; }
    // Null until a load has filled the plane.
    QnPlanar* GetPixelPlane() override { return plane_.buffer != nullptr ? &plane_ : nullptr; }
    int32_t GetReservedValue() override { return 0xFFFF; }
    int32_t GetVersionCount() override { return 1; }
    int32_t GetCurrentVersion() override { return 0; }
    int32_t SetCurrentVersion(int32_t) override { return 0; }
    // The one parameter, whatever the index.
    QnUserParameter* GetVersion(int32_t) override { return &parameter_; }
    error RemoveVersion(int32_t) override { return kQnOk; }
    bool IsAsShotGenerated() override { return false; }
    int32_t GetModelId() override { return -1; }
    Property* GetProperty(color_mode) override { return nullptr; }

    // Mirrors the loaded pixels left to right in place: how a picture whose
    // orientation includes a mirror is developed, the rest of its
    // orientation being quarter turns. Nothing happens before a load, nor to
    // pixels already mirrored since it.
    void MirrorLeftRight();

    // Filled by the opener (JPEG) or the TIFF parser before the pixels are loaded.
    void SetColorSpace(int32_t code) { colorSpace_ = code; }
    void SetSize(int32_t width, int32_t height) {
        width_ = width;
        height_ = height;
    }

protected:
    // Makes the plane 3 x width samples by height rows, zero-filled, and the image rectangle
    // the whole picture.
    error AllocatePlane();

    int32_t orientation_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    QnRectT<int> imageRect_;
    int32_t previewWidth_ = 0;
    int32_t previewHeight_ = 0;
    int32_t colorSpace_ = kQnColorSpaceSRGB;
    QnUserParameter parameter_;
    QnPlanar plane_;
    bool mirrored_ = false;
};

}  // namespace vexo_quenor
