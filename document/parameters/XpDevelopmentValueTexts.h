// The value texts of a development-parameter set, one function per setting,
// as the parameter-settings view lists them. Each takes the set's lock while
// it reads and answers an empty text when the set has no block.
//
// Numbers are formatted with the user's locale; the looked-up texts come from
// the string table under keys built with plain decimal numbers.
#pragma once

#include "document/parameters/XpDevelopmentParameters.h"
#include "platform/strings/XpString.h"

// "%+d" of the value.
XpStringT<char> XpGetTemperatureAdjustText(const XpDevelopmentParameters& set);
XpStringT<char> XpGetColorRenderingText(const XpDevelopmentParameters& set);
XpStringT<char> XpGetSaturationText(const XpDevelopmentParameters& set);
XpStringT<char> XpGetContrastText(const XpDevelopmentParameters& set);
XpStringT<char> XpGetApConGainText(const XpDevelopmentParameters& set);
XpStringT<char> XpGetOverShootText(const XpDevelopmentParameters& set);
XpStringT<char> XpGetUnderShootText(const XpDevelopmentParameters& set);
XpStringT<char> XpGetThresholdText(const XpDevelopmentParameters& set);
XpStringT<char> XpGetHueText(const XpDevelopmentParameters& set);
// "%+.2fEV" of the value in 1/300 EV.
XpStringT<char> XpGetExposureText(const XpDevelopmentParameters& set);
// "%d" of (value + 100) / 2; empty when noise reduction is off.
XpStringT<char> XpGetNrGainText(const XpDevelopmentParameters& set);
XpStringT<char> XpGetNrEdgeText(const XpDevelopmentParameters& set);
XpStringT<char> XpGetNrChromaText(const XpDevelopmentParameters& set);
// "%d"; empty unless HVK is manual (2).
XpStringT<char> XpGetHvkAnkleText(const XpDevelopmentParameters& set);
XpStringT<char> XpGetHvkShoulderText(const XpDevelopmentParameters& set);
XpStringT<char> XpGetHvkShadowDetailText(const XpDevelopmentParameters& set);
// "%d" of the peripheral-illumination values.
XpStringT<char> XpGetCentralRadiusText(const XpDevelopmentParameters& set);
XpStringT<char> XpGetCentralStrengthText(const XpDevelopmentParameters& set);
XpStringT<char> XpGetPeripheralStrengthText(const XpDevelopmentParameters& set);

// String-table texts: "WBPreset/<mode>".
XpStringT<char> BfGetWhiteBalancePresetText(const XpDevelopmentParameters& set);
// "ColorMode/<picture look>".
XpStringT<char> BfGetColorModeText(const XpDevelopmentParameters& set);
// HVK mode: Auto (1), Manual (2), otherwise Off.
XpStringT<char> BfGetOffAutoManualText(const XpDevelopmentParameters& set);
// High colour: Advanced (1), otherwise Standard.
XpStringT<char> BfGetHighColorModeText(const XpDevelopmentParameters& set);
// Off when noise reduction is off; empty otherwise (the amounts show instead).
XpStringT<char> BfGetNoiseReductionOffText(const XpDevelopmentParameters& set);
