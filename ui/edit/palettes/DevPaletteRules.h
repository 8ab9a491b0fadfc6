#pragma once
// The arithmetic of the development palettes, free of any window: where the
// minus and plus buttons step to, how a typed value is read and bounded, and
// the value texts the fields show.

#include <cstdint>
#include <optional>
#include <string>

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
