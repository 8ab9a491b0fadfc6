#pragma once
// The numbers of the edit window's image view, its scroll host and the
// navigator, apart from their widgets: where the zoomed picture sits in its
// scroll host and where the host scrolls to, which part of the display
// pixmap is drawn, which rectangle a delivered tile redraws, which cursor the
// tools show, what a mouse-up does, and the navigator's frame, panel size and
// drag. The formulas are written in the y-up coordinates they were designed
// in (origin at the bottom left); framework rectangles are top-left. Callers
// convert with the kit's geometry helpers.

#include <cstdint>

#include "platform/geometry/XpRect.h"

// A scroller's thickness: the room a scroll bar takes from the content.
constexpr long kBmScrollerWidth = 15;

struct BmSizeL {
    long width = 0;
    long height = 0;
    friend bool operator==(const BmSizeL& a, const BmSizeL& b) { return a.width == b.width && a.height == b.height; }
};

// Where the zoomed picture (Wz x Hz) goes in its scroll host: whether each
// scroller is needed, the picture's origin in its container (y-up) and the
// container's size. c0 is the content size without scrollers, c1 with both.
struct BmCenteredLayout {
    bool needH = false;
    bool needV = false;
    long ox = 0;
    long oy = 0;
    BmSizeL container;
};
BmCenteredLayout BmCenterLayout(BmSizeL zoomed, BmSizeL c0, BmSizeL c1);

// The point (y-up, in the container) the host scrolls to so that the
// framework's visible rectangle V of the image I shows at zoom z. A
// direction without its scroller scrolls to 0.
struct BmScrollPoint {
    long x = 0;
    long y = 0;
    friend bool operator==(const BmScrollPoint& a, const BmScrollPoint& b) { return a.x == b.x && a.y == b.y; }
};
BmScrollPoint BmScrollPointFor(const XpRectTemplate<long>& visible, const XpRectTemplate<long>& image, double zoom,
                               long zoomedHeight, bool horizontal, bool vertical);

// The visible part of the view (y-up: x, y, width, height) as a top-left
// framework rectangle of a view `boundsHeight` high.
XpRectTemplate<long> BmCurrentVisibleRect(double x, double y, double width, double height, double boundsHeight);

// The part of the display pixmap drawn into the view's bounds: R the
// pixmap's picture rectangle (top-left), P the pixmap's height, the bounds
// (y-up origin and size) W x H. The result is in the pixmap's bottom-up
// pixel rows, as the formula has it; `drawable` is false when the pixmap and
// the view differ in orientation (nothing is drawn then).
struct BmSourceRect {
    long x = 0;
    long y = 0;
    long width = 0;
    long height = 0;
    bool drawable = false;
};
BmSourceRect BmDrawSourceRect(const XpRectTemplate<long>& picture, long pixmapHeight, double boundsX, double boundsY,
                              double boundsWidth, double boundsHeight);

// The view rectangle a tile's region redraws: the region (image
// coordinates) less the image origin, zoomed, inflated by one pixel and
// clipped to the zoomed image and to the visible rectangle (top-left). Empty
// when nothing of it shows. The result is top-left.
XpRectTemplate<long> BmRegionRedrawRect(const XpRectTemplate<long>& region, const XpRectTemplate<long>& image,
                                        double zoom, BmSizeL zoomed, const XpRectTemplate<long>& visibleTopLeft);

// The seven cursors, by their index in the cursor table.
enum BmCursor : int32_t {
    kBmCursorHandOpen = 0,
    kBmCursorHandClose = 1,
    kBmCursorZoomIn = 2,
    kBmCursorZoomOut = 3,
    kBmCursorCantZoom = 4,
    kBmCursorAreaSelect = 5,
    kBmCursorColorPickup = 6,
};
constexpr int kBmCursorCount = 7;
struct BmCursorRow {
    const char* imageName;
    int hotX;
    int hotY;
};
const BmCursorRow& BmCursorTableRow(int index);

// Mouse tools (the operation settings) and white-balance pick modes (the
// view settings).
enum : int32_t { kBmToolHand = 0, kBmToolZoom = 1, kBmToolArea = 2 };
enum : int32_t { kBmPickPoint = 2, kBmPickArea = 3 };

struct BmCursorState {
    int32_t pickMode = 0;
    int32_t tool = kBmToolHand;
    bool option = false;      // the Option (Alt) key is held
    bool document = true;     // the view has a document
    bool canZoomIn = true;
    bool canZoomOut = true;
    bool dragging = false;
};
int BmCursorFor(const BmCursorState& state);

// What a mouse-down starts and a mouse-up does, by pick mode and tool.
enum class BmPress { PickPoint, RubberBand, Hand, None };
BmPress BmPressFor(int32_t pickMode, int32_t tool);
enum class BmRelease { PickArea, PickPoint, SelectArea, UnselectArea, ZoomRect, None };
BmRelease BmReleaseFor(int32_t pickMode, int32_t tool, const XpRectTemplate<long>& rect);
// The normalised framework rectangle of a drag from (x0, y0) to (x1, y1),
// y-up view points in a view `boundsHeight` high.
XpRectTemplate<long> BmDragRect(double x0, double y0, double x1, double y1, double boundsHeight);

// The hand tool: the scroll point (y-up) for a drag from `start` to `now`
// (window points) with the visible rectangle v (y-up) of bounds B.
BmScrollPoint BmHandScroll(double startX, double startY, double nowX, double nowY, double visibleX, double visibleY,
                           double visibleWidth, double visibleHeight, double boundsWidth, double boundsHeight);

// The fit ratio of a picture into an area; 0 when the fitted size is below
// one pixel on a side (the zoom then stays).
double BmFitRatio(BmSizeL picture, BmSizeL area);

// Ctrl-wheel: -1 zoom in (delta below 0), +1 zoom out (above 0), 0 nothing.
constexpr int BmWheelZoomDirection(double delta) { return delta < 0 ? -1 : delta > 0 ? 1 : 0; }

// ---- navigator

constexpr double kBmNavigatorMargin = 3.0;
constexpr double kBmNavigatorLongSide = 120.0;

struct BmRectF {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const BmRectF& a, const BmRectF& b)
    {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    }
};

// The panel size for a picture of the image rectangle's proportions: 120 on
// its long side.
BmRectF BmNavigatorPanelFrame(const XpRectTemplate<long>& image, const BmRectF& oldFrame);
// The picture's place in a view of the size: the bounds less the margin.
BmRectF BmNavigatorImageRect(double width, double height);
// The red frame over the picture r (y-up) for the visible rectangle V of I.
BmRectF BmNavigatorFrameRect(const BmRectF& r, const XpRectTemplate<long>& image, const XpRectTemplate<long>& visible);
// The visible part covers the whole picture (within one percent), or there is none.
bool BmNavigatorIsFull(const XpRectTemplate<long>& image, const XpRectTemplate<long>& visible);
// A drag of the frame: the new frame, top-left in the view, from the drag
// start point and frame (y-up) and the pointer (y-up), clamped to keep the
// frame 3 points inside the bounds.
XpRectTemplate<long> BmNavigatorDragFrame(double pointX, double pointY, double startX, double startY,
                                          const BmRectF& startFrame, const BmRectF& bounds);
// The image rectangle of a frame G (top-left view coordinates): scaled from
// the picture r into I, given the visible size of V when `keepSize`, and
// moved (not resized) into I.
XpRectTemplate<long> BmNavigatorVisibleRect(const XpRectTemplate<long>& frame, const BmRectF& r, double boundsHeight,
                                            const XpRectTemplate<long>& image, const XpRectTemplate<long>& visible,
                                            bool keepSize);
