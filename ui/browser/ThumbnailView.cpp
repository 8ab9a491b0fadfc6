/*
 * Draws the thumbnail grid inside a scroll area and passes mouse, wheel, pointer and window events
 * to a ThumbnailGridController, which holds the layout and selection state. The controller acts
 * back on the widget through hooks set in the constructor, and notifications reach it through a
 * KitPlug. Scrolling and resizing end in BoundsChanged, which pauses loading and queues one
 * recalculation; painting then asks the controller for the range to draw. m_browser doubles as the
 * sign that the view is live: releaseBrowser clears it, and most handlers test it first. Pictures,
 * captions and dates are cached between paints.
 */
#include "ui/browser/ThumbnailView.h"

#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QCursor>
#include <QtGui/QDrag>
#include <QtGui/QFontMetrics>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <cmath>

#include "browser/cache/BcCacheManager.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/strings/BfMessages.h"
#include "imageio/pixmap/XpPixmap.h"
#include "ui/core/BrowserViewSupport.h"
#include "ui/browser/FilterBarView.h"
#include "ui/browser/LightboxInforBar.h"
#include "ui/kit/KitNotificationCenter.h"
#include "ui/kit/KitImages.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitPaths.h"
#include "ui/kit/KitPixmapImage.h"
#include "ui/kit/KitPlug.h"

namespace {

const QColor kBackground(64, 64, 64);
const QColor kBorder(62, 164, 196);
const QColor kRubberBand(193, 193, 193);

// Takes right and bottom as exclusive edges: 10 to 110 becomes a width of 100, for which
// QRect::right() answers 109.
QRect ToQt(const XpRectTemplate<long>& r)
{
    return QRect(int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top));
}

// On macOS Qt reports the Command key as ControlModifier and the Control key as MetaModifier,
// hence the crossed names.
GridModifiers Modifiers(Qt::KeyboardModifiers modifiers)
{
    GridModifiers m;
    m.shift = modifiers.testFlag(Qt::ShiftModifier);
    m.command = modifiers.testFlag(Qt::ControlModifier);
    m.control = modifiers.testFlag(Qt::MetaModifier);
    return m;
}

XpPointTemplate<long> GridPoint(const QMouseEvent* event)
{
    return {long(std::trunc(event->position().x())), long(std::trunc(event->position().y()))};
}

}  // namespace

// Without a browser from the caller the view makes and owns one. m_browser reads m_ownBrowser
// while being initialised, so m_ownBrowser has to be declared before it in the class.
ThumbnailView::ThumbnailView(QWidget* parent, CBcThumbnailBrowser* browser)
    : QWidget(parent),
      m_ownBrowser(browser ? nullptr : std::make_unique<CBcThumbnailBrowser>()),
      m_browser(browser ? browser : m_ownBrowser.get()),
      m_controller(std::make_unique<ThumbnailGridController>(m_browser))
{
    // Qt then skips clearing the background, which obliges paintEvent to fill the whole rectangle
    // it is asked for.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    // Moves without a button tell that the user points at the grid.
    setMouseTracking(true);
    setAcceptDrops(false);
    KitObserveNotification(kMouseDragNoResponder, this, [this] { mouseDidExitThumbnail(); });

    // The bars, the menu and the callbacks are set after construction or not at all, so the hooks
    // test them at the time of each call.
    ThumbnailGridController::Hooks hooks;
    hooks.redraw = [this] { update(); };
    hooks.visibleRect = [this] { return VisibleRect(); };
    hooks.scrollToVisible = [this](const XpRectTemplate<long>& r, bool now) {
        if (QScrollArea* area = ScrollArea()) {
            const QRect target = ToQt(r);
            // Half the size as margin around the centre point asks for the whole rectangle to come
            // into view, not just its middle.
            area->ensureVisible(target.center().x(), target.center().y(), target.width() / 2, target.height() / 2);
            // repaint draws before returning, where update would wait for the event loop.
            if (now) area->viewport()->repaint();
        }
    };
    hooks.scrollBy = [this](long dx, long dy) {
        if (QScrollArea* area = ScrollArea()) {
            area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->value() + int(dx));
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->value() + int(dy));
        }
    };
    hooks.resize = [this](const GridSize& size) {
        const QSize wanted(int(size.width), int(size.height));
        if (wanted != this->size()) resize(wanted);
    };
    hooks.startDrag = [this](const std::vector<std::string>& paths, const XpSharedPtr<XpPixmapBase>& picture,
                             const XpRectTemplate<long>& thumbnail) { StartDrag(paths, picture, thumbnail); };
    hooks.changeViewMode = [this](int32_t mode) {
        if (m_changeViewMode) m_changeViewMode(mode);
    };
    hooks.windowKeyDown = [this](int32_t code) {
        if (m_windowKeyDown) m_windowKeyDown(code);
    };
    hooks.popUpContextMenu = [this] {
        if (m_contextMenu) m_contextMenu->popup(QCursor::pos());
    };
    hooks.filterBarSelectedNum = [this] { return m_filterBar ? m_filterBar->getSelectedNum() : 0; };
    hooks.redrawFilterBar = [this] {
        if (m_filterBar) m_filterBar->update();
    };
    hooks.resetFilterBar = [this] {
        if (m_filterBar) m_filterBar->resetControls();
    };
    hooks.infoBarItem = [this] {
        return m_infoBar ? m_infoBar->getCurrentThumbnailItem() : XpWeakPtr<BcThumbnailItem>();
    };
    hooks.setInfoBarItem = [this](const XpWeakPtr<BcThumbnailItem>& item) {
        if (m_infoBar) m_infoBar->setCurrentThumbnailItem(item);
    };
    hooks.redrawInfoBar = [this] {
        if (m_infoBar) m_infoBar->redrawWindow();
    };
    hooks.validateToolbar = [this] {
        if (m_validateToolbar) m_validateToolbar();
    };
    hooks.isModalUp = [] { return KitIsModalUp(); };
    hooks.pointerOver = [this] { return PointerOverArea(); };
    m_controller->SetHooks(std::move(hooks));

    ThumbnailGridController* controller = m_controller.get();
    KitPlug::Handlers handlers;
    handlers.take = [controller](const BfNotification& n) { return controller->TakeNotification(n.GetCode()); };
    // The controller handles the code first; after a folder change the image cache is then trimmed
    // and the folder message brought up to date.
    handlers.onNotification = [this, controller](const XpSharedPtr<BfNotification>& n) {
        controller->OnNotification(n->GetCode());
        if (n->GetCode() == bfNotificationFolderChanged) {
            DropImagesTheCacheLetGo();
            ShowWhetherFolderGone();
        }
    };
    handlers.onUpdate = [this, controller] {
        controller->UpdateGUI();
        ShowWhetherFolderGone();
    };
    m_plug = std::make_unique<KitPlug>(this, std::move(handlers));
    // Attached after the hooks are in place, so a notification finds the controller able to reach
    // the view.
    m_plug->Attach(m_browser);

    // The parent's resizes are watched in eventFilter. A parent given later is picked up by the
    // ParentChange branch of event.
    if (parent) {
        parent->installEventFilter(this);
        m_controller->SetClipSize(parent->width(), parent->height());
    }
}

ThumbnailView::~ThumbnailView() { releaseBrowser(); }

// Lets go of the browser while the widget may live on. The plug is detached before an owned
// browser is destroyed, so it does not stay attached to a dead object, and m_browser is cleared
// before that as well. A second call, such as the destructor's after an explicit one, returns at
// once.
void ThumbnailView::releaseBrowser()
{
    if (!m_browser) return;
    if (BfGetApplication())
        if (BcCacheManager* cache = BfGetThumbnailCacheManager()) cache->ClearInUseFlags();
    m_controller->StopHolding();
    m_plug->Detach();
    m_browser = nullptr;
    m_ownBrowser.reset();
    m_images.clear();
}

void ThumbnailView::setPointerArea(QWidget* area)
{
    // The filter moves from the old area to the new one, so that a former area no longer reports
    // the pointer.
    if (m_pointerArea) m_pointerArea->removeEventFilter(this);
    m_pointerArea = area;
    if (area) area->installEventFilter(this);
    // The pointer may already be inside the new area, in which case no Enter event would come.
    CheckPointer();
}

void ThumbnailView::PointerAreaEvent(QEvent* event)
{
    if (!m_browser) return;
    switch (event->type()) {
    case QEvent::Enter: m_controller->SetPointerOver(true); break;
    case QEvent::Leave:
    case QEvent::Hide: m_controller->SetPointerOver(false); break;
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
        // Looked at once the window has laid the area out (a change of view
        // mode moves and resizes it and its parts in turn).
        if (m_checkPointerQueued) break;
        // One queued check serves a whole burst of move and resize events; the flag falls before
        // the check, so later events can queue another. The timer is bound to this and does not
        // fire once the widget is gone.
        m_checkPointerQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_checkPointerQueued = false;
            CheckPointer();
        });
        break;
    default: break;
    }
}

// Asks the real cursor position instead of relying on Enter and Leave, which do not come when the
// area moves under a resting pointer. A hidden area counts as not pointed at.
bool ThumbnailView::PointerOverArea() const
{
    const QWidget* area = PointerArea();
    return area->isVisible() && area->rect().contains(area->mapFromGlobal(QCursor::pos()));
}

void ThumbnailView::CheckPointer()
{
    if (m_browser) m_controller->SetPointerOver(PointerOverArea());
}

void ThumbnailView::setContextMenu(QMenu* menu) { m_contextMenu = menu; }
void ThumbnailView::setFilterBar(FilterBarView* bar) { m_filterBar = bar; }
void ThumbnailView::setLightboxBar(LightboxInforBar* bar) { m_infoBar = bar; }

// QScrollArea makes its viewport the parent of the widget it shows, so the area is the
// grandparent. The result is null when the view sits elsewhere, and callers test for that.
QScrollArea* ThumbnailView::ScrollArea() const
{
    QWidget* viewport = parentWidget();
    return viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
}

// The part of the grid the parent lets through, in the grid's own coordinates. Scrolled to y -300
// in a clip 600 high, it runs from 300 to 900. The far edges are built from left plus width
// because QRect::right() and bottom() are one less.
XpRectTemplate<long> ThumbnailView::VisibleRect() const
{
    QRect visible = rect();
    if (QWidget* clip = parentWidget()) visible &= QRect(-pos(), clip->size());
    if (!isVisible() || visible.isEmpty()) return {};
    return {visible.left(), visible.top(), visible.left() + visible.width(), visible.top() + visible.height()};
}

void ThumbnailView::setFullScreen(bool fullScreen)
{
    if (!m_browser) return;
    // The clip size goes in first, so the controller has the present width when it changes the
    // layout.
    if (QWidget* clip = parentWidget()) m_controller->SetClipSize(clip->width(), clip->height());
    m_controller->SetFullScreen(fullScreen);
}

// Loading is paused at once on each change, while the recalculation waits for the event loop and
// runs once for a burst of scroll steps. In view mode 3 nothing is recalculated.
void ThumbnailView::BoundsChanged()
{
    if (!m_browser) return;
    m_controller->PauseLoading();
    if (BfGetApplication() && BfGetViewMode() == 3) return;
    if (m_calculatingQueued) return;
    m_calculatingQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_calculatingQueued = false;
        // The browser may have been released between queuing and firing.
        if (!m_browser) return;
        if (QWidget* clip = parentWidget()) m_controller->SetClipSize(clip->width(), clip->height());
        m_controller->Calculating();
    });
}

// A scroll area scrolls by moving its widget, so scrolling arrives here as well.
void ThumbnailView::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    BoundsChanged();
}

// Handles window activation, pointer events and changes of parent, then hands every event on to
// QWidget, so the usual handlers still run.
bool ThumbnailView::event(QEvent* event)
{
    if (m_browser) {
        // The window is taken for active until it is told otherwise (a
        // display without a window manager may never tell it either way).
        if (event->type() == QEvent::WindowActivate) {
            m_controller->SetWindowActive(true);
            CheckPointer();
        }
        if (event->type() == QEvent::WindowDeactivate) m_controller->SetWindowActive(false);
        if (PointerArea() == this) PointerAreaEvent(event);
    }
    // The clip view is the parent: a scroll area's setWidget gives it later.
    if (event->type() == QEvent::ParentAboutToChange && parentWidget()) parentWidget()->removeEventFilter(this);
    // The event filter and the clip size follow the new parent; the filter on the old one was
    // removed in ParentAboutToChange, while parentWidget() still named it.
    if (event->type() == QEvent::ParentChange && parentWidget() && m_browser) {
        parentWidget()->installEventFilter(this);
        m_controller->SetClipSize(parentWidget()->width(), parentWidget()->height());
    }
    return QWidget::event(event);
}

bool ThumbnailView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pointerArea && m_pointerArea != this) PointerAreaEvent(event);
    if (watched == parentWidget() && event->type() == QEvent::Resize && m_browser) {
        // Keeps the vertical scroll proportion across the resize.
        QScrollArea* area = ScrollArea();
        QScrollBar* bar = area ? area->verticalScrollBar() : nullptr;
        // Read before the new layout changes the bar's maximum. A value of 300 out of 1200 is
        // 0.25, and becomes 200 when the new maximum is 800. A bar with no range counts as 0.
        const double proportion = bar && bar->maximum() > 0 ? double(bar->value()) / bar->maximum() : 0.0;
        QWidget* clip = parentWidget();
        m_controller->SetClipSize(clip->width(), clip->height());
        // Done at once rather than queued, since the bar's new maximum is needed on the next line.
        m_controller->CalculatePositions();
        if (bar) bar->setValue(int(std::lround(proportion * bar->maximum())));
        BoundsChanged();
    }
    return QWidget::eventFilter(watched, event);
}

// Reports to the band when the text differs from the last one sent; an empty text means the folder
// is there. Without a band m_bandText stays as it was, so the message is still sent once a band is
// set.
void ThumbnailView::ShowWhetherFolderGone()
{
    QString text;
    if (m_browser && m_browser->IsFolderGone())
        text = QString::fromUtf8(BfFormatMessage("BrowserFolder/Gone", m_browser->GetFolderPath()).GetBuffer());
    if (!m_band || text == m_bandText) return;
    m_bandText = text;
    m_band(text);
}

// --- drawing

QPixmap ThumbnailView::ThumbnailImage(int32_t cacheId, const XpSharedPtr<XpPixmapBase>& picture, const QSize& drawn)
{
    // A picture wider than the thumbnail cache's decode box comes at an
    // eighth of its size (750 x 500 pixels from a 24-megapixel camera): kept
    // at that size, the copies of a few hundred pictures scrolled past would
    // hold most of a gigabyte. So a larger picture is kept as it is drawn.
    const QSize full(int(picture->GetWidth()), int(picture->GetHeight()));
    // A picture larger than its place in either direction is kept at the drawn size, so 750 x 500
    // shown at 150 x 100 is stored as 150 x 100. A smaller one keeps its own size and is stretched
    // by the painter.
    const QSize size =
        !drawn.isEmpty() && (full.width() > drawn.width() || full.height() > drawn.height()) ? drawn : full;
    // The size belongs to the test because the same id can be drawn at another size after a layout
    // change; the insert below then replaces the old entry.
    if (const QPixmap* found = m_images.object(cacheId); found && found->size() == size) return *found;
    QImage image = KitScreenImageFromPixmap(*picture);
    if (image.size() != size) image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    auto* kept = new QPixmap(QPixmap::fromImage(std::move(image)));
    // Copied before the insert, because QCache owns the pointer from then on and deletes it at
    // once when its cost exceeds the limit. The cost is in kilobytes at four bytes a pixel, 58 for
    // 150 x 100, and at least 1 so that tiny pictures count too.
    const QPixmap result = *kept;
    // The least recently drawn goes first when the cache is full.
    m_images.insert(cacheId, kept, std::max<qsizetype>(1, qsizetype(kept->width()) * kept->height() * 4 / 1024));
    return result;
}

void ThumbnailView::DrawBorder(QPainter& painter, const XpPointTemplate<long>& cell, const QColor& colour, int pen,
                               int gap)
{
    const QRect frame = ToQt(ThumbnailGridRules::BorderRect(m_controller->Metrics(), cell, pen, gap));
    // The border is made of four filled bars; a pen would add an outline that reaches beyond them.
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    // Inside the rectangle's edge.
    painter.drawRect(frame.left(), frame.top(), frame.width(), pen);
    painter.drawRect(frame.left(), frame.bottom() + 1 - pen, frame.width(), pen);
    painter.drawRect(frame.left(), frame.top(), pen, frame.height());
    painter.drawRect(frame.right() + 1 - pen, frame.top(), pen, frame.height());
    painter.setBrush(Qt::NoBrush);
}

// Frees the screen copies of pictures the thumbnail cache no longer holds. Without an application
// there is no cache to ask, and everything is kept.
void ThumbnailView::DropImagesTheCacheLetGo()
{
    BcCacheManager* cache = BfGetApplication() ? BfGetThumbnailCacheManager() : nullptr;
    if (!cache) return;
    // keys() returns a list of its own, so removing entries inside the loop does not disturb it.
    for (const int32_t id : m_images.keys())
        if (!cache->Contains(id)) m_images.remove(id);
}

// Returns the prepared text for one width, made on first use. The font is not part of the key, so
// paintEvent empties the cache when the font changes. The reference has to be used before the next
// call, which may clear the whole cache at the limit.
const ThumbnailView::CaptionText& ThumbnailView::Caption(const std::string& text, int width, const QFont& font)
{
    const std::string key = std::to_string(width) + '/' + text;
    auto found = m_captions.find(key);
    if (found != m_captions.end()) return found->second;
    if (m_captions.size() >= kTextCacheLimit) m_captions.clear();
    // Laid out as one line the way drawText lays it out; shortened in the
    // middle (and laid out again) only when it is too wide.
    QString shown = QString::fromStdString(text);
    CaptionText caption;
    // Runs at most twice: the first pass measures the full text, and the second measures the
    // shortened one and stops whatever its width.
    for (bool shortened = false;; shortened = true) {
        QTextLayout layout(shown, font);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(width);
        layout.endLayout();
        caption.height = line.height();
        caption.width = line.naturalTextWidth();
        if (shortened || line.horizontalAdvance() <= width) break;
        shown = QFontMetrics(font).elidedText(shown, Qt::ElideMiddle, width);
    }
    caption.text = QStaticText(shown);
    // Keeps a file name holding something like <b> from being read as rich text.
    caption.text.setTextFormat(Qt::PlainText);
    caption.text.setPerformanceHint(QStaticText::AggressiveCaching);
    // Prepared for an untransformed painter, which is how paintEvent draws; a scaled painter would
    // make Qt lay the text out again.
    caption.text.prepare(QTransform(), font);
    return m_captions.emplace(key, std::move(caption)).first->second;
}

void ThumbnailView::DrawCaption(QPainter& painter, const QRect& box, const std::string& text)
{
    // Laid out once and drawn from then on: a redraw of a screen of cells
    // would otherwise lay out and shape every line again.
    const CaptionText& caption = Caption(text, box.width(), painter.font());
    // Where drawText(box, AlignLeft | AlignVCenter | TextSingleLine) puts a
    // line, clipped to the box as it is when the line does not fit.
    const QPointF at(box.x(), box.y() + (box.height() - caption.height) / 2);
    // The size is tested first so that the painter state is saved and clipped just for lines that
    // overflow their box.
    const bool fits = caption.width <= box.width() && caption.height <= box.height();
    if (!fits) {
        painter.save();
        painter.setClipRect(box, Qt::IntersectClip);
    }
    painter.drawStaticText(at, caption.text);
    if (!fits) painter.restore();
}

// Draws one cell from the back to the front: background, picture, border, captions, rating stars,
// label boxes. An index without a laid-out item draws nothing.
void ThumbnailView::DrawItem(QPainter& painter, int32_t index)
{
    const XpSharedPtr<BcThumbnailItem> item = m_controller->LaidOutItem(index);
    if (!item) return;
    const GridMetrics& m = m_controller->Metrics();
    // The item needs its place before UpdateThumbnailRect can follow it, and both come before the
    // cell origin and the thumbnail rectangle are read.
    m_controller->EnsurePlaced(item, index);
    item->UpdateThumbnailRect();
    const XpPointTemplate<long> cell = item->GetCellOrigin();
    const QRect cellRect(int(cell.x), int(cell.y), m.cellWidth, m.cellHeight);
    painter.fillRect(cellRect, kBackground);

    if (item->IsUnreadable()) {
        painter.drawPixmap(cellRect, KitNamedImage(QStringLiteral("BrokenFileImage.jpg"), cellRect.size()));
        painter.setPen(kBackground);
        // Drawn one less in width and height, since drawRect with a one-pixel pen covers one pixel
        // more than the rectangle's size.
        painter.drawRect(cellRect.adjusted(0, 0, -1, -1));
    } else {
        // Marked before the picture is asked for; releaseBrowser clears the in-use flags in the
        // cache. If there is no picture yet, the cell keeps its plain background.
        item->SetThumbnailInUse(true);
        if (const XpSharedPtr<XpPixmapBase> picture = item->GetThumbnailPixmap()) {
            const QRect thumbnail = ToQt(item->GetThumbnailRect());
            painter.drawPixmap(thumbnail, ThumbnailImage(item->GetCacheId(), picture, thumbnail.size()));
            painter.setPen(kBackground);
            painter.drawRect(thumbnail.adjusted(0, 0, -1, -1));
        }
    }
    // An item that is both current and selected gets the current border alone.
    if (item->IsCurrent())
        DrawBorder(painter, cell, kBorder, m.currentPen, m.currentGap);
    else if (item->IsSelected())
        DrawBorder(painter, cell, kBorder, m.selectionPen, m.selectionGap);

    // Needed again here, as the frame and the border above leave the painter with another pen or
    // none.
    painter.setPen(Qt::white);
    if (m_dates.size() > kTextCacheLimit) m_dates.clear();
    for (const ThumbnailGridRules::CaptionLine& line :
         ThumbnailGridRules::Captions(*item, m_controller->IsFullScreen(), &m_dates)) {
        if (!line.text.empty()) DrawCaption(painter, ToQt(ThumbnailGridRules::CaptionRect(m, cell, line.line)), line.text);
    }
    for (int32_t k = 0; k < BcThumbnailItem::kStarCount; ++k) {
        const CBcPixmapButton star = item->GetRatingButton(k);
        DrawPixmapButton(painter, star, ToQt(star.GetRect()));
    }
    for (int32_t k = 0; k < BcThumbnailItem::kLabelCount; ++k) {
        const CBcPixmapButton box = item->GetLabelButton(k);
        DrawPixmapButton(painter, box, ToQt(box.GetRect()));
    }
}

// Corrects the widget's size, fills the background, draws the cells the event uncovers and lays
// the rubber band over them. A view whose browser was released paints the background and stops.
void ThumbnailView::paintEvent(QPaintEvent* event)
{
    const GridSize total = m_controller->TotalSize();
    if (m_browser && total.width > 0 && total.height > 0 && (width() != total.width || height() != total.height))
        resize(int(total.width), int(total.height));
    QPainter painter(this);
    painter.fillRect(event->rect(), kBackground);
    const QFont font = BrowserFont(11);
    // Cached captions were laid out in the old font and would keep its widths and glyphs.
    if (font != m_captionFont) {
        m_captions.clear();
        m_captionFont = font;
    }
    painter.setFont(font);
    if (!m_browser) return;
    // While the controller reports a changed folder no cells are drawn, just the background.
    if (!m_controller->IsChangedFolder()) {
        m_controller->BeginDrawing();
        // The cells the drawing uncovers: a scroll asks for a strip, often
        // before the visible range has caught up with it.
        const QRect dirty = event->rect();
        const _RANGE range = m_controller->PaintRange(
            {dirty.left(), dirty.top(), dirty.left() + dirty.width(), dirty.top() + dirty.height()});
        // Stop is inclusive, and an empty grid gives a stop of -1, so the loop does not run.
        for (int32_t i = range.start; i <= range.stop; ++i) DrawItem(painter, i);
        m_controller->EndDrawing();
        if (m_filterBar) m_filterBar->update();
    }
    if (m_validateToolbar) m_validateToolbar();
    const XpRectTemplate<long>& band = m_controller->RubberBand();
    // An empty band or a cancelled drag shows no outline.
    if (band.right > band.left && band.bottom > band.top && !m_controller->DragCancel()) {
        painter.setPen(kRubberBand);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(ToQt(band).adjusted(0, 0, -1, -1));
    }
    // Scrolling moves this widget, so it waits until the painting is over.
    if (m_controller->TakeNeedScroll())
        QTimer::singleShot(0, this, [this] { m_controller->ScrollToCurrentItem(); });
}

// --- mouse

void ThumbnailView::mousePressEvent(QMouseEvent* event)
{
    if (!m_browser) return;
    // The press reaches what the grid shows as it comes; the hold follows.
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        m_controller->MouseDown(GridPoint(event), Modifiers(event->modifiers()), event->button() == Qt::RightButton);
    // MouseDown can call back into the window through the hooks, so the browser is tested again
    // before the controller is told about the button.
    if (!m_browser) return;
    m_controller->SetButtonDown(event->buttons() != Qt::NoButton);
    CheckPointer();
}

// Qt sends this in place of the second press, so it is passed on as a press, and the count of 2
// waits for the release to report it.
void ThumbnailView::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_clickCount = 2;
    mousePressEvent(event);
}

void ThumbnailView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_browser) return;
    m_controller->SetButtonDown(event->buttons() != Qt::NoButton);
    // Without a button the grid hears moves only while the pointer is over it.
    if (event->buttons() == Qt::NoButton) m_controller->SetPointerOver(true);
    if (!(event->buttons() & Qt::LeftButton)) return;
    const XpPointTemplate<long> point = GridPoint(event);
    const XpRectTemplate<long> visible = VisibleRect();
    // While a button is held Qt keeps sending moves from outside the widget. Those, and points
    // scrolled out of sight, end as an exit instead of a drag; the right and bottom edges are
    // already outside.
    if (point.x < visible.left || point.x >= visible.right || point.y < visible.top || point.y >= visible.bottom) {
        m_controller->MouseDidExitThumbnail();
        return;
    }
    m_controller->MouseDragged(point, Modifiers(event->modifiers()));
}

void ThumbnailView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_browser) return;
    // The count falls back to 1 as it is read, so the next plain click is not taken for a double
    // one.
    if (event->button() == Qt::LeftButton)
        m_controller->MouseUp(GridPoint(event), Modifiers(event->modifiers()), std::exchange(m_clickCount, 1));
    if (m_browser) m_controller->SetButtonDown(event->buttons() != Qt::NoButton);
}

void ThumbnailView::wheelEvent(QWheelEvent* event)
{
    if (m_browser) m_controller->SetPointerOver(true);
    // Beside the preview the wheel also runs the strip sideways.
    if (BfGetApplication() && BfGetViewMode() == 2)
        if (QScrollArea* area = ScrollArea()) {
            // A wheel notch is 120 units. One notch towards the user gives -1 line and moves the
            // bar forward by 7, or by 5 when the event has a sideways part too.
            const double lines = event->angleDelta().y() / 120.0;
            const int factor = event->angleDelta().x() == 0 ? 7 : 5;
            QScrollBar* bar = area->horizontalScrollBar();
            bar->setValue(bar->value() - int(std::lround(lines * factor)));
        }
    // Left unaccepted so that the event goes on to the scroll area for its ordinary scrolling.
    event->ignore();
}

// --- drag

void ThumbnailView::StartDrag(const std::vector<std::string>& paths, const XpSharedPtr<XpPixmapBase>& picture,
                              const XpRectTemplate<long>& thumbnail)
{
    // The drag picture is the thumbnail at its drawn size and half opacity. The picture is
    // dereferenced without a test, so the caller has to pass one.
    const QRect target = ToQt(thumbnail);
    QPixmap image(target.size());
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setOpacity(0.5);
        painter.drawImage(image.rect(), KitImageFromPixmap(*picture));
    }
    // A drag starter set from outside takes over the whole drag and gets the paths with the
    // finished picture.
    if (m_dragStarter) {
        m_dragStarter(paths, image);
        return;
    }
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const std::string& path : paths)
        urls.push_back(KitUrlFromPath(KitPathFromBytes(QByteArray::fromStdString(path))));
    data->setUrls(urls);
    // QDrag takes ownership of the mime data, and Qt disposes of the drag object itself after
    // exec.
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(image);
    // Keeps the picture where the thumbnail was under the pointer: a pointer at 130,90 over a
    // thumbnail at 100,50 gives the hot spot 30,40.
    drag->setHotSpot(mapFromGlobal(QCursor::pos()) - target.topLeft());
    // Blocks until the drop while events go on being handled, so the browser may be gone when it
    // returns. Copy is the default action, and move is allowed.
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    // The drag took the button's release; the pointer may be anywhere now.
    if (!m_browser) return;
    m_controller->SetButtonDown(false);
    CheckPointer();
}
