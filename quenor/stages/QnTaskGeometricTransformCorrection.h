#pragma once

#include "quenor/core/QnTask.h"

namespace vexo_quenor {

class QnParameter;
struct QnCurveBlock;

// Resamples a unit's red, green and blue planes to rotate the picture by the
// user's angle and to correct lens distortion and lateral colour aberration.
// The unit gets new planes covering its region plus the margins still needed
// after this stage.
class QnTaskGeometricTransformCorrection final : public QnTask {
public:
    QnTaskGeometricTransformCorrection(QnTransaction* transaction, TileDevelopment* plan);
    ~QnTaskGeometricTransformCorrection() override;
    // Takes the radial factors from the unit's development parameter.
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
    // Run with the transaction's curve block given (null: no lens profile).
    error RunWithCurves(QnWorkUnit* unit, QnDevelopRequest* request, const QnCurveBlock* curves);
};

// The curve block a development parameter holds; null for none.
const QnCurveBlock* QnGetCurveBlock(const QnParameter* parameter);

}  // namespace vexo_quenor
