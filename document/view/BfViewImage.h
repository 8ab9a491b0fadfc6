#pragma once
// The framework view behind each pane of the edit window's image display.
// It decides when the pane's display pixmap must be requested, turns the
// zoomed view's pixel coordinates into image coordinates and back, turns
// mouse gestures into zoom, pick and point requests, and hands its user
// interface the events that concern drawing. It keeps no pixels: they live
// in the document's images, the zoom and visible rectangle in its view
// settings.
//
// View coordinates: pixels of the zoomed image as laid out on screen, origin
// at the top left. Image coordinates: pixels of the pane's image at full
// resolution in display orientation. Every rounding adds 0.5 and truncates
// toward zero.

#include <atomic>
#include <cstdint>

#include "document/controller/BfPointImage.h"
#include "document/pixmap/BfPixmap.h"
#include "framework/app/BfView.h"
#include "framework/core/BfObject.h"
#include "platform/geometry/XpRect.h"

class BfDocument;

class BfViewImage : public BfView {
public:
    // The lowest zoom a zoom-out rectangle can reach.
    static constexpr double kMinimumRectZoom = 0.06;

    // Registers itself for internal notifications (type 0) only.
    BfViewImage();
    ~BfViewImage() override;

    void OnNotification(XpSharedPtr<BfNotification> notification) override;

    // Unplugs, then releases the view through the notification manager (now,
    // or after the deliveries that are running), so a delivery on another
    // thread never calls a deleted view. Made with new; unusable afterwards.
    void DetachAndRelease();

    // 0 the main pane, 1 the second pane of the two-pane display.
    int32_t GetImageIndex() const { return m_imageIndex.load(); }
    void SetImageIndex(int32_t index) { m_imageIndex.store(index); }

    bool IsTwoPane() const;
    // The main pane always; the second pane only while two panes are shown.
    bool IsShowing() const;
    int32_t GetDisplayResolution() const { return bfImageResolutionFull; }
    // How the picture is scaled for the screen: 2, nearest pixel, always.
    static int32_t GetInterpolationMode() { return 2; }

    // The document's visible rectangle (image coordinates); empty without one.
    XpRectTemplate<long> GetVisibleRect() const;
    // Requests the display pixmap when showing.
    void Refresh();
    XpSharedPtr<BfPixmap> GetDisplayPixmap() const;
    // The pane's full-resolution display rectangle; empty without a valid document.
    XpRectTemplate<long> GetImageRect() const;
    XpSizeTemplate<long> GetZoomedImageSize() const;
    // The view rectangle in image coordinates, within the image; empty without a document.
    XpRectTemplate<long> CalcVisibleImageRect(const XpRectTemplate<long>& viewRect) const;
    // Moves the image view there when showing and the rectangle differs.
    void SetVisibleRect(const XpRectTemplate<long>& imageRect);
    // The selection on this pane in view coordinates; empty when none.
    XpRectTemplate<long> GetSelectionRect() const;

    XpRectTemplate<long> ViewToImage(const XpRectTemplate<long>& viewRect) const;
    XpRectTemplate<long> ImageToView(const XpRectTemplate<long>& imageRect) const;

    // Posts 20015 with the image point under the view point.
    void NotifyMousePoint(const XpPointTemplate<long>& viewPoint);
    // Posts 20015 with (-1, -1): the pointer left the visible area.
    void NotifyMouseMoved();
    // Zoom tool: a click (at most 3 x 3 image pixels) zooms one step at its
    // centre, a dragged rectangle zooms so that it fills the visible area.
    void ZoomRect(const XpRectTemplate<long>& viewRect, bool zoomIn);
    // White-balance gray pick; an empty rectangle is widened to one pixel.
    void PickArea(const XpRectTemplate<long>& viewRect);
    void PickPoint(const XpPointTemplate<long>& viewPoint);
    void SelectArea(const XpRectTemplate<long>& viewRect);
    void UnselectArea();

private:
    void requestImage();
    double zoom(const XpSharedPtr<BfDocument>& document) const;
    XpRectTemplate<long> imageRect(const XpSharedPtr<BfDocument>& document) const;
    XpRectTemplate<long> viewToImage(const XpSharedPtr<BfDocument>& document,
                                     const XpRectTemplate<long>& viewRect) const;
    void postPoint(const XpSharedPtr<BfDocument>& document, int32_t x, int32_t y);

    std::atomic<int32_t> m_imageIndex{0};
};
