#include "quenor/stages/QnDemosaicRdr.h"

#include <algorithm>
#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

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

namespace {

// The work planes of a full tile are large and written from end to end, so
// asking for huge pages spares most of the page faults of a fresh plane.
// Only a hint: nothing changes when the system declines it.
void PreferHugePages([[maybe_unused]] QnPlanar* plane) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    if (plane->buffer == nullptr || static_cast<uintptr_t>(plane->length) < 2 * kHuge) return;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(plane->buffer);
    const uintptr_t end = begin + static_cast<uintptr_t>(plane->length);
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (begin + page - 1) & ~(page - 1);
    const uintptr_t last = end & ~(page - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace

void DemoRdr::ReleasePlanes() {
    if (planes_ == nullptr) return;
    for (int i = 0; i < kPlaneSlots; ++i) delete planes_[i];
    delete[] planes_;
    planes_ = nullptr;
}

error DemoRdr::AllocatePlanes(int32_t width, int32_t height) {
    QnPlanar** fresh = new (std::nothrow) QnPlanar*[kPlaneSlots]();
    if (fresh == nullptr) return kQnErrNoMemory;
    error result = kQnOk;
    for (int i = 0; i < kUsedPlanes && result == kQnOk; ++i) {
        fresh[i] = new (std::nothrow) QnPlanar;
        result = fresh[i] == nullptr ? kQnErrNoMemory : fresh[i]->Allocate(width, height);
        if (result == kQnOk) PreferHugePages(fresh[i]);
    }
    if (result != kQnOk) {
        for (int i = 0; i < kPlaneSlots; ++i) delete fresh[i];
        delete[] fresh;
        return result;
    }
    ReleasePlanes();
    planes_ = fresh;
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
    if (request == nullptr || request->image == nullptr || request->userParameter == nullptr)
        return;
    vexo_quenor::IQnImage* image = request->image;
    // Raw (KPX) sources are the format family below TIFF's.
    if ((image->GetFormatCode() & vexo_quenor::kQnFormatFamilyMask) >= vexo_quenor::kQnFormatTIFF)
        return;
    const vexo_quenor::Property* record =
        image->GetProperty(request->userParameter->ColorModeByNum);
    if (record == nullptr) return;
    Render(vector, DemoTuning::FromProperty(*record), rect, mosaic, red, green, blue);
}

void DemoRdr::Render(bool vector, const DemoTuning& t, const QnRect& rect, const QnPlanar* mosaic,
                     QnPlanar* red, QnPlanar* green, QnPlanar* blue) {
    if (planes_ == nullptr || !Usable(mosaic) || !Usable(red) || !Usable(green) || !Usable(blue))
        return;
    // Every step reads and writes inside the rectangle only, so clipping it
    // to the smallest plane keeps all of them on their planes.
    int32_t width = std::min({mosaic->width, red->width, green->width, blue->width});
    int32_t height = std::min({mosaic->height, red->height, green->height, blue->height});
    for (int i = 0; i < kUsedPlanes; ++i) {
        if (!Usable(planes_[i])) return;
        width = std::min(width, planes_[i]->width);
        height = std::min(height, planes_[i]->height);
    }
    demo::Rect r;
    r.L = std::max(rect.left, 0);
    r.T = std::max(rect.top, 0);
    r.R = std::min(rect.right, width - 1);
    r.B = std::min(rect.bottom, height - 1);
    if (r.L > r.R || r.T > r.B) return;
    const bool vec = vector && demo::HasVectorPath();

    demo::Plane w[kUsedPlanes];
    for (int i = 0; i < kUsedPlanes; ++i) w[i] = View(planes_[i]);
    const demo::Plane a = w[kScratchA], b = w[kScratchB];

    demo::Split(vec, r, t.redPosition & 3, t.bluePosition & 3, t.greenPositions & 0xF, View(mosaic),
                w[kRedSamples], w[kGreenSamples], w[kBlueSamples]);
    demo::GreenAlongRows(vec, r, w[kGreenSamples], w[kGreenH]);
    demo::GreenAlongColumns(vec, r, w[kGreenSamples], w[kGreenV]);
    demo::SmoothAlongColumns(vec, r, w[kGreenH], w[kGreenHSmoothed]);
    demo::DetailAcrossRows(vec, r, w[kGreenH], w[kDetailAcrossH]);
    demo::DetailAcrossColumns(vec, r, w[kGreenV], w[kDetailAcrossV]);
    demo::DetailMagnitude(vec, r, w[kDetailAcrossH], w[kDetailAcrossV], w[kDetailMagnitude]);
    demo::Smooth3x3(vec, r, w[kDetailMagnitude], w[kDetailMagnitude], a);
    demo::DirectionWeight(vec, r, t.directionStrength, t.directionFloor, w[kDetailAcrossH],
                          w[kDetailAcrossV], w[kDirectionWeight]);
    if (t.weightSmoothing) {
        demo::Smooth3x3(vec, r, w[kDirectionWeight], a, b);
        demo::Smooth3x3(vec, r, a, w[kDirectionWeight], b);
    }
    demo::BlendGreen(vec, r, t.threeWayBlend, w[kGreenH], w[kGreenV], w[kGreenHSmoothed],
                     w[kDirectionWeight], w[kGreen]);
    demo::ColourDifference(vec, r, t.redPosition & 3, t.redCoupling, w[kRedSamples], w[kGreen],
                           w[kRedDifference]);
    demo::ColourDifference(vec, r, t.bluePosition & 3, t.blueCoupling, w[kBlueSamples], w[kGreen],
                           w[kBlueDifference]);
    demo::SuppressChroma(vec, r, t.chromaSuppression, w[kDetailMagnitude], w[kRedDifference],
                         w[kBlueDifference]);
    demo::BilinearFill(vec, r, w[kRedDifference], w[kRedDifference], b);
    demo::BilinearFill(vec, r, w[kBlueDifference], w[kBlueDifference], b);
    for (uint32_t pass = 0; pass < ((t.redSmoothing >> 8) & 0xFF); ++pass) {
        demo::Smooth3x3(vec, r, w[kRedDifference], w[kRedDifference], b);
    }
    for (uint32_t pass = 0; pass < ((t.blueSmoothing >> 8) & 0xFF); ++pass) {
        demo::Smooth3x3(vec, r, w[kBlueDifference], w[kBlueDifference], b);
    }
    demo::AddGreen(vec, r, t.redCoupling, w[kGreen], w[kRedDifference]);
    demo::AddGreen(vec, r, t.blueCoupling, w[kGreen], w[kBlueDifference]);
    demo::Output(vec, r, w[kRedDifference], View(red));
    demo::Output(vec, r, w[kGreen], View(green));
    demo::Output(vec, r, w[kBlueDifference], View(blue));
}

}  // namespace vexo_ostrelin
