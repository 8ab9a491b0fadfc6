/*
 * Paints a named image scaled into the button and carries a left-button press from start to end.
 * The press notes the border and the click, tells the binder and swaps the image; moves keep the
 * hover flag current; the release restores the normal image and, if it ends over the enabled
 * button, passes the button to one action shared by all toolbar buttons. SetToolbarAction installs
 * that action, and without it a click changes only the button's look.
 */
#include "ui/core/ToolbarButton.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include "framework/app/BfApplication.h"
#include "ui/kit/KitImages.h"

namespace {

std::function<void(ToolbarButton*)>& ToolbarAction()
{
    // Built on first use, so it is ready however early a caller installs an action.
    static std::function<void(ToolbarButton*)> action;
    return action;
}

bool InEditMode() { return BfIsApplicationCreated() && BfGetViewMode() == 3; }

}  // namespace

ToolbarButton::ToolbarButton(QWidget* parent) : QAbstractButton(parent) { setFocusPolicy(Qt::NoFocus); }

void ToolbarButton::SetToolbarAction(std::function<void(ToolbarButton* sender)> action)
{
    ToolbarAction() = std::move(action);
}

void ToolbarButton::setNormalImageName(const QString& name)
{
    m_normalImageName = name;
    showImage(name);
}

void ToolbarButton::setBordered(bool bordered)
{
    if (m_bordered == bordered) return;
    m_bordered = bordered;
    update();
}

void ToolbarButton::changeToPressedImage()
{
    // With neither name set, the image on show stays.
    if (!m_subPressedImageName.isEmpty() && InEditMode())
        showImage(m_subPressedImageName);
    else if (!m_pressedImageName.isEmpty())
        showImage(m_pressedImageName);
    if (m_needPressBorder) setBordered(true);
}

void ToolbarButton::changeToNormalImage()
{
    if (!m_normalImageName.isEmpty()) showImage(m_normalImageName);
}

void ToolbarButton::showImage(const QString& name)
{
    m_shown = name;
    update();
}

QSize ToolbarButton::sizeHint() const { return QSize(32, 32); }

void ToolbarButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A disabled button shows its image faded, as toolbars do.
    if (!isEnabled()) painter.setOpacity(0.35);
    if (!m_shown.isEmpty()) {
        const QPixmap image = KitNamedImage(m_shown, size());
        const QSize fitted = image.size().scaled(size(), Qt::KeepAspectRatio);
        // Centres the fitted image: 64x32 in a 32x32 button becomes 32x16, drawn at (0, 8).
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(target, image);
    }
    if (m_bordered) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Dark), 1));
        painter.setBrush(Qt::NoBrush);
        // The half-pixel inset puts the one-pixel line on pixel centres, so it stays sharp and
        // inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
}

void ToolbarButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Taken before changeToPressedImage can add a border, so the release knows whether to remove
    // it.
    m_isBorderedBefore = m_bordered;
    m_clicked = true;
    // Qt delivers no press to a disabled widget; this stays for callers that
    // send one anyway.
    if (!isEnabled()) return;
    m_hovered = true;
    if (m_binder) m_binder->UpdateTextWithClickState(true);
    changeToPressedImage();
}

void ToolbarButton::mouseMoveEvent(QMouseEvent* event)
{
    // During a press the button holds the pointer and sees no enter or
    // leave; where the pointer is tells the same.
    if (m_clicked) m_hovered = rect().contains(event->position().toPoint());
}

void ToolbarButton::enterEvent(QEnterEvent*)
{
    if (m_clicked) m_hovered = true;
}

void ToolbarButton::leaveEvent(QEvent*)
{
    if (m_clicked) m_hovered = false;
}

void ToolbarButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (m_binder) m_binder->UpdateTextWithClickState(false);
    changeToNormalImage();
    // The release position counts too, as the pointer may have left since the last move.
    if (m_clicked) m_hovered = m_hovered && rect().contains(event->position().toPoint());
    const bool wasClicked = m_clicked;
    // Cleared before the action runs, since the button may be gone afterwards.
    m_clicked = false;
    if (isEnabled() && m_hovered) {
        if (wasClicked && ToolbarAction()) {
            // A copy: the dispatch may install another or delete this button.
            const std::function<void(ToolbarButton*)> action = ToolbarAction();
            action(this);
        }
        // Leaves without touching a member, and a press border stays on after a completed click.
        return;
    }
    // A press that ended elsewhere takes back only the border it added itself.
    if (m_needPressBorder && !m_isBorderedBefore) setBordered(false);
}
