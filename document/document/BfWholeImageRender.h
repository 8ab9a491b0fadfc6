#pragma once
// The pieces of a whole-image render: the renderer callback that writes the
// engine's tiles into the output pixel map, and the conversions of 16-bit
// develops into the output formats.

#include <cstdint>
#include <mutex>
#include <vector>

#include "document/colour/BfColorSpace.h"
#include "imageio/pixmap/XpPixmap.h"
#include "platform/sync/XpSharedPtr.h"
#include "quenor/api/QnEngine.h"

class BfDocument;

// Turns `count` interleaved 16-bit develop pixels (14 bits, gamma 2.2) into
// the samples of one output format in a colour space.
using BfRenderSpanConvert = void (*)(const uint16_t* from, size_t count, int32_t colorSpace,
                                     uint8_t* to);

// Takes the rows of a whole-image render as the engine finishes its tiles (BfDocument::
// RenderToRows), in place of a pixel map that would hold the whole picture.
class IBfRenderRows {
public:
    virtual ~IBfRenderRows() = default;
    // n pixels of the picture's row y from column x, in the render's output format. Called on
    // the engine's threads, several at a time (tiles cover separate parts of the picture, so
    // no two calls share a pixel); each pixel of the picture comes once.
    virtual void PutRow(long x, long y, long n, const uint8_t* pixels) = 0;
};

// Writes tiles (engine threads, each tile without a lock) into the target,
// converting them with `convert` (none: the target is 16-bit RGB and takes
// the samples as they are) and placing them turned by `turn` quarter turns
// anticlockwise (1 to 3; the target then stands turned, its sides swapped
// for odd turns), and records what they covered so that a render can tell a
// complete picture from a partial one.
class BfDocumentQnRenderCallback : public vexo_quenor::IQnRendererCallback {
public:
    BfDocumentQnRenderCallback(const XpSharedPtr<XpPixmapBase>& target, BfRenderSpanConvert convert,
                               int32_t colorSpace, const XpSharedPtr<BfDocument>& document,
                               int32_t turn = 0);
    // Hands each tile's rows, converted, to rows instead (a picture of width x height, not
    // turned, bytesPerPixel a pixel once converted).
    BfDocumentQnRenderCallback(IBfRenderRows* rows, long width, long height, size_t bytesPerPixel,
                               BfRenderSpanConvert convert, int32_t colorSpace,
                               const XpSharedPtr<BfDocument>& document);
    ~BfDocumentQnRenderCallback() override;

    void TileDone(int id, int quality, vexo_quenor::QnPlanarSet* planes,
                  vexo_quenor::QnRectT<int>* source,
                  vexo_quenor::QnRectT<int>* destination) override;
    // Raw documents post 10003 with the percentage.
    void Progress(int id, int quality, double fraction) override;
    void Error(int, int, int code) override;

    int32_t GetError() const;
    // Every pixel of the target was delivered.
    bool IsComplete() const;

private:
    XpSharedPtr<XpPixmapBase> m_target;
    IBfRenderRows* m_rows = nullptr;
    long m_width = 0;
    long m_height = 0;
    size_t m_bytesPerPixel = 0;
    BfRenderSpanConvert m_convert;
    int32_t m_colorSpace;
    XpSharedPtr<BfDocument> m_document;
    int32_t m_turn;
    mutable std::mutex m_lock;
    int32_t m_error = 0;
    std::vector<vexo_quenor::QnRectT<int>> m_delivered;
};

// A whole 16-bit develop in an output format (bfPixmapTypeRGB8, RGB16,
// YCbCr8 or the display's RGBA) and colour space (1 sRGB, 2 Adobe RGB, 3
// wide-gamut RGB, anything else sRGB), as a render makes it. Empty for an
// empty develop or when the result cannot be made.
XpSharedPtr<XpPixmapBase> BfConvertRender(const XpPixmapRGB16& develop, int32_t format,
                                          int32_t colorSpace);

// The version preview's size for a display pixmap: the maker note's
// (height, width) when given, else 1616 x 1080; a zero or negative value
// gives height 1080 and the display's aspect. madeHeight is the height made
// before the centre cut (taller when the preview is wider than 1.7).
void BfVersionPreviewSize(long displayWidth, long displayHeight, long tagHeight, long tagWidth,
                          bool haveTag, long* width, long* height, long* madeHeight);

// Keeps the pixel map of a finished whole-image render for the next render of
// the same kind and size (a batch converts file after file of one camera),
// which then reuses its memory instead of faulting in fresh pages. One is
// kept at a time, and it is reused only once nobody else holds it.
// BfDropRenderOutput lets it go.
void BfKeepRenderOutput(const XpSharedPtr<XpPixmapBase>& pixmap);
void BfDropRenderOutput();
