/*
 * Follows the current document and keeps the rectangles that place a frame over a small picture of
 * the whole image. OnNotification binds the document when an operation starts on the current one,
 * and later events from that document lead through UpdateRects to a redraw. GetNavigatorPixmap
 * picks the resolution, which UpdateRects and the picture-changed case then use. During a drag the
 * direction turns round: SetVisibleRect sets the frame and moves the image view, while UpdateRects
 * stands still.
 */
#include "document/view/BfViewNavigator.h"

#include "document/document/BfDocument.h"
#include "document/image/BfImage.h"
#include "document/image/BfViewSettings.h"
#include "document/view/BfUpdateRect.h"
#include "document/view/BfViewDocumentControl.h"
#include "framework/app/BfApplication.h"

BfViewNavigator::BfViewNavigator() : BfView(false) {
    if (BfIsApplicationCreated())
        BfGetNotificationManager()->AddObserver(this, bfNotificationTypeInternal);
}

BfViewNavigator::~BfViewNavigator() {
    if (BfIsApplicationCreated())
        BfGetNotificationManager()->RemoveObserver(this, bfNotificationTypeInternal);
}

XpSharedPtr<BfPixmap> BfViewNavigator::GetNavigatorPixmap() {
    const XpSharedPtr<BfDocument> document = GetDocument<BfDocument>();
    IBfViewDocumentControl* control = BfGetViewDocumentControl();
    if (!document || !control) return {};
    // The smallest that exists: the navigator shows the whole image small.
    for (int32_t resolution = bfImageResolution0; resolution <= bfImageResolutionFull;
         ++resolution) {
        XpSharedPtr<BfPixmap> pixmap =
            control->GetPixmap(document, bfPixmapTypeDisplay, 0, resolution, false);
        if (pixmap) {
            // Remembered because UpdateRects measures the navigator rectangle at this resolution
            // and OnNotification redraws only for picture changes at it. If no pixmap exists, the
            // earlier value stays.
            m_navigatorResolution.store(resolution);
            return pixmap;
        }
    }
    return {};
}

XpRectTemplate<long> BfViewNavigator::GetImageRect() const {
    std::lock_guard<std::mutex> lock(m_rectLock);
    return m_imageRect;
}

XpRectTemplate<long> BfViewNavigator::GetNavigatorRect() const {
    std::lock_guard<std::mutex> lock(m_rectLock);
    return m_navigatorRect;
}

XpRectTemplate<long> BfViewNavigator::GetVisibleRect() const {
    std::lock_guard<std::mutex> lock(m_rectLock);
    return m_visibleRect;
}

// Takes m_rectLock only for the comparison and the copies. The control is called after the lock is
// released, so getters on other threads aren't held up while the image view moves.
void BfViewNavigator::SetVisibleRect(const XpRectTemplate<long>& rect) {
    const XpSharedPtr<BfDocument> document = GetDocument<BfDocument>();
    if (!document) return;
    {
        std::lock_guard<std::mutex> lock(m_rectLock);
        // Shown at once, because UpdateRects does nothing during a drag and would not bring the
        // new position here.
        if (m_dragging.load()) m_visibleRect = rect;
        // Repeated mouse events with an unchanged frame stop here and don't reach the control
        // again.
        if (rect == m_lastSentRect) return;
        m_lastSentRect = rect;
    }
    if (IBfViewDocumentControl* control = BfGetViewDocumentControl())
        control->SetViewRect(document, rect);
}

// Collects the values in locals first and stores the three rectangles together under m_rectLock at
// the end. The document's lock is released before m_rectLock is taken, so this method doesn't hold
// both.
void BfViewNavigator::UpdateRects() {
    const XpSharedPtr<BfDocument> document = GetDocument<BfDocument>();
    if (!document || m_dragging.load()) return;
    // The pixel maps are read under the document's lock. While a change
    // holds it (a rotation), the rectangles stay: the change is announced
    // once it is done and brings this here again.
    if (!document->TryLockRead()) return;
    // Image 0 is the main pane; the navigator doesn't follow the second one.
    const BfImage* image = document->GetImage(0);
    XpRectTemplate<long> imageRect, navigatorRect;
    if (image) {
        imageRect = image->GetRotatedRect(bfPixmapTypeDisplay, bfImageResolutionFull);
        navigatorRect = image->GetRotatedRect(bfPixmapTypeDisplay,
                                              static_cast<bfImageResolution>(m_navigatorResolution.load()));
    }
    // Released before the null check below, so that the return without an image doesn't leave the
    // document locked.
    document->UnlockRead();
    if (!image) return;
    const BfViewSettings* settings = document->GetViewSettings();
    // Without view settings the frame becomes a default rectangle, while the two image rectangles
    // are still updated.
    const XpRectTemplate<long> visibleRect =
        settings ? settings->GetViewRect() : XpRectTemplate<long>();
    std::lock_guard<std::mutex> lock(m_rectLock);
    m_imageRect = imageRect;
    m_navigatorRect = navigatorRect;
    m_visibleRect = visibleRect;
}

void BfViewNavigator::OnNotification(XpSharedPtr<BfNotification> notification) {
    const int32_t code = notification->GetCode();
    const XpSharedPtr<BfDocument> sender = notification->GetSenderDocument<BfDocument>();
    const XpSharedPtr<BfDocument> own = GetDocument<BfDocument>();
    const bool fromOwn = sender && own && sender.get() == own.get();

    switch (code) {
        case bfNotificationOperationStarts: {
            IBfViewDocumentControl* control = BfGetViewDocumentControl();
            const XpSharedPtr<BfDocument> current =
                control ? control->GetCurrentDocument() : XpSharedPtr<BfDocument>();
            if (sender && current && sender.get() == current.get()) {
                SetDocument(notification->GetSender());
                UpdateRects();
                UpdateUI();
                notification->SetHandled(true);
            }
            return;
        }
        case bfNotificationDocumentClosed:
            if (fromOwn) {
                SetDocument({});
                UpdateUI();
            }
            return;
        case bfNotificationPictureChanged:
            if (notification->GetType() == bfNotificationTypeInternal) {
                auto* update = dynamic_cast<BfUpdateRect*>(notification->GetData().get());
                // The cast yields null for a payload of another kind, and such a notification is
                // ignored. Changes at other resolutions don't alter the picture shown here, so
                // they cost no redraw.
                if (update && update->GetResolution() == m_navigatorResolution.load()) UpdateUI();
            }
            return;
        case bfNotificationDevelopProgress:
            // Raw documents fill the small resolutions from their preview and
            // say so with 20024; their tiles would only redraw the same frame.
            if (own && own->GetDocumentType() == 1) return;
            [[fallthrough]];
        case bfNotificationDocumentChanged:
        case bfNotificationZoomChanged:
        case bfNotificationVisibleRectChanged:
        case bfNotificationPanesSynchronised:
        case bfNotificationPixelsArrived:
            // fromOwn is true only when own is set, so own can be used below without another
            // check.
            if (!fromOwn) return;
            if (code == bfNotificationDocumentChanged) {
                // Keeps the validity check and the reading of the rectangles under one hold.
                // UpdateRects asks for a read lock again inside it, so the document's lock must
                // allow nested reading by one thread.
                own->LockRead();
                if (own->IsValid()) UpdateRects();
                own->UnlockRead();
            } else if (own->IsValid()) {
                UpdateRects();
            }
            UpdateUI();
            return;
        default:
            return;
    }
}

void BfViewNavigator::DetachAndRelease() {
    // The callbacks go first, so the panel gets no more calls while running deliveries finish and
    // the view waits for its release.
    SetCallbacks(nullptr, nullptr, nullptr);
    if (BfIsApplicationCreated())
        BfGetNotificationManager()->ReleaseObserver(this);
    else
        delete this;
}
