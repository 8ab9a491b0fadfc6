#pragma once
// The numbers of the edit side bar's palette stack, apart from its widgets:
// which palettes a document gets and in what order, the frames' sizes
// (collapsed to a 25-point title bar, 296 or 310 points wide as the stack's
// scroll bar comes and goes), where a floating palette window first appears
// beside the stack and how far up it may be dragged, how the frames are
// stacked, and the fade of a palette panel between its opacities.
// Coordinates are Qt's: from the top-left corner, y grows downwards.

#include <array>
#include <cstdint>
#include <vector>

// One palette of the stack.
struct BmPaletteRow {
    const char* prefix;    // the stack's name for it ("exposure", "nR")
    const char* file;      // the interface (builder) name ("ExposureNew")
    const char* titleKey;  // the string-table key of its title
    bool raw;              // in the stack for raw documents
    bool jpegTiff;         // in the stack for JPEG and TIFF documents
};

constexpr int kBmPaletteCount = 13;
// The thirteen palettes in stack order, top first.
const std::array<BmPaletteRow, kBmPaletteCount>& BmPaletteRows();
// The row of a prefix; -1 when there is none.
int BmPaletteRowOf(const char* prefix);
// The rows a document type gets, in stack order: all thirteen for a raw
// document (1), Shading, ToneCurve and DisplayControl for JPEG (2) and TIFF
// (3), none for anything else.
std::vector<int> BmStackRowsFor(int32_t documentType);

// Document types of the stack.
enum : int32_t { kBmDocRaw = 1, kBmDocJpeg = 2, kBmDocTiff = 3 };

// Frame and window metrics.
constexpr int kBmFrameTitleBar = 25;   // a press here counts as a title-bar click
constexpr int kBmCollapsedHeight = 25;  // a collapsed frame is its title bar
constexpr int kBmWindowTitleBar = 23;   // a floating window is dragged by this
constexpr int kBmWindowWidth = 294;
constexpr int kBmFrameControlsTop = 20;  // toggles sit 20 points below the top edge
constexpr int kBmSingleClickMs = 400;    // a title-bar click acts when no second follows
constexpr int kBmWindowGap = 16;         // between the stack and a window first placed
constexpr int kBmStackWidth = 325;       // the visible area the stack sits in

// The frames' width and their float button's x: with the stack's vertical
// scroll bar hidden the frames are 310 wide and the button at 290, with it
// shown 296 and 273.
constexpr int BmFrameWidth(bool scrollerHidden) { return scrollerHidden ? 310 : 296; }
constexpr int BmFloatButtonX(bool scrollerHidden) { return scrollerHidden ? 290 : 273; }

// The height a collapsed frame expands to: the height it had before it was
// collapsed, or, when it never had one, the height it was built with.
constexpr int BmExpandedHeight(int heightBeforeCollapse, int builtHeight)
{
    return heightBeforeCollapse > 0 ? heightBeforeCollapse : builtHeight;
}

struct BmPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const BmPoint& a, const BmPoint& b) { return a.x == b.x && a.y == b.y; }
};

// Where a floating window first appears: its top level with the frame's
// top. With the side bar on the right (window type 0) it goes left of the
// stack, or right when it would leave the screen on the left; with the side
// bar on the left or hidden it goes right, or left when it would start past
// the screen's right edge. Screen coordinates.
BmPoint BmFloatingWindowOrigin(int windowType, BmPoint frameTopLeft, int frameWidth, int windowWidth,
                               int screenLeft, int screenRight);
// A dragged window's top, kept from rising above the screen's top.
constexpr int BmDraggedWindowTop(int top, int screenTop) { return top < screenTop ? screenTop : top; }

// The stack's layout: frames one below the other from 0, and the stack as
// tall as its frames but never shorter than the visible area.
struct BmStackLayout {
    std::vector<int> tops;
    int height = 0;
};
BmStackLayout BmLayOutStack(const std::vector<int>& frameHeights, int visibleHeight);

// A palette panel's opacities in percent: the configured ones while
// transparent palettes are on, else fully opaque both.
struct BmPaletteAlphas {
    int active = 100;
    int inactive = 100;
    bool transparent = false;
};
constexpr BmPaletteAlphas BmPaletteAlphasOf(bool transparent, int active, int inactive)
{
    return transparent ? BmPaletteAlphas{active, inactive, true} : BmPaletteAlphas{100, 100, false};
}
// The configuration's (opaque without one).
BmPaletteAlphas BmConfiguredPaletteAlphas();

// The fade of a panel's opacity: every tick (0.04 s) moves the shown opacity
// 10 points toward the target and stops there.
class BmPaletteFade {
public:
    static constexpr int kTickMs = 40;
    static constexpr int kStep = 10;

    // Shows `alpha` at once; no fade runs.
    void SetAlpha(int alpha);
    // Whether a fade toward `target` must run: false when `target` is the
    // target already (a fade to it runs or is done).
    bool Start(int target);
    // One tick; false when the fade has ended (the opacity is the target).
    bool Tick();
    int Current() const { return m_current; }
    int Target() const { return m_target; }

private:
    int m_current = 100;
    int m_target = 100;
};
