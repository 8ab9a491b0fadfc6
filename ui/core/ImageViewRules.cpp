/*
 * Computes the image view's geometry and its tool decisions as free functions that work only on
 * their arguments; the one shared object is the constant cursor table. Positions that start in
 * y-up coordinates are flipped with the view's height, and Trunc or Round turns fractions into
 * whole pixels at the end. For the navigator the steps chain: the image's place gives the frame
 * over it, a drag gives a new top-left frame, and that frame is scaled back to image coordinates.
 * Flips that include a "- 1" must stay in step with each other, or a dragged frame lands one row
 * off.
 */
#include "ui/core/ImageViewRules.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Truncation toward zero of a value that may lie beyond any picture; kept
// within a range whose conversion is always defined.
long Trunc(double value)
{
    constexpr double kLimit = 1e12;
    // NaN is the one value unequal to itself; it has to leave here, because std::clamp would pass
    // it on to the cast.
    if (!(value == value)) return 0;
    return static_cast<long>(std::clamp(value, -kLimit, kLimit));
}

// For values from 0 up this rounds to the nearest, halves upward: 2.5 becomes 3.0 and gives 3,
// while 2.4 becomes 2.9 and gives 2.
long Round(double value) { return Trunc(value + 0.5); }

}  // namespace

BmCenteredLayout BmCenterLayout(BmSizeL zoomed, BmSizeL c0, BmSizeL c1)
{
    const long wz = zoomed.width, hz = zoomed.height;
    BmCenteredLayout layout;
    // One scroller takes room from the other direction, so each test also asks whether the other
    // is needed. With c0 600 x 400 and c1 585 x 385, a 590 x 500 picture needs the vertical one
    // outright; 590 still fits 600 but not the remaining 585, so both are needed.
    layout.needH = wz > c0.width || (wz > c1.width && hz > c0.height);
    layout.needV = hz > c0.height || (hz > c1.height && layout.needH);
    if (layout.needH && layout.needV) {
        layout.container = {wz, hz};
    } else if (layout.needH) {
        // Here hz is at most c1.height, or needV would be set, so the origin is never negative: a
        // height of 200 in 385 gives 92.
        layout.oy = (c1.height - hz) / 2;
        layout.container = {wz, c1.height};
    } else if (layout.needV) {
        layout.ox = (c1.width - wz) / 2;
        layout.container = {c1.width, hz};
    } else {
        layout.ox = (c0.width - kBmScrollerWidth - wz) / 2;
        layout.oy = (c0.height - kBmScrollerWidth - hz) / 2;
        layout.container = {c0.width - kBmScrollerWidth, c0.height - kBmScrollerWidth};
    }
    return layout;
}

BmScrollPoint BmScrollPointFor(const XpRectTemplate<long>& visible, const XpRectTemplate<long>& image, double zoom,
                               long zoomedHeight, bool horizontal, bool vertical)
{
    BmScrollPoint point;
    // A direction that is switched off keeps the 0 from the struct's defaults.
    if (horizontal) point.x = Round(double(visible.left - image.left) * zoom);
    // The bottom edge is measured down from the image's top, so subtracting it from the full
    // height gives the y-up position: a bottom of 300 at zoom 0.5 in a zoomed height of 400 gives
    // 400 - 150 = 250.
    if (vertical) point.y = zoomedHeight - Round(double(visible.bottom - image.top) * zoom);
    return point;
}

XpRectTemplate<long> BmCurrentVisibleRect(double x, double y, double width, double height, double boundsHeight)
{
    // The y-up top edge, y + height, becomes the smaller coordinate: y 100 and height 200 in a
    // view 400 high give top 100 and bottom 300. Edges are truncated one by one, so x 0.5 with
    // width 1.5 spans 0 to 2.
    return XpRectTemplate<long>(Trunc(x), Trunc(boundsHeight - y - height), Trunc(x + width), Trunc(boundsHeight - y));
}

BmSourceRect BmDrawSourceRect(const XpRectTemplate<long>& picture, long pixmapHeight, double boundsX, double boundsY,
                              double boundsWidth, double boundsHeight)
{
    BmSourceRect source;
    const long w = Trunc(boundsWidth), h = Trunc(boundsHeight);
    // Both sizes are divisors below; a view under one pixel on a side returns the default source,
    // which is not drawable.
    if (w <= 0 || h <= 0) return source;
    const double iw = double(picture.Width()), ih = double(picture.Height());
    // Each quotient is truncated after adding half the divisor.
    const auto quotient = [](double numerator, long divisor) {
        return Trunc((numerator + double(divisor / 2)) / double(divisor));
    };
    source.x = picture.left + quotient(boundsX * iw, w);
    // pixmapHeight - picture.bottom counts the rows beneath the picture, which is where it starts
    // in bottom-up rows. A 600-row pixmap with its picture ending at 580 starts at row 20 when
    // boundsY is 0.
    source.y = pixmapHeight + quotient(boundsY * ih, h) - picture.bottom;
    source.width = quotient(boundsWidth * iw, w);
    source.height = quotient(boundsHeight * ih, h);
    // A picture standing the other way than the view is not stretched into it.
    source.drawable = (boundsWidth - boundsHeight) * double(source.width - source.height) >= 0 && source.width > 0 &&
                      source.height > 0;
    return source;
}

XpRectTemplate<long> BmRegionRedrawRect(const XpRectTemplate<long>& region, const XpRectTemplate<long>& image,
                                        double zoom, BmSizeL zoomed, const XpRectTemplate<long>& visibleTopLeft)
{
    // Rounding can move an edge inside the area the tile touches, and the extra pixel on each side
    // covers that. A region from 10 to 20 at zoom 0.5 becomes 4 to 11.
    XpRectTemplate<long> r(Round(double(region.left - image.left) * zoom) - 1,
                           Round(double(region.top - image.top) * zoom) - 1,
                           Round(double(region.right - image.left) * zoom) + 1,
                           Round(double(region.bottom - image.top) * zoom) + 1);
    XpRectTemplate<long> clipped;
    if (!clipped.Intersect(r, XpRectTemplate<long>(0, 0, zoomed.width, zoomed.height))) return {};
    XpRectTemplate<long> shown;
    if (!shown.Intersect(clipped, visibleTopLeft)) return {};
    return shown;
}

const BmCursorRow& BmCursorTableRow(int index)
{
    // The row order must match the BmCursor values, since these serve as indexes. The table is
    // static, so the returned reference stays valid.
    static const std::array<BmCursorRow, kBmCursorCount> rows = {{
        {"CursorHandOpen", 7, 7},
        {"CursorHandClose", 7, 7},
        {"CursorZoomIn", 5, 10},
        {"CursorZoomOut", 5, 10},
        {"CursorCantZoom", 5, 10},
        {"CursorAreaSelect", 7, 8},
        {"CursorColorPickup", 1, 15},
    }};
    // An index out of range gets the nearest row: -1 gives the first and 9 the last.
    return rows[std::clamp(index, 0, kBmCursorCount - 1)];
}

// A pick mode wins over the tool. Without a document the zoom limits are ignored and only the
// Option key chooses between the zoom cursors.
int BmCursorFor(const BmCursorState& s)
{
    if (s.pickMode == kBmPickArea) return kBmCursorAreaSelect;
    if (s.pickMode == kBmPickPoint) return kBmCursorColorPickup;
    if (s.tool == kBmToolZoom) {
        if (!s.document) return s.option ? kBmCursorZoomOut : kBmCursorZoomIn;
        if (s.option) return s.canZoomOut ? kBmCursorZoomOut : kBmCursorCantZoom;
        return s.canZoomIn ? kBmCursorZoomIn : kBmCursorCantZoom;
    }
    if (s.tool == kBmToolHand) return s.dragging ? kBmCursorHandClose : kBmCursorHandOpen;
    return kBmCursorAreaSelect;
}

BmPress BmPressFor(int32_t pickMode, int32_t tool)
{
    if (pickMode == kBmPickPoint) return BmPress::PickPoint;
    // The area pick is tested before the hand tool, so picking an area draws a rubber band even
    // while the hand is selected.
    if (tool == kBmToolZoom || tool == kBmToolArea || pickMode == kBmPickArea) return BmPress::RubberBand;
    if (tool == kBmToolHand) return BmPress::Hand;
    return BmPress::None;
}

BmRelease BmReleaseFor(int32_t pickMode, int32_t tool, const XpRectTemplate<long>& rect)
{
    if (pickMode == kBmPickArea) return BmRelease::PickArea;
    if (pickMode == kBmPickPoint) return BmRelease::PickPoint;
    // Only the area tool looks at the rectangle here; an area pick or a zoom is returned for an
    // empty one too, which leaves that case to the caller.
    if (tool == kBmToolArea) return rect.IsEmpty() ? BmRelease::UnselectArea : BmRelease::SelectArea;
    if (tool == kBmToolZoom) return BmRelease::ZoomRect;
    return BmRelease::None;
}

XpRectTemplate<long> BmDragRect(double x0, double y0, double x1, double y1, double boundsHeight)
{
    const long ax = Trunc(x0), bx = Trunc(x1);
    // The "- 1" maps y-up row 0 to the last top-left row: in a view 100 high, y 89 becomes 10 and
    // y 59 becomes 40. A click without movement gives a rectangle of zero width and height.
    const long ay = Trunc(boundsHeight - 1 - y0), by = Trunc(boundsHeight - 1 - y1);
    return XpRectTemplate<long>(std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by));
}

BmScrollPoint BmHandScroll(double startX, double startY, double nowX, double nowY, double visibleX, double visibleY,
                           double visibleWidth, double visibleHeight, double boundsWidth, double boundsHeight)
{
    // The upper bound first, then 0: a view smaller than its visible area
    // stays at 0.
    double x = std::min(startX - nowX + visibleX, boundsWidth - visibleWidth);
    double y = std::min(startY - nowY + visibleY, boundsHeight - visibleHeight);
    x = std::max(x, 0.0);
    y = std::max(y, 0.0);
    return {Trunc(x), Trunc(y)};
}

double BmFitRatio(BmSizeL picture, BmSizeL area)
{
    if (picture.width <= 0 || picture.height <= 0 || area.width <= 0 || area.height <= 0) return 0.0;
    long w = 0, h = 0;
    XpRectTemplate<long>::GetFitRect(picture.width, picture.height, area.width, area.height, &w, &h);
    if (w < 1 || h < 1) return 0.0;
    // The fitted sides are whole pixels, so their ratios can differ slightly; the smaller one
    // keeps both sides within the fit. For 1000 x 667 fitted to 300 x 200 they are 0.3 and about
    // 0.29985.
    return std::min(double(w) / double(picture.width), double(h) / double(picture.height));
}

BmRectF BmNavigatorPanelFrame(const XpRectTemplate<long>& image, const BmRectF& oldFrame)
{
    const double w = double(image.Width()), h = double(image.Height());
    // Without a usable image there are no proportions to follow, and the test also keeps zero out
    // of the divisions.
    if (w <= 0 || h <= 0) return oldFrame;
    BmRectF frame;
    if (w > h) {
        frame.width = kBmNavigatorLongSide;
        // A 3000 x 2000 image gives 120 x 80; a square one takes the other branch and gives 120 x
        // 120.
        frame.height = kBmNavigatorLongSide * h / w;
    } else {
        frame.width = kBmNavigatorLongSide * w / h;
        frame.height = kBmNavigatorLongSide;
    }
    // The top right corner stays where it was.
    frame.x = oldFrame.x + oldFrame.width - frame.width;
    frame.y = oldFrame.y + oldFrame.height - frame.height;
    return frame;
}

BmRectF BmNavigatorImageRect(double width, double height)
{
    // A view of 6 points or less leaves no positive size, a case BmNavigatorVisibleRect turns
    // away.
    return {kBmNavigatorMargin, kBmNavigatorMargin, width - 2 * kBmNavigatorMargin, height - 2 * kBmNavigatorMargin};
}

BmRectF BmNavigatorFrameRect(const BmRectF& r, const XpRectTemplate<long>& image, const XpRectTemplate<long>& visible)
{
    if (image.IsEmpty()) return {};
    const double iw = double(image.Width()), ih = double(image.Height());
    // Since r is y-up, its y grows with the image rows below the visible part. With r {3, 3, 114,
    // 74}, a 3000 x 2000 image and its top left quarter visible, the frame is {3, 40, 57, 37}.
    return {r.x + double(visible.left - image.left) * r.width / iw,
            r.y + double(image.bottom - visible.bottom) * r.height / ih, double(visible.Width()) * r.width / iw,
            double(visible.Height()) * r.height / ih};
}

bool BmNavigatorIsFull(const XpRectTemplate<long>& image, const XpRectTemplate<long>& visible)
{
    if (visible.Width() == 0 && visible.Height() == 0) return true;
    // For an image 1000 wide, 991 visible counts as full (1000.91) and 990 does not (999.9).
    return double(visible.Width()) * 1.01 >= double(image.Width()) &&
           double(visible.Height()) * 1.01 >= double(image.Height());
}

XpRectTemplate<long> BmNavigatorDragFrame(double pointX, double pointY, double startX, double startY,
                                          const BmRectF& startFrame, const BmRectF& bounds)
{
    const double m = kBmNavigatorMargin;
    const double w = startFrame.width, h = startFrame.height;
    // Adding the pointer's movement to the starting origin keeps the frame under the point where
    // it was grabbed.
    long x = Trunc(pointX + startFrame.x - startX);
    if (double(x) < bounds.x + m)
        x = Trunc(bounds.x + m);
    else if (double(x) > bounds.x + bounds.width - m - w)
        x = Trunc(bounds.x + bounds.width - m - w);
    long y = Trunc(pointY + startFrame.y - startY);
    if (double(y) < bounds.y + m)
        y = Trunc(bounds.y + m);
    else if (double(y) > bounds.y + bounds.height - m - h)
        y = Trunc(bounds.y + bounds.height - m - h);
    // The limits above are applied in y-up coordinates, and only then is the frame flipped: y 40
    // and height 37 in bounds 80 high give bottom 39 and top 2.
    const long bottom = Trunc(bounds.height - 1 - double(y));
    return XpRectTemplate<long>(x, Trunc(double(bottom) - h), Trunc(double(x) + w), bottom);
}

XpRectTemplate<long> BmNavigatorVisibleRect(const XpRectTemplate<long>& g, const BmRectF& r, double boundsHeight,
                                            const XpRectTemplate<long>& image, const XpRectTemplate<long>& visible,
                                            bool keepSize)
{
    if (r.width <= 0 || r.height <= 0) return {};
    // The picture's top in top-left coordinates, with the same "- 1" as in BmNavigatorDragFrame:
    // 80 - 1 - 3 - 74 = 2, so a frame whose top is 2 maps exactly to image.top.
    const double t = boundsHeight - 1 - r.y - r.height;
    const double iw = double(image.Width()), ih = double(image.Height());
    XpRectTemplate<long> out(Trunc(double(image.left) + iw * (double(g.left) - r.x) / r.width),
                             Trunc(double(image.top) + ih * (double(g.top) - t) / r.height),
                             Trunc(double(image.left) + iw * (double(g.right) - r.x) / r.width),
                             Trunc(double(image.top) + ih * (double(g.bottom) - t) / r.height));
    if (keepSize) {
        // Dragging moves the visible area; it never changes its size.
        out.right = out.left + visible.Width();
        out.bottom = out.top + visible.Height();
    }
    const auto shift = [](long* low, long* high, long min, long max) {
        if (*low < min) {
            *high += min - *low;
            *low = min;
        } else if (*high > max) {
            *low -= *high - max;
            *high = max;
        }
    };
    // Both ends move by the same amount: 1600 to 3100 in an image ending at 3000 becomes 1500 to
    // 3000.
    shift(&out.left, &out.right, image.left, image.right);
    shift(&out.top, &out.bottom, image.top, image.bottom);
    return out;
}
