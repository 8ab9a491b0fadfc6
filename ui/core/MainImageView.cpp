/*
 * Hosts a BmView inside a plain container widget and keeps it informed: scrolling updates its
 * visible rectangle, resizing centres it again, and Ctrl-wheel zooms it. Scroll positions come in
 * and go out y-up, while the Qt bars count from the top, so both directions convert with the
 * container and viewport heights.
 */
#include "ui/core/MainImageView.h"

#include <QtGui/QWheelEvent>
#include <QtWidgets/QScrollBar>

#include "ui/kit/KitScrollers.h"
#include "ui/core/BmView.h"
#include "ui/core/ImageViewRules.h"

namespace {

constexpr int kPanelInsetRight = 20;
constexpr int kPanelInsetTop = 4;

}  // namespace

MainImageView::MainImageView(QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    KitUseFlatScrollers(this);
    // The container keeps the size it is given instead of being stretched to the viewport, which
    // is what makes scrolling possible.
    setWidgetResizable(false);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, QColor::fromRgbF(0.99f, 0.985f, 0.985f, 1.0f));
    setPalette(ground);
    setAutoFillBackground(true);
    viewport()->setPalette(ground);
    viewport()->setAutoFillBackground(true);
    auto* container = new QWidget();
    container->setPalette(ground);
    container->setAutoFillBackground(true);
    m_view = new BmView(container);
    setWidget(container);
}

MainImageView::~MainImageView() = default;

QSize MainImageView::ContentSizeWithScrollers() const
{
    return QSize(width() - int(kBmScrollerWidth), height() - int(kBmScrollerWidth));
}

void MainImageView::ScrollPoint(long x, long yUp)
{
    const QWidget* container = widget();
    if (!container) return;
    horizontalScrollBar()->setValue(int(x));
    // With a container 500 high and a viewport of 385, yUp 0 sets the bar to 115, its lowest
    // position.
    verticalScrollBar()->setValue(int(long(container->height()) - yUp - long(viewport()->height())));
}

QPoint MainImageView::VisibleOrigin() const
{
    const QWidget* container = widget();
    if (!container) return {};
    const int top = verticalScrollBar()->value();
    return QPoint(horizontalScrollBar()->value(), container->height() - top - viewport()->height());
}

void MainImageView::SetCornerPanel(QWidget* panel)
{
    m_panel = panel;
    if (!panel) return;
    // Qt hides a widget when its parent changes, so the caller has to show the panel afterwards.
    panel->setParent(this);
    PlaceCornerPanel();
}

void MainImageView::PlaceCornerPanel()
{
    if (!m_panel) return;
    m_panel->move(width() - m_panel->width() - kPanelInsetRight, kPanelInsetTop);
    m_panel->raise();  // over the viewport
}

void MainImageView::scrollContentsBy(int dx, int dy)
{
    QScrollArea::scrollContentsBy(dx, dy);
    if (m_view) m_view->UpdateVisibleRect();
}

void MainImageView::wheelEvent(QWheelEvent* event)
{
    if (m_view && (event->modifiers() & Qt::ControlModifier))
        m_view->ZoomByWheel(-double(event->angleDelta().y()));
    QScrollArea::wheelEvent(event);
}

void MainImageView::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    // The base class goes first, so the view is centred against the new viewport.
    if (m_view) m_view->SetCenteredView();
    PlaceCornerPanel();
}
