#pragma once

#include <cstdint>
#include <cstdio>

#include "quenor/api/QnError.h"
#include "quenor/core/QnRect.h"

namespace vexo_quenor {

class QnPlanar;
class QnUserParameter;
class Property;

// A picture-style index: a position in the style-name table below.
using color_mode = int32_t;

// Format codes of source images. Only the bits 0xF000 tell the family.
enum : int32_t {
    kQnFormatUnknownKPX = 0,        // KPX whose file-format tag is missing or unknown
    kQnFormatKPXEarly = 0x2100,     // file-format tag starting with byte 1 or 2
    kQnFormatKPXFirstVersion = 0x3100,  // first-version KPX, after conversion
    kQnFormatKPX30 = 0x3200,
    kQnFormatKPX31 = 0x3210,
    kQnFormatKPX32 = 0x3220,
    kQnFormatKPX330 = 0x3230,       // 0x3230 + n for file-format bytes 3, 3, n (n = 0 to 3)
    kQnFormatKPX33Later = 0x323F,   // 3, 3, n with n above 3
    kQnFormatKPXLater = 0x3FFF,     // 3, m with m above 3
    kQnFormatTIFF = 0x4000,
    kQnFormatJPEG = 0x5000,
    kQnFormatFamilyMask = 0xF000,
};

// Colour-space codes (GetColorSpace).
enum : int32_t {
    kQnColorSpaceUnusable = -1,
    kQnColorSpaceSRGB = 0,
    kQnColorSpaceUncalibrated = 1,
    kQnColorSpaceAdobeRGB = 3,
};

// Picture-style indices.
enum : color_mode {
    kQnStyleUnknown = 0,
    kQnStyleAsShot = 1,
    kQnStyleStandard = 2,
    kQnStyleReal = 3,
    kQnStyleVivid = 4,
    kQnStyleAdobeRGB = 5,
    kQnStyleNone = 6,
    kQnStyleNeutral = 7,
    kQnStylePortrait = 8,
    kQnStyleLandscape = 9,
    kQnStyleClear = 10,
    kQnStyleDeep = 11,
    kQnStyleLight = 12,
    kQnStyleSunset = 13,
    kQnStyleNightview = 14,
    kQnStyleAutumnleaves = 15,
    kQnStyleBW = 16,
    kQnStyleSepia = 17,
    kQnStyleCount = 18,
};

// The names under which styles appear in text (maker note, private style blocks).
extern const char* const kQnStyleNames[kQnStyleCount];

// Style index of a name: "Adobe" gives AdobeRGB; otherwise the first table
// entry equal to the whole name ignoring case; no match (or null) gives 0.
color_mode QnStyleIndexFromName(const char* name);

// Orientation code (quarter turns) of a TIFF/EXIF Orientation value:
// 1 -> 0, 3 -> 2, 6 -> 3, 8 -> 1, anything else -> 0.
int32_t QnOrientationFromExif(int32_t exifOrientation);

// An opened source image as the rest of the system sees it: pixels, geometry,
// camera records and the list of development versions. Created by the image
// opener, owned by the caller and destroyed through this interface. While a
// transaction runs, the engine only reads it.
//
// Version indexes are 0-based. Implementations check them: GetVersion answers
// null, SetCurrentVersion changes nothing and RemoveVersion removes nothing
// for an index outside 0 to GetVersionCount() - 1 (IsVersionIndex). JPEG and
// TIFF sources hold a single version and answer it for any index.
class IQnImage {
public:
    virtual ~IQnImage() = default;

    virtual int32_t GetOrientation() = 0;
    virtual int32_t SetOrientation(int32_t orientation) = 0;
    virtual const char* GetName() = 0;
    virtual void SetName(const char* name) = 0;
    virtual int32_t GetWidth() = 0;
    virtual int32_t GetHeight() = 0;
    virtual int32_t GetPreviewWidth() = 0;
    virtual int32_t GetPreviewHeight() = 0;
    virtual int32_t GetFormatCode() = 0;
    virtual int32_t GetFileFormatCode() = 0;
    virtual int32_t GetPropertyCount() = 0;
    virtual color_mode GetDefaultStyle() = 0;
    virtual int32_t GetColorSpace() = 0;
    // The rectangle of the current version.
    virtual QnRectT<int> GetImageRect() = 0;
    // The rectangle of a version; -1 gives the active area.
    virtual QnRectT<int> GetImageRect(int32_t version) = 0;
    // Move rect by plus / minus the active area's origin; change and return it.
    virtual QnRectT<int> ToSensorRect(QnRectT<int>& rect) = 0;
    virtual QnRectT<int> FromSensorRect(QnRectT<int>& rect) = 0;
    // Sizes at one eighth and one half; each dimension divided separately,
    // truncating toward zero.
    virtual QnSizeT<int> GetRoughSize() = 0;
    virtual QnSizeT<int> GetRoughSizeOfRect(const QnRectT<int>& rect) = 0;
    virtual QnSizeT<int> GetRoughSizeOfCurrentVersion() = 0;
    virtual QnSizeT<int> GetRoughSizeOfVersion(int32_t version) = 0;
    virtual QnSizeT<int> GetHalfSizeOfCurrentVersion() = 0;
    virtual QnSizeT<int> GetHalfSizeOfVersion(int32_t version) = 0;
    virtual bool HasStyle(color_mode style) = 0;
    virtual error Load(FILE* stream) = 0;
    virtual QnPlanar* GetPixelPlane() = 0;
    virtual int32_t GetReservedValue() = 0;
    virtual int32_t GetVersionCount() = 0;
    virtual int32_t GetCurrentVersion() = 0;
    // Returns the previous current index.
    virtual int32_t SetCurrentVersion(int32_t version) = 0;
    // Owned by the image; callers copy it.
    virtual QnUserParameter* GetVersion(int32_t version) = 0;
    // Appends a copy; a raw image refuses (6) once it holds the most versions a file stores.
    virtual error AddVersion(const QnUserParameter* parameter) = 0;
    virtual error RemoveVersion(int32_t version) = 0;
    virtual bool IsAsShotGenerated() = 0;
    virtual int32_t GetModelId() = 0;
    virtual Property* GetProperty(color_mode style) = 0;
    // True when the file held development versions that could not all be read (a damaged
    // version stack, or more versions than a file of this program holds): writing the image
    // back over its own file would lose them.
    virtual bool HasUnreadVersions() { return false; }

    // True for an index of an existing version.
    bool IsVersionIndex(int32_t version) { return version >= 0 && version < GetVersionCount(); }
};

}  // namespace vexo_quenor
