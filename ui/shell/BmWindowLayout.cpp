/*
 * Works out, as plain rectangles, where the edit mode's image panes, side panel, tab strip and
 * navigator go for a given side-bar placement, and keeps the small state that says which placement
 * applies. The layout functions hold no state: the current frames are passed in and come back
 * where a case leaves them alone. The pane measures are taken in whole-content coordinates, and a
 * second function wraps them for the image area by converting frames in and out. The side-bar
 * state keeps the last visible placement, so that hiding can be undone.
 */
#include "ui/shell/BmWindowLayout.h"

#include "ui/kit/KitGeometry.h"

namespace BmWindowLayout {

namespace {

// Relies on the placements being consecutive, 0 to 2; a stored value outside them gets this far,
// since FromStored takes it unchecked.
bool Known(int32_t placement) { return placement >= kBmSidebarRight && placement <= kBmSidebarHidden; }

}  // namespace

Panes SplitImageViews(const QSize& content, int32_t placement, bool hasDocument, bool twoPanes,
                      const QRect& currentMain, const QRect& currentSecond)
{
    const int w = content.width();
    const int h = content.height();
    Panes panes{currentMain, currentSecond, false};
    if (!hasDocument) {
        panes.main.moveLeft(0);
        panes.main.setWidth(w);
        return panes;
    }
    if (!Known(placement)) return panes;
    if (twoPanes) {
        // The main pane is the one next to the side bar. With a width of 1000 and the bar on the
        // right, half is 340 and each pane 355 wide: the second spans 0 to 355, the main 340 to
        // 695, 15 of it under the bar that starts at 680.
        const int half = (placement == kBmSidebarHidden ? w : w - kSidebarWidth) / 2;
        const int width = half + kPaneOverlap;
        const int height = h - kBelowImage;
        if (placement == kBmSidebarLeft) {
            panes.main = QRect(kSidebarWidth, kBelowImage, width, height);
            panes.second = QRect(half + kSidebarWidth, kBelowImage, width, height);
        } else {
            panes.main = QRect(half, kBelowImage, width, height);
            panes.second = QRect(0, kBelowImage, width, height);
        }
        panes.twoPanes = true;
        return panes;
    }
    const int height = h - kSinglePaneTrim;
    switch (placement) {
    case kBmSidebarRight: panes.main = QRect(0, kBelowImage, w - (kSidebarWidth - kPaneOverlap), height); break;
    case kBmSidebarLeft:
        panes.main = QRect(kSidebarWidth, kBelowImage, w - (kSidebarWidth - kPaneOverlap), height);
        break;
    default: panes.main = QRect(0, kBelowImage, w + kPaneOverlap, height); break;
    }
    return panes;
}

Panes PanesInImageArea(const QSize& area, int32_t placement, bool hasDocument, bool twoPanes,
                       const QRect& currentMain, const QRect& currentSecond)
{
    const bool sideShown = placement == kBmSidebarRight || placement == kBmSidebarLeft;
    const int left = placement == kBmSidebarLeft ? kSidebarWidth : 0;
    // Rebuilds the content size the measures expect: an area 680 wide beside a shown bar counts as
    // 1000. An unknown placement adds no bar width.
    const QSize content(area.width() + (sideShown ? kSidebarWidth : 0), area.height() + kBelowImage);
    const auto toContent = [&](const QRect& frame) { return KitToYUp(frame.translated(left, 0), content.height()); };
    const auto toArea = [&](const QRect& frame) { return KitFromYUp(frame, content.height()).translated(-left, 0); };
    Panes panes = SplitImageViews(content, placement, hasDocument, twoPanes, toContent(currentMain),
                                  toContent(currentSecond));
    panes.main = toArea(panes.main);
    panes.second = toArea(panes.second);
    // The measures leave a single pane 15 points short of the content's top
    // edge. Here the file tabs sit above the area, so that strip would show
    // as a band of bare ground between the tabs and the picture: the pane
    // reaches the area's top instead.
    if (hasDocument && !twoPanes && Known(placement)) panes.main.setTop(0);
    return panes;
}

PanelParts ResizePanelParts(const QRect& editContent, int32_t placement, const QRect& currentSidePanel,
                            const QRect& currentStrip)
{
    const int w = editContent.width();
    const int h = editContent.height();
    PanelParts parts;
    switch (placement) {
    case kBmSidebarRight: parts.sidePanel = QRect(w - kSidebarWidth, kPanelBottom, kSidebarWidth, h - kPanelBottom); break;
    case kBmSidebarLeft: parts.sidePanel = QRect(0, kPanelBottom, kSidebarWidth, h - kPanelBottom); break;
    case kBmSidebarHidden: parts.sidePanel = QRect(0, kPanelBottom, 0, 0); break;
    default: parts.sidePanel = currentSidePanel; break;
    }
    int x = currentStrip.x();
    int width = currentStrip.width();
    if (Known(placement)) {
        x = placement == kBmSidebarLeft ? kStripLeftWithSidebarLeft : kStripLeftRightOrHidden;
        // The trims are the widths of everything beside the strip: 36 + 36 + 18 = 90 for the
        // buttons, plus 320 for a shown bar. At a width of 1100 with the bar on the right, the
        // strip spans 36 to 726 and the list button ends at 780, where the panel begins.
        width = w - (placement == kBmSidebarHidden ? kStripTrimHidden : kStripTrimShown);
    }
    parts.strip = QRect(x, kPanelBottom, width, kStripHeight);
    parts.leftButton = QRect(x + width, kPanelBottom, kScrollButtonWidth, kStripHeight);
    parts.rightButton = QRect(x - kScrollButtonWidth, kPanelBottom, kScrollButtonWidth, kStripHeight);
    parts.selectView = QRect(x + width + kScrollButtonWidth, kPanelBottom, kSelectViewWidth, kStripHeight);
    return parts;
}

QPoint NavigatorOrigin(const QRect& windowFrame, const QRect& mainPane, const QSize& panel)
{
    // With y pointing up, the result is the panel's bottom left corner, so its height is
    // subtracted to bring its top 4 below the pane's.
    return QPoint(windowFrame.x() + mainPane.x() + mainPane.width() - panel.width() - kNavigatorInsetRight,
                  windowFrame.y() + mainPane.y() + mainPane.height() - panel.height() - kNavigatorInsetTop);
}

}  // namespace BmWindowLayout

BmSidebarState BmSidebarState::FromStored(int32_t stored)
{
    BmSidebarState state;
    state.type = stored;
    state.previous = stored == kBmSidebarHidden ? kBmSidebarRight : stored;
    return state;
}

bool BmSidebarState::SetWindowType(int32_t placement)
{
    if (placement == type) return false;
    if (type != kBmSidebarHidden) previous = type;
    // While the palettes are hidden the type is the hidden one, so the toggle serves to clear the
    // flag; the type it restores is overwritten just below.
    if (placement != kBmSidebarHidden && palettesHidden) TogglePalettes();
    type = placement;
    return true;
}

void BmSidebarState::TogglePalettes()
{
    if (palettesHidden) {
        type = previous;
    } else {
        // Keeps previous a visible placement: hiding an already hidden bar changes only the flag,
        // and the next call shows the bar at previous.
        if (type != kBmSidebarHidden) previous = type;
        type = kBmSidebarHidden;
    }
    palettesHidden = !palettesHidden;
}
