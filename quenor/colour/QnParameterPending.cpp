// Build steps of the development parameter that other modules bring: until a
// module defines its step in its own file (and removes it here), the step
// does nothing and the parameter holds none of that module's state.
#include "quenor/colour/QnParameter.h"

namespace vexo_quenor {

// HVK preparation: creates and fills hvkParameter and dexParam.
error QnParameter::BuildHvk(const QnDevelopRequest&) {
    return kQnOk;
}
void QnParameter::ReleaseHvk() {}

// Lens-correction curve block (curveBlock; arrays allocated with new[], the
// parameter releases them and QnGetRadialCorrection hands them to the stages).
error QnParameter::BuildCurveBlock(const QnDevelopRequest&) {
    return kQnOk;
}

// Raw noise-reduction tables of noiseBlock (the settings copies are filled
// by the parameter itself).
error QnParameter::BuildNoiseBlock(const QnDevelopRequest&) {
    return kQnOk;
}
void QnParameter::ReleaseNoiseBlock() {}

}  // namespace vexo_quenor
