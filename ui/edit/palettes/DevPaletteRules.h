#pragma once
// The arithmetic of the development palettes, free of any window: where the
// minus and plus buttons step to, how a typed value is read and bounded, and
// the value texts the fields show.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The number of plus/minus steps across a slider's range: 10 for colour noise
// reduction (10033), 20 for every other control.
int DevDefaultDivisions(int tag);

// The next point of the grid min, min + step, min + 2 step ... below (minus)
// or above (plus) the value, step being (max - min) / divisions; a value on
// the grid moves by one whole step. The result is not bounded: the slider
// keeps it within its range. A range narrower than the divisions steps by 1.
int DevStepDown(int value, int min, int max, int divisions);
int DevStepUp(int value, int min, int max, int divisions);

// The exposure buttons work on the value the field shows, in thirds of an EV
// (100 in 1/300 EV), bounded to -600 .. 600. A third shown with two decimals
// reads back as 99 or 101; those are put back on the grid first.
int DevExposureStepDown(double shownEv);
int DevExposureStepUp(double shownEv);

// A typed exposure in EV as the stored 1/300 EV, truncated, within min .. max.
int DevExposureFromTyped(double ev, int min, int max);
// A typed value within min .. max, truncated as a slider's integer value is.
int DevClampTyped(double value, int min, int max);

// The number at the start of a field's text ("+0.33EV", "-12", " 5"), read
// with '.' or the locale's decimal separator; nothing when the text does not
// start with one.
std::optional<double> DevParseFieldNumber(const std::string& text);

// Value texts, numbers in the user's locale: "%+.2fEV" of value / 300, and "%d".
std::string DevExposureText(int32_t value);
std::string DevIntegerText(int32_t value);

// The range the development settings accept for an XML key (-100 .. 100 for
// a key without one).
std::pair<int, int> DevParameterRange(const char* key);

// Fixed steps (the white-balance rows: 100 K, 50 K, 10): the whole steps the
// value holds (truncated toward zero) less or plus one step, kept at or above
// min (down) or at or below max (up).
int DevFixedStepDown(int value, int step, int min);
int DevFixedStepUp(int value, int step, int max);

// The noise-reduction palette shows the stored -100 .. 100 as 0 .. 100:
// shown = stored / 2 + 50 (truncated toward zero), stored = 2 shown - 100.
// Colour noise is shown on whole tens (rounded toward zero).
int DevNrShownFromStored(int stored);
int DevNrStoredFromShown(int shown);
int DevNrChromaShownFromStored(int stored);
// What a row of the group reports in stored units: the stored value itself
// while the slider still shows it, else the slider's value converted. Any
// change of one row applies the whole group; rows the user left alone must
// not drift by the display's rounding (-37 shows 32, which stores -36).
int DevNrStoredForSlider(int shown, int stored, bool chroma);

// The peripheral-shading curve in a box (x, y, w, h), y growing upwards: the
// inner frame 8 points in, the red curve of the correction's gain across the
// inner width (mirrored about its middle column; none when the inner width
// is below one point), and the two radius lines, at the inner frame's sides
// for radius 100 and together in its middle for radius 0.
struct DevShadingCurve {
    double innerX = 0, innerY = 0, innerWidth = 0, innerHeight = 0;
    std::vector<std::pair<double, double>> points;
    double radiusLeft = 0, radiusRight = 0;
};
DevShadingCurve DevLayOutShadingCurve(double x, double y, double w, double h, int radius,
                                      const std::function<double(double)>& gainAt);
