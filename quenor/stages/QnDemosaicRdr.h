#pragma once

#include <cstdint>

#include "quenor/api/QnError.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnRect.h"

namespace vexo_quenor {
struct QnDevelopRequest;
}

namespace vexo_ostrelin {

// How one camera model tunes the full demosaic: where its colours sit in the
// 2 x 2 filter cell and the demosaic words of its calibration record.
struct DemoTuning {
    int redPosition = 0;  // CFA position 0..3
    int bluePosition = 3;
    unsigned greenPositions = 0x6;     // bit p set: position p is green
    uint32_t directionStrength = 256;  // 256 = 1.0; 0 gives equal weights
    uint32_t directionFloor = 1;       // 0 behaves as 1
    bool weightSmoothing = false;
    bool threeWayBlend = false;
    uint32_t redSmoothing = 0;  // extra smoothing passes in the high byte
    uint32_t blueSmoothing = 0;
    uint32_t redCoupling = 256;  // share of green taken out of red, 256 = 1.0
    uint32_t blueCoupling = 256;
    uint32_t chromaSuppression = 0;  // 0 = off

    // Colours of the four positions in reading order (0 red, 1 green, 2 blue).
    // Red is the last position holding 0 (position 1 when none does), blue
    // the last holding 2 (position 2 when none does), green every 1.
    void SetCfaPattern(const int32_t pattern[4]);
    // The demosaic words of the record's detail block: 0x78B8 strength,
    // 0x78B9 floor, 0x78BA weight smoothing, 0x78BC three-way blend, the red
    // and blue pairs of 0x78BD (smoothing) and 0x78BE (coupling) and 0x78BF
    // (chroma suppression). 0x78BB is not used.
    void SetDetailCalibration(const vexo_quenor::QnDetailCalibration& detail);
    // Both of the above from a calibration record.
    static DemoTuning FromProperty(const vexo_quenor::Property& record);
};

// The full demosaic engine for one tile: green is interpolated along rows
// and along columns and blended by a weight from the local second
// differences; red and blue are interpolated as differences to green.
// All work is 16-bit fixed point on planes of the mosaic's size.
class DemoRdr {
public:
    // The engine's work planes. Twelve further slots of the array carry no
    // data and are never allocated.
    enum WorkPlane {
        kRedSamples,
        kGreenSamples,
        kBlueSamples,
        kGreenH,
        kGreenV,
        kGreenHSmoothed,
        kDetailAcrossH,
        kDetailAcrossV,
        kDetailMagnitude,
        kDirectionWeight,
        kGreen,
        kRedDifference,
        kBlueDifference,
        kScratchA,
        kScratchB,
        kUsedPlanes
    };
    static constexpr int kPlaneSlots = 27;

    DemoRdr() = default;
    DemoRdr(const DemoRdr&) = delete;
    DemoRdr& operator=(const DemoRdr&) = delete;
    virtual ~DemoRdr();

    // Allocates the work planes, zero-filled. An earlier set is replaced only
    // once all have succeeded; on failure everything allocated is released
    // and the allocation's code (3) returned. A set with room for the size is
    // kept, takes the size and is cleared.
    virtual vexo_quenor::error AllocatePlanes(int32_t width, int32_t height);

    // Demosaics the tile of a raw image with the tuning of the calibration
    // record of the request's look. Does nothing (the outputs keep their
    // samples) without an image, for an image that is not raw, or without a
    // record for the look. Rectangle and planes as for Render.
    virtual void Run(bool vector, const vexo_quenor::QnDevelopRequest* request,
                     const vexo_quenor::QnRect& rect, const vexo_quenor::QnPlanar* mosaic,
                     vexo_quenor::QnPlanar* red, vexo_quenor::QnPlanar* green,
                     vexo_quenor::QnPlanar* blue);

    // Fills red, green and blue over the work rectangle (rows top..bottom and
    // columns left..right, both ends included), clipped to the planes. The
    // output keeps its samples elsewhere. Needs the work planes allocated at
    // least as large as the mosaic's part that is read; otherwise nothing happens.
    void Render(bool vector, const DemoTuning& tuning, const vexo_quenor::QnRect& rect,
                const vexo_quenor::QnPlanar* mosaic, vexo_quenor::QnPlanar* red,
                vexo_quenor::QnPlanar* green, vexo_quenor::QnPlanar* blue);

    // The same output as Render, worked out band by band: the rectangle's
    // rows in bands of coreRows, each with the rows around it that its steps
    // reach (BandHalo). The work planes need only BandRows rows (allocate
    // them so); each band starts on zero planes as a whole run does, so the
    // samples are Render's exactly, while the work stays in the cache instead
    // of streaming fifteen tile-sized planes. Planes lower than a band: nothing
    // happens.
    void RenderBands(bool vector, const DemoTuning& tuning, const vexo_quenor::QnRect& rect,
                     const vexo_quenor::QnPlanar* mosaic, vexo_quenor::QnPlanar* red, vexo_quenor::QnPlanar* green,
                     vexo_quenor::QnPlanar* blue, int32_t coreRows);
    // Rows around a band's core that its steps need with this tuning, and the
    // rows of the work planes for bands of coreRows over a rectangle of rectRows.
    static int32_t BandHalo(const DemoTuning& tuning);
    static int32_t BandRows(const DemoTuning& tuning, int32_t coreRows, int32_t rectRows);
    // The tuning Run uses: false without an image, for an image that is not
    // raw, or without a record for the request's look.
    static bool TuningFor(const vexo_quenor::QnDevelopRequest* request, DemoTuning* tuning);

    const vexo_quenor::QnPlanar* GetWorkPlane(int index) const;
    // Whether this build has the vector path (chosen when it is compiled).
    static bool HasVectorPath();

private:
    void ReleasePlanes();

    vexo_quenor::QnPlanar** planes_ = nullptr;  // kPlaneSlots entries, owned
    int64_t heldBytes_ = 0;  // what each held plane's buffer has room for
};

}  // namespace vexo_ostrelin
