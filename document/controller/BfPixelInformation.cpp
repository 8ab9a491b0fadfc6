/*
 * Records one pixel under the pointer: the positions and size are stored as given, while the
 * display bytes run through a converter picked by the document's display colour space.
 */
#include "document/controller/BfPixelInformation.h"

#include "document/colour/BfColorSpace.h"
#include "document/colour/KWOutputColour.h"
#include "document/document/BfViewDocument.h"
#include "document/info/BfImageInformation.h"

BfPixelInformation::BfPixelInformation(const XpPointTemplate<long>& point,
                                       const XpPointTemplate<long>& imagePosition, uint8_t red,
                                       uint8_t green, uint8_t blue,
                                       const XpSharedPtr<BfDocumentObject>& document,
                                       int32_t /*imageIndex*/, const XpSizeTemplate<long>& size)
    : m_point(point),
      m_imagePosition(imagePosition),
      m_doubledPosition(imagePosition.x * 2, imagePosition.y * 2),
      m_size(size) {
    const XpSharedPtr<IBfViewDocument> viewDocument = BfGetViewDocument(document);
    BfImageInformation* information = viewDocument ? viewDocument->GetImageInformation() : nullptr;
    // The initialisers have run by now, so a reader still gets the positions and the size, and
    // IsValid stays true.
    if (!information) return;

    void (*convert)(uint8_t, uint8_t, uint8_t, uint8_t*, uint8_t*, uint8_t*) = nullptr;
    switch (information->GetDisplayColorSpace()) {
        case bfColorSpaceSRGB:
            convert = KWConvertPixelToSRGB8;
            break;
        case bfColorSpaceAdobeRGB:
            convert = KWConvertPixelToAdobeRGB8;
            break;
        case bfColorSpaceWideGamutRGB:
            convert = KWConvertPixelToWideGamutRGB8;
            break;
        default:
            return;
    }
    convert(red, green, blue, &m_red, &m_green, &m_blue);
    // The weights add up to 8192, which is 2 to the 13th, so the result cannot pass 255. The
    // converted bytes count, not the arguments: 200, 100 and 50 give 1017400 >> 13 = 124.
    m_luminance = uint8_t((2449 * m_red + 4809 * m_green + 934 * m_blue) >> 13);
}
