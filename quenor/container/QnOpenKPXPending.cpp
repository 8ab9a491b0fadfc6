// Stand-ins until the KPX parser is linked in: raw files are refused as an unsupported kind.
// The parser's module defines both functions and this file goes away.

#include "quenor/container/QnOpenKPX.h"

namespace vexo_quenor {

error QnOpenKPX(FILE*, IQnImage** image) {
    if (image != nullptr) *image = nullptr;
    return kQnErrFormat;
}

QnUserParameter* QnReadKPXSettings(FILE*) {
    return nullptr;
}

}  // namespace vexo_quenor
