#pragma once
// The edit mode's layout by fixed measures, apart from any widget: the image
// panes (one, or two side by side), the side panel, the file-tab strip with
// its buttons and the floating navigator, for each side-bar placement; and
// the placement itself, with the palette toggle that hides the side bar for
// a while without storing that. Every rectangle is y-up (from the bottom
// left, see ui/kit/KitGeometry.h), as the measures are given.

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QSize>

#include <cstdint>

// Side-bar placements.
enum : int32_t {
    kBmSidebarRight = 0,
    kBmSidebarLeft = 1,
    kBmSidebarHidden = 2,
};

namespace BmWindowLayout {

constexpr int kSidebarWidth = 320;
constexpr int kBelowImage = 49;     // the height under the image area
constexpr int kPaneOverlap = 15;    // a pane reaches under its neighbour by this much
constexpr int kSinglePaneTrim = 64; // a single pane is this much lower than the content
constexpr int kPanelBottom = 20;
constexpr int kStripHeight = 44;
constexpr int kStripLeftRightOrHidden = 36;
constexpr int kStripLeftWithSidebarLeft = 356;
constexpr int kStripTrimShown = 410;
constexpr int kStripTrimHidden = 90;
constexpr int kScrollButtonWidth = 36;
constexpr int kSelectViewWidth = 18;
constexpr int kNavigatorInsetRight = 20;
constexpr int kNavigatorInsetTop = 4;

struct Panes {
    QRect main;
    QRect second;
    // Two panes: neither image view is the centred one any more.
    bool twoPanes = false;
};
// The panes' frames in a content of the size. Without a document only the
// main pane's x and width change; with an unknown placement both keep theirs.
Panes SplitImageViews(const QSize& content, int32_t placement, bool hasDocument, bool twoPanes,
                      const QRect& currentMain, const QRect& currentSecond);
// The same in the window's image area, whose widgets are placed from the top
// left: the content the measures speak of is the area with the side bar's
// width beside it (while shown) and the file-tab height under it. The frames
// are in the area's own coordinates, so a pane that reaches under the side
// bar or off the window is clipped there as under its neighbour. Every pane
// of a document reaches from the area's top to its bottom.
Panes PanesInImageArea(const QSize& area, int32_t placement, bool hasDocument, bool twoPanes,
                       const QRect& currentMain, const QRect& currentSecond);

struct PanelParts {
    QRect sidePanel;
    QRect strip;
    QRect leftButton;   // at the strip's right end (reveals the tabs on the right)
    QRect rightButton;  // just left of the strip
    QRect selectView;   // the list button, right of the left button
};
// The side panel and the file-tab strip with its buttons in the edit
// content's frame; an unknown placement keeps the side panel and the strip's
// x and width.
PanelParts ResizePanelParts(const QRect& editContent, int32_t placement, const QRect& currentSidePanel,
                            const QRect& currentStrip);

// Where the navigator panel goes: at the main pane's top right corner, inset.
QPoint NavigatorOrigin(const QRect& windowFrame, const QRect& mainPane, const QSize& panel);

}  // namespace BmWindowLayout

// The side bar's placement and the palette toggle. The placement chosen by
// the user is stored; hiding the palettes hides the side bar only for the
// moment and showing them brings the previous placement back.
struct BmSidebarState {
    int32_t type = kBmSidebarRight;
    int32_t previous = kBmSidebarRight;  // never hidden
    bool palettesHidden = false;

    // From the stored placement.
    static BmSidebarState FromStored(int32_t stored);
    // The user's choice. False when it is the placement already set (nothing
    // changes and nothing is to be stored); the palettes show again for any
    // placement but the hidden one.
    bool SetWindowType(int32_t placement);
    void TogglePalettes();
};
