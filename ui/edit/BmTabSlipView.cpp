/*
 * Draws one file tab and turns its mouse events into file switches and closes. Create makes a tab
 * only for a summary with a usable thumbnail. The tab keeps no selected flag: it asks the strip
 * each time, and a click hands the change to the strip, after a snapshot of the outgoing document
 * has been requested. Closing goes through application commands, which may destroy the tab, so the
 * code around them relies on locals. Images are looked up by name at paint time and drawn here
 * when no image file exists.
 */
#include "ui/edit/BmTabSlipView.h"

#include <QtGui/QContextMenuEvent>
#include <QtGui/QLinearGradient>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolTip>

#include "document/commands/BfCommandHistory.h"
#include "document/manager/BfDocumentManager.h"
#include "document/versions/BfVersionStack.h"
#include "framework/app/BfApplication.h"
#include "framework/app/BfStatisticsManager.h"
#include "framework/cache/BfEditViewCacheManager.h"
#include "framework/strings/BfMessages.h"
#include "imageio/XpImageStatus.h"
#include "imageio/pixmap/XpPixmap.h"
#include "ui/edit/BmTabSwitch.h"
#include "ui/edit/BmTabView.h"
#include "ui/kit/KitImages.h"
#include "ui/kit/KitPixmapImage.h"
#include "ui/kit/KitServices.h"
#include "ui/core/BmApplication.h"
#include "ui/kit/KitPaths.h"
#include "ui/core/BrowserViewSupport.h"

namespace {

constexpr int kThumbnailSide = 30;
constexpr int kTitleWidth = 100;
constexpr int kTitleHeight = 40;
constexpr int kTitlePoints = 11;

QString Text(const char* key) { return QString::fromUtf8(BfGetString(key).GetBuffer()); }
QString Format(const char* key, const QString& argument)
{
    // The UTF-8 temporary lives until the end of this full expression, so the pointer from
    // constData stays valid for the call.
    return QString::fromUtf8(BfFormatMessage(key, argument.toUtf8().constData()).GetBuffer());
}

// A summary without a pixmap gives a null QImage, which Create and reloadThumbnail both test for.
QImage ThumbnailOf(const BfDocSummary& summary)
{
    const XpSharedPtr<XpPixmapBase> pixmap = summary.GetThumbnail();
    return pixmap ? KitImageFromPixmap(*pixmap) : QImage();
}

void SendAction(const char* action, QObject* sender)
{
    // The command's result is dropped, and without an application nothing is sent, so callers
    // cannot tell whether the action ran.
    if (BmApplication* application = BmApp()) (void)application->Commands().Perform(KitCommand{action, 0, sender});
}

// The program's own drawing of the tab images: a rounded tab in grey for
// the normal state, lighter under the pointer, lighter still when selected;
// the close button as a cross in a disc.
QPixmap DrawnTabImage(const QString& name, const QSize& size)
{
    // An empty size would make a null pixmap, on which QPainter cannot paint.
    QPixmap picture(size.isEmpty() ? QSize(16, 16) : size);
    // A new QPixmap has undefined contents; the areas outside the disc and the rounded corners
    // must be cleared.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, picture.width(), picture.height());
    if (name.startsWith(QLatin1String("mac_closeBtn_"))) {
        const bool pushed = name.endsWith(QLatin1String("push"));
        const bool over = name.contains(QLatin1String("over"));
        painter.setPen(Qt::NoPen);
        // Pushed outranks over. The names ending in "normal", with or without "select", get the
        // same grey.
        painter.setBrush(pushed ? QColor(0x50, 0x50, 0x50) : over ? QColor(0xc0, 0x40, 0x30) : QColor(0x8a, 0x8a, 0x8a));
        painter.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
        // In a 14-point disc the cross runs from 4.2 to 9.8 both ways.
        const QRectF cross = box.adjusted(box.width() * 0.3, box.height() * 0.3, -box.width() * 0.3, -box.height() * 0.3);
        painter.drawLine(cross.topLeft(), cross.bottomRight());
        painter.drawLine(cross.topRight(), cross.bottomLeft());
        return picture;
    }
    if (name.startsWith(QLatin1String("tab_controll_"))) {
        painter.fillRect(box, QColor::fromRgbF(0.9, 0.9, 0.9));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x40, 0x40, 0x40));
        const QPointF c = box.center();
        QPolygonF arrow;
        // The direction is read from the name; one with neither "right" nor "left" gets an arrow
        // pointing down.
        if (name.contains(QLatin1String("right")))
            arrow << QPointF(c.x() - 4, c.y() - 6) << QPointF(c.x() + 4, c.y()) << QPointF(c.x() - 4, c.y() + 6);
        else if (name.contains(QLatin1String("left")))
            arrow << QPointF(c.x() + 4, c.y() - 6) << QPointF(c.x() - 4, c.y()) << QPointF(c.x() + 4, c.y() + 6);
        else
            arrow << QPointF(c.x() - 5, c.y() - 3) << QPointF(c.x() + 5, c.y() - 3) << QPointF(c.x(), c.y() + 4);
        painter.drawPolygon(arrow);
        return picture;
    }
    // Tab slices: the left and right slices carry the rounded corners.
    const bool selected = name.contains(QLatin1String("select"));
    const bool over = name.contains(QLatin1String("over"));
    const QColor top = selected ? QColor(0xf4, 0xf4, 0xf4) : over ? QColor(0xd8, 0xd8, 0xd8) : QColor(0xc4, 0xc4, 0xc4);
    const QColor bottom = selected ? QColor(0xdc, 0xdc, 0xdc) : over ? QColor(0xc0, 0xc0, 0xc0) : QColor(0xa8, 0xa8, 0xa8);
    QLinearGradient fill(0, 0, 0, box.height());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    const qreal radius = 6;
    const QPen edge(QColor(0x70, 0x70, 0x70), 1);
    painter.setClipRect(box);
    if (name.endsWith(QLatin1String("_left")) || name.endsWith(QLatin1String("_right"))) {
        // The outer side with its rounded corner; the inner side runs on
        // under the centre slice.
        const bool left = name.endsWith(QLatin1String("_left"));
        QPainterPath shape;
        // The rectangle is made larger than the slice so that one corner shows. For a 12 x 42 left
        // slice it spans x 1 to 24 and y 2 to 48, leaving the right and bottom corners outside the
        // picture and the tab open at its foot.
        shape.addRoundedRect(left ? box.adjusted(1, 2, 2 * radius, radius) : box.adjusted(-2 * radius, 2, -1, radius),
                             radius, radius);
        painter.fillPath(shape, fill);
        painter.setPen(edge);
        painter.drawPath(shape);
    } else {
        painter.fillRect(box.adjusted(0, 2, 0, 0), fill);
        painter.setPen(edge);
        // A one-point pen centred on 2.5 covers exactly the pixel row from 2 to 3, the first row
        // of the fill.
        painter.drawLine(QPointF(0, 2.5), QPointF(box.width(), 2.5));
    }
    return picture;
}

}  // namespace

QPixmap BmTabImage(const QString& name, const QSize& size)
{
    return KitHasNamedImage(name) ? KitNamedImage(name, size) : DrawnTabImage(name, size);
}

// ------------------------------------------------------------ close button

BmTabSlipCloseButton::BmTabSlipCloseButton(BmTabSlipView* tab) : QAbstractButton(tab), m_tab(tab)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::ArrowCursor);
    // Must come before the size is taken, since BmTabImage is asked for m_imageName.
    Show("mac_closeBtn_normal");
    // The button takes the size of the pixmap it gets back instead of assuming the 14 x 14 it
    // asked for.
    const QSize size = BmTabImage(m_imageName, QSize(14, 14)).size();
    resize(size);
    setToolTip(Format("Strings/ToolTips/TabClose", tab->getTitle()));
}

void BmTabSlipCloseButton::Show(const char* name)
{
    m_imageName = QString::fromLatin1(name);
    update();
}

void BmTabSlipCloseButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(rect(), BmTabImage(m_imageName, size()));
}

void BmTabSlipCloseButton::enterEvent(QEnterEvent*)
{
    m_isMouseOver = true;
    Show(m_dragging ? "mac_closeBtn_push" : "mac_closeBtn_select_over");
}

void BmTabSlipCloseButton::leaveEvent(QEvent*)
{
    m_isMouseOver = false;
    Show("mac_closeBtn_normal");
    repaint();
}

// The press, double-click and release handlers do not call the base class, so QAbstractButton
// emits no clicked signal for the mouse; mouseReleaseEvent closes the tab itself.
void BmTabSlipCloseButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    m_dragging = true;
    m_doubleClick = false;
    Show("mac_closeBtn_push");
}

void BmTabSlipCloseButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click: its release closes nothing.
    mousePressEvent(event);
    // Set after mousePressEvent, which clears the flag. If the first click left the tab open, the
    // second release then does not ask to close it again.
    m_doubleClick = true;
}

void BmTabSlipCloseButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    m_dragging = false;
    // The press grabs the mouse, so the release arrives here even when the pointer has left the
    // button. Testing the position lets the user cancel by dragging away.
    m_isMouseOver = rect().contains(event->position().toPoint());
    Show(m_isMouseOver ? "mac_closeBtn_over" : "mac_closeBtn_select_normal");
    // Keep this last: closing may destroy the tab and, with it, this button.
    if (!m_doubleClick && m_isMouseOver) m_tab->closeTab();
}

// ------------------------------------------------------------ the tab

BmTabSlipView* BmTabSlipView::Create(BmTabView* strip, const XpSharedPtr<BfDocSummary>& summary)
{
    if (!summary) return nullptr;
    const QImage image = ThumbnailOf(*summary);
    if (image.isNull()) {
        // Told once the open that asked for the tab has ended, with the
        // others of the same opening. A TIFF of a kind the reader does not
        // take (a compressed one) is not damaged, and is not called so.
        if (BmApplication* application = BmApp())
            application->TellUnreadable(KitPathFromXp(summary->GetDocumentPath()),
                                        summary->GetThumbnailStatus() == kXpImageErrUnsupportedLayout);
        return nullptr;
    }
    // The strip becomes the Qt parent and so deletes the tab with its other children.
    return new BmTabSlipView(strip, summary, image);
}

BmTabSlipView::BmTabSlipView(BmTabView* strip, const XpSharedPtr<BfDocSummary>& summary, const QImage& image)
    : QWidget(strip), m_strip(strip), m_pDocSummary(summary), m_image(image)
{
    // The size has to be set before PlaceCloseButton, which measures from the right and bottom
    // edges. That call also reaches the strip's IsShown through getSelected while this constructor
    // is still running.
    resize(150, 42);
    setAttribute(Qt::WA_Hover);
    setToolTip(getTitle());
    m_closeButton = new BmTabSlipCloseButton(this);
    PlaceCloseButton();
}

QString BmTabSlipView::getTitle() const { return QString::fromUtf8(m_pDocSummary->GetFileName().GetBuffer()); }

QString BmTabSlipView::getOrgPath() const { return KitPathFromXp(m_pDocSummary->GetDocumentPath()); }

QString BmTabSlipView::DrawnTitle() const
{
    return m_pDocSummary->IsEdited() ? QStringLiteral("*") + getTitle() : getTitle();
}

// The "*" is added before shortening, so it counts toward the 100 points, and eliding in the
// middle keeps it at the front.
QString BmTabSlipView::ShownTitle() const
{
    // The box's points are the screen's pixels, as the strip's other sizes
    // are: a typographic 11 points would be a third larger than the box.
    return QFontMetrics(BrowserFont(kTitlePoints)).elidedText(DrawnTitle(), Qt::ElideMiddle, kTitleWidth);
}

QSize BmTabSlipView::ThumbnailSize() const
{
    // The width of 30 for a missing image keeps TitleX at 40, where it is for a landscape
    // thumbnail.
    if (m_image.isNull() || m_image.width() <= 0 || m_image.height() <= 0) return QSize(kThumbnailSide, 0);
    const int w = m_image.width();
    const int h = m_image.height();
    // The longer side becomes 30 and the other is truncated: 160 x 120 gives 30 x 22, and 120 x
    // 160 gives 22 x 30. Multiplying first matters, because 120 / 160 alone is 0 in integers.
    return w > h ? QSize(kThumbnailSide, kThumbnailSide * h / w) : QSize(kThumbnailSide * w / h, kThumbnailSide);
}

bool BmTabSlipView::getSelected() const { return m_strip->IsShown(this); }

// Passing false deselects nothing; it only redraws the tab as the strip sees it. A tab already in
// view does not ask the strip again, so readFile has no effect then.
void BmTabSlipView::setSelection(bool selected, bool readFile)
{
    // The strip redraws every tab once the picture in view is settled.
    if (selected && !getSelected()) m_strip->ChangeSelection(this, readFile);
    ShowSelected();
}

void BmTabSlipView::ShowSelected()
{
    m_closeButton->setSelected(getSelected());
    // The button's height above the bottom edge depends on the selection, so it moves along with
    // the redraw.
    PlaceCloseButton();
    update();
}

void BmTabSlipView::reloadThumbnail()
{
    BfDocumentManager* manager = BfDocumentManager::Get();
    // Looks the summary up by path in the manager and takes only its image; m_pDocSummary stays
    // the object it was.
    const XpSharedPtr<BfDocSummary> summary =
        manager ? manager->FindSummary(m_pDocSummary->GetDocumentPath()) : XpSharedPtr<BfDocSummary>();
    if (!summary) return;
    const QImage image = ThumbnailOf(*summary);
    // The old picture stays when the new one cannot be had, so a tab never loses its thumbnail
    // here.
    if (image.isNull()) return;
    m_image = image;
    update();
}

void BmTabSlipView::PlaceCloseButton()
{
    // With a 14 x 14 button the x is 133 and the y is 23, or 25 when the tab is selected.
    const int inset = getSelected() ? 3 : 5;
    m_closeButton->move(width() - 3 - m_closeButton->width(), height() - inset - m_closeButton->height());
}

void BmTabSlipView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Each row is ordered centre, left, right, matching the three draw calls below.
    const char* const slices[3][3] = {
        {"mac_tab_select_center", "mac_tab_select_left", "mac_tab_select_right"},
        {"mac_tab_over_center", "mac_tab_over_left", "mac_tab_over_right"},
        {"mac_tab_center", "mac_tab_left", "mac_tab_right"},
    };
    const bool selected = getSelected();
    // Selection outranks hover, so the tab in view looks the same under the pointer.
    const auto& set = slices[selected ? 0 : m_isMouseOver ? 1 : 2];
    // The slices add up to the constructor's 150 x 42 (12 + 126 + 12); a change to one has to be
    // made in the other.
    const QRect centre(12, 0, 126, 42), left(0, 0, 12, 42), right(138, 0, 12, 42);
    painter.drawPixmap(centre, BmTabImage(QString::fromLatin1(set[0]), centre.size()));
    painter.drawPixmap(left, BmTabImage(QString::fromLatin1(set[1]), left.size()));
    painter.drawPixmap(right, BmTabImage(QString::fromLatin1(set[2]), right.size()));

    const QSize thumbnail = ThumbnailSize();
    if (!m_image.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(QPoint(5, 5), thumbnail), m_image);
    }

    painter.setFont(BrowserFont(kTitlePoints));
    const QString title = ShownTitle();
    // Follows the thumbnail's width: 40 beside a 30-wide picture, 32 beside a 22-wide one.
    const int x = TitleX();
    // The dark text one point above a light shadow.
    painter.setPen(QColor::fromRgbF(selected ? 0.9 : 0.8, selected ? 0.9 : 0.8, selected ? 0.9 : 0.8));
    // The shadow goes first so that the dark copy lies on top of it.
    painter.drawText(QRect(x, 9, kTitleWidth, kTitleHeight), Qt::AlignLeft | Qt::AlignTop, title);
    painter.setPen(QColor::fromRgbF(selected ? 0.2 : 0.1, selected ? 0.2 : 0.1, selected ? 0.2 : 0.1));
    painter.drawText(QRect(x, 8, kTitleWidth, kTitleHeight), Qt::AlignLeft | Qt::AlignTop, title);
}

void BmTabSlipView::mousePressEvent(QMouseEvent* event)
{
    // A press does nothing; the release selects.
    event->accept();
}

void BmTabSlipView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    g_bmTabSwitchPending = true;
    // Ends any typing in a palette's value field.
    if (QWidget* focus = QApplication::focusWidget(); focus && focus->window() == window()) focus->clearFocus();
    // Stands after the focus is cleared, so a click on the tab already in view still ends typing.
    if (getSelected()) return;
    // Has to run before setSelection: it captures the manager's current document, which the switch
    // is about to change.
    screenShot();
    setSelection(true, true);
    setCached();
    update();
}

void BmTabSlipView::screenShot()
{
    if (m_strip->NeedsCache()) return;
    BfDocumentManager* manager = BfDocumentManager::Get();
    const XpSharedPtr<BfDocument> current = manager ? manager->GetCurrentDocument() : XpSharedPtr<BfDocument>();
    // The application is tested for existence before BfGetApplication is called, as in closeTab
    // and closeAllTabs.
    BfEditViewCacheManager* cache = BfIsApplicationCreated() ? BfGetApplication()->GetEditViewCacheManager() : nullptr;
    if (!current || !cache) return;
    const BfCommandHistory* history = current->GetCommandHistory();
    const BfVersionStack* versions = current->GetVersionStack();
    // The snapshot is handed over with the path, the active version and the undo count; a missing
    // version stack or history counts as 0.
    cache->CaptureScreen(current->GetDocumentPath(),
                         versions ? static_cast<int32_t>(versions->GetActiveVersionId()) : 0,
                         history ? history->GetUndoCount() : 0);
}

QMenu* BmTabSlipView::closeMenuInitialize()
{
    // The tab is the menu's parent and the context of both actions, so destroying the tab removes
    // the menu and disconnects them.
    auto* menu = new QMenu(this);
    menu->addAction(Format("Strings/TabSlipMenu/CloseCurrentFile", getTitle()), this, [this] { closeTab(); });
    menu->addAction(Text("Strings/TabSlipMenu/CloseAllFiles"), this, [this] { closeAllTabs(); });
    return menu;
}

void BmTabSlipView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = closeMenuInitialize();
    // Without this each right click would leave another menu behind as a child of the tab until
    // the tab itself goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Unlike exec, popup returns at once, so the menu has to outlive this function.
    menu->popup(event->globalPos());
}

void BmTabSlipView::enterEvent(QEnterEvent*)
{
    m_isMouseOver = true;
    update();
}

void BmTabSlipView::leaveEvent(QEvent*)
{
    m_isMouseOver = false;
    update();
}

void BmTabSlipView::closeTab()
{
    BfDocumentManager* manager = BfDocumentManager::Get();
    const XpSharedPtr<BfDocument> current = manager ? manager->GetCurrentDocument() : XpSharedPtr<BfDocument>();
    // Compares the summary objects, not their paths: the tab is current only when it shares the
    // current document's own summary.
    const bool isCurrent = current && current->GetSummary().get() == m_pDocSummary.get();
    // The tab may be gone once its file is closed.
    const XpStringT<char> path = m_pDocSummary->GetDocumentPath();
    // From here on use only locals, not members. Holding `current` also keeps that document object
    // alive while the command runs, and it was read beforehand, so the test below tells whether a
    // document was current before the close.
    SendAction(isCurrent ? "receiveClose" : "receiveCloseExTab", this);
    // The closed file's snapshot is of no more use (whichever tab it was).
    if (BfEditViewCacheManager* cache =
            BfIsApplicationCreated() ? BfGetApplication()->GetEditViewCacheManager() : nullptr)
        if (current) cache->RemoveView(path);
}

void BmTabSlipView::closeAllTabs()
{
    if (BfIsApplicationCreated())
        if (BfStatisticsManager* statistics = BfGetApplication()->GetStatisticsManager())
            statistics->CountEditCloseAll();
    KitAlert alert;
    alert.kind = KitAlert::Warning;
    alert.message = Text("Messages/CloseAllFilesConfirm");
    // The order matters: the result 0 checked below stands for the first button, Yes. Any other
    // result closes nothing.
    alert.buttons = {Text("Strings/Yes"), Text("Strings/No")};
    if (KitRunAlert(alert) == 0) SendAction("receiveCloseAllDocuments", this);
}
