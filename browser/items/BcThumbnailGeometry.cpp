/*
 * Computes where things sit in the thumbnail grid from a table of 20 metrics. The functions keep
 * no state: the caller fetches the metrics once and passes them in, then uses a cell's origin to
 * place the buttons below it.
 */
#include "browser/items/BcThumbnailGeometry.h"

#include <algorithm>

void BcSetThumbnailMetrics(BfThumbnailLayout* layout, bool fullScreen)
{
    const int32_t* set = fullScreen ? kBcThumbnailMetricsFull : kBcThumbnailMetricsCompact;
    std::copy(set, set + 20, layout->values);
}

void BcGetThumbnailMetrics(int32_t out[20])
{
    BfApplication* application = BfGetApplication();
    const int32_t* values = application ? application->GetThumbnailLayout()->values : kBcThumbnailMetricsFull;
    std::copy(values, values + 20, out);
}

int32_t BcThumbnailGridColumns(const int32_t metrics[20], long visibleWidth)
{
    const long pitch = long(metrics[0]) + metrics[14];
    // With the full set and a width of 1000: (1000 - 30) / (204 + 38) = 4 columns.
    const long columns = pitch > 0 ? (visibleWidth - metrics[16]) / pitch : 1;
    return int32_t(std::max(1L, columns));
}

XpPointTemplate<long> BcThumbnailCellOrigin(const int32_t metrics[20], int32_t position, int32_t columns,
                                            bool fullScreen)
{
    const long pitchX = long(metrics[0]) + metrics[14];
    if (!fullScreen) return XpPointTemplate<long>(metrics[16] + position * pitchX, metrics[17]);
    columns = std::max(1, columns);
    const long pitchY = long(metrics[1]) + metrics[15];
    // Position 5 in 4 columns is column 1, row 1: with the full set x = 30 + 242 = 272 and y = 30
    // + 302 = 332.
    return XpPointTemplate<long>(metrics[16] + (position % columns) * pitchX,
                                 metrics[17] + (position / columns) * pitchY);
}

namespace {

long ButtonRowY(const int32_t metrics[20], const XpPointTemplate<long>& cell, bool fullScreen)
{
    // Measured from the cell's top, this is 152 + 19 + 5 * 15 = 246 with the full set, and 162 +
    // 10 + 15 = 187 with the compact one.
    return cell.y + metrics[1] + metrics[7] + long(metrics[6]) * (fullScreen ? 5 : 1);
}

}  // namespace

XpPointTemplate<long> BcRatingButtonOrigin(const int32_t metrics[20], const XpPointTemplate<long>& cell,
                                           int32_t index, bool fullScreen)
{
    return XpPointTemplate<long>(cell.x + 10 + 15L * index, ButtonRowY(metrics, cell, fullScreen));
}

XpPointTemplate<long> BcLabelButtonOrigin(const int32_t metrics[20], const XpPointTemplate<long>& cell,
                                          int32_t index, bool fullScreen)
{
    // 85 is the stars' own offset of 10 plus five steps of 15, so the boxes begin after five
    // stars.
    return XpPointTemplate<long>(cell.x + 85 + metrics[18] + 15L * index, ButtonRowY(metrics, cell, fullScreen));
}

XpSizeTemplate<long> BcFitThumbnailSize(long width, long height, long cellWidth, long cellHeight)
{
    if (width <= 0 || height <= 0 || cellHeight <= 0) return XpSizeTemplate<long>(0, 0);
    // In a 204 x 152 cell, 6000 x 4000 is relatively wider and becomes 204 x 136, while 4000 x
    // 6000 becomes 101 x 152.
    if (float(width) / float(height) <= float(cellWidth) / float(cellHeight))
        return XpSizeTemplate<long>(width * cellHeight / height, cellHeight);
    return XpSizeTemplate<long>(cellWidth, height * cellWidth / width);
}
