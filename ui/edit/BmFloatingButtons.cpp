/*
 * Draws the two float buttons from named images and turns a left click into a FloatPanel call on
 * the container. The mouse handlers choose an image name and store it in m_shown, and paintEvent
 * draws whatever name is there. QAbstractButton's own mouse handling is not called, so a click
 * emits no clicked signal; a release inside the button is what counts. The up button asks its
 * parent, the down button its window.
 */
#include "ui/edit/BmFloatingButtons.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include "ui/kit/KitImages.h"

namespace {

void PaintImage(QWidget* widget, const QString& name)
{
    if (name.isEmpty()) return;
    QPainter painter(widget);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(widget->rect(), KitNamedImage(name, widget->size()));
}

// Qt sends the release to the widget that took the press even when the pointer has left it, so
// dragging off before letting go cancels the click.
bool ReleasedInside(const QWidget* widget, const QMouseEvent* event)
{
    return widget->rect().contains(event->position().toPoint());
}

// The window reports mouse moves while the pointer is over a button; `was`
// keeps what it did before.
void TrackMoves(QWidget* button, bool* was)
{
    // The earlier setting is kept in the button for leaveEvent to put back, so a window that
    // already tracked moves goes on doing so.
    QWidget* window = button->window();
    *was = window->hasMouseTracking();
    window->setMouseTracking(true);
}

void RestoreMoves(QWidget* button, bool was) { button->window()->setMouseTracking(was); }

}  // namespace

// ------------------------------------------------------------------ up button

BmFloatingUpButton::BmFloatingUpButton(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    showImage(Look::Normal);
}

void BmFloatingUpButton::showImage(Look look)
{
    // The "2" set while the palette floats (the click docks it), else "1".
    static const char* const kNames[2][3] = {
        {"mac_floating_btn1_normal", "mac_floating_btn1_push", "mac_floating_btn1_over"},
        {"mac_floating_btn2_normal", "mac_floating_btn2_push", "mac_floating_btn2_over"}};
    // The columns follow the order of Look: Normal 0, Pressed 1, Over 2. Over while floating reads
    // kNames[1][2], mac_floating_btn2_over, so reordering the enum means reordering the table.
    m_shown = QString::fromLatin1(kNames[m_isFloating ? 1 : 0][static_cast<int>(look)]);
    update();
}

// setFloating only stores the flag; this call brings the picture in line with it.
void BmFloatingUpButton::redraw() { showImage(m_isMouseOver ? Look::Over : Look::Normal); }

void BmFloatingUpButton::paintEvent(QPaintEvent*) { PaintImage(this, m_shown); }

void BmFloatingUpButton::enterEvent(QEnterEvent*)
{
    m_isMouseOver = true;
    showImage(Look::Over);
    TrackMoves(this, &m_wasAcceptingMouseEvents);
}

void BmFloatingUpButton::leaveEvent(QEvent*)
{
    m_isMouseOver = false;
    showImage(Look::Normal);
    RestoreMoves(this, m_wasAcceptingMouseEvents);
}

void BmFloatingUpButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        // An ignored press goes on to the parent widget.
        event->ignore();
        return;
    }
    showImage(Look::Pressed);
}

void BmFloatingUpButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (ReleasedInside(this, event))
        if (auto* host = dynamic_cast<BmFloatingPanelHost*>(parentWidget())) host->FloatPanel(this);
    // The host may have floated or docked the palette meanwhile.
    redraw();
}

// ---------------------------------------------------------------- down button

BmFloatingDownButton::BmFloatingDownButton(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    showImage("mac_floatingPallet_close_normal");
}

void BmFloatingDownButton::showImage(const char* name)
{
    m_shown = QString::fromLatin1(name);
    update();
}

void BmFloatingDownButton::paintEvent(QPaintEvent*) { PaintImage(this, m_shown); }

void BmFloatingDownButton::enterEvent(QEnterEvent*)
{
    m_isMouseOver = true;
    showImage("mac_floatingPallet_close_overl");
    TrackMoves(this, &m_wasAcceptingMouseEvents);
}

void BmFloatingDownButton::leaveEvent(QEvent*)
{
    m_isMouseOver = false;
    showImage("mac_floatingPallet_close_normal");
    RestoreMoves(this, m_wasAcceptingMouseEvents);
}

void BmFloatingDownButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_isMouseDown = true;
    showImage("mac_floatingPallet_close_push");
}

void BmFloatingDownButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Cleared before FloatPanel, so the window already finds the button up during that call.
    m_isMouseDown = false;
    showImage(m_isMouseOver ? "mac_floatingPallet_close_overl" : "mac_floatingPallet_close_normal");
    if (ReleasedInside(this, event))
        if (auto* host = dynamic_cast<BmFloatingPanelHost*>(window())) host->FloatPanel(this);
}
