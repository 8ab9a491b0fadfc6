/*
 * Translates between window and image coordinates for one image of a document and turns mouse
 * actions into requests to the document control. Coordinates pass through the zoom ratio and the
 * image's rotated rectangle, whose corner need not be at zero. The view changes no pixels itself:
 * requestImage asks the control for a display pixmap, and the control's work comes back as
 * notifications. OnNotification then decides, by document and by IsShowing, whether to ask for a
 * new image, redraw or pass the event to the owner. A missing document, control or usable zoom
 * makes the geometry empty and the actions do nothing.
 */
#include "document/view/BfViewImage.h"

#include <algorithm>
#include <cmath>

#include "document/document/BfDocument.h"
#include "document/image/BfImage.h"
#include "document/image/BfViewSettings.h"
#include "document/info/BfImageInformation.h"
#include "document/view/BfViewDocumentControl.h"
#include "framework/app/BfApplication.h"
#include "framework/config/BfConfiguration.h"

namespace {

// The second of the two pane-synchronisation events (with 20022).
constexpr int32_t kPanesSynchronisedScroll = 20019;

// Adds 0.5 and truncates toward zero. Values beyond any image are clamped
// first so that the conversion to an integer is always defined.
long Round(double value) {
    // Halves go up for positive values: 2.4 gives 2 and 2.5 gives 3. Since the cast cuts toward
    // zero, negative values behave differently: -2.6 becomes -2.1 and then -2, not -3.
    constexpr double kLimit = 1e12;
    if (!(value == value)) return 0;  // NaN
    return static_cast<long>(std::clamp(value + 0.5, -kLimit, kLimit));
}

// Guards the divisions by the zoom below: zero, negative, infinite and NaN ratios are all refused.
// Zero is also what zoom() returns for a document without view settings.
bool UsableZoom(double zoom) {
    return std::isfinite(zoom) && zoom > 0.0;
}

XpSharedPtr<BfNotification> Broadcast(const XpSharedPtr<BfDocumentObject>& sender, int32_t code,
                                      const XpSharedPtr<BfObject>& payload = {}) {
    return XpSharedPtr<BfNotification>(
        new BfNotificationInternal(sender, code, payload, false, true));
}

}  // namespace

// Registers for internal notifications alone. Without an application there is no manager to
// register with, and the view works by direct calls.
BfViewImage::BfViewImage() : BfView(false) {
    if (BfIsApplicationCreated())
        BfGetNotificationManager()->AddObserver(this, bfNotificationTypeInternal);
}

BfViewImage::~BfViewImage() {
    if (BfIsApplicationCreated())
        BfGetNotificationManager()->RemoveObserver(this, bfNotificationTypeInternal);
}

bool BfViewImage::IsTwoPane() const {
    const XpSharedPtr<BfDocument> document = GetDocument<BfDocument>();
    const BfViewSettings* settings = document ? document->GetViewSettings() : nullptr;
    return settings && settings->IsTwoPane();
}

// With one pane only the view of image 0 counts as showing; with two panes both do. Without a
// document or its settings the answer is false, which also silences Refresh and SetVisibleRect.
bool BfViewImage::IsShowing() const {
    const XpSharedPtr<BfDocument> document = GetDocument<BfDocument>();
    const BfViewSettings* settings = document ? document->GetViewSettings() : nullptr;
    return settings && (settings->IsTwoPane() || m_imageIndex.load() == 0);
}

XpRectTemplate<long> BfViewImage::GetVisibleRect() const {
    const XpSharedPtr<BfDocument> document = GetDocument<BfDocument>();
    const BfViewSettings* settings = document ? document->GetViewSettings() : nullptr;
    return settings ? settings->GetViewRect() : XpRectTemplate<long>();
}

void BfViewImage::Refresh() {
    if (IsShowing()) requestImage();
}

XpSharedPtr<BfPixmap> BfViewImage::GetDisplayPixmap() const {
    const XpSharedPtr<BfDocument> document = GetDocument<BfDocument>();
    IBfViewDocumentControl* control = BfGetViewDocumentControl();
    // An empty pointer means there is nothing to draw yet, so owners must test the result.
    if (!document || !control) return {};
    return control->GetPixmap(document, bfPixmapTypeDisplay, m_imageIndex.load(),
                              bfImageResolutionFull, true);
}

double BfViewImage::zoom(const XpSharedPtr<BfDocument>& document) const {
    // A document without view settings has no usable zoom: no geometry.
    const BfViewSettings* settings = document->GetViewSettings();
    return settings ? settings->GetZoomRatio() : 0.0;
}

// The common source of image bounds for the conversions. An empty rectangle stands for no
// document, an invalid one or no image at this index; callers then calculate with an origin of
// zero.
XpRectTemplate<long> BfViewImage::imageRect(const XpSharedPtr<BfDocument>& document) const {
    if (!document || !document->IsValid()) return {};
    const BfImage* image = document->GetImage(m_imageIndex.load());
    if (!image) return {};
    return image->GetRotatedRect(bfPixmapTypeDisplay, bfImageResolutionFull);
}

XpRectTemplate<long> BfViewImage::GetImageRect() const {
    return imageRect(GetDocument<BfDocument>());
}

// Width and height are rounded separately. At a zoom of 0.25 an image of 3001 by 2000 pixels gives
// 750.25 by 500, so 750 by 500.
XpSizeTemplate<long> BfViewImage::GetZoomedImageSize() const {
    const XpSharedPtr<BfDocument> document = GetDocument<BfDocument>();
    const XpRectTemplate<long> rect = imageRect(document);
    if (!document || !document->IsValid()) return XpSizeTemplate<long>(0, 0);
    const double z = zoom(document);
    if (!UsableZoom(z)) return XpSizeTemplate<long>(0, 0);
    return XpSizeTemplate<long>(Round(double(rect.Width()) * z), Round(double(rect.Height()) * z));
}

// Divides by the zoom and then adds the image's origin. With zoom 0.5 and an image starting at 10,
// the view position 100 becomes 100 * 2 + 10 = 210. The result is not clipped to the image;
// callers that need that intersect it with imageRect.
XpRectTemplate<long> BfViewImage::viewToImage(const XpSharedPtr<BfDocument>& document,
                                              const XpRectTemplate<long>& viewRect) const {
    if (!document) return {};
    const double z = zoom(document);
    if (!UsableZoom(z)) return {};
    const XpRectTemplate<long> image = imageRect(document);
    const double scale = 1.0 / z;
    return XpRectTemplate<long>(Round(double(viewRect.left) * scale) + image.left,
                                Round(double(viewRect.top) * scale) + image.top,
                                Round(double(viewRect.right) * scale) + image.left,
                                Round(double(viewRect.bottom) * scale) + image.top);
}

XpRectTemplate<long> BfViewImage::ViewToImage(const XpRectTemplate<long>& viewRect) const {
    return viewToImage(GetDocument<BfDocument>(), viewRect);
}

// The reverse of viewToImage, so the origin is subtracted before scaling: 210 with origin 10 and
// zoom 0.5 gives (210 - 10) * 0.5 = 100. Because both directions round, a round trip can be off by
// a pixel or more when the zoom is small.
XpRectTemplate<long> BfViewImage::ImageToView(const XpRectTemplate<long>& imageRectIn) const {
    const XpSharedPtr<BfDocument> document = GetDocument<BfDocument>();
    if (!document) return {};
    const double z = zoom(document);
    if (!UsableZoom(z)) return {};
    const XpRectTemplate<long> image = imageRect(document);
    return XpRectTemplate<long>(Round(double(imageRectIn.left - image.left) * z),
                                Round(double(imageRectIn.top - image.top) * z),
                                Round(double(imageRectIn.right - image.left) * z),
                                Round(double(imageRectIn.bottom - image.top) * z));
}

XpRectTemplate<long> BfViewImage::CalcVisibleImageRect(const XpRectTemplate<long>& viewRect) const {
    const XpSharedPtr<BfDocument> document = GetDocument<BfDocument>();
    if (!document) return {};
    XpRectTemplate<long> result;
    // The conversion alone can reach past the picture when the window is larger than the zoomed
    // image, hence the intersection.
    result.Intersect(viewToImage(document, viewRect), imageRect(document));
    return result;
}

void BfViewImage::SetVisibleRect(const XpRectTemplate<long>& rect) {
    if (!IsShowing()) return;
    const XpSharedPtr<BfDocument> document = GetDocument<BfDocument>();
    IBfViewDocumentControl* control = BfGetViewDocumentControl();
    if (!document || !control) return;
    // An unchanged rectangle is not sent on, which spares the control a request and breaks the
    // circle when the owner reacts to a change by setting the same rectangle again.
    if (rect == GetVisibleRect()) return;
    control->SetViewRect(document, rect);
}

XpRectTemplate<long> BfViewImage::GetSelectionRect() const {
    // The document keeps one selection, on the main image.
    const XpSharedPtr<BfDocument> document = GetDocument<BfDocument>();
    // A view of any other image returns an empty rectangle, even if the document has a selection.
    if (!document || m_imageIndex.load() != 0) return {};
    const XpSharedPtr<IBfDocSummary>& summary = document->GetSummary();
    if (!summary || !summary->HasSelection()) return {};
    return ImageToView(summary->GetSelectionRect());
}

// The point carries the image index, so that listeners can tell which image of the document it
// belongs to.
void BfViewImage::postPoint(const XpSharedPtr<BfDocument>& document, int32_t x, int32_t y) {
    if (!BfIsApplicationCreated()) return;
    const XpSharedPtr<BfObject> point(new BfPointImage(m_imageIndex.load(), x, y));
    BfPostNotification(Broadcast(document, bfNotificationMousePoint, point));
}

// The point is not clipped: a mouse beyond the picture yields coordinates outside the image
// rectangle, possibly negative.
void BfViewImage::NotifyMousePoint(const XpPointTemplate<long>& viewPoint) {
    const XpSharedPtr<BfDocument> document = GetDocument<BfDocument>();
    if (!document) return;
    const double z = zoom(document);
    if (!UsableZoom(z)) return;
    const XpRectTemplate<long> image = imageRect(document);
    const long x = Round(double(viewPoint.x) / z) + image.left;
    const long y = Round(double(viewPoint.y) / z) + image.top;
    // BfPointImage is given 32-bit coordinates, so on platforms with a 64-bit long the values are
    // limited before the cast instead of wrapping round.
    postPoint(document, int32_t(std::clamp<long>(x, INT32_MIN, INT32_MAX)),
              int32_t(std::clamp<long>(y, INT32_MIN, INT32_MAX)));
}

// Posts -1, -1 in place of a position. No zoom is needed for this, so it works even when
// NotifyMousePoint would give up.
void BfViewImage::NotifyMouseMoved() {
    const XpSharedPtr<BfDocument> document = GetDocument<BfDocument>();
    if (!document) return;
    postPoint(document, -1, -1);
}

// A tiny rectangle is treated as a click and zooms by the control's own step; a larger one sets a
// zoom computed from its size. Both are centred on the rectangle.
void BfViewImage::ZoomRect(const XpRectTemplate<long>& viewRect, bool zoomIn) {
    const XpSharedPtr<BfDocument> document = GetDocument<BfDocument>();
    IBfViewDocumentControl* control = BfGetViewDocumentControl();
    if (!document || !control) return;
    const double z = zoom(document);
    if (!UsableZoom(z)) return;
    // c is the dragged area as converted, k the part of it on the image. The click case centres on
    // c, the rectangle case on k.
    const XpRectTemplate<long> c = viewToImage(document, viewRect);
    XpRectTemplate<long> k;
    k.Intersect(c, imageRect(document));
    // Measured in image pixels, not window pixels: at zoom 8 a drag of 24 window pixels covers
    // only 3 image pixels and still counts as a click. Both sides must be small, so past this
    // point at least one side of k is longer than 3.
    if (k.Width() <= 3 && k.Height() <= 3) {
        const double x = double(c.left + c.right) * 0.5;
        const double y = double(c.top + c.bottom) * 0.5;
        if (zoomIn)
            control->ZoomInAt(document, x, y);
        else
            control->ZoomOutAt(document, x, y);
        return;
    }
    // No null test is needed, because zoom() returns 0 without settings and the usable-zoom test
    // above has already returned.
    const BfViewSettings* settings = document->GetViewSettings();
    const XpRectTemplate<long> v = settings->GetViewRect();
    // An empty view rectangle could make m zero, and zooming out divides by m.
    if (v.IsEmpty()) return;
    // The smaller ratio wins, so that the whole rectangle fits. With a view rectangle of 800 by
    // 600 and k of 200 by 100 the ratios are 6 for height and 4 for width, so m is 4. From zoom
    // 0.5, zooming in gives 2.0 and zooming out 0.125.
    const double m =
        std::min(double(v.Height()) / double(k.Height()), double(v.Width()) / double(k.Width()));
    const double factor = zoomIn ? m : 1.0 / m;
    double next = factor * z;
    if (!zoomIn && !settings->CanZoomOut()) return;
    // The lower bound applies in both directions; there is no upper bound here.
    next = std::max(next, kMinimumRectZoom);
    control->SetZoomAt(document, next, double(k.left + k.right) * 0.5,
                       double(k.top + k.bottom) * 0.5);
}

void BfViewImage::PickArea(const XpRectTemplate<long>& viewRect) {
    const XpSharedPtr<BfDocument> document = GetDocument<BfDocument>();
    IBfViewDocumentControl* control = BfGetViewDocumentControl();
    if (!document || !document->IsValid() || !control) return;
    if (!UsableZoom(zoom(document))) return;
    XpRectTemplate<long> c = viewToImage(document, viewRect);
    // A click, or a drag smaller than one image pixel, converts to an empty rectangle and is
    // widened to a single pixel. The view point (100, 40) at zoom 2 with the origin at zero
    // becomes (50, 20) and picks the area from (50, 20) to (51, 21).
    if (c.IsEmpty()) {
        c.right = c.left + 1;
        c.bottom = c.top + 1;
    }
    control->PickPoint(document, c);
}

void BfViewImage::PickPoint(const XpPointTemplate<long>& viewPoint) {
    // A rectangle without extent, which PickArea turns into one pixel.
    PickArea(XpRectTemplate<long>(viewPoint.x, viewPoint.y, viewPoint.x, viewPoint.y));
}

// Unlike PickArea this clips to the image, and an area wholly outside it is dropped, so the
// existing selection is left as it was.
void BfViewImage::SelectArea(const XpRectTemplate<long>& viewRect) {
    const XpSharedPtr<BfDocument> document = GetDocument<BfDocument>();
    IBfViewDocumentControl* control = BfGetViewDocumentControl();
    if (!document || !control) return;
    XpRectTemplate<long> c;
    c.Intersect(viewToImage(document, viewRect), imageRect(document));
    if (!c.IsEmpty()) control->SelectArea(document, m_imageIndex.load(), c);
}

void BfViewImage::UnselectArea() {
    const XpSharedPtr<BfDocument> document = GetDocument<BfDocument>();
    IBfViewDocumentControl* control = BfGetViewDocumentControl();
    if (document && control) control->UnselectArea(document);
}

void BfViewImage::requestImage() {
    const XpSharedPtr<BfDocument> document = GetDocument<BfDocument>();
    IBfViewDocumentControl* control = BfGetViewDocumentControl();
    const XpSharedPtr<BfDocument> current =
        control ? control->GetCurrentDocument() : XpSharedPtr<BfDocument>();
    // Sent before the checks, so listeners hear of the request even if this view has no document.
    // The sender is the control's current document, which can differ from the view's own and is
    // empty without a control.
    PostNotification(
        Broadcast(XpSharedPtr<BfDocumentObject>(current), bfNotificationDisplayRequested));
    if (!document || !control) return;

    bfViewPixmapRequest request;
    request.pixmapType = bfPixmapTypeDisplay;
    request.imageIndex = m_imageIndex.load();
    // The code is 1 unless the configuration asks for the monitor profile; then documents of type
    // 1 get 4 and all others 2. Without a configuration it stays 1.
    request.colorCode = 1;
    if (const BfConfiguration* configuration = BfGetConfiguration();
        configuration && configuration->GetUseMonitorProfile())
        request.colorCode = document->GetDocumentType() == 1 ? 4 : 2;
    request.resolution = bfImageResolutionFull;
    request.flag = false;
    request.aspectClass = document->GetImageInformation()->GetAspectClass();
    control->RequestDisplayPixmap(document, request, false);
}

// Works in two steps: first the events sent by the view's own valid document, then two codes that
// are examined whoever the sender is.
void BfViewImage::OnNotification(XpSharedPtr<BfNotification> notification) {
    const int32_t code = notification->GetCode();
    const XpSharedPtr<BfDocument> own = GetDocument<BfDocument>();
    const XpSharedPtr<BfDocument> sender = notification->GetSenderDocument<BfDocument>();
    if (sender && sender->IsValid() && own && sender.get() == own.get()) {
        // Read once before the switch. The two-pane case below changes the setting this depends
        // on, so it must not rely on the value.
        const bool showing = IsShowing();
        switch (code) {
            case bfNotificationOperationStarts:
            case bfNotificationDocumentChanged:
                if (showing) {
                    // The new image is requested before the owner hears of the change, so the
                    // request is already on its way when the owner reacts.
                    requestImage();
                    PostNotification(notification);
                    notification->SetHandled(true);
                }
                break;
            case bfNotificationPictureChanged:
                if (showing && notification->GetType() == bfNotificationTypeInternal) {
                    UpdateUI();
                    // The owner gets a redraw event with the same sender rather than the original
                    // notification, after UpdateUI has been called.
                    PostNotification(Broadcast(notification->GetSender(), bfNotificationRedrawn));
                    notification->SetHandled(true);
                }
                break;
            case bfNotificationParametersApplied:
                if (showing) {
                    // The original event is not passed on here; the owner hears only the display
                    // request that requestImage posts.
                    requestImage();
                    notification->SetHandled(true);
                }
                break;
            case bfNotificationZoomChanged:
            case bfNotificationFitToWindow:
            case bfNotificationVisibleRectChanged:
            case bfNotificationImageSizeChanged:
            case bfNotificationTwoPaneLayout:
                if (showing) {
                    PostNotification(notification);
                    notification->SetHandled(true);
                }
                break;
            // Not tied to showing, because this event itself decides which views show: the second
            // image's view must hear it while it is still hidden. The setting is stored before the
            // owner is told, so IsShowing already gives the new answer.
            case bfNotificationTwoPaneSwitched:
                // A payload that is missing or not a bool leaves the setting as it is, but the
                // owner is still told.
                if (auto* twoPane = dynamic_cast<BfData<bool>*>(notification->GetData().get()))
                    if (BfViewSettings* settings = own->GetViewSettings())
                        settings->SetTwoPane(twoPane->GetData());
                PostNotification(notification);
                UpdateUI();
                notification->SetHandled(true);
                break;
            case kPanesSynchronisedScroll:
            case bfNotificationPanesSynchronised:
                if (showing) {
                    UpdateUI();
                    notification->SetHandled(true);
                }
                break;
            default:
                break;
        }
    }

    if (code == bfNotificationUpdateCursor) {
        PostNotification(notification);
        notification->SetHandled(true);
    } else if (code == bfNotificationColorManagementChanged) {
        IBfViewDocumentControl* control = BfGetViewDocumentControl();
        // Only the view of image 0 answers, so a document shown in two panes is not redeveloped
        // twice.
        if (own && own->IsValid() && m_imageIndex.load() == 0 && control) {
            control->RedevelopDisplay(own);
            notification->SetHandled(true);
        }
    }
}

void BfViewImage::DetachAndRelease() {
    // Callbacks are cut first, because the manager may keep the view alive until running
    // deliveries have ended. The object may be deleted before this method returns, so nothing may
    // touch it afterwards.
    SetCallbacks(nullptr, nullptr, nullptr);
    if (BfIsApplicationCreated())
        BfGetNotificationManager()->ReleaseObserver(this);
    else
        delete this;
}
