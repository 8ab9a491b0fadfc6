#pragma once

// Development gains: the white balance with exposure and colour rendering
// folded in, one gain per filter position (1024 = 1.0), and the scaling that
// brings raw sensor units to the engine's linear working scale with them.
//
// Positions number the 2 x 2 filter cell in reading order:
// (x AND 1) OR ((y AND 1) << 1). Every 16-bit result saturates rather than
// wraps when the settings push it out of range.

#include <cstdint>

#include "quenor/core/QnParameterView.h"
#include "quenor/core/QnRect.h"

namespace vexo_quenor {

class Property;
class QnPlanar;
class QnPlanarSet;
class QnUserParameter;

// Red, green and blue, 1024 = 1.0.
struct QnGainTriple {
    int16_t red = 1024;
    int16_t green = 1024;
    int16_t blue = 1024;
};

// Fills gains[4] from the user's white-balance mode, colour temperature and
// its shift, exposure and colour rendering, the camera record, and (for the
// gray-point mode 3) the gray-point gains of the development parameter.
// Returns 0.
int QnComputeDevelopGains(int16_t gains[4], const QnGrayPointGains& gray, const QnUserParameter& settings,
                          const Property& record);

// Gains at a colour temperature (kelvin), piecewise linear through the
// record's five temperature anchors, extrapolated past both ends.
void QnGainsFromTemperature(QnGainTriple* out, double kelvin, const Property& record);
// The temperature whose anchors' red gain matches the triple's red.
int QnTemperatureFromGains(const QnGainTriple& triple, const Property& record);
// Moves a triple `shift` kelvin along the anchor segment holding `kelvin`.
void QnShiftGainsByTemperature(QnGainTriple* triple, int kelvin, int shift, const Property& record);
// The preset triple of a white-balance mode: 4..12 the preset rows, 13 the
// camera's second multiplier set; any other mode unity.
void QnPresetGains(QnGainTriple* out, int mode, const Property& record, bool rggb);
// Magenta-green rendering: red and blue gains scaled by 1.6^(c / 100) (c >= 0)
// or 2 - 1.6^(-c / 100) (c < 0).
void QnApplyColorRendering(int16_t gains[4], int colorRendering, bool rggb);

// Rough and half scaling of planes 0, 1 and 2 (red, green, blue) in place:
// v = (gain[p] x s / 2^19) x (sample - black[p]) for each plane's filter
// position p, clamped to 0 .. 8191.
void QnScaleRgbPlanes(QnPlanarSet* planes, const int16_t gains[4], const uint16_t black[4], uint16_t s,
                      int32_t redPosition, int32_t greenPosition, int32_t bluePosition);

// Full-quality scaling of a mosaic plane in place over rect (right and bottom
// exclusive, limited to the plane), each sample by its own filter position;
// stored as signed 16-bit (-32768 .. 32767), with no clamp at 0.
void QnScaleMosaicPlane(QnPlanar* mosaic, const QnRectT<int>& rect, const int16_t gains[4],
                        const uint16_t black[4], uint16_t s);

}  // namespace vexo_quenor
