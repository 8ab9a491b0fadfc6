// Stands in for the development parameter's accessors until that module
// brings its own definitions (it then removes this file): neutral gray-point
// gains and no lens correction.
#include "quenor/core/QnParameterView.h"

namespace vexo_quenor {

QnGrayPointGains QnGetGrayPointGains(const QnParameter*) { return {}; }

QnRadialCorrection QnGetRadialCorrection(const QnParameter*) { return {}; }

}  // namespace vexo_quenor
