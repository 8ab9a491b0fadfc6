#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "quenor/api/QnError.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnRect.h"
#include "quenor/core/QnTask.h"
#include "quenor/stages/QnDemosaicRdr.h"

namespace vexo_quenor {

struct QnDevelopRequest;
class QnWorkUnit;

// Border the full demosaic consumes on every side of a unit's valid data.
constexpr int32_t kQnDemosaicMargin = 16;
// Rows of output per band of the demosaic engine's work (each band adds the
// rows its steps reach on either side).
constexpr int32_t kQnDemosaicBandRows = 64;

// Side of a full-resolution tile: 1024 for tile selector 1, else 2048.
int32_t QnNominalTileSize(int32_t tileSelector);

// The whole-tile vector path serves units that produce exactly one whole tile
// of the side their transaction split at, and only when the request allows it.
bool QnDemosaicVectorFlag(const QnRect& region, int32_t tileSide, bool allowFastPath);

// Brings the mosaic to the working scale in place over a rectangle (right and
// bottom exclusive): the development gains, black levels and level scale.
using QnMosaicScaler = std::function<void(QnPlanar* mosaic, const QnRect& rect)>;

// The full demosaic of one unit's planes. `planes` holds the mosaic as plane 0;
// on success it is replaced by a new red, green, blue set (the old one is
// destroyed) and `dataRect` shrinks by 16 on every side. `scale`, when set,
// first scales the mosaic over `dataRect`; the demosaic itself is
// DemoRdr::Run with the request (so the new planes stay 0 for an image that
// is not raw). `engine`, when given, lends its work planes (kept from an earlier
// tile when they have room for this one, and cleared); else they are made for
// this unit alone.
// Returns 1 without planes or mosaic, 3 when memory runs out (the unit then
// keeps its mosaic).
error QnDemosaicPlanes(QnPlanarSet*& planes, QnRect* dataRect, const QnDevelopRequest* request,
                       bool vector, const QnMosaicScaler& scale,
                       vexo_ostrelin::DemoRdr* engine = nullptr);

// The demosaic stage of the full-quality raw plan (id 6, margin 16).
class QnTaskDemosaic final : public QnTask {
public:
    QnTaskDemosaic(QnTransaction* transaction, TileDevelopment* plan);
    ~QnTaskDemosaic() override;
    // The stage: the mosaic is first brought to the working scale with the
    // development gains, black levels and level scale of the look.
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;

    // The stage's work with the scaling given: applied over the unit's
    // dataRect when the image has a calibration record for the look. 1
    // without unit, planes, image or (for a raw image) record; 3 when memory
    // runs out.
    static error RunUnit(QnWorkUnit* unit, QnDevelopRequest* request, const QnMosaicScaler& scale,
                         vexo_ostrelin::DemoRdr* engine = nullptr);

private:
    // Demosaic engines between two units of this develop: their work planes serve tile
    // after tile instead of being faulted in afresh for each. They go once the develop's
    // last unit is demosaiced, before the stages after it finish.
    std::mutex keptLock_;
    std::vector<std::unique_ptr<vexo_ostrelin::DemoRdr>> kept_;
    size_t demosaiced_ = 0;  // under keptLock_
};

}  // namespace vexo_quenor
