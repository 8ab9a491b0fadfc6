#pragma once
// The thumbnail grid's arithmetic, without a widget: the metrics of the
// shared layout record by name, how many cells a row holds, where each cell
// lies, how large the grid is, which items a visible rectangle shows, which
// item lies under a point, which rows a rubber band touches, the borders of
// selected and current cells and the caption lines below a cell. The grid
// has two layouts: rows of cells in the full thumbnail view, one strip of
// cells beside the preview. All coordinates are the grid's own, y down.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/geometry/XpRect.h"
#include "browser/items/BcThumbnailCaption.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"

class BcThumbnailItem;

struct GridMetrics {
    int32_t cellWidth = 0;     // thumbnail area
    int32_t cellHeight = 0;
    int32_t captionWidth = 0;  // width of every caption line
    int32_t lineHeight = 0;    // height and pitch of caption lines
    int32_t captionGap = 0;    // thumbnail area to the first caption line
    int32_t selectionPen = 0;
    int32_t currentPen = 0;
    int32_t currentGap = 0;
    int32_t selectionGap = 0;
    int32_t hSpacing = 0;      // between the cells of a row
    int32_t vSpacing = 0;      // between rows (holds the captions)
    int32_t leftMargin = 0;
    int32_t topMargin = 0;
    int32_t labelOffset = 0;   // added to the x of the colour-label boxes

    // The named entries of the 20-value layout record.
    static GridMetrics FromRecord(const int32_t values[20]);
    // The application's record (the grid set without an application).
    static GridMetrics Current();
    // The grid set (fullScreen) or the strip set.
    static GridMetrics Preset(bool fullScreen);

    long PitchX() const { return long(cellWidth) + hSpacing; }
    long PitchY() const { return long(cellHeight) + vSpacing; }
};

struct GridSize {
    long width = 0;
    long height = 0;
    bool operator==(const GridSize& o) const { return width == o.width && height == o.height; }
};

namespace ThumbnailGridRules {

// Cells per row for a clip view `clipWidth` wide: at least 1.
int32_t PerLine(const GridMetrics& m, long clipWidth);
// The top-left corner of the cell of item `index`.
XpPointTemplate<long> CellOrigin(const GridMetrics& m, int32_t index, int32_t perLine, bool fullScreen);
// The size the grid must have for `count` items in a clip view of clipW x
// clipH; never smaller than the clip view.
GridSize TotalSize(const GridMetrics& m, int32_t count, int32_t perLine, bool fullScreen, long clipW, long clipH);
// The items a visible rectangle shows (start .. stop inclusive; stop is
// clamped to count - 1, so an empty grid gives stop -1).
_RANGE VisibleRange(const GridMetrics& m, const XpRectTemplate<long>& visible, int32_t perLine, int32_t count,
                    bool fullScreen);
// The last item whose place (its cell and the captions below it, the area a
// click reaches it in) a visible rectangle shows; -1 when it shows none.
// Pictures placed before it move what the user sees; those after it do not.
int32_t LastInView(const GridMetrics& m, const XpRectTemplate<long>& visible, int32_t perLine, int32_t count,
                   bool fullScreen);
// The items whose cells, borders or captions a rectangle to be drawn
// touches: the visible range of the rectangle grown by the widest border
// (borders stand outside their cells), start at least 0.
_RANGE PaintRange(const GridMetrics& m, const XpRectTemplate<long>& rect, int32_t perLine, int32_t count,
                  bool fullScreen);
// The item under a point: the cell's column (not the gap beside it) and the
// whole row pitch below it, caption area included; -1 for none. In the grid a
// point right of the last column is no item (it would otherwise name the first
// item of the next row).
int32_t IndexAt(const GridMetrics& m, double x, double y, int32_t perLine, int32_t count, bool fullScreen);
// The whole rows a rubber band from `top` to `bottom` touches, for a grid
// `frameWidth` wide; stop clamped to count - 1.
_RANGE SelectionRange(const GridMetrics& m, long top, long bottom, long frameWidth, int32_t perLine,
                      int32_t count, bool fullScreen);
// The border frame of a cell: the cell grown by gap + pen on every side (the
// pen is drawn inside this rectangle).
XpRectTemplate<long> BorderRect(const GridMetrics& m, const XpPointTemplate<long>& cell, int32_t pen, int32_t gap);
// A thumbnail rectangle grown by the spacings, the area scrolled into view to
// bring an item on screen.
XpRectTemplate<long> ScrollTarget(const GridMetrics& m, const XpRectTemplate<long>& thumbnail);
// Caption line `line` (0 based) of a cell.
XpRectTemplate<long> CaptionRect(const GridMetrics& m, const XpPointTemplate<long>& cell, int32_t line);
// Which of the pictures in view before a layout the view keeps in place,
// given each one's position before and after it (after: -1 when no longer
// shown), in their order in view: the first that moved as the next one still
// shown did, so that a picture renamed elsewhere does not take the view with
// it; with only one still shown, that one; -1 when none is, or when none
// moved as its neighbour did (the order changed).
int32_t AnchorAmong(const std::vector<std::pair<int32_t, int32_t>>& moves);

struct CaptionLine {
    int32_t line;
    std::string text;
};
// Date lines by their fact, kept by a caller that draws them often.
using DateLines = BcDateTextCache;
// The caption lines of an item: its name on line 0; in the grid the lines of
// its caption (BcCaptionOf: the date taken in the user's locale, model, lens)
// and the exposure line, each on the line after the last one drawn, so a fact
// the item lacks takes no line. The date comes from `dates` when given (and
// is kept there).
std::vector<CaptionLine> Captions(const BcThumbnailItem& item, bool fullScreen, DateLines* dates = nullptr);

}  // namespace ThumbnailGridRules
