#pragma once

// The per-pixel colour and gamma stages of the raw pipeline. They read the
// tables of the transaction's development parameter and the look's
// calibration record, and only write their own unit's planes.
//
// Sample formats between the stages (three 16-bit planes):
//   into SSCS and the linear matrix   linear camera R, G, B, unsigned
//   linear matrix -> main gamma       R, G, B signed, clamped (see below)
//   main gamma -> RGB2YCC             gamma-encoded R, G, B, 0..16383
//   RGB2YCC .. RGB conversion         Y 0..16383, R-Y + 32768, B-Y + 32768
//   RGB conversion and after          R, G, B, 0..16383

#include <cstdint>

#include "quenor/core/QnRect.h"
#include "quenor/core/QnTask.h"

namespace vexo_quenor {

class Property;
class QnLut3D;
class QnParameter;
class QnPlanarSet;

// Near-clipping colour suppression (stage id 10): pixels above the record's
// thresholds in all three channels move toward their weighted mean.
class QnTaskSSCS final : public QnTask {
public:
    QnTaskSSCS(QnTransaction* transaction, TileDevelopment* plan);
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
};

// The camera's linear colour matrix (stage id 13).
class QnTaskLinearMatrix final : public QnTask {
public:
    QnTaskLinearMatrix(QnTransaction* transaction, TileDevelopment* plan);
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
};

// The camera tone table A on R, G and B (stage id 15).
class QnTaskMainGamma final : public QnTask {
public:
    QnTaskMainGamma(QnTransaction* transaction, TileDevelopment* plan);
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
};

// RGB to luminance and colour differences (stage id 19).
class QnTaskRGB2YCC final : public QnTask {
public:
    QnTaskRGB2YCC(QnTransaction* transaction, TileDevelopment* plan);
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
};

// Colour suppression in deep shadows and near-white highlights (stage id 17).
class QnTaskChromaSuppres final : public QnTask {
public:
    QnTaskChromaSuppres(QnTransaction* transaction, TileDevelopment* plan);
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
};

// The camera tone table B on the luminance (stage id 18).
class QnTaskYGamma final : public QnTask {
public:
    QnTaskYGamma(QnTransaction* transaction, TileDevelopment* plan);
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
};

// The main 3D LUT over (Y, R-Y, B-Y) (stage id 23).
class QnTask3DLut final : public QnTask {
public:
    QnTask3DLut(QnTransaction* transaction, TileDevelopment* plan);
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
};

// Luminance and colour differences back to 14-bit RGB (stage id 25).
class QnTaskRGBConversion final : public QnTask {
public:
    QnTaskRGBConversion(QnTransaction* transaction, TileDevelopment* plan);
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
};

// The pixel work of the stages, on plane sets whose three planes exist.
// "Whole plane" work covers the width and height the three planes share.
// Where a stage has a `vector` form, true runs its SSE2 row loops
// (QnColourKernels.h) where this build has them, false the scalar loops;
// both give the same samples. The forms without it take the vector one.

void QnApplySSCS(QnPlanarSet& planes, const Property& record);
// colourCompensation: the parameter's FlagHueTurnBlock; 0 limits the results
// to -4096..8184, otherwise to -32767..32767.
void QnApplyLinearMatrix(QnPlanarSet& planes, const int16_t matrix[9], int32_t colourCompensation);
void QnApplyLinearMatrix(QnPlanarSet& planes, const int16_t matrix[9], int32_t colourCompensation, bool vector);
// table: 65536 entries, entry 32768 + v for the signed sample v.
void QnApplyMainGamma(QnPlanarSet& planes, const int16_t* table);
// Over area (clipped to the planes); sets the layout to luma-chroma.
void QnApplyRGB2YCC(QnPlanarSet& planes, const QnRectT<int>& area, const int16_t toning[3]);
void QnApplyRGB2YCC(QnPlanarSet& planes, const QnRectT<int>& area, const int16_t toning[3], bool vector);
void QnApplyYGamma(QnPlanarSet& planes, const int16_t* table);
void QnApplyLut3D(QnPlanarSet& planes, const QnLut3D& lut);
// `vector` sums the eight corners with SSE2 multiply-adds.
void QnApplyLut3D(QnPlanarSet& planes, const QnLut3D& lut, bool vector);
// True when this build has the SSE2 forms of the colour stages.
bool QnColourHasVectorPath();
// A new RGB plane set of plane 0's size; null when memory runs out.
QnPlanarSet* QnConvertYCCToRGB(const QnPlanarSet& planes);
// The same conversion in place, when the three planes have one size: the set
// becomes layout kind 1 and true is returned; false (nothing changed) for
// missing planes or planes of different sizes.
bool QnConvertYCCToRGBInPlace(QnPlanarSet& planes);
bool QnConvertYCCToRGBInPlace(QnPlanarSet& planes, bool vector);

// The chroma-suppression constants of one exposure and look.
struct QnChromaSuppressParams {
    int32_t shadowThreshold = 0;     // B: below it colour fades toward 0
    int32_t shadowSlope = 0;         // kLo
    int32_t highlightThreshold = 0;  // Ahi: above it colour fades toward 0
    int32_t highlightSlope = 0;      // kHi
};

// Highlight anchors of one model, in place of the record's -1 and -2 EV
// values: true for the models with fixed anchors.
struct QnChromaSuppressAnchors {
    int32_t s1 = 0, s2 = 0, h1 = 0, h2 = 0;
};
bool QnChromaSuppressModelAnchors(int32_t modelId, QnChromaSuppressAnchors* anchors);

QnChromaSuppressParams QnComputeChromaSuppress(const Property& record, const QnParameter& parameter,
                                               int32_t exposure);
void QnApplyChromaSuppress(QnPlanarSet& planes, const QnChromaSuppressParams& params);
void QnApplyChromaSuppress(QnPlanarSet& planes, const QnChromaSuppressParams& params, bool vector);

}  // namespace vexo_quenor
