/*
 * Builds Property records from reference calibration fixtures and wraps them in a fake image. The
 * two factory functions allocate a record, pass it through the shared fill and hand ownership to
 * the caller. QnRecordImage then lends that record out through GetProperty, so the caller's
 * unique_ptr has to outlive the use of the image. The raw plane, by contrast, belongs to the
 * image.
 */
#pragma once

// Calibration records and source images for the development-parameter and
// colour-stage tests: a Property filled from the reference camera's
// description the way the calibration read fills it (a tag left out of the
// file keeps the field's default), and an image that offers it.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "quenor/colour/QnProperty.h"
#include "tests/quenor/QnFakeImage.h"
#include "tests/support/KpxReferenceCamera.h"

namespace vexo_quenor::testing {

// Writes only what the calibration provides and never resets a field, so the result matches a
// fresh read only if r starts out default-constructed.
inline void FillPropertyFrom(const fixture::KpxCalibration& c, Property* r) {
    auto has = [&](uint16_t tag) { return c.omittedTags.count(tag) == 0; };
    // The length comes from the source alone, so the destination must have at least as many
    // elements; a longer one keeps its tail.
    auto copy = [](auto& dst, const auto& src) {
        std::copy(std::begin(src), std::end(src), std::begin(dst));
    };

    // Model, style flag and colour filter pattern are set whatever omittedTags says, so a sparse
    // record still has them.
    r->modelId = fixture::kReferenceModelId;
    r->isDefaultStyle = 1;
    const int32_t cfa[4] = {0, 1, 1, 2};
    copy(r->cfaPattern, cfa);
    if (has(0x7771)) r->colorSpace = c.colorSpace;
    if (has(0x7310)) copy(r->channelLevels, c.channelLevels);
    if (has(0x7311)) r->rawGain = c.rawGain;
    if (has(0x7312)) copy(r->wbLevelsSecondary, c.wbLevelsSecondary);
    if (has(0x7313)) copy(r->wbLevelsPrimary, c.wbLevelsPrimary);
    if (has(0x7314)) copy(r->wbLevelsSecondaryRgb, c.wbLevelsSecondaryRgb);
    if (has(0x7315)) copy(r->wbLevelsPrimaryRgb, c.wbLevelsPrimaryRgb);
    if (has(0x74C5)) copy(r->toningOffsets, c.toningOffsets);
    if (has(0x7800)) copy(r->colorMatrix, c.colorMatrix);
    if (has(0x7801)) copy(r->toningParams, c.toningParams);
    if (has(0x7802)) copy(r->gammaTableA, c.gammaTableA);
    if (has(0x7803)) copy(r->gammaTableB, c.gammaTableB);
    if (has(0x7804)) copy(r->matrixColumn, c.matrixColumn);
    // Rows without a preset tag give 0 and keep their defaults; the tag is tested for 0 first so
    // that such a row is not taken as present.
    for (int row = 0; row < 16; ++row) {
        const uint16_t tag = fixture::KpxWbPresetTag(row);
        if (tag != 0 && has(tag)) copy(r->wbPresetGains[row], c.wbPresetGains[row]);
    }
    if (has(0x7841)) copy(r->hueGainsAsShot, c.hueGainsAsShot);
    if (has(0x7842)) copy(r->hueGainsBase, c.hueGainsBase);
    if (has(0x7843)) copy(r->hueGainsSetA, c.hueGainsSetA);
    if (has(0x7844)) copy(r->hueGainsSetB, c.hueGainsSetB);
    if (has(0x7845)) copy(r->hueGainsSetC, c.hueGainsSetC);
    if (has(0x7846)) copy(r->hueGainsSetD, c.hueGainsSetD);
    if (has(0x7847)) copy(r->hueGainWeightsCustom, c.hueGainWeightsCustom);
    if (has(0x7848)) copy(r->hueGainWeightsAsShot, c.hueGainWeightsAsShot);
    if (has(0x7849)) r->pullWeightAt32 = c.pullWeightAt32;
    if (has(0x784A)) r->pullWeightAt16 = c.pullWeightAt16;
    if (has(0x784B)) r->pullWeightAt0 = c.pullWeightAt0;
    if (has(0x784C)) copy(r->pullQuadrantStrength, c.pullQuadrantStrength);
    if (has(0x784D)) copy(r->pullQuadrantScale, c.pullQuadrantScale);
    // The centres are a two-dimensional array, whose rows std::copy cannot assign, so the bytes
    // are copied whole. This needs the same element type and layout on both sides.
    if (has(0x784E))
        std::memcpy(r->pullQuadrantCentre, c.pullQuadrantCentre, sizeof c.pullQuadrantCentre);
    if (has(0x7870)) r->toneCarriedA = c.toneCarriedA;
    if (has(0x7871)) r->toneCarriedB = c.toneCarriedB;
    if (has(0x787D)) r->toneSwitch = c.toneSwitch;
    if (has(0x787A)) copy(r->compCurve, c.compCurve);
    if (has(0x787E)) copy(r->chromaSuppressCalibration.t787E, c.chroma787E);
    if (has(0x787F)) copy(r->chromaSuppressCalibration.t787F, c.chroma787F);
    if (has(0x7880)) r->chromaSuppressCalibration.t7880 = c.chroma7880;
    if (has(0x7881)) r->chromaSuppressCalibration.t7881 = c.chroma7881;
    // One tag per element, 0x7882 to 0x7885, so a single element can be left out while its
    // neighbours are filled.
    for (int i = 0; i < 4; ++i)
        if (has(static_cast<uint16_t>(0x7882 + i))) r->sscsCalibration[i] = c.sscsCalibration[i];
    for (int i = 0; i < 3; ++i)
        if (has(static_cast<uint16_t>(0x7886 + i))) r->toneTableParams[i] = c.toneTableParams[i];
    if (has(0x7889)) r->ycCompMode = c.ycCompMode;
    if (has(0x788A)) copy(r->ycCompPoints, c.ycCompPoints);
    if (has(0x788B)) copy(r->ycCompCurveA, c.ycCompCurveA);
    if (has(0x788C)) copy(r->ycCompCurveB, c.ycCompCurveB);
    if (has(0x78F7)) copy(r->hvkCalibration.t78F7, c.hvk78F7);
}

inline std::unique_ptr<Property> ReferenceProperty() {
    auto r = std::make_unique<Property>();
    FillPropertyFrom(fixture::ReferenceCalibration(), r.get());
    return r;
}

// Same path as ReferenceProperty, but from the sparse calibration, to exercise the defaults of
// omitted tags.
inline std::unique_ptr<Property> SparseReferenceProperty() {
    auto r = std::make_unique<Property>();
    FillPropertyFrom(fixture::ReferenceCalibrationSparse(), r.get());
    return r;
}

// A raw-like image whose every style is the given record (not owned; null:
// no record) and whose raw plane has the given size.
class QnRecordImage : public QnFakeImage {
public:
    QnRecordImage(Property* record, int32_t width = 64, int32_t height = 64)
        : QnFakeImage(width, height), record_(record) {
        // Allocated up front so that GetPixelPlane has a plane of the image's size from the start;
        // tests write its samples through Raw().
        raw_.Allocate(width, height);
    }
    Property* GetProperty(color_mode) override { return record_; }
    QnPlanar* GetPixelPlane() override { return &raw_; }
    QnPlanar& Raw() { return raw_; }

private:
    // Borrowed and handed out as a mutable pointer, so a change made through GetProperty shows in
    // the caller's record too.
    Property* record_;
    QnPlanar raw_;
};

}  // namespace vexo_quenor::testing
