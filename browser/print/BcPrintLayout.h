#pragma once
// The arithmetic of printed pages, free of any drawing toolkit: the sheet of
// paper shown in the preview, an image fitted into or covering the printable
// area, and the index sheet of fifteen thumbnails with their captions, stars
// and label boxes. All in points with y growing upwards; integer rectangles
// are (left, bottom, right, top).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "browser/items/BcThumbnailCaption.h"

struct BcPrintRectF {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const BcPrintRectF&) const = default;
};

struct BcPrintCell {
    long left = 0, bottom = 0, right = 0, top = 0;
    long Width() const { return right - left; }
    long Height() const { return top - bottom; }
    bool operator==(const BcPrintCell&) const = default;
};

// Scales (width x height) to fit inside the target (cover = false) or to
// cover it (cover = true), keeping its aspect, centred on the target. An
// empty size gives an empty rectangle at the target's centre.
BcPrintRectF BcPrintFitCentred(double width, double height, const BcPrintRectF& target, bool cover);

// Where a page image is drawn: fitted (inscribe) or covering the area, and
// when the fitted width or height is within 2 points of the area's, the
// area's own x and width (y and height) instead, so that a rounding sliver
// is not left empty.
BcPrintRectF BcPrintImageRect(double imageWidth, double imageHeight, const BcPrintRectF& area, bool inscribe);

// The sheet of paper drawn in the preview: the paper (each extent truncated)
// fitted and centred in the target with integer coordinates, and the
// printable area scaled by the same factor onto it.
struct BcPrintPaper {
    BcPrintRectF paper;      // the white sheet
    double scale = 0;        // fitted paper width / paper width; 0 for no width
    BcPrintRectF printable;  // empty at the paper's origin without printable bounds
};
BcPrintPaper BcPrintPaperLayout(double paperWidth, double paperHeight, const BcPrintRectF* printableBounds,
                                const BcPrintRectF& target);

// The index sheet: 15 cells a sheet, 5 x 3 on a landscape area (width >=
// height), 3 x 5 on a portrait one, filled row by row from the top.
class BcIndexSheetLayout {
public:
    static constexpr int32_t kCellsPerSheet = 15;

    // The printable area of one sheet (its origin and extents are truncated).
    explicit BcIndexSheetLayout(const BcPrintRectF& area);

    bool IsEmpty() const { return m_width == 0 || m_height == 0; }
    int32_t Columns() const { return m_columns; }
    int32_t Rows() const { return m_rows; }
    long Gap() const { return m_gap; }
    long CellWidth() const { return m_cellWidth; }
    long CellHeight() const { return m_cellHeight; }
    // The cell of the sheet's n-th entry (0 .. 14): column n % columns, row
    // n / columns counted from the top.
    BcPrintCell Cell(int32_t n) const;

    // Sheets for `entries` entries (15 a sheet, rounded up; at least 1).
    static int32_t SheetCount(int32_t entries);
    // The index of a sheet's first entry.
    static int32_t FirstEntry(int32_t sheet) { return sheet * kCellsPerSheet; }

private:
    long m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    int32_t m_columns = 3, m_rows = 5;
    long m_gap = 0, m_cellWidth = 0, m_cellHeight = 0;
};

// One index entry as a cell draws it.
struct BcIndexEntryFacts {
    std::string fileName;
    int32_t rating = 0;  // lit stars
    int32_t label = 0;   // red 8, yellow 4, green 2, blue 1
    // The lines below the name, as the thumbnail grid shows them (a fact the
    // picture lacks takes no line and no place).
    BcThumbnailCaption caption;
};

// What one index cell holds: the thumbnail's area, the caption lines and the
// star and label buttons.
struct BcIndexCellLayout {
    BcPrintCell imageArea;
    BcPrintCell textArea;
    long lineHeight = 0;  // K: the text area's height / 6
    long fontSize = 0;    // the integer part of K x 0.9
    struct Line {
        double x = 0, y = 0;  // bottom-left of the line's rectangle (text-area width x K)
        std::string text;
    };
    std::vector<Line> lines;          // only the lines that draw text
    BcPrintCell stars[5];
    bool starLit[5] = {};
    BcPrintCell labels[4];            // red, yellow, green, blue
    bool labelLit[4] = {};
};

// Lays out one cell. `textWidth` measures a text in the cell's font (the
// exposure line places its parts by their widths).
BcIndexCellLayout BcLayoutIndexCell(const BcPrintCell& cell, const BcIndexEntryFacts& entry,
                                    const std::function<double(const std::string&)>& textWidth);
