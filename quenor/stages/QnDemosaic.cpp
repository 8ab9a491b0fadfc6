#include "quenor/stages/QnDemosaic.h"

#include <new>

namespace vexo_quenor {

int32_t QnNominalTileSize(int32_t tileSelector) { return tileSelector == 1 ? 1024 : 2048; }

bool QnDemosaicVectorFlag(const QnRect& region, int32_t tileSelector, bool allowFastPath) {
    const int32_t side = QnNominalTileSize(tileSelector);
    return allowFastPath && region.Width() == side && region.Height() == side;
}

error QnDemosaicPlanes(QnPlanarSet*& planes, QnRect* dataRect, const vexo_ostrelin::DemoTuning* tuning,
                       bool vector, const QnMosaicScaler& scale) {
    if (planes == nullptr || dataRect == nullptr) return kQnErrMissingObject;
    QnPlanar* mosaic = planes->GetPlane(0);
    if (mosaic == nullptr || mosaic->buffer == nullptr) return kQnErrMissingObject;

    QnPlanarSet* rgb = new (std::nothrow) QnPlanarSet;
    if (rgb == nullptr) return kQnErrNoMemory;
    if (rgb->Allocate(kQnLayoutRGB, mosaic->width, mosaic->height) != kQnOk) {
        delete rgb;
        return kQnErrNoMemory;
    }
    vexo_ostrelin::DemoRdr* rdr = new (std::nothrow) vexo_ostrelin::DemoRdr;
    const error allocated = rdr == nullptr ? kQnErrNoMemory : rdr->AllocatePlanes(mosaic->width, mosaic->height);
    if (allocated != kQnOk) {
        delete rdr;
        delete rgb;
        return allocated;
    }

    if (scale) scale(mosaic, *dataRect);
    QnRect work = *dataRect;
    work.Deflate(8);
    if (tuning != nullptr) {
        rdr->Render(vector, *tuning, work, mosaic, rgb->GetPlane(0), rgb->GetPlane(1), rgb->GetPlane(2));
    }
    delete rdr;

    delete planes;
    planes = rgb;
    work.Deflate(8);
    *dataRect = work;
    return kQnOk;
}

}  // namespace vexo_quenor
