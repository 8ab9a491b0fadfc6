/*
 * Places thumbnails in the cells of a grid or strip and turns mouse, keys and notices into
 * selection, layout and scrolling, reaching its view through m_hooks. CalculatePositions takes a
 * snapshot of the shown items, m_laidOutItems, which hit tests and the rubber band read, while
 * keyboard moves work on the browser's live list. A layout notice goes through LayOutKeepingView,
 * which notes what is in view, lays out and scrolls so that one picture keeps its place; the
 * visible range then goes to the browser and the loader. UpdateHold tells the browser to hold
 * arrivals, and TakeNotification waits for a drawing under way before items are dropped.
 */
#include "ui/browser/ThumbnailGridController.h"

#include <algorithm>
#include <cstdlib>

#include "browser/cache/BcCacheManager.h"
#include "browser/core/BcBrowserServices.h"
#include "browser/items/BcThumbnailGeometry.h"
#include "browser/notify/BcBrowserNotifications.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotificationCode.h"

namespace {

// The comparisons are strict: rectangles that share just an edge, such as 0 to 100 and 100 to 200,
// do not intersect, and an empty one intersects nothing.
bool Intersects(const XpRectTemplate<long>& a, const XpRectTemplate<long>& b)
{
    return std::max(a.left, b.left) < std::min(a.right, b.right) &&
           std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

// Edges may coincide here, so a thumbnail that exactly fills the view counts as inside it.
bool Contains(const XpRectTemplate<long>& outer, const XpRectTemplate<long>& inner)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

int32_t ViewMode() { return BfGetApplication() ? BfGetViewMode() : 1; }

// May be null, so callers test it.
IBcThumbnailLoader* Loader() { return BcGetBrowserServices().GetThumbnailLoader(); }

}  // namespace

// The browser is not owned and is used without a null test, so it must stay for as long as this
// controller is called.
ThumbnailGridController::ThumbnailGridController(CBcThumbnailBrowser* browser)
    : m_browser(browser), m_metrics(GridMetrics::Current())
{
}

ThumbnailGridController::~ThumbnailGridController() = default;

// Looks the index up in the browser's list as it is now. After a sort that has not been laid out
// yet, the same index can name another picture in LaidOutItem, so the two kinds of index must not
// be mixed.
XpSharedPtr<BcThumbnailItem> ThumbnailGridController::LiveItem(int32_t index) const
{
    if (index < 0) return {};
    XpSharedPtr<BcThumbnailItem> item = m_browser->GetItem(index).lock();
    return BcThumbnailItem::IsValid(item) ? item : XpSharedPtr<BcThumbnailItem>();
}

// The snapshot holds weak references, so a picture the browser has dropped since the layout comes
// back empty although its place still counts.
XpSharedPtr<BcThumbnailItem> ThumbnailGridController::LaidOutItem(int32_t index) const
{
    const BcItemRefList& items = *m_laidOutItems;
    if (index < 0 || size_t(index) >= items.size()) return {};
    XpSharedPtr<BcThumbnailItem> item = items[size_t(index)].lock();
    return BcThumbnailItem::IsValid(item) ? item : XpSharedPtr<BcThumbnailItem>();
}

int32_t ThumbnailGridController::LaidOutIndexOf(const XpSharedPtr<BcThumbnailItem>& item) const
{
    if (!item) return -1;
    const BcItemRefList& items = *m_laidOutItems;
    // Its number is its place unless the list changed since it was numbered.
    const int32_t numbered = item->GetDisplayIndex();
    // The number is believed only if the list really holds the item there. An item numbered 7 that
    // now stands at 9 fails this test and is found by the search below.
    if (numbered >= 0 && size_t(numbered) < items.size() && items[size_t(numbered)].lock() == item) return numbered;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].lock() == item) return int32_t(i);
    return -1;
}

void ThumbnailGridController::Redraw() const
{
    if (m_hooks.redraw) m_hooks.redraw();
}

// --- layout

void ThumbnailGridController::SetFullScreen(bool fullScreen)
{
    m_fullScreen = fullScreen;
    // Both the application's metrics and m_metrics change before the layout, so cells and
    // thumbnail rectangles are worked out for the same mode.
    if (BfApplication* application = BfGetApplication())
        BcSetThumbnailMetrics(application->GetThumbnailLayout(), fullScreen);
    m_metrics = GridMetrics::Preset(fullScreen);
    CalculatePositions();
    m_needScroll = true;
    Redraw();
}

// Stores the size without laying out; Calculating later sees that it differs from m_laidOut and
// does the layout.
void ThumbnailGridController::SetClipSize(long width, long height)
{
    m_clipWidth = width;
    m_clipHeight = height;
}

// Takes a new snapshot, places the cells near the view, drops old cells from the cache and reports
// the total size to the view. It also records the clip size, count and mode it worked for, which
// is how Calculating tells a plain scroll from a change.
void ThumbnailGridController::CalculatePositions()
{
    m_perLine = ThumbnailGridRules::PerLine(m_metrics, m_clipWidth);
    // The metrics follow the full-screen switch.
    if (m_placedPerLine != m_perLine || m_placedFullScreen != m_fullScreen) m_placed.clear();
    // Kept with the cache so the next layout can tell whether its origins still hold: with 5 per
    // line item 7 stands in the second line, with 8 in the first.
    m_placedPerLine = m_perLine;
    m_placedFullScreen = m_fullScreen;
    // The items as they stand now: what is drawn and hit is this list, so a
    // click lands on the picture under the pointer even when the browser
    // sorted meanwhile.
    m_laidOutItems = m_browser->ShareShownItems();
    const int32_t count = LaidOutCount();
    // The layout's number is stamped on each cell it places; EnsurePlaced accepts no cell with an
    // older stamp.
    ++m_layouts;
    // The cells near the view (two screens either side, down and up the
    // grid or along the strip) are placed at once; the others when they come
    // into view or are asked for.
    _RANGE near{0, count - 1};
    // Without a visible rectangle, for example before the view is up, the range stays the whole
    // list and all its cells are placed.
    const XpRectTemplate<long> visible = m_hooks.visibleRect ? m_hooks.visibleRect() : XpRectTemplate<long>();
    if (visible.right > visible.left && visible.bottom > visible.top) {
        const _RANGE seen = ThumbnailGridRules::VisibleRange(m_metrics, visible, m_perLine, count, m_fullScreen);
        const int32_t screen = std::max(1, seen.stop - seen.start + 1);
        // With 40 to 59 in view a screen is 20 cells, so 0 to 99 are placed. The start can fall
        // below zero near the top and is raised to 0 in the loop.
        near = {seen.start - 2 * screen, std::min(count - 1, seen.stop + 2 * screen)};
    }
    for (int32_t i = std::max(0, near.start); i <= near.stop; ++i)
        if (const XpSharedPtr<BcThumbnailItem> item = LaidOutItem(i)) PlaceAt(item, i);
    // The current picture wherever it went: the view follows its cell.
    (void)EnsurePlaced(m_browser->GetCurrentItem().lock());
    // Cells stamped by this layout or the one before stay. At layout 10 a cell from 9 is kept, so
    // an unmoved picture need not be worked out again, and one from 8 goes. This also clears away
    // entries of pictures that no longer exist.
    for (auto it = m_placed.begin(); it != m_placed.end();)
        it = it->second.layout + 1 >= m_layouts ? std::next(it) : m_placed.erase(it);
    m_total = ThumbnailGridRules::TotalSize(m_metrics, count, m_perLine, m_fullScreen, m_clipWidth, m_clipHeight);
    m_laidOut = {m_clipWidth, m_clipHeight};
    m_laidOutCount = count;
    m_laidOutFullScreen = m_fullScreen;
    if (count == 0) {
        // An empty grid takes the size of the clip view, so there is nothing to scroll, and the
        // preview is told that no file is current.
        m_total = {m_clipWidth, m_clipHeight};
        if (IBcLightboxLink* lightbox = BcGetBrowserServices().GetLightbox())
            lightbox->SetCurrentFilePath(XpStringT<char>());
    }
    if (m_hooks.resize) m_hooks.resize(m_total);
}

// Gives the item its cell, then its thumbnail rectangle and buttons, and leaves out the work when
// the cached cell is still right. The index must be the item's place in m_laidOutItems.
void ThumbnailGridController::PlaceAt(const XpSharedPtr<BcThumbnailItem>& item, int32_t index)
{
    const XpPointTemplate<long> origin = ThumbnailGridRules::CellOrigin(m_metrics, index, m_perLine, m_fullScreen);
    Placed& placed = m_placed[item.get()];
    // The cache is keyed by address, and a new item can get the address of one that is gone.
    // Comparing the weak reference as well keeps it from inheriting the old one's cell.
    if (placed.item.lock().get() != item.get() || placed.x != origin.x || placed.y != origin.y) {
        // The false marks the cell as unfinished, so the thumbnail and buttons below are worked
        // out for the new origin.
        placed = {XpWeakPtr<BcThumbnailItem>(item), origin.x, origin.y, false, m_layouts};
        item->SetCellOrigin(origin);
    }
    // Stamped even when nothing moved, or the cell would count as left over from an earlier
    // layout.
    placed.layout = m_layouts;
    if (placed.whole) return;
    // The thumbnail moves with its cell (hit tests use it before a draw).
    item->UpdateThumbnailRect();
    item->PlaceButtons(m_fullScreen ? kBcThumbnailMetricsFull : kBcThumbnailMetricsCompact, m_fullScreen);
    placed.whole = true;
}

// Places an item on demand when it lies outside the range placed at layout. The index is a hint
// that may be wrong or missing; false means the item is null or not in the laid-out list.
bool ThumbnailGridController::EnsurePlaced(const XpSharedPtr<BcThumbnailItem>& item, int32_t index)
{
    if (!item) return false;
    const auto found = m_placed.find(item.get());
    if (found != m_placed.end() && found->second.layout == m_layouts && found->second.whole &&
        found->second.item.lock().get() == item.get())
        return true;
    // The hint is used only if the list holds this item there, otherwise the item is searched for.
    if (index < 0 || size_t(index) >= m_laidOutItems->size() || (*m_laidOutItems)[size_t(index)].lock() != item)
        index = LaidOutIndexOf(item);
    if (index < 0) return false;
    PlaceAt(item, index);
    return true;
}

// Works out the line length and total size again without moving a cell, from the browser's present
// count, not the snapshot's.
void ThumbnailGridController::SetResize()
{
    m_perLine = ThumbnailGridRules::PerLine(m_metrics, m_clipWidth);
    const int32_t count = m_browser->GetItemCount();
    m_total = count == 0 ? GridSize{m_clipWidth, m_clipHeight}
                         : ThumbnailGridRules::TotalSize(m_metrics, count, m_perLine, m_fullScreen, m_clipWidth,
                                                         m_clipHeight);
    if (m_hooks.resize) m_hooks.resize(m_total);
}

// When the view reports an empty rectangle, the last good one is used and the view is asked to go
// back to it, so the range does not collapse with the view.
_RANGE ThumbnailGridController::ComputeVisibleRange()
{
    XpRectTemplate<long> visible = m_hooks.visibleRect ? m_hooks.visibleRect() : XpRectTemplate<long>();
    if (visible.right - visible.left != 0 && visible.bottom - visible.top != 0) {
        m_lastVisible = visible;
    } else {
        visible = m_lastVisible;
        if (m_hooks.scrollToVisible) m_hooks.scrollToVisible(visible, false);
    }
    return ThumbnailGridRules::VisibleRange(m_metrics, visible, m_perLine, m_browser->GetItemCount(), m_fullScreen);
}

void ThumbnailGridController::StoreVisibleRange(const _RANGE& range)
{
    m_visibleRange = range;
    TellWhatIsInView();
    if (IBcThumbnailLoader* loader = Loader()) {
        // The loader gets the new range before it is switched on, so it does not resume on the old
        // one.
        loader->SetVisibleRange(range.start, range.stop);
        loader->SetLoadingEnabled(true);
    }
}

// Sends the stored range, so m_visibleRange must be up to date first. An index outside the list
// makes the last item in view an empty reference.
void ThumbnailGridController::TellWhatIsInView()
{
    const XpRectTemplate<long> visible = m_hooks.visibleRect ? m_hooks.visibleRect() : XpRectTemplate<long>();
    const int32_t last = ThumbnailGridRules::LastInView(m_metrics, visible, m_perLine, LaidOutCount(), m_fullScreen);
    m_browser->SetVisibleRange(m_visibleRange, XpWeakPtr<BcThumbnailItem>(LaidOutItem(last)));
}

// An unchanged range causes neither a call to the loader nor a redraw, so a caller that needs a
// redraw regardless asks for it itself, as OnNotification does.
void ThumbnailGridController::UpdateVisibleView()
{
    const _RANGE range = ComputeVisibleRange();
    if (range.start == m_visibleRange.start && range.stop == m_visibleRange.stop) {
        // The same places may show other pictures after a layout.
        TellWhatIsInView();
        return;
    }
    StoreVisibleRange(range);
    Redraw();
}

// Loading stays off until StoreVisibleRange switches it on again, which Calculating does on each
// call.
void ThumbnailGridController::PauseLoading()
{
    if (IBcThumbnailLoader* loader = Loader()) loader->SetLoadingEnabled(false);
}

void ThumbnailGridController::Calculating()
{
    // A scroll moves no cell: positions are only worked out again when the
    // clip view, the layout or the items changed (every item is visited).
    const int32_t count = m_browser->GetItemCount();
    // Compares the present state with what the last layout recorded. A plain scroll leaves all
    // four values equal and skips the layout.
    const bool relaid = m_clipWidth != m_laidOut.width || m_clipHeight != m_laidOut.height ||
                        count != m_laidOutCount || m_fullScreen != m_laidOutFullScreen;
    // The shown items changed before their notice came: laid out here, the
    // view kept as the notice's layout keeps it.
    if (relaid) LayOutKeepingView();
    SetResize();
    // The loader was paused: it resumes even when the range stayed.
    const _RANGE range = ComputeVisibleRange();
    StoreVisibleRange(range);
    // Passes false because this may be the user's own scroll, which ends a pin when the view has
    // moved.
    NoteWhatIsSeen(false);
    if (BcCacheManager* cache = BfGetApplication() ? BfGetThumbnailCacheManager() : nullptr) {
        // The marks are cleared first and then set for the range in view, so pictures that were
        // scrolled away lose theirs.
        cache->ClearInUseFlags();
        // What stays in view stays in memory, without waiting for a drawing
        // of every visible cell to mark it again.
        for (int32_t i = std::max(0, range.start); i <= range.stop; ++i)
            if (const XpSharedPtr<BcThumbnailItem> item = LaidOutItem(i)) item->SetThumbnailInUse(true);
    }
    if (relaid) Redraw();
}

_RANGE ThumbnailGridController::PaintRange(const XpRectTemplate<long>& rect) const
{
    return ThumbnailGridRules::PaintRange(m_metrics, rect, m_perLine, LaidOutCount(), m_fullScreen);
}

// The index refers to the laid-out list, so look it up with LaidOutItem, not LiveItem.
int32_t ThumbnailGridController::IndexAt(double x, double y) const
{
    return ThumbnailGridRules::IndexAt(m_metrics, x, y, m_perLine, LaidOutCount(), m_fullScreen);
}

// --- drawing state

void ThumbnailGridController::BeginDrawing()
{
    std::lock_guard<std::mutex> lock(m_drawingLock);
    // The flag, not the lock, lasts as long as the drawing. TakeNotification waits for it to fall,
    // so a BeginDrawing without its EndDrawing would leave that wait without an end.
    m_drawing = true;
}

void ThumbnailGridController::EndDrawing()
{
    std::lock_guard<std::mutex> lock(m_drawingLock);
    // Changed under the lock, so a thread about to wait cannot miss the notification.
    m_drawing = false;
    m_drawingEnded.notify_all();
}

void ThumbnailGridController::BringIntoView(const XpSharedPtr<BcThumbnailItem>& item)
{
    if (!BcThumbnailItem::IsValid(item) || !m_hooks.visibleRect || !m_hooks.scrollToVisible) return;
    // Placed first, because an item far from the view may not have a thumbnail rectangle for this
    // layout yet.
    EnsurePlaced(item);
    const XpRectTemplate<long> thumbnail = item->GetThumbnailRect();
    if (!Contains(m_hooks.visibleRect(), thumbnail))
        m_hooks.scrollToVisible(ThumbnailGridRules::ScrollTarget(m_metrics, thumbnail), true);
}

void ThumbnailGridController::ScrollToCurrentItem()
{
    BringIntoView(m_browser->GetCurrentItem().lock());
    Redraw();
}

// --- mouse

void ThumbnailGridController::MouseDown(const XpPointTemplate<long>& point, GridModifiers modifiers,
                                        bool rightButton)
{
    // A press starts one of two gestures. On a thumbnail it changes the selection and, unless
    // command is held, readies a drag; on empty ground or elsewhere in a cell it begins a rubber
    // band. MouseDragged and MouseUp continue from the flags and the start point set here.
    m_dragCancel = false;
    // The user now acts on what is in view, so a picture awaited from before a reload no longer
    // pulls the view.
    Unpin();
    const int32_t index = IndexAt(double(point.x), double(point.y));
    // Stays true until the mouse is dragged; MouseUp takes it to mean a plain click.
    m_clearedSelection = true;
    const XpSharedPtr<BcThumbnailItem> item = LaidOutItem(index);
    EnsurePlaced(item, index);
    m_pressedItem = XpWeakPtr<BcThumbnailItem>();
    if (!item) {
        m_browser->DeselectAllButCurrent();
        m_regionSelection = true;
        m_startPoint = point;
    } else {
        const bool onThumbnail = item->PtInThumbnail(point);
        if (onThumbnail) {
            m_pressedItem = item;
            if (modifiers.command) {
                // Command toggles this one picture. If it is the current one, its selected mark
                // goes off but it stays in the browser's selection.
                const bool selected = !item->IsSelected();
                item->SetSelected(selected);
                if (selected)
                    m_browser->AddToSelection(item.get());
                else if (!item->IsCurrent())
                    m_browser->RemoveFromSelection(item.get());
            } else if (modifiers.shift) {
                m_browser->DeselectAllButCurrent();
                // With no current picture in the list the range starts at the first one.
                const int32_t current = std::max(0, LaidOutIndexOf(m_browser->GetCurrentItem().lock()));
                const bool upwards = index < current;
                // From the current item towards the pressed one, so the
                // pressed item is the last selected.
                const int32_t step = upwards ? -1 : 1;
                // With the current picture at 5 and a press on 2, this adds 5, 4, 3 and 2. The
                // step leads from one end to the other and the pressed index is a valid one, so
                // the break is reached.
                for (int32_t k = current;; k += step) {
                    if (const XpSharedPtr<BcThumbnailItem> each = LaidOutItem(k)) {
                        each->SetSelected(true);
                        m_browser->AddToSelection(each.get());
                    }
                    if (k == index) break;
                }
                // Remembered for later shift and arrow keys, which extend in this direction and
                // shrink in the other.
                m_orientedUp = m_orientedLeft = upwards;
                m_dragPending = true;
                m_startPoint = point;
            } else {
                // A selected item keeps the selection, so that a group can be dragged.
                if (!item->IsSelected()) {
                    m_browser->DeselectAllButCurrent();
                    SetCurrentItem(item);
                }
                // Only readied here: MouseDragged starts the drag once the pointer has gone far
                // enough, so a slightly unsteady click stays a click.
                m_dragPending = true;
                m_startPoint = point;
            }
        }
        // Passed on for a press anywhere in the cell, not just on the thumbnail.
        item->ClickRateLabel(point);
        if (!onThumbnail) {
            m_browser->DeselectAllButCurrent();
            m_regionSelection = true;
            m_startPoint = point;
        }
    }
    Redraw();
    if (m_hooks.redrawInfoBar) m_hooks.redrawInfoBar();
    // Comes last, so the menu opens on the selection this press has made.
    if ((rightButton || modifiers.control) && m_hooks.popUpContextMenu) m_hooks.popUpContextMenu();
}

void ThumbnailGridController::MouseUp(const XpPointTemplate<long>& /*point*/, GridModifiers modifiers,
                                      int32_t clickCount)
{
    m_dragCancel = false;
    bool doubleClick = false;
    if (m_clearedSelection && !modifiers.shift && !modifiers.command) {
        m_clearedSelection = false;
        // No drag came between: the release is on the picture pressed, even
        // when the grid moved it meanwhile (a picture that arrived before it).
        const XpSharedPtr<BcThumbnailItem> item = m_pressedItem.lock();
        if (BcThumbnailItem::IsValid(item)) {
            // Pressing a selected picture kept the whole group so that it could be dragged. No
            // drag came, so the click now leaves this picture alone as the current one.
            if (!item->IsCurrent()) {
                m_browser->DeselectAllButCurrent();
                SetCurrentItem(item);
            }
            doubleClick = clickCount == 2;
        }
    }
    m_pressedItem = XpWeakPtr<BcThumbnailItem>();
    if (m_regionSelection) {
        // A rubber band can pass the current picture by; it is added again so that the selection
        // still holds it.
        const XpSharedPtr<BcThumbnailItem> current = m_browser->GetCurrentItem().lock();
        if (current) {
            bool listed = false;
            for (const XpWeakPtr<BcThumbnailItem>& weak : m_browser->GetSelectedItems())
                if (weak.lock().get() == current.get()) listed = true;
            if (!listed) m_browser->AddToSelection(current.get());
        }
    }
    m_regionSelection = false;
    m_dragPending = false;
    m_rubberBand = XpRectTemplate<long>();
    Redraw();
    // Called after the gesture's state is reset, since the handler may replace the view.
    if (doubleClick && m_hooks.changeViewMode) m_hooks.changeViewMode(3);
}

void ThumbnailGridController::MouseDragged(const XpPointTemplate<long>& point, GridModifiers modifiers)
{
    // Set when the pointer left the grid; the rest of this gesture is ignored until the next press
    // or release.
    if (m_dragCancel) return;
    m_clearedSelection = false;
    if (!m_regionSelection) {
        if (m_dragPending) {
            // From 100,100 a move to 105,104 does nothing yet, while 106,100 starts the drag.
            if (std::labs(point.x - m_startPoint.x) >= 6 || std::labs(point.y - m_startPoint.y) >= 6) {
                DoDrag();
                // Cleared so that one press starts one drag at most.
                m_dragPending = false;
            }
        } else {
            m_startPoint = XpPointTemplate<long>();
        }
        Redraw();
        return;
    }
    // Sorted by minimum and maximum, so the band is a proper rectangle whichever way it is pulled.
    m_rubberBand = {std::min(m_startPoint.x, point.x), std::min(m_startPoint.y, point.y),
                    std::max(m_startPoint.x, point.x), std::max(m_startPoint.y, point.y)};
    const int32_t under = IndexAt(double(point.x), double(point.y));
    // Forwards means the pointer is over a later picture than the current one, or has moved both
    // right and down from the start.
    const bool forwards = LaidOutIndexOf(m_browser->GetCurrentItem().lock()) < under ||
                          (point.x > m_startPoint.x && point.y > m_startPoint.y);
    m_orientedUp = m_orientedLeft = !forwards;
    // Without command the selection is built anew at each move, so pictures the band has left drop
    // out of it. With command the band adds to what was selected before.
    if (!modifiers.command) {
        m_browser->CollapseSelectionToCurrent();
        m_browser->DeselectAllButCurrent();
    }
    DoTrack();
    Redraw();
}

// The rules give the range of cells the band may touch, and the thumbnail rectangles decide which
// pictures are taken.
void ThumbnailGridController::DoTrack()
{
    const _RANGE range = ThumbnailGridRules::SelectionRange(m_metrics, m_rubberBand.top, m_rubberBand.bottom,
                                                            m_total.width, m_perLine,
                                                            LaidOutCount(), m_fullScreen);
    const bool descending = m_orientedUp || m_orientedLeft;
    for (int32_t i = 0; i <= range.stop - range.start; ++i) {
        // For a range of 4 to 9 pulled backwards the order is 9 down to 4, so 4 becomes the last
        // selected, from which shift and arrow keys go on.
        const int32_t index = descending ? range.stop - i : range.start + i;
        const XpSharedPtr<BcThumbnailItem> item = LaidOutItem(index);
        // The intersection test needs a rectangle from the present layout, and the band can reach
        // beyond the cells placed so far.
        EnsurePlaced(item, index);
        if (!item || !Intersects(item->GetThumbnailRect(), m_rubberBand)) continue;
        m_browser->AddToSelection(item.get());
        item->SetSelected(true);
    }
}

std::vector<std::string> ThumbnailGridController::DragPaths()
{
    std::vector<std::string> paths;
    for (const XpWeakPtr<BcThumbnailItem>& weak : m_browser->GetSelectedItems()) {
        const XpSharedPtr<BcThumbnailItem> item = weak.lock();
        // Both tests are needed: a command click can leave the current picture in the selection
        // with its mark off, and such a picture is not dragged.
        if (BcThumbnailItem::IsValid(item) && item->IsSelected()) paths.push_back(item->GetPath().GetBuffer());
    }
    return paths;
}

void ThumbnailGridController::DoDrag()
{
    // Looked up at the point of the press, because the pointer may already be over a neighbouring
    // cell.
    const XpSharedPtr<BcThumbnailItem> item = LaidOutItem(IndexAt(double(m_startPoint.x), double(m_startPoint.y)));
    if (!item) return;
    // Without its picture in the cache there is nothing to show and no drag.
    const XpSharedPtr<XpPixmapBase> picture = item->GetThumbnailPixmap();
    if (!picture || !m_hooks.startDrag) return;
    m_hooks.startDrag(DragPaths(), picture, item->GetThumbnailRect());
}

void ThumbnailGridController::MouseDidExitThumbnail()
{
    if (m_dragCancel) return;
    // The band disappears, but what it had selected stays selected.
    m_dragCancel = true;
    m_rubberBand = XpRectTemplate<long>();
    Redraw();
}

// --- keys

void ThumbnailGridController::SetRatingByAccessKey(int32_t code)
{
    // Indexed by the code minus 18, so code 18 gives 1 and code 23 gives 5. The range test below
    // keeps the index inside the twelve entries.
    static constexpr int32_t kRatings[12] = {1, 2, 3, 4, 0, 5, 0, 0, 0, 0, 0, 0};
    if (code < 18 || code > 29) return;
    CBcThumbnailBrowser::pendingRating.store(kRatings[code - 18]);
    // The pictures selected now are the ones rated.
    BcPostThumbnailNotification(bfNotificationRatingTyped, true, false,
                                XpSharedPtr<BfObject>(new BcTypedChangeObject(kRatings[code - 18],
                                                                              m_browser->GetSelectedItems())));
}

void ThumbnailGridController::SetColorLabelByAccessKey(int32_t code)
{
    // Digits 6 to 9 give labels 0 to 3, so digit 8 gives 2. Since 0 is a real label, -1 is what
    // stands for no label.
    int32_t label = -1;
    if (code == gridKey::kDigit[6]) label = 0;
    else if (code == gridKey::kDigit[7]) label = 1;
    else if (code == gridKey::kDigit[8]) label = 2;
    else if (code == gridKey::kDigit[9]) label = 3;
    if (label < 0) return;
    CBcThumbnailBrowser::pendingLabel.store(label);
    BcPostThumbnailNotification(bfNotificationLabelTyped, true, false,
                                XpSharedPtr<BfObject>(new BcTypedChangeObject(label, m_browser->GetSelectedItems())));
}

// The current picture is passed over because it belongs to the selection already. The added one
// becomes the last selected, and the next shift and arrow key starts from it.
void ThumbnailGridController::AddIndex(int32_t index)
{
    const XpSharedPtr<BcThumbnailItem> item = LiveItem(index);
    if (!item || item->IsCurrent()) return;
    item->SetSelected(true);
    m_browser->AddToSelection(item.get());
}

void ThumbnailGridController::DropIndex(int32_t index)
{
    // The current item always stays selected.
    const XpSharedPtr<BcThumbnailItem> item = LiveItem(index);
    if (!item || item->IsCurrent() || m_browser->GetSelectionCount() <= 1) return;
    item->SetSelected(false);
    // Removes whatever was selected last, not this item by name, so callers must walk back in the
    // order the pictures were added.
    m_browser->RemoveLastSelected();
}

// Takes back the latest step of an extension. When the last selected picture is the current one,
// which must stay, the one selected before it goes instead.
void ThumbnailGridController::Shrink(int32_t last)
{
    const XpSharedPtr<BcThumbnailItem> item = LiveItem(last);
    if (!item) return;
    if (!item->IsCurrent()) {
        item->SetSelected(false);
        m_browser->RemoveLastSelected();
        return;
    }
    const BcItemRefList selection = m_browser->GetSelectedItems();
    // Just the current picture is left, so there is nothing to take back.
    if (selection.size() < 2) return;
    if (const XpSharedPtr<BcThumbnailItem> before = selection[selection.size() - 2].lock()) {
        before->SetSelected(false);
        m_browser->RemoveFromSelection(before.get());
    }
}

// Extends the selection from its last picture or takes it back, depending on whether the key
// agrees with the remembered direction. A single selected picture starts a new direction. Returns
// false for a code it does not handle.
bool ThumbnailGridController::ExtendSelection(int32_t code, int32_t last, int32_t count)
{
    const int32_t n = m_browser->GetSelectionCount();
    const int32_t current = m_browser->GetCurrentIndex();
    const int32_t p = m_perLine;
    const int32_t L = last;
    if (!m_fullScreen) {
        // The strip runs sideways: up extends right, down left.
        if (code == gridKey::kShiftUp || code == gridKey::kShiftRight) {
            // From picture 5, right twice selects 6 and 7; left then goes against the direction
            // and drops 7 again.
            if (n == 1) m_orientedLeft = false;
            if (!m_orientedLeft) {
                if (L + 1 < count) AddIndex(L + 1);
            } else {
                Shrink(L);
            }
        } else {
            if (n == 1) m_orientedLeft = true;
            if (m_orientedLeft) {
                if (L > 0) AddIndex(L - 1);
            } else {
                Shrink(L);
            }
        }
        return true;
    }
    switch (code) {
    case gridKey::kShiftUp:
        if (n == 1 || L < current) m_orientedUp = true;
        if (m_orientedUp) {
            // With 5 per line and the last at 12 this adds 11 down to 7. In the first line, with
            // the last at 3, nothing is added.
            if (L >= p && p > 0)
                for (int32_t k = L - 1; k >= L - p; --k) AddIndex(k);
        } else {
            // Takes back one line from the end: 12 down to 8 with 5 per line. DropIndex passes
            // over the current picture if it lies among them.
            for (int32_t k = L; k >= L - p + 1; --k) DropIndex(k);
        }
        break;
    case gridKey::kShiftDown:
        if (n == 1) m_orientedUp = m_orientedLeft = false;
        if (m_orientedUp) {
            // The extension ran upwards, so its end is the lowest index: with the last at 7 and 5
            // per line, 7 to 11 are dropped.
            for (int32_t k = L; k <= L + p - 1; ++k) DropIndex(k);
        } else if (L < count - p) {
            // Needs a full line's worth of pictures after the last: of 20 pictures with 5 per
            // line, 14 still adds 15 to 19, while 15 adds nothing.
            for (int32_t k = L + 1; k <= L + p; ++k) AddIndex(k);
        }
        break;
    case gridKey::kShiftLeft:
        if (n == 1) m_orientedUp = m_orientedLeft = true;
        if (!m_orientedUp && !m_orientedLeft)
            Shrink(L);
        else if (L > 0)
            AddIndex(L - 1);
        break;
    case gridKey::kShiftRight:
        if (n == 1) m_orientedUp = m_orientedLeft = false;
        if (!m_orientedUp && !m_orientedLeft) {
            if (L + 1 < count) AddIndex(L + 1);
        } else {
            Shrink(L);
        }
        break;
    default: return false;
    }
    return true;
}

void ThumbnailGridController::ReceiveKeyDown(int32_t code)
{
    // Tells the end of this method which picture to bring into view: 1 the current one, 2 the last
    // selected, 0 none.
    m_selectState = 0;
    if (m_hooks.isModalUp && m_hooks.isModalUp()) return;
    const int32_t count = m_browser->GetItemCount();
    const int32_t mode = ViewMode();
    const bool digit =
        std::find(std::begin(gridKey::kDigit), std::end(gridKey::kDigit), code) != std::end(gridKey::kDigit);
    // A rating or a label also reaches the pictures selected while the
    // folder is read again (the grid empty a moment).
    if (count == 0 && !digit) return;

    if (mode == 1 || mode == 2) {
        // Ratings, labels and deletion go to the pictures the user selected:
        // with none, to nothing.
        if ((digit || code == gridKey::kCommandDelete) && m_browser->GetSelectionCount() == 0) return;
        if (digit) {
            if (code == gridKey::kDigit[6] || code == gridKey::kDigit[7] || code == gridKey::kDigit[8] ||
                code == gridKey::kDigit[9])
                SetColorLabelByAccessKey(code);
            else
                SetRatingByAccessKey(code);
            return;
        }
        if (code == gridKey::kCommandDelete) {
            m_selectState = 1;
            m_browser->SetSkipDeleteConfirmation(false);
            // The selection is handed over as it stands at the key press, before the deletion
            // starts.
            m_browser->SetOperationItems(m_browser->GetSelectedItems());
            m_browser->DeleteItems(true);
            return;
        }
        if (code == gridKey::kCommandE) {
            if (m_hooks.windowKeyDown && m_browser->GetCurrentItem().lock()) m_hooks.windowKeyDown(gridKey::kCommandE);
            return;
        }
    }
    // Reached by keys that move or select. In modes 1 and 2 ratings, labels and deletion have
    // returned above and leave a pin in place.
    Unpin();
    bool acted = false;
    if (code == gridKey::kCommandA) {
        // Every shown picture, around the current one, as the list stands.
        XpSingleLock lock(&CBcThumbnailBrowser::browserLock);
        const int32_t cur = m_browser->GetCurrentIndex();
        const int32_t shown = m_browser->GetItemCount();
        std::vector<XpSharedPtr<BcThumbnailItem>> around;
        around.reserve(size_t(shown));
        const auto add = [&](int32_t k) {
            if (XpSharedPtr<BcThumbnailItem> item = LiveItem(k); item && !item->IsCurrent())
                around.push_back(std::move(item));
        };
        // With 6 pictures and the current one at 2 the order is 1, 0, 3, 4, 5. With none current
        // the index is -1, the first loop does nothing and the second takes the whole list.
        for (int32_t k = cur - 1; k >= 0; --k) add(k);
        for (int32_t k = cur + 1; k < shown; ++k) add(k);
        m_browser->AddAllToSelection(around);
        acted = true;
    } else if (((code >= gridKey::kUp && code <= gridKey::kRight) || code == gridKey::kHome ||
                code == gridKey::kEnd) &&
               (mode == 1 || mode == 2)) {
        // The move is worked out on one state of the shown list, and the
        // picture it lands on is what becomes current.
        XpSharedPtr<BcThumbnailItem> target;
        {
            // The lock covers the index arithmetic and the lookup, and is released before the
            // selection changes.
            XpSingleLock lock(&CBcThumbnailBrowser::browserLock);
            const int32_t now = m_browser->GetCurrentIndex();
            const int32_t shown = m_browser->GetItemCount();
            // Stays -1 when there is nowhere to go; LiveItem then gives no target.
            int32_t to = -1;
            if (code == gridKey::kHome) {
                to = 0;
            } else if (code == gridKey::kEnd) {
                to = shown - 1;
            } else if (now < 0) {
                to = 0;  // nothing current (or not shown): the first picture
            } else if (!m_fullScreen) {
                // The strip is a single row, so up and left both go back by one, and down and
                // right forward by one.
                if ((code == gridKey::kUp || code == gridKey::kLeft) && now > 0) to = now - 1;
                if ((code == gridKey::kDown || code == gridKey::kRight) && now < shown - 1) to = now + 1;
            } else {
                // Up and down need a picture exactly one line away. With 12 pictures and 5 per
                // line, down from 6 goes to 11, while from 8 there is no move.
                if (code == gridKey::kUp && now >= m_perLine) to = now - m_perLine;
                if (code == gridKey::kDown && shown - now > m_perLine) to = now + m_perLine;
                if (code == gridKey::kLeft && now > 0) to = now - 1;
                if (code == gridKey::kRight && now < shown - 1) to = now + 1;
            }
            target = LiveItem(to);
        }
        // In the full grid a key that cannot move leaves the selection alone; in the strip it
        // still reduces it to the current picture.
        if (!m_fullScreen || target) m_browser->DeselectAllButCurrent();
        if (target) {
            SetCurrentItem(target);
            m_selectState = 1;
        }
        acted = true;
    } else if (code >= gridKey::kShiftUp && code <= gridKey::kShiftRight && (mode == 1 || mode == 2)) {
        // Goes on from the last selected picture, not the current one, so repeated keys keep
        // growing the same range.
        const XpSharedPtr<BcThumbnailItem> lastItem = m_browser->GetLastSelectedItem().lock();
        if (!BcThumbnailItem::IsValid(lastItem)) return;
        if (ExtendSelection(code, lastItem->GetDisplayIndex(), count)) m_selectState = 2;
        acted = true;
    }
    if (!acted) return;

    // The bar shows how many are selected, so it is drawn again just when that number differs from
    // the one it has.
    if (m_hooks.filterBarSelectedNum && m_browser->GetSelectionCount() != m_hooks.filterBarSelectedNum() &&
        m_hooks.redrawFilterBar)
        m_hooks.redrawFilterBar();
    if (m_selectState == 2)
        BringIntoView(m_browser->GetLastSelectedItem().lock());
    else if (m_selectState == 1)
        BringIntoView(m_browser->GetCurrentItem().lock());
    m_selectState = 0;
    Redraw();
}

// --- the pointer and what the user sees

void ThumbnailGridController::SetPointerOver(bool over)
{
    // Asked before the new state goes in, so a pointer that leaves because a modal window opened
    // finds the question already noted.
    NoteQuestion();
    m_hold.PointerOver(over);
    UpdateHold();
}

void ThumbnailGridController::SetButtonDown(bool down)
{
    NoteQuestion();
    m_hold.ButtonDown(down);
    UpdateHold();
}

void ThumbnailGridController::SetWindowActive(bool active)
{
    NoteQuestion();
    m_hold.WindowActive(active);
    UpdateHold();
}

void ThumbnailGridController::NoteQuestion()
{
    // A modal window over the grid's window leaves it inactive and the
    // grid without the pointer while it is up; the user answers it about
    // the grid and comes back to it. Told once, when modal windows are gone.
    if (m_hold.IsQuestionUp() || !m_hooks.isModalUp || !m_hooks.afterModals || !m_hooks.isModalUp()) return;
    // While this is set the test above returns early, so one callback at a time waits for the
    // modal windows to go.
    m_hold.QuestionUp(true);
    m_hooks.afterModals([this] { QuestionGone(); });
}

// Runs from the callback NoteQuestion sets up after testing both hooks it needs, which is why they
// are called here without a test.
void ThumbnailGridController::QuestionGone()
{
    // Another came up meanwhile (a warning after the answer): its turn first.
    if (m_hooks.isModalUp()) {
        m_hooks.afterModals([this] { QuestionGone(); });
        return;
    }
    m_hold.QuestionUp(false);
    // Window and pointer may have changed while the modal window was up, so their state is asked
    // for again instead of using what was noted before.
    if (m_hooks.windowActive) m_hold.WindowActive(m_hooks.windowActive());
    if (m_hooks.pointerOver) m_hold.PointerOver(m_hooks.pointerOver());
    UpdateHold();
}

void ThumbnailGridController::StopHolding()
{
    // Nothing holds from now on; the window stays as it is.
    m_hold.QuestionUp(false);
    m_hold.PointerOver(false);
    m_hold.ButtonDown(false);
    // Told directly and not through UpdateHold, and just when a hold was in force.
    if (m_holding) m_browser->SetHoldArrivals(false);
    m_holding = false;
}

// Acts on a change of the hold alone, so the setters may call it as often as they like.
void ThumbnailGridController::UpdateHold()
{
    const bool holds = m_hold.Holds();
    if (holds == m_holding) return;
    // Stored before the browser is told and the layout runs, so a nested call finds no change and
    // returns.
    m_holding = holds;
    m_browser->SetHoldArrivals(holds);
    // A list the browser made before the hold, not laid out yet, is laid out
    // now, as the pointer comes: from here on nothing moves under it. (Not
    // while the folder is read anew: its own layout ends that.)
    if (holds && !IsChangedFolder() && m_browser->ShareShownItems() != m_laidOutItems)
        OnNotification(bfNotificationLayoutGrid);
}

void ThumbnailGridController::LayOutKeepingView()
{
    // What the user sees stays where it is on the screen while pictures
    // join or leave before it: the view moves with its cell. Read again
    // into new items (the refresh key), the folder comes back where the
    // user left it.
    const XpStringT<char> folder = m_browser->GetFolderPath();
    // The pinned place belongs to one folder and means nothing in another.
    if (m_isPinned && !(folder == m_pinnedFolder)) m_isPinned = false;
    // Filled before CalculatePositions runs, because InView reads the cells and list of the
    // previous layout, which is what the user still sees.
    std::vector<Anchor> seen;
    bool current = false;
    if (!m_isPinned && !InView(&seen, &current) && m_hasLastSeen && m_lastSeenFolder == folder) {
        // Nothing of what was seen is left, the folder the same: its new
        // items bring the picture back by its path as they come.
        bool anyLeft = false;
        for (size_t i = 0; i < m_laidOutItems->size() && !anyLeft; ++i) anyLeft = bool(LaidOutItem(int32_t(i)));
        if (!anyLeft) {
            // The position last seen is kept but its item reference is cleared, so KeepAnchor
            // looks for the picture by path.
            m_pinned = m_lastSeen;
            m_pinned.item = XpWeakPtr<BcThumbnailItem>();
            m_pinnedFolder = folder;
            m_isPinned = true;
        }
    }
    // Compared with the order at the last layout, which the two lines below bring up to date.
    const bool resorted = CBcThumbnailBrowser::sortKey.load() != m_sortKey ||
                          CBcThumbnailBrowser::sortAscending.load() != m_sortAscending;
    m_sortKey = CBcThumbnailBrowser::sortKey.load();
    m_sortAscending = CBcThumbnailBrowser::sortAscending.load();
    CalculatePositions();
    // A pinned picture not found yet keeps its pin while items are still coming: with 40 of 200
    // laid out it waits, with 200 of 200 it is given up.
    if (m_isPinned) {
        // A pinned picture that is not among all the folder's pictures
        // left meanwhile.
        if (!KeepAnchor(&m_pinned) && int32_t(m_laidOutItems->size()) >= m_browser->GetTotalItemCount())
            m_isPinned = false;
    } else if (const Anchor* anchor = seen.empty() ? nullptr : ChooseAnchor(seen, current, resorted)) {
        // A copy, since KeepAnchor may write to it. The picture kept is remembered so that
        // ChooseAnchor can prefer it at the next layout.
        Anchor kept = *anchor;
        if (KeepAnchor(&kept)) m_lastKept = kept.item;
    }
    // Passes true because any scroll just made came from the layout and must not end the pin.
    NoteWhatIsSeen(true);
}

// Reads the cached cell without placing anything. The reference is compared too, since the address
// alone could belong to an earlier item.
bool ThumbnailGridController::PlacedCell(const XpSharedPtr<BcThumbnailItem>& item, XpPointTemplate<long>* cell) const
{
    if (!BcThumbnailItem::IsValid(item)) return false;
    const auto found = m_placed.find(item.get());
    if (found == m_placed.end() || found->second.item.lock() != item) return false;
    *cell = {found->second.x, found->second.y};
    return true;
}

// Lists the pictures at least partly in view, with their offsets from the view's corner and their
// indices. The current picture, if in view, comes first and *current says so; ChooseAnchor relies
// on that order.
bool ThumbnailGridController::InView(std::vector<Anchor>* seen, bool* current) const
{
    seen->clear();
    *current = false;
    const XpRectTemplate<long> visible = m_hooks.visibleRect ? m_hooks.visibleRect() : XpRectTemplate<long>();
    if (visible.right <= visible.left || visible.bottom <= visible.top) return false;
    const auto add = [&](const XpSharedPtr<BcThumbnailItem>& item) {
        XpPointTemplate<long> cell;
        if (!PlacedCell(item, &cell) ||
            !Intersects(visible, {cell.x, cell.y, cell.x + m_metrics.cellWidth, cell.y + m_metrics.cellHeight}))
            return false;
        seen->push_back({item, item->GetPath(), cell.x - visible.left, cell.y - visible.top,
                         IndexAt(double(cell.x), double(cell.y))});
        return true;
    };
    const XpSharedPtr<BcThumbnailItem> currentItem = m_browser->GetCurrentItem().lock();
    *current = add(currentItem);
    const _RANGE range = PaintRange(visible);
    // The current picture was handled above and is passed over here, so it is not listed twice.
    for (int32_t i = std::max(0, range.start); i <= range.stop; ++i)
        if (const XpSharedPtr<BcThumbnailItem> item = LaidOutItem(i); item && item != currentItem) (void)add(item);
    return !seen->empty();
}

bool ThumbnailGridController::ViewAnchor(Anchor* anchor) const
{
    std::vector<Anchor> seen;
    bool current = false;
    if (!InView(&seen, &current)) return false;
    *anchor = seen.front();
    return true;
}

// Chooses the picture the view will follow: the current one if it was in view, none after a change
// of sort order, then the one kept last time if a neighbour moved along with it, and otherwise the
// one the rules pick. Null leaves the view where it is.
const ThumbnailGridController::Anchor* ThumbnailGridController::ChooseAnchor(const std::vector<Anchor>& seen,
                                                                             bool current, bool resorted) const
{
    // Gives -1 for a picture that no longer has a cell.
    const auto indexNow = [&](const Anchor& anchor) {
        XpPointTemplate<long> cell;
        return PlacedCell(anchor.item.lock(), &cell) ? IndexAt(double(cell.x), double(cell.y)) : -1;
    };
    // The user's current picture, when in view, stays where it is.
    if (current && indexNow(seen.front()) >= 0) return &seen.front();
    // The user's own new order moves everything: the view stays.
    if (resorted) return nullptr;
    // Leaves out the current picture's entry, which got this far because it has no cell now. Entry
    // i of moves therefore belongs to seen[first + i].
    const size_t first = current ? 1 : 0;
    std::vector<std::pair<int32_t, int32_t>> moves;
    for (size_t i = first; i < seen.size(); ++i) moves.emplace_back(seen[i].index, indexNow(seen[i]));
    if (const XpSharedPtr<BcThumbnailItem> last = m_lastKept.lock())
        for (size_t i = 0; i < moves.size(); ++i) {
            if (seen[first + i].item.lock() != last) continue;
            // If the kept picture went from 10 to 13 and its neighbour from 11 to 14, both moved
            // by 3, so it still travels with its surroundings and is kept again.
            const int32_t moved = moves[i].second - moves[i].first;
            const auto same = [&](size_t j) {
                return j < moves.size() && moves[j].second >= 0 && moves[j].second - moves[j].first == moved;
            };
            if (moves[i].second >= 0 && (same(i + 1) || (i > 0 && same(i - 1)))) return &seen[first + i];
            // At most one entry is the picture kept last time, so the search ends here even if it
            // was turned down.
            break;
        }
    const int32_t chosen = ThumbnailGridRules::AnchorAmong(moves);
    // The chosen index counts from the first entry of moves, so the entry left out is added back.
    return chosen < 0 ? nullptr : &seen[size_t(chosen) + first];
}

// Remembers a picture in view and its folder for the case that a reload replaces the items. While
// a pin holds, the note stays as it was, so the awaited place is not overwritten by a half-filled
// grid.
void ThumbnailGridController::NoteWhatIsSeen(bool layout)
{
    const XpRectTemplate<long> visible = m_hooks.visibleRect ? m_hooks.visibleRect() : XpRectTemplate<long>();
    const XpPointTemplate<long> origin{visible.left, visible.top};
    if (m_isPinned) {
        // The view moved other than by a layout (the user scrolled, the
        // window was resized): it is the user's again.
        if (layout || (origin.x == m_pinnedOrigin.x && origin.y == m_pinnedOrigin.y)) {
            // The view's corner after a layout is the reference; a later call that finds it
            // elsewhere takes that as the user's move.
            m_pinnedOrigin = origin;
            return;
        }
        m_isPinned = false;
    }
    m_hasLastSeen = ViewAnchor(&m_lastSeen);
    m_lastSeenFolder = m_browser->GetFolderPath();
}

void ThumbnailGridController::Unpin() { m_isPinned = false; }

// Scrolls so that the anchor's picture is again at the offset it had in the view. Returns false if
// the picture is not in the laid-out list or the view cannot be scrolled.
bool ThumbnailGridController::KeepAnchor(Anchor* anchor)
{
    XpSharedPtr<BcThumbnailItem> item = anchor->item.lock();
    if (!BcThumbnailItem::IsValid(item)) {
        // Found again by its path among the new items, once.
        item.reset();
        // An anchor without a path is not searched for.
        for (size_t i = 0; i < m_laidOutItems->size() && !item && !anchor->path.IsEmpty(); ++i)
            if (XpSharedPtr<BcThumbnailItem> each = LaidOutItem(int32_t(i)); each && each->GetPath() == anchor->path)
                item = std::move(each);
        if (!item) return false;
        // Stored in the anchor, so later layouts find the picture without searching.
        anchor->item = item;
    }
    // Arrivals may have taken it beyond the cells placed near the view.
    XpPointTemplate<long> cell;
    if (!EnsurePlaced(item) || !PlacedCell(item, &cell) || !m_hooks.visibleRect || !m_hooks.scrollBy) return false;
    const XpRectTemplate<long> visible = m_hooks.visibleRect();
    // A cell at 1200 under a view top of 1000 has an offset of 200. If arrivals push it to 1650,
    // this gives 1650 - 200 - 1000 = 450, and after that scroll it is again 200 below the top.
    const long dx = cell.x - anchor->dx - visible.left, dy = cell.y - anchor->dy - visible.top;
    if (dx != 0 || dy != 0) m_hooks.scrollBy(dx, dy);
    return true;
}

// --- notifications

bool ThumbnailGridController::TakeNotification(int32_t code)
{
    if (code == bfNotificationThumbnailLoadingStarted) {
        // The browser is about to drop its items: no cell is drawn from now
        // on until the next layout, and one being drawn is finished first.
        m_changedFolder.store(true);
        // The wait ends at once if nothing is being drawn, and the condition covers false
        // wake-ups. It must not run on the drawing thread between BeginDrawing and EndDrawing, or
        // it would wait for itself.
        std::unique_lock<std::mutex> lock(m_drawingLock);
        m_drawingEnded.wait(lock, [&] { return !m_drawing; });
    }
    return true;
}

void ThumbnailGridController::SetCurrentItem(const XpSharedPtr<BcThumbnailItem>& item)
{
    m_browser->SetCurrentItem(item);
    // The bar gets what the browser now reports as current, not the argument.
    if (m_hooks.setInfoBarItem) m_hooks.setInfoBarItem(m_browser->GetCurrentItem());
}

void ThumbnailGridController::UpdateLightboxInfoBar()
{
    if (!m_hooks.infoBarItem || !m_hooks.setInfoBarItem) return;
    const XpWeakPtr<BcThumbnailItem> current = m_browser->GetCurrentItem();
    // Compared by identity, so a bar that already shows this item is not set again.
    if (m_hooks.infoBarItem().lock().get() != current.lock().get()) m_hooks.setInfoBarItem(current);
}

void ThumbnailGridController::UpdateGUI()
{
    if (m_hooks.redrawInfoBar) m_hooks.redrawInfoBar();
    const _RANGE range = ComputeVisibleRange();
    if (range.start == m_lastRange.start && range.stop == m_lastRange.stop) {
        if (m_hooks.redrawFilterBar) m_hooks.redrawFilterBar();
        if (m_hooks.validateToolbar) m_hooks.validateToolbar();
    } else {
        m_lastRange = range;
    }
    Redraw();
}

void ThumbnailGridController::OnNotification(int32_t code)
{
    switch (code) {
    case bfNotificationSortItems:
        // Pictures are about to be judged: the hold as the pointer is now,
        // whatever crossings of the grid's edge the window missed.
        if (m_hooks.pointerOver) SetPointerOver(m_hooks.pointerOver());
        // Set before the sort starts, so that the sort finds the request.
        CBcThumbnailBrowser::refilterRequested.store(true);
        m_browser->StartSorting();
        break;
    case bfNotificationCurrentItemInformation: UpdateLightboxInfoBar(); break;
    case bfNotificationFolderChanged:
    case bfNotificationLayoutGrid: {
        // Marks the grid as changing for the length of the layout. Clearing it afterwards also
        // ends the state that a started loading left behind.
        m_changedFolder.store(true);
        LayOutKeepingView();
        UpdateVisibleView();
        m_changedFolder.store(false);
        if (code == bfNotificationFolderChanged) UpdateGUI();
        Redraw();
        break;
    }
    case bfNotificationThumbnailLoadingStarted:
        m_changedFolder.store(true);
        // The bar lets go of its picture, since the browser is about to drop its items.
        if (m_hooks.setInfoBarItem) m_hooks.setInfoBarItem(XpWeakPtr<BcThumbnailItem>());
        break;
    case bfNotificationPropertyLoaderFolder:
        CBcThumbnailBrowser::selectionHasRaw.store(false);
        if (m_hooks.resetFilterBar) m_hooks.resetFilterBar();
        break;
    case bfNotificationPropertyLoaderFinished:
        // The end of a reading changes no one's choice: the bar shows it again.
        UpdateLightboxInfoBar();
        break;
    default: break;
    }
}
