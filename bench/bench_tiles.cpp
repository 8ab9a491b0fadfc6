// Cost of tile division and of bringing raw samples to the working scale: a
// 2048-pixel full-quality tile with the largest total margin (54), a half-size
// tile, the one-eighth image of a 2400 x 1600 mosaic, and the two scalings.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnTaskTileDiv.h"
#include "quenor/core/QnTransaction.h"
#include "quenor/stages/QnDevelopGains.h"
#include "tests/quenor/QnMosaicImage.h"

using namespace vexo_quenor;

namespace {

// Times three tile-division stages on a synthetic mosaic and two scaling routines on bare planes.
// A Source ties image, settings and request together; RunTile builds the stage once, then hands it
// a new work unit in every iteration, so each run starts from the same pixel plane and region.
// This plan does no work when built, leaving its margin as the one thing a benchmark sets.
class MarginPlan : public TileDevelopment {
public:
    error Build(QnTransaction*) override { return kQnOk; }
};

struct Source {
    testing::QnMosaicImage image;
    QnUserParameter settings;
    QnDevelopRequest request;

    Source(int32_t w, int32_t h) : image(w, h) {
        // The mask keeps samples within 14 bits: at x = y = 2199 the sum 43,980 wraps to 11,212.
        image.Fill([](int32_t x, int32_t y) { return static_cast<uint16_t>((x * 7 + y * 13) & 0x3FFF); });
        request.image = &image;
        request.userParameter = &settings;
    }
    // The request is destroyed before the settings, and it must not be left pointing at them: they
    // are a member here, not an object it could own.
    ~Source() { request.userParameter = nullptr; }
};

template <typename Stage>
void RunTile(benchmark::State& state, Source& source, const QnRectT<int>& region, TileDevelopment* plan,
             int32_t remaining) {
    Stage stage(nullptr, plan);
    stage.SetRemainingMargin(remaining);
    for (auto _ : state) {
        QnWorkUnit unit;
        unit.source = source.image.GetPixelPlane();
        unit.region = region;
        benchmark::DoNotOptimize(stage.Run(&unit, &source.request));
    }
}

void BM_TileDivFull2048(benchmark::State& state) {
    Source source(2200, 2200);
    MarginPlan plan;
    // The region starts at 64 and ends 88 short of 2200, so 54 more pixels on every side still lie
    // inside the image.
    plan.totalMargin = 54;
    RunTile<QnTaskTileDiv>(state, source, {64, 64, 2112, 2112}, &plan, 0);
}
BENCHMARK(BM_TileDivFull2048)->Unit(benchmark::kMillisecond);

void BM_TileDivHalf1024(benchmark::State& state) {
    Source source(2200, 2200);
    RunTile<QnTaskTileDivHalf>(state, source, {0, 0, 1024, 1024}, nullptr, 20);
}
BENCHMARK(BM_TileDivHalf1024)->Unit(benchmark::kMillisecond);

void BM_TileDivRough(benchmark::State& state) {
    Source source(2400, 1600);
    // The region counts reduced pixels: 2400 / 8 = 300 and 1600 / 8 = 200.
    RunTile<QnTaskTileDivRough>(state, source, {0, 0, 300, 200}, nullptr, 4);
}
BENCHMARK(BM_TileDivRough)->Unit(benchmark::kMillisecond);

void BM_ScaleMosaic2156(benchmark::State& state) {
    QnPlanar mosaic;
    // 2156 is the 2048-pixel tile with its margin of 54 on both sides.
    mosaic.Allocate(2156, 2156);
    const int16_t gains[4] = {2048, 1024, 1024, 1536};
    const uint16_t black[4] = {64, 64, 64, 64};
    for (auto _ : state) {
        QnScaleMosaicPlane(&mosaic, QnRectT<int>(0, 0, 2156, 2156), gains, black, 1024);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ScaleMosaic2156)->Unit(benchmark::kMillisecond);

void BM_ScaleRgb1024(benchmark::State& state) {
    QnPlanarSet set;
    set.Allocate(kQnLayoutRGB, 1024, 1024);
    const int16_t gains[4] = {2048, 1024, 1024, 1536};
    const uint16_t black[4] = {64, 64, 64, 64};
    for (auto _ : state) {
        QnScaleRgbPlanes(&set, gains, black, 1024, 0, 1, 3);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ScaleRgb1024)->Unit(benchmark::kMillisecond);

}  // namespace
