#pragma once
// What the readers establish about an opened image and the rest of the
// document consults: colour spaces, rotation, tile size, a parameter set, the
// image area, the raw aspect code and class, and the image's tags. No lock of
// its own: the document's read-write lock guards it.
//
// Aspect codes: bits 24-31 the class (0x01 3:2, 0x02 16:9, 0x04 4:3, 0x08
// 1:1; 0x80000000 alone marks a file without tags), bits 12-23 the width and
// bits 0-11 the height of the camera's preview size for the four known sizes.

#include <cstdint>

#include "document/colour/BfColorSpace.h"
#include "document/parameters/BfDevelopmentParameters.h"
#include "imageio/tags/XpTiffTagManager.h"
#include "platform/geometry/XpRect.h"
#include "platform/sync/XpSharedPtr.h"

enum : uint32_t {
    kBfAspectClass3x2 = 0x01000000,
    kBfAspectClass16x9 = 0x02000000,
    kBfAspectClass4x3 = 0x04000000,
    kBfAspectClass1x1 = 0x08000000,
    kBfAspectNoTags = 0x80000000,
    kBfAspectClassMask = 0xFF000000,
};

class BfImageInformation {
public:
    BfImageInformation();
    virtual ~BfImageInformation();
    BfImageInformation(const BfImageInformation&) = delete;
    BfImageInformation& operator=(const BfImageInformation&) = delete;

    int32_t GetColorSpace() const { return m_colorSpace; }
    void SetColorSpace(int32_t space) { m_colorSpace = space; }
    int32_t GetDisplayColorSpace() const { return m_displayColorSpace; }
    void SetDisplayColorSpace(int32_t space) { m_displayColorSpace = space; }
    // Quarter turns; an odd value stands the image with its sides exchanged.
    int32_t GetRotation() const { return m_rotation; }
    void SetRotation(int32_t rotation) { m_rotation = rotation; }

    XpSizeTemplate<long>* GetTileSize() { return &m_tileSize; }
    BfDevelopmentParameters* GetDevelopmentParameters() { return &m_parameters; }
    XpRectTemplate<long>* GetRect() { return &m_rect; }
    void SetRect(const XpRectTemplate<long>& rect) { m_rect = rect; }

    uint32_t GetRawAspectCode() const { return m_rawAspectCode; }
    void SetRawAspectCode(uint32_t code) { m_rawAspectCode = code; }
    uint32_t GetAspectClass() const { return m_aspectClass; }
    void SetAspectClass(uint32_t aspectClass) { m_aspectClass = aspectClass; }

    XpSharedPtr<XpTiffTagManager> GetTagManager() const { return m_tags; }
    void SetTagManager(const XpSharedPtr<XpTiffTagManager>& tags) { m_tags = tags; }
    // The quarter turns the orientation of the tags' IFD0 stands for (BfRotationForOrientation):
    // the rotation of the file as last read or written, before the user's own turns; 0 without
    // tags or without the entry.
    int32_t GetFileRotation() const;

private:
    int32_t m_colorSpace = bfColorSpaceNone;
    int32_t m_displayColorSpace = bfColorSpaceSRGB;
    int32_t m_rotation = 0;
    XpSizeTemplate<long> m_tileSize{256, 256};
    BfDevelopmentParameters m_parameters;
    XpRectTemplate<long> m_rect;
    uint32_t m_rawAspectCode = 0;
    uint32_t m_aspectClass = 0;
    XpSharedPtr<XpTiffTagManager> m_tags;
};

// The aspect code from the maker note's preview size (tag 45100: height,
// width). 0 without a manager; the 3:2 class when there is no maker note or
// no usable size.
uint32_t BfGetRawAspectCode(const XpSharedPtr<XpTiffTagManager>& tags);

// An orientation tag value taken apart as the readers apply it: first a
// mirror of the stored pixels left to right (2, 4, 5 and 7), then the
// rotation in quarter turns anticlockwise (3 and 4: 2; 5 and 8: 1; 6 and 7:
// 3; any other value: none).
bool BfOrientationIsMirrored(uint32_t orientation);
int32_t BfRotationForOrientation(uint32_t orientation);

// Document type 1 raw, 2 JPEG, 3 TIFF to the engine's image kind
// (type x 0x1000); 0 for any other type.
uint32_t BfGetQnImageKind(uint32_t documentType);
// Engine format code to image kind: 0x1000 for 0x2100 and 0x3000-0x3FFF,
// 0x2000 for 0x5000, 0x3000 for 0x4000; 0 otherwise.
uint32_t BfGetQnImageKindFromFormatCode(uint32_t formatCode);

// Trimming presets: 0 free, 1 1:1, 2 5:4, 3 4:3, 4 3:2, 5 16:9, 6 4:5, 7 3:4,
// 8 2:3, 9 9:16. The preset whose ratio the rectangle's shape matches.
int32_t BfGetTrimAspectPreset(const XpRectTemplate<long>& rect);
// The preset's width / height; 0.0 for free and for an index above 9.
float BfGetTrimAspectRatio(uint32_t index);
