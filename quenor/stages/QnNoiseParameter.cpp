// The noise block's place in the development parameter: built once by the parameter build (in the
// preprocess stage, before any tile runs) and found there by the noise stages.
#include <new>

#include "quenor/colour/QnParameter.h"
#include "quenor/stages/QnNoiseBlock.h"

namespace vexo_quenor {

error QnParameter::BuildNoiseBlock(const QnDevelopRequest&) {
    ReleaseNoiseBlock();
    if (property == nullptr || userParameter == nullptr) return kQnErrMissingObject;
    QnRawNoiseTables* tables = new (std::nothrow) QnRawNoiseTables;
    if (tables == nullptr) return kQnErrNoMemory;
    QnBuildNoiseBlock(tables, *property, userParameter);
    noiseBlock.tables = tables;
    return kQnOk;
}

void QnParameter::ReleaseNoiseBlock() {
    delete noiseBlock.tables;
    noiseBlock.tables = nullptr;
}

const QnNoiseBlock* QnGetNoiseBlock(const QnParameter* parameter) {
    return parameter != nullptr ? parameter->noiseBlock.tables : nullptr;
}

}  // namespace vexo_quenor
