// Where the noise stages find the transaction's noise block.
//
// SEAM: the development parameter does not hold a noise block yet. Once it does (a member
// `QnNoiseBlock noiseBlock` filled by its build through QnBuildNoiseBlock, after the copies of
// the user settings), this answers `parameter != nullptr ? &parameter->noiseBlock : nullptr`.
// Until then the noise stages find no block and fail their unit with code 1 rather than filter
// with tables nobody prepared.
#include "quenor/stages/QnNoiseBlock.h"

namespace vexo_quenor {

const QnNoiseBlock* QnGetNoiseBlock(const QnParameter*) { return nullptr; }

}  // namespace vexo_quenor
