#pragma once

// The noise block of a transaction: every table and factor the raw, luma and colour noise
// reductions read, prepared once per transaction from the calibration record and the user's
// noise settings. The tiles only read it, so any number of executors may share it.

#include <cstdint>

namespace vexo_quenor {

class Property;
class QnParameter;
class QnUserParameter;

// The three parameter sets of the raw noise reduction.
enum : int32_t { kQnNrSet1 = 0, kQnNrGreen = 1, kQnNrSet3 = 2, kQnNrSetCount = 3 };

// Colour noise-reduction values derived from the record and nrChroma.
struct QnCcnrSettings {
    int32_t enabled = 0;      // 0x794A
    int32_t blockSize = 4;    // 8 when 0x795E is 1, else 4
    int32_t lumaLimit = 0;    // largest luma difference of an accepted neighbour (8.8)
    int32_t lumaSlope = 0, lumaBase = 0;
    int32_t bSlope = 0, bBase = 0;
    int32_t rSlope = 0, rBase = 0;
    int32_t bThresholdScale = 0, rThresholdScale = 0;
    int32_t keepB = 0, keepR = 0;  // share of the sigma result kept against its 3 x 3 smoothing, 256 = 1.0
    int32_t neutralInner = 0, neutralOuter = 0;  // 0..127, units of 256
    int32_t redLow = 0, redHigh = 0;             // 0..127, units of 256
    int32_t protection = 0;                      // 256 = 1.0
};

struct QnNoiseBlock {
    static constexpr int32_t kTableSize = 32768;

    // Sigma thresholds by pedestal-raised low-pass level, per set (0..16383).
    int32_t sigma[kQnNrSetCount][kTableSize];
    // Share of the centre against the local mean by local mean, per set (0..1024).
    int32_t weight[kQnNrSetCount][kTableSize];
    int32_t detailGain[kQnNrSetCount];   // I1, Ig, I3 (256 = 1.0)
    int32_t detailLimit[kQnNrSetCount];  // L1, Lg, L3
    int32_t sigmaScale[kQnNrSetCount];   // F1, Fg, F3
    // Copies of enableNR, nrGain, nrChroma, nrEdge.
    int32_t nrSettings[4];

    // What the tiles would otherwise take from the record, kept here so that they read one
    // prepared block.
    int32_t levelOffset[kQnNrSetCount];      // p - o1, p - og1 - og2, p - o3
    int32_t halfSigma[kQnNrSetCount][kTableSize];  // half-size sigma, scaled by the record's h
    int32_t halfDetailGain[kQnNrSetCount];   // the record's detail gains
    int32_t halfDetailLimit[kQnNrSetCount];  // the record's own limits of each set
    QnCcnrSettings ccnr;

    int32_t NrGain() const { return nrSettings[1]; }
};

// The block as the development parameter owns it.
struct QnRawNoiseTables : QnNoiseBlock {};

// Prepares the whole block from the record and the four user settings. Cannot fail.
void QnBuildNoiseBlock(QnNoiseBlock* block, const Property& record, int32_t enableNR, int32_t nrGain,
                       int32_t nrChroma, int32_t nrEdge);

// The same from the user parameter; also stores nrChroma into its AppliedNrChroma, once for the
// whole transaction rather than from every tile.
void QnBuildNoiseBlock(QnNoiseBlock* block, const Property& record, QnUserParameter* settings);

// One sigma table: clamp(((3 sB F) >> 8) + (((clamp(j, kL, kU) - kL) ((3 sS F) >> 8)) >> 12),
// 0, 16383) for j = 0..32767. An upper knee below the lower one is taken as the lower one.
void QnBuildSigmaTable(int32_t* table, int32_t lowerKnee, int32_t upperKnee, int32_t sigmaBase,
                       int32_t sigmaSlope, int32_t scale);

// One weight ramp: 0 up to lo, rising to 1024 at hi, 1024 above. An upper knee below the lower
// one is taken as the lower one (a step at lo).
void QnBuildWeightTable(int32_t* table, int32_t lowerKnee, int32_t upperKnee);

// The transaction's noise block inside its development parameter; null without one.
const QnNoiseBlock* QnGetNoiseBlock(const QnParameter* parameter);

}  // namespace vexo_quenor
