// Build steps of the development parameter that other modules bring: until a
// module defines its step in its own file (and removes it here), the step
// does nothing and the parameter holds none of that module's state.
#include "quenor/colour/QnParameter.h"

namespace vexo_quenor {

// Lens-correction curve block (arrays allocated with new[]; the parameter
// releases them).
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
