#pragma once

// The histogram picture computed the plain way, pixel by pixel from the rules of the drawing,
// without sharing any code with the drawing itself: the tests compare the drawing with it and
// the stored reference pictures are made by it.

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/pixmap/XpHistogram.h"

namespace tavrin::fixture {

struct RgbaPicture {
    long width = 0;
    long height = 0;
    std::vector<uint8_t> pixels;  // rows of width x 4 bytes, red first
};

struct ReferenceCurve {
    const XpHistogram* histogram;
    uint8_t red, green, blue;
};

// The four histograms of the pixels (red, green, blue, luminance), counted directly.
void ReferenceHistograms(const RgbaPicture& picture, XpHistogram out[4]);

// Curves in drawing order (the last is on top and gets alpha 128, the others 64), flags as
// the drawing's (1 outline, 2 fill, 4 grid).
RgbaPicture ReferenceHistogramPicture(long width, long height, int32_t flags,
                                      const std::vector<ReferenceCurve>& curves);

// The picture of a small test photograph: ramps, two flat areas and a few extremes.
RgbaPicture HistogramTestPhotograph();

// 8-bit RGBA PNG files. False when the file cannot be written or read.
bool WriteRgbaPng(const std::string& path, const RgbaPicture& picture);
bool ReadRgbaPng(const std::string& path, RgbaPicture* picture);

}  // namespace tavrin::fixture
