#pragma once

// Rotation, lens distortion and lateral colour aberration correction: the
// radial factor tables prepared once per transaction (the curve block) and
// the per-unit resampling that applies them.

#include <cstdint>
#include <limits>
#include <memory>

#include "quenor/api/QnError.h"
#include "quenor/core/QnRect.h"

namespace vexo_quenor {

class IQnImage;
class Property;
class QnPlanar;
class QnPlanarSet;
class QnUserParameter;

// Radial correction factors of one transaction, taken from the camera's
// lens-correction profile. Point i lies at radius i x step, where the step
// spreads the points evenly from the centre to the image corner.
struct QnCurveBlock {
    int32_t count = 0;                  // radial points; 0 = no profile
    std::unique_ptr<double[]> red;      // distortion x red aberration
    std::unique_ptr<double[]> green;    // distortion
    std::unique_ptr<double[]> blue;     // distortion x blue aberration
    double fitScale = 1.0;              // keeps the corrected picture inside its frame

    // The block can drive a radial correction: at least two points (one
    // point has no step between points) and all three tables present.
    bool IsUsable() const { return count >= 2 && red && green && blue; }
    void Reset();
    // The largest of the three factors at radial position x (in points):
    // linear between neighbouring points, the first entries at 0 and the last
    // ones beyond the table.
    double LargestFactorAt(double x) const;
};

// Fills the block from the record's lens profile and the user's distortion
// and aberration switches, and computes the fit scale over the image's size.
// This is the curve-block step of the development parameter's build. 0, or 3
// when the tables cannot be allocated (the block is then left empty).
error QnBuildCurveBlock(QnCurveBlock* block, const Property* record, const QnUserParameter* settings,
                        IQnImage* image);

// Everything the resampling of one unit needs, fixed before its first pixel.
struct QnGeometrySettings {
    // Rotation about the centre: source = (dx co - dy si, dx si + dy co) k + centre.
    bool rotate = false;
    double co = 1.0;
    double si = 0.0;
    double rotationScale = 1.0;
    // Centre of the rotation and of the radial correction, in the
    // coordinates of the image being developed.
    double centreX = 0.0;
    double centreY = 0.0;
    // Radial correction: factor tables, the radius between two points and
    // the common fit scale. Null curves: no radial correction.
    const QnCurveBlock* curves = nullptr;
    double radialStep = 0.0;
    double fitScale = 1.0;
    // The picture's extent in the same coordinates (right and bottom
    // exclusive). A position with no tap inside it is black; one whose taps
    // straddle its edge takes the edge samples. Unbounded by default.
    double sourceLeft = -std::numeric_limits<double>::infinity();
    double sourceTop = -std::numeric_limits<double>::infinity();
    double sourceRight = std::numeric_limits<double>::infinity();
    double sourceBottom = std::numeric_limits<double>::infinity();
};

// The settings for one unit: the user's switches and angle, the request's
// quality (it places the centre), the image's full size, the output
// rectangle's size (the rough centre) and the transaction's curve block
// (may be null). A correction whose numbers do not work out (no profile,
// one point, an empty image, a non-finite scale) is left out rather than
// allowed to produce undefined positions.
QnGeometrySettings QnMakeGeometrySettings(const QnUserParameter& user, int32_t quality, int32_t imageWidth,
                                          int32_t imageHeight, int32_t outputWidth, int32_t outputHeight,
                                          const QnCurveBlock* curves);

// Resamples three source planes into three destination planes. Source
// sample (0, 0) lies at sourceOrigin in image coordinates and only the
// source's valid rectangle (plane coordinates) is read: positions beyond it
// take the nearest valid edge, so the border rows and columns stay sampled.
// Destination pixel (column, row) stands for image position outputOrigin +
// (column, row). Rows from firstRow to endRow (exclusive) are written.
void QnResampleGeometry(const QnGeometrySettings& settings, const QnPlanar* const source[3],
                        QnPointT<int> sourceOrigin, const QnRectT<int>& sourceValid, QnPlanar* const destination[3],
                        QnPointT<int> outputOrigin, int32_t firstRow, int32_t endRow);
// The same with the path chosen: `vector` runs four pixels at a time, as two
// pairs of SSE2 double lanes, where this build has it (the scalar path
// otherwise). Both paths perform the same double operations and give the
// same samples. The whole and fractional parts of a position are taken in
// image coordinates, so overlapping units resample their overlap alike.
void QnResampleGeometry(const QnGeometrySettings& settings, const QnPlanar* const source[3],
                        QnPointT<int> sourceOrigin, const QnRectT<int>& sourceValid, QnPlanar* const destination[3],
                        QnPointT<int> outputOrigin, int32_t firstRow, int32_t endRow, bool vector);
// The same with the radial correction's own choice: with `single` the
// vector path corrects lens distortion and aberration (without rotation) in
// single precision where that stays within one level of the double form
// (coordinates within 4096 samples of the centre and sample differences
// below 16384 between neighbours), the double form elsewhere; eight pixels
// at a time where the processor has AVX2, with the samples of four at a
// time. The plain
// vector call takes the single-precision path. The rows are shared out
// between `parts` threads (the calling one among them); the samples do not
// depend on how many.
void QnResampleGeometry(const QnGeometrySettings& settings, const QnPlanar* const source[3],
                        QnPointT<int> sourceOrigin, const QnRectT<int>& sourceValid, QnPlanar* const destination[3],
                        QnPointT<int> outputOrigin, int32_t firstRow, int32_t endRow, bool vector, bool single,
                        int32_t parts = 1);
// True when this build has the vector path.
bool QnGeometryHasVectorPath();

}  // namespace vexo_quenor
