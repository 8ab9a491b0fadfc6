/*
 * Measures the local brightness of a raw plane on grids of small blocks and turns it, with the
 * record's calibration tags and the user's settings, into the parameters of a local tone
 * correction. QnPrepareHvk fixes the order: Allocate sizes the grids, Analyse measures and filters
 * them, QnDeriveHVKParameter translates the settings, and Apply writes the result into the shared
 * DeXState before the tables are built. Inside the analysis the coarse means are taken while the
 * fine grid is still linear; the fine grids then go to the non-linear scale, where the window
 * filter works. A separate HVKParameter keeps the analysed values, because Apply overwrites those
 * in the state.
 */
#include "quenor/stages/QnHvkParameter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnParallel.h"
#include "quenor/core/QnSimd.h"

namespace vexo_quenor {

namespace {

// LoadTuning casts the two override tags to 16 bits, so a tag of -1 also ends up equal to this
// marker, and WindowFilter then uses the measured means.
constexpr uint16_t kNoOverride = 0xFFFF;
// Raw samples below which the block statistics are not worth another thread.
constexpr int64_t kSamplesPerPart = int64_t{1} << 20;
// Grid rows below which the window filter is not worth another thread.
constexpr int32_t kGridRowsPerPart = 8;

// There is no range check: callers hold x and y to the plane themselves.
uint16_t Sample(const QnPlanar& plane, int32_t x, int32_t y) { return plane.Row(y)[x]; }
// Results saturate instead of wrapping: 70000 is stored as 65535 and a negative value as 0.
void Store(QnPlanar& plane, int32_t x, int32_t y, int64_t v) {
    plane.Row(y)[x] = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 0xFFFF));
}

// Rounds down for values that are not powers of two. For 16 the loop stops at n = 4, since 1 << 5
// is already larger; 1 and anything below it give 0.
int32_t Log2Of(int32_t powerOfTwo) {
    int32_t n = 0;
    while ((1 << (n + 1)) <= powerOfTwo) ++n;
    return n;
}

// The colour mode number of the user's settings selects the record. Null means that a link of the
// request is missing, which callers report as a missing object.
Property* RecordOf(const QnDevelopRequest* request) {
    if (request == nullptr || request->image == nullptr || request->userParameter == nullptr) return nullptr;
    return request->image->GetProperty(request->userParameter->ColorModeByNum);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// NonLinearities

NonLinearities::~NonLinearities() = default;

void NonLinearities::BuildGainTable() {
    // Position 512 stands for level 1.0 and a gain of 256 for a factor of 1.0. Position 256 gives
    // 0.5 to the power 2.2, about 0.2176, times 256, cut to 55.
    gain.assign(kGainSize, 0);
    for (int32_t i = 0; i < kGainSize; ++i)
        gain[static_cast<size_t>(i)] = static_cast<int32_t>(std::pow(i / 512.0, 2.2) * 256.0);
}

// Fills the tables for one white level and one non-linear scale. A failed allocation can leave
// part of the tables rebuilt, so the object must not be used after an error.
error NonLinearities::Setup(int32_t whiteLevel, int32_t nonLinearScale) {
    try {
        BuildGainTable();
        // A missing or negative white level becomes 4095, which also keeps the two divisions below
        // away from zero.
        white = whiteLevel > 0 ? whiteLevel : 4095;
        scale = nonLinearScale;
        inverseWhite = 1.0 / white;
        positionPerUnit = 512.0 / white;
        step = 1.0f / 512.0f;
        forward.assign(kTableSize, 0);
        inverse.assign(kTableSize, 0);
        for (int32_t i = 0; i < kTableSize; ++i) {
            const double level = i / 512.0;
            // The forward table goes from linear to non-linear levels and the inverse table back,
            // each cut to whole numbers. With scale 2048 and white 4095, entry 256 (level 0.5)
            // holds 1494 forward and 891 inverse.
            forward[static_cast<size_t>(i)] = static_cast<int32_t>(scale * std::pow(level, 1.0 / 2.2));
            inverse[static_cast<size_t>(i)] = static_cast<int32_t>(white * std::pow(level, 2.2));
        }
        // This cache of Forward is filled last, because Forward depends on the tables and factors
        // set above.
        forwardOfLevel.assign(kLevelCount, 0);
        for (int32_t v = 0; v < kLevelCount; ++v) forwardOfLevel[static_cast<size_t>(v)] = Forward(v);
    } catch (const std::bad_alloc&) {
        return kQnErrNoMemory;
    }
    return kQnOk;
}

HVKParameter::~HVKParameter() = default;

DeXState::DeXState() {
    // A weight of 256 counts as one. Fixed-rule models do not load a kernel, so these defaults
    // give them a plain average over the window.
    for (auto& row : windowKernel)
        for (auto& v : row) v = 256;
}

// The state owns both objects through plain pointers. Allocate relies on this to release them when
// it returns early with an error.
DeXState::~DeXState() {
    delete grids;
    delete curves;
}

// ---------------------------------------------------------------------------------------------
// Free helpers

bool QnHvkIsFixedRuleModel(int32_t modelId) {
    // These models take their knees and strength from ModelRule and a table of reference levels;
    // the others read their tuning from the calibration tags in LoadTuning.
    switch (modelId) {
    case 0: case 1: case 2: case 256: case 258: case 259: case 260: case 261:
        return true;
    default:
        return false;
    }
}

int32_t QnHvkBlockPower(int32_t exponent) {
    // The file marks "automatic" with 31, whose power does not fit a positive 32-bit value;
    // every larger exponent is treated the same way.
    if (exponent < 0 || exponent >= 31) return 0;
    // An exponent of 4 gives 16. The 0 returned above tells Allocate to pick a size from the image
    // width instead.
    return int32_t{1} << exponent;
}

int32_t QnHvkAutoCoarseSize(int32_t width) {
    // The block is a power of two of about a sixteenth of the width, from 2 to 128. A width of
    // 1000 gives log2 = 9.97, less 4 is 5.97, floored to 5, so 32; a width of 4000 gives 128.
    const double e = std::floor(std::max(1.0, std::log2(std::max(width, 1)) - 4.0));
    return std::min(128, static_cast<int32_t>(std::lround(std::pow(2.0, std::min(e, 20.0)))));
}

int32_t QnHvkAutoFineSize(int32_t width) {
    // The same rule with three steps less, so a fine block is an eighth of the automatic coarse
    // one until a limit is met: width 1000 gives 2 to the power 2 = 4, width 4000 gives 16.
    const double e = std::floor(std::max(1.0, std::log2(std::max(width, 1)) - 7.0));
    return std::min(16, static_cast<int32_t>(std::lround(std::pow(2.0, std::min(e, 20.0)))));
}

double QnHvkIsoMaximumGain(int32_t iso) {
    // The limit falls linearly between the stops 200, 400, 800 and 1600, where the pieces meet at
    // 8, 4, 2 and 1. ISO 300 gives 8 - 4 x 100 / 200 = 6. Values below 200, zero included, get 8.
    if (iso < 200) return 8.0;
    if (iso < 400) return 8.0 - 4.0 * (iso - 200) / 200.0;
    if (iso < 800) return 4.0 - 2.0 * (iso - 400) / 400.0;
    if (iso < 1600) return 2.0 - 1.0 * (iso - 800) / 800.0;
    return 1.0;
}

// ---------------------------------------------------------------------------------------------
// QnDeXParam

QnParameter::QnDeXParam::~QnDeXParam() {
    // Both are owned here. Allocate deletes the old pair when it installs a new one.
    delete state;
    delete automatic;
}

bool QnParameter::QnDeXParam::IsReady() const {
    // Asks for both halves of the preparation: the analysis, which also sets fineBlockSize, and
    // the table build started by Apply.
    return state != nullptr && state->analysed && state->tablesBuilt && state->grids != nullptr &&
           state->curves != nullptr && state->curves->IsReady() && fineBlockSize > 0;
}

// Sizes the grids from the active area and the block-size tags. The new state holds no tuning and
// no measurements yet, so Analyse has to follow before it is of use.
error QnParameter::QnDeXParam::Allocate(const Property* record) {
    if (record == nullptr) return kQnErrMissingObject;
    // The active area's right and bottom are exclusive, as everywhere else in the engine (the
    // fixed areas of the early models are 3264 x 2448 and 3888 x 2592 that way). Counting them
    // in would add a grid column and row that no sample reaches, and the statistics would then
    // refuse every image whose width is a multiple of the block size.
    const int32_t W = record->activeArea[2] - record->activeArea[0];
    const int32_t H = record->activeArea[3] - record->activeArea[1];
    if (W <= 0 || H <= 0) return kQnErrBadArgument;

    // Both block sizes are powers of two, since BlockStatistics finds a block by shifting. The
    // coarse size is capped at 128 and the fine one at 16, the tallest block the row table there
    // can hold.
    const QnHvkCalibration& t = record->hvkCalibration;
    int32_t C = QnHvkBlockPower(t.t7908);
    if (C <= 0) C = QnHvkAutoCoarseSize(W);
    C = std::min(C, 128);
    int32_t B = QnHvkBlockPower(t.t78FB);
    if (B <= 0) B = QnHvkAutoFineSize(W);
    B = std::min(B, 16);

    // The offset grid starts half a block before the active area, so its node n is centred on
    // column n x B; the aligned grid starts at the edge. Both sizes round up: W = 3264 and B = 16
    // give G = (3264 + 8 + 15) / 16 = 205 and D = 204.
    const int32_t half = B / 2;
    const int32_t G = (W + half + B - 1) / B;
    const int32_t I = (H + half + B - 1) / B;
    const int32_t D = (W + B - 1) / B;
    const int32_t F = (H + B - 1) / B;
    // A coarse block never smaller than a fine one, and never larger than the grid, so the
    // coarse plane always has a cell to average (r = 0 would divide by zero).
    const int32_t r = std::max(1, std::min({C / B, G, I}));

    try {
        auto newState = std::make_unique<DeXState>();
        // The raw pointers go straight into newState, whose destructor frees them if a later step
        // throws or returns.
        newState->curves = new NonLinearities();
        newState->grids = new DeXGrids();
        DeXGrids& grids = *newState->grids;
        // Even grids get the offset size and odd ones the aligned size. FilterGrid refuses planes
        // of different sizes, so a filtered grid must have the same parity as its source wherever
        // the two sizes differ.
        for (int32_t g = 0; g < 6; ++g) {
            const bool offset = (g % 2) == 0;
            const error code = grids.grid[g].Allocate(offset ? G : D, offset ? I : F);
            if (code != kQnOk) return code;
        }
        // The division rounds down, so each coarse cell has a full square of fine nodes below it.
        // With G = 205 and r = 8 there are 25 cells across, and the last 5 nodes do not enter the
        // coarse plane.
        const error code = grids.coarse.Allocate(G / r, I / r);
        if (code != kQnOk) return code;
        grids.baseTable.assign(DeXGrids::kToneEntries, 0);
        grids.detailTable.assign(DeXGrids::kToneEntries, 0);
        grids.weightTable.assign(DeXGrids::kWeightEntries, 0);
        auto newAutomatic = std::make_unique<HVKParameter>();

        newState->fineBlockSize = B;
        newState->coarseBlockSize = C;
        newState->gridOffsetWidth = G;
        newState->gridOffsetHeight = I;
        newState->gridAlignedWidth = D;
        newState->gridAlignedHeight = F;
        newState->coarseRatio = r;

        // The old pair is dropped after everything that can fail has succeeded, so an error leaves
        // the earlier state in place.
        delete state;
        delete automatic;
        state = newState.release();
        automatic = newAutomatic.release();
    } catch (const std::bad_alloc&) {
        return kQnErrNoMemory;
    }
    return kQnOk;
}

// Converts the tags of one record into the working units of the state. AnalyseRaw calls it for
// models without a fixed rule, before the curves are set up, because the white level comes from
// here.
error QnParameter::QnDeXParam::LoadTuning(const Property* record) {
    if (record == nullptr || state == nullptr) return kQnErrMissingObject;
    const QnHvkCalibration& t = record->hvkCalibration;
    DeXState& s = *state;
    s.whiteLevel = t.t78F8;
    s.maximumWeight = t.t78FA;
    // The block sizes stay as Allocate sized the grids from the same tags.
    if (t.t78EF == 2) {
        // t78EF chooses between two sets of knees. Any other value leaves the knees as they stand.
        s.knee1 = t.t7916;
        s.knee2 = t.t7917;
        s.knee3 = t.t7918;
    } else if (t.t78EF == 1) {
        s.knee1 = t.t7913;
        s.knee2 = t.t7914;
        s.knee3 = t.t7915;
    }
    s.rampLength = t.t791B;
    // The tags are fixed-point numbers with different units: here 128 means 1.0, for the maximum
    // gain 64 does, so a tag of 512 allows a gain of 8.
    s.rampFloor = t.t791C / 128.0;
    s.maximumGain = t.t791A / 64.0;
    s.curveWhite = t.t78F9;
    s.thresholdDivisor = t.t78FE / 256.0;
    // The kernel holds 15 x 15 entries and its quadrant 8 x 8 bytes.
    s.windowWidth = std::clamp<int32_t>(t.t78FC[0], 1, 15);
    s.windowHeight = std::clamp<int32_t>(t.t78FC[1], 1, 15);
    // Doubling brings the tag to the scale of the filter, where 256 is a full blend: a tag of 128
    // moves the level all the way, a tag of 64 half way.
    s.blendTo3x3 = static_cast<uint16_t>(t.t7901 * 2);
    s.blendToWindow = static_cast<uint16_t>(t.t7902 * 2);
    s.brightOverride = static_cast<uint16_t>(t.t791E);
    s.darkOverride = static_cast<uint16_t>(t.t791F);
    s.weightDivisor = t.t7903 / 256.0;
    s.curveSlope = t.t7910 / 32768.0;
    s.curveLowTuning = t.t7911 / 32768.0;
    s.curveHighTuning = t.t7912 / 32768.0;
    const int32_t w = s.windowWidth, h = s.windowHeight;
    // The tag stores one quadrant, including the middle row and column, and the rest is mirrored.
    // For a width of 5, qw is 3 and columns 0 to 4 read quadrant columns 0, 1, 2, 1, 0.
    const int32_t qw = (w + 1) / 2, qh = (h + 1) / 2;
    for (int32_t y = 0; y < h; ++y) {
        const int32_t qy = y < qh ? y : h - 1 - y;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t qx = x < qw ? x : w - 1 - x;
            // Quadrant rows are packed qw entries apart, not at a fixed stride of 8. Doubling
            // makes a stored 128 the unit weight of 256.
            s.windowKernel[y][x] = static_cast<int16_t>(t.t78FD[qy * qw + qx] * 2);
        }
    }
    return kQnOk;
}

// Finds the raw plane and the record and hands them to AnalyseRaw. With the correction switched
// off it succeeds without measuring anything, even when there is no image.
error QnParameter::QnDeXParam::Analyse(const QnDevelopRequest* request) {
    if (request == nullptr || request->userParameter == nullptr) return kQnErrMissingObject;
    if (request->userParameter->enableHVK == 0) return kQnOk;
    if (request->image == nullptr) return kQnErrMissingObject;
    QnPlanar* raw = request->image->GetPixelPlane();
    Property* record = RecordOf(request);
    if (raw == nullptr || record == nullptr) return kQnErrMissingObject;
    return AnalyseRaw(*raw, *record);
}

// Runs the whole analysis on one raw plane. It needs a completed Allocate for the same record,
// because the grids were sized from that record's active area.
error QnParameter::QnDeXParam::AnalyseRaw(const QnPlanar& raw, const Property& record) {
    if (state == nullptr || state->grids == nullptr || state->curves == nullptr || automatic == nullptr)
        return kQnErrMissingObject;
    if (raw.buffer == nullptr) return kQnErrNoSource;
    DeXState& s = *state;
    DeXGrids& grids = *s.grids;

    // Starting values for all models. LoadTuning then replaces the white level for models without
    // a fixed rule, while the non-linear scale stays at 2048.
    s.whiteLevel = 4095;
    s.nonLinearScale = 2048;
    s.tableFactor = 8;
    if (QnHvkIsFixedRuleModel(record.modelId)) {
        s.fixedModel = true;
        s.modelRuleEnabled = true;
        // Twenty values fill five rows of four reference levels, from which ModelReferenceLevel
        // gets its answer.
        for (int32_t i = 0; i < 20; ++i) s.modelReference[i / 4][i % 4] = record.hvkCalibration.t78E1[i];
    } else {
        s.fixedModel = false;
        s.modelRuleEnabled = false;
        LoadTuning(&record);
    }
    for (int32_t i = 0; i < 4; ++i) {
        s.activeArea[i] = record.activeArea[i];
        activeArea[i] = record.activeArea[i];
        s.cfaColours[i] = record.cfaPattern[i];
        s.channelLevels[i] = record.channelLevels[i];
        // Dividing by 4 turns a white balance level of 1024 into 256, which BlockStatistics treats
        // as a gain of one when it shifts by 8.
        s.channelGains[i] = static_cast<int16_t>(record.wbLevelsPrimary[i] / 4);
    }
    s.rawGain = record.rawGain;
    s.flashValue = record.flashFired;

    // The analysis.
    if (s.curves->Setup(s.whiteLevel, s.nonLinearScale) != kQnOk) return kQnErrNoMemory;
    // The grids are measured once per state. A repeated call keeps them and refreshes the tuning,
    // the tag overrides and the automatic parameters around them.
    if (!s.analysed) {
        // Grids left partly written would steer every later tile, so an image whose blocks
        // cannot all be measured fails here.
        if (BlockStatistics(raw, record) != kQnOk) return kQnErrBadArgument;
        // The order matters. CoarseMeans needs the fine grid still in linear levels,
        // TwoClassStatistics needs the coarse plane, and ModelRule needs the EVs found there.
        error code = CoarseMeans();
        if (code == kQnOk) code = TwoClassStatistics();
        // The two statistics steps have codes of their own, -1 for a missing object and -2 for a
        // failed allocation; they are translated here so that they do not reach the caller.
        if (code == -1) return kQnErrMissingObject;
        if (code == -2) return kQnErrNoMemory;
        if (code != kQnOk) return kQnErrBadArgument;
        ModelRule();
        // Both measured grids are converted in place. Before CoarseMeans this would apply the
        // curve twice to the coarse plane; after WindowFilter the threshold, which is taken from
        // non-linear means, would be compared with linear levels.
        for (int32_t g = kHvkOffsetGrid; g <= kHvkAlignedGrid; ++g) {
            QnPlanar& plane = grids.grid[g];
            for (int32_t y = 0; y < plane.height; ++y) {
                uint16_t* row = plane.Row(y);
                for (int32_t x = 0; x < plane.width; ++x) Store(plane, x, y, s.curves->Forward(row[x]));
            }
        }
        code = WindowFilter();
        if (code != kQnOk) return code;
    }
    // A 16-bit fixed-point reciprocal of the scale: 65536 / 2048 = 32. A scale of zero gives 0
    // rather than a division by zero.
    grids.indexScale = s.nonLinearScale > 0 ? 65536 / s.nonLinearScale : 0;
    s.analysed = true;

    fineBlockSize = s.fineBlockSize;

    // Tags that are present replace the measured statistics, in units of 1/1024; 0x7FFF or 0xFFFF
    // marks an absent one. This comes after the window filter, so a mean replaced here does not
    // change the filter's threshold, which has its own override tags.
    const QnHvkCalibration& t = record.hvkCalibration;
    double* st = grids.statistics;
    if (t.t7909 != 0x7FFF) st[kHvkStrength] = t.t7909 / 1024.0;
    if (t.t790A != 0x7FFF) st[kHvkDarkEV] = t.t790A / 1024.0;
    if (t.t790B != 0x7FFF) st[kHvkBrightEV] = t.t790B / 1024.0;
    if (static_cast<uint16_t>(t.t790D) != 0xFFFF) st[kHvkDarkMean] = t.t790D / 1024.0;
    if (static_cast<uint16_t>(t.t790F) != 0xFFFF) st[kHvkThreshold] = t.t790F / 1024.0;
    if (static_cast<uint16_t>(t.t790E) != 0xFFFF) st[kHvkBrightMean] = t.t790E / 1024.0;

    // A copy of what the analysis found. ApplyWith overwrites the same values in the state and
    // needs this copy to bring them back for fixed-rule models.
    HVKParameter& q = *automatic;
    q.strength = st[kHvkStrength];
    q.exposureOffset = st[kHvkExposureOffset];
    q.midPointFactor = st[kHvkMidPointFactor];
    q.knee1 = s.knee1;
    q.knee2 = s.knee2;
    q.knee3 = s.knee3;
    q.rampLength = s.rampLength;
    q.rampFloor = s.rampFloor;
    q.maximumGain = s.maximumGain;
    q.shoulderFactor = s.shoulderFactor;
    q.divisorOffset = grids.divisorOffset;
    return kQnOk;
}

// Gives every node of both measured grids one linear brightness: the mean of each filter position,
// less black, gained, weighted and combined. It returns 1 on failure; a parts value of 0 or less
// lets the image size decide the number of threads.
error QnParameter::QnDeXParam::BlockStatistics(const QnPlanar& raw, const Property& record, int32_t parts) {
    if (state == nullptr || state->grids == nullptr) return 1;
    DeXState& s = *state;
    DeXGrids& grids = *s.grids;
    const QnHvkCalibration& t = record.hvkCalibration;
    const int32_t B = s.fineBlockSize;
    // A taller block would overrun the table of 16 row pointers below.
    if (B <= 0 || B > 16) return 1;
    const int32_t shiftBits = Log2Of(B);
    // The share, out of 128, that the strongest channel has in a node. The cap keeps the remaining
    // share, 128 - m, from going negative.
    const int32_t m = std::min<int32_t>(t.t78FA, 128);
    uint32_t weights[4];
    uint32_t S = 0;
    for (int32_t k = 0; k < 4; ++k) S += t.t78F7[k];
    if (S == 0) return 1;
    // The weights are scaled to a total of 128: four equal tags give 32 each. Division rounds
    // down, so the total can fall a little short: 1, 1, 1, 0 gives 42 + 42 + 42 = 126.
    for (int32_t k = 0; k < 4; ++k) weights[k] = (t.t78F7[k] * 128u) / S;

    const int32_t left = s.activeArea[0], top = s.activeArea[1];
    const int32_t span = int32_t{1} << shiftBits;
    for (int32_t g = kHvkOffsetGrid; g <= kHvkAlignedGrid; ++g) {
        QnPlanar& grid = grids.grid[g];
        // Half a block to the left and up, the same shift with which Allocate sized the offset
        // grid.
        const int32_t shift = g == kHvkOffsetGrid ? B / 2 : 0;
        const int32_t cols = grid.width, rows = grid.height;
        // Columns of the plane that fall on the grid.
        const int32_t xFirst = std::max(0, left - shift);
        // The measured columns end at the plane or at the last grid block, whichever comes first.
        // The sum is done in 64 bits, and the next line keeps the end from falling before the
        // start, which would make the span negative.
        const int64_t xEnd64 = std::min<int64_t>(raw.width, int64_t{left} - shift + int64_t{cols} * B);
        const int32_t xEnd = static_cast<int32_t>(std::max<int64_t>(xEnd64, xFirst));
        // One block row at a time: its plane rows are added up column by column, even and odd
        // rows apart; each block then sums its columns of either parity into the sums of its
        // four filter positions, which are measured at once. The block rows are shared out
        // between parts, each with its own scratch rows, so nothing larger than a block row is
        // ever allocated and integer sums do not depend on who adds them or in which order.
        const size_t span64 = static_cast<size_t>(xEnd - xFirst);
        // Measures the nodes of block row j. The caller lends the scratch space: two rows of
        // column sums, then four sums and four counts per node. False means that some node had no
        // sample at all.
        auto blockRow = [&](int32_t j, uint32_t* columns, uint32_t* sums, uint32_t* counts) -> bool {
            std::fill(sums, sums + static_cast<size_t>(cols) * 4, 0u);
            std::fill(counts, counts + static_cast<size_t>(cols) * 4, 0u);
            // Block rows can reach past the plane's edges, so their range is cut to it. A row that
            // lies wholly outside leaves its nodes empty and makes the measurement fail.
            const int64_t yFirst = std::max<int64_t>(0, int64_t{top} - shift + int64_t{j} * B);
            const int64_t yEnd = std::min<int64_t>(raw.height, int64_t{top} - shift + (int64_t{j} + 1) * B);
            // The block row's plane rows by parity (of the plane row: the filter position's row);
            // blocks are at most 16 rows high.
            const uint16_t* rowsAt[2][16];
            uint32_t rowsOf[2] = {0, 0};
            for (int64_t y = yFirst; y < yEnd; ++y)
                rowsAt[y & 1][rowsOf[y & 1]++] = raw.Row(static_cast<int32_t>(y)) + xFirst;
            for (int32_t parity = 0; parity < 2; ++parity) {
                uint32_t* column = columns + static_cast<size_t>(parity) * span64;
                const uint16_t* const* rowOf = rowsAt[parity];
                const uint32_t n = rowsOf[parity];
                size_t i = 0;
#if QN_SIMD_SSE2
                // Eight columns at a time, summed down the rows in registers.
                for (; i + 8 <= span64; i += 8) {
                    // Samples are widened to 32 bits before adding: eight rows of one parity can
                    // reach 8 x 65535 = 524280.
                    __m128i low = simd::Zero(), high = simd::Zero();
                    for (uint32_t r = 0; r < n; ++r) {
                        const __m128i v = simd::Load(rowOf[r] + i);
                        low = _mm_add_epi32(low, simd::Lo32(v));
                        high = _mm_add_epi32(high, simd::Hi32(v));
                    }
                    simd::Store(column + i, low);
                    simd::Store(column + i + 4, high);
                }
#endif
                for (; i < span64; ++i) {
                    uint32_t sum = 0;
                    for (uint32_t r = 0; r < n; ++r) sum += rowOf[r][i];
                    column[i] = sum;
                }
            }
            for (int32_t x = xFirst; x < xEnd;) {
                // The position relative to the grid's own origin. With left = 0, a shift of 8 and
                // 16-column blocks, x = 0 gives rx = 8, so the first run ends at x = 8 and block 0
                // has just 8 columns; the next run starts at rx = 16, in block 1.
                const int32_t rx = x - left + shift;
                const int32_t end =
                    static_cast<int32_t>(std::min<int64_t>(xEnd, int64_t{x} + span - (rx & (span - 1))));
                const size_t at = static_cast<size_t>(rx >> shiftBits) * 4;
                const uint32_t total = static_cast<uint32_t>(end - x);
                // Columns x, x + 2, .. and x + 1, x + 3, ..
                const uint32_t ofParity[2] = {(total + 1) / 2, total / 2};
                for (int32_t row = 0; row < 2; ++row) {
                    const uint32_t* column = columns + static_cast<size_t>(row) * span64 + (x - xFirst);
                    uint32_t sum[2] = {0, 0};
                    int32_t i = 0;
                    for (; i + 1 < end - x; i += 2) {
                        sum[0] += column[i];
                        sum[1] += column[i + 1];
                    }
                    if (i < end - x) sum[0] += column[i];
                    for (int32_t k = 0; k < 2; ++k) {
                        // The filter position comes from the row and column parity in the plane,
                        // not in the block. A run that starts at x = 7 thus puts its first column
                        // at an odd position and the colours stay in phase.
                        const size_t entry = at + static_cast<size_t>(2 * row + ((x + k) & 1));
                        sums[entry] += sum[k];
                        counts[entry] += rowsOf[row] * ofParity[k];
                    }
                }
                x = end;
            }
            for (int32_t i = 0; i < cols; ++i) {
                const size_t at = static_cast<size_t>(i) * 4;
                // A node at the far edge of the active area may cover a single row or column,
                // and so hold only two (or one) of the four filter positions. It is measured
                // from the positions it has, their weights scaled up to the whole: refusing it
                // would leave every picture of such a size undevelopable.
                int64_t gained[4] = {0, 0, 0, 0};
                int64_t v[4] = {0, 0, 0, 0};
                int32_t present = 0;
                uint32_t presentWeight = 0;
                for (int32_t k = 0; k < 4; ++k) {
                    if (counts[at + k] == 0) continue;
                    // An absent position was skipped above, so the count is not zero here.
                    const int64_t mean = sums[at + k] / counts[at + k];
                    // A channel whose block mean lies below its black level holds no light; read
                    // as negative light it would cancel the other channels, and a block of strong
                    // single-colour light would read as black and get the largest gain.
                    const int64_t e = std::clamp<int64_t>(((mean - s.channelLevels[k]) * s.rawGain) >> 9, 0, 32767);
                    // Gain and weight are fixed point, 256 and 128 being one. A light value of
                    // 1024 with gain 256 and weight 32 gives gained = 1024 and v = 256.
                    gained[k] = (s.channelGains[k] * e) >> 8;
                    v[k] = (weights[k] * gained[k]) >> 7;
                    ++present;
                    presentWeight += weights[k];
                }
                // A node without samples has no brightness that could be stored, so the whole
                // measurement stops.
                if (present == 0) return false;
                const int64_t highest = std::max({v[0], v[1], v[2], v[3]});
                int64_t sum = v[0] + v[1] + v[2] + v[3];
                if (present < 4) {
                    if (presentWeight > 0) {
                        // With two positions of weight 32 present and 256 from each, the sum 512
                        // becomes 512 x 128 / 64 = 1024, the value that four such positions would
                        // give.
                        sum = sum * 128 / presentWeight;
                    } else {
                        // Only positions the calibration gives no weight: equal shares.
                        sum = (gained[0] + gained[1] + gained[2] + gained[3]) / present;
                    }
                }
                // A blend of the weighted sum and four times the strongest channel. In a neutral
                // block both are equal: 256 x 4 and 1024 give 1024 for any m. In a strongly
                // coloured block the second is higher, so a larger m makes the node brighter.
                const int64_t node = (highest * m * 4 + sum * (128 - m)) >> 7;
                Store(grid, i, j, std::max<int64_t>(node, 0));
            }
            return true;
        };
        // A requested number of parts is limited to the number of block rows. Otherwise there is
        // one part per 2^20 samples, so 4000 x 3000 asks for 11, again within the limits of the
        // rows and the threads available.
        const int32_t useParts =
            parts > 0 ? std::min(parts, std::max(rows, 1))
                      : static_cast<int32_t>(std::clamp<int64_t>(int64_t{raw.width} * raw.height / kSamplesPerPart, 1,
                                                                 std::min(QnParallelParts(), std::max(rows, 1))));
        // Shared by all parts. Once one part meets an empty node, the others stop before their
        // next block row, and the result is read after the run.
        std::atomic<bool> measured{true};
        QnRunParts(useParts, [&](int32_t part) {
            int64_t first = 0, end = 0;
            QnPartRange(rows, useParts, part, &first, &end);
            // One allocation per part holds both column rows, the sums and the counts, so parts do
            // not write into each other's space.
            std::vector<uint32_t> scratch(2 * span64 + static_cast<size_t>(cols) * 8);
            uint32_t* const sums = scratch.data() + 2 * span64;
            for (int64_t j = first; j < end && measured.load(std::memory_order_relaxed); ++j) {
                if (!blockRow(static_cast<int32_t>(j), scratch.data(), sums, sums + static_cast<size_t>(cols) * 4))
                    measured.store(false);
            }
        });
        if (!measured.load()) return 1;
    }
    return kQnOk;
}

// Averages squares of coarseRatio x coarseRatio fine nodes into one coarse cell. Allocate divided
// the grid size by the same ratio, so the squares stay inside the fine grid.
error QnParameter::QnDeXParam::CoarseMeans() {
    if (state == nullptr || state->grids == nullptr || state->curves == nullptr) return -1;
    DeXState& s = *state;
    const QnPlanar& fine = s.grids->grid[kHvkOffsetGrid];
    QnPlanar& coarse = s.grids->coarse;
    if (fine.buffer == nullptr || coarse.buffer == nullptr) return -1;
    const int32_t a = s.coarseRatio;
    for (int32_t ci = 0; ci < coarse.height; ++ci) {
        for (int32_t cj = 0; cj < coarse.width; ++cj) {
            int64_t sum = 0;
            for (int32_t i = ci * a; i < ci * a + a; ++i)
                for (int32_t j = cj * a; j < cj * a + a; ++j) sum += Sample(fine, j, i);
            // The mean is taken in linear levels and then converted. Averaging converted values
            // would give a different, generally darker result.
            Store(coarse, cj, ci, s.curves->Forward(static_cast<int32_t>(sum / (int64_t{a} * a))));
        }
    }
    return kQnOk;
}

// Smooths the coarse plane, splits its cells into a bright and a dark class and stores their means
// and the threshold between them, together with the matching EVs. The means stay in non-linear
// levels.
error QnParameter::QnDeXParam::TwoClassStatistics() {
    if (state == nullptr || state->grids == nullptr) return -1;
    DeXState& s = *state;
    const QnPlanar& coarse = s.grids->coarse;
    if (coarse.buffer == nullptr || coarse.width <= 0 || coarse.height <= 0) return -1;
    const int32_t w = coarse.width, h = coarse.height;
    std::vector<double> values, pass;
    try {
        values.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
        // The second buffer lets each direction read unchanged neighbours while it writes its
        // results; smoothing in place would feed new values into the next cell.
        pass.resize(values.size());
    } catch (const std::bad_alloc&) {
        return -2;
    }
    auto at = [w](int32_t x, int32_t y) { return static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x); };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) values[at(x, y)] = Sample(coarse, x, y);
    // (1, 2, 1) / 4 across, then down; each end is the mean of itself and its neighbour.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // With neighbours of 100 on both sides, a cell of 200 becomes (100 + 400 + 100) / 4 =
            // 150. A plane one cell wide has no neighbours and is copied.
            const double c = values[at(x, y)];
            if (w == 1) pass[at(x, y)] = c;
            else if (x == 0) pass[at(x, y)] = (c + values[at(1, y)]) / 2;
            else if (x == w - 1) pass[at(x, y)] = (c + values[at(x - 1, y)]) / 2;
            else pass[at(x, y)] = (values[at(x - 1, y)] + 2 * c + values[at(x + 1, y)]) / 4;
        }
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double c = pass[at(x, y)];
            if (h == 1) values[at(x, y)] = c;
            else if (y == 0) values[at(x, y)] = (c + pass[at(x, 1)]) / 2;
            else if (y == h - 1) values[at(x, y)] = (c + pass[at(x, y - 1)]) / 2;
            else values[at(x, y)] = (pass[at(x, y - 1)] + 2 * c + pass[at(x, y + 1)]) / 4;
        }

    double largest = values[0], total = 0;
    for (double v : values) {
        largest = std::max(largest, v);
        total += v;
    }
    // The overall mean is the first threshold. Each round splits the cells at it and moves it half
    // way between the class means: for 100, 100, 100, 900 it starts at 300, the classes average
    // 100 and 900, and it moves to 500, where it stays.
    double d = total / static_cast<double>(values.size());
    double brightMean = d, darkMean = d;
    for (int32_t round = 0; round < s.iterations; ++round) {
        double bSum = 0, dSum = 0;
        size_t bCount = 0, dCount = 0;
        for (double v : values) {
            if (v >= d) {
                bSum += v;
                ++bCount;
            } else {
                dSum += v;
                ++dCount;
            }
        }
        // An empty class sits on the threshold, so flat pictures keep finite statistics.
        brightMean = bCount ? bSum / static_cast<double>(bCount) : d;
        darkMean = dCount ? dSum / static_cast<double>(dCount) : d;
        d = (brightMean + darkMean) / 2;
    }
    const double S = s.nonLinearScale;
    // A black level would give an infinite EV; one non-linear step is the darkest level.
    auto ev = [S](double x) { return std::log2(std::pow(S / (2 * std::max(x, 1.0)), 2.2)); };
    double* st = s.grids->statistics;
    st[kHvkBrightMean] = brightMean;
    st[kHvkThreshold] = d;
    st[kHvkDarkMean] = darkMean;
    st[kHvkBrightEV] = ev(brightMean);
    st[kHvkThresholdEV] = ev(d);
    st[kHvkDarkEV] = ev(darkMean);
    // This value is measured from the full scale instead of half of it, so a cell at the full
    // scale has 0 EV.
    st[kHvkLargestCoarseEV] = std::log2(std::pow(S / std::max(largest, 1.0), 2.2));
    return kQnOk;
}

// Chooses knees and strength for fixed-rule models and re-bases the EVs on the bright class. It
// relies on the statistics being in place and does nothing when the rule is off.
void QnParameter::QnDeXParam::ModelRule() {
    if (state == nullptr || state->grids == nullptr || !state->modelRuleEnabled) return;
    DeXState& s = *state;
    double* st = s.grids->statistics;
    const int32_t R = s.fixedModel ? s.ModelReferenceLevel() : 32767;
    const bool flash = (s.flashValue & 1) != 0;
    double strength = 1.0;
    if (R >= 35411) {
        s.knee1 = 3072;
        // The knee falls as the reference level rises: 36000 gives 2390 x 0.3262 + 2100, cut to
        // 2879, and from 38390 upward it rests at 2100.
        s.knee2 = std::clamp(static_cast<int32_t>((38390 - R) * 0.32617449664429530 + 2100), 2100, 3072);
        s.knee3 = 4096;
    } else if (R >= 35331) {
        s.knee1 = 2048;
        s.knee2 = 2048;
        s.knee3 = 4096;
    } else if (flash) {
        // With the flash bit set, the first knee climbs with the reference level: 32000 gives 2370
        // x 0.1882 + 975, cut to 1421. The limits 975 and 2048 hold outside the sloped range.
        s.knee1 = std::clamp(static_cast<int32_t>((R - 29630) * 0.18824561403508772 + 975), 975, 2048);
        s.knee2 = 2048;
        s.knee3 = 4096;
    } else {
        // The bright class has the smaller EV, so the difference is zero or negative and the
        // strength drops as contrast grows: a gap of 4 EV gives 0.9051 - 0.2052 = 0.6999. The
        // knees are left alone in this branch.
        strength = std::clamp((st[kHvkBrightEV] - st[kHvkDarkEV]) * 0.0513 + 0.9051, 0.5, 1.0);
    }
    // The bright EV is saved first because it is the new zero for the other two and is then
    // overwritten itself.
    const double bright = st[kHvkBrightEV];
    st[kHvkThresholdEV] -= bright;
    st[kHvkDarkEV] -= bright;
    st[kHvkBrightEV] = 0;
    st[kHvkStrength] = strength;
    st[kHvkExposureOffset] = s.exposureOffset;
    // The place of the threshold between bright (0) and dark (1): EVs of 2 and 4 give 0.5. A flat
    // picture has a dark EV of 0 and gets 0 here.
    st[kHvkMidPointFactor] = st[kHvkDarkEV] != 0 ? st[kHvkThresholdEV] / st[kHvkDarkEV] : 0;
}

namespace {

// What the window filter keeps fixed over a grid.
struct WindowFilterRule {
    int32_t w, h;  // window width and height, 1 to 15
    // A blend of 256 goes the whole way.
    int64_t blend3, blendWindow;
    // Compared with differences of levels times 256, so a threshold of 256 spans one level.
    int32_t threshold;
    int64_t kernelSum;
    const QnPlanar* source;
    // The source rows a node row reads: its window's rows and the three around it, each held
    // to the grid.
    void Rows(int32_t y, const uint16_t** window, const uint16_t** near) const {
        // Rows beyond the grid repeat its first or last row. A window of even height reaches one
        // row further down than up: a height of 4 covers y - 1 to y + 2.
        const int32_t last = source->height - 1;
        for (int32_t dy = 0; dy < h; ++dy) window[dy] = source->Row(std::clamp(y - (h - 1) / 2 + dy, 0, last));
        for (int32_t dy = 0; dy < 3; ++dy) near[dy] = source->Row(std::clamp(y - 1 + dy, 0, last));
    }
    // The level a node is pulled to: its own, blended toward the mean of the 3 x 3 nodes around
    // it and that toward the window's mean (all times 256).
    int64_t Target(int64_t c, int64_t sum, int64_t sum3) const {
        // With c = 100, a 3 x 3 mean of 200, blend3 = 128 and blendWindow = 0, the result is 25600
        // + 128 x 25600 / 256 = 38400, which is level 150. The scale of 256 keeps fractions that
        // whole levels would lose.
        const int64_t mean256 = sum * 256 / (int64_t{w} * h);
        const int64_t mean3 = sum3 * 256 / 9;
        return c * 256 + ((blend3 * ((mean3 + ((blendWindow * (mean256 - mean3)) >> 8)) - c * 256)) >> 8);
    }
    // Node x of a row, its columns held to the grid: every node of the window within the
    // threshold of the target counts with its own level, every other one with the target.
    int64_t Node(const uint16_t* const* window, const uint16_t* const* near, int32_t x) const {
        const int32_t last = source->width - 1;
        const int64_t c = near[1][x];
        int64_t sum = 0, sum3 = 0;
        for (int32_t dy = 0; dy < h; ++dy)
            for (int32_t dx = 0; dx < w; ++dx) sum += window[dy][std::clamp(x - (w - 1) / 2 + dx, 0, last)];
        for (int32_t dy = 0; dy < 3; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx) sum3 += near[dy][std::clamp(x + dx, 0, last)];
        const int64_t T = Target(c, sum, sum3);
        // A node that differs too much is replaced by the target instead of being dropped. The
        // number of terms stays w x h, so one fixed divisor serves all nodes and edges do not
        // bleed across.
        int64_t total = 0;
        for (int32_t dy = 0; dy < h; ++dy)
            for (int32_t dx = 0; dx < w; ++dx) {
                const int64_t v256 = int64_t{window[dy][std::clamp(x - (w - 1) / 2 + dx, 0, last)]} * 256;
                total += std::llabs(T - v256) < threshold ? v256 : T;
            }
        // A sum of 256 per window position keeps flat areas unchanged: for 3 x 3 nodes of level
        // 100, 9 x 25600 / 2304 = 100.
        return total / kernelSum;
    }

#if QN_SIMD_SSE2
    // Nodes x .. x + 3 of a row whose windows lie inside the grid's columns, four lanes at a
    // time. The sum over the window is split into the levels of the nodes within the threshold
    // and a count of the others, each of which adds the target: 256 x (sum of those levels) +
    // (others) x T, the same integer. Lanes hold the targets in 32 bits; false (nothing
    // written) when a target does not fit, which ordinary grids never reach.
    bool Four(const uint16_t* const* window, const uint16_t* const* near, int32_t x, int64_t* out) const {
        // The caller must keep x to x + 3 away from the side edges, since columns are not clamped
        // here as they are in Node.
        const int32_t left = x - (w - 1) / 2;
        __m128i sum = simd::Zero(), sum3 = simd::Zero();
        for (int32_t dy = 0; dy < h; ++dy) {
            const uint16_t* row = window[dy] + left;
            for (int32_t dx = 0; dx < w; ++dx)
                sum = _mm_add_epi32(sum, simd::Lo32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + dx))));
        }
        for (int32_t dy = 0; dy < 3; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
                sum3 = _mm_add_epi32(
                    sum3, simd::Lo32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(near[dy] + x + dx))));
        alignas(16) int32_t sums[4], sums3[4], targets[4];
        simd::Store(sums, sum);
        simd::Store(sums3, sum3);
        int64_t T[4];
        // Below 2^30 the target fits a lane, and so does its difference from a level times 256,
        // which is below 2^24.
        constexpr int64_t kReach = int64_t{1} << 30;
        for (int32_t j = 0; j < 4; ++j) {
            T[j] = Target(near[1][x + j], sums[j], sums3[j]);
            if (T[j] <= -kReach || T[j] >= kReach) return false;
            targets[j] = static_cast<int32_t>(T[j]);
        }
        const __m128i target = simd::Load(targets);
        // |T - v| < threshold: -threshold < T - v < threshold, never for a threshold of 0 or less.
        const __m128i upper = simd::Set32(std::max(threshold, 0));
        const __m128i lower = _mm_sub_epi32(simd::Zero(), upper);
        __m128i within = simd::Zero(), count = simd::Zero();
        for (int32_t dy = 0; dy < h; ++dy) {
            const uint16_t* row = window[dy] + left;
            for (int32_t dx = 0; dx < w; ++dx) {
                const __m128i v = simd::Lo32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + dx)));
                const __m128i d = _mm_sub_epi32(target, _mm_slli_epi32(v, 8));
                const __m128i in = _mm_and_si128(_mm_cmplt_epi32(d, upper), _mm_cmpgt_epi32(d, lower));
                within = _mm_add_epi32(within, _mm_and_si128(in, v));
                // A lane that matched holds -1, so subtracting the mask counts it.
                count = _mm_sub_epi32(count, in);
            }
        }
        alignas(16) int32_t levels[4], inside[4];
        simd::Store(levels, within);
        simd::Store(inside, count);
        // The last step is done in 64 bits: a full 15 x 15 window of 65535 times 256 is
        // 3774816000, more than a signed 32-bit lane can hold.
        for (int32_t j = 0; j < 4; ++j)
            out[j] = (int64_t{levels[j]} * 256 + (int64_t{w} * h - inside[j]) * T[j]) / kernelSum;
        return true;
    }
#endif
};

}  // namespace

// Filters one grid into another of the same size. The two must be different planes, because
// neighbours are read unfiltered and other threads may be reading the rows being written.
error QnParameter::QnDeXParam::FilterGrid(const QnPlanar& source, QnPlanar* target, int32_t threshold,
                                          int64_t kernelSum, int32_t parts, bool vector) {
    if (state == nullptr) return kQnErrMissingObject;
    const DeXState& s = *state;
    const int32_t cols = source.width, rows = source.height;
    if (target->width != cols || target->height != rows) return kQnErrMissingObject;
    if (cols <= 0 || rows <= 0) return kQnOk;
    WindowFilterRule rule;
    rule.w = std::clamp(s.windowWidth, 1, 15);
    rule.h = std::clamp(s.windowHeight, 1, 15);
    rule.blend3 = s.blendTo3x3;
    rule.blendWindow = s.blendToWindow;
    rule.threshold = threshold;
    rule.kernelSum = kernelSum;
    rule.source = &source;
    // Nodes whose windows (and 3 x 3 neighbourhoods) stay inside the grid's columns.
    const int32_t inFirst = std::max((rule.w - 1) / 2, 1);
    // A width of 5 leaves out two columns on either side. The minimum of 1 covers the 3 x 3
    // neighbourhood when the window itself is narrower.
    const int32_t inEnd = cols - std::max(rule.w - 1 - (rule.w - 1) / 2, 1);
    // Every node reads only the source grid: the rows are shared out between threads.
    const int32_t useParts = parts > 0 ? std::min(parts, rows)
                                       : std::clamp<int32_t>(rows / kGridRowsPerPart, 1, QnParallelParts());
    QnRunParts(useParts, [&](int32_t part) {
        int64_t yFirst = 0, yEnd = 0;
        QnPartRange(rows, useParts, part, &yFirst, &yEnd);
        const uint16_t* window[15];
        const uint16_t* near[3];
        for (int32_t y = static_cast<int32_t>(yFirst); y < yEnd; ++y) {
            // Copying also avoids the division by the kernel sum in Node and Four.
            if (kernelSum <= 0) {
                // No weight at all: the nodes stay as they are.
                for (int32_t x = 0; x < cols; ++x) Store(*target, x, y, Sample(source, x, y));
                continue;
            }
            rule.Rows(y, window, near);
            int32_t x = 0;
#if QN_SIMD_SSE2
            if (vector) {
                for (; x < inFirst && x < cols; ++x) Store(*target, x, y, rule.Node(window, near, x));
                int64_t four[4];
                for (; x + 4 <= inEnd; x += 4) {
                    // The four nodes are computed singly when a target is out of range; the stored
                    // values are the same integers either way.
                    if (!rule.Four(window, near, x, four))
                        for (int32_t j = 0; j < 4; ++j) four[j] = rule.Node(window, near, x + j);
                    for (int32_t j = 0; j < 4; ++j) Store(*target, x + j, y, four[j]);
                }
            }
#else
            (void)vector;
            (void)inFirst;
            (void)inEnd;
#endif
            // Takes the right edge and any remainder below four, or the whole row when the vector
            // path is off or the grid is too narrow for it.
            for (; x < cols; ++x) Store(*target, x, y, rule.Node(window, near, x));
        }
    });
    return kQnOk;
}

// Derives the threshold from the distance between the bright and dark means and filters both
// measured grids with it. The grids must already be on the non-linear scale of those means.
error QnParameter::QnDeXParam::WindowFilter() {
    if (state == nullptr || state->grids == nullptr) return kQnErrMissingObject;
    DeXState& s = *state;
    DeXGrids& grids = *s.grids;
    const double* st = grids.statistics;
    const double bright = s.brightOverride != kNoOverride ? s.brightOverride : st[kHvkBrightMean];
    const double dark = s.darkOverride != kNoOverride ? s.darkOverride : st[kHvkDarkMean];
    // A zero divisor from the file divides by one.
    const double divisor = s.thresholdDivisor != 0 ? s.thresholdDivisor : 1.0;
    const double thr = std::clamp((bright - dark) / divisor, -1e12, 1e12);
    // The value is held to the 32-bit range before the cast, because converting a double outside
    // it is undefined. Means of 900 and 100 with a divisor of 1/256 give 204800, which is 800
    // levels in the filter's units.
    const int32_t threshold = static_cast<int32_t>(std::clamp(thr, -2147483648.0, 2147483647.0));
    // The filter uses the total of the kernel as its divisor; the single weights do not reach
    // Node.
    int64_t kernelSum = 0;
    for (int32_t y = 0; y < s.windowHeight; ++y)
        for (int32_t x = 0; x < s.windowWidth; ++x) kernelSum += s.windowKernel[y][x];
    error code = FilterGrid(grids.grid[kHvkOffsetGrid], &grids.grid[kHvkFilteredOffset], threshold, kernelSum);
    if (code == kQnOk)
        code = FilterGrid(grids.grid[kHvkAlignedGrid], &grids.grid[kHvkFilteredAligned], threshold, kernelSum);
    return code;
}

QnDeXParam& QnParameter::QnDeXParam::RecordSettings(const QnUserParameter& settings) {
    // Change bits follow this order, so a new shadow detail value sets bit 2. Bits add up over
    // several calls until Apply or ApplyWith clears them.
    const int32_t now[4] = {settings.HVKShoulder, settings.HVKAnkle, settings.HVKShadowDetail, settings.enableHVK};
    for (int32_t i = 0; i < 4; ++i) {
        if (now[i] != remembered[i]) changeFlags |= 1u << i;
        remembered[i] = now[i];
    }
    return *this;
}

// With the correction off, pending changes are dropped and no tables are built. Otherwise the
// record is looked up and ApplyWith does the work.
error QnParameter::QnDeXParam::Apply(const HVKParameter& parameter, const QnDevelopRequest* request) {
    if (request == nullptr || request->userParameter == nullptr) return kQnErrMissingObject;
    if (request->userParameter->enableHVK == 0) {
        changeFlags = 0;
        return kQnOk;
    }
    const Property* record = RecordOf(request);
    if (record == nullptr) return kQnErrMissingObject;
    return ApplyWith(parameter, *record, request->userParameter->enableHVK);
}

// Copies the parameter into the state and rebuilds the tables from it. It needs the state and the
// automatic values made by Allocate and filled by AnalyseRaw.
error QnParameter::QnDeXParam::ApplyWith(const HVKParameter& p, const Property& record, int32_t enableHVK) {
    if (enableHVK == 0) {
        changeFlags = 0;
        return kQnOk;
    }
    if (state == nullptr || state->grids == nullptr || automatic == nullptr) return kQnErrMissingObject;
    DeXState& s = *state;
    DeXGrids& grids = *s.grids;
    double* st = grids.statistics;
    st[kHvkStrength] = p.strength;
    st[kHvkExposureOffset] = p.exposureOffset;
    st[kHvkMidPointFactor] = p.midPointFactor;
    s.knee1 = p.knee1;
    s.knee2 = p.knee2;
    s.knee3 = p.knee3;
    s.rampLength = p.rampLength;
    s.rampFloor = p.rampFloor;
    s.maximumGain = p.maximumGain;
    s.shoulderFactor = p.shoulderFactor;
    grids.divisorOffset = p.divisorOffset;
    // Fixed-rule models return to their analysed values unless the parameter is marked as set by
    // the user. Mode 1 takes back strength, midpoint and knees, with a gain limit from the ISO
    // speed; mode 2 takes back just the midpoint and keeps the user's strength and knees.
    if (s.fixedModel && p.userSet == 0) {
        const HVKParameter& q = *automatic;
        if (enableHVK == 1) {
            st[kHvkStrength] = q.strength;
            st[kHvkMidPointFactor] = q.midPointFactor;
            s.knee1 = q.knee1;
            s.knee2 = q.knee2;
            s.knee3 = q.knee3;
            s.maximumGain = QnHvkIsoMaximumGain(record.isoSpeed);
        } else if (enableHVK == 2) {
            st[kHvkMidPointFactor] = q.midPointFactor;
            s.maximumGain = 10.0;
        }
    }
    // The tables are built after the replacements above, so they see the final values. The change
    // flags are cleared even if the build fails.
    const error code = BuildTables();
    changeFlags = 0;
    return code;
}

// ---------------------------------------------------------------------------------------------
// The user's settings as an HVK parameter

HVKParameter* QnDeriveHVKParameter(const QnUserParameter& settings, const Property* record, HVKParameter* out) {
    // Null input returns out untouched, and so does a mode other than 1 or 2, so the caller's
    // starting values remain.
    if (record == nullptr || out == nullptr) return out;
    const QnHvkCalibration& t = record->hvkCalibration;
    HVKParameter& p = *out;
    if (settings.enableHVK == 2) {
        const double a = settings.HVKAnkle;
        const double sh = settings.HVKShoulder;
        const double sd = settings.HVKShadowDetail;
        // Shadow detail becomes an exposure offset of -2 at 0, 0 at 50 and 1.4 at 100, with a
        // steeper slope in the lower half.
        const double e = sd <= 50 ? sd * 0.04 - 2 : (sd - 50) * 0.028;
        if (t.t7909 == 0x7FFF) {
            // Without a strength tag the ankle setting works directly: 20 gives a strength of 0.8,
            // and the remaining values are fixed.
            p.strength = (100 - a) * 0.01;
            p.exposureOffset = e;
            p.midPointFactor = 0;
            p.knee1 = 2048;
            p.knee2 = 2048;
            p.knee3 = 4096;
            p.rampLength = 3;
            p.rampFloor = static_cast<double>(0.9f);
            p.divisorOffset = 0;
            p.maximumGain = 0;
        } else {
            static constexpr double kBounds[7] = {0, 10, 30, 50, 70, 90, 100};
            // The last segment is the default for settings above 90. An ankle of 40 falls in
            // segment 2, from 30 to 50, with o = 0.5, so each row yields the mean of its third and
            // fourth anchors.
            int32_t segment = 5;
            for (int32_t i = 0; i < 5; ++i)
                if (a <= kBounds[i + 1]) {
                    segment = i;
                    break;
                }
            const double o = (a - kBounds[segment]) / (kBounds[segment + 1] - kBounds[segment]);
            // lerp between the segment's two anchors of a seven-point row.
            auto row = [segment, o](const auto* values) {
                const double u0 = values[segment], u1 = values[segment + 1];
                return u0 + (u1 - u0) * o;
            };
            p.strength = row(t.t78F0) / 1024.0;
            p.midPointFactor = row(t.t78F1) / 1024.0;
            p.exposureOffset = row(t.t78F2) / 1024.0 + e;
            p.knee1 = static_cast<int32_t>(row(t.t78F3));
            // t78F3 holds three rows of seven anchors, one for each knee, so the second starts at
            // 7 and the third at 14.
            p.knee2 = static_cast<int32_t>(row(t.t78F3 + 7));
            p.knee3 = static_cast<int32_t>(row(t.t78F3 + 14));
            p.rampLength = static_cast<int32_t>(row(t.t78F4));
            p.rampFloor = row(t.t78F5) / 128.0;
            p.divisorOffset = static_cast<int16_t>(row(t.t78F6) * 0.125);
            p.maximumGain = t.t791A / 64.0;
        }
        // A higher shoulder setting gives a smaller factor: 2.5 at 0, 1 at 50, where both pieces
        // meet, and 0.01 at 100, so it stays above zero over the range.
        p.shoulderFactor = sh <= 50 ? 2.5 - 0.03 * sh : 1 - 0.0198 * (sh - 50);
    } else if (settings.enableHVK == 1) {
        // A value of 1 selects neutral strength and offsets with the second set of knees;
        // otherwise everything is read from the tags in their fixed-point units.
        if (t.t78ED == 1) {
            p.strength = 1.0;
            p.exposureOffset = 0;
            p.midPointFactor = 0;
            p.knee1 = t.t7916;
            p.knee2 = t.t7917;
            p.knee3 = t.t7918;
            p.rampLength = 0;
            p.rampFloor = 1.0;
            p.divisorOffset = 0;
        } else {
            p.strength = t.t7909 / 1024.0;
            p.exposureOffset = t.t7919 / 1024.0;
            p.midPointFactor = t.t790C / 1024.0;
            p.knee1 = t.t7913;
            p.knee2 = t.t7914;
            p.knee3 = t.t7915;
            p.rampLength = t.t791B;
            p.rampFloor = t.t791C / 128.0;
            p.divisorOffset = static_cast<int16_t>(t.t791D * 0.125);
        }
        p.maximumGain = t.t7920 / 64.0;
        p.shoulderFactor = 1.0;
    }
    return out;
}

// Runs the complete preparation for one request. Success with the correction switched off means
// that nothing was prepared, so callers still have to ask IsReady.
error QnPrepareHvk(QnDeXParam* dex, HVKParameter* hvk, const QnDevelopRequest* request) {
    if (dex == nullptr || hvk == nullptr || request == nullptr || request->userParameter == nullptr)
        return kQnErrMissingObject;
    const QnUserParameter& settings = *request->userParameter;
    if (settings.enableHVK == 0) return kQnOk;
    const Property* record = RecordOf(request);
    if (record == nullptr) return kQnErrMissingObject;
    try {
        // Allocate installs a new state each time, so the analysis below measures this image
        // instead of keeping grids from an earlier one.
        error code = dex->Allocate(record);
        if (code != kQnOk) return code;
        code = dex->Analyse(request);
        if (code != kQnOk) return code;
        if (!dex->state->analysed) return kQnErrMissingObject;
        QnDeriveHVKParameter(settings, record, hvk);
        code = dex->Apply(*hvk, request);
        // Negative codes belong to the table build and are turned into a public error here.
        if (code < 0) return kQnErrBadArgument;
        if (code != kQnOk) return code;
        if (!dex->IsReady()) return kQnErrBadArgument;
    } catch (const std::bad_alloc&) {
        return kQnErrNoMemory;
    }
    return kQnOk;
}

// ---------------------------------------------------------------------------------------------
// The development parameter's HVK step

error QnParameter::BuildHvk(const QnDevelopRequest& request) {
    // Earlier results go first, which also sets both pointers to null. If the second allocation
    // fails, the cleanup can then delete whatever exists. When the preparation itself fails, both
    // objects stay until the next release.
    ReleaseHvk();
    try {
        hvkParameter = new HVKParameter();
        dexParam = new QnDeXParam();
    } catch (const std::bad_alloc&) {
        ReleaseHvk();
        return kQnErrNoMemory;
    }
    return QnPrepareHvk(dexParam, hvkParameter, &request);
}

void QnParameter::ReleaseHvk() {
    // Setting the pointers to null makes a second call harmless.
    delete dexParam;
    dexParam = nullptr;
    delete hvkParameter;
    hvkParameter = nullptr;
}

const QnDeXParam* QnGetDeXParam(const QnParameter* parameter) {
    // The caller borrows the pointer; it ends with the next BuildHvk or ReleaseHvk.
    return parameter != nullptr ? parameter->dexParam : nullptr;
}

}  // namespace vexo_quenor
