/*
 * Shows a small picture with a frame over its visible part, and turns drags of that frame into a
 * new visible area. Updates from the plug reach UpdateUI, which copies the navigator's pixmap into
 * m_image and schedules the painting. The mouse handlers go the other way, from view coordinates
 * through the drag helpers to SetVisibleRect. Painting and dragging share m_rtImage, the picture's
 * place in the view, which must match the widget's current size. Initialize has to run before
 * anything is drawn or dragged.
 */
#include "ui/core/NavigatorView.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include <cmath>

#include "document/document/BfDocument.h"
#include "document/image/BfViewSettings.h"
#include "document/view/BfViewNavigator.h"
#include "framework/app/BfApplication.h"
#include "platform/sync/XpLock.h"
#include "ui/kit/KitGeometry.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitPixmapImage.h"
#include "ui/kit/KitPlug.h"
#include "ui/core/BmView.h"

namespace {

constexpr int32_t kEditMode = 3;
constexpr int32_t kZoomModeFit = 1;

// The order matters: the view mode is asked for only once the application exists.
bool InEditMode() { return BfIsApplicationCreated() && BfGetViewMode() == kEditMode; }

}  // namespace

NavigatorView::NavigatorView(QWidget* parent) : QWidget(parent)
{
    KitCheckMainThread("NavigatorView");
    // Qt sends moves without a pressed button only with tracking on, and mouseMoveEvent handles
    // hovering too.
    setMouseTracking(true);
}

NavigatorView::~NavigatorView()
{
    // The plug goes first, so that its update handler cannot run on a navigator already released.
    m_plug.reset();
    if (m_pViewNavigator) m_pViewNavigator->DetachAndRelease();
}

void NavigatorView::Initialize()
{
    // A second call would overwrite the raw navigator pointer, and the first navigator would never
    // be released.
    if (m_initialized) return;
    m_pViewNavigator = new BfViewNavigator();
    KitPlug::Handlers handlers;
    // The navigator takes nothing from notifications; it redraws on updates.
    handlers.take = [](const BfNotification&) { return false; };
    handlers.onUpdate = [this] { UpdateUI(); };
    m_plug = std::make_unique<KitPlug>(this, std::move(handlers));
    m_plug->Attach(m_pViewNavigator);
    m_initialized = true;
    m_bDrawing = false;
}

void NavigatorView::SetPanel(QWidget* panel, IBmNavigatorPanel* status)
{
    m_panel = panel;
    m_status = status;
}

bool NavigatorView::isFull() const
{
    // With no navigator there is nothing outside the view, so the picture counts as wholly
    // visible.
    if (!m_pViewNavigator) return true;
    return BmNavigatorIsFull(m_pViewNavigator->GetImageRect(), m_pViewNavigator->GetVisibleRect());
}

BmRectF NavigatorView::calcFrameRect() const
{
    if (!m_pViewNavigator) return {};
    return BmNavigatorFrameRect(m_rtImage, m_pViewNavigator->GetImageRect(), m_pViewNavigator->GetVisibleRect());
}

XpRectTemplate<long> NavigatorView::calcVisibleRect(const XpRectTemplate<long>& frame) const
{
    const XpRectTemplate<long> image = m_pViewNavigator ? m_pViewNavigator->GetImageRect() : XpRectTemplate<long>();
    const XpRectTemplate<long> visible =
        m_pViewNavigator ? m_pViewNavigator->GetVisibleRect() : XpRectTemplate<long>();
    return BmNavigatorVisibleRect(frame, m_rtImage, height(), image, visible, m_pViewNavigator != nullptr);
}

void NavigatorView::UpdateUI()
{
    if (!InEditMode() || !m_pViewNavigator) return;
    const XpSharedPtr<BfPixmap> pixmap = m_pViewNavigator->GetNavigatorPixmap();
    // m_image keeps its previous picture on this path; paintEvent tests the pixmap again and
    // returns before drawing it.
    if (!pixmap || !pixmap->GetPixmapBase()) {
        // Drawing tells the panel that there is nothing to show.
        update();
        return;
    }
    const XpSharedPtr<BfDocument> document = m_pViewNavigator->GetDocument<BfDocument>();
    {
        // Tiles are copied into the pixmap under the render lock.
        std::unique_ptr<XpSingleLock> render;
        // The lock ends with this block, so the panel is resized and told its status without
        // holding it. With no document there is no lock to take and the picture is copied all the
        // same.
        if (document) render = std::make_unique<XpSingleLock>(document->GetRenderLock());
        m_image = KitImageFromPixmap(*pixmap->GetPixmapBase());
    }
    if (!document) return;
    if (document->IsImageAvailable()) {
        // Sized here rather than while drawing: a resize inside a paint
        // would paint again.
        ResizePanel();
        show();
        update();
        // Also while the panel is hidden, where nothing is drawn.
        ReportStatus();
    } else {
        hide();
        if (m_status) m_status->SetDocumentStatus(false);
    }
}

void NavigatorView::ResizePanel()
{
    // The panel pointer clears itself when the widget is destroyed; the view then sizes itself
    // instead.
    QWidget* panel = m_panel ? m_panel.data() : this;
    const QRect old = KitFrame(panel);
    const BmRectF frame = BmNavigatorPanelFrame(m_pViewNavigator->GetImageRect(),
                                                {double(old.x()), double(old.y()), double(old.width()),
                                                 double(old.height())});
    const QRect next(int(std::lround(frame.x)), int(std::lround(frame.y)), int(std::lround(frame.width)),
                     int(std::lround(frame.height)));
    // Compared after rounding to whole units, so an update that leaves the proportions alone
    // causes no resize.
    if (next != old) KitSetFrame(panel, next);
}

void NavigatorView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Kept current here as well as in paintEvent, because a mouse press may need it before the
    // next paint.
    m_rtImage = BmNavigatorImageRect(width(), height());
}

void NavigatorView::paintEvent(QPaintEvent*)
{
    // The m_initialized test also guards the navigator, which is used below without a null check.
    // m_bDrawing stops a nested paint, so each way out from here on must clear it or the view
    // would stop drawing for good.
    if (m_bDrawing || !m_initialized) return;
    m_bDrawing = true;
    const XpSharedPtr<BfPixmap> pixmap = m_pViewNavigator->GetNavigatorPixmap();
    if (!pixmap || !pixmap->GetPixmapBase()) {
        if (m_status) m_status->SetDocumentStatus(false);
        m_bDrawing = false;
        return;
    }
    m_rtImage = BmNavigatorImageRect(width(), height());
    QPainter painter(this);
    painter.setPen(QPen(Qt::white, 2.0));
    painter.drawRect(QRectF(0, 0, width(), height()));
    const QRectF picture = KitFromYUp(QRectF(m_rtImage.x, m_rtImage.y, m_rtImage.width, m_rtImage.height), height());
    if (!m_image.isNull()) painter.drawImage(picture, m_image, QRectF(m_image.rect()));
    const BmRectF f = calcFrameRect();
    // Clipped to the picture, so the red frame cannot spill into the margin around it; if nothing
    // is left, no frame is drawn.
    const QRectF frame = KitFromYUp(QRectF(f.x, f.y, f.width, f.height), height()).intersected(picture);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(Qt::red, 1.0));
    painter.setBrush(Qt::NoBrush);
    if (!frame.isEmpty()) painter.drawRect(frame);
    ReportStatus();
    m_bDrawing = false;
}

void NavigatorView::ReportStatus()
{
    if (!m_status) return;
    const XpSharedPtr<BfDocument> document = m_pViewNavigator->GetDocument<BfDocument>();
    const BfViewSettings* settings = document ? document->GetViewSettings() : nullptr;
    const bool fit = settings && settings->GetZoomMode() == kZoomModeFit;
    // Fit mode reports "not zoomed" even when the rectangles say that part is hidden. With no
    // document or settings, isFull alone decides.
    m_status->SetZoomStatus(!(isFull() || fit));
    m_status->SetDocumentStatus(true);
}

QPointF NavigatorView::PointYUp(const QPointF& point) const { return KitToYUp(point, qreal(height())); }

void NavigatorView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pViewNavigator) return;
    // calcFrameRect answers with y growing upward, so the point is turned the same way before the
    // two are compared.
    const QPointF p = PointYUp(event->position());
    const BmRectF f = calcFrameRect();
    if (!QRectF(f.x, f.y, f.width, f.height).contains(p)) return;
    m_pViewNavigator->BeginDrag();
    m_drag = true;
    setCursor(Qt::ClosedHandCursor);
    // Each move is worked out from this start point and start frame, not from the previous move,
    // so rounding to whole coordinates does not add up during a long drag.
    m_ptStartDrag = p;
    m_rtStartDrag = f;
    if (m_bmView) m_bmView->ResetCursorRects();
}

void NavigatorView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_drag) {
        setCursor(Qt::OpenHandCursor);
        return;
    }
    setCursor(Qt::ClosedHandCursor);
    const QPointF p = PointYUp(event->position());
    const XpRectTemplate<long> frame = BmNavigatorDragFrame(p.x(), p.y(), m_ptStartDrag.x(), m_ptStartDrag.y(),
                                                            m_rtStartDrag, {0, 0, double(width()), double(height())});
    // No null check is needed: m_drag is set only by a press that found a navigator.
    m_pViewNavigator->SetVisibleRect(calcVisibleRect(frame));
    update();
}

void NavigatorView::EndDrag()
{
    // Both a release and leaving the view come here; the test keeps EndDrag on the navigator
    // paired with one BeginDrag.
    if (!m_drag) return;
    m_pViewNavigator->EndDrag();
    m_drag = false;
    setCursor(Qt::OpenHandCursor);
    if (m_bmView) m_bmView->ResetCursorRects();
}

void NavigatorView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) EndDrag();
}

void NavigatorView::enterEvent(QEnterEvent* event)
{
    setCursor(Qt::OpenHandCursor);
    QWidget::enterEvent(event);
}

void NavigatorView::leaveEvent(QEvent* event)
{
    // Ends the drag before the cursor is unset, since EndDrag sets the open hand, which would
    // otherwise stay on the widget.
    EndDrag();
    unsetCursor();
    if (m_bmView) m_bmView->ResetCursorRects();
    QWidget::leaveEvent(event);
}
