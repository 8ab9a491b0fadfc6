#pragma once

// Opening a KPX raw file as a source image, and reading only its current stored settings.
// QnOpenImage uses these for the raw kind.

#include <cstdio>

#include "quenor/api/QnError.h"

namespace vexo_quenor {

class IQnImage;
class QnUserParameter;

// Creates a raw image object and parses the stream into it. 6 when an argument is missing; else
// the parser's code. On a parse failure the image stays in *image and the caller destroys it;
// when memory runs out no image is handed out and the result is 3.
error QnOpenKPX(IQnImage** image, FILE* file);

// The current stored development version of a KPX file, owned by the caller; null when the file
// is missing or holds no readable stored settings.
QnUserParameter* QnReadKPXSettings(FILE* file);

}  // namespace vexo_quenor
