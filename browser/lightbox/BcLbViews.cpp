/*
 * Keeps the state of the lightbox's image pane and navigator in step with the lightbox
 * notifications. Each view registers itself when constructed and unregisters first thing when
 * destroyed. A notification makes it ask the controller for the active document, work out new
 * values from that document and store them under its own lock. The owner is told through the plug
 * after that lock is released, so it can call the getters, which take the same lock and return
 * copies. The navigator's scroll handling builds on the preview size and rectangle left by its
 * full recalculation.
 */
#include "browser/lightbox/BcLbViews.h"

#include <cstdio>
#include <memory>

#include "browser/lightbox/BcLbViewController.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/strings/BfMessages.h"
#include "platform/files/XpPath.h"
#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "platform/files/XpRegularFile.h"

namespace {

// With no application the manager is not asked for at all, so a view can be constructed and
// destroyed without one.
void Register(IBfNotificationObserver* observer)
{
    if (BfIsApplicationCreated()) BfGetNotificationManager()->AddObserver(observer, bfNotificationTypeLightbox);
}

void Unregister(IBfNotificationObserver* observer)
{
    if (BfIsApplicationCreated()) BfGetNotificationManager()->RemoveObserver(observer, bfNotificationTypeLightbox);
}

}  // namespace

// ---------------------------------------------------------------------------
// Image pane

BcLbViewImage::BcLbViewImage(BcLbViewController* controller) : m_controller(controller) { Register(this); }

BcLbViewImage::~BcLbViewImage()
{
    Unregister(this);
    // The document goes with the pane's lock free: its destructor waits for
    // its work, which may ask the controller about it.
    XpSharedPtr<BcLbDocument> document;
    // Declared after the local document, so it is destroyed first: the lock is released before the
    // last reference held here goes.
    std::lock_guard<std::mutex> lock(m_lock);
    document = m_document;
    m_document = XpSharedPtr<BcLbDocument>();
}

void BcLbViewImage::SetDocument(const XpSharedPtr<BcLbDocument>& document)
{
    // Takes over the old document so that its reference is dropped after the lock, which is
    // declared later and so released earlier. Releasing it inside the assignment could run the
    // document's destructor with the lock held.
    XpSharedPtr<BcLbDocument> previous;
    std::lock_guard<std::mutex> lock(m_lock);
    previous = m_document;
    m_document = document;
}

XpSharedPtr<BcLbDocument> BcLbViewImage::GetDocument()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_document;
}

void BcLbViewImage::SetActive(bool active)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_active = active;
}

bool BcLbViewImage::IsActive()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_active;
}

BfDevelopmentParameters BcLbViewImage::GetParameters()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_parameters;
}

void BcLbViewImage::OnNotification(XpSharedPtr<BfNotification> notification)
{
    if (!notification || notification->GetType() != bfNotificationTypeLightbox) return;
    switch (notification->GetCode()) {
    case bfNotificationLightboxDocumentChanged:
        // The settings are read before the notification is passed on, so an owner that reacts by
        // calling GetParameters gets the new file's values.
        LoadDocumentParameters();
        PostNotification(notification);
        UpdateUI();
        break;
    case 22007:
    case 22008:
    case bfNotificationLightboxSettingsChanged:
    case bfNotificationLightboxZoomChanged:
    case bfNotificationLightboxScreenNailLoaded:
        UpdateUI();
        break;
    case bfNotificationLightboxScrolled:
        PostNotification(notification);
        break;
    default:
        break;
    }
}

void BcLbViewImage::LoadDocumentParameters()
{
    if (!m_controller) return;
    XpSharedPtr<BcLbDocument> document = m_controller->GetActiveDoc();
    // Every early return up to the opened file leaves both the stored parameters and the
    // controller's availability flag as they were.
    if (!document || document->GetFilePath().IsEmpty() || document->GetFileType() != 1) return;
    FILE* file = XpOpenRegularFileStream(document->GetFilePath().GetBuffer(), "rb");
    if (!file) return;
    std::unique_ptr<vexo_quenor::QnUserParameter> settings(vexo_quenor::QnReadSettings(file));
    std::fclose(file);
    if (settings) {
        BfDevelopmentParameters parameters;
        parameters.SetUserParameter(*settings, 0, 0, 0, 0);
        XpStringT<char> name;
        name.Format("%s: %s", XpGetFileTitle(document->GetFilePath()).GetBuffer(),
                    BfGetString("Strings/VersionStack/Current").GetBuffer());
        parameters.SetName(name);
        // The lock covers just the copy; reading the file and building the name happen before it,
        // so getters never wait for the disk.
        std::lock_guard<std::mutex> lock(m_lock);
        m_parameters = parameters;
    }
    // The flag reports whether this read gave settings. When it did not, m_parameters still holds
    // the earlier values.
    m_controller->SetParametersAvailable(static_cast<bool>(settings));
}

// ---------------------------------------------------------------------------
// Navigator

BcLbViewNavigator::BcLbViewNavigator(BcLbViewController* controller) : m_controller(controller) { Register(this); }

BcLbViewNavigator::~BcLbViewNavigator() { Unregister(this); }

XpRectTemplate<long> BcLbViewNavigator::GetViewRect()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_viewRect;
}

bool BcLbViewNavigator::IsShowNavigator()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_show;
}

XpSizeTemplate<long> BcLbViewNavigator::GetPreviewSize()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_previewSize;
}

void BcLbViewNavigator::OnNotification(XpSharedPtr<BfNotification> notification)
{
    if (!notification || notification->GetType() != bfNotificationTypeLightbox) return;
    switch (notification->GetCode()) {
    case bfNotificationLightboxDocumentChanged:
    case 22007:
    case 22008:
    case bfNotificationLightboxSettingsChanged:
    case bfNotificationLightboxZoomChanged:
    case bfNotificationLightboxDevelopCancelled:
        // Must come before the notification is forwarded, so that the owner reads the new
        // rectangle, size and visibility.
        Recalculate();
        PostNotification(notification);
        UpdateUI();
        break;
    case bfNotificationLightboxScrolled:
        UpdateViewRectOrigin();
        break;
    default:
        break;
    }
}

void BcLbViewNavigator::Recalculate()
{
    XpSharedPtr<BcLbDocument> document = m_controller ? m_controller->GetActiveDoc() : XpSharedPtr<BcLbDocument>();
    if (!document) return;
    const XpSizeTemplate<long> shown = document->GetDisplaySize();
    const XpSizeTemplate<long> image = document->GetImageSize();
    const XpRectTemplate<long> r = document->GetSourceRect();
    // Either side may become the divisor below. Returning here keeps the previous preview,
    // rectangle and visibility.
    if (image.cx == 0 || image.cy == 0) return;
    XpSizeTemplate<long> preview;
    // The display's shape picks which side fills the box, and the image's proportions give the
    // other; a square display takes the second branch. A 6000 by 4000 image on a 1500 by 1000
    // display gives 160 by 106, the division dropping the fraction.
    if (shown.cy < shown.cx)
        preview = XpSizeTemplate<long>(kPreviewBox, image.cy * kPreviewBox / image.cx);
    else
        preview = XpSizeTemplate<long>(image.cx * kPreviewBox / image.cy, kPreviewBox);
    // The navigator is wanted when the source rectangle is smaller than the display in at least
    // one direction and the setting is on. The controller needs no null check here, since a
    // document can only have come from it.
    const bool show = (r.Width() < shown.cx || r.Height() < shown.cy) && m_controller->IsShowNavigator();

    std::lock_guard<std::mutex> lock(m_lock);
    m_previewSize = preview;
    m_show = show;
    // A picture no larger than its margins, or an empty display, has no area to map into.
    if (preview.cx > 2 * kMargin && preview.cy > 2 * kMargin && shown.cx > 0 && shown.cy > 0) {
        // For a 160 by 106 preview and a 1500 by 1000 display, the factors are 1500/152 and
        // 1000/98, about 9.87 and 10.2. A source rectangle from (300, 200) to (900, 600) becomes
        // (30, 19) to (91, 58), and the margin moves it to (34, 23) to (95, 62).
        const float fx = static_cast<float>(shown.cx) / static_cast<float>(preview.cx - 2 * kMargin);
        const float fy = static_cast<float>(shown.cy) / static_cast<float>(preview.cy - 2 * kMargin);
        m_viewRect = XpRectTemplate<long>(static_cast<long>(static_cast<float>(r.left) / fx),
                                          static_cast<long>(static_cast<float>(r.top) / fy),
                                          static_cast<long>(static_cast<float>(r.right) / fx),
                                          static_cast<long>(static_cast<float>(r.bottom) / fy));
        m_viewRect.Offset(kMargin, kMargin);
    }
}

void BcLbViewNavigator::UpdateViewRectOrigin()
{
    {
        // Scoped so that the view's lock is free again before the controller is asked for its
        // document, which takes the controller's own lock.
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_previewSize.cx == 0 && m_previewSize.cy == 0) return;
    }
    XpSharedPtr<BcLbDocument> document = m_controller ? m_controller->GetActiveDoc() : XpSharedPtr<BcLbDocument>();
    if (!document) return;
    const XpSizeTemplate<long> image = document->GetImageSize();
    const XpRectTemplate<long> r = document->GetSourceRect();
    std::lock_guard<std::mutex> lock(m_lock);
    // An image with no size at all marks the whole preview box, without the margin. If just one
    // side is zero, the rectangle stays as it was, which also avoids dividing by zero.
    if (image.cx == 0 && image.cy == 0) {
        m_viewRect = XpRectTemplate<long>(0, 0, kPreviewBox, kPreviewBox);
        return;
    }
    if (image.cx == 0 || image.cy == 0) return;
    const float x = static_cast<float>(r.left) * static_cast<float>(m_previewSize.cx - 2 * kMargin) /
                    static_cast<float>(image.cx);
    const float y = static_cast<float>(r.top) * static_cast<float>(m_previewSize.cy - 2 * kMargin) /
                    static_cast<float>(image.cy);
    // Scrolling moves the rectangle but keeps its size. Adding the whole-number width before
    // truncating preserves it: x = 38.7 and width 61 give left 38 and right 99, still 61 apart.
    const float width = static_cast<float>(m_viewRect.Width());
    const float height = static_cast<float>(m_viewRect.Height());
    m_viewRect = XpRectTemplate<long>(static_cast<long>(x), static_cast<long>(y), static_cast<long>(width + x),
                                      static_cast<long>(height + y));
    m_viewRect.Offset(kMargin, kMargin);
}
