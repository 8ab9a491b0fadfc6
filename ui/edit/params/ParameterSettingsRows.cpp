/*
 * Turns one set of development parameters into label and value rows, in the order they are listed.
 * Labels come from the string table and values from the text functions, so no number is formatted
 * here. The result has 26 fixed rows, plus one for distortion correction when that is set to 1 or
 * 2.
 */
#include "ui/edit/params/ParameterSettingsRows.h"

#include "document/parameters/XpDevelopmentParameters.h"
#include "document/parameters/XpDevelopmentValueTexts.h"
#include "framework/strings/BfMessages.h"

namespace {

// A key without a string is shown as itself, so a missing text leaves a visible label rather than
// a blank one.
std::string Text(const char* key)
{
    const XpStringT<char> text = BfGetString(key);
    return text.IsEmpty() ? std::string(key) : std::string(text.GetBuffer());
}

// The three spaces mark a row as belonging to the unindented row above it.
std::string Indented(const char* key) { return "   " + Text(key); }

std::string Str(const XpStringT<char>& text) { return text.IsEmpty() ? std::string() : std::string(text.GetBuffer()); }

}  // namespace

std::vector<ParamsData> ParameterSettingsRows(const XpDevelopmentParameters& set)
{
    const XpDevelopmentParameters& s = set;
    // Order matters: "Amount" occurs three times, and only the heading above tells which is meant.
    // Shading and Sharpness are mere headings, so their values stay empty.
    std::vector<ParamsData> rows = {
        {Text("Commands/11"), Str(XpGetExposureText(s))},
        {Text("Commands/6"), Str(BfGetWhiteBalancePresetText(s))},
        {Text("Commands/7"), Str(XpGetTemperatureAdjustText(s))},
        {Text("Commands/8"), Str(XpGetColorRenderingText(s))},
        {Text("Commands/24"), Str(BfGetColorModeText(s))},
        {Text("Commands/10"), Str(XpGetContrastText(s))},
        {Text("Commands/37"), Str(BfGetOffAutoManualText(s))},
        {Indented("Strings/PaletteFixedString/Amount"), Str(XpGetHvkAnkleText(s))},
        {Indented("Strings/PaletteFixedString/Highlight"), Str(XpGetHvkShoulderText(s))},
        {Indented("Strings/PaletteFixedString/Shadow"), Str(XpGetHvkShadowDetailText(s))},
        {Text("Commands/34"), Str(BfGetHighColorModeText(s))},
        {Text("Commands/18"), Str(XpGetHueText(s))},
        {Text("Commands/9"), Str(XpGetSaturationText(s))},
        {Text("Strings/PaletteTitle/Shading"), ""},
        {Indented("Strings/PaletteFixedString/Radius"), Str(XpGetCentralRadiusText(s))},
        {Indented("Strings/PaletteFixedString/Strength"), Str(XpGetCentralStrengthText(s))},
        {Indented("Strings/PaletteFixedString/Peripheral"), Str(XpGetPeripheralStrengthText(s))},
        {Text("Strings/PaletteTitle/Sharpness"), ""},
        {Indented("Strings/PaletteFixedString/Amount"), Str(XpGetApConGainText(s))},
        {Indented("Commands/13"), Str(XpGetOverShootText(s))},
        {Indented("Commands/14"), Str(XpGetUnderShootText(s))},
        {Indented("Strings/PaletteFixedString/Threshold"), Str(XpGetThresholdText(s))},
        {Text("Commands/38"), Str(BfGetNoiseReductionOffText(s))},
        {Indented("Strings/PaletteFixedString/Amount"), Str(XpGetNrGainText(s))},
        {Indented("Commands/33"), Str(XpGetNrChromaText(s))},
        {Indented("Commands/17"), Str(XpGetNrEdgeText(s))},
    };
    int32_t distortion = 0;
    {
        // The block is read only under the lock, and the value is copied out so that the lock is
        // released before the strings are looked up.
        XpSingleLock lock(&set.GetLock());
        if (const vexo_quenor::QnUserParameter* block = set.GetUserParameter())
            distortion = block->DistortionCorrection;
    }
    // 1 gives On and 2 gives Off. Any other value, or no parameter block, leaves the row out.
    if (distortion == 1) rows.push_back({Text("Commands/30"), Text("Strings/PaletteFixedString/On")});
    if (distortion == 2) rows.push_back({Text("Commands/30"), Text("Strings/PaletteFixedString/Off")});
    return rows;
}
