#pragma once

// Image opening: QnOpenImage and QnReadSettings (declared in QnEngine.h) create the source
// image for a kind and read its structure; this header adds the JPEG colour check they use.

#include <cstdint>
#include <cstdio>

#include "quenor/api/QnEngine.h"

namespace vexo_quenor {

// The colour-space code of a JPEG stream from its Exif APP1 segment, which must directly
// follow the start of image: 0 (sRGB) without one or when its ColorSpace is not uncalibrated;
// for ColorSpace 0xFFFF, 3 when the APP2 segments right after it carry an ICC profile that
// begins with the Adobe RGB (1998) header, else 1. Short reads answer 0. Leaves the stream at
// an unspecified position.
int32_t QnJPEGColorSpace(FILE* file);

}  // namespace vexo_quenor
