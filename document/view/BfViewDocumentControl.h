#pragma once
// What the image, navigator and information views ask of the document
// manager and the document controller. The views never reach those objects
// directly: whoever assembles the application installs one implementation of
// this interface (over the real manager and controller), and tests install a
// recording one. Without an installed control the views ask nothing and see
// no current document.

#include <cstdint>

#include "document/pixmap/BfPixmap.h"
#include "platform/geometry/XpRect.h"
#include "platform/sync/XpSharedPtr.h"

class BfDocument;

// A display pixmap request as an image view fills it.
struct bfViewPixmapRequest {
    int32_t pixmapType = bfPixmapTypeDisplay;
    int32_t imageIndex = 0;
    // 1 without a monitor profile; with one, 4 for raw documents, 2 for the others.
    int32_t colorCode = 1;
    int32_t resolution = bfImageResolutionFull;
    bool flag = false;
    uint32_t aspectClass = 0;
};

class IBfViewDocumentControl {
public:
    virtual ~IBfViewDocumentControl() = default;

    // The document manager's current document; empty when none.
    virtual XpSharedPtr<BfDocument> GetCurrentDocument() = 0;

    // The pane's pixmap of the kind at the resolution; with fallBack the lower
    // resolutions in turn. Empty when there is none.
    virtual XpSharedPtr<BfPixmap> GetPixmap(const XpSharedPtr<BfDocument>& document,
                                            int32_t pixmapType, int32_t imageIndex,
                                            int32_t resolution, bool fallBack) = 0;
    virtual void RequestDisplayPixmap(const XpSharedPtr<BfDocument>& document,
                                      const bfViewPixmapRequest& request, bool unrotated) = 0;
    virtual void RedevelopDisplay(const XpSharedPtr<BfDocument>& document) = 0;

    // Moves the image view to the rectangle (image coordinates).
    virtual void SetViewRect(const XpSharedPtr<BfDocument>& document,
                             const XpRectTemplate<long>& rect) = 0;
    // One zoom step in or out, centred on the image point.
    virtual void ZoomInAt(const XpSharedPtr<BfDocument>& document, double x, double y) = 0;
    virtual void ZoomOutAt(const XpSharedPtr<BfDocument>& document, double x, double y) = 0;
    // Sets the zoom ratio, centred on the image point.
    virtual void SetZoomAt(const XpSharedPtr<BfDocument>& document, double zoom, double x,
                           double y) = 0;
    // One zoom step in or out around the centre of the visible rectangle.
    virtual void ZoomIn(const XpSharedPtr<BfDocument>& document) = 0;
    virtual void ZoomOut(const XpSharedPtr<BfDocument>& document) = 0;
    // Sets the zoom ratio around the centre of the visible rectangle.
    virtual void SetZoomRatio(const XpSharedPtr<BfDocument>& document, double zoom) = 0;
    // The image view's answer to a fit request: the ratio that fits the window.
    virtual void ApplyFitRatio(const XpSharedPtr<BfDocument>& document, double zoom) = 0;

    // White-balance gray pick over an image rectangle of the main image.
    virtual void PickPoint(const XpSharedPtr<BfDocument>& document,
                           const XpRectTemplate<long>& rect) = 0;
    virtual void SelectArea(const XpSharedPtr<BfDocument>& document, int32_t imageIndex,
                            const XpRectTemplate<long>& rect) = 0;
    virtual void UnselectArea(const XpSharedPtr<BfDocument>& document) = 0;
};

// Installs the control the views use (null removes it). The control must
// outlive every view that may still receive notifications.
void BfSetViewDocumentControl(IBfViewDocumentControl* control);
IBfViewDocumentControl* BfGetViewDocumentControl();
