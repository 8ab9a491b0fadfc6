/*
 * Computes the trimming window's numbers as plain functions without shared state: ratio labels,
 * typed sizes, angle steps and grid positions, with each result depending on the arguments alone.
 */
#include "ui/edit/trimming/TrimmingRules.h"

#include <algorithm>
#include <cctype>

const char* TrimmingAspectLabel(int index)
{
    static const char* const kLabels[kTrimmingAspectCount] = {nullptr, "1:1", "5:4", "4:3", "3:2",
                                                              "16:9",  "4:5", "3:4", "2:3", "9:16"};
    return index >= 0 && index < kTrimmingAspectCount ? kLabels[index] : nullptr;
}

TrimmingFieldValue TrimmingFilterField(const std::string& typed)
{
    std::string digits;
    // Capping at five digits keeps std::stol in range: "12a3456" gives 12345, which is then
    // lowered to 10000.
    for (const char c : typed)
        if (std::isdigit(static_cast<unsigned char>(c)) && digits.size() < size_t(kTrimmingFieldDigits))
            digits += c;
    TrimmingFieldValue field;
    field.value = digits.empty() ? 0 : std::min(std::stol(digits), kTrimmingFieldMaximum);
    field.text = std::to_string(field.value);
    return field;
}

double TrimmingStepAngle(double angle, int tag)
{
    if (tag == kTrimTagMinus) return std::max(-kTrimmingMaxAngle, angle - kTrimmingAngleStep);
    if (tag == kTrimTagPlus) return std::min(kTrimmingMaxAngle, angle + kTrimmingAngleStep);
    return angle;
}

int TrimmingGridStep(int previewWidth) { return previewWidth / 12; }

std::vector<int> TrimmingGridLines(int origin, int length, int step)
{
    std::vector<int> lines;
    if (step <= 0) return lines;
    // Leaves out the line at the last whole step: origin 10, length 100 and step 25 give 35, 60
    // and 85.
    for (int k = 1; k <= length / step - 1; ++k) lines.push_back(origin + k * step);
    return lines;
}
