// Geometric correction of one 2048 x 2048 tile of a 6000 x 4000 image:
// rotation alone, and rotation with distortion and aberration correction.

#include <benchmark/benchmark.h>

#include "tests/quenor/QnFakeImage.h"
#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnTransaction.h"
#include "quenor/stages/QnGeometricCorrection.h"
#include "quenor/stages/QnTaskGeometricTransformCorrection.h"

namespace {

using namespace vexo_quenor;

constexpr int kTile = 2048;
constexpr int kImageWidth = 6000;
constexpr int kImageHeight = 4000;
// The profile loops below store i * 1500 in int16_t, so up to 22 points fit (21 * 1500 = 31500). A
// 23rd would need 33000, past the limit of 32767.
constexpr int kPoints = 16;

// Gives the unit a region in image coordinates and source planes that reach 40 pixels past it,
// because corrected pixels are sampled away from their own position. Even enlarged, the area stays
// well inside the 6000 x 4000 image.
void SetUpUnit(QnWorkUnit* unit) {
    unit->region = QnRectT<int>(1800, 900, 1800 + kTile, 900 + kTile);
    QnRectT<int> area = unit->region;
    area.Inflate(40);
    auto* planes = new QnPlanarSet;
    if (planes->Allocate(kQnLayoutRGB, area.Width(), area.Height()) != kQnOk) return;
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < area.Height(); ++y) {
            uint16_t* row = planes->GetPlane(c)->Row(y);
            // The mask wraps the ramp to 14 bits, and the factor 7 + c makes the three planes
            // differ. For c = 0, x = 2000, y = 200 the sum 16600 wraps to 216.
            for (int x = 0; x < area.Width(); ++x) row[x] = uint16_t((x * (7 + c) + y * 13) & 16383);
        }
    unit->SetPlanes(planes);
    // planeRect places the planes in the image, while dataRect counts from the planes' own first
    // pixel. RunKernel passes both to the resampler, so they must describe the same area.
    unit->planeRect = area;
    unit->dataRect = QnRectT<int>(0, 0, area.Width(), area.Height());
}

// Times the whole stage. The curves are built once before the loop, so their cost stays out of the
// result.
void RunStage(benchmark::State& state, bool lens) {
    vexo_quenor::testing::QnFakeImage image(kImageWidth, kImageHeight);
    QnUserParameter user;
    user.RotationEnable = 1;
    user.RotationAngle = 3500;
    user.DistortionCorrection = lens ? 1 : 0;
    user.AberrationCorrection = lens ? 1 : 0;
    QnDevelopRequest request;
    request.image = &image;
    request.userParameter = &user;
    request.mode = kQnKindRaw | kQnQualityFull;

    Property record;
    auto* distortion = new int16_t[kPoints];
    auto* red = new int16_t[kPoints];
    auto* blue = new int16_t[kPoints];
    for (int i = 0; i < kPoints; ++i) {
        // Distortion grows with the square of the index, up to 15 * 15 * 12 = 2700. Red and blue
        // run linearly to 22500 and -22500, so the two channels are corrected by opposite amounts.
        distortion[i] = int16_t(i * i * 12);
        red[i] = int16_t(i * 1500);
        blue[i] = int16_t(-i * 1500);
    }
    record.SetLensProfile(kPoints, distortion, kPoints, red, blue, kPoints);
    QnCurveBlock curves;
    // Must follow the switches in user and the lens profile in record, since the curves are built
    // from both.
    QnBuildCurveBlock(&curves, &record, &user, &image);

    QnTaskGeometricTransformCorrection stage(nullptr, nullptr);
    QnWorkUnit unit;
    SetUpUnit(&unit);
    for (auto _ : state) {
        if (stage.RunWithCurves(&unit, &request, &curves) != kQnOk) state.SkipWithError("stage failed");
        // Makes the compiler treat the written pixels as observed, as nothing here reads them.
        benchmark::ClobberMemory();
    }
    // The request is destroyed before user, a local of this function. Clearing the pointer leaves
    // its destructor no address of that local to act on.
    request.userParameter = nullptr;
    state.SetItemsProcessed(state.iterations() * int64_t{kTile} * kTile);
}

// The resampling alone, into planes allocated once, on the vector or the
// scalar path.
void RunKernel(benchmark::State& state, bool lens, bool vector, bool rotate = true) {
    vexo_quenor::testing::QnFakeImage image(kImageWidth, kImageHeight);
    QnUserParameter user;
    user.RotationEnable = rotate ? 1 : 0;
    user.RotationAngle = 3500;
    user.DistortionCorrection = lens ? 1 : 0;
    user.AberrationCorrection = lens ? 1 : 0;
    Property record;
    auto* distortion = new int16_t[kPoints];
    auto* red = new int16_t[kPoints];
    auto* blue = new int16_t[kPoints];
    for (int i = 0; i < kPoints; ++i) {
        distortion[i] = int16_t(i * i * 12);
        red[i] = int16_t(i * 1500);
        blue[i] = int16_t(-i * 1500);
    }
    // The same profile as in RunStage, so that kernel and stage times can be compared.
    record.SetLensProfile(kPoints, distortion, kPoints, red, blue, kPoints);
    QnCurveBlock curves;
    QnBuildCurveBlock(&curves, &record, &user, &image);

    QnWorkUnit unit;
    SetUpUnit(&unit);
    QnPlanarSet out;
    // Two extra pixels on every side: the output starts at region.left - 2 = 1798 and ends at 1798
    // + 2052 = 3850, two past the region's right edge of 3848.
    const int side = kTile + 4;
    if (out.Allocate(kQnLayoutRGB, side, side) != kQnOk) state.SkipWithError("no memory");
    const QnGeometrySettings settings =
        QnMakeGeometrySettings(user, kQnQualityFull, kImageWidth, kImageHeight, side, side, &curves);
    const QnPlanar* source[3] = {unit.planes->GetPlane(0), unit.planes->GetPlane(1), unit.planes->GetPlane(2)};
    QnPlanar* const destination[3] = {out.GetPlane(0), out.GetPlane(1), out.GetPlane(2)};
    const QnRectT<int> valid = unit.dataRect;
    for (auto _ : state) {
        QnResampleGeometry(settings, source, {unit.planeRect.left, unit.planeRect.top}, valid, destination,
                           {unit.region.left - 2, unit.region.top - 2}, 0, side, vector);
        benchmark::ClobberMemory();
    }
    // Counts the 2052 x 2052 pixels written, not the 2048 x 2048 of the tile, so items per second
    // compare fairly with RunStage.
    state.SetItemsProcessed(state.iterations() * int64_t{side} * side);
}

// Each vector benchmark and its Scalar partner differ only in the vector argument, so their ratio
// is the gain of the vector path.
void BM_ResampleRotation(benchmark::State& state) { RunKernel(state, false, true); }
BENCHMARK(BM_ResampleRotation)->Unit(benchmark::kMillisecond);
void BM_ResampleRotationScalar(benchmark::State& state) { RunKernel(state, false, false); }
BENCHMARK(BM_ResampleRotationScalar)->Unit(benchmark::kMillisecond);
void BM_ResampleRotationLens(benchmark::State& state) { RunKernel(state, true, true); }
BENCHMARK(BM_ResampleRotationLens)->Unit(benchmark::kMillisecond);
void BM_ResampleRotationLensScalar(benchmark::State& state) { RunKernel(state, true, false); }
BENCHMARK(BM_ResampleRotationLensScalar)->Unit(benchmark::kMillisecond);
// Lens correction alone, as the camera's default settings have it.
void BM_ResampleLens(benchmark::State& state) { RunKernel(state, true, true, false); }
BENCHMARK(BM_ResampleLens)->Unit(benchmark::kMillisecond);
void BM_ResampleLensScalar(benchmark::State& state) { RunKernel(state, true, false, false); }
BENCHMARK(BM_ResampleLensScalar)->Unit(benchmark::kMillisecond);

// RunStage has no vector switch, so the path is left to the stage. The time beyond
// BM_ResampleRotation is roughly what the stage adds around the resampling.
void BM_GeometryRotationTile(benchmark::State& state) { RunStage(state, false); }
BENCHMARK(BM_GeometryRotationTile)->Unit(benchmark::kMillisecond);

void BM_GeometryRotationLensTile(benchmark::State& state) { RunStage(state, true); }
BENCHMARK(BM_GeometryRotationLensTile)->Unit(benchmark::kMillisecond);

}  // namespace
