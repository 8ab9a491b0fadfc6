/*
 * Answers lookups on one constant table of development codes: the whole table, the entry of a
 * code, or the codes that are reset together. The table is built on first use and not changed
 * afterwards, so pointers and references into it stay valid while the program runs normally.
 * Lookup is a binary search, which makes ascending code order a rule for anyone adding a row. The
 * reset groups are a separate short list, consulted before the table.
 */
#include "document/view/BfDevelopmentCodes.h"

#include <algorithm>

namespace {

using K = BfDevelopmentCodeKind;

// A function-local static is initialised once even when several threads arrive together, and it is
// ready for callers that run during static initialisation. Rows sharing a setter carry its full
// argument list: resetting 10031, 10032, 10035 or 10037 passes all four values 0, 0, 50, 50. The
// two TagOnly rows, 10043 and 10044, name 10042 as their command code.
const std::vector<BfDevelopmentCodeInfo>& table() {
    // The white-balance code is unfinished for the camera setting and the
    // colour temperature, finished for the presets (their setter decides).
    static const std::vector<BfDevelopmentCodeInfo> codes = {
        {10006,
         "SetColorTemperature",
         "WhiteBalanceMode=2, ColorTemperature",
         K::Unfinished,
         10006,
         {6000}},
        {10007, "SetTemperatureAdjust", "TemperatureAdjust", K::Unfinished, 10007, {0}},
        {10008, "SetColorRendering", "ColorRendering", K::Unfinished, 10008, {0}},
        {10009, "SetSaturation", "Saturation", K::Unfinished, 10009, {0}},
        {10010, "SetContrast", "Contrast", K::Unfinished, 10010, {0}},
        {10011, "SetExposure", "Exposure", K::Unfinished, 10011, {0}},
        {10012, "SetApConGain", "ApConGain", K::Unfinished, 10012, {0}},
        {10013, "SetOverShoot", "OverShoot", K::Unfinished, 10013, {0}},
        {10014, "SetUnderShoot", "UnderShoot", K::Unfinished, 10014, {0}},
        {10015, "SetThreshold", "Threshold", K::Unfinished, 10015, {0}},
        {10016, "SetNrGain", "nrGain", K::Unfinished, 10016, {0}},
        {10017, "SetNrEdge", "nrEdge", K::Unfinished, 10017, {0}},
        {10018, "SetHue", "Hue", K::Unfinished, 10018, {0}},
        {10019, "ApplyGrayPoint", "WhiteBalanceMode=3, gray-point corners", K::Finished, 10019, {}},
        {10020, "two-pane synchronisation", "the whole set", K::Finished, 10020, {}},
        {10021,
         "ApplyToneCurves",
         "ToneCurve_R, ToneCurve_G, ToneCurve_B, ToneCurve_Y",
         K::Unfinished,
         10021,
         {}},
        {10023, "ApplyParameterPoolEntry", "the whole set", K::Finished, 10023, {}},
        {10024, "SetColorMode", "ColorModeByNum", K::Finished, 10024, {}},
        {10026, "version add", "", K::Finished, 10026, {}},
        {10028, "version change current", "", K::Finished, 10028, {}},
        {10029, "version delete", "", K::Finished, 10029, {}},
        {10030, "SetDistortionCorrection", "DistortionCorrection", K::Unfinished, 10030, {}},
        {10031, "SetHvkParameters", "HVKShoulder", K::Unfinished, 10031, {0, 0, 50, 50}},
        {10032, "SetHvkParameters", "HVKShadowDetail", K::Unfinished, 10032, {0, 0, 50, 50}},
        {10033, "SetNrChroma", "nrChroma", K::Unfinished, 10033, {0}},
        {10034, "SetFlagHueTurnBlock", "FlagHueTurnBlock", K::Finished, 10034, {}},
        {10035, "SetHvkParameters", "HVKAnkle", K::Unfinished, 10035, {0, 0, 50, 50}},
        {10037,
         "SetHvkParameters",
         "enableHVK, HVKAnkle, HVKShoulder, HVKShadowDetail",
         K::Unfinished,
         10037,
         {0, 0, 50, 50}},
        {10038, "SetNrEnable", "enableNR", K::Unfinished, 10038, {}},
        {10041, "version edit", "", K::Finished, 10041, {}},
        {10042,
         "SetPeripheralIllumination",
         "CentralRadius, CentralStrength, PeripheralStrength",
         K::Unfinished,
         10042,
         {80, 0, 0}},
        {10043, "central-strength control", "", K::TagOnly, 10042, {80, 0, 0}},
        {10044, "peripheral-strength control", "", K::TagOnly, 10042, {80, 0, 0}},
        {10049,
         "SetChromaticAberrationCorrection",
         "chromatic-aberration switch",
         K::Unfinished,
         10049,
         {}},
        {10050,
         "SetTrimAndInclination",
         "crop rectangle and flag, inclination flag and angle",
         K::Unfinished,
         10050,
         {}},
    };
    return codes;
}

}  // namespace

const std::vector<BfDevelopmentCodeInfo>& BfGetDevelopmentCodes() {
    return table();
}

const BfDevelopmentCodeInfo* BfFindDevelopmentCode(int32_t code) {
    const std::vector<BfDevelopmentCodeInfo>& codes = table();
    // Finds the first row whose code is not below the one asked for. For 10022, which has no row,
    // that is 10023.
    const auto found = std::lower_bound(
        codes.begin(), codes.end(), code,
        [](const BfDevelopmentCodeInfo& info, int32_t c) { return info.code < c; });
    // The equality test rejects such a neighbour, and the end test must come first because a code
    // above 10050 finds no row. The pointer refers into the table, so the caller does not own it.
    return found != codes.end() && found->code == code ? &*found : nullptr;
}

// For example, 10013 gives 10012 to 10015, 10009 gives itself alone and 10022 gives an empty list.
std::vector<int32_t> BfGetDevelopmentResetGroup(int32_t code) {
    static const std::vector<std::vector<int32_t>> groups = {
        {10012, 10013, 10014, 10015},
        {10016, 10017, 10033},
        {10042, 10043, 10044},
    };
    // No code stands in two groups, so the first match is the only one. A code added to a group
    // also needs its own table row, because this path returns without checking the table.
    for (const std::vector<int32_t>& group : groups)
        if (std::find(group.begin(), group.end(), code) != group.end()) return group;
    if (!BfFindDevelopmentCode(code)) return {};
    return {code};
}
