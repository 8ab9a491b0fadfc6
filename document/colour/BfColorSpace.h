#pragma once

#include <cstdint>

// Colour spaces of images, display pixmaps and output files.
enum bfColorSpace : int32_t {
    bfColorSpaceNone = 0,
    bfColorSpaceSRGB = 1,
    bfColorSpaceAdobeRGB = 2,
    bfColorSpaceWideGamutRGB = 3,
};
