/*
 * Turns a metrics record into cell, border and caption positions, and turns rectangles and points
 * back into item indexes. Both directions rest on the same pitch (cell plus spacing) and the same
 * left and top margins, so a change to CellOrigin has to be matched in the range and hit
 * functions. With fullScreen an index is split into row and column by perLine; without it the
 * index is the column of a single row. Ranges are inclusive pairs that can come out empty, with
 * stop below start. No state is kept here between calls; the date cache belongs to the caller.
 */
#include "ui/browser/ThumbnailGridRules.h"

#include <algorithm>
#include <cmath>

#include "browser/items/BcThumbnailGeometry.h"
#include "browser/items/BcThumbnailCaption.h"
#include "browser/items/BcThumbnailItem.h"

// Slots 2, 4, 5, 8, 11 and 19 of the record are not read here. The slot numbers are the contract
// with the preset tables and with BcGetThumbnailMetrics.
GridMetrics GridMetrics::FromRecord(const int32_t v[20])
{
    GridMetrics m;
    m.cellWidth = v[0];
    m.cellHeight = v[1];
    m.captionWidth = v[3];
    m.lineHeight = v[6];
    m.captionGap = v[7];
    m.selectionPen = v[9];
    m.currentPen = v[10];
    m.currentGap = v[12];
    m.selectionGap = v[13];
    m.hSpacing = v[14];
    m.vSpacing = v[15];
    m.leftMargin = v[16];
    m.topMargin = v[17];
    m.labelOffset = v[18];
    return m;
}

GridMetrics GridMetrics::Current()
{
    int32_t values[20];
    BcGetThumbnailMetrics(values);
    return FromRecord(values);
}

GridMetrics GridMetrics::Preset(bool fullScreen)
{
    return FromRecord(fullScreen ? kBcThumbnailMetricsFull : kBcThumbnailMetricsCompact);
}

namespace ThumbnailGridRules {

// With a pitch of 100 and a left margin of 10, a clip 450 wide gives 440 / 100 = 4 cells. A clip
// narrower than one cell, or a pitch of zero, still gives 1, so callers can divide by the result.
int32_t PerLine(const GridMetrics& m, long clipWidth)
{
    const long pitch = m.PitchX();
    return pitch > 0 ? int32_t(std::max(1L, (clipWidth - m.leftMargin) / pitch)) : 1;
}

XpPointTemplate<long> CellOrigin(const GridMetrics& m, int32_t index, int32_t perLine, bool fullScreen)
{
    if (!fullScreen) return {index * m.PitchX() + m.leftMargin, m.topMargin};
    // Guards the modulo and the division below against a perLine of zero.
    perLine = std::max(1, perLine);
    return {(index % perLine) * m.PitchX() + m.leftMargin, (index / perLine) * m.PitchY() + m.topMargin};
}

GridSize TotalSize(const GridMetrics& m, int32_t count, int32_t perLine, bool fullScreen, long clipW, long clipH)
{
    GridSize size;
    perLine = std::max(1, perLine);
    if (fullScreen) {
        size.width = std::max(perLine * m.PitchX() + m.leftMargin, clipW);
        // Rounds up, so a part-filled last row counts: 10 items at 4 per row give 2 + 1 = 3 rows.
        const long rows = count / perLine + (count % perLine != 0 ? 1 : 0);
        size.height = rows * m.PitchY() + m.topMargin;
    } else {
        size.width = std::max(count * m.PitchX() + m.leftMargin, clipW);
        // The strip's height is the cell and a margin above and below it; vSpacing, which holds
        // the captions in the grid, is left out.
        size.height = long(m.cellHeight) + 2L * m.topMargin;
    }
    size.height = std::max(size.height, clipH);
    return size;
}

// Errs on the wide side: stop lies one past the column at the right edge. With pitches 100 and
// 120, margins of 10, four per row and a rectangle from 0,0 to 410,250, stop is 4 + 2 * 4 + 1 = 13
// before the clamp. Start is not clamped, so a rectangle well left of or above the margins can
// make it negative.
_RANGE VisibleRange(const GridMetrics& m, const XpRectTemplate<long>& visible, int32_t perLine, int32_t count,
                    bool fullScreen)
{
    const long x = visible.left, y = visible.top;
    const long w = visible.right - visible.left, h = visible.bottom - visible.top;
    const long px = std::max(1L, m.PitchX()), py = std::max(1L, m.PitchY());
    const long c0 = (x - m.leftMargin) / px;
    long start, stop;
    if (fullScreen) {
        start = c0 + ((y - m.topMargin) / py) * perLine;
        stop = (x + w - m.leftMargin) / px + ((y + h - m.topMargin) / py) * perLine + 1;
    } else {
        start = c0;
        stop = c0 + perLine + 1;
    }
    stop = std::min(stop, long(count) - 1);
    return {int32_t(start), int32_t(stop)};
}

int32_t LastInView(const GridMetrics& m, const XpRectTemplate<long>& visible, int32_t perLine, int32_t count,
                   bool fullScreen)
{
    const long px = std::max(1L, m.PitchX()), py = std::max(1L, m.PitchY());
    // The last pixel column and row the rectangle shows, from the first place.
    const long right = visible.right - 1 - m.leftMargin, bottom = visible.bottom - 1 - m.topMargin;
    if (visible.right <= visible.left || visible.bottom <= visible.top || right < 0 || bottom < 0 || count <= 0)
        return -1;
    long last = right / px;
    // The column is held to the row's last one, since space right of it would otherwise count as
    // the first items of the next row.
    if (fullScreen) last = (bottom / py) * perLine + std::min(last, long(std::max(perLine, 1)) - 1);
    return int32_t(std::min(last, long(count) - 1));
}

_RANGE PaintRange(const GridMetrics& m, const XpRectTemplate<long>& rect, int32_t perLine, int32_t count,
                  bool fullScreen)
{
    // Selected and current cells have different borders, and the one reaching further out decides
    // how far a neighbouring cell can paint into the rectangle.
    const long reach = std::max(long(m.currentGap) + m.currentPen, long(m.selectionGap) + m.selectionPen);
    const XpRectTemplate<long> grown(rect.left - reach, rect.top - reach, rect.right + reach, rect.bottom + reach);
    _RANGE range = VisibleRange(m, grown, perLine, count, fullScreen);
    // Growing the rectangle can push it past the origin and make start negative; callers use start
    // as an index.
    range.start = std::max(range.start, 0);
    return range;
}

int32_t IndexAt(const GridMetrics& m, double x, double y, int32_t perLine, int32_t count, bool fullScreen)
{
    const double px = double(m.PitchX()), py = double(m.PitchY());
    if (px <= 0 || py <= 0) return -1;
    const double fx = (x - m.leftMargin) / px;
    // Truncation goes towards zero, so a point left of the margin keeps a negative remainder and
    // is turned away by the ox test below instead of landing in column 0.
    const double ix = std::trunc(fx);
    const double ox = (fx - ix) * px;
    if (ox < 0 || ox > m.cellWidth) return -1;
    const double fy = (y - m.topMargin) / py;
    const double iy = std::trunc(fy);
    const double oy = (fy - iy) * py;
    if (oy < 0 || oy > py) return -1;
    long index;
    if (fullScreen) {
        if (ix >= perLine) return -1;
        index = long(ix) + long(iy) * perLine;
    } else {
        index = long(ix);
    }
    return index >= 0 && index < count ? int32_t(index) : -1;
}

_RANGE SelectionRange(const GridMetrics& m, long top, long bottom, long frameWidth, int32_t perLine,
                      int32_t count, bool fullScreen)
{
    const long px = std::max(1L, m.PitchX()), py = std::max(1L, m.PitchY());
    long start, stop;
    if (fullScreen) {
        // The first index of the row holding top: at a row pitch of 120, a margin of 10 and four
        // per row, a top of 130 is row 1 and gives 4.
        start = ((top - m.topMargin) / py) * perLine;
        stop = (frameWidth - m.leftMargin) / px + 1 + ((bottom - m.topMargin) / py) * perLine;
    } else {
        start = 0;
        stop = 1 + frameWidth / px;
    }
    stop = std::min(stop, long(count) - 1);
    return {int32_t(start), int32_t(stop)};
}

// A pen of 3 and a gap of 2 move each edge out by 5, so a cell from 0 to 100 gets a frame from -5
// to 105.
XpRectTemplate<long> BorderRect(const GridMetrics& m, const XpPointTemplate<long>& cell, int32_t pen, int32_t gap)
{
    const long g = long(gap) + pen;
    return {cell.x - g, cell.y - g, cell.x + m.cellWidth + g, cell.y + m.cellHeight + g};
}

XpRectTemplate<long> ScrollTarget(const GridMetrics& m, const XpRectTemplate<long>& t)
{
    return {t.left - m.hSpacing, t.top - m.vSpacing, t.right + m.hSpacing, t.bottom + m.vSpacing};
}

XpRectTemplate<long> CaptionRect(const GridMetrics& m, const XpPointTemplate<long>& cell, int32_t line)
{
    const long y = cell.y + m.cellHeight + m.captionGap + long(line) * m.lineHeight;
    return {cell.x + 10, y, cell.x + 10 + m.captionWidth, y + m.lineHeight};
}

std::vector<CaptionLine> Captions(const BcThumbnailItem& item, bool fullScreen, DateLines* dates)
{
    std::vector<CaptionLine> lines;
    if (!item.GetDisplayName().IsEmpty()) lines.push_back({0, item.GetDisplayName().GetBuffer()});
    if (!fullScreen) return lines;
    const BcThumbnailCaption caption = BcCaptionOf(item, dates);
    int32_t last = 0;
    for (const std::string& text : caption.lines) lines.push_back({++last, text});
    lines.push_back({++last, BcExposureText(caption)});
    return lines;
}

// Compares each remaining picture's shift with that of the remaining one before it. For the moves
// 5 to 9, 6 to 7 and 7 to 8 the shifts are 4, 1 and 1, so the result is 1, the place in moves of
// the second pair, not an item index.
int32_t AnchorAmong(const std::vector<std::pair<int32_t, int32_t>>& moves)
{
    int32_t previous = -1, staying = 0;
    for (size_t i = 0; i < moves.size(); ++i) {
        if (moves[i].second < 0) continue;
        ++staying;
        if (previous >= 0 &&
            moves[i].second - moves[i].first == moves[size_t(previous)].second - moves[size_t(previous)].first)
            return previous;
        previous = int32_t(i);
    }
    return staying == 1 ? previous : -1;
}

}  // namespace ThumbnailGridRules
