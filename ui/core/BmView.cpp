/*
 * Shows a document's picture in a scrolled pane and turns mouse, wheel and key input into picks,
 * selections, zooms and scrolling. An update first stores the current display pixmap on the thread
 * that delivers it; the main thread then copies the parts that need drawing into a frame picture
 * and paints that. Layout runs both ways: the document's zoom and visible rectangle size and
 * scroll the view, and scrolling writes the visible rectangle back. The stored pixmap and the
 * cache snapshot share one lock, while the pixels themselves are read under the document's render
 * lock. Rectangles named "YUp" count from the bottom edge, Qt's from the top.
 */
#include "ui/core/BmView.h"

#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRegion>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "document/document/BfDocSummary.h"
#include "document/image/BfImage.h"
#include "document/image/BfViewSettings.h"
#include "document/view/BfUpdateRect.h"
#include "document/view/BfViewDocumentControl.h"
#include "document/view/BfViewImage.h"
#include "framework/app/BfApplication.h"
#include "framework/cache/BfEditViewCacheManager.h"
#include "framework/config/BfConfiguration.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/settings/BfAccessKeyManager.h"
#include "platform/sync/XpLock.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitGeometry.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitPlug.h"
#include "ui/core/BmApplication.h"
#include "ui/core/BmGlSurface.h"
#include "ui/core/ImageViewRules.h"
#include "ui/core/MainImageView.h"
#include "ui/core/NavigatorView.h"

namespace {

constexpr int32_t kEditMode = 3;
constexpr int32_t kZoomModeFit = 1;
// How soon a picture the render lock kept from being drawn is tried again.
constexpr int64_t kRetryMs = 8;

bool InEditMode() { return BfIsApplicationCreated() && BfGetViewMode() == kEditMode; }

int32_t CurrentTool()
{
    // Before the application exists, or without its settings, the hand stands in, so that callers
    // need no case of their own.
    if (!BfIsApplicationCreated()) return kBmToolHand;
    const BfOperationSettings* settings = BfGetApplication()->GetOperationSettings();
    return settings ? settings->GetTool() : kBmToolHand;
}

BfEditViewCacheManager* EditViewCache()
{
    return BfIsApplicationCreated() ? BfGetApplication()->GetEditViewCacheManager() : nullptr;
}

XpSharedPtr<BfNotification> Broadcast(const XpSharedPtr<BfDocument>& sender, int32_t code)
{
    return XpSharedPtr<BfNotification>(
        new BfNotificationInternal(XpSharedPtr<BfDocumentObject>(sender), code, {}, false, true));
}

// The display pixmap's pixels as a Qt image over the same memory (no copy);
// valid while the pixmap's render lock is held.
QImage WrapDisplayPixels(const XpPixmapBase* base)
{
    const XpPlaneBase* plane = base ? base->GetPlane(0) : nullptr;
    // Anything but a 32-bit plane with pixels gives a null image, which callers must expect. The
    // row length is checked below against four bytes a pixel, so that Qt never reads past the end
    // of a row.
    if (!plane || !plane->data || base->GetBitsPerPixel(0) != 32) return QImage();
    const long w = base->GetWidth(), h = base->GetHeight();
    if (w <= 0 || h <= 0 || w > 65535 || h > 65535 || plane->GetRowBytes() < w * 4) return QImage();
    // Every display pixel is opaque, so premultiplied or not reads the same.
    return QImage(plane->data, int(w), int(h), int(plane->GetRowBytes()), QImage::Format_RGBA8888_Premultiplied);
}

// ---- the edit-view cache's callbacks. The cache calls them with the view
// as context; the remove callback also comes from the development threads,
// so the view in service is looked up under a lock and the widgets are only
// touched on the main thread.

std::mutex g_cacheViewLock;
BmView* g_cacheView = nullptr;

// The pointer is handed out after the lock is released, so it may be used on the main thread only:
// the view is a widget and is destroyed there. The callbacks that use this function check the
// thread first.
BmView* CacheView(void* context)
{
    std::lock_guard<std::mutex> lock(g_cacheViewLock);
    return context && context == g_cacheView ? g_cacheView : nullptr;
}

void GrabScreenCallback(XpSharedPtr<XpPixmapBase>* pixmap, double* progress, void* context)
{
    if (!KitIsMainThread()) return;
    if (BmView* view = CacheView(context)) view->GrabScreenCache(pixmap, progress);
}

void RedrawCallback(void* context)
{
    if (!KitIsMainThread()) return;
    if (BmView* view = CacheView(context)) view->RedrawEditCache();
}

// May run on any thread, so it only posts. The guard is made under the lock, which the view's
// destructor also takes to withdraw g_cacheView, and it turns null if the view dies before the
// posted call runs.
void ResetCacheCallback(void* context)
{
    std::lock_guard<std::mutex> lock(g_cacheViewLock);
    if (!context || context != g_cacheView) return;
    QPointer<QObject> guard(g_cacheView);
    KitPostToMainThread(guard, [guard] {
        if (auto* view = dynamic_cast<BmView*>(guard.data())) view->ResetCacheImage();
    });
}

// On every early return *rect and *zoom keep what the caller put there.
void GetPixmapDataCallback(XpRectTemplate<long>* rect, double* zoom, void* context)
{
    if (!KitIsMainThread() || !rect || !zoom) return;
    BmView* view = CacheView(context);
    IBfViewDocumentControl* control = BfGetViewDocumentControl();
    const XpSharedPtr<BfDocument> current = control ? control->GetCurrentDocument() : XpSharedPtr<BfDocument>();
    if (!view || !current || !current->GetViewSettings()) return;
    *rect = current->GetViewSettings()->GetViewRect();
    *zoom = current->GetViewSettings()->GetZoomRatio();
}

// ---- cursors, drawn here: 16 x 16 pictures with a white outline so they
// read on dark and light pictures alike.

void Outlined(QPainter* p, const QPainterPath& path, const QColor& fill)
{
    // The white stroke is 2.5 wide and the black one over it 1.0, which leaves a white rim of 0.75
    // outside the black line. The fill of the second pass covers the white on the inside.
    p->setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->drawPath(path);
    p->setPen(QPen(Qt::black, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->setBrush(fill);
    p->drawPath(path);
    // Put back so that a path or line drawn next with the same painter is not filled.
    p->setBrush(Qt::NoBrush);
}

QPixmap HandPicture(bool closed)
{
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath hand;
    hand.addRoundedRect(QRectF(3.5, 7.5, 9, 6.5), 2.5, 2.5);
    const int fingers = 4;
    for (int i = 0; i < fingers; ++i) {
        const double x = 3.5 + i * 2.3;
        // The fingers start at x = 3.5, 5.8, 8.1 and 10.4. Open, the two outer ones begin at y =
        // 3.0 and the inner ones at 1.5; closed, all begin at 5.5 and are half as long. Each
        // reaches into the palm, which starts at 7.5.
        hand.addRoundedRect(QRectF(x, closed ? 5.5 : 1.5 + (i == 0 || i == 3 ? 1.5 : 0), 2.2, closed ? 4 : 8), 1.1, 1.1);
    }
    if (!closed) hand.addRoundedRect(QRectF(1.0, 7.0, 3.5, 2.2), 1.1, 1.1);  // thumb
    // simplified() joins the overlapping shapes into one, so the outline runs round the whole hand
    // and not through the palm.
    Outlined(&p, hand.simplified(), Qt::white);
    return picture;
}

// A magnifier with a plus, a minus or nothing; its hot spot is the lens.
QPixmap MagnifierPicture(int sign)
{
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath lens;
    lens.addEllipse(QPointF(6, 6), 4.5, 4.5);
    Outlined(&p, lens, Qt::white);
    p.setPen(QPen(Qt::black, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(9.5, 9.5), QPointF(14.5, 14.5));
    p.setPen(QPen(Qt::black, 1.2));
    // The horizontal bar belongs to both signs; the vertical one below is added for a plus only,
    // and a sign of 0 leaves the lens empty.
    if (sign != 0) p.drawLine(QPointF(3.8, 6), QPointF(8.2, 6));
    if (sign > 0) p.drawLine(QPointF(6, 3.8), QPointF(6, 8.2));
    return picture;
}

QPixmap CrossPicture()
{
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    // The same lines are drawn twice, white three pixels wide and black one pixel wide, so a white
    // pixel shows on each side of the black.
    p.setPen(QPen(Qt::white, 3));
    p.drawLine(7, 1, 7, 14);
    p.drawLine(1, 8, 14, 8);
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(7, 1, 7, 14);
    p.drawLine(1, 8, 14, 8);
    return picture;
}

QPixmap PipettePicture()
{
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath pipette;
    pipette.moveTo(1.5, 14.5);
    pipette.lineTo(2.5, 11.5);
    pipette.lineTo(9.5, 4.5);
    pipette.lineTo(11.5, 6.5);
    pipette.lineTo(4.5, 13.5);
    pipette.closeSubpath();
    pipette.addEllipse(QPointF(12, 4), 2.6, 2.6);
    Outlined(&p, pipette.simplified(), Qt::white);
    return picture;
}

}  // namespace

QCursor BmCursorShape(int index)
{
    const BmCursorRow& row = BmCursorTableRow(index);
    QPixmap picture;
    switch (index) {
    case kBmCursorHandOpen: picture = HandPicture(false); break;
    case kBmCursorHandClose: picture = HandPicture(true); break;
    case kBmCursorZoomIn: picture = MagnifierPicture(1); break;
    case kBmCursorZoomOut: picture = MagnifierPicture(-1); break;
    case kBmCursorCantZoom: picture = MagnifierPicture(0); break;
    case kBmCursorAreaSelect: picture = CrossPicture(); break;
    // Any index not listed above gets the pipette picture, with the hot spot of its own table row.
    default: picture = PipettePicture(); break;
    }
    return QCursor(picture, row.hotX, row.hotY);
}

// ---------------------------------------------------------------- set-up

BmView::BmView(QWidget* parent) : QWidget(parent)
{
    KitCheckMainThread("BmView");
    // Moves then arrive without a button held, which the pointer reports of mouseMoveEvent depend
    // on.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    // Not deleted directly: the destructor gives it up through DetachAndRelease.
    m_pViewImage = new BfViewImage();
    KitPlug::Handlers handlers;
    // On the delivery thread: the rendering state only changes flags.
    handlers.take = [this](const BfNotification& notification) {
        switch (notification.GetCode()) {
        case bfNotificationDisplayRequested:
            // A new request makes the picture on screen out of date, so neither flag may let
            // GrabScreenCache take it. bfNotificationRedrawn sets the first again, and the next
            // full paint the second.
            m_renderComplete.store(false);
            m_grabPermission.store(false);
            return false;
        case bfNotificationRedrawn: m_renderComplete.store(true); return false;
        // These eight codes are the ones OnNotification has cases for; the two lists have to be
        // kept in step.
        case bfNotificationOperationStarts:
        case bfNotificationDocumentChanged:
        case bfNotificationPictureChanged:
        case bfNotificationZoomChanged:
        case bfNotificationFitToWindow:
        case bfNotificationVisibleRectChanged:
        case bfNotificationImageSizeChanged:
        case bfNotificationUpdateCursor: return true;
        default: return false;
        }
    };
    handlers.onNotification = [this](const XpSharedPtr<BfNotification>& notification) {
        OnNotification(notification);
    };
    // The main image is taken where the update is delivered (the display
    // pixmap is asked for under the document's locks); the main thread only
    // redraws.
    handlers.prepareUpdate = [this] {
        if (!InEditMode()) return;
        // PaintContent drops the picture and draws nothing while the document is marked rotated.
        // The update that brings the turned picture ends that state, so the mark is removed before
        // the picture is taken.
        if (const XpSharedPtr<BfDocument> document = Document()) document->SetRotated(false);
        ProcessImage();
    };
    handlers.onUpdate = [this] { update(); };
    m_plug = std::make_unique<KitPlug>(this, std::move(handlers));
    m_plug->Attach(m_pViewImage);
    m_retry = std::make_unique<KitTimer>([this] { update(); });
    if (BfIsApplicationCreated())
        if (const BfConfiguration* configuration = BfGetConfiguration())
            UseOpenGL(configuration->GetForceUseOpenGL());
}

void BmView::UseOpenGL(bool on)
{
    // Where widgets cannot draw through OpenGL the raster path stays.
    if (on && !BmOpenGLWidgetsAvailable()) return;
    // Asking for the state already in force does nothing; a surface that exists is the sign that
    // OpenGL is on.
    if (on == (m_glSurface != nullptr)) return;
    if (!on) {
        delete m_glSurface;
        m_glSurface = nullptr;
        update();
        return;
    }
    // The surface has the whole visible part painted each time, whereas paintEvent passes on only
    // the rectangle of its event. Both go through PaintContent, so the two ways of drawing show
    // the same.
    m_glSurface = new BmGlSurface(this, [this](QPainter& painter) { PaintContent(painter, VisibleViewRect()); });
    PlaceGlSurface();
}

// The order matters. The view is first withdrawn from g_cacheView, so that a cache callback on
// another thread no longer finds it, and then the callbacks are taken off. The plug goes next,
// because its handlers hold this pointer and use the picture and the view image released after it.
BmView::~BmView()
{
    if (m_cacheRegistered) {
        {
            std::lock_guard<std::mutex> lock(g_cacheViewLock);
            // Another view may have registered since; its entry must stay.
            if (g_cacheView == this) g_cacheView = nullptr;
        }
        if (BfEditViewCacheManager* cache = EditViewCache()) {
            cache->SetGrabScreenCallback(nullptr);
            cache->SetRedrawCallback(nullptr);
            cache->SetDeprecateCallback(nullptr);
            cache->SetRemoveCallback(nullptr);
            cache->SetGetPixmapDataCallback(nullptr);
            cache->SetUIContext(nullptr);
        }
    }
    m_plug.reset();
    {
        std::lock_guard<std::mutex> lock(m_lockImage);
        m_mainImage.reset();
    }
    m_pViewImage->DetachAndRelease();
}

// Goes up through all the parents, as a container lies between the view and its scroll host. It
// gives null for a view that is not inside one, which callers have to check.
MainImageView* BmView::EnclosingScrollView() const
{
    for (QWidget* up = parentWidget(); up; up = up->parentWidget())
        if (auto* host = dynamic_cast<MainImageView*>(up)) return host;
    return nullptr;
}

// The pane is told by the type of its scroll host, so the answer is right only once the view has
// been placed inside that host.
bool BmView::IsSecondPane() const { return dynamic_cast<SubImageView*>(EnclosingScrollView()) != nullptr; }

void BmView::SetNavigatorView(NavigatorView* navigator) { m_navigatorView = navigator; }

XpSharedPtr<BfDocument> BmView::Document() const { return m_pViewImage->GetDocument<BfDocument>(); }

void BmView::RegisterEditViewCache()
{
    BfEditViewCacheManager* cache = EditViewCache();
    if (!cache) return;
    {
        std::lock_guard<std::mutex> lock(g_cacheViewLock);
        // Set before the callbacks are installed below: CacheView compares the context with it,
        // and a call arriving earlier would be dropped.
        g_cacheView = this;
    }
    cache->SetUIContext(this);
    cache->SetGrabScreenCallback(GrabScreenCallback);
    cache->SetRedrawCallback(RedrawCallback);
    cache->SetDeprecateCallback(ResetCacheCallback);
    // Deprecating and removing share one callback, since for the view both mean that its snapshot
    // no longer holds.
    cache->SetRemoveCallback(ResetCacheCallback);
    cache->SetGetPixmapDataCallback(GetPixmapDataCallback);
    m_cacheRegistered = true;
}

void BmView::Initialize(XpSharedPtr<BfDocument>* document)
{
    m_pViewImage->SetDocument(XpSharedPtr<BfDocumentObject>(document ? *document : XpSharedPtr<BfDocument>()));
    if (m_isMain) RegisterEditViewCache();
    if (IsSecondPane()) {
        // The second pane shows image 1 and starts hidden; PaintContent leaves it blank until the
        // view image reports two panes.
        m_pViewImage->SetImageIndex(1);
        if (MainImageView* host = EnclosingScrollView()) host->hide();
    } else {
        m_pViewImage->Refresh();
    }
    // SetCursorIndex ignores an index that is already set. Setting and showing one here first
    // means that a cursor is in place even if UpdateCursor then chooses this same one.
    m_cursor = kBmCursorHandClose;
    ResetCursorRects();
    UpdateCursor();
    m_patternPhase = 0;
}

void BmView::ReInitialize(const XpSharedPtr<BfDocument>& document)
{
    m_pViewImage->SetDocument(XpSharedPtr<BfDocumentObject>(document));
    // Both belong to the previous document. With the old rectangle kept, UpdateVisibleRect could
    // take an equal one for already recorded and not pass it to the new document; the old frame
    // would show the former picture.
    m_lastVisibleRect = {};
    m_frame = QImage();
    if (IsSecondPane()) {
        m_pViewImage->SetImageIndex(1);
        if (MainImageView* host = EnclosingScrollView()) host->hide();
        return;
    }
    m_pViewImage->Refresh();
    ReInitImpl();
}

// True when ReInitImpl fitted this very document and its zoom mode has left "fit" since. m_fitted
// is only compared as an address and never followed, so it may outlive its document.
bool BmView::ZoomedSinceFit() const
{
    const XpSharedPtr<BfDocument> document = Document();
    return document && document.get() == m_fitted && document->GetViewSettings() &&
           document->GetViewSettings()->GetZoomMode() != kZoomModeFit;
}

// Chooses the first layout of a document: one whose summary has no saved view state is fitted to
// the pane, and the others keep their zoom. The latter is done by a notice rather than a direct
// call, and SetCenteredView answers it.
void BmView::ReInitImpl()
{
    const XpSharedPtr<BfDocument> document = Document();
    if (!document || !document->GetSummary()) return;
    const auto* summary = dynamic_cast<const BfDocSummary*>(document->GetSummary().get());
    if (!summary || !summary->IsStateSaved()) {
        m_fitted = document.get();
        FitImage(false);
        return;
    }
    // Every view lays itself out for the zoom kept in the summary.
    if (BfIsApplicationCreated()) BfPostNotification(Broadcast(document, bfNotificationZoomChanged));
}

// ---------------------------------------------------------------- notifications

void BmView::OnNotification(const XpSharedPtr<BfNotification>& notification)
{
    switch (notification->GetCode()) {
    case bfNotificationOperationStarts:
        // The read's notice can be delivered after the picture was fitted
        // and shown; a zoom the user chose since then stands.
        if (m_isMain && !ZoomedSinceFit()) ReInitImpl();
        break;
    case bfNotificationDocumentChanged:
    case bfNotificationZoomChanged:
    // A change of document, zoom or image size may each alter the size of the view, so all three
    // lead to a full layout.
    case bfNotificationImageSizeChanged: SetCenteredView(); break;
    case bfNotificationPictureChanged: RegionRedraw(notification); break;
    case bfNotificationFitToWindow:
        if (m_isMain) FitImage(true);
        break;
    case bfNotificationVisibleRectChanged:
        // With two panes both follow a change of the visible rectangle; otherwise only the main
        // view does.
        if (m_pViewImage->IsTwoPane() || m_isMain) VisibleRectChanged();
        break;
    case bfNotificationUpdateCursor: UpdateCursor(); break;
    default: break;
    }
}

// Called through prepareUpdate, so not necessarily on the main thread. Only the shared pointer is
// stored here; the pixels are read later, in DrawPictureLocked. With no pixels or a busy document
// the function leaves m_mainImage alone, so the view keeps something to draw.
void BmView::ProcessImage()
{
    const XpSharedPtr<BfPixmap> pixmap = m_pViewImage->GetDisplayPixmap();
    const XpSharedPtr<BfDocument> document = Document();
    // Whether the pixel map holds pixels is read under the document's lock;
    // while a change holds it (a rotation), the last picture stays: the
    // change is announced once it is done and brings a new update.
    if (!pixmap || !document || !document->TryLockRead()) return;
    const bool drawable = pixmap->GetPixmapBase() != nullptr;
    document->UnlockRead();
    std::lock_guard<std::mutex> lock(m_lockImage);
    if (drawable) m_mainImage = pixmap;
}

void BmView::RegionRedraw(const XpSharedPtr<BfNotification>& notification)
{
    // (Tiles are marked as they arrive on the tile threads; a region is
    // drawn whether or not the rest is complete, it was drawn before.)
    const auto* region = dynamic_cast<const BfUpdateRect*>(notification->GetData().get());
    const XpSharedPtr<BfDocument> document = Document();
    // Without a region, a document or its view settings the part to redraw cannot be worked out,
    // so the whole view is redrawn. An empty result further down means that nothing needs it.
    if (!region || !document || !document->GetViewSettings()) {
        update();
        return;
    }
    const XpSizeTemplate<long> zoomed = m_pViewImage->GetZoomedImageSize();
    const XpRectTemplate<long> r =
        BmRegionRedrawRect(region->GetRect(), m_pViewImage->GetImageRect(), document->GetViewSettings()->GetZoomRatio(),
                           {zoomed.cx, zoomed.cy}, CurrentVisibleRect());
    if (r.IsEmpty()) return;
    update(QRect(int(r.left), int(r.top), int(r.Width()), int(r.Height()) + 1));
}

// ---------------------------------------------------------------- layout

void BmView::FitImage(bool answer)
{
    const XpSharedPtr<BfDocument> document = Document();
    MainImageView* host = EnclosingScrollView();
    IBfViewDocumentControl* control = BfGetViewDocumentControl();
    if (!m_isMain || !document || !document->IsValid() || !host || !document->GetViewSettings()) return;
    const BfImage* image = document->GetImage(0);
    if (!image) return;
    // The size after rotation is what counts: a 6000 x 4000 picture turned by a quarter is fitted
    // as 4000 x 6000.
    const XpRectTemplate<long> r = image->GetRotatedRect(bfPixmapTypeDisplay, bfImageResolutionFull);
    if (r.IsEmpty()) return;
    const QSize area = host->ContentSizeWithScrollers();
    const double ratio = BmFitRatio({r.Width(), r.Height()}, {area.width(), area.height()});
    BfViewSettings* settings = document->GetViewSettings();
    if (ratio <= 0) {
        // A pane not placed yet has no size: the picture is fitted when it
        // gets one (its first layout centres it, which fits in this mode).
        if (area.isEmpty()) settings->SetZoomMode(kZoomModeFit);
        return;
    }
    if (control) {
        // The flag is true when the fit follows from a notice or a layout and false when
        // ReInitImpl fits a document for the first time; it decides which call of the control sets
        // the ratio.
        if (answer)
            control->ApplyFitRatio(document, ratio);
        else
            control->SetZoomRatio(document, ratio);
    }
    settings->SetFitRatio(ratio);
    // This mode is what makes SetCenteredView fit again whenever the pane is laid out, and what
    // ZoomedSinceFit looks at.
    if (settings->GetZoomMode() != kZoomModeFit) settings->SetZoomMode(kZoomModeFit);
    if (m_navigatorView) m_navigatorView->update();  // its zoom status
}

// Sizes the container, places the view in it and scrolls to the visible rectangle kept by the view
// image. It can be called at any time: when there is no valid document, zoomed size or scroll host
// it changes no geometry, and when everything already fits it only scrolls.
void BmView::SetCenteredView()
{
    std::lock_guard<std::recursive_mutex> drawing(m_criticalSectionForDrawing);
    const XpSharedPtr<BfDocument> document = Document();
    if (!document || !document->IsValid() || !document->GetViewSettings()) return;
    // Has to come before the zoomed size is read, because fitting changes the ratio that size
    // depends on.
    if (document->GetViewSettings()->GetZoomMode() == kZoomModeFit) FitImage(true);
    const XpSizeTemplate<long> zoomed = m_pViewImage->GetZoomedImageSize();
    if (zoomed.cx == 0 || zoomed.cy == 0) return;
    MainImageView* host = EnclosingScrollView();
    QWidget* container = parentWidget();
    if (!host || !container) return;
    const QSize c0 = host->contentSize();
    const QSize c1 = host->ContentSizeWithScrollers();
    const BmCenteredLayout layout =
        BmCenterLayout({zoomed.cx, zoomed.cy}, {c0.width(), c0.height()}, {c1.width(), c1.height()});

    // While this is set UpdateVisibleRect records nothing. Resizing and moving below can pass
    // through in-between positions, and recording one would overwrite the visible rectangle from
    // which the scroll point is worked out a few lines later.
    m_ignoreUpdateVisibleRect = true;
    bool changed = false;
    const QSize containerSize(int(layout.container.width), int(layout.container.height));
    if (container->size() != containerSize) {
        container->resize(containerSize);
        changed = true;
    }
    // The design's origin is the picture's bottom-left corner in its container.
    const QRect frame = KitFromYUp(QRect(int(layout.ox), int(layout.oy), int(zoomed.cx), int(zoomed.cy)),
                                   containerSize.height());
    if (geometry() != frame) {
        setGeometry(frame);
        changed = true;
    }
    // Set even when the geometry was right already, as PaintContent draws nothing before the view
    // has been placed once.
    m_bFrameSetted = true;
    const XpRectTemplate<long> visible = m_pViewImage->GetVisibleRect();
    if (!visible.IsEmpty()) {
        const BmScrollPoint point =
            BmScrollPointFor(visible, m_pViewImage->GetImageRect(), document->GetViewSettings()->GetZoomRatio(),
                             zoomed.cy, layout.needH, layout.needV);
        host->ScrollPoint(point.x, point.y);
    }
    m_ignoreUpdateVisibleRect = false;
    // Anything held back by the flag is made up for here in one step, now that container, view and
    // scrollers agree.
    if (changed) {
        update();
        container->update();
        UpdateVisibleRect();
    }
}

// Scrolls the view to a visible rectangle that was set elsewhere. The view's present position is
// first converted to image coordinates; if it matches, nothing is done, so a rectangle that
// UpdateVisibleRect recorded itself does not scroll the view again.
void BmView::VisibleRectChanged()
{
    const XpRectTemplate<long> current = CurrentVisibleRect();
    const XpRectTemplate<long> a = m_pViewImage->CalcVisibleImageRect(current);
    XpRectTemplate<long> v = m_pViewImage->GetVisibleRect();
    if (a == v) return;
    // A different width or height means more than a scroll, so the layout is done anew. The
    // rectangle is read again below because that layout may have changed it.
    if (a.Width() != v.Width() || a.Height() != v.Height()) SetCenteredView();
    const XpSharedPtr<BfDocument> document = Document();
    MainImageView* host = EnclosingScrollView();
    if (!document || !host || !document->GetViewSettings()) return;
    v = m_pViewImage->GetVisibleRect();
    // The view's position in its container is (0, 0) wherever a scroller is
    // needed, so its own bounds stand for the container's here.
    const bool horizontal = width() > host->viewport()->width();
    const bool vertical = height() > host->viewport()->height();
    const BmScrollPoint point = BmScrollPointFor(v, m_pViewImage->GetImageRect(),
                                                 document->GetViewSettings()->GetZoomRatio(), height(), horizontal,
                                                 vertical);
    host->ScrollPoint(point.x, point.y);
}

void BmView::UpdateVisibleRect()
{
    PlaceGlSurface();  // scrolled: the surface follows the part that shows
    if (!m_ignoreUpdateVisibleRect) {
        const XpRectTemplate<long> current = CurrentVisibleRect();
        // An empty rectangle (nothing of the view shows) is not recorded, so the last real
        // position survives. An unchanged one is not passed on again.
        if (!current.IsEmpty() && !(current == m_lastVisibleRect)) {
            m_pViewImage->SetVisibleRect(m_pViewImage->CalcVisibleImageRect(current));
            m_lastVisibleRect = current;
        }
    }
    // Two panes: a pane that shows the whole width or height asks the window
    // to lay the panes out again.
    const XpSharedPtr<BfDocument> document = Document();
    if (document && m_pViewImage->IsTwoPane() && BfIsApplicationCreated()) {
        const XpRectTemplate<long> v = m_pViewImage->GetVisibleRect();
        const XpRectTemplate<long> i = m_pViewImage->GetImageRect();
        if (v.Width() == i.Width() || v.Height() == i.Height())
            BfPostNotification(Broadcast(document, bfNotificationTwoPaneLayout));
    }
}

// The part of the view inside the scroll host's viewport, with y counted from the view's bottom
// edge. In a view 500 high whose rows 100 to 299 show, y is 500 - 100 - 200 = 200. Without a host
// the whole view counts as visible.
QRectF BmView::VisibleRectYUp() const
{
    const MainImageView* host = EnclosingScrollView();
    QRect shown = rect();
    if (host) {
        const QRect viewport(mapFrom(host->viewport(), QPoint(0, 0)), host->viewport()->size());
        shown = shown.intersected(viewport);
    }
    if (shown.isEmpty()) return {};
    return KitToYUp(QRectF(shown), qreal(height()));
}

// The same part in Qt's own coordinates, rounded outwards so that a pixel shown in part is
// included.
QRect BmView::VisibleViewRect() const { return KitFromYUp(VisibleRectYUp(), qreal(height())).toAlignedRect(); }

XpRectTemplate<long> BmView::CurrentVisibleRect() const
{
    const QRectF v = VisibleRectYUp();
    if (v.isEmpty()) return {};
    return BmCurrentVisibleRect(v.x(), v.y(), v.width(), v.height(), height());
}

// Mind the order: the first argument moves the view vertically, the second horizontally. Both are
// added to a position counted from the bottom, so a positive first argument goes up.
void BmView::OffsetRect(double a, double b)
{
    MainImageView* host = EnclosingScrollView();
    if (!host) return;
    const QRectF v = VisibleRectYUp();
    host->ScrollPoint(long(v.x() + b), long(v.y() + a));
}

void BmView::ZoomByWheel(double delta)
{
    const int direction = BmWheelZoomDirection(delta);
    const XpSharedPtr<BfDocument> document = Document();
    IBfViewDocumentControl* control = BfGetViewDocumentControl();
    if (direction == 0 || !document || !control) return;
    // A negative direction zooms in. Qt reports a wheel turned away from the user as positive,
    // which is why wheelEvent passes its delta with the sign reversed.
    if (direction < 0)
        control->ZoomIn(document);
    else
        control->ZoomOut(document);
}

void BmView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_bFrameSetted = true;
    m_frame = QImage();  // another zoom: nothing drawn so far stands
    PlaceGlSurface();
}

void BmView::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    m_bFrameSetted = true;
    PlaceGlSurface();
}

// ---------------------------------------------------------------- drawing

void BmView::paintEvent(QPaintEvent* event)
{
    if (m_glSurface) {
        // The surface draws; the view only keeps it over the part that shows.
        PlaceGlSurface();
        return;
    }
    QPainter painter(this);
    PaintContent(painter, event->rect());
}

void BmView::PlaceGlSurface()
{
    if (m_glSurface) m_glSurface->Place(VisibleViewRect());
}

void BmView::PaintContent(QPainter& painter, const QRect& dirty)
{
    // Taken back at the start of each paint and given again only on the last line, so a paint that
    // returns early leaves the screen barred from GrabScreenCache.
    m_grabPermission.store(false);
    if (!m_bFrameSetted || dirty.isEmpty()) return;
    if (m_pViewImage->GetImageIndex() == 1 && !m_pViewImage->IsTwoPane()) return;

    // A snapshot of the edit-view cache stands in for the live picture.
    {
        std::unique_lock<std::mutex> lock(m_lockImage);
        if (!m_cacheImage.isNull()) {
            const QRectF v = VisibleRectYUp();
            // Positive when the visible part and the snapshot are both wide or both tall. For a
            // part of 800 x 600 and a snapshot of 300 x 400 it is 200 * -100 = -20000: the
            // snapshot predates a turn and is not drawn. The live picture is not drawn either, as
            // the return below applies to both cases.
            const double orientation = (v.width() - v.height()) * double(m_cacheImage.width() - m_cacheImage.height());
            if (orientation >= 0)
                painter.drawImage(KitFromYUp(v, qreal(height())), m_cacheImage, QRectF(m_cacheImage.rect()));
            return;
        }
    }

    const XpSharedPtr<BfDocument> document = Document();
    if (document) {
        if (!document->IsValid() || !document->IsImageAvailable()) return;
        if (document->IsRotated()) {
            // Turned and not yet redrawn: the old picture stands the wrong way.
            std::lock_guard<std::mutex> lock(m_lockImage);
            // Stays empty until the next update clears the rotated mark and stores the turned
            // picture.
            m_mainImage.reset();
            m_frame = QImage();
            return;
        }
    }
    std::lock_guard<std::recursive_mutex> drawing(m_criticalSectionForDrawing);
    if (document) {
        const QRect visible = VisibleViewRect();
        // False means that the render lock was busy. The timer then asks for another paint, and
        // until that one succeeds the frame drawn earlier is shown below.
        if (!RefreshFrame(dirty.intersected(visible), visible)) m_retry->Start(kRetryMs);
        if (!m_frame.isNull()) {
            painter.save();
            // The frame is copied as it is, with no blending: DrawPictureLocked writes opaque
            // pixels, so there is nothing to mix with what lies beneath.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(m_frameRect.topLeft(), m_frame);
            painter.restore();
        }
    }

    if (m_drawRubberBand) {
        // Both corners are kept in window coordinates and converted at each paint, since the view
        // itself may move inside the window between two paints.
        const QPointF a = mapFrom(window(), m_dragPoint);
        const QPointF b = mapFrom(window(), m_currentPoint);
        DrawRubberBand(&painter, QRectF(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(b.x() - a.x()),
                                        std::abs(b.y() - a.y())));
    } else if (const XpRectTemplate<long> selection = m_pViewImage->GetSelectionRect(); !selection.IsEmpty()) {
        DrawRubberBand(&painter, QRectF(selection.left, selection.top, selection.Width(), selection.Height()));
    }
    // Only a paint that got this far with a completed rendering shows the finished picture.
    if (m_renderComplete.load()) m_grabPermission.store(true);
}

// Brings m_frame, a picture as large as the visible part, up to date and draws as little as
// possible for it. Only a busy render lock gives false; having nothing to draw counts as success,
// since trying again would not help.
bool BmView::RefreshFrame(const QRect& dirty, const QRect& visible)
{
    const XpSharedPtr<BfDocument> document = Document();
    if (!document || visible.isEmpty()) return true;
    // The tiles of a running development are copied in under the render
    // lock, and the document holds it for longer work too (histograms, the
    // preview enlarged). The main thread does not wait for it: while it is
    // busy the last picture drawn stands and the view tries again shortly.
    XpCriticalSection* render = document->GetRenderLock();
    if (render->TryLock() != 0) return false;
    QRegion region(dirty);
    // A new size starts a new frame, and all of it is drawn. When neither size nor position has
    // changed, only the dirty part is.
    if (m_frame.size() != visible.size()) {
        m_frame = QImage(visible.size(), QImage::Format_ARGB32_Premultiplied);
        m_frameRect = visible;
        region = QRegion(visible);
    } else if (m_frameRect != visible) {
        // Scrolled: what was drawn moves along inside the same picture and
        // only the uncovered part is new. No second picture: its fresh pages
        // would cost more on the first scroll than drawing the whole view.
        const QRect kept = m_frameRect.intersected(visible);
        if (!kept.isEmpty()) ShiftFrame(kept, m_frameRect.topLeft(), visible.topLeft());
        // Scrolling a part of 800 x 600 from y = 0 to y = 50 keeps 800 x 550 and leaves the 50
        // rows from 600 to 649 to draw, besides whatever was dirty.
        region = QRegion(visible).subtracted(QRegion(kept)).united(QRegion(dirty));
        m_frameRect = visible;
    }
    DrawPictureLocked(&m_frame, visible.topLeft(), region);
    render->Unlock();
    return true;
}

// Moves the kept part, given in view coordinates, from its place under the old origin to its place
// under the new one. With the origin going from y = 0 to y = 50, view row 50 moves from frame row
// 50 to frame row 0. Both images of the part must lie inside the frame, which holds because it is
// the overlap of the old and new rectangles.
void BmView::ShiftFrame(const QRect& kept, const QPoint& from, const QPoint& to)
{
    const qsizetype bytes = qsizetype(kept.width()) * 4;
    const int rows = kept.height();
    // Rows are moved in the order that never overwrites one still to move.
    const bool upwards = to.y() >= from.y();
    for (int i = 0; i < rows; ++i) {
        const int y = kept.top() + (upwards ? i : rows - 1 - i);
        // Taken before the source pointer on purpose: scanLine may give the image a buffer of its
        // own, and a pointer fetched earlier would then refer to the old one.
        uchar* target = m_frame.scanLine(y - to.y()) + qsizetype(kept.left() - to.x()) * 4;
        const uchar* source = m_frame.constScanLine(y - from.y()) + qsizetype(kept.left() - from.x()) * 4;
        // On a purely horizontal scroll the source and target overlap within one row, which memcpy
        // does not allow.
        std::memmove(target, source, size_t(bytes));
    }
}

void BmView::DrawPicture(QImage* target, const QPoint& origin)
{
    const XpSharedPtr<BfDocument> document = Document();
    if (!document) return;
    // Waits for the lock, unlike RefreshFrame: a snapshot is taken once, with no later paint to
    // make up for a missed one.
    XpSingleLock render(document->GetRenderLock());
    DrawPictureLocked(target, origin, QRegion(QRect(origin, target->size())));
}

// The caller must hold the document's render lock, because the pixels are read straight from the
// pixmap's memory. The origin is the point of the view that falls on the target's first pixel, and
// the region is in view coordinates too. When something is missing the target stays as it was.
void BmView::DrawPictureLocked(QImage* target, const QPoint& origin, const QRegion& region)
{
    XpSharedPtr<BfPixmap> pixmap;
    {
        std::lock_guard<std::mutex> lock(m_lockImage);
        // The copy of the shared pointer keeps the pixmap alive if ProcessImage stores another
        // meanwhile, and the lock need not be held during the drawing.
        pixmap = m_mainImage;
    }
    const XpSharedPtr<BfDocument> document = Document();
    BfImage* image = document ? document->GetImage(m_pViewImage->GetImageIndex()) : nullptr;
    if (!pixmap || !image || target->format() != QImage::Format_ARGB32_Premultiplied) return;
    const QImage pixels = WrapDisplayPixels(pixmap->GetPixmapBase());
    if (pixels.isNull() || width() <= 0 || height() <= 0) return;
    const XpRectTemplate<long> r = image->GetRotatedRect(bfPixmapTypeDisplay, pixmap->GetResolution());
    const long p = pixmap->GetHeight();
    // Worked out for the whole view, not for the part being drawn. A given view pixel therefore
    // comes from the same source pixel whichever part it is drawn with, and strips added while
    // scrolling join the rest without a seam.
    const BmSourceRect source = BmDrawSourceRect(r, p, 0, 0, width(), height());
    if (!source.drawable) return;
    // The formula counts rows from the bottom; the pixel map's rows run from
    // the top.
    const long fromX = source.x, fromY = p - source.y - source.height;
    const double sx = double(source.width) / double(width()), sy = double(source.height) / double(height());
    // Nearest pixel, sampled at each view pixel's centre; drawn here rather
    // than by Qt, whose scaled drawing of this pixel layout converts the
    // whole source first.
    const QRect bounds = rect();
    std::vector<int> columns;
    for (const QRect& part : region) {
        const QRect area = part.intersected(bounds).intersected(QRect(origin, target->size()));
        if (area.isEmpty()) continue;
        // The source column of each target column is the same for every row of the part, so it is
        // worked out once here and looked up in the inner loop.
        columns.resize(size_t(area.width()));
        for (int i = 0; i < area.width(); ++i)
            columns[size_t(i)] = int(std::clamp<long>(fromX + long((area.x() + i + 0.5) * sx), 0, pixels.width() - 1));
        for (int y = area.top(); y <= area.bottom(); ++y) {
            // At two source rows per view row, view row 10 reads row fromY + long(10.5 * 2) =
            // fromY + 21. The clamp keeps rounding at the edges from reaching outside the pixel
            // map.
            const long row = std::clamp<long>(fromY + long((y + 0.5) * sy), 0, pixels.height() - 1);
            const uchar* from = pixels.constScanLine(int(row));
            // Points at the area's first column inside the target, so that index 0 here goes with
            // index 0 of the column table.
            auto* to = reinterpret_cast<QRgb*>(target->scanLine(y - origin.y())) + (area.x() - origin.x());
            for (int i = 0; i < area.width(); ++i) {
                const uchar* px = from + columns[size_t(i)] * 4;
                // The source bytes are in the order red, green, blue; qRgb sets alpha to 255 and
                // the fourth source byte is not used.
                to[i] = qRgb(px[0], px[1], px[2]);
            }
        }
    }
}

void BmView::DrawRubberBand(QPainter* painter, const QRectF& band)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setBrush(Qt::NoBrush);
    // Black dashes four long come first, then white ones shifted by four, which fill the gaps
    // exactly. The line shows on dark and light pictures, and adding m_patternPhase to both
    // offsets keeps them from overlapping.
    for (int pass = 0; pass < 2; ++pass) {
        QPen pen(pass == 0 ? Qt::black : Qt::white, 1.0);
        pen.setDashPattern({4, 4});
        pen.setDashOffset(m_patternPhase + (pass == 0 ? 0 : 4));
        painter->setPen(pen);
        painter->drawRect(band);
    }
    painter->restore();
}

// ---------------------------------------------------------------- mouse

QPointF BmView::WindowPointYUp(const QPointF& windowPoint) const
{
    return KitToYUp(windowPoint, qreal(window()->height()));
}

void BmView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The snapshot would hide the live picture that the user is about to work on.
    ResetCacheImage();
    // Kept in window coordinates because a hand drag moves the view under the pointer; a point in
    // view coordinates would shift along with it.
    m_dragPoint = m_currentPoint = mapTo(window(), event->position());
    m_drag = true;
    m_drawRubberBand = false;
    const XpSharedPtr<BfDocument> document = Document();
    const int32_t pick = document && document->GetViewSettings() ? document->GetViewSettings()->GetPickMode() : 0;
    switch (BmPressFor(pick, CurrentTool())) {
    case BmPress::RubberBand: m_drawRubberBand = true; break;
    case BmPress::Hand:
        m_handDrag = true;
        // Each move of the hand is reckoned from this rectangle and the first press, not from the
        // previous move, so rounding does not add up over a long drag.
        m_handStartVisible = VisibleRectYUp();
        setCursor(BmCursorShape(kBmCursorHandClose));
        break;
    default: break;
    }
}

void BmView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF viewPoint = event->position();
    if (m_drag && m_handDrag) {
        const XpSharedPtr<BfDocument> document = Document();
        // The view is scrolled at each step, so what the cache holds for this document's view no
        // longer fits.
        if (BfEditViewCacheManager* cache = EditViewCache(); cache && document)
            cache->InvalidateView(document->GetDocumentPath());
        setCursor(BmCursorShape(kBmCursorHandClose));
        const QPointF start = WindowPointYUp(m_dragPoint);
        const QPointF p = WindowPointYUp(mapTo(window(), viewPoint));
        const QRectF v = m_handStartVisible;
        const BmScrollPoint point = BmHandScroll(start.x(), start.y(), p.x(), p.y(), v.x(), v.y(), v.width(),
                                                 v.height(), width(), height());
        // The view sits at its container's origin in every direction it
        // scrolls in, so its points are the container's there.
        if (MainImageView* host = EnclosingScrollView()) host->ScrollPoint(point.x, point.y);
        return;
    }
    const QPoint qtPoint = viewPoint.toPoint();
    if (m_drag) {
        // A snapshot may have been put up since the press, so it is dropped on each move as well.
        ResetCacheImage();
        setCursor(BmCursorShape(m_cursor));
        m_currentPoint = mapTo(window(), viewPoint);
        if (m_drawRubberBand) update();
        m_pViewImage->NotifyMousePoint(XpPointTemplate<long>(qtPoint.x(), qtPoint.y()));
        return;
    }
    // The view can reach beyond its viewport, so a point inside the widget may still be out of
    // sight; such a point is reported as being off the picture.
    const QRectF visible = KitFromYUp(VisibleRectYUp(), qreal(height()));
    if (visible.contains(viewPoint))
        m_pViewImage->NotifyMousePoint(XpPointTemplate<long>(qtPoint.x(), qtPoint.y()));
    else
        m_pViewImage->NotifyMouseMoved();
}

void BmView::leaveEvent(QEvent* event)
{
    // During a drag the pointer may leave and return, and mouseMoveEvent goes on reporting its
    // position.
    if (!m_drag) m_pViewImage->NotifyMouseMoved();
    QWidget::leaveEvent(event);
}

void BmView::mouseReleaseEvent(QMouseEvent* event)
{
    // A release whose press did not start a drag here is not ours to act on.
    if (event->button() != Qt::LeftButton || !m_drag) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // The flags are copied and cleared before anything is done, because UpdateCursor reads m_drag
    // and would otherwise still choose the cursor of a drag.
    const bool hadBand = m_drawRubberBand;
    const bool hand = m_handDrag;
    m_drag = false;
    m_handDrag = false;
    m_drawRubberBand = false;
    // A hand drag has done its work while moving; returning here keeps its release from being
    // taken for a pick, a selection or a zoom.
    if (hand) {
        setCursor(BmCursorShape(m_cursor));
        UpdateCursor();
        return;
    }
    // The pixels under the pointer, as rows counted from the bottom.
    const QPoint start = KitPixelToYUp(mapFrom(window(), m_dragPoint).toPoint(), height());
    const QPoint end = KitPixelToYUp(event->position().toPoint(), height());
    const XpRectTemplate<long> r = BmDragRect(start.x(), start.y(), end.x(), end.y(), height());
    const XpSharedPtr<BfDocument> document = Document();
    const int32_t pick = document && document->GetViewSettings() ? document->GetViewSettings()->GetPickMode() : 0;
    switch (BmReleaseFor(pick, CurrentTool(), r)) {
    case BmRelease::PickArea: m_pViewImage->PickArea(r); break;
    case BmRelease::PickPoint:
        // end counts rows from the bottom, and this turns them back to counting from the top: in a
        // view 400 high, 400 - 1 - 369 gives row 30.
        m_pViewImage->PickPoint(XpPointTemplate<long>(end.x(), height() - 1 - end.y()));
        break;
    case BmRelease::SelectArea: m_pViewImage->SelectArea(r); break;
    case BmRelease::UnselectArea: m_pViewImage->UnselectArea(); break;
    case BmRelease::ZoomRect:
        // Alt counts as it is when the button is released, not when it was pressed.
        m_pViewImage->ZoomRect(r, !(event->modifiers() & Qt::AltModifier));
        if (BmApplication* application = BmApp()) application->CheckCommandUI(this);
        break;
    case BmRelease::None: break;
    }
    // Removes the band from the screen even when the release led to no action.
    if (hadBand) update();
}

void BmView::wheelEvent(QWheelEvent* event)
{
    ResetCacheImage();
    if (event->modifiers() & Qt::ControlModifier) {
        // Turning the wheel away from the user zooms in.
        ZoomByWheel(-double(event->angleDelta().y()));
        event->accept();
    } else {
        event->ignore();  // the scroll host scrolls
    }
    UpdateCursor();
}

void BmView::keyPressEvent(QKeyEvent* event)
{
    // Pressing or releasing Alt can change the cursor with the pointer at rest. The event is then
    // ignored, so that it reaches the parent widgets.
    UpdateCursor();
    event->ignore();
}

void BmView::keyReleaseEvent(QKeyEvent* event)
{
    UpdateCursor();
    event->ignore();
}

// ---------------------------------------------------------------- cursor

void BmView::UpdateCursor()
{
    // Without a document or its settings the pick mode is 0 and neither zoom direction is open;
    // BmCursorFor decides from this state alone.
    BmCursorState state;
    const XpSharedPtr<BfDocument> document = Document();
    const BfViewSettings* settings = document ? document->GetViewSettings() : nullptr;
    state.pickMode = settings ? settings->GetPickMode() : 0;
    state.tool = CurrentTool();
    // The keyboard is asked directly because many callers, such as a notification, have no event
    // to read the modifiers from.
    state.option = QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier;
    state.document = settings != nullptr;
    state.canZoomIn = settings && settings->CanZoomIn();
    state.canZoomOut = settings && settings->CanZoomOut();
    state.dragging = m_drag;
    SetCursorIndex(BmCursorFor(state));
}

void BmView::SetCursorIndex(int index)
{
    // Each call of BmCursorShape draws the picture anew, so an unchanged index stops here.
    if (index == m_cursor) return;
    m_cursor = index;
    ResetCursorRects();
}

void BmView::ResetCursorRects()
{
    const auto* navigator = static_cast<const NavigatorView*>(m_navigatorView.data());
    const bool navigatorDragging = navigator && navigator->isDragging();
    // While the navigator is being dragged the closed hand takes the place of the chosen cursor,
    // and m_cursor keeps that choice for later. A negative index is raised to 0 before it is used
    // with the cursor table.
    setCursor(BmCursorShape(navigatorDragging ? kBmCursorHandClose : std::max(m_cursor, 0)));
}

// ---------------------------------------------------------------- edit-view cache

XpSharedPtr<BfPixmap> BmView::MainImage() const
{
    std::lock_guard<std::mutex> lock(m_lockImage);
    return m_mainImage;
}

bool BmView::GetViewNeedCache() const
{
    std::lock_guard<std::mutex> lock(m_lockImage);
    return !m_cacheImage.isNull();
}

// Main thread only, as it may call update(). The repaint is asked for after the lock is released,
// and only if there was a snapshot to take away.
void BmView::ResetCacheImage()
{
    bool had = false;
    {
        std::lock_guard<std::mutex> lock(m_lockImage);
        had = !m_cacheImage.isNull();
        m_cacheImage = QImage();
    }
    if (had) update();
}

// Gives the cache a copy of the visible part and how far its rendering has come. On every early
// return *out and *progress are left untouched.
void BmView::GrabScreenCache(XpSharedPtr<XpPixmapBase>* out, double* progress)
{
    if (!out || !progress || !m_renderComplete.load()) return;
    IBfViewDocumentControl* control = BfGetViewDocumentControl();
    const XpSharedPtr<BfDocument> current = control ? control->GetCurrentDocument() : XpSharedPtr<BfDocument>();
    const bool raw = current && current->GetDocumentType() == 1;
    // A document of type 1 needs only a completed rendering; the others must also have been
    // painted since, which PaintContent records in m_grabPermission.
    if (!raw && !m_grabPermission.load()) return;
    ResetCacheImage();
    const QRectF v = KitFromYUp(VisibleRectYUp(), qreal(height()));
    const int w = int(v.width()), h = int(v.height());
    if (w <= 0 || h <= 0) return;
    // The visible part as it is drawn now.
    QImage shot(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and DrawPicture may leave some or all of them
    // unwritten; those come out black.
    shot.fill(Qt::black);
    {
        // The locks are taken in the same order as when painting: this one, then the render lock,
        // then m_lockImage for a moment. Another order here could bring two threads to a
        // standstill.
        std::lock_guard<std::recursive_mutex> drawing(m_criticalSectionForDrawing);
        DrawPicture(&shot, v.topLeft().toPoint());
    }
    // The frame format holds a pixel as one 32-bit value, while the pixmap wants its bytes as red,
    // green, blue, alpha, so the rows can only be copied after this.
    shot = std::move(shot).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    auto* pixmap = new XpPixmapRGBA8();
    if (pixmap->Create(w, h) != kXpPixmapOk) {
        // No shared pointer owns the pixmap yet, so it has to be deleted by hand on this path.
        delete pixmap;
        return;
    }
    const XpPlaneBase* plane = pixmap->GetPlane(0);
    // Copied row by row because a row of the plane may be longer than the four bytes a pixel that
    // the picture itself needs.
    for (int y = 0; y < h; ++y)
        std::memcpy(plane->data + size_t(y) * size_t(plane->GetRowBytes()), shot.constScanLine(y), size_t(w) * 4);
    *out = XpSharedPtr<XpPixmapBase>(pixmap);
    *progress = current ? current->GetRenderProgress() : 0.0;
}

void BmView::RedrawEditCache()
{
    IBfViewDocumentControl* control = BfGetViewDocumentControl();
    const XpSharedPtr<BfDocument> current = control ? control->GetCurrentDocument() : XpSharedPtr<BfDocument>();
    XpSharedPtr<BfPixmap> cached;
    if (!current || !current->GetScreenCache(&cached) || !cached || !cached->GetPixmapBase()) return;
    // copy() gives the snapshot memory of its own, so it does not depend on the cached pixmap
    // afterwards. If the pixels could not be wrapped the copy is null, which PaintContent takes as
    // having no snapshot.
    QImage copy = WrapDisplayPixels(cached->GetPixmapBase()).copy();
    {
        std::lock_guard<std::mutex> lock(m_lockImage);
        m_cacheImage = std::move(copy);
    }
    update();
}
