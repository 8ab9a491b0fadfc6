/*
 * Turns a unit's one-plane mosaic into a red, green and blue plane set and passes demosaic engines
 * on from one unit to the next. Run takes an engine from the kept list or makes one, then RunUnit
 * checks the unit, looks up the record and chooses the vector path. QnDemosaicPlanes allocates,
 * scales the mosaic in place, renders and swaps the plane sets, in that order. The engine list and
 * the count of finished units are touched only under keptLock_, while the rendering runs outside
 * it.
 */
#include "quenor/stages/QnDemosaic.h"

#include <algorithm>
#include <memory>
#include <new>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/core/QnParameterView.h"
#include "quenor/core/QnStageTable.h"
#include "quenor/core/QnTransaction.h"
#include "quenor/stages/QnDevelopGains.h"

namespace vexo_quenor {

int32_t QnNominalTileSize(int32_t tileSelector) {
    return tileSelector == 1 ? 1024 : 2048;
}

// With side 2048 a region of 2048 x 2048 passes, and one of 2048 x 1500 does not.
bool QnDemosaicVectorFlag(const QnRect& region, int32_t side, bool allowFastPath) {
    return allowFastPath && region.Width() == side && region.Height() == side;
}

error QnDemosaicPlanes(QnPlanarSet*& planes, QnRect* dataRect, const QnDevelopRequest* request,
                       bool vector, const QnMosaicScaler& scale, vexo_ostrelin::DemoRdr* engine) {
    if (planes == nullptr || dataRect == nullptr) return kQnErrMissingObject;
    QnPlanar* mosaic = planes->GetPlane(0);
    if (mosaic == nullptr || mosaic->buffer == nullptr) return kQnErrMissingObject;

    // The allocations come before the scaling because the scaling changes the mosaic in place: a
    // unit that fails here still holds its mosaic unscaled.
    QnPlanarSet* rgb = new (std::nothrow) QnPlanarSet;
    if (rgb == nullptr) return kQnErrNoMemory;
    if (rgb->Allocate(kQnLayoutRGB, mosaic->width, mosaic->height) != kQnOk) {
        delete rgb;
        return kQnErrNoMemory;
    }
    QnRect work = *dataRect;
    work.Deflate(8);
    // The work planes hold one band of rows (the engine works band by band,
    // with the same result as over whole planes).
    vexo_ostrelin::DemoTuning tuning;
    const bool render = vexo_ostrelin::DemoRdr::TuningFor(request, &tuning);
    // Both end rows are counted, hence the + 1. A 1056-row mosaic with dataRect rows 0 to 1056
    // gives work rows 8 to 1048, so 1041 rows.
    const int32_t rows = std::max(1, std::min(work.bottom, mosaic->height - 1) - std::max(work.top, 0) + 1);
    std::unique_ptr<vexo_ostrelin::DemoRdr> own;
    // A borrowed engine stays the caller's; one made here is freed by own on every return path.
    if (engine == nullptr) own.reset(new (std::nothrow) vexo_ostrelin::DemoRdr);
    vexo_ostrelin::DemoRdr* rdr = engine != nullptr ? engine : own.get();
    const error allocated =
        rdr == nullptr ? kQnErrNoMemory
                       : rdr->AllocatePlanes(mosaic->width, vexo_ostrelin::DemoRdr::BandRows(tuning, kQnDemosaicBandRows, rows));
    if (allocated != kQnOk) {
        delete rgb;
        return allocated;
    }

    if (scale) scale(mosaic, *dataRect);
    if (render)
        rdr->RenderBands(vector, tuning, work, mosaic, rgb->GetPlane(0), rgb->GetPlane(1), rgb->GetPlane(2),
                         kQnDemosaicBandRows);

    // planes refers to the caller's pointer, so this ends the mosaic's life and the local mosaic
    // pointer must not be used from here on.
    delete planes;
    planes = rgb;
    work.Deflate(8);
    *dataRect = work;
    return kQnOk;
}

QnTaskDemosaic::QnTaskDemosaic(QnTransaction* transaction, TileDevelopment* plan)
    : QnTask(transaction, plan, kQnStageDemosaic, kQnDemosaicMargin) {}

QnTaskDemosaic::~QnTaskDemosaic() = default;

error QnTaskDemosaic::Run(QnWorkUnit* unit, QnDevelopRequest* request) {
    // RunUnit calls this only with a unit, a request and the look's record.
    auto scale = [unit, request](QnPlanar* mosaic, const QnRect& rect) {
        const QnUserParameter& settings = *request->userParameter;
        const Property* record = request->image->GetProperty(settings.ColorModeByNum);
        if (record == nullptr) return;
        int16_t gains[4];
        QnComputeDevelopGains(gains, QnGetGrayPointGains(unit->parameter), settings, *record);
        QnScaleMosaicPlane(mosaic, rect, gains, record->channelLevels, record->rawGain);
    };
    std::unique_ptr<vexo_ostrelin::DemoRdr> engine;
    {
        // The lock covers only the hand-over, so other units can demosaic while this one renders.
        std::lock_guard<std::mutex> lock(keptLock_);
        if (!kept_.empty()) {
            engine = std::move(kept_.back());
            kept_.pop_back();
        }
    }
    if (engine == nullptr) engine.reset(new (std::nothrow) vexo_ostrelin::DemoRdr);
    if (engine == nullptr) return kQnErrNoMemory;
    const error result = RunUnit(unit, request, scale, engine.get());
    const size_t units = transaction != nullptr ? transaction->units.size() : 0;
    std::lock_guard<std::mutex> lock(keptLock_);
    // A unit counts even if RunUnit failed, so that failures do not hold the total back. Without a
    // transaction or units nothing is counted, and the engines stay until the stage is destroyed.
    if (units != 0 && ++demosaiced_ >= units) {
        // No unit of this develop is left to demosaic: the planes go back now.
        kept_.clear();
        return result;
    }
    try {
        kept_.push_back(std::move(engine));
    } catch (const std::bad_alloc&) {
        // The engine simply goes; the next unit makes its own.
    }
    return result;
}

error QnTaskDemosaic::RunUnit(QnWorkUnit* unit, QnDevelopRequest* request,
                              const QnMosaicScaler& scale, vexo_ostrelin::DemoRdr* engine) {
    if (unit == nullptr || unit->planes == nullptr) return kQnErrMissingObject;
    if (request == nullptr || request->image == nullptr) return kQnErrMissingObject;
    IQnImage* image = request->image;
    const Property* record = request->userParameter != nullptr
                                 ? image->GetProperty(request->userParameter->ColorModeByNum)
                                 : nullptr;
    // A raw tile cannot be demosaiced without its record (the filter layout
    // and tuning are there): fail rather than deliver a black tile.
    const bool raw = (image->GetFormatCode() & kQnFormatFamilyMask) < kQnFormatTIFF;
    if (raw && record == nullptr) return kQnErrMissingObject;
    const int32_t side =
        unit->tileSide > 0 ? unit->tileSide : QnNominalTileSize(request->tileSelector);
    const bool vector = QnDemosaicVectorFlag(unit->region, side, request->allowFastPath != 0);
    // Without a record there are no levels to scale by, so an empty scaler goes in and
    // QnDemosaicPlanes skips that step.
    return QnDemosaicPlanes(unit->planes, &unit->dataRect, request, vector,
                            record != nullptr ? scale : QnMosaicScaler(), engine);
}

QnTask* QnCreateTaskDemosaic(QnTransaction* transaction, TileDevelopment* plan) {
    return new QnTaskDemosaic(transaction, plan);
}

}  // namespace vexo_quenor
