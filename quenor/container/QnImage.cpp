/*
 * Maps style names and EXIF orientation values to the program's own integer codes, answering 0 for
 * whatever it does not recognise.
 */
#include "quenor/container/QnImage.h"

namespace vexo_quenor {

// The order must match the style indices, since the search returns the position; a missing entry
// would leave a null pointer for the comparison to read.
const char* const kQnStyleNames[kQnStyleCount] = {
    "Unknown", "AsShot", "Standard", "Real",  "Vivid", "AdobeRGB",  "None",      "Neutral",      "Portrait",
    "Landscape", "Clear", "Deep",   "Light", "Sunset", "Nightview", "Autumnleaves", "BW",        "Sepia",
};

namespace {

// ASCII-only comparison ignoring case: style names are ASCII, and the answer
// must not depend on the user's locale.
bool EqualIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char ca = *a, cb = *b;
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
        if (ca != cb) return false;
        // Both characters are equal here, so the strings end together and neither is read past its
        // terminator.
        if (ca == '\0') return true;
    }
}

}  // namespace

color_mode QnStyleIndexFromName(const char* name) {
    if (name == nullptr) return kQnStyleUnknown;
    if (EqualIgnoringCase(name, "Adobe")) return kQnStyleAdobeRGB;
    for (color_mode i = 0; i < kQnStyleCount; ++i)
        if (EqualIgnoringCase(name, kQnStyleNames[i])) return i;
    return kQnStyleUnknown;
}

int32_t QnOrientationFromExif(int32_t exifOrientation) {
    switch (exifOrientation) {
        case 3: return 2;
        case 6: return 3;
        case 8: return 1;
        // The mirrored values 2, 4, 5 and 7 also land here, so the mirroring is dropped.
        default: return 0;
    }
}

}  // namespace vexo_quenor
