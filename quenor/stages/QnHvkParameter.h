#pragma once

// HVK, the engine's dynamic-range optimisation, first half: once per transaction the whole raw
// mosaic is analysed into block grids and statistics, the user's HVK settings and the camera's
// tuning become an HVKParameter, and the tone-mapping tables are built. The HVK stages
// (QnTaskDex.h) then apply grids and tables tile by tile. Everything here is written by one
// thread while the development parameter is built and only read afterwards.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quenor/api/QnError.h"
#include "quenor/colour/QnParameter.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnSimd.h"

namespace vexo_quenor {

class Property;
class QnUserParameter;
struct QnDevelopRequest;

// The gamma-2.2 curves between linear block levels and the non-linear levels the grids and
// tables work in.
class NonLinearities {
public:
    static constexpr int32_t kTableSize = 8192;
    static constexpr int32_t kGainSize = 16384;
    static constexpr int32_t kIndexLimit = 8190;
    static constexpr int32_t kGainLimit = 16383;

    NonLinearities() = default;
    virtual ~NonLinearities();

    // Gain table: entry i = integer part of (i / 512)^2.2 x 256.
    void BuildGainTable();
    // Stores white level and scale, builds the gain table, then the forward and inverse tables.
    // 3 when memory runs out. A white level that is not positive keeps 4095 (it divides).
    error Setup(int32_t white, int32_t scale);
    // Non-linear level of a linear value: 0 for x <= 0, else the forward table read at
    // x x 512 / white with linear interpolation.
    int32_t Forward(int32_t x) const {
        if (x <= 0) return 0;
        const double p = static_cast<double>(x) * positionPerUnit;
        int32_t i = p >= kIndexLimit ? kIndexLimit : static_cast<int32_t>(p);
        const int32_t f0 = forward[static_cast<std::size_t>(i)];
        const int32_t f1 = forward[static_cast<std::size_t>(i) + 1];
        return static_cast<int32_t>(f0 + (f1 - f0) * (p - i));
    }
    // Linear gain (256 = 1.0) of a non-linear gain (512 = 1.0).
    int32_t GainToLinear(int32_t g) const {
        const uint32_t i = static_cast<uint16_t>(g);
        return gain[i > static_cast<uint32_t>(kGainLimit) ? static_cast<std::size_t>(kGainLimit) : i];
    }
    // Forward of a level 0 .. kLevelCount - 1 read from a table (the same values).
    int32_t ForwardLevel(int32_t v) const { return forwardOfLevel[static_cast<std::size_t>(v)]; }
    static constexpr int32_t kLevelCount = 32768;
    bool IsReady() const { return !forward.empty() && !gain.empty() && !forwardOfLevel.empty(); }

    int32_t white = 4095;
    int32_t scale = 2048;
    float step = 1.0f / 512.0f;
    double inverseWhite = 1.0 / 4095.0;
    double positionPerUnit = 512.0 / 4095.0;
    std::vector<int32_t> forward;  // b x (i / 512)^(1/2.2)
    std::vector<int32_t> inverse;  // w x (i / 512)^2.2; built, not read
    std::vector<int32_t> gain;     // (i / 512)^2.2 x 256
    std::vector<int32_t> forwardOfLevel;  // Forward(v) for v = 0 .. 32767, for per-pixel use
};

// The HVK settings in force: from the user's settings (DeriveHVKParameter) or proposed by the
// analysis.
class HVKParameter {
public:
    HVKParameter() = default;
    HVKParameter(const HVKParameter&) = default;
    HVKParameter& operator=(const HVKParameter&) = default;
    virtual ~HVKParameter();

    double strength = 1.0;        // weight of the mid-tone point in the tone curve, 0..1
    double exposureOffset = 0.0;  // extra EV of the detail table
    double midPointFactor = 0.0;  // where the mid-tone EV lies between bright and dark
    int32_t knee1 = 2048;         // knee levels in 1/4096 of the curve white
    int32_t knee2 = 2048;
    int32_t knee3 = 4096;
    int32_t rampLength = 0;       // low table entries over which the gain fades in
    double rampFloor = 1.0;       // fraction of the gain kept at the start of the ramp
    int16_t divisorOffset = 0;    // added to the luminance in the stage's gain division
    double maximumGain = 8.0;     // 0 means unlimited
    double shoulderFactor = 1.0;  // bend above 0.2; 1.0 leaves the curve alone
    uint32_t userSet = 0;         // keeps the fixed-rule models from taking automatic values
};

// Indices of DeXGrids::statistics.
enum : int32_t {
    kHvkBrightMean = 0,
    kHvkThreshold = 1,
    kHvkDarkMean = 2,
    kHvkBrightEV = 3,
    kHvkThresholdEV = 4,
    kHvkDarkEV = 5,
    kHvkPointBright = 6,
    kHvkPointMid = 7,
    kHvkPointDark = 8,
    kHvkCurveA = 9,
    kHvkCurveB = 10,
    kHvkCurveC = 11,
    kHvkK2TimesA = 12,
    kHvkStrength = 13,
    kHvkExposureOffset = 14,
    kHvkMidPointFactor = 15,
    kHvkLargestCoarseEV = 16,
    kHvkStatisticCount = 17,
};

// Grid indices.
enum : int32_t {
    kHvkOffsetGrid = 0,
    kHvkAlignedGrid = 1,
    kHvkFilteredOffset = 2,
    kHvkFilteredAligned = 3,
    kHvkOffsetRange = 4,
    kHvkAlignedRange = 5,
};

struct DeXGrids {
    static constexpr int32_t kToneEntries = 256;
    static constexpr int32_t kWeightEntries = 2048;

    double statistics[kHvkStatisticCount] = {};
    QnPlanar grid[6];  // 0, 2, 4: offset geometry G x I; 1, 3, 5: aligned geometry D x F
    QnPlanar coarse;   // G / r x I / r
    std::vector<int16_t> baseTable;    // output levels
    std::vector<int16_t> detailTable;  // detail gains, 512 = 1.0
    std::vector<int32_t> weightTable;  // compression thresholds by local range
    int16_t weightScale = 8;
    int32_t indexScale = 32;  // 65536 / non-linear scale
    int16_t divisorOffset = 0;
    // Maximum gain x 256 and maximum gain^(1/gamma) x 512; -1 without a limit. Kept in 32 bits
    // and saturated at 65535 so a large gain from a file never wraps into a small limit.
    int32_t maxGainLimit = -1;
    int32_t maxGainLimitGamma = -1;
};

// Analysis state, grids and tables.
struct DeXState {
    bool analysed = false;
    bool tablesBuilt = false;
    bool fixedModel = false;
    bool modelRuleEnabled = true;
    int32_t activeArea[4] = {};
    int32_t cfaColours[4] = {};
    uint16_t channelLevels[4] = {};
    uint16_t rawGain = 0;
    int16_t channelGains[4] = {};
    int32_t whiteLevel = 4095;
    int32_t nonLinearScale = 2048;
    int16_t flashValue = 0;
    int32_t modelReference[5][4] = {};
    int32_t tableFactor = 8;
    int32_t maximumWeight = 0;
    int32_t coarseBlockSize = 0;
    int32_t iterations = 10;
    int32_t fineBlockSize = 0;
    bool curveMode = true;
    double exposureOffset = 0.0;
    int32_t knee1 = 2048;
    int32_t knee2 = 2048;
    int32_t knee3 = 4096;
    int32_t rampLength = 3;
    double rampFloor = 0.6;
    double maximumGain = 8.0;
    double shoulderFactor = 1.0;
    double gamma = 2.2;
    double curveWhite = 8191.0;
    double thresholdDivisor = 8.0;
    int32_t windowWidth = 9;
    int32_t windowHeight = 9;
    uint16_t blendTo3x3 = 76;
    uint16_t blendToWindow = 76;
    uint16_t brightOverride = 0xFFFF;
    uint16_t darkOverride = 0xFFFF;
    double weightDivisor = 8.0;
    double curveSlope = 0.5;
    double curveLowTuning = 0.25;
    double curveHighTuning = 0.25;
    int16_t windowKernel[15][15];
    // Grid geometry fixed by Allocate: B, C, G x I, D x F and the coarse ratio r.
    int32_t gridOffsetWidth = 0, gridOffsetHeight = 0;
    int32_t gridAlignedWidth = 0, gridAlignedHeight = 0;
    int32_t coarseRatio = 1;
    DeXGrids* grids = nullptr;        // owned
    NonLinearities* curves = nullptr;  // owned

    DeXState();
    DeXState(const DeXState&) = delete;
    DeXState& operator=(const DeXState&) = delete;
    ~DeXState();

    // The model reference level (element 10 of the reference groups).
    int32_t ModelReferenceLevel() const { return modelReference[2][2]; }
};

// The models that follow the fixed rule.
bool QnHvkIsFixedRuleModel(int32_t modelId);
// 2^exponent for a block-size tag; 0 for the automatic marker (an exponent whose power is not
// a positive 32-bit value).
int32_t QnHvkBlockPower(int32_t exponent);
// Automatic block sizes of an active width.
int32_t QnHvkAutoCoarseSize(int32_t width);
int32_t QnHvkAutoFineSize(int32_t width);
// The maximum gain the fixed-rule models get in automatic mode from the ISO speed.
double QnHvkIsoMaximumGain(int32_t isoSpeed);

// The HVK preparation object of the development parameter (its dexParam).
class QnParameter::QnDeXParam {
public:
    QnDeXParam() = default;
    QnDeXParam(const QnDeXParam&) = delete;
    QnDeXParam& operator=(const QnDeXParam&) = delete;
    virtual ~QnDeXParam();

    virtual bool IsEnabled() { return true; }
    virtual bool QueryEnabled() { return IsEnabled(); }
    virtual bool IsDisabled(int) { return !IsEnabled(); }
    // Sizes and allocates state, grids, tables and the automatic parameter from the record.
    // 3 when memory runs out, 6 for an active area without pixels; the previous state then
    // stays.
    virtual error Allocate(const Property* record);
    // Analyses the request's raw image with the record of its current look. Does nothing (0)
    // without enableHVK; 1 without image, pixel plane, state or record.
    virtual error Analyse(const QnDevelopRequest* request);
    // Remembers the four HVK settings and flags those that changed.
    virtual QnDeXParam& RecordSettings(const QnUserParameter& settings);
    // Puts parameter in force and builds the tables (the request gives enableHVK and the
    // record).
    virtual error Apply(const HVKParameter& parameter, const QnDevelopRequest* request);
    // Copies the record's HVK tuning into the state.
    virtual error LoadTuning(const Property* record);
    // Builds the gain limits, base, detail and weight tables and the range grids: 0, or -1 .. -5
    // for the step that failed.
    virtual error BuildTables();

    // The same steps over explicit inputs.
    error AnalyseRaw(const QnPlanar& raw, const Property& record);
    error ApplyWith(const HVKParameter& parameter, const Property& record, int32_t enableHVK);

    // The analysis steps (each over the state's grids). The block statistics and the window
    // filter share their rows out between `parts` threads (0: as many as the plane is worth on
    // this machine); the grids do not depend on how many.
    error BlockStatistics(const QnPlanar& raw, const Property& record, int32_t parts = 0);
    error CoarseMeans();
    error TwoClassStatistics();
    void ModelRule();
    error WindowFilter();
    // The window filter of one grid into target (of the same size); `vector` false runs the
    // plain form of every node.
    error FilterGrid(const QnPlanar& source, QnPlanar* target, int32_t threshold, int64_t kernelSum,
                     int32_t parts = 0, bool vector = kQnVectorBuild);

    // Ready for the stages: analysed and tables built.
    bool IsReady() const;

    HVKParameter* automatic = nullptr;  // owned
    DeXState* state = nullptr;          // owned
    int32_t activeArea[4] = {};
    int32_t fineBlockSize = 0;
    int32_t remembered[4] = {-1, -1, -1, -1};  // shoulder, ankle, shadow detail, enableHVK
    uint32_t changeFlags = 0;

private:
    error BuildToneTables();
    error BuildWeightTable();
    error BuildRangeGrids();
};

using QnDeXParam = QnParameter::QnDeXParam;

// The HVK parameter of the user's settings and the record (manual mode 2, automatic mode 1;
// other modes leave out alone). Nothing is done without a record. Returns out.
HVKParameter* QnDeriveHVKParameter(const QnUserParameter& settings, const Property* record, HVKParameter* out);

// The whole HVK preparation of a development parameter, for enableHVK not 0: Allocate with the
// record of the request's current look, Analyse, derive the parameter from the user's settings
// into hvk, Apply it. Returns the first failure (a negative table result becomes 3 when memory
// ran out, else 6) so the develop stops before any stage can run on partial grids.
error QnPrepareHvk(QnDeXParam* dex, HVKParameter* hvk, const QnDevelopRequest* request);

// The HVK preparation object of a development parameter, null when there is none (HVK off,
// or the parameter not built).
const QnDeXParam* QnGetDeXParam(const QnParameter* parameter);

}  // namespace vexo_quenor
