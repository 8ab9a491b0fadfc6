#pragma once
// The numbers of the trimming and inclination window, apart from its
// widgets: the aspect-ratio list, the filter of the typed width and height,
// the plus and minus steps of the angle, the grid lines and the smallest
// image that may be trimmed.

#include <string>
#include <vector>

constexpr int kTrimmingAspectCount = 10;
// The list's items: index 0 is the free size (its text comes from the
// string table, so null here), then "1:1", "5:4", "4:3", "3:2", "16:9",
// "4:5", "3:4", "2:3", "9:16".
const char* TrimmingAspectLabel(int index);

// Control tags.
enum : int {
    kTrimTagOk = 2020,
    kTrimTagMinus = 2030,
    kTrimTagSlider = 2031,
    kTrimTagPlus = 2032,
    kTrimTagTrimming = 2040,
    kTrimTagWidth = 30001,
    kTrimTagHeight = 30002,
};

constexpr long kTrimmingFieldMaximum = 10000;
constexpr int kTrimmingFieldDigits = 5;
// What a width or height field keeps of a typed text: its digits only, at
// most the first five, read as a number (0 without any) and lowered to
// 10000; the field then shows the number.
struct TrimmingFieldValue {
    long value = 0;
    std::string text;
};
TrimmingFieldValue TrimmingFilterField(const std::string& typed);

constexpr double kTrimmingMaxAngle = 10.0;
constexpr double kTrimmingAngleStep = 0.1;
// The angle after the minus (2030) or plus (2032) button: a tenth of a degree
// down or up, never beyond -10 or 10. Other tags keep the angle.
double TrimmingStepAngle(double angle, int tag);

// The grid over the preview rectangle: the step is a twelfth of the
// preview's width (whole points); lines at origin + k * step for k = 1 ..
// length / step - 1, none in a direction with fewer than two steps.
int TrimmingGridStep(int previewWidth);
std::vector<int> TrimmingGridLines(int origin, int length, int step);

// Trimming needs an image of at least 200 pixels a side (a crop keeps
// 100 pixels a side, and the free size is half the image).
constexpr long kTrimmingMinimumImageSide = 200;
constexpr bool TrimmingAllowed(long width, long height)
{
    return width >= kTrimmingMinimumImageSide && height >= kTrimmingMinimumImageSide;
}
