/*
 * Shows one notice as a row of labels and buttons and turns clicks on it into changes to the
 * notice's record. A button's mouse handlers follow the press and call onClicked when it ends
 * inside; the row then picks the read, details or delete step by the button's tag. A step that
 * changes m_item does so before it tells the delegate, which can therefore read the new state from
 * the row. setResponseItem fills the row, and layoutParts places its parts again when the size
 * changes.
 */
#include "ui/notices/AnnounceItemView.h"

#include <QtCore/QFile>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

#include "framework/strings/BfMessages.h"
#include "ui/kit/KitGeometry.h"
#include "ui/kit/KitServices.h"
#include "ui/notices/NoticeFonts.h"
#include "ui/notices/NoticePictures.h"

namespace {

const QColor kLinkColour(75, 92, 196);
const QColor kLinkPressedColour(59, 46, 126);

QString Text(const XpStringT<char>& text) { return QString::fromUtf8(text.GetBuffer()); }
QString String(const char* key) { return Text(BfGetString(key)); }

// Position and size are rounded separately: x 10.4 with width 20.4 becomes 10 and 20, so the right
// edge lies at 30, not at the rounded sum 31.
QRect Rounded(const BfNoticeRect& r)
{
    return QRect(qRound(r.x), qRound(r.y), qRound(r.width), qRound(r.height));
}

// The notice's texts come from the server: shown as they are, never as
// markup (which could load a local picture or change the layout).
QLabel* MakeLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setAutoFillBackground(false);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}  // namespace

// ---------------------------------------------------------------------------
// AnnounceButton

AnnounceButton::AnnounceButton(QWidget* parent) : QAbstractButton(parent), m_textColour(kLinkColour)
{
    setFocusPolicy(Qt::NoFocus);
}

void AnnounceButton::setStates(const BfAnnounceButtonStates& states)
{
    m_states = states;
    update();
}

void AnnounceButton::showPicture(int index)
{
    if (!m_states) return;
    m_states->Show(index);
    update();
}

// From here on the button paints as text even if it also has a picture table. The width is
// measured in the size paintEvent draws with, so text 92 pixels wide gives a button 100 wide; the
// height stays as it was.
void AnnounceButton::setTitleText(const QString& text)
{
    m_isTextBtn = true;
    setText(text);
    const QFontMetrics metrics(NoticeFont(15));
    resize(metrics.horizontalAdvance(text) + 8, height());
    update();
}

void AnnounceButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_isTextBtn) {
        QFont font = NoticeFont(15);
        font.setUnderline(true);
        painter.setFont(font);
        painter.setPen(m_textColour);
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
        return;
    }
    if (!m_states) return;
    const QString name = QString::fromStdString(m_states->CurrentPicture());
    // The picture is drawn at the button's full size; an empty name leaves the button blank.
    if (!name.isEmpty()) painter.drawPixmap(rect(), NoticePicture(name, size()));
}

// None of the mouse handlers calls the base class, so a mouse click is reported through onClicked
// and not through Qt's own clicked signal.
void AnnounceButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    m_clicked = true;
    m_hovered = true;
    if (m_isTextBtn)
        m_textColour = kLinkPressedColour;
    else if (m_states)
        m_states->Press();
    update();
}

void AnnounceButton::mouseMoveEvent(QMouseEvent* event)
{
    // Qt gives the pressed button every move: whether the pointer is still over it.
    if (m_clicked) m_hovered = rect().contains(event->position().toPoint());
}

// Only a left press that began on this button can end as a click; letting go outside restores the
// look and reports nothing.
void AnnounceButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_clicked) return;
    const bool inside = m_hovered && rect().contains(event->position().toPoint());
    m_clicked = false;
    // The pressed look ends before onClicked runs, because the click may choose a new picture, as
    // the read button's does, or wait inside an alert for the user's answer.
    if (m_states) m_states->Release(inside);
    m_textColour = kLinkColour;
    update();
    if (inside && onClicked) onClicked(this);
}

void AnnounceButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    if (m_isTextBtn) setCursor(Qt::OpenHandCursor);
}

void AnnounceButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    if (m_isTextBtn) setCursor(Qt::ArrowCursor);
}

// ---------------------------------------------------------------------------
// AnnounceItemView

AnnounceItemView::AnnounceItemView(const QRect& frame, int titleHeight, int descriptionHeight, QWidget* parent)
    : QWidget(parent), m_titleHeight(titleHeight), m_descriptionHeight(descriptionHeight)
{
    // Qt holds back the resize event of a hidden widget until it is shown. No layout runs before
    // the parts exist, and the constructor has to call layoutParts itself at its end.
    setGeometry(frame);
    m_dateLabel = MakeLabel(this);
    m_titleLabel = MakeLabel(this);
    m_descriptionLabel = MakeLabel(this);
    m_descriptionLabel->setWordWrap(true);
    m_descriptionLabel->setFont(NoticeFont(12));
    m_imageView = new QLabel(this);
    m_imageView->setAlignment(Qt::AlignCenter);

    m_detailBtn = new AnnounceButton(this);
    m_detailBtn->setBtnTag(QStringLiteral("DETAIL"));
    m_detailBtn->resize(200, 25);
    m_detailBtn->setTitleText(String("AnnounceDialog/Details"));
    m_mailIconBtn = new AnnounceButton(this);
    m_mailIconBtn->setBtnTag(QStringLiteral("READ"));
    m_mailIconBtn->setStates(BfAnnounceButtonStates::ReadButton());
    m_deleteIconBtn = new AnnounceButton(this);
    m_deleteIconBtn->setBtnTag(QStringLiteral("DELETE"));
    m_deleteIconBtn->setStates(BfAnnounceButtonStates::DeleteButton());
    for (AnnounceButton* button : {m_detailBtn, m_mailIconBtn, m_deleteIconBtn})
        button->onClicked = [this](AnnounceButton* pressed) { receiveBtnClicked(pressed); };
    layoutParts();
}

void AnnounceItemView::layoutParts()
{
    const BfAnnounceRowLayout layout = BfAnnounceRowLayout::For(width(), height(), m_titleHeight, m_descriptionHeight);
    KitSetFrame(m_dateLabel, Rounded(layout.date));
    KitSetFrame(m_titleLabel, Rounded(layout.title));
    KitSetFrame(m_descriptionLabel, Rounded(layout.description));
    // The link keeps the width its text gave it.
    const int detailWidth = m_detailBtn->width();
    KitSetFrame(m_detailBtn, Rounded(layout.details));
    m_detailBtn->resize(detailWidth, m_detailBtn->height());
    KitSetFrame(m_mailIconBtn, Rounded(layout.read));
    KitSetFrame(m_deleteIconBtn, Rounded(layout.remove));
    KitSetFrame(m_imageView, Rounded(layout.image));
    // Fits from the record's title, as the label's own text may already be broken into lines and
    // elided. With an empty guid nothing is fitted here.
    if (!m_item.guid.IsEmpty())
        m_titleLabel->setText(FitTitle(Text(m_item.title), m_titleLabel->font(), m_titleLabel->width(),
                                       m_titleLabel->height()));
}

void AnnounceItemView::resizeEvent(QResizeEvent*) { layoutParts(); }

void AnnounceItemView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(QPen(Qt::gray, 1.0));
    // A one pixel outline reaches one pixel past the rectangle's width and height, so both are
    // reduced by 1 to keep the right and bottom lines inside the row.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// The record is stored first because the two calls at the end read it. The title is not set here:
// updateItemState does it once the font is known.
void AnnounceItemView::setResponseItem(const BfAnnounceRecord& item)
{
    m_item = item;
    m_dateLabel->setText(Text(item.dateShortDescription));
    m_descriptionLabel->setText(Text(item.description));
    loadIconImage();
    updateItemState();
}

// Breaks the title by hand into as many lines as fit, at least one. With height 50 and a line
// spacing of 20 that is two lines; if the layout produces a third, the second line is joined with
// all the remaining text and elided to the width.
QString AnnounceItemView::FitTitle(const QString& title, const QFont& font, int width, int height)
{
    const QFontMetrics metrics(font);
    const int lineHeight = std::max(1, metrics.lineSpacing());
    const int maxLines = std::max(1, height / lineHeight);
    QTextLayout layout(title, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides where this line ends, so it must be set before the line's length is
        // read or the next line is created.
        line.setLineWidth(width);
        if (lines.size() == maxLines) {
            // More text than lines: the last visible one takes the rest, elided.
            lines.back() = metrics.elidedText(lines.back() + title.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        lines.push_back(title.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

// The font changes with the read state, and with it the width of the characters, so the title is
// fitted again after the font is set.
void AnnounceItemView::updateItemState()
{
    if (m_item.read) {
        m_dateLabel->setFont(NoticeFont(16));
        m_titleLabel->setFont(NoticeFont(16));
        m_mailIconBtn->showPicture(2);
    } else {
        m_dateLabel->setFont(NoticeFont(16, QFont::Black));
        m_titleLabel->setFont(NoticeFont(16, QFont::Bold));
        m_mailIconBtn->showPicture(0);
    }
    m_titleLabel->setText(
        FitTitle(Text(m_item.title), m_titleLabel->font(), m_titleLabel->width(), m_titleLabel->height()));
    update();
}

void AnnounceItemView::loadIconImage()
{
    // Only the file the notice service kept: a row never downloads.
    QImage image;
    const QString path = Text(m_item.iconImagePath);
    if (!path.isEmpty()) (void)image.load(path);
    // An empty path and a file that fails to load end the same way: any earlier picture is
    // removed.
    if (image.isNull()) {
        m_imageView->clear();
        return;
    }
    // The image is stretched to 64 by 64 whatever its proportions, so one of 128 by 32 comes out
    // square. Source mode copies its alpha as it is instead of blending it with the fill.
    QPixmap picture(64, 64);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRect(0, 0, 64, 64), image);
    painter.end();
    m_imageView->setPixmap(picture);
}

// The tags are those the constructor gave the buttons; another tag does nothing. A new button
// needs both a tag there and a branch here.
void AnnounceItemView::receiveBtnClicked(AnnounceButton* button)
{
    const QString tag = button->btnTag();
    if (tag == QLatin1String("READ"))
        readBtnClicked();
    else if (tag == QLatin1String("DELETE"))
        removeBtnClicked();
    else if (tag == QLatin1String("DETAIL"))
        detailBtnClicked();
}

void AnnounceItemView::readBtnClicked()
{
    m_item.read = !m_item.read;
    updateItemState();
    if (m_delegate) m_delegate->itemStateChanged(this);
}

void AnnounceItemView::detailBtnClicked()
{
    // Opening the page counts as reading the notice. One already read is not reported to the
    // delegate again.
    if (!m_item.read) {
        m_item.read = true;
        if (m_delegate) m_delegate->itemStateChanged(this);
    }
    updateItemState();
    // The kit opens http and https addresses only.
    (void)KitOpenUrl(QUrl(Text(m_item.contentURL)));
}

void AnnounceItemView::removeBtnClicked()
{
    KitAlert alert;
    alert.kind = KitAlert::Warning;
    alert.message = Text(BfFormatMessage("AnnounceDialog/DeleteAnnounceItem", m_item.title.GetBuffer()));
    alert.buttons = {String("AnnounceDialog/ConfirmDelete"), String("AnnounceDialog/CancelDelete")};
    // Result 0 goes on to delete; any other result leaves the notice unchanged.
    if (KitRunAlert(alert) != 0) return;
    m_item.deleted = true;
    // This stays the last step: the list hides the row and schedules its deletion during the call.
    if (m_delegate) m_delegate->removeAnnounceItemView(this);
}
