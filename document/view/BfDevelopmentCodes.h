#pragma once
// The development codes: the integer tags of the palette controls and the
// command ids of the development commands the development view builds. One
// table for the whole program: each code's setter, the settings it writes,
// whether its commands are executed unfinished (a whole slider gesture is one
// undo step) or finished (one undo step per call), and the values a reset of
// its control passes to the setter.

#include <cstdint>
#include <vector>

enum : int32_t {
    kBfDevColorTemperature = 10006,
    kBfDevTemperatureAdjust = 10007,
    kBfDevColorRendering = 10008,
    kBfDevSaturation = 10009,
    kBfDevContrast = 10010,
    kBfDevExposure = 10011,
    kBfDevApConGain = 10012,
    kBfDevOverShoot = 10013,
    kBfDevUnderShoot = 10014,
    kBfDevThreshold = 10015,
    kBfDevNrGain = 10016,
    kBfDevNrEdge = 10017,
    kBfDevHue = 10018,
    kBfDevGrayPoint = 10019,
    kBfDevBeforeAfterSync = 10020,
    kBfDevToneCurves = 10021,
    kBfDevParameterSet = 10023,
    kBfDevColorMode = 10024,
    kBfDevVersionAdd = 10026,
    kBfDevVersionChangeCurrent = 10028,
    kBfDevVersionDelete = 10029,
    kBfDevDistortionCorrection = 10030,
    kBfDevHvkShoulder = 10031,
    kBfDevHvkShadowDetail = 10032,
    kBfDevNrChroma = 10033,
    kBfDevFlagHueTurnBlock = 10034,
    kBfDevHvkAnkle = 10035,
    kBfDevHvk = 10037,
    kBfDevNrEnable = 10038,
    kBfDevVersionEdit = 10041,
    kBfDevPeripheralIllumination = 10042,
    kBfDevCentralStrength = 10043,
    kBfDevPeripheralStrength = 10044,
    kBfDevAberrationCorrection = 10049,
    kBfDevTrimAndInclination = 10050,
};

enum class BfDevelopmentCodeKind : uint8_t {
    Unfinished,  // wrapped as unfinished: one undo step per gesture
    Finished,    // executed as it is: one undo step per call
    TagOnly,     // a control tag whose command carries another code
};

struct BfDevelopmentCodeInfo {
    int32_t code;
    const char* setter;  // the development view's setter (or the caller)
    const char* fields;  // the settings written, by their XML keys
    BfDevelopmentCodeKind kind;
    int32_t commandCode;  // the id of the command the control's setter builds
    // The values a reset passes, in the setter's argument order; none when
    // the control has no reset.
    std::vector<int32_t> reset;
};

// The entry of the code; null for a number that is not a development code.
const BfDevelopmentCodeInfo* BfFindDevelopmentCode(int32_t code);
// Every entry, in ascending code order.
const std::vector<BfDevelopmentCodeInfo>& BfGetDevelopmentCodes();
// The codes whose controls a reset of this code's control resets together:
// the four sharpness controls, the three noise-reduction amounts, the three
// peripheral-illumination values; otherwise the code alone (empty for an
// unknown code).
std::vector<int32_t> BfGetDevelopmentResetGroup(int32_t code);
