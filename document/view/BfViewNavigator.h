#pragma once
// The framework view behind the navigator panel: the whole current image
// small, with a frame over the part the image view shows; dragging the frame
// scrolls the image view. It follows the current document through
// notifications, keeps the rectangles the panel draws, picks the smallest
// display pixmap that exists and passes a dragged frame on.
//
// Notifications arrive on delivery threads, the panel calls from the main
// thread; the rectangles are kept under the view's own lock and handed out
// as copies.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "document/pixmap/BfPixmap.h"
#include "framework/app/BfView.h"
#include "platform/geometry/XpRect.h"

class BfViewNavigator : public BfView {
public:
    // Registers itself for internal notifications (type 0) only.
    BfViewNavigator();
    ~BfViewNavigator() override;

    void OnNotification(XpSharedPtr<BfNotification> notification) override;

    // Unplugs, then releases the view through the notification manager (now,
    // or after the deliveries that are running), so a delivery on another
    // thread never calls a deleted view. Made with new; unusable afterwards.
    void DetachAndRelease();

    // The display pixmap of the main image at resolution 0, else 1, else 2
    // (no fall-back within the controller); remembers the resolution found.
    XpSharedPtr<BfPixmap> GetNavigatorPixmap();
    int32_t GetNavigatorResolution() const { return m_navigatorResolution.load(); }

    // The full-resolution image rectangle in display orientation.
    XpRectTemplate<long> GetImageRect() const;
    // The rectangle of the resolution the navigator shows.
    XpRectTemplate<long> GetNavigatorRect() const;
    // What the image view shows, in full-resolution image coordinates; while
    // dragging it follows the drag.
    XpRectTemplate<long> GetVisibleRect() const;

    // The frame was dragged to the rectangle (image coordinates): while
    // dragging it is shown at once; a rectangle that differs from the last
    // one sent moves the image view.
    void SetVisibleRect(const XpRectTemplate<long>& rect);
    void BeginDrag() { m_dragging.store(true); }
    void EndDrag() { m_dragging.store(false); }
    bool IsDragging() const { return m_dragging.load(); }

    // Recomputes the rectangles from the document; nothing without one or
    // while dragging.
    void UpdateRects();

private:
    std::atomic<bool> m_dragging{false};
    mutable std::mutex m_rectLock;  // guards the four rectangles
    XpRectTemplate<long> m_imageRect;
    XpRectTemplate<long> m_navigatorRect;
    XpRectTemplate<long> m_visibleRect;
    XpRectTemplate<long> m_lastSentRect;
    std::atomic<int32_t> m_navigatorResolution{bfImageResolution0};
};
