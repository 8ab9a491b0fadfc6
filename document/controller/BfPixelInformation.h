#pragma once
// The payload of the pixel-information notification: where the pointer is
// and the colour of the pixel under it, converted from the display pixel
// map's working space into the document's display colour space. Immutable
// once built.

#include <cstdint>

#include "framework/core/BfObject.h"
#include "platform/geometry/XpRect.h"
#include "platform/sync/XpSharedPtr.h"

class BfPixelInformation : public BfObject {
public:
    // point: as the caller passed it; imagePosition: the pixel relative to the
    // top left of the image rectangle; red, green, blue: the display pixel
    // map's bytes there; size: the display pixel map's size. The colour is
    // converted by the display colour space of the document's image
    // information (1 sRGB, 2 Adobe RGB, 3 wide-gamut RGB); with any other
    // space, or a document that offers no image information, the colour and
    // luminance stay 0. The image index is accepted and not used.
    BfPixelInformation(const XpPointTemplate<long>& point,
                       const XpPointTemplate<long>& imagePosition, uint8_t red, uint8_t green,
                       uint8_t blue, const XpSharedPtr<BfDocumentObject>& document,
                       int32_t imageIndex, const XpSizeTemplate<long>& size);
    ~BfPixelInformation() override = default;

    bool IsValid() const { return m_valid; }
    const XpPointTemplate<long>& GetPoint() const { return m_point; }
    const XpPointTemplate<long>& GetImagePosition() const { return m_imagePosition; }
    const XpPointTemplate<long>& GetDoubledPosition() const { return m_doubledPosition; }
    const XpSizeTemplate<long>& GetSize() const { return m_size; }
    uint8_t GetRed() const { return m_red; }
    uint8_t GetGreen() const { return m_green; }
    uint8_t GetBlue() const { return m_blue; }
    uint8_t GetLuminance() const { return m_luminance; }
    // When set, a reader shows the doubled position instead of the image position.
    bool IsShowDoubled() const { return m_showDoubled; }

private:
    bool m_valid = true;
    XpPointTemplate<long> m_point;
    XpPointTemplate<long> m_imagePosition;
    XpPointTemplate<long> m_doubledPosition;
    XpSizeTemplate<long> m_size;
    uint8_t m_red = 0;
    uint8_t m_green = 0;
    uint8_t m_blue = 0;
    uint8_t m_luminance = 0;
    bool m_showDoubled = false;
};
