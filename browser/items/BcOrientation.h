#pragma once
// Rotation codes: quarter turns to the left, 0 to 3, and 4 for an
// orientation that is not handled (mirrored, missing or unreadable).

#include <cstdint>

// EXIF orientation 1, 3, 6, 8 gives 0, 2, 3, 1; any other value 4.
constexpr int32_t BcOrientationToRotation(int32_t exifOrientation)
{
    switch (exifOrientation) {
    case 1: return 0;
    case 3: return 2;
    case 6: return 3;
    case 8: return 1;
    default: return 4;
    }
}
