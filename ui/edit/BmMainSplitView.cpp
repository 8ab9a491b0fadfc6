/*
 * Assembles the side bar and divides its height between the palette stack and the version panel.
 * BmBuildEditSideBar creates the pieces and puts them inside each other, but leaves calling
 * Initialize on the split view and the stack to others. Once initialized, the split view
 * recomputes both panes whenever the version panel's resize handler runs: UpdateVersionPane sets
 * the panel's height limits first, then the sizes. The other classes here give the bar its flat
 * grey look.
 */
#include "ui/edit/BmMainSplitView.h"

#include <QtGui/QPainter>
#include <QtWidgets/QVBoxLayout>

#include "ui/edit/BmEditPanelView.h"
#include "ui/edit/versions/BmVersionPanelView.h"
#include "ui/kit/KitImages.h"

namespace {

QColor Rgb(double r, double g, double b) { return QColor::fromRgbF(r, g, b, 1.0); }

// The divider: the whole split view's grey under a centred grip.
class DividerHandle : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Rgb(0.9, 0.9, 0.9));
        const QString name = QStringLiteral("drag_dot");
        if (KitHasNamedImage(name)) {
            const QPixmap dot = KitNamedImage(name);
            painter.drawPixmap((width() - dot.width()) / 2, (height() - dot.height()) / 2, dot);
            return;
        }
        // Without a picture of its own the grip is three dots.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Rgb(0.45, 0.45, 0.45));
        const QPointF c = QRectF(rect()).center();
        // The centres lie 5 left of the middle, on it and 5 right of it; with a radius of 1.2 the
        // grip is 12.4 wide.
        for (int k = -1; k <= 1; ++k) painter.drawEllipse(c + QPointF(5.0 * k, 0), 1.2, 1.2);
    }
};

}  // namespace

// ------------------------------------------------------------- split view

BmMainSplitView::BmMainSplitView(QWidget* parent) : QSplitter(Qt::Vertical, parent)
{
    setChildrenCollapsible(false);
    setHandleWidth(6);
}

// QSplitter calls this as panes are added, after the constructor has finished, so the override is
// in force.
QSplitterHandle* BmMainSplitView::createHandle() { return new DividerHandle(orientation(), this); }

void BmMainSplitView::SetPanes(QWidget* stackPane, BmVersionPanelView* versionPanel)
{
    m_stackPane = stackPane;
    m_versionPanel = versionPanel;
    // The order of adding fixes the indexes, stack 0 and version panel 1, which the stretch
    // factors and the list given to setSizes depend on.
    addWidget(stackPane);
    addWidget(versionPanel);
    // Window resizes go to the stack; the version panel keeps its height.
    setStretchFactor(0, 1);
    setStretchFactor(1, 0);
}

// Needs SetPanes first; without a version panel no handler is set.
void BmMainSplitView::Initialize()
{
    if (!m_versionPanel) return;
    m_versionPanel->SetResizeHandler([this] { UpdateVersionPane(); });
    UpdateVersionPane();
}

bool BmMainSplitView::isVersionClose() const
{
    const BmWidgetView* frame = m_versionPanel ? m_versionPanel->versionView() : nullptr;
    return !frame || frame->isClose();
}

void BmMainSplitView::UpdateVersionPane()
{
    if (!m_stackPane || !m_versionPanel) return;
    const bool collapsed = isVersionClose();
    const int divider = handleWidth();
    const auto* scroll = qobject_cast<const QScrollArea*>(m_stackPane);
    const auto* stack = scroll ? dynamic_cast<const BmEditPanelView*>(scroll->widget()) : nullptr;
    // FramesHeight goes in rather than the stack's own height, because the stack is stretched to
    // fill its visible area and so does not tell how much the frames need.
    const int versionHeight = BmVersionPanelHeight(m_versionPanel->height(), collapsed, height(), divider,
                                                   stack ? stack->FramesHeight() : 0);
    if (collapsed) {
        // The divider cannot move.
        m_versionPanel->setMinimumHeight(kBmVersionPanelCollapsed);
        m_versionPanel->setMaximumHeight(kBmVersionPanelCollapsed);
    } else {
        m_versionPanel->setMinimumHeight(kBmVersionPanelMinimum);
        // Lifts the cap set while collapsed; with it in place the divider could not be dragged up.
        m_versionPanel->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    const BmSplitPanes panes = BmResizeSplitPanes(height(), divider, versionHeight);
    setSizes({std::max(0, panes.stackHeight), panes.versionHeight});
}

// ------------------------------------------------------------- scroll view

BmEditScrollView::BmEditScrollView(QWidget* parent) : QScrollArea(parent)
{
    setVerticalScrollBar(new BmScroller(this));
    // ResizeFrames gives the stack the viewport's width, so there is nothing to scroll sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
}

// ----------------------------------------------------------------- scroller

BmScroller::BmScroller(QWidget* parent) : QScrollBar(Qt::Vertical, parent) { setFixedWidth(15); }

QColor BmScroller::SlotColour() { return Rgb(0.99, 0.985, 0.985); }

void BmScroller::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), SlotColour());
}

// ------------------------------------------------------------- side panel

BmSidePanelView::BmSidePanelView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sidePanelView"));
    setAutoFillBackground(true);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, Rgb(0.9, 0.9, 0.9));
    setPalette(ground);
}

void BmSidePanelView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Reaches past the top and bottom, so only the side edges show.
    QRectF frame(0, -10, width(), height() + 20);
    const struct {
        double inset;
        QColor colour;
    } lines[] = {{0.0, Rgb(1, 1, 1)},
                 {1.5, Rgb(0.62, 0.62, 0.60)},
                 {1.5, Rgb(0.644, 0.644, 0.625)},
                 {1.0, Rgb(0.82, 0.82, 0.80)}};
    for (const auto& line : lines) {
        // The insets add up to 0, 1.5, 3 and 4, so the left lines run at x 0.5, 2, 3.5 and 4.5.
        // The innermost top line is at y -5.5, still outside the widget.
        frame.adjust(line.inset, line.inset, -line.inset, -line.inset);
        painter.setPen(QPen(line.colour, 1));
        painter.drawRect(frame.adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

// ---------------------------------------------------------------- builder

BmEditSideBar BmBuildEditSideBar(QWidget* parent)
{
    BmEditSideBar bar;
    bar.side = new BmSidePanelView(parent);
    // Room for the 310-point palette frames and the stack's scroll bar.
    bar.side->setFixedWidth(333);
    auto* layout = new QVBoxLayout(bar.side);
    // Of the 333 points the margins leave 325: the 310 of a wide frame plus the 15 of BmScroller.
    layout->setContentsMargins(4, 0, 4, 0);
    bar.split = new BmMainSplitView(bar.side);
    bar.split->setObjectName(QStringLiteral("sideSplitView"));
    bar.scroll = new BmEditScrollView();
    bar.scroll->setObjectName(QStringLiteral("editPanelView"));
    bar.stack = new BmEditPanelView();
    bar.stack->resize(310, 100);
    // widgetResizable stays off, so the scroll area leaves the stack's size to ResizeFrames.
    bar.scroll->setWidget(bar.stack);
    bar.versions = new BmVersionPanelView();
    bar.versions->setObjectName(QStringLiteral("versionPanelView"));
    bar.split->SetPanes(bar.scroll, bar.versions);
    layout->addWidget(bar.split);
    // The struct owns nothing: the other pieces hang below side in Qt's parent tree and are
    // deleted with it.
    return bar;
}
