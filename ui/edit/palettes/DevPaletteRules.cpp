/*
 * Computes step targets, reads and writes field texts, converts noise-reduction units and lays out
 * the shading curve, keeping no state between calls. Typed text goes through DevParseFieldNumber
 * to a double, which DevClampTyped or DevExposureFromTyped then bounds and truncates to an
 * integer. The exposure steps start from the rounded number on display, so they first undo its
 * rounding. Parsing depends on the current C locale for the decimal separator.
 */
#include "ui/edit/palettes/DevPaletteRules.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include "document/parameters/BfDevelopmentRanges.h"
#include "platform/strings/XpString.h"

namespace {

// In units of 1/300 EV: 600 is 2 EV and 100 is a third.
constexpr int kExposureMin = -600;
constexpr int kExposureMax = 600;
constexpr int kExposureThird = 100;

int Step(int min, int max, int divisions)
{
    const int step = divisions > 0 ? (max - min) / divisions : 0;
    // A range narrower than its divisions would give a step of 0 (and a
    // division by zero below): it steps one unit at a time instead.
    return std::max(step, 1);
}

// trunc(value * scale) of a number read back from a two-decimal text: the
// product of such a number lands a hair below or above the whole number it
// stands for, and a plain truncation would lose one unit (1.15 * 300).
int TruncScaled(double value, double scale)
{
    const double product = value * scale;
    // Converting NaN or an out-of-range double to int is undefined, hence the special cases here
    // and the clamp before the cast.
    if (std::isnan(product)) return 0;
    if (std::isinf(product)) return product > 0 ? INT32_MAX : INT32_MIN;
    // The nudge goes away from zero for either sign. A hundredth of an EV is 3 units, so 1e-7 is
    // too small to carry a two-decimal value to a wrong unit.
    const double nudged = product + std::copysign(1e-7, product);
    return static_cast<int>(std::clamp(std::trunc(nudged), double(INT32_MIN), double(INT32_MAX)));
}

// A shown exposure on the third grid: |a| mod 100 of 99 moves away from 0, 1 toward 0.
int OnThirdGrid(double shownEv)
{
    // 0.33 gives 99 and moves to 100; 0.67 gives 201 and moves to 200; -0.33 gives -99 and moves
    // to -100. The remainder is taken once, so at most one of the two corrections applies.
    int a = TruncScaled(shownEv, 300.0);
    const int r = std::abs(a % kExposureThird);
    if (r == kExposureThird - 1) a += a < 0 ? -1 : 1;
    if (r == 1) a += a < 0 ? 1 : -1;
    return a;
}

}  // namespace

int DevDefaultDivisions(int tag) { return tag == 10033 ? 10 : 20; }

int DevStepDown(int value, int min, int max, int divisions)
{
    const int step = Step(min, max, divisions);
    // Taking 1 off first makes a value on the grid move a whole step. In -100 .. 100 with 20
    // divisions the step is 10: 37 gives 36 - 6 = 30, and 30 gives 29 - 9 = 20.
    return value - 1 - ((value - min - 1) % step);
}

int DevStepUp(int value, int min, int max, int divisions)
{
    const int step = Step(min, max, divisions);
    // With the same step of 10, 37 gives 47 - 7 = 40 and 30 gives 40 - 0 = 40; 100 gives 110,
    // which is left to the slider to bound.
    return value + step - ((value - min + step) % step);
}

int DevExposureStepDown(double shownEv)
{
    const int a = OnThirdGrid(shownEv);
    // A shown 0.33 becomes 100 and steps down to 0; at -2.00 the bound keeps -600.
    return std::max(kExposureMin, a / kExposureThird * kExposureThird - kExposureThird);
}

int DevExposureStepUp(double shownEv)
{
    const int a = OnThirdGrid(shownEv);
    return std::min(kExposureMax, a / kExposureThird * kExposureThird + kExposureThird);
}

int DevExposureFromTyped(double ev, int min, int max) { return std::clamp(TruncScaled(ev, 300.0), min, max); }

int DevClampTyped(double value, int min, int max)
{
    // std::clamp would hand NaN through to the cast, so it counts as 0, moved into the range if
    // need be.
    if (std::isnan(value)) return std::clamp(0, min, max);
    return static_cast<int>(std::trunc(std::clamp(value, double(min), double(max))));
}

std::optional<double> DevParseFieldNumber(const std::string& text)
{
    std::string number;
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) number += text[i++];
    const char* point = std::localeconv()->decimal_point;
    // The locale's separator can be longer than one byte, so it is compared as a string.
    const std::string localPoint = point && *point ? point : ".";
    bool digits = false;
    bool seenPoint = false;
    while (i < text.size()) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            number += c;
            digits = true;
            ++i;
        } else if (!seenPoint && (c == '.' || text.compare(i, localPoint.size(), localPoint) == 0)) {
            // Only one separator is taken, whichever comes first: with a decimal comma, "1.234,5"
            // stops at the comma and reads as 1.234.
            number += '.';
            seenPoint = true;
            i += c == '.' ? 1 : localPoint.size();
        } else {
            break;
        }
    }
    // A lone sign or point is no number. Past this check `number` is not empty, so its first
    // character can be read.
    if (!digits) return std::nullopt;
    // Read with the C rules whatever the locale: the point is '.' by now.
    const char* first = number.data() + (number[0] == '+' ? 1 : 0);
    double value = 0;
    // from_chars accepts a leading '-' but no '+', which is why `first` skips it. A number beyond
    // the range of a double also yields nothing.
    if (std::from_chars(first, number.data() + number.size(), value).ec != std::errc()) return std::nullopt;
    return value;
}

std::string DevExposureText(int32_t value)
{
    // Single precision, as the parameter texts show it too.
    const float ev = static_cast<float>(value) * (1.0f / 300.0f);
    XpStringT<char> text;
    text.LocalizedFormat("%+.2fEV", static_cast<double>(ev));
    return text.GetBuffer();
}

std::string DevIntegerText(int32_t value)
{
    XpStringT<char> text;
    text.LocalizedFormat("%d", value);
    return text.GetBuffer();
}

int DevFixedStepDown(int value, int step, int min)
{
    if (step <= 0) return value;
    // A value between steps is cut to the step below before the step is taken off: 5230 with step
    // 100 gives 5100, just as 5200 does.
    return std::max(min, value / step * step - step);
}

int DevFixedStepUp(int value, int step, int max)
{
    if (step <= 0) return value;
    return std::min(max, value / step * step + step);
}

int DevNrShownFromStored(int stored) { return stored / 2 + 50; }

int DevNrStoredFromShown(int shown) { return 2 * shown - 100; }

int DevNrChromaShownFromStored(int stored) { return DevNrShownFromStored(stored) / 10 * 10; }

int DevNrStoredForSlider(int shown, int stored, bool chroma)
{
    const int showsStored = chroma ? DevNrChromaShownFromStored(stored) : DevNrShownFromStored(stored);
    // A stored colour noise of 15 shows as 50; while the slider stays at 50 the result is 15, not
    // 0, and at 60 it is 20.
    return shown == showsStored ? stored : DevNrStoredFromShown(shown);
}

DevShadingCurve DevLayOutShadingCurve(double x, double y, double w, double h, int radius,
                                      const std::function<double(double)>& gainAt)
{
    DevShadingCurve curve;
    curve.innerX = x + 8;
    curve.innerY = y + 8;
    curve.innerWidth = w - 16;
    curve.innerHeight = h - 16;
    // Zero or negative for a box too narrow, in which case the loop, and with it the division by
    // `columns`, never runs.
    const int columns = static_cast<int>(std::trunc(curve.innerWidth));
    const double height = std::trunc(curve.innerHeight);
    for (int i = 0; i < columns; ++i) {
        const int fromMiddle = std::abs(i - columns / 2);
        // 0 at the middle column and growing outwards: with 100 columns it is 1 at the first and
        // 0.98 at the last.
        const double t = fromMiddle / (columns * 0.5);
        const double gain = gainAt ? gainAt(t) : 1.0;
        // A gain of 1 lands on innerY and a gain of 0 on innerY + height; the gain is not bounded
        // here.
        curve.points.emplace_back(curve.innerX + i, (curve.innerY + height) - std::trunc(gain * height));
    }
    const double middle = std::trunc(0.5 * curve.innerWidth + curve.innerX);
    // For x = 0 and an inner width of 200, radius 50 gives a half of 50 around the middle 108, so
    // the lines stand at 58 and 158.
    const double half = std::trunc(curve.innerWidth * 0.005 * radius);
    curve.radiusLeft = middle - half;
    curve.radiusRight = middle + half;
    return curve;
}

std::pair<int, int> DevParameterRange(const char* key)
{
    const BfDevelopmentRange* range = BfFindDevelopmentRange(key);
    return range ? std::make_pair(int(range->min), int(range->max)) : std::make_pair(-100, 100);
}
