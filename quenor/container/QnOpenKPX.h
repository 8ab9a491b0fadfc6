#pragma once

// The raw (KPX) side of image opening, provided by the KPX parser's module.

#include <cstdio>

#include "quenor/api/QnError.h"

namespace vexo_quenor {

class IQnImage;
class QnUserParameter;

// Creates a raw image, stores it in *image and parses the open stream into it; returns the
// parser's code. The image stays in *image also when parsing fails (the caller destroys it).
// May throw std::bad_alloc; whatever it stored in *image is then destroyed by the caller.
error QnOpenKPX(FILE* file, IQnImage** image);

// The current stored development settings of a raw file as a new object owned by the caller;
// null when the file holds none or they cannot be read. May throw std::bad_alloc.
QnUserParameter* QnReadKPXSettings(FILE* file);

}  // namespace vexo_quenor
