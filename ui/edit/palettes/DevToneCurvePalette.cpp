/*
 * Shows the tone curves over the histogram and lets the user pick a channel, drag points and reset
 * curves. ToneCurveView is both the widget and the host of its DevToneCurveEditor: Qt mouse events
 * go to the editor in normalised coordinates, and the editor calls back into the view, which
 * passes changes to the development view as named commands through the link. Neither class keeps a
 * curve of its own, so a repaint is enough to show a new state. The palette around it must be
 * initialised before the editor accepts input.
 */
#include "ui/edit/palettes/DevToneCurvePalette.h"

#include <QtCore/QEvent>
#include <QtCore/QSignalBlocker>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QPushButton>

#include "document/view/BfViewDevelopment.h"
#include "ui/edit/palettes/DevDevelopmentLink.h"
#include "ui/kit/KitBuilders.h"
#include "ui/kit/KitCommandUI.h"
#include "ui/kit/KitPixmapImage.h"
#include "ui/kit/KitTags.h"
#include "ui/core/BmView.h"
#include "ui/core/ImageViewRules.h"

using vexo_quenor::QnToneCurve;

namespace {

constexpr int kWidth = 296;
constexpr double kRadius = 3.75;
constexpr double kLineWidth = 1.25;
constexpr double kPathWidth = 0.5;
// Has to match the number stored with the Y entry of the channel popup.
constexpr int kLuminance = 3;

// Rounds an odd size up to the next even one: 297 becomes 298, 248 stays.
int EvenUp(int value) { return value + (value & 1); }

// The closed figure of an end indicator, in the drawing space (y up).
QPainterPath IndicatorPath(const DevClipIndicator& c, double w, double h)
{
    // Widths scale with w and heights with h. At 248 x 250 a size of 0.015 gives a triangle 3.75
    // high and 3.72 to each side of the bar; with y at 0.015 and length 0.97 the figure runs from
    // 0 through 3.75 and 246.25 to 250. The bar goes upwards, as in direction 3 of the hit box.
    const double px = c.x * w, py = c.y * h, sx = c.size * w, sy = c.size * h, l = c.length * h;
    QPainterPath path;
    path.moveTo(px, py);
    path.lineTo(px - sx, py - sy);
    path.lineTo(px + sx, py - sy);
    path.closeSubpath();
    path.moveTo(px, py);
    path.lineTo(px, py + l);
    path.moveTo(px, py + l);
    path.lineTo(px - sx, py + l + sy);
    path.lineTo(px + sx, py + l + sy);
    path.closeSubpath();
    return path;
}

}  // namespace

// ---------------------------------------------------------------- the editor

ToneCurveView::ToneCurveView(QWidget* parent) : QWidget(parent), m_editor(std::make_unique<DevToneCurveEditor>(static_cast<DevToneCurveHost&>(*this)))
{
    // Without tracking, Qt reports moves only while a button is held, and the editor could not
    // follow the hovering pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    m_editor->SetRedraw([this] { update(); });
}

ToneCurveView::~ToneCurveView() = default;

void ToneCurveView::Initialize(DevDevelopmentLink* development)
{
    m_development = development;
    if (BfViewDevelopment* view = View()) view->CreateHistogramImage(width(), height());
    // The editor starts disabled and ignores the mouse until it is given the widget's state here.
    m_editor->SetEnabled(isEnabled());
    ShowCursor();
}

// Null without a link or without a view behind it; the queries below then answer false or no
// curve.
BfViewDevelopment* ToneCurveView::View() const { return m_development ? m_development->View() : nullptr; }

bool ToneCurveView::IsOpen() const { return View() && View()->GetToneCurveCount() > 0; }

std::optional<QnToneCurve> ToneCurveView::ActiveCurve() const
{
    return View() ? View()->GetActiveToneCurve() : std::nullopt;
}

bool ToneCurveView::CanAddPoint() const { return View() && View()->CanAddToneCurvePoint(); }

bool ToneCurveView::Edit(const std::function<void(QnToneCurve&)>& edit)
{
    // Stays false when there is no link, which makes the editor give up adding a point.
    bool done = false;
    if (m_development)
        m_development->Change("EditActiveToneCurve",
                              [&](BfViewDevelopment& view) { done = view.EditActiveToneCurve(edit); });
    return done;
}

void ToneCurveView::Apply()
{
    if (m_development) m_development->Change("ApplyToneCurves", [](BfViewDevelopment& view) { view.ApplyToneCurves(); });
}

void ToneCurveView::Commit()
{
    if (m_development)
        m_development->Change("CommitToneCurves", [](BfViewDevelopment& view) { view.CommitToneCurves(); });
}

void ToneCurveView::FinishDrag()
{
    if (m_development)
        m_development->Change("FinishToneCurveDrag", [](BfViewDevelopment& view) { view.FinishToneCurveDrag(); });
}

void ToneCurveView::CheckCommandUI() { KitCheckCommandUI(this); }

// In a 248 x 250 widget the position (62, 50) becomes (0.25, 0.8). Results are not clamped: while
// the button is held Qt also reports positions outside the widget, and values below 0 or above 1
// tell the editor that a point was dragged out.
QPointF ToneCurveView::Normalised(const QPointF& at) const
{
    // y grows upwards in the curve space.
    return QPointF(at.x() / width(), (height() - at.y()) / height());
}

// The editor only records which cursor it wants, so the mouse handlers call this after passing on
// their event.
void ToneCurveView::ShowCursor()
{
    // The hands and the point-adding cross are the image view's own
    // pictures with the same hot spots; only the arrow is the system's.
    switch (m_editor->CursorIndex()) {
    case DevToneCurveEditor::kOpenHand: setCursor(BmCursorShape(kBmCursorHandOpen)); break;
    case DevToneCurveEditor::kClosedHand: setCursor(BmCursorShape(kBmCursorHandClose)); break;
    case DevToneCurveEditor::kAddPoint: setCursor(BmCursorShape(kBmCursorAreaSelect)); break;
    default: setCursor(Qt::ArrowCursor); break;
    }
}

void ToneCurveView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    const QPointF at = Normalised(event->position());
    m_editor->MouseDown(at.x(), at.y(), 1);
    ShowCursor();
}

// Qt sends this in place of the second press. The first press and its release have already gone
// through as a single click, so no drag is running when the editor gets the 2.
void ToneCurveView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    const QPointF at = Normalised(event->position());
    m_editor->MouseDown(at.x(), at.y(), 2);
    ShowCursor();
}

void ToneCurveView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF at = Normalised(event->position());
    // A move event carries no button of its own, so the held buttons are tested.
    if (event->buttons() & Qt::LeftButton)
        m_editor->MouseDragged(at.x(), at.y());
    else
        m_editor->MouseMoved(at.x(), at.y());
    ShowCursor();
}

void ToneCurveView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    m_editor->MouseUp();
    ShowCursor();
}

void ToneCurveView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) m_editor->SetEnabled(isEnabled());
    QWidget::changeEvent(event);
}

void ToneCurveView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The histogram is asked for in even sizes and stretched to the widget when painted, so an odd
    // width or height still fills it.
    if (BfViewDevelopment* view = View()) view->CreateHistogramImage(EvenUp(width()), EvenUp(height()));
    update();
}

void ToneCurveView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    BfViewDevelopment* view = View();
    if (!view) {
        painter.fillRect(rect(), Qt::white);
        return;
    }
    painter.fillRect(rect(), Qt::white);
    if (const XpSharedPtr<BfPixmap> bits = view->GetHistogramImageBits())
        if (bits->GetPixmapBase()) painter.drawImage(rect(), KitImageFromPixmap(*bits->GetPixmapBase()));

    // The curve space fills the view, y upwards.
    const double w = DevToneCurveEditor::kWidth, h = DevToneCurveEditor::kHeight;
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawing y 0 lands on the bottom edge and 250 on the top. In a widget 500 high, y 50 is
    // scaled to -100 and then shifted to 400. The shift has to come before the scale in the code,
    // or it would be scaled too. Pen widths and point circles grow with the widget as well.
    painter.translate(0, height());
    painter.scale(width() / w, -height() / h);
    // Runs backwards so that curve 0 is painted last, on top of the others; it alone is opaque and
    // gets points and indicators.
    for (int k = view->GetToneCurveCount() - 1; k >= 0; --k) {
        const std::optional<QnToneCurve> curve = view->GetToneCurveByOrder(k);
        uint8_t r = 0, g = 0, b = 0;
        if (!curve || !view->GetToneCurveColor(k, &r, &g, &b) || curve->GetPointCount() < 2) continue;
        const std::vector<vexo_quenor::QnCurvePoint>& polygon = curve->GetControlPolygon();
        if (polygon.empty()) continue;
        // The polygon is a start point followed by groups of three: two control points and the end
        // of the segment. Seven entries make two segments, and an incomplete last group is
        // skipped. Level lines extend the curve to both edges, so one ending at x 0.8 continues
        // flat from 198.4 to 248.
        QPainterPath path(QPointF(0, polygon[0].y * h));
        path.lineTo(polygon[0].x * w, polygon[0].y * h);
        for (size_t i = 1; i + 2 < polygon.size(); i += 3)
            path.cubicTo(polygon[i].x * w, polygon[i].y * h, polygon[i + 1].x * w, polygon[i + 1].y * h,
                         polygon[i + 2].x * w, polygon[i + 2].y * h);
        path.lineTo(w, curve->GetPoints().back().y * h);
        QColor colour(r, g, b);
        colour.setAlphaF(k == 0 ? 1.0f : 0.25f);
        painter.strokePath(path, QPen(colour, kLineWidth));
        if (k != 0) continue;

        // Placed again at each paint, so the indicators also follow curve changes that did not
        // come from the mouse.
        m_editor->PlaceIndicators(*curve);
        for (int i = 0; i < curve->GetPointCount(); ++i) {
            const vexo_quenor::QnCurvePoint p = curve->GetPoint(i);
            const bool under = i == m_editor->DragIndex();
            painter.setPen(QPen(Qt::black, kPathWidth));
            painter.setBrush(under ? Qt::black : Qt::white);
            painter.drawEllipse(QRectF(p.x * w - kRadius, p.y * h - kRadius, 2 * kRadius, 2 * kRadius));
        }
        painter.setPen(QPen(Qt::black, 0.005 * w));
        painter.setBrush(Qt::black);
        painter.drawPath(IndicatorPath(m_editor->BlackIndicator(), w, h));
        painter.setPen(QPen(Qt::gray, 0.005 * w));
        painter.setBrush(Qt::white);
        painter.drawPath(IndicatorPath(m_editor->WhiteIndicator(), w, h));
    }
}

// --------------------------------------------------------------- the palette

DevToneCurvePaletteView::DevToneCurvePaletteView(QWidget* parent) : DevPaletteView(parent)
{
    resize(kWidth, 326);
    m_popupChannel = new QComboBox(this);
    m_popupChannel->setGeometry(8, 8, 140, 24);
    // Sent when the user picks an entry, not when code sets the index.
    connect(m_popupChannel, &QComboBox::activated, this, [this] { ReceivePopup(); });
    m_viewToneCurve = new ToneCurveView(this);
    // Centred with 24 at each side, from y 38 to 288. The buttons below span x 116 to 212 and 216
    // to 288, leaving 8 at the right edge.
    m_viewToneCurve->setGeometry((kWidth - 248) / 2, 38, 248, 250);
    // The tag decides in ReceiveReset: 1 resets all curves, 0 the active one.
    m_btnResetAll = AddReset(1, QRect(kWidth - 8 - 96 - 4 - 72, 294, 96, 24));
    m_btnResetAll->setText(DevPaletteText("Strings/PaletteFixedString/ResetAll"));
    m_btnReset = AddReset(0, QRect(kWidth - 8 - 72, 294, 72, 24));
    // Assigned as a whole, so each control is listed once whatever the list held before.
    m_otherControls = {m_popupChannel, m_viewToneCurve, m_btnResetAll, m_btnReset};
}

void DevToneCurvePaletteView::Initialized()
{
    m_viewToneCurve->Initialize(Development());
    {
        // Clearing and filling change the current index; the combo box stays silent until this
        // scope ends, and the channel is selected explicitly below.
        const QSignalBlocker quiet(m_popupChannel);
        m_popupChannel->clear();
        const std::pair<const char*, int> channels[] = {{"Strings/ToneCurveType/Y", 3},
                                                        {"Strings/ToneCurveType/R", 0},
                                                        {"Strings/ToneCurveType/G", 1},
                                                        {"Strings/ToneCurveType/B", 2}};
        // The channel number travels as item data because the order of the entries differs from
        // it: entry 0 is channel 3 and entry 1 is channel 0.
        for (const auto& [key, channel] : channels) m_popupChannel->addItem(DevPaletteText(key), channel);
        m_popupChannel->setCurrentIndex(0);
    }
    // Brings the development view in line with the popup, which was just set to its first entry.
    if (Development())
        Development()->Change("SelectToneCurveChannel",
                              [](BfViewDevelopment& view) { view.SelectToneCurveChannel(kLuminance, false); });
    UpdateControls();
}

void DevToneCurvePaletteView::UpdateControls()
{
    if (GetLockControls()) return;
    // Only schedules a paint, which reads the curves afresh from the development view.
    m_viewToneCurve->update();
}

void DevToneCurvePaletteView::ReceivePopup()
{
    const int channel = m_popupChannel->currentData().toInt();
    if (Development())
        Development()->Change("SelectToneCurveChannel",
                              [channel](BfViewDevelopment& view) { view.SelectToneCurveChannel(channel, false); });
    m_viewToneCurve->update();
}

void DevToneCurvePaletteView::ReceiveReset(QAbstractButton* button)
{
    const bool all = KitTag(button) != 0;
    if (Development())
        Development()->Change(all ? "ResetAllToneCurves" : "ResetActiveToneCurve", [all](BfViewDevelopment& view) {
            if (all)
                view.ResetAllToneCurves();
            else
                view.ResetActiveToneCurve();
        });
    CheckCommandUI();
    m_viewToneCurve->update();
}

void DevRegisterToneCurvePaletteBuilder()
{
    // The widget is made without a parent, so whoever asks the builder for it has to take
    // ownership.
    KitRegisterBuilder("ToneCurveNew", [](QObject*) -> QWidget* { return new DevToneCurvePaletteView(); });
}
