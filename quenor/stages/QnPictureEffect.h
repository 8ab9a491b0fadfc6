#pragma once

#include <cstdint>

#include "quenor/api/QnError.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnRect.h"
#include "quenor/core/QnTask.h"

namespace vexo_quenor {

// Looks that carry a picture effect.
enum : int32_t {
    kQnLookMonochrome = 16,
    kQnLookSepia = 17,
};

// Colour-difference offsets of the sepia tint (added to 32768): a fixed tint
// for the early models, the record's toning offsets x 64 for the others.
void QnSepiaOffsets(int32_t modelId, const int16_t toningOffsets[2], int32_t* redOffset,
                    int32_t* blueOffset);

// Monochrome: both colour differences neutral (32768) inside rect; luminance unchanged.
void QnApplyMonochrome(QnPlanarSet* planes, const QnRect& rect);
// Sepia: the tint on the colour differences, faded out toward black and white.
void QnApplySepia(QnPlanarSet* planes, const QnRect& rect, int32_t redOffset, int32_t blueOffset);

// The effect of a look over the rectangle of a luminance / colour-difference
// set: 16 monochrome, 17 sepia, any other look nothing. 6 when a plane is missing.
error QnApplyPictureEffect(QnPlanarSet* planes, const QnRect& rect, int32_t effectiveLook,
                           int32_t modelId, const int16_t toningOffsets[2]);
// The same for the look, model and toning offsets of a calibration record.
error QnApplyPictureEffect(QnPlanarSet* planes, const QnRect& rect, const Property& record);

// Turns the picture monochrome or sepia by the look's record (id 27, margin 0).
class QnTaskEffect final : public QnTask {
public:
    QnTaskEffect(QnTransaction* transaction, TileDevelopment* plan);
    ~QnTaskEffect() override;
    // 0; 1 without request, image, settings or record, 13 without the three planes.
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
};

}  // namespace vexo_quenor
