/*
 * Copies, fills and releases the calibration record, and holds two helpers for model groups and
 * lens points. A single macro list names the fields that both kinds of copy share; copy
 * construction then adds the colour noise block and duplicates of the lens arrays, while
 * assignment stops after the list and leaves the target's own in place. Lens arrays enter through
 * SetLensProfile, which sets pointers, sizes and point count together, and leave through
 * FreeLensProfile, which the destructor also uses. The other methods overwrite groups of fields
 * with constants or a settings row, or derive the corrected matrix.
 */
#include "quenor/colour/QnProperty.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>

namespace vexo_quenor {

namespace {

// Every plain field of the record, in declaration order, except the colour noise-reduction
// block, the lens-correction profile and the reserved correction object (which the merge
// leaves alone).
#define QN_PROPERTY_MERGED_FIELDS(X) \
    X(auxPairA)                      \
    X(auxPairB)                      \
    X(isDefaultStyle)                \
    X(styleId)                       \
    X(colorSpace)                    \
    X(spareId)                       \
    X(modelId)                       \
    X(colorClass)                    \
    X(effectiveLook)                 \
    X(channelLevels)                 \
    X(rawGain)                       \
    X(wbLevelsSecondary)             \
    X(wbLevelsPrimary)               \
    X(wbLevelsSecondaryRgb)          \
    X(wbLevelsPrimaryRgb)            \
    X(detailCalibration)             \
    X(cfaPattern)                    \
    X(toningOffsets)                 \
    X(colorMatrix)                   \
    X(colorMatrixCorrection)         \
    X(matrixColumn)                  \
    X(toningParams)                  \
    X(gammaTableA)                   \
    X(gammaTableB)                   \
    X(hueGainsAsShot)                \
    X(hueGainsBase)                  \
    X(hueGainsSetA)                  \
    X(hueGainsSetB)                  \
    X(hueGainsSetC)                  \
    X(hueGainsSetD)                  \
    X(hueGainWeightsCustom)          \
    X(hueGainWeightsAsShot)          \
    X(chromaPullOff)                 \
    X(chromaPullSplit)               \
    X(pullWeightAt32)                \
    X(pullWeightAt16)                \
    X(pullWeightAt0)                 \
    X(pullQuadrantStrength)          \
    X(pullQuadrantScale)             \
    X(pullQuadrantCentre)            \
    X(compCalibration)               \
    X(chromaSuppressCalibration)     \
    X(wbPresetGains)                 \
    X(toneSwitch)                    \
    X(toneCarriedA)                  \
    X(toneCarriedB)                  \
    X(compCurve)                     \
    X(sscsCalibration)               \
    X(toneTableParams)               \
    X(ycCompMode)                    \
    X(ycCompPoints)                  \
    X(ycCompCurveA)                  \
    X(ycCompCurveB)                  \
    X(rawNrSwitches)                 \
    X(rawNrCalibration)              \
    X(chromaNrCalibration)           \
    X(hvkCalibration)                \
    X(flashFired)                    \
    X(isoSpeed)                      \
    X(activeArea)

// Both arguments share one deduced type, so arrays of different lengths do not compile. The
// assertion rejects members with copy logic of their own, but a raw pointer passes it: an owning
// pointer put in the merge list would be shared by two records and deleted twice.
template <class T>
void CopyValue(T& to, const T& from) {
    static_assert(std::is_trivially_copyable_v<T>);
    if constexpr (std::is_array_v<T>) {
        std::memcpy(&to, &from, sizeof(T));
    } else {
        to = from;
    }
}

// The caller owns the result and frees it with delete[]. A null source or a size of 0 or less
// gives null, so an empty profile copies as an empty one.
int16_t* DuplicateArray(const int16_t* from, int32_t size) {
    if (from == nullptr || size <= 0) return nullptr;
    auto* copy = new int16_t[static_cast<size_t>(size)];
    std::memcpy(copy, from, sizeof(int16_t) * static_cast<size_t>(size));
    return copy;
}

}  // namespace

Property::~Property() {
    FreeLensProfile();
}

// The default member initialisers have run by now, so the profile being replaced is three null
// pointers and freeing it does nothing.
Property::Property(const Property& other) {
    CopyFieldsFrom(other, true);
}

// After an assignment the two records may still differ: the target keeps its own lens profile and
// colour noise values. Use copy construction where a full duplicate is needed.
Property& Property::operator=(const Property& other) {
    if (this != &other) CopyFieldsFrom(other, false);
    return *this;
}

// A new plain field has to be added to the macro list, or neither copy carries it over. With whole
// set to false the function returns before any allocation.
void Property::CopyFieldsFrom(const Property& other, bool whole) {
#define QN_COPY_FIELD(name) CopyValue(name, other.name);
    QN_PROPERTY_MERGED_FIELDS(QN_COPY_FIELD)
#undef QN_COPY_FIELD
    if (!whole) return;

    ccnrCalibration = other.ccnrCalibration;
    correctionObject = other.correctionObject;
    lensDistortionSetting = other.lensDistortionSetting;
    lensAberrationSetting = other.lensAberrationSetting;
    // Duplicate first so that a failed allocation leaves this record as it was.
    std::unique_ptr<int16_t[]> distortion(
        DuplicateArray(other.lensDistortion, other.lensDistortionSize_));
    std::unique_ptr<int16_t[]> red(
        DuplicateArray(other.lensRedAberration, other.lensAberrationSize_));
    std::unique_ptr<int16_t[]> blue(
        DuplicateArray(other.lensBlueAberration, other.lensAberrationSize_));
    // Ownership passes from the unique_ptrs to the record here. SetLensProfile limits the point
    // count again, as that field is public and may have been changed in the source.
    SetLensProfile(other.lensPointCount, distortion.release(), other.lensDistortionSize_,
                   red.release(), blue.release(), other.lensAberrationSize_);
}

// Pointers and sizes are reset together so that a second call deletes nothing and no size
// describes a freed array. The two lens settings are left alone.
void Property::FreeLensProfile() {
    delete[] lensDistortion;
    delete[] lensRedAberration;
    delete[] lensBlueAberration;
    lensDistortion = nullptr;
    lensRedAberration = nullptr;
    lensBlueAberration = nullptr;
    lensDistortionSize_ = 0;
    lensAberrationSize_ = 0;
    lensPointCount = 0;
}

// The old arrays are deleted first, so the new ones must not be those this record already holds.
// They have to come from new[], since they are released with delete[].
void Property::SetLensProfile(int32_t pointCount, int16_t* distortion, int32_t distortionSize,
                              int16_t* red, int16_t* blue, int32_t aberrationSize) {
    FreeLensProfile();
    lensDistortion = distortion;
    lensRedAberration = red;
    lensBlueAberration = blue;
    // Sizes below 0 become 0, which also keeps the upper bound of the later clamp from falling
    // below its lower bound.
    lensDistortionSize_ = distortion != nullptr ? std::max(distortionSize, 0) : 0;
    lensAberrationSize_ = (red != nullptr || blue != nullptr) ? std::max(aberrationSize, 0) : 0;
    // A count never claims more points than every array holds.
    int32_t limit = std::min(lensDistortionSize_, lensAberrationSize_);
    // For example, 16 distortion values, 11 aberration values and a count of 16 give 11 points.
    // Without distortion values, or without both aberration arrays, the count is 0.
    lensPointCount = std::clamp(pointCount, 0, limit);
}

// Some of these values equal the member defaults, such as compCurve and ycCompMode; writing them
// anyway replaces whatever the record held before. toneSwitch is not touched.
void Property::SetFormat3200Tone() {
    static constexpr int16_t kSscs[4] = {7934, 2380, 2380, 2380};
    static constexpr int16_t kToneParams[3] = {10880, 19200, 20480};
    static constexpr int16_t kCompCurve[6] = {25600, 32704, 9600, 19200, 6400, 16320};
    static constexpr uint16_t kPoints[8] = {0, 15, 31, 37, 39, 40, 41, 41};
    static constexpr uint16_t kCurveA[29] = {0,  12, 19, 24, 27, 30, 33, 35, 37, 39,
                                             41, 42, 44, 45, 47, 48, 50, 54, 59, 62,
                                             66, 72, 78, 83, 86, 86, 86, 86, 86};
    static constexpr uint16_t kCurveB[29] = {0,  15, 20, 24, 27, 29, 31, 33, 35, 37,
                                             39, 40, 42, 43, 44, 46, 47, 51, 55, 59,
                                             62, 68, 73, 78, 83, 83, 83, 83, 83};
    toneCarriedA = 102;
    toneCarriedB = 9600;
    CopyValue(sscsCalibration, kSscs);
    CopyValue(toneTableParams, kToneParams);
    CopyValue(compCurve, kCompCurve);
    ycCompMode = 128;
    CopyValue(ycCompPoints, kPoints);
    CopyValue(ycCompCurveA, kCurveA);
    CopyValue(ycCompCurveB, kCurveB);
}

// The 44 columns are used in order: 0-1 switches, 2-14 raw, 15-25 chroma, 26-43 colour noise. A
// null row leaves the record unchanged; a shorter one would be read past its end.
void Property::ApplyIsoNoiseRow(const int16_t* row) {
    if (row == nullptr) return;
    rawNrSwitches[0] = row[0] != 0 ? 1 : 0;
    rawNrSwitches[1] = row[1] != 0 ? 1 : 0;

    QnRawNrCalibration& raw = rawNrCalibration;
    // The order of this list is the column order. t78C0 to t78C4 have no column and keep their
    // values.
    int32_t* rawTargets[] = {&raw.t78C5, &raw.t78C6, &raw.t78C7, &raw.t78C8, &raw.t78C9,
                             &raw.t78CA, &raw.t78CB, &raw.t78CC, &raw.t78CD, &raw.t78CE,
                             &raw.t78CF, &raw.t78D0, &raw.t78D1};
    for (size_t i = 0; i < std::size(rawTargets); ++i) *rawTargets[i] = row[2 + i];

    QnChromaNrCalibration& chroma = chromaNrCalibration;
    // Listed by tag number, which is not the declaration order: the struct starts with t78D8.
    // Stepping through the struct instead would put the columns in the wrong fields.
    int32_t* chromaTargets[] = {&chroma.t78D5, &chroma.t78D6, &chroma.t78D7, &chroma.t78D8,
                                &chroma.t78D9, &chroma.t78DA, &chroma.t78DB, &chroma.t78DC,
                                &chroma.t78DD, &chroma.t78DE, &chroma.t78DF};
    for (size_t i = 0; i < std::size(chromaTargets); ++i) *chromaTargets[i] = row[15 + i];

    QnCcnrCalibration& c = ccnrCalibration;
    // A 0 in column 26 makes the colour noise stage unavailable. This block is skipped by
    // assignment, so a row applied to one record does not reach another through the merge.
    c.t794A = row[26];
    c.t795E = row[27];
    int16_t* ccnrMid[] = {&c.t794B, &c.t794C, &c.t794D, &c.t794E, &c.t794F, &c.t7950,
                          &c.t7951, &c.t7952, &c.t7953, &c.t7954, &c.t7955};
    for (size_t i = 0; i < std::size(ccnrMid); ++i) *ccnrMid[i] = row[28 + i];
    int16_t* ccnrTail[] = {&c.t7959, &c.t795A, &c.t795B, &c.t795C, &c.t795D};
    for (size_t i = 0; i < std::size(ccnrTail); ++i) *ccnrTail[i] = row[39 + i];
    // The row has no columns for these three, so they get the same values whichever row is
    // applied.
    c.t7956 = 1;
    c.t7957 = 1;
    c.t7958 = 5;
}

void Property::GetCorrectedColorMatrix(int16_t out[9]) const {
    for (int i = 0; i < 9; ++i) {
        // Adding as unsigned and narrowing gives the 16-bit wrap: -100 + 50 is 65436 + 50 = 65486,
        // which reads back as -50, and 32767 + 1 becomes -32768.
        out[i] = static_cast<int16_t>(static_cast<uint16_t>(colorMatrix[i]) +
                                      static_cast<uint16_t>(colorMatrixCorrection[i]));
    }
}

// Ids outside the listed ones give 0, including the gaps 267, 268, 271, 272 and 276 and the
// default modelId of -1.
int32_t QnColorClassFromModel(int32_t modelId) {
    if (modelId == 2 || modelId == 256) return 1;
    if ((modelId >= 257 && modelId <= 266) || modelId == 269 || modelId == 270 ||
        (modelId >= 273 && modelId <= 275) || modelId == 277) {
        return 4;
    }
    return 0;
}

// Shrinking can work in place because step is above 1: output j reads from index j or later, so no
// input is overwritten before its use. Stretching would break this, hence the return for to >=
// from. Entries from index to onwards keep their old values, and the caller has to adjust any
// point count.
void QnResampleLensPoints(int16_t* red, int16_t* blue, int32_t from, int32_t to) {
    if (red == nullptr || blue == nullptr || to <= 0 || from <= 0 || to >= from) return;
    // With from = 3 and to = 2 the step is 1.5, so the values 100, 200, 400 become 100 and 300;
    // the second is the average of the last two.
    const float step = static_cast<float>(from) / static_cast<float>(to);
    for (int32_t j = 0; j < to; ++j) {
        const float p = static_cast<float>(j) * step;
        // p < from - 1 in exact arithmetic; the clamp guards single-precision rounding.
        const auto lo = std::min(static_cast<int32_t>(std::floor(p)), from - 1);
        const auto hi = std::min(static_cast<int32_t>(std::ceil(p)), from - 1);
        // On a whole position both weights below would be 0 and the result 0, so the point is
        // copied directly.
        if (lo == hi) {
            red[j] = red[lo];
            blue[j] = blue[lo];
        } else {
            const float wLo = static_cast<float>(hi) - p;
            const float wHi = p - static_cast<float>(lo);
            // The two weights add up to 1, and the cast drops the fraction towards zero.
            red[j] = static_cast<int16_t>(static_cast<float>(red[lo]) * wLo +
                                          static_cast<float>(red[hi]) * wHi);
            blue[j] = static_cast<int16_t>(static_cast<float>(blue[lo]) * wLo +
                                           static_cast<float>(blue[hi]) * wHi);
        }
    }
}

}  // namespace vexo_quenor
