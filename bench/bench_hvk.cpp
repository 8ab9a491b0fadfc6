// HVK on a 2048 x 2048 tile: the analysis of a raw mosaic (block statistics, coarse means,
// two-class statistics, grid filter), the table build, and the stage's pixel work.

#include <benchmark/benchmark.h>

#include <memory>

#include "quenor/colour/QnProperty.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/stages/QnHvkParameter.h"
#include "quenor/stages/QnTaskDex.h"

namespace {

using namespace vexo_quenor;

constexpr int32_t kSide = 2048;

// A scene with a dark and a bright half and a soft gradient, as raw levels 0..4095.
uint16_t Level(int32_t x, int32_t y) {
    const int32_t base = x < kSide / 2 ? 80 : 3000;
    return static_cast<uint16_t>(base + ((x + 3 * y) % 512) / 4);
}

std::unique_ptr<Property> MakeRecord() {
    auto record = std::make_unique<Property>();
    record->modelId = 258;
    record->activeArea[2] = kSide - 1;
    record->activeArea[3] = kSide - 1;
    const int32_t grbg[4] = {1, 0, 2, 1};
    for (int32_t k = 0; k < 4; ++k) {
        record->cfaPattern[k] = grbg[k];
        record->wbLevelsPrimary[k] = 1024;
    }
    record->rawGain = 512;
    record->isoSpeed = 100;
    return record;
}

void FillRaw(QnPlanar* raw) {
    raw->Allocate(kSide, kSide);
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) raw->Row(y)[x] = Level(x, y);
}

void BM_HvkAnalysis(benchmark::State& state) {
    auto record = MakeRecord();
    QnPlanar raw;
    FillRaw(&raw);
    for (auto _ : state) {
        QnDeXParam dex;
        dex.Allocate(record.get());
        benchmark::DoNotOptimize(dex.AnalyseRaw(raw, *record));
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_HvkAnalysis)->Unit(benchmark::kMillisecond);

void BM_HvkTables(benchmark::State& state) {
    auto record = MakeRecord();
    QnPlanar raw;
    FillRaw(&raw);
    QnDeXParam dex;
    dex.Allocate(record.get());
    dex.AnalyseRaw(raw, *record);
    HVKParameter p;
    for (auto _ : state) benchmark::DoNotOptimize(dex.ApplyWith(p, *record, 1));
}
BENCHMARK(BM_HvkTables)->Unit(benchmark::kMillisecond);

void HvkStage(benchmark::State& state, int32_t exposure, bool vector = kQnVectorBuild) {
    auto record = MakeRecord();
    QnPlanar raw;
    FillRaw(&raw);
    QnDeXParam dex;
    dex.Allocate(record.get());
    dex.AnalyseRaw(raw, *record);
    dex.ApplyWith(HVKParameter(), *record, 1);
    QnPlanar planes[3];
    for (auto& p : planes) p.Allocate(kSide, kSide);
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& p : planes)
            for (int32_t y = 0; y < kSide; ++y)
                for (int32_t x = 0; x < kSide; ++x) p.Row(y)[x] = Level(x, y);
        QnDexTile tile;
        for (int i = 0; i < 3; ++i) tile.planes[i] = &planes[i];
        tile.dataRect = QnRectT<int>(0, 0, kSide, kSide);
        tile.blockSize = dex.fineBlockSize;
        state.ResumeTiming();
        benchmark::DoNotOptimize(QnDexApply(dex, record.get(), exposure, &tile, vector));
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
void BM_HvkStage(benchmark::State& state) { HvkStage(state, 0); }
BENCHMARK(BM_HvkStage)->Unit(benchmark::kMillisecond);
// With an exposure setting (+0.5 EV): the luminance is divided by the exposure factor.
void BM_HvkStageExposure(benchmark::State& state) { HvkStage(state, 150); }
BENCHMARK(BM_HvkStageExposure)->Unit(benchmark::kMillisecond);
// The scalar form of the pixel loops, for the vector form's gain.
void BM_HvkStageScalar(benchmark::State& state) { HvkStage(state, 0, false); }
BENCHMARK(BM_HvkStageScalar)->Unit(benchmark::kMillisecond);

}  // namespace
