/*
 * Shows the notice button with its count badge and keeps both in step with the notice window's
 * counts. Validate reads the counts, BfAnnounceBadge turns them into a text and two enabled
 * states, and the view fits the badge's picture to the text before the text is drawn on it. Button
 * and badge are linked both ways: the badge passes its mouse events to the button as its delegate,
 * and the button reports its press to the badge as its binder. The badge paints a finished pixmap,
 * so each change of text or colour has to go through drawMsgOnImage to be seen.
 */
#include "ui/notices/ToolbarAnnounceView.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include <algorithm>

#include "ui/kit/KitTags.h"
#include "ui/notices/AnnounceMainDialog.h"
#include "ui/notices/NoticeFonts.h"
#include "ui/notices/NoticePictures.h"

namespace {

constexpr int kAnnounceTag = 501;
constexpr int kButtonSide = 32;
constexpr int kBadgeSide = 18;
constexpr int kBadgeTextSize = 11;
// Room left and right of the count inside the badge's red.
constexpr int kBadgePadding = 5;

}  // namespace

// ---------------------------------------------------------------------------
// ToolbarAnnounceCountButton

ToolbarAnnounceCountButton::ToolbarAnnounceCountButton(QWidget* parent) : QAbstractButton(parent)
{
    // A click on the badge must not take the keyboard focus from the widget that has it.
    setFocusPolicy(Qt::NoFocus);
}

void ToolbarAnnounceCountButton::setBaseImage(const QPixmap& image) { m_baseImage = image; }

void ToolbarAnnounceCountButton::drawMsgOnImage(const QString& text)
{
    // The old picture is dropped first, so that a disabled badge with "0" ends with a null pixmap,
    // for which paintEvent draws nothing.
    m_shown = QPixmap();
    QPixmap copy = m_baseImage.copy();
    if (!copy.isNull()) {
        QPainter painter(&copy);
        const QFont font = NoticeFont(kBadgeTextSize);
        painter.setFont(font);
        painter.setPen(m_textColor);
        const QFontMetrics metrics(font);
        // A text wider than the picture is shortened in its middle; fitBadge normally makes the
        // picture wide enough beforehand.
        const QString shown = metrics.elidedText(text, Qt::ElideMiddle, copy.width());
        const QSize textSize(metrics.horizontalAdvance(shown), metrics.height());
        const QPoint origin((copy.width() - textSize.width()) / 2, (copy.height() - textSize.height()) / 2);
        painter.drawText(QRect(origin, textSize), Qt::AlignCenter, shown);
    }
    // The full text is kept, not the shortened one, because updateTextWithClickState draws it
    // again in another colour.
    m_countMsg = text;
    // A disabled badge without a count shows nothing.
    if (isEnabled() || text != QLatin1String("0")) m_shown = copy;
    update();
}

bool ToolbarAnnounceCountButton::updateTextWithClickState(bool pressed)
{
    // The answer also decides whether the mouse handlers forward the event, so a badge without a
    // count passes no clicks to the button.
    if (!isEnabled() || m_countMsg == QLatin1String("0")) return false;
    m_textColor = pressed ? QColor::fromRgbF(0.8f, 0.8f, 0.8f) : QColor(Qt::white);
    drawMsgOnImage(m_countMsg);
    return true;
}

void ToolbarAnnounceCountButton::paintEvent(QPaintEvent*)
{
    if (m_shown.isNull()) return;
    QPainter painter(this);
    painter.drawPixmap(rect(), m_shown);
}

namespace {

// The badge's mouse event as the notice button receives it: at its middle,
// so that a click on the badge counts as one over the button.
void Forward(ToolbarButton* delegate, QMouseEvent* event)
{
    if (!delegate) return;
    // The badge's own coordinates could lie outside the button, which would then not take the
    // release as a click. sendEvent delivers before it returns, so the event may live on the
    // stack.
    const QPointF inside(delegate->width() / 2.0, delegate->height() / 2.0);
    QMouseEvent forwarded(event->type(), inside, delegate->mapToGlobal(inside), event->button(), event->buttons(),
                          event->modifiers());
    QCoreApplication::sendEvent(delegate, &forwarded);
}

}  // namespace

void ToolbarAnnounceCountButton::mousePressEvent(QMouseEvent* event)
{
    if (updateTextWithClickState(true)) Forward(m_delegate, event);
}

void ToolbarAnnounceCountButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (updateTextWithClickState(false)) Forward(m_delegate, event);
}

// Moves are swallowed: neither the base class nor the button sees them, so dragging off the badge
// does not undo the press.
void ToolbarAnnounceCountButton::mouseMoveEvent(QMouseEvent*) {}

void ToolbarAnnounceCountButton::enterEvent(QEnterEvent* event)
{
    if (m_delegate) QCoreApplication::sendEvent(m_delegate, event);
}

void ToolbarAnnounceCountButton::leaveEvent(QEvent* event)
{
    if (m_delegate) QCoreApplication::sendEvent(m_delegate, event);
}

// ---------------------------------------------------------------------------
// ToolbarAnnounceView

ToolbarAnnounceView::ToolbarAnnounceView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ToolbarAnnounceView"));
    // The item is 41 by 38: the button takes the lower left 32 by 32, and the badge stands out 9
    // to the right and 6 above it.
    resize(kButtonSide + kBadgeSide / 2, kButtonSide + kBadgeSide / 3);
    setMinimumSize(size());
    m_mailIconBtn = new ToolbarButton(this);
    m_countInfoBtn = new ToolbarAnnounceCountButton(this);
    m_mailIconBtn->setGeometry(0, height() - kButtonSide, kButtonSide, kButtonSide);
    m_countInfoBtn->setGeometry(width() - kBadgeSide, 0, kBadgeSide, kBadgeSide);
    m_countInfoBtn->raise();

    m_countInfoBtn->setDelegate(m_mailIconBtn);
    m_countInfoBtn->setTextColor(Qt::white);

    m_mailIconBtn->setNormalImageName(QStringLiteral("TAVQM_toolicon_Notice"));
    m_mailIconBtn->setPressedImageName(QStringLiteral("TAVQM_toolicon_Notice_Pressed"));
    m_mailIconBtn->setNeedPressBorder(false);
    KitSetTag(m_mailIconBtn, kAnnounceTag);
    // The second half of the link: setDelegate carries clicks from badge to button, setBinder
    // carries the button's press back to the badge's text colour.
    m_mailIconBtn->setBinder(m_countInfoBtn);
    updateItemsCountInfo(0, 0);
}

void ToolbarAnnounceView::updateItemsCountInfo(int32_t unread, int32_t undeleted)
{
    const BfAnnounceBadge badge = BfAnnounceBadge::For(unread, undeleted);
    m_mailIconBtn->setEnabled(badge.buttonEnabled);
    m_countInfoBtn->setEnabled(badge.badgeEnabled);
    const QString text = QString::fromStdString(badge.text);
    // Fitting comes before drawing, since drawMsgOnImage copies the base picture that fitBadge may
    // just have replaced.
    fitBadge(text);
    m_countInfoBtn->drawMsgOnImage(text);
}

void ToolbarAnnounceView::fitBadge(const QString& text)
{
    // One digit sits in the round badge; "9+" needs a wider one, which grows
    // leftwards over the button so that its right edge stays in the item.
    const int textWidth = QFontMetrics(NoticeFont(kBadgeTextSize)).horizontalAdvance(text);
    // With 5 on either side, a text 6 wide needs 16 and gets the minimum of 18, while one 13 wide
    // gets 23.
    const int width = std::max(kBadgeSide, textWidth + 2 * kBadgePadding);
    // The picture is made again only for a new width. On the first call the width is already 18,
    // so the null test is what gets the picture loaded.
    if (m_countInfoBtn->width() == width && !m_countInfoBtn->baseImage().isNull()) return;
    m_countInfoBtn->setGeometry(this->width() - width, 0, width, kBadgeSide);
    m_countInfoBtn->setBaseImage(NoticePicture(QStringLiteral("num_notification"), QSize(width, kBadgeSide)));
}

bool ToolbarAnnounceView::Validate(ToolbarAnnounceView* view, const AnnounceMainDialog* dialog)
{
    // Without a dialog both counts are -1, the same answer as before the notice service has
    // delivered.
    const int32_t undeleted = dialog ? dialog->getUndeleteItemsCount() : -1;
    const int32_t unread = dialog ? dialog->getUnreadItemsCount() : -1;
    const bool enabled = BfAnnounceBadge::ItemEnabled(undeleted);
    if (view) {
        view->setEnabled(enabled);
        view->updateItemsCountInfo(enabled ? unread : 0, enabled ? undeleted : 0);
    }
    return enabled;
}
