/*
 * Works out where things go on a printed page and in its preview, using plain arithmetic on sizes
 * and rectangles. One group of functions scales an image or a sheet of paper into a target and
 * centres it. The other divides a sheet into a grid of cells, and a cell made that way is what
 * BcLayoutIndexCell splits into picture, text lines, stars and label boxes. Nothing is remembered
 * between calls except the grid measures that a BcIndexSheetLayout computes once in its
 * constructor.
 */
#include "browser/print/BcPrintLayout.h"

#include <algorithm>
#include <cmath>

BcPrintRectF BcPrintFitCentred(double width, double height, const BcPrintRectF& target, bool cover)
{
    BcPrintRectF out;
    if (width <= 0 || height <= 0 || target.width <= 0 || target.height <= 0) {
        out.x = target.x + target.width / 2;
        out.y = target.y + target.height / 2;
        return out;
    }
    // A 400 x 200 image on a 100 x 100 target gives ratios 0.25 and 0.5. Fitting takes 0.25, so
    // 100 x 50 placed 25 up; covering takes 0.5, so 200 x 100 starting 50 left of the target.
    const double sx = target.width / width;
    const double sy = target.height / height;
    const double s = cover ? std::max(sx, sy) : std::min(sx, sy);
    out.width = width * s;
    out.height = height * s;
    out.x = target.x + (target.width - out.width) / 2;
    out.y = target.y + (target.height - out.height) / 2;
    return out;
}

BcPrintRectF BcPrintImageRect(double imageWidth, double imageHeight, const BcPrintRectF& area, bool inscribe)
{
    BcPrintRectF out = BcPrintFitCentred(imageWidth, imageHeight, area, !inscribe);
    // Each axis is tested by itself, so the snap may change the aspect slightly: a fitted width of
    // 598.5 in a 600 wide area becomes 600 while the height stays.
    if (std::fabs(out.width - area.width) <= 2.0) {
        out.x = area.x;
        out.width = area.width;
    }
    if (std::fabs(out.height - area.height) <= 2.0) {
        out.y = area.y;
        out.height = area.height;
    }
    return out;
}

BcPrintPaper BcPrintPaperLayout(double paperWidth, double paperHeight, const BcPrintRectF* printableBounds,
                                const BcPrintRectF& target)
{
    BcPrintPaper out;
    const long pw = static_cast<long>(paperWidth);
    const long ph = static_cast<long>(paperHeight);
    // Fitted with integer coordinates, each truncated, then centred.
    long fw = 0, fh = 0;
    const long tw = static_cast<long>(target.width), th = static_cast<long>(target.height);
    if (pw > 0 && ph > 0 && tw > 0 && th > 0) {
        // Compares pw/ph with tw/th by cross multiplication, which avoids integer division. Paper
        // 595 x 842 in a 200 x 200 target takes the else branch: fh 200, fw 119000 / 842 = 141.
        if (pw * th > ph * tw) {
            fw = tw;
            fh = ph * tw / pw;
        } else {
            fh = th;
            fw = pw * th / ph;
        }
    }
    const long tx = static_cast<long>(target.x), ty = static_cast<long>(target.y);
    out.paper = {static_cast<double>(tx + (tw - fw) / 2), static_cast<double>(ty + (th - fh) / 2),
                 static_cast<double>(fw), static_cast<double>(fh)};
    // Taken from the truncated width, so the printable area lines up with the sheet as drawn, not
    // with the exact ratio.
    out.scale = pw == 0 ? 0.0 : static_cast<double>(fw) / static_cast<double>(pw);
    if (printableBounds) {
        const BcPrintRectF& b = *printableBounds;
        out.printable = {b.x * out.scale + out.paper.x, b.y * out.scale + out.paper.y, b.width * out.scale,
                         b.height * out.scale};
    } else {
        out.printable = {out.paper.x, out.paper.y, 0, 0};
    }
    return out;
}

BcIndexSheetLayout::BcIndexSheetLayout(const BcPrintRectF& area)
    : m_x(static_cast<long>(area.x)),
      m_y(static_cast<long>(area.y)),
      m_width(std::max(0L, static_cast<long>(area.width))),
      m_height(std::max(0L, static_cast<long>(area.height)))
{
    // An empty area keeps the default 3 x 5 grid with zero cell sizes, so Cell can still divide by
    // m_columns.
    if (IsEmpty()) return;
    const bool landscape = m_width >= m_height;
    m_columns = landscape ? 5 : 3;
    m_rows = landscape ? 3 : 5;
    // One gap is taken off before dividing, because Cell leaves a gap left of and below each cell
    // and this last one closes the right and top edges. An 800 x 600 area gives gap 8, cells 158 x
    // 197.
    m_gap = std::max(m_width, m_height) / 100;
    m_cellWidth = (m_width - m_gap) / m_columns;
    m_cellHeight = (m_height - m_gap) / m_rows;
}

BcPrintCell BcIndexSheetLayout::Cell(int32_t n) const
{
    const int32_t c = n % m_columns;
    const int32_t r = n / m_columns;
    BcPrintCell cell;
    // Rows count from the top but y grows upwards, hence the reversed row. With the 800 x 600 area
    // at the origin, entry 0 gets bottom 8 + 2 * 197 = 402 and top 591.
    cell.bottom = m_y + m_gap + (m_rows - 1 - r) * m_cellHeight;
    cell.top = cell.bottom + m_cellHeight - m_gap;
    cell.left = m_x + c * m_cellWidth + m_gap;
    cell.right = m_x + (c + 1) * m_cellWidth;
    return cell;
}

int32_t BcIndexSheetLayout::SheetCount(int32_t entries)
{
    if (entries <= 0) return 1;
    return (entries + kCellsPerSheet - 1) / kCellsPerSheet;
}

BcIndexCellLayout BcLayoutIndexCell(const BcPrintCell& cell, const BcIndexEntryFacts& entry,
                                    const std::function<double(const std::string&)>& textWidth)
{
    BcIndexCellLayout out;
    const long h = cell.Height();
    // A cell 189 high gives 126 to the picture and 63 to the text, so k is 10 and the font size 9.
    const long imageHeight = 2 * h / 3;
    out.imageArea = {cell.left, cell.top - imageHeight, cell.right, cell.top};
    out.textArea = {cell.left, cell.bottom, cell.right, cell.top - imageHeight};
    const long k = out.textArea.Height() / 6;
    out.lineHeight = k;
    out.fontSize = static_cast<long>(static_cast<double>(k) * 0.9);

    const double left = static_cast<double>(out.textArea.left);
    double y = static_cast<double>(out.textArea.top - k);
    out.lines.push_back({left, y, entry.fileName});
    for (const std::string& line : entry.caption.lines) {
        y -= k;
        out.lines.push_back({left, y, line});
    }

    // The exposure line: shutter speed, aperture, bias and ISO side by side,
    // each one "W" wide apart from the one before.
    if (!entry.caption.exposure.empty()) {
        y -= k;
        const double w = textWidth("W");
        double x = left;
        for (const std::string& part : entry.caption.exposure) {
            out.lines.push_back({x, y, part});
            x += textWidth(part) + w;
        }
    }

    for (int i = 0; i < 5; ++i) {
        out.stars[i] = {out.textArea.left + i * k, out.textArea.bottom, out.textArea.left + (i + 1) * k,
                        out.textArea.bottom + k};
        out.starLit[i] = i < entry.rating;
    }
    for (int i = 0; i < 4; ++i) {
        // The four boxes end at the right edge: with right 158 and k 10 they start at 118, 128,
        // 138 and 148.
        const long l = out.textArea.right - 4 * k + i * k;
        out.labels[i] = {l, out.textArea.bottom, l + k, out.textArea.bottom + k};
        // The mask runs 8, 4, 2, 1, so a label value of 10 lights boxes 0 and 2.
        out.labelLit[i] = (entry.label & (8 >> i)) != 0;
    }
    return out;
}
