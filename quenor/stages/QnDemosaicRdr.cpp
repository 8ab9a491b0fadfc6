#include "quenor/stages/QnDemosaicRdr.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <new>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"
#include "quenor/stages/QnDemosaicKernels.h"

using vexo_quenor::error;
using vexo_quenor::kQnErrNoMemory;
using vexo_quenor::kQnOk;
using vexo_quenor::QnPlanar;
using vexo_quenor::QnRect;

namespace vexo_ostrelin {

void DemoTuning::SetCfaPattern(const int32_t pattern[4]) {
    redPosition = 1;
    bluePosition = 2;
    greenPositions = 0;
    for (int p = 0; p < 4; ++p) {
        if (pattern[p] == 0) redPosition = p;
        if (pattern[p] == 2) bluePosition = p;
        if (pattern[p] == 1) greenPositions |= 1u << p;
    }
}

void DemoTuning::SetDetailCalibration(const vexo_quenor::QnDetailCalibration& d) {
    directionStrength = static_cast<uint16_t>(d.t78B8);
    directionFloor = static_cast<uint16_t>(d.t78B9);
    if (directionFloor == 0) directionFloor = 1;
    weightSmoothing = d.t78BA != 0;
    threeWayBlend = d.t78BC != 0;
    redSmoothing = d.t78BD[0];
    blueSmoothing = d.t78BD[1];
    redCoupling = d.t78BE[0];
    blueCoupling = d.t78BE[1];
    chromaSuppression = static_cast<uint16_t>(d.t78BF);
}

DemoTuning DemoTuning::FromProperty(const vexo_quenor::Property& record) {
    DemoTuning t;
    t.SetCfaPattern(record.cfaPattern);
    t.SetDetailCalibration(record.detailCalibration);
    return t;
}

DemoRdr::~DemoRdr() {
    ReleasePlanes();
}

void DemoRdr::ReleasePlanes() {
    if (planes_ == nullptr) return;
    for (int i = 0; i < kPlaneSlots; ++i) delete planes_[i];
    delete[] planes_;
    planes_ = nullptr;
    heldBytes_ = 0;
}

error DemoRdr::AllocatePlanes(int32_t width, int32_t height) {
    const int64_t bytes = width >= 0 && height >= 0 ? QnPlanar::StrideFor(width) * height : -1;
    if (planes_ != nullptr && planes_[0] != nullptr && bytes >= 0 && bytes <= heldBytes_) {
        // Tile after tile (their widths differ by a few pixels): the planes held take this
        // tile's size and are cleared (warm memory) rather than replaced by fresh ones, which
        // cost a page fault each 4 KiB while the set they replace is still held.
        for (int i = 0; i < kUsedPlanes; ++i) {
            QnPlanar* p = planes_[i];
            p->width = width;
            p->height = height;
            p->stride = static_cast<int32_t>(QnPlanar::StrideFor(width));
            p->length = static_cast<int32_t>(bytes);
            std::memset(p->buffer, 0, static_cast<size_t>(bytes));
        }
        return kQnOk;
    }
    QnPlanar** fresh = new (std::nothrow) QnPlanar*[kPlaneSlots]();
    if (fresh == nullptr) return kQnErrNoMemory;
    error result = kQnOk;
    for (int i = 0; i < kUsedPlanes && result == kQnOk; ++i) {
        fresh[i] = new (std::nothrow) QnPlanar;
        result = fresh[i] == nullptr ? kQnErrNoMemory : fresh[i]->Allocate(width, height);
    }
    if (result != kQnOk) {
        for (int i = 0; i < kPlaneSlots; ++i) delete fresh[i];
        delete[] fresh;
        return result;
    }
    ReleasePlanes();
    planes_ = fresh;
    heldBytes_ = planes_[0]->length;
    return kQnOk;
}

const QnPlanar* DemoRdr::GetWorkPlane(int index) const {
    if (planes_ == nullptr || index < 0 || index >= kPlaneSlots) return nullptr;
    return planes_[index];
}

bool DemoRdr::HasVectorPath() {
    return demo::HasVectorPath();
}

namespace {

demo::Plane View(const QnPlanar* p) {
    return {reinterpret_cast<int16_t*>(p->buffer), static_cast<ptrdiff_t>(p->stride / 2)};
}

bool Usable(const QnPlanar* p) {
    return p != nullptr && p->buffer != nullptr;
}

}  // namespace

void DemoRdr::Run(bool vector, const vexo_quenor::QnDevelopRequest* request, const QnRect& rect,
                  const QnPlanar* mosaic, QnPlanar* red, QnPlanar* green, QnPlanar* blue) {
    DemoTuning tuning;
    if (TuningFor(request, &tuning)) Render(vector, tuning, rect, mosaic, red, green, blue);
}

namespace {

// The steps of the demosaic over work rectangle r, with the work planes w
// (kUsedPlanes of them), the mosaic and the three outputs; the outputs are
// written on rows outTop..outBottom only.
void Steps(bool vec, const DemoTuning& t, const demo::Rect& r, demo::Plane mosaic, const demo::Plane* w,
           const demo::Plane out[3], int outTop, int outBottom) {
    const demo::Plane a = w[DemoRdr::kScratchA], b = w[DemoRdr::kScratchB];
    demo::Split(vec, r, t.redPosition & 3, t.bluePosition & 3, t.greenPositions & 0xF, mosaic,
                w[DemoRdr::kRedSamples], w[DemoRdr::kGreenSamples], w[DemoRdr::kBlueSamples]);
    demo::GreenAlongRows(vec, r, w[DemoRdr::kGreenSamples], w[DemoRdr::kGreenH]);
    demo::GreenAlongColumns(vec, r, w[DemoRdr::kGreenSamples], w[DemoRdr::kGreenV]);
    demo::SmoothAlongColumns(vec, r, w[DemoRdr::kGreenH], w[DemoRdr::kGreenHSmoothed]);
    demo::DetailAcrossRows(vec, r, w[DemoRdr::kGreenH], w[DemoRdr::kDetailAcrossH]);
    demo::DetailAcrossColumns(vec, r, w[DemoRdr::kGreenV], w[DemoRdr::kDetailAcrossV]);
    demo::DetailMagnitude(vec, r, w[DemoRdr::kDetailAcrossH], w[DemoRdr::kDetailAcrossV],
                          w[DemoRdr::kDetailMagnitude]);
    demo::Smooth3x3(vec, r, w[DemoRdr::kDetailMagnitude], w[DemoRdr::kDetailMagnitude], a);
    demo::DirectionWeight(vec, r, t.directionStrength, t.directionFloor, w[DemoRdr::kDetailAcrossH],
                          w[DemoRdr::kDetailAcrossV], w[DemoRdr::kDirectionWeight]);
    if (t.weightSmoothing) {
        demo::Smooth3x3(vec, r, w[DemoRdr::kDirectionWeight], a, b);
        demo::Smooth3x3(vec, r, a, w[DemoRdr::kDirectionWeight], b);
    }
    demo::BlendGreen(vec, r, t.threeWayBlend, w[DemoRdr::kGreenH], w[DemoRdr::kGreenV],
                     w[DemoRdr::kGreenHSmoothed], w[DemoRdr::kDirectionWeight], w[DemoRdr::kGreen]);
    demo::ColourDifference(vec, r, t.redPosition & 3, t.redCoupling, w[DemoRdr::kRedSamples],
                           w[DemoRdr::kGreen], w[DemoRdr::kRedDifference]);
    demo::ColourDifference(vec, r, t.bluePosition & 3, t.blueCoupling, w[DemoRdr::kBlueSamples],
                           w[DemoRdr::kGreen], w[DemoRdr::kBlueDifference]);
    demo::SuppressChroma(vec, r, t.chromaSuppression, w[DemoRdr::kDetailMagnitude],
                         w[DemoRdr::kRedDifference], w[DemoRdr::kBlueDifference]);
    demo::BilinearFill(vec, r, w[DemoRdr::kRedDifference], w[DemoRdr::kRedDifference], b);
    demo::BilinearFill(vec, r, w[DemoRdr::kBlueDifference], w[DemoRdr::kBlueDifference], b);
    for (uint32_t pass = 0; pass < ((t.redSmoothing >> 8) & 0xFF); ++pass) {
        demo::Smooth3x3(vec, r, w[DemoRdr::kRedDifference], w[DemoRdr::kRedDifference], b);
    }
    for (uint32_t pass = 0; pass < ((t.blueSmoothing >> 8) & 0xFF); ++pass) {
        demo::Smooth3x3(vec, r, w[DemoRdr::kBlueDifference], w[DemoRdr::kBlueDifference], b);
    }
    demo::AddGreen(vec, r, t.redCoupling, w[DemoRdr::kGreen], w[DemoRdr::kRedDifference]);
    demo::AddGreen(vec, r, t.blueCoupling, w[DemoRdr::kGreen], w[DemoRdr::kBlueDifference]);
    demo::Rect rows = r;
    rows.T = outTop;
    rows.B = outBottom;
    demo::Output(vec, rows, w[DemoRdr::kRedDifference], out[0]);
    demo::Output(vec, rows, w[DemoRdr::kGreen], out[1]);
    demo::Output(vec, rows, w[DemoRdr::kBlueDifference], out[2]);
}

// A plane seen from row `first` on: its row 0 is the plane's row `first`.
demo::Plane From(demo::Plane p, int first) {
    return {p.base + static_cast<ptrdiff_t>(first) * p.pitch, p.pitch};
}

// The rectangle (right and bottom inclusive) clipped to the mosaic, the outputs and the width of
// the work planes; workRows receives the work planes' height. False when a plane is missing or
// nothing is left: every step reads and writes inside the rectangle only, so clipping it keeps
// all of them on their planes.
bool ClipToPlanes(const QnRect& rect, QnPlanar* const* work, int workCount, const QnPlanar* mosaic,
                  const QnPlanar* red, const QnPlanar* green, const QnPlanar* blue, demo::Rect* r,
                  int32_t* workRows) {
    if (work == nullptr || !Usable(mosaic) || !Usable(red) || !Usable(green) || !Usable(blue)) return false;
    int32_t width = std::min({mosaic->width, red->width, green->width, blue->width});
    const int32_t height = std::min({mosaic->height, red->height, green->height, blue->height});
    *workRows = INT32_MAX;
    for (int i = 0; i < workCount; ++i) {
        if (!Usable(work[i])) return false;
        width = std::min(width, work[i]->width);
        *workRows = std::min(*workRows, work[i]->height);
    }
    r->L = std::max(rect.left, 0);
    r->T = std::max(rect.top, 0);
    r->R = std::min(rect.right, width - 1);
    r->B = std::min(rect.bottom, height - 1);
    return r->L <= r->R && r->T <= r->B;
}

}  // namespace

void DemoRdr::Render(bool vector, const DemoTuning& t, const QnRect& rect, const QnPlanar* mosaic,
                     QnPlanar* red, QnPlanar* green, QnPlanar* blue) {
    demo::Rect r;
    int32_t workRows = 0;
    if (!ClipToPlanes(rect, planes_, kUsedPlanes, mosaic, red, green, blue, &r, &workRows)) return;
    r.B = std::min(r.B, workRows - 1);
    if (r.T > r.B) return;
    const bool vec = vector && demo::HasVectorPath();

    demo::Plane w[kUsedPlanes];
    for (int i = 0; i < kUsedPlanes; ++i) w[i] = View(planes_[i]);
    const demo::Plane out[3] = {View(red), View(green), View(blue)};
    Steps(vec, t, r, View(mosaic), w, out, r.T, r.B);
}

int32_t DemoRdr::BandHalo(const DemoTuning& t) {
    // How far from a band's edge its rows can differ from a run over the
    // whole rectangle: the longest chain of the steps' vertical reaches. The
    // detail magnitude reaches 3 rows (2 for the detail across rows, 1 for its
    // smoothing), the blended green 2 (4 with the two weight smoothings); the
    // chroma suppression takes the larger, the bilinear fill adds 1 and every
    // extra smoothing pass 1. One row more keeps a margin.
    const int32_t passes = static_cast<int32_t>(std::max((t.redSmoothing >> 8) & 0xFF, (t.blueSmoothing >> 8) & 0xFF));
    const int32_t reach = std::max(3, t.weightSmoothing ? 4 : 2) + 1 + passes;
    return reach + 1;
}

int32_t DemoRdr::BandRows(const DemoTuning& t, int32_t coreRows, int32_t rectRows) {
    // One more for a band that starts on an odd row (see RenderBands).
    return std::max(1, std::min(std::max(coreRows, 1) + 2 * BandHalo(t), rectRows)) + 1;
}

void DemoRdr::RenderBands(bool vector, const DemoTuning& t, const QnRect& rect, const QnPlanar* mosaic, QnPlanar* red,
                          QnPlanar* green, QnPlanar* blue, int32_t coreRows) {
    demo::Rect r;
    int32_t planeRows = 0;
    if (!ClipToPlanes(rect, planes_, kUsedPlanes, mosaic, red, green, blue, &r, &planeRows)) return;
    const bool vec = vector && demo::HasVectorPath();
    const int32_t halo = BandHalo(t);
    const int32_t core = std::max(coreRows, 1);
    // Work planes too low for one band: nothing happens, as with Render.
    if (planeRows < BandRows(t, core, r.B - r.T + 1)) return;

    demo::Plane w[kUsedPlanes];
    for (int i = 0; i < kUsedPlanes; ++i) w[i] = View(planes_[i]);
    const demo::Plane mosaicView = View(mosaic);
    const demo::Plane outView[3] = {View(red), View(green), View(blue)};
    bool fresh = true;
    for (int32_t first = r.T; first <= r.B; first += core) {
        const int32_t last = std::min(first + core - 1, r.B);
        // The band: the core rows and up to `halo` rows on either side, within the rectangle.
        const int32_t top = std::max(r.T, first - halo);
        const int32_t bottom = std::min(r.B, last + halo);
        if (!fresh && bottom == r.B) {
            // A band must see what a whole run sees on its zero planes, where its rows
            // depend on it. What the band before leaves behind is either overwritten
            // before it is read, or lies in rows a step leaves out at the band's own
            // edges, which reach no further than the halo. At the rectangle's bottom
            // edge those rows must be zero again: the last band starts on cleared planes.
            for (int i = 0; i < kUsedPlanes; ++i)
                std::memset(planes_[i]->buffer, 0, static_cast<size_t>(planes_[i]->length));
        }
        fresh = false;
        // Work row 0 stands for an even image row, so every row keeps its
        // place in the colour filter's 2 x 2 cell.
        const int32_t origin = top & ~1;
        demo::Rect band = r;
        band.T = top - origin;
        band.B = bottom - origin;
        const demo::Plane out[3] = {From(outView[0], origin), From(outView[1], origin), From(outView[2], origin)};
        Steps(vec, t, band, From(mosaicView, origin), w, out, first - origin, last - origin);
    }
}

bool DemoRdr::TuningFor(const vexo_quenor::QnDevelopRequest* request, DemoTuning* tuning) {
    if (request == nullptr || request->image == nullptr || request->userParameter == nullptr) return false;
    vexo_quenor::IQnImage* image = request->image;
    // Raw (KPX) sources are the format family below TIFF's.
    if ((image->GetFormatCode() & vexo_quenor::kQnFormatFamilyMask) >= vexo_quenor::kQnFormatTIFF) return false;
    const vexo_quenor::Property* record = image->GetProperty(request->userParameter->ColorModeByNum);
    if (record == nullptr) return false;
    *tuning = DemoTuning::FromProperty(*record);
    return true;
}

}  // namespace vexo_ostrelin
