#pragma once

// Tile division: the first stage of every plan. It turns a work unit's region
// into the unit's first planes, copying out of the source image the area the
// region needs: the region itself, the border every later stage consumes and,
// when the picture is rotated or lens-corrected, the area those corrections
// pull pixels from.

#include <cstdint>

#include "quenor/core/QnParameterView.h"
#include "quenor/core/QnRect.h"
#include "quenor/core/QnTask.h"

namespace vexo_quenor {

class Property;
class QnPlanar;
class QnUserParameter;

// The two colour-filter layouts the engine tells apart: RGGB is the cell
// (0, 1, 1, 2) exactly; every other cell is read as GRBG. Positions number
// the 2 x 2 cell in reading order: (x AND 1) OR ((y AND 1) << 1).
struct QnCfaLayout {
    bool rggb = false;
    int32_t red = 1;    // position of red
    int32_t green = 0;  // the green position used
    int32_t blue = 2;   // position of blue
};
QnCfaLayout QnGetCfaLayout(const int32_t cfaPattern[4]);

// Where the geometry stages measure from, in the coordinates of the image
// being developed.
struct QnTileFrame {
    int32_t fitWidth = 0;   // the size GetRotationFitScale is asked for
    int32_t fitHeight = 0;
    double centreX = 0.0;   // centre of rotation and of the radial correction
    double centreY = 0.0;
};

// The source area of a full-size (halfSize false) or half-size tile: the
// region widened by margin, grown to cover what rotation and lens correction
// pull in, and aligned to the colour-filter cell (left and top even; right
// and bottom even for full size, odd for half size).
// unmappedMargin is the part of margin that stages before the resampling
// consume: they work on the source, so their border is added around the
// mapped area instead of being mapped with the rest. Mapped, it would shrink
// wherever rotation or lens correction shrink the picture, and a unit would
// then see less of its surroundings than its stages need.
QnRectT<int> QnTileSourceArea(const QnRectT<int>& region, int32_t margin, const QnUserParameter& settings,
                              const QnTileFrame& frame, const QnRadialCorrection& radial, bool halfSize,
                              int32_t unmappedMargin = 0);

// The part of a plan's margin consumed before its geometric correction stage,
// at most totalMargin; 0 for a plan without one, which maps nothing anyway.
int32_t QnMarginBeforeResampling(TileDevelopment* plan, int32_t totalMargin);

// index moved into 0 .. size - 1 keeping its parity, and so its colour in the
// filter cell, whenever the range holds both parities.
int64_t QnClampKeepParity(int64_t index, int64_t size);

// Full quality and region: one raw mosaic plane (layout 0) of the source area,
// edges repeated by colour.
class QnTaskTileDiv final : public QnTask {
public:
    QnTaskTileDiv(QnTransaction* transaction, TileDevelopment* plan);
    ~QnTaskTileDiv() override;
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;

private:
    // The area of the developed image whose samples unit's planes start from.
    QnRectT<int> SourceArea(const QnWorkUnit& unit, QnDevelopRequest& request) const;
};

// Half size: red, green and blue planes by 2 x 2 binning of the mosaic.
class QnTaskTileDivHalf final : public QnTask {
public:
    QnTaskTileDivHalf(QnTransaction* transaction, TileDevelopment* plan);
    ~QnTaskTileDivHalf() override;
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
};

// One eighth: red, green and blue planes, each sample the mean of 16 samples
// of one filter position in an 8 x 8 block. One unit covers the whole image.
class QnTaskTileDivRough final : public QnTask {
public:
    QnTaskTileDivRough(QnTransaction* transaction, TileDevelopment* plan);
    ~QnTaskTileDivRough() override;
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
};

// JPEG and TIFF: the decoded RGB picture converted into the private space's
// 14-bit red, green and blue planes.
class QnTaskTileDivNonRAW final : public QnTask {
public:
    QnTaskTileDivNonRAW(QnTransaction* transaction, TileDevelopment* plan);
    ~QnTaskTileDivNonRAW() override;
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
};

}  // namespace vexo_quenor
