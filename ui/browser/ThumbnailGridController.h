#pragma once
// What the thumbnail grid does with the mouse, the keys and the browser's
// notifications, without a widget: it keeps the layout (cells per row, the
// grid's size, the visible range handed to the thumbnail loader) and the
// gesture state, works on the browser's selection and asks its owner, through
// hooks, to redraw, scroll, start a file drag and so on. Selection itself lives
// in the browser; the gestures only call its operations.
//
// Main thread, except TakeNotification, which the browser's plug calls on
// the thread that raised the notification.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "ui/browser/GridArrivalHold.h"
#include "ui/browser/ThumbnailGridRules.h"

class XpPixmapBase;

// The key codes the grid acts on (the program's key routing sends them).
namespace gridKey {
inline constexpr int32_t kUp = 256, kDown = 257, kLeft = 258, kRight = 259;
inline constexpr int32_t kShiftUp = 264, kShiftDown = 265, kShiftLeft = 266, kShiftRight = 267;
inline constexpr int32_t kCommandDelete = 272, kCommandA = 275, kCommandE = 280;
// Home and End: the first and the last picture.
inline constexpr int32_t kHome = 115, kEnd = 119;
// Digits 1 .. 5 and 0 rate, 6 .. 9 label.
inline constexpr int32_t kDigit[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
}  // namespace gridKey

struct GridModifiers {
    bool shift = false;
    bool command = false;
    bool control = false;
};

class ThumbnailGridController {
public:
    struct Hooks {
        std::function<void()> redraw;
        // The grid's visible rectangle (empty when not shown).
        std::function<XpRectTemplate<long>()> visibleRect;
        // Scroll the rectangle into view (and draw at once when `now`).
        std::function<void(const XpRectTemplate<long>& rect, bool now)> scrollToVisible;
        // Move the view by so many points (what was shown moved by as much).
        std::function<void(long dx, long dy)> scrollBy;
        // The grid's size changed.
        std::function<void(const GridSize& size)> resize;
        // Start dragging the files out with the item's picture (half opaque)
        // at the thumbnail rectangle.
        std::function<void(const std::vector<std::string>& paths, const XpSharedPtr<XpPixmapBase>& picture,
                           const XpRectTemplate<long>& thumbnail)>
            startDrag;
        // The window switches to view mode 3 (a double click).
        std::function<void(int32_t mode)> changeViewMode;
        // Keys the window's controller handles (Command-E).
        std::function<void(int32_t code)> windowKeyDown;
        std::function<void()> popUpContextMenu;
        // The filter bar: its selection count, redraw, reset.
        std::function<int32_t()> filterBarSelectedNum;
        std::function<void()> redrawFilterBar;
        std::function<void()> resetFilterBar;
        // The information bar: its item, and give it one.
        std::function<XpWeakPtr<BcThumbnailItem>()> infoBarItem;
        std::function<void(const XpWeakPtr<BcThumbnailItem>& item)> setInfoBarItem;
        std::function<void()> redrawInfoBar;
        // The main window's toolbar validates its items.
        std::function<void()> validateToolbar;
        // Whether a modal window is up (keys wait then).
        std::function<bool()> isModalUp;
        // Whether the pointer is over the grid or its bar now.
        std::function<bool()> pointerOver;
        // Whether the grid's window is the active one now.
        std::function<bool()> windowActive;
        // Runs the call once no modal window is up any more.
        std::function<void(std::function<void()> call)> afterModals;
    };

    explicit ThumbnailGridController(CBcThumbnailBrowser* browser);
    ~ThumbnailGridController();
    void SetHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    CBcThumbnailBrowser* Browser() const { return m_browser; }

    // --- layout
    // Stores the grid or strip set into the shared layout record and lays out
    // anew; the current item is scrolled into view at the next draw.
    void SetFullScreen(bool fullScreen);
    bool IsFullScreen() const { return m_fullScreen; }
    const GridMetrics& Metrics() const { return m_metrics; }
    // The clip view's size (the grid's visible area).
    void SetClipSize(long width, long height);
    int32_t PerLine() const { return m_perLine; }
    GridSize TotalSize() const { return m_total; }
    // Cells per row, the grid's size, and the cells near the view (two
    // screens either side) and the current picture's placed; with no item
    // the grid takes the clip view's size and the lightbox shows no file.
    // The items it lays out are the browser's shown list as it stands, taken
    // without a copy: a layout of a large folder costs the cells near the
    // view, not one step per picture.
    void CalculatePositions();
    // Places the item's cell, thumbnail and buttons for the last layout when
    // that layout left it for later (cells far from the view); before it is
    // drawn, hit or scrolled to. `index`: its position in that layout, when
    // the caller knows it. False when the layout does not hold the item.
    bool EnsurePlaced(const XpSharedPtr<BcThumbnailItem>& item, int32_t index = -1);
    // How many items the last layout holds.
    int32_t LaidOutCount() const { return int32_t(m_laidOutItems->size()); }
    // PerLine and the size again (resizing).
    void SetResize();
    _RANGE ComputeVisibleRange();
    _RANGE VisibleRange() const { return m_visibleRange; }
    // A new visible range goes to the browser and the thumbnail loader.
    void UpdateVisibleView();
    // Scrolling or resizing began: loading pauses until Calculating.
    void PauseLoading();
    // Positions (when the clip view, the layout or the items changed, then
    // the grid is redrawn), size, cache in-use flags cleared and those of the
    // thumbnails in view set again, visible range, loading resumed. A scroll
    // alone redraws nothing here: the scroll view draws what it uncovers.
    void Calculating();
    // The items a drawing of `rect` must draw, as positions of the last
    // layout (LaidOutItem).
    _RANGE PaintRange(const XpRectTemplate<long>& rect) const;
    int32_t IndexAt(double x, double y) const;
    // The live item at a position of the last layout (what the user sees).
    XpSharedPtr<BcThumbnailItem> LaidOutItem(int32_t index) const;

    // --- drawing state
    bool IsChangedFolder() const { return m_changedFolder.load(); }
    // Around the drawing of the visible cells.
    void BeginDrawing();
    void EndDrawing();
    // Taken (and cleared) at each draw: scroll the current item into view.
    bool TakeNeedScroll() { return std::exchange(m_needScroll, false); }
    void ScrollToCurrentItem();
    const XpRectTemplate<long>& RubberBand() const { return m_rubberBand; }
    bool DragCancel() const { return m_dragCancel; }
    void SetDragCancel(bool cancel) { m_dragCancel = cancel; }

    // --- mouse (grid coordinates)
    void MouseDown(const XpPointTemplate<long>& point, GridModifiers modifiers, bool rightButton = false);
    void MouseDragged(const XpPointTemplate<long>& point, GridModifiers modifiers);
    void MouseUp(const XpPointTemplate<long>& point, GridModifiers modifiers, int32_t clickCount);
    // A drag left the view: further drags are ignored until the next press.
    void MouseDidExitThumbnail();
    // The paths a file drag carries: the live selected items in selection order.
    std::vector<std::string> DragPaths();
    // Where the user's hand is: the pointer over the grid or its bar (or
    // not), a button pressed on the grid down (or up), the window active (or
    // not). Pictures that arrive before the last one in view wait while that
    // holds (GridArrivalHold); as the hold begins, a list the browser made
    // before it is laid out at once, so nothing moves under the pointer
    // after. A change that comes while a modal window is up comes with that
    // window (a question of the program's own): the hold stays as it was
    // until the last modal window has gone, and then follows the window and
    // the pointer as they are.
    void SetPointerOver(bool over);
    void SetButtonDown(bool down);
    void SetWindowActive(bool active);
    // Whether arrivals wait for the hand now.
    bool IsHolding() const { return m_holding; }
    // The pictures that wait come in now (the user asked for them).
    void LetWaitingIn() { m_browser->LetWaitingIn(); }
    // Arrivals no longer wait for the pointer (the grid lets go of its browser).
    void StopHolding();

    // --- keys
    void ReceiveKeyDown(int32_t code);
    void SetRatingByAccessKey(int32_t code);
    void SetColorLabelByAccessKey(int32_t code);
    int32_t SelectState() const { return m_selectState; }

    // --- the browser's notifications
    // On the raising thread: 23011 marks the grid as being rebuilt and waits
    // until a drawing under way has ended. Answers whether the grid takes it.
    bool TakeNotification(int32_t code);
    // Main thread.
    void OnNotification(int32_t code);
    // The user chose the picture.
    void SetCurrentItem(const XpSharedPtr<BcThumbnailItem>& item);
    void UpdateLightboxInfoBar();
    // The information bar shows no item (the filter changed).
    void ClearInfoBar()
    {
        if (m_hooks.setInfoBarItem) m_hooks.setInfoBarItem(XpWeakPtr<BcThumbnailItem>());
    }
    // The browser's redraw request.
    void UpdateGUI();

private:
    // The live item at a position of the browser's shown list.
    XpSharedPtr<BcThumbnailItem> LiveItem(int32_t index) const;
    int32_t LaidOutIndexOf(const XpSharedPtr<BcThumbnailItem>& item) const;
    void Redraw() const;
    // Stores the range and hands it to the browser and the loader.
    void StoreVisibleRange(const _RANGE& range);
    // Tells the browser the range and the picture last in view in the
    // layout as it stands (what arrivals are held against).
    void TellWhatIsInView();
    void DoTrack();
    void DoDrag();
    void AddIndex(int32_t index);
    void DropIndex(int32_t index);
    void Shrink(int32_t last);
    bool ExtendSelection(int32_t code, int32_t last, int32_t count);
    void BringIntoView(const XpSharedPtr<BcThumbnailItem>& item);
    // Tells the browser when the hold begins or ends.
    void UpdateHold();
    // Before a change of the hand: one that a modal window brings leaves
    // the hold as it is until modal windows are gone (QuestionGone).
    void NoteQuestion();
    void QuestionGone();
    // Lays the shown items out with what the user sees kept where it is on
    // the screen.
    void LayOutKeepingView();

    // A picture the view keeps in place across a layout: its cell's place
    // in the visible rectangle and its position in the layout. By item, or
    // by path once the folder was read again into new items.
    struct Anchor {
        XpWeakPtr<BcThumbnailItem> item;
        XpStringT<char> path;
        long dx = 0, dy = 0;
        int32_t index = -1;
    };
    // What the user sees: the current picture first when it is in view
    // (`current`), then the pictures in view in their order; false when
    // nothing is.
    bool InView(std::vector<Anchor>* seen, bool* current) const;
    // The first of them.
    bool ViewAnchor(Anchor* anchor) const;
    // After the layout, the one of `seen` the view keeps in place (see
    // ThumbnailGridRules::AnchorAmong); null for none. The current picture
    // when in view; nothing else after the user's own new sort order. The
    // picture kept by the last layout, while it is in view and moves with
    // its neighbours, is kept again: arrivals before the view push the
    // pictures along their rows, and taking the first in view each time would
    // walk the view a row back a layout, to the arrivals.
    const Anchor* ChooseAnchor(const std::vector<Anchor>& seen, bool current, bool resorted) const;
    // Scrolls so that the anchor's picture is where it was in view, when it
    // is laid out; false when it is not.
    bool KeepAnchor(Anchor* anchor);
    // After a layout or (not `layout`) a scroll: remembers what the user
    // sees; a scroll a layout did not make ends the pin.
    void NoteWhatIsSeen(bool layout);
    void Unpin();
    // The placed cell of an item of the last layout.
    bool PlacedCell(const XpSharedPtr<BcThumbnailItem>& item, XpPointTemplate<long>* cell) const;

    CBcThumbnailBrowser* m_browser;
    Hooks m_hooks;
    XpWeakPtr<BcThumbnailItem> m_lastKept;  // the picture the last layout kept in place
    bool m_fullScreen = false;
    GridMetrics m_metrics;
    long m_clipWidth = 0, m_clipHeight = 0;
    int32_t m_perLine = 1;
    GridSize m_total;
    // The shown items the cells were last laid out for, in their order.
    std::shared_ptr<const BcItemRefList> m_laidOutItems = std::make_shared<const BcItemRefList>();
    // What the cell positions were last worked out for.
    GridSize m_laidOut{-1, -1};
    int32_t m_laidOutCount = -1;
    bool m_laidOutFullScreen = false;
    // Where the cells placed lately were put, and by which layout: a cell
    // is placed when it comes near the view or is asked for, so a layout
    // costs the cells near the view however many items the folder holds.
    // Entries of the layout before stay one more layout (where the current
    // picture was, for the view to follow it); older ones go.
    struct Placed {
        XpWeakPtr<BcThumbnailItem> item;  // tells a new item at a freed address
        long x = 0, y = 0;
        bool whole = false;  // thumbnail and buttons placed too, not only the cell
        uint64_t layout = 0;  // the last layout that placed it
    };
    // Places the item at the position of the last layout.
    void PlaceAt(const XpSharedPtr<BcThumbnailItem>& item, int32_t index);
    std::unordered_map<const BcThumbnailItem*, Placed> m_placed;
    uint64_t m_layouts = 0;
    int32_t m_placedPerLine = -1;
    bool m_placedFullScreen = false;
    _RANGE m_visibleRange{0, -1};
    _RANGE m_lastRange{0, -1};
    XpRectTemplate<long> m_lastVisible;
    bool m_needScroll = false;
    // What the user saw last (after each layout and scroll), and the picture
    // the view stays on while the folder is read again into new items, until
    // the user moves (a press, a key, the wheel) or another folder is shown.
    Anchor m_lastSeen;
    bool m_hasLastSeen = false;
    XpStringT<char> m_lastSeenFolder;
    Anchor m_pinned;
    bool m_isPinned = false;
    XpStringT<char> m_pinnedFolder;
    XpPointTemplate<long> m_pinnedOrigin;  // where the last layout left the view
    // The sort order of the last layout.
    int32_t m_sortKey = -1;
    bool m_sortAscending = true;

    GridArrivalHold m_hold;
    bool m_holding = false;  // told to the browser

    // Mouse and key state.
    XpRectTemplate<long> m_rubberBand;
    XpPointTemplate<long> m_startPoint;
    XpWeakPtr<BcThumbnailItem> m_pressedItem;  // the picture a press landed on
    bool m_regionSelection = false;
    bool m_dragPending = false;
    bool m_clearedSelection = false;
    bool m_orientedUp = false;
    bool m_orientedLeft = false;
    int32_t m_selectState = 0;
    bool m_dragCancel = false;

    // Shared with the thread that raises 23011.
    std::atomic<bool> m_changedFolder{false};
    std::mutex m_drawingLock;
    std::condition_variable m_drawingEnded;
    bool m_drawing = false;  // under m_drawingLock
};
