#pragma once
// The thumbnail grid's numbers: the two sets of the 20 grid metrics (full
// when thumbnails fill the window, compact for the strip beside the preview),
// the cell layout they give, where an item's stars and label boxes sit, and
// how a thumbnail is fitted into its cell. The grid view lays the cells out
// and places the buttons with these; the items fit their pictures with them.
//
// Entries used here: 0 cell width, 1 cell height, 6 line height below the
// cell, 7 space above the first line, 14 and 15 horizontal and vertical gap,
// 16 and 17 left and top margin, 18 extra offset of the label boxes.

#include <cstdint>

#include "framework/app/BfApplication.h"
#include "platform/geometry/XpRect.h"

inline constexpr int32_t kBcThumbnailMetricsFull[20] = {204, 152, 19, 204, 90, 20, 15, 19, 10, 1,
                                                        3,   19,  7,  9,   38, 150, 30, 30, 30, 27};
inline constexpr int32_t kBcThumbnailMetricsCompact[20] = {162, 162, 15, 162, 30, 5,  15, 10, 10, 1,
                                                           3,   5,   3,  5,   30, 40, 30, 10, 10, 16};

// Writes all 20 entries of the set.
void BcSetThumbnailMetrics(BfThumbnailLayout* layout, bool fullScreen);
// The application's metrics, or the full set without an application.
void BcGetThumbnailMetrics(int32_t out[20]);

// Columns of the full-screen grid: (visible width - left margin) / (cell
// width + horizontal gap), truncated, at least 1.
int32_t BcThumbnailGridColumns(const int32_t metrics[20], long visibleWidth);
// Top-left corner of the cell of shown position i: a grid of `columns` in
// full-screen mode, one row otherwise.
XpPointTemplate<long> BcThumbnailCellOrigin(const int32_t metrics[20], int32_t position, int32_t columns,
                                            bool fullScreen);
// Star i and label box i (both from 0) of an item whose cell starts at cell:
// one row below the cell, on line 5 in full-screen mode and line 1 otherwise.
XpPointTemplate<long> BcRatingButtonOrigin(const int32_t metrics[20], const XpPointTemplate<long>& cell,
                                           int32_t index, bool fullScreen);
XpPointTemplate<long> BcLabelButtonOrigin(const int32_t metrics[20], const XpPointTemplate<long>& cell,
                                          int32_t index, bool fullScreen);

// The drawn size of a w x h picture in a cellWidth x cellHeight cell: full
// cell height when the picture is relatively narrower (ratios compared as
// single-precision fractions), else full cell width, the other side by
// integer division. 0 x 0 for a picture without area.
XpSizeTemplate<long> BcFitThumbnailSize(long width, long height, long cellWidth, long cellHeight);
