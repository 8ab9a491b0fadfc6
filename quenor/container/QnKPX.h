#pragma once

// The source image of a KPX raw file: camera facts, calibration records, development versions
// and, once loaded, the raw sensor samples as one 16-bit plane. The KPX parser fills it; Load
// turns the file's raw strip into the plane with the sample reader of the file's raw type.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "quenor/api/QnError.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnPlanar.h"

namespace vexo_quenor {

class KPXParser;

// Raw types: which sample reader Load uses.
enum : int32_t {
    kQnRawType16Bit = 0,
    kQnRawType12BitPacked = 1,
    kQnRawTypeCompressedBlocks = 2,
    kQnRawTypeCodedDifferences = 3,
};

// Byte orders of 16-bit raw samples.
enum : int32_t {
    kQnRawLittleEndian = 0x4949,
    kQnRawBigEndian = 0x4D4D,
};

// The curve that turns the 11-bit values of compressed blocks into 14-bit samples.
struct QnCompressedCurve {
    int32_t thresholds[4] = {};
    int32_t offsets[4] = {};
};

// Sample readers, over a strip already in memory. Each writes the plane row by row through its
// stride and never reads past `size` bytes nor writes outside the plane.

// 12-bit packed samples (two samples in three bytes, little-endian), scaled by 4. 4 when the
// strip is shorter than the plane needs.
error QnUnpack12BitSamples(const uint8_t* data, size_t size, QnPlanar* plane);

// One 16-byte compressed block into 16 11-bit values.
void QnDecodeCompressedBlock(const uint8_t block[16], uint16_t out[16]);

// An 11-bit value of a compressed block through the curve into a 14-bit sample.
uint16_t QnCompressedCurveSample(const QnCompressedCurve& curve, uint32_t value);

// Compressed 16-pixel blocks, one byte per pixel on average. 4 when size is not width x height.
error QnDecodeCompressedSamples(const uint8_t* data, size_t size, const QnCompressedCurve& curve,
                                QnPlanar* plane);

// Geometry of the coded-difference stream of a camera model: values per half column and twice
// the number of columns. False for a model that does not write that stream.
bool QnCodedDifferenceGeometry(int32_t modelId, int32_t* halfHeight, int32_t* doubleColumns);

// The variable-length coded difference stream for `columns` columns of 2 x halfHeight values
// each, decoded from the right edge to the left. 4 when the stream ends before every value is
// decoded.
error QnDecodeCodedDifferences(const uint8_t* data, size_t size, int32_t halfHeight,
                               int32_t columns, QnPlanar* plane);

class QnKPX : public IQnImage {
public:
    static constexpr int kMaxStyleRecords = 15;

    QnKPX();
    ~QnKPX() override;
    QnKPX(const QnKPX&) = delete;
    QnKPX& operator=(const QnKPX&) = delete;

    int32_t GetOrientation() override { return orientation_; }
    int32_t SetOrientation(int32_t orientation) override;
    const char* GetName() override { return name_; }
    void SetName(const char* name) override;
    int32_t GetWidth() override { return width_; }
    int32_t GetHeight() override { return height_; }
    int32_t GetPreviewWidth() override { return previewWidth_; }
    int32_t GetPreviewHeight() override { return previewHeight_; }
    int32_t GetFormatCode() override { return formatCode_; }
    int32_t GetFileFormatCode() override { return fileFormatCode_; }
    int32_t GetPropertyCount() override { return styleCount_; }
    color_mode GetDefaultStyle() override { return defaultStyle_; }
    int32_t GetColorSpace() override { return colorSpace_; }
    QnRectT<int> GetImageRect() override;
    QnRectT<int> GetImageRect(int32_t version) override;
    QnRectT<int> ToSensorRect(QnRectT<int>& rect) override;
    QnRectT<int> FromSensorRect(QnRectT<int>& rect) override;
    QnSizeT<int> GetRoughSize() override;
    QnSizeT<int> GetRoughSizeOfRect(const QnRectT<int>& rect) override;
    QnSizeT<int> GetRoughSizeOfCurrentVersion() override;
    QnSizeT<int> GetRoughSizeOfVersion(int32_t version) override;
    QnSizeT<int> GetHalfSizeOfCurrentVersion() override;
    QnSizeT<int> GetHalfSizeOfVersion(int32_t version) override;
    bool HasStyle(color_mode style) override;
    error Load(FILE* stream) override;
    QnPlanar* GetPixelPlane() override { return &plane_; }
    int32_t GetReservedValue() override { return reservedValue_; }
    int32_t GetVersionCount() override { return static_cast<int32_t>(versions_.size()); }
    int32_t GetCurrentVersion() override { return currentVersion_; }
    int32_t SetCurrentVersion(int32_t version) override;
    QnUserParameter* GetVersion(int32_t version) override;
    error AddVersion(const QnUserParameter* parameter) override;
    error RemoveVersion(int32_t version) override;
    bool IsAsShotGenerated() override { return asShotGenerated_; }
    int32_t GetModelId() override { return modelId_; }
    Property* GetProperty(color_mode style) override;
    bool HasUnreadVersions() override { return unreadVersions_; }

    virtual int32_t GetKind() { return 2; }
    virtual uint32_t GetStripOffset() { return stripOffset_; }
    virtual uint32_t GetStripByteCount() { return stripByteCount_; }
    virtual int32_t GetRawType() { return rawType_; }
    virtual int32_t GetRawByteOrder() { return rawByteOrder_; }

    // The camera record whatever the model (GetProperty(1) answers it only for some models).
    Property* GetCameraRecord() { return cameraRecord_; }
    // Style record i (0 to GetPropertyCount() - 1), or null.
    Property* GetStyleRecord(int32_t index);
    int32_t GetModelGroup() const { return modelGroup_; }
    const QnCompressedCurve& GetCompressedCurve() const { return curve_; }
    uint32_t GetSettingsFormat() const { return settingsFormat_; }
    // Whether the converted copy of a first-version file is held (until its samples are read).
    bool HoldsConverted() const { return convertedStream_ != nullptr; }

private:
    friend class KPXParser;

    void ClearVersions();
    void ReleaseConverted();
    bool StripFits(FILE* stream);
    error CheckStripFillsPlane(FILE* stream);
    error ReadStrip(FILE* stream, uint8_t* buffer, error readFailure);
    error Load16Bit(FILE* stream);
    error Load12Bit(FILE* stream);
    error LoadCompressed(FILE* stream);
    error LoadCodedDifferences(FILE* stream);

    int32_t orientation_ = 0;
    int32_t modelId_ = -1;
    int32_t modelGroup_ = 0;
    char* name_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
    QnRectT<int> activeArea_{0, 0, 0, 0};
    int32_t previewWidth_ = 0;
    int32_t previewHeight_ = 0;
    int32_t formatCode_ = 0;
    int32_t fileFormatCode_ = 0;
    color_mode defaultStyle_ = 0;
    int32_t colorSpace_ = -1;
    int32_t styleCount_ = 0;
    Property* styles_[kMaxStyleRecords] = {};
    Property* cameraRecord_ = nullptr;
    uint32_t stripOffset_ = 0;
    uint32_t stripByteCount_ = 0;
    int32_t rawType_ = 0;
    int32_t rawByteOrder_ = 0;
    QnCompressedCurve curve_;
    QnPlanar plane_;
    int32_t reservedValue_ = 0xFFFF;
    int32_t currentVersion_ = -1;
    uint32_t settingsFormat_ = 0;
    std::vector<QnUserParameter*> versions_;
    FILE* convertedStream_ = nullptr;
    bool asShotGenerated_ = false;
    bool unreadVersions_ = false;
};

}  // namespace vexo_quenor
