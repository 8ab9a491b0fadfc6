// Where the HVK stages meet the development parameter. Until the parameter carries its HVK
// preparation object there is none to find, and the HVK stages fail their unit (code 1) rather
// than develop without prepared grids.
#include "quenor/stages/QnHvkParameter.h"

namespace vexo_quenor {

const QnDeXParam* QnGetDeXParam(const QnParameter*) { return nullptr; }

}  // namespace vexo_quenor
