#pragma once
// The pieces of a whole-image render: the renderer callback that collects
// the engine's tiles into one 16-bit RGB pixel map, and the conversions of
// that pixel map into the output formats.

#include <cstdint>
#include <mutex>
#include <vector>

#include "document/colour/BfColorSpace.h"
#include "imageio/pixmap/XpPixmap.h"
#include "platform/sync/XpSharedPtr.h"
#include "quenor/api/QnEngine.h"

class BfDocument;

// Collects tiles (engine threads) into the pixel map, counting the pixels
// covered so that a render can tell a complete picture from a partial one.
class BfDocumentQnRenderCallback : public vexo_quenor::IQnRendererCallback {
public:
    BfDocumentQnRenderCallback(const XpSharedPtr<XpPixmapRGB16>& pixmap,
                               const XpSharedPtr<BfDocument>& document);
    ~BfDocumentQnRenderCallback() override;

    void TileDone(int id, int quality, vexo_quenor::QnPlanarSet* planes,
                  vexo_quenor::QnRectT<int>* source,
                  vexo_quenor::QnRectT<int>* destination) override;
    // Raw documents post 10003 with the percentage.
    void Progress(int id, int quality, double fraction) override;
    void Error(int, int, int code) override;

    int32_t GetError() const;
    // Every pixel of the pixel map was delivered.
    bool IsComplete() const;

private:
    XpSharedPtr<XpPixmapRGB16> m_pixmap;
    XpSharedPtr<BfDocument> m_document;
    mutable std::mutex m_lock;
    int32_t m_error = 0;
    std::vector<uint8_t> m_covered;
    int64_t m_coveredCount = 0;
};

// A 16-bit render (14 bits, gamma 2.2) in an output colour space (1 sRGB, 2
// Adobe RGB, 3 wide-gamut RGB, anything else sRGB): 16-bit RGB, or 8-bit
// YCbCr. Empty for a missing source or when the result cannot be made.
XpSharedPtr<XpPixmapBase> BfMakeRGB16Pixmap(const XpSharedPtr<XpPixmapRGB16>& source,
                                            int32_t colorSpace);
XpSharedPtr<XpPixmapBase> BfMakeYCbCrPixmap(const XpSharedPtr<XpPixmapRGB16>& source,
                                            int32_t colorSpace);

// The version preview's size for a display pixmap: the maker note's
// (height, width) when given, else 1616 x 1080; a zero or negative value
// gives height 1080 and the display's aspect. madeHeight is the height made
// before the centre cut (taller when the preview is wider than 1.7).
void BfVersionPreviewSize(long displayWidth, long displayHeight, long tagHeight, long tagWidth,
                          bool haveTag, long* width, long* height, long* madeHeight);
