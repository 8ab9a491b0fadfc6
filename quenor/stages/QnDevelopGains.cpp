/*
 * Works out white-balance gains for the four positions of the 2 x 2 colour filter cell and applies
 * such gains, with black levels, to image samples. QnComputeDevelopGains takes a red, green, blue
 * triple from the gray point, a temperature, stored levels or a preset, and for some modes moves
 * it along the record's temperature curve. It then spreads the triple over the cell and scales it
 * by exposure and colour rendering. Computed gains pass through Store16 at each stage, so
 * fractions are lost in between and reordering stages can change the result. The two scaling
 * functions rewrite their planes in place.
 */
#include "quenor/stages/QnDevelopGains.h"

#include <algorithm>
#include <cmath>

#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnTaskTileDiv.h"

namespace vexo_quenor {

namespace {

// A value truncated toward zero and stored in 16 bits: out-of-range values
// saturate, and a value that is not a number (a zero gain times an infinite
// exposure) is 0.
int16_t Store16(double v) {
    // This test has to come first: NaN fails both comparisons below and would reach the integer
    // cast, which is undefined for it.
    if (std::isnan(v)) return 0;
    if (v <= -32768.0) return -32768;
    if (v >= 32767.0) return 32767;
    return static_cast<int16_t>(std::trunc(v));
}

// Anchor rows of the temperature curve, coolest first, and their kelvin.
constexpr int kRow2500 = kQnWbRowAnchor2500K;
constexpr int kRow3200 = kQnWbRowAnchor3200K;
constexpr int kRow4500 = kQnWbRowAnchor4500K;
constexpr int kRow6000 = kQnWbRowAnchor6000K;
constexpr int kRow8500 = kQnWbRowAnchor8500K;

double Anchor(const Property& record, int row, int channel) { return record.wbPresetGains[row][channel]; }

// Preset row of the white-balance modes 4 to 12.
int PresetRow(int mode) {
    switch (mode) {
        case 4: return kQnWbRowMode4;
        case 5: return kQnWbRowMode5;
        case 6: return kQnWbRowMode6;
        case 7: return kQnWbRowMode7;
        case 8: return kQnWbRowMode8;
        case 9: return kQnWbRowMode9;
        case 10: return kQnWbRowMode10;
        case 11: return kQnWbRowMode11;
        case 12: return kQnWbRowMode12;
        // QnPresetGains tests for this -1 before it uses the row as an index.
        default: return -1;
    }
}

// Red, green, blue of a per-position multiplier set.
QnGainTriple FromPositions(const int16_t set[4], bool rggb) {
    // The set is indexed by cell position. Green is read from the first green position; the second
    // one (2 with rggb, 3 otherwise) is ignored.
    QnGainTriple t;
    if (rggb) {
        t.red = set[0];
        t.green = set[1];
        t.blue = set[3];
    } else {
        t.red = set[1];
        t.green = set[0];
        t.blue = set[2];
    }
    return t;
}

int16_t* Channel(QnGainTriple* t, int c) { return c == 0 ? &t->red : (c == 1 ? &t->green : &t->blue); }

constexpr double kScaleUnit = 1.0 / 524288.0;  // 2^-19

}  // namespace

// Interpolates linearly between the two anchors around t; below 2500 and above 8500 the nearest
// segment's slope is continued. At 3850 the fraction is 650 / 1300, so anchors of 1000 and 1400
// give about 1200.
void QnGainsFromTemperature(QnGainTriple* out, double t, const Property& record) {
    if (out == nullptr) return;
    for (int c = 0; c < 3; ++c) {
        const double g2500 = Anchor(record, kRow2500, c), g3200 = Anchor(record, kRow3200, c);
        const double g4500 = Anchor(record, kRow4500, c), g6000 = Anchor(record, kRow6000, c);
        const double g8500 = Anchor(record, kRow8500, c);
        double g;
        if (t < 2500)
            g = g2500 - (g3200 - g2500) * ((2500 - t) * (1.0 / 700));
        else if (t < 3200)
            g = g2500 + (g3200 - g2500) * ((t - 2500) * (1.0 / 700));
        else if (t < 4500)
            g = g3200 + (g4500 - g3200) * ((t - 3200) * (1.0 / 1300));
        else if (t < 6000)
            g = g4500 + (g6000 - g4500) * ((t - 4500) * (1.0 / 1500));
        else if (t < 8500)
            g = g6000 + ((g8500 - g6000) * 0.0004) * (t - 6000);
        else
            g = g8500 + ((g8500 - g6000) * 0.0004) * (t - 8500);
        *Channel(out, c) = Store16(g);
    }
}

// Inverts the curve using the red gain alone. The tests run from the coolest anchor up, so the
// answer is meaningful where the red anchors rise with temperature. With red anchors 1000 at 3200
// and 1400 at 4500, a red of 1200 gives 3200 + 200 * 3.25 = 3850.
int QnTemperatureFromGains(const QnGainTriple& triple, const Property& record) {
    const double r = triple.red;
    const double r2500 = Anchor(record, kRow2500, 0), r3200 = Anchor(record, kRow3200, 0);
    const double r4500 = Anchor(record, kRow4500, 0), r6000 = Anchor(record, kRow6000, 0);
    const double r8500 = Anchor(record, kRow8500, 0);
    // Equal neighbouring anchors have no slope: the segment's end stands in.
    if (r < r2500) return r3200 == r2500 ? 2500 : 2500 - static_cast<int>((r2500 - r) * (700 / (r3200 - r2500)));
    if (r < r3200) return r3200 == r2500 ? 3200 : 2500 + static_cast<int>((r - r2500) * (700 / (r3200 - r2500)));
    if (r < r4500) return r4500 == r3200 ? 4500 : 3200 + static_cast<int>((r - r3200) * (1300 / (r4500 - r3200)));
    if (r < r6000) return r6000 == r4500 ? 6000 : 4500 + static_cast<int>((r - r4500) * (1500 / (r6000 - r4500)));
    // Tested ahead of both remaining returns because each divides by this difference.
    if (r8500 == r6000) return 8500;
    if (r < r8500) return 6000 + static_cast<int>((r - r6000) * (2500 / (r8500 - r6000)));
    return 8500 + static_cast<int>((r - r8500) * (2500 / (r8500 - r6000)));
}

// Adds the slope of kelvin's segment times the shift instead of reading the curve again, so gains
// that lie off the curve keep their offset from it. The segment stays the same even when the shift
// passes an anchor.
void QnShiftGainsByTemperature(QnGainTriple* triple, int kelvin, int shift, const Property& record) {
    if (triple == nullptr) return;
    int lower, upper;
    double k;
    if (kelvin <= 3199) {
        lower = kRow2500;
        upper = kRow3200;
        k = shift * (1.0 / 700);
    } else if (kelvin <= 4499) {
        lower = kRow3200;
        upper = kRow4500;
        k = shift * (1.0 / 1300);
    } else if (kelvin <= 5999) {
        lower = kRow4500;
        upper = kRow6000;
        k = shift * (1.0 / 1500);
    } else {
        lower = kRow6000;
        upper = kRow8500;
        k = shift * 0.0004;
    }
    for (int c = 0; c < 3; ++c) {
        int16_t* value = Channel(triple, c);
        // Truncating the step before adding it makes opposite shifts move a gain by equal amounts,
        // saturation aside.
        const double step = std::trunc((Anchor(record, upper, c) - Anchor(record, lower, c)) * k);
        *value = Store16(*value + step);
    }
}

void QnPresetGains(QnGainTriple* out, int mode, const Property& record, bool rggb) {
    if (out == nullptr) return;
    *out = QnGainTriple();
    // Modes 4 to 12 have a row in red, green, blue order; mode 13 is stored by cell position and
    // so needs rggb. Another mode leaves the default triple.
    const int row = PresetRow(mode);
    if (row >= 0) {
        out->red = record.wbPresetGains[row][0];
        out->green = record.wbPresetGains[row][1];
        out->blue = record.wbPresetGains[row][2];
    } else if (mode == 13) {
        *out = FromPositions(record.wbLevelsSecondary, rggb);
    }
}

void QnApplyColorRendering(int16_t gains[4], int c, bool rggb) {
    if (gains == nullptr) return;
    // The factor is 1.6 at c = 100 and 1 at c = 0; negative values mirror it around 1, so c = -100
    // gives 2 - 1.6 = 0.4. Green is left alone.
    double d = std::pow(1.6, std::fabs(static_cast<double>(c)) * 0.01);
    if (c < 0) d = 2 - d;
    const int redPosition = rggb ? 0 : 1, bluePosition = rggb ? 3 : 2;
    gains[redPosition] = Store16(gains[redPosition] * d);
    gains[bluePosition] = Store16(gains[bluePosition] * d);
}

int QnComputeDevelopGains(int16_t gains[4], const QnGrayPointGains& gray, const QnUserParameter& settings,
                          const Property& record) {
    const bool rggb = QnGetCfaLayout(record.cfaPattern).rggb;
    QnGainTriple t;
    // Cleared by the gray point and temperature modes, which therefore ignore TemperatureAdjust.
    bool adjust = true;
    switch (settings.WhiteBalanceMode) {
        case 3: {
            // Gray point: the products in single precision, as the gains were made.
            const float red = 1024.0f * gray.red;
            const float blue = 1024.0f * gray.blue;
            t.red = Store16(red);
            // Green is the fixed unit here: a gray.red of 1.5 becomes 1536 against 1024.
            t.green = 1024;
            t.blue = Store16(blue);
            adjust = false;
            break;
        }
        case 2:
            QnGainsFromTemperature(&t, settings.ColorTemperature, record);
            adjust = false;
            break;
        case 1:
            t = FromPositions(record.wbLevelsPrimary, rggb);
            break;
        default:
            if (settings.WhiteBalanceMode >= 4 && settings.WhiteBalanceMode <= 13)
                QnPresetGains(&t, settings.WhiteBalanceMode, record, rggb);
            break;
    }
    if (adjust) {
        // The estimate serves just to choose the curve segment whose slope the shift uses.
        const int kelvin = QnTemperatureFromGains(t, record);
        QnShiftGainsByTemperature(&t, kelvin, settings.TemperatureAdjust, record);
    }

    if (rggb) {
        gains[0] = t.red;
        gains[1] = t.green;
        gains[2] = t.green;
        gains[3] = t.blue;
    } else {
        gains[0] = t.green;
        gains[1] = t.red;
        gains[2] = t.blue;
        gains[3] = t.green;
    }

    // 300 exposure units are a factor of two: 300 doubles the gains and -300 halves them, with
    // saturation at 32767.
    const double e = std::exp2(settings.Exposure * (1.0 / 300));
    for (int i = 0; i < 4; ++i) gains[i] = Store16(gains[i] * e);

    QnApplyColorRendering(gains, settings.ColorRendering, rggb);
    return 0;
}

void QnScaleRgbPlanes(QnPlanarSet* planes, const int16_t gains[4], const uint16_t black[4], uint16_t s,
                      int32_t redPosition, int32_t greenPosition, int32_t bluePosition) {
    if (planes == nullptr || gains == nullptr || black == nullptr) return;
    // The mask keeps the positions inside the four-entry gain and black arrays.
    const int32_t positions[3] = {redPosition & 3, greenPosition & 3, bluePosition & 3};
    QnPlanar* p[3] = {planes->GetPlane(0), planes->GetPlane(1), planes->GetPlane(2)};
    // All three planes are checked before the first write, so a missing one leaves the set
    // untouched.
    for (QnPlanar* plane : p)
        if (plane == nullptr || plane->buffer == nullptr) return;
    // Plane 0 sets the extent; a smaller companion plane limits it.
    const int32_t width = std::min({p[0]->width, p[1]->width, p[2]->width});
    const int32_t height = std::min({p[0]->height, p[1]->height, p[2]->height});
    for (int c = 0; c < 3; ++c) {
        const int32_t pos = positions[c];
        // A gain of 1024 with s = 512 makes a factor of 1; with a gain of 2048, a sample of 600
        // over a black of 100 becomes 1000.
        const double factor = gains[pos] * (s * kScaleUnit);
        const int32_t level = black[pos];
        for (int32_t y = 0; y < height; ++y) {
            uint16_t* row = p[c]->Row(y);
            for (int32_t x = 0; x < width; ++x) {
                // The subtraction is signed, so a sample below black goes negative and is set to 0
                // instead of wrapping to a large value.
                const double v = factor * (static_cast<int32_t>(row[x]) - level);
                row[x] = v < 0.0 ? 0 : (v > 8191.0 ? 8191 : static_cast<uint16_t>(v));
            }
        }
    }
}

// Unlike QnScaleRgbPlanes, this keeps negative results, as signed 16-bit patterns in the unsigned
// samples: at factor 1, a sample of 90 over a black of 100 is stored as -10. A second pass would
// read that as 65526, so an area must be scaled once. The rectangle's right and bottom are
// exclusive.
void QnScaleMosaicPlane(QnPlanar* mosaic, const QnRectT<int>& rect, const int16_t gains[4],
                        const uint16_t black[4], uint16_t s) {
    if (mosaic == nullptr || mosaic->buffer == nullptr || gains == nullptr || black == nullptr) return;
    double factor[4];
    for (int i = 0; i < 4; ++i) factor[i] = gains[i] * (s * kScaleUnit);
    const int32_t left = std::max(rect.left, 0), top = std::max(rect.top, 0);
    const int32_t right = std::min(rect.right, mosaic->width), bottom = std::min(rect.bottom, mosaic->height);
    for (int32_t y = top; y < bottom; ++y) {
        uint16_t* row = mosaic->Row(y);
        // The cell position comes from plane coordinates, not from the rectangle's corner, so an
        // odd left or top keeps the colours in place: x = 3, y = 1 is position 3.
        const int32_t rowBase = (y & 1) << 1;
        for (int32_t x = left; x < right; ++x) {
            const int32_t p = (x & 1) | rowBase;
            double v = factor[p] * (static_cast<int32_t>(row[x]) - static_cast<int32_t>(black[p]));
            // Clamping comes before the cast because converting an out-of-range double to int16_t
            // is undefined.
            v = std::clamp(v, -32768.0, 32767.0);
            row[x] = static_cast<uint16_t>(static_cast<int16_t>(v));
        }
    }
}

}  // namespace vexo_quenor
