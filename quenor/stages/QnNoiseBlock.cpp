/*
 * Turns a calibration record and four noise reduction settings into the numbers and lookup tables
 * held in a noise block. The gain and edge settings are clamped first, then small helpers bend the
 * calibrated scales, knees and detail values by them, and the table builders expand the results
 * per set. A second group of values is built from the calibration alone, and the chroma settings
 * are filled last. Nothing is allocated; the caller owns the block.
 */
#include "quenor/stages/QnNoiseBlock.h"

#include <algorithm>

#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnProperty.h"

namespace vexo_quenor {

namespace {

// Saturates before the cast, because converting an out-of-range double to int32_t is undefined.
// Fractions are cut toward zero, so 32.5 gives 32.
int32_t Truncate(double v) {
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(v);
}

// Sigma scale of a set from the record's h and the gain: a positive gain leaves the scale at its
// calibrated value, a negative one lowers it to 0 at -100.
int32_t SigmaScale(int32_t h, int32_t gain) {
    if (gain >= 0) return Truncate(32.0 * ((0.24 - 0.00125 * h) + 0.03125 * h));
    // Reduces to h * (1 + gain / 100): h = 65 at gain -50 gives 32.5, stored as 32.
    return Truncate(32.0 * (0.0003125 * h * gain + 0.03125 * h));
}

// Detail gain of a set: nrEdge above 0 takes away that percentage of the calibrated gain (100
// restores no detail), below 0 moves it toward 1.0 (256, reached at -100).
int32_t DetailGain(int32_t x, int32_t edge) {
    if (edge >= 0) return Truncate(256.0 * (x / 256.0 - 0.0000390625 * x * edge));
    // Equals x + (256 - x) * -edge / 100: x = 101 at edge -50 gives 178.5, stored as 178.
    return Truncate(256.0 * (x / 256.0 + edge * (0.0000390625 * x - 0.01)));
}

// Negative edge raises the limit toward the 8184 cap, reached at -100: 1001 at -50 gives 4592.
// Positive edge leaves it alone.
int32_t DetailLimit(int32_t limit, int32_t edge) {
    const double k = std::min(limit, 8184);
    if (edge >= 0) return Truncate(k);
    return Truncate(k - 0.01 * edge * (8184.0 - k));
}

// At gain -100 both knees become 0, so the weight table is 0 at entry 0 and 1024 after it.
int32_t ScaleKnee(int32_t knee, int32_t gain) {
    if (gain >= 0) return knee;
    return Truncate(knee * static_cast<double>(gain + 100) * 0.01);
}

void BuildCcnr(QnCcnrSettings* c, const QnCcnrCalibration& cal, int32_t nrChroma) {
    c->enabled = cal.t794A;
    c->blockSize = cal.t795E == 1 ? 8 : 4;
    c->lumaLimit = cal.t794B;
    c->lumaSlope = cal.t794C;
    c->lumaBase = cal.t794D;
    c->bSlope = cal.t794E;
    c->bBase = cal.t794F;
    c->rSlope = cal.t7950;
    c->rBase = cal.t7951;
    // Integer division makes the setting act in steps of 20: -19 to 19 all give 0, and 39 gives 1.
    const int32_t s = nrChroma / 20;
    // Dividing by 5 first drops the remainder: a calibrated 52 gives 50 at step 0 and 60 at step
    // 1.
    c->bThresholdScale = (s + 5) * (cal.t7952 / 5);
    c->rThresholdScale = (s + 5) * (cal.t7953 / 5);
    const int32_t bKeep = cal.t7954, rKeep = cal.t7955;
    int32_t uB, uR;
    if (nrChroma <= -20) {
        uB = bKeep + ((1 - bKeep) / 5) * (-s);
        uR = rKeep + ((1 - rKeep) / 5) * (-s);
    } else {
        // Each positive step removes a fifth of the calibrated share: 100 at step 2 leaves 60.
        uB = bKeep + (bKeep / 5) * (-s);
        uR = rKeep + (rKeep / 5) * (-s);
    }
    // A share outside 0..1 would turn the blend into an extrapolation.
    c->keepB = std::clamp(uB, 0, 256);
    c->keepR = std::clamp(uR, 0, 256);
    c->neutralInner = cal.t7959 & 0x7F;
    c->neutralOuter = cal.t795A & 0x7F;
    c->redLow = cal.t795B & 0x7F;
    c->redHigh = cal.t795C & 0x7F;
    c->protection = cal.t795D;
}

}  // namespace

// Flat at the base up to the lower knee, then a linear rise, then flat from the upper knee on.
// With sigmaBase 10, sigmaSlope 256 and scale 128, base is 15 and slope 384, so 1000 entries past
// the lower knee hold 15 + 93 = 108. The table needs room for kTableSize entries.
void QnBuildSigmaTable(int32_t* table, int32_t lowerKnee, int32_t upperKnee, int32_t sigmaBase,
                       int32_t sigmaSlope, int32_t scale) {
    const int64_t lo = lowerKnee;
    // std::clamp requires ordered bounds, so reversed knees collapse to a single point.
    const int64_t hi = std::max<int64_t>(upperKnee, lo);
    const int64_t base = (3 * static_cast<int64_t>(sigmaBase) * scale) >> 8;
    const int64_t slope = (3 * static_cast<int64_t>(sigmaSlope) * scale) >> 8;
    for (int64_t j = 0; j < QnNoiseBlock::kTableSize; ++j) {
        const int64_t v = base + (((std::clamp(j, lo, hi) - lo) * slope) >> 12);
        table[j] = static_cast<int32_t>(std::clamp<int64_t>(v, 0, 16383));
    }
}

void QnBuildWeightTable(int32_t* table, int32_t lowerKnee, int32_t upperKnee) {
    const int64_t lo = lowerKnee;
    const int64_t hi = std::max<int64_t>(upperKnee, lo);
    // Equal knees would divide by zero; the loop then makes a step just after the knee. For knees
    // 100 and 200, k is 655, so entry 150 holds 511, entry 200 holds 1023 and entry 201 holds
    // 1024.
    const int64_t k = hi > lo ? 65536 / (hi - lo) : 0;
    for (int64_t v = 0; v < QnNoiseBlock::kTableSize; ++v) {
        int64_t w;
        if (v < lo || (v == lo && hi == lo))
            w = 0;
        else if (v <= hi)
            w = ((v - lo) * k) >> 6;
        else
            w = 1024;
        table[v] = static_cast<int32_t>(std::clamp<int64_t>(w, 0, 1024));
    }
}

void QnBuildNoiseBlock(QnNoiseBlock* block, const Property& record, int32_t enableNR, int32_t nrGain,
                       int32_t nrChroma, int32_t nrEdge) {
    if (block == nullptr) return;
    const QnRawNrCalibration& raw = record.rawNrCalibration;
    const QnChromaNrCalibration& chroma = record.chromaNrCalibration;
    // The settings are stored as passed, before clamping.
    block->nrSettings[0] = enableNR;
    block->nrSettings[1] = nrGain;
    block->nrSettings[2] = nrChroma;
    block->nrSettings[3] = nrEdge;
    // The strengths are percentages; beyond +-100 the formulas would invert.
    const int32_t g = std::clamp(nrGain, -100, 100);
    const int32_t e = std::clamp(nrEdge, -100, 100);

    const int32_t h[3] = {raw.t78C9, raw.t78CA, raw.t78CB};
    const int32_t x[3] = {raw.t78CC, raw.t78CD, raw.t78CE};
    const int32_t ownLimit[3] = {raw.t78CF, raw.t78D0, raw.t78D1};
    // The first two sets take their knees in swapped field order, here and in lower.
    const int32_t upper[3] = {chroma.t78D9, chroma.t78D8, chroma.t78DA};
    const int32_t lower[3] = {chroma.t78DD, chroma.t78DC, chroma.t78DE};
    const int32_t p = raw.t78C0;
    block->levelOffset[kQnNrSet1] = p - raw.t78C2;
    block->levelOffset[kQnNrGreen] = p - raw.t78C1 - raw.t78C4;
    block->levelOffset[kQnNrSet3] = p - raw.t78C3;

    const int32_t limit = DetailLimit(raw.t78CF, e);
    for (int32_t set = 0; set < kQnNrSetCount; ++set) {
        block->sigmaScale[set] = SigmaScale(h[set], g);
        QnBuildWeightTable(block->weight[set], ScaleKnee(lower[set], g), ScaleKnee(upper[set], g));
        block->detailGain[set] = DetailGain(x[set], e);
        block->detailLimit[set] = limit;
        QnBuildSigmaTable(block->sigma[set], raw.t78C5, raw.t78C6, raw.t78C7, raw.t78C8,
                          block->sigmaScale[set]);
        // The half variants use h, x and ownLimit directly, so gain and edge do not affect them.
        QnBuildSigmaTable(block->halfSigma[set], raw.t78C5, raw.t78C6, raw.t78C7, raw.t78C8, h[set]);
        block->halfDetailGain[set] = x[set];
        block->halfDetailLimit[set] = ownLimit[set];
    }
    BuildCcnr(&block->ccnr, record.ccnrCalibration, nrChroma);
}

// Records the chroma strength in settings before building, which is why settings is not const. If
// either pointer is null, nothing is written.
void QnBuildNoiseBlock(QnNoiseBlock* block, const Property& record, QnUserParameter* settings) {
    if (block == nullptr || settings == nullptr) return;
    settings->AppliedNrChroma = settings->nrChroma;
    QnBuildNoiseBlock(block, record, settings->enableNR, settings->nrGain, settings->nrChroma,
                      settings->nrEdge);
}

}  // namespace vexo_quenor
