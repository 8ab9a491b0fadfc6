// Throughput of the noise reductions on one 2048 x 2048 tile: the full-quality raw filter on a
// mosaic, the half-size raw filter on three colour planes, the luma median blend and the colour
// noise reduction. Items are pixels, so items per second read as pixels per second. Each runs
// its vector loops (vector:1) and their scalar twins (vector:0).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>

#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/core/QnTransaction.h"
#include "quenor/stages/QnLumaChromaNR.h"
#include "quenor/stages/QnNoiseBlock.h"
#include "quenor/stages/QnRawNR.h"

namespace {

using namespace vexo_quenor;

constexpr int kSide = 2048;

void SetCcnr(Property* record) {
    QnCcnrCalibration& c = record->ccnrCalibration;
    c.t794A = 1;
    c.t794B = 8192;
    c.t794C = -4;
    c.t794D = 1300;
    c.t794F = 81;
    c.t7951 = 102;
    c.t7952 = 384;
    c.t7953 = 384;
    c.t7954 = 128;
    c.t7955 = 128;
    c.t7959 = 30;
    c.t795A = 40;
    c.t795B = 30;
    c.t795C = 40;
    c.t795D = 205;
}

std::unique_ptr<QnNoiseBlock> Block() {
    auto block = std::make_unique<QnNoiseBlock>();
    Property record;
    SetCcnr(&record);
    QnBuildNoiseBlock(block.get(), record, 1, 30, 20, 0);
    return block;
}

// A noisy set of `planes` planes of the tile size around a mid level.
QnPlanarSet* NoisySet(int32_t layout) {
    auto* set = new QnPlanarSet;
    if (set->Allocate(layout, kSide, kSide) != kQnOk) std::abort();
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 40.0);
    for (int32_t p = 0; p < set->planeCount; ++p)
        for (int32_t y = 0; y < kSide; ++y) {
            uint16_t* row = set->GetPlane(p)->Row(y);
            for (int32_t x = 0; x < kSide; ++x)
                row[x] = static_cast<uint16_t>(std::max(0.0, 3000.0 + 1000.0 * ((x / 256 + y / 256) & 1) + noise(random)));
        }
    return set;
}

void Copy(const QnPlanarSet& from, QnPlanarSet* to) {
    for (int32_t p = 0; p < from.planeCount; ++p)
        for (int32_t y = 0; y < kSide; ++y)
            std::copy(from.GetPlane(p)->Row(y), from.GetPlane(p)->Row(y) + kSide, to->GetPlane(p)->Row(y));
}

template <typename Body>
void RunOnTile(benchmark::State& state, int32_t layout, Body body) {
    std::unique_ptr<QnPlanarSet> source(NoisySet(layout));
    for (auto _ : state) {
        state.PauseTiming();
        QnWorkUnit unit;
        auto* set = new QnPlanarSet;
        if (set->Allocate(layout, kSide, kSide) != kQnOk) std::abort();
        Copy(*source, set);
        unit.SetPlanes(set);
        unit.dataRect = QnRectT<int>(0, 0, kSide, kSide);
        state.ResumeTiming();
        if (body(&unit) != kQnOk) state.SkipWithError("stage failed");
        benchmark::DoNotOptimize(unit.planes->GetPlane(0)->buffer);
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
}

void BM_RawNR(benchmark::State& state) {
    auto block = Block();
    const bool vector = state.range(0) != 0;
    RunOnTile(state, kQnLayoutRaw, [&](QnWorkUnit* unit) {
        return QnRawNrRunUnit(unit, *block, kQnRawNrLayoutRGGB, nullptr, vector);
    });
}
BENCHMARK(BM_RawNR)->ArgName("vector")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_RawNRHalf(benchmark::State& state) {
    auto block = Block();
    const bool vector = state.range(0) != 0;
    RunOnTile(state, kQnLayoutRGB, [&](QnWorkUnit* unit) { return QnRawNrHalfRunUnit(unit, *block, vector); });
}
BENCHMARK(BM_RawNRHalf)->ArgName("vector")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_YNR(benchmark::State& state) {
    QnUserParameter settings;
    settings.AppliedNrGain = 50;
    settings.YnrMedianMode = static_cast<int32_t>(state.range(0));
    const bool vector = state.range(1) != 0;
    RunOnTile(state, kQnLayoutYCC, [&](QnWorkUnit* unit) { return QnYnrRunUnit(unit, settings, vector); });
}
BENCHMARK(BM_YNR)
    ->ArgNames({"median", "vector"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({2, 1})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond);

void BM_CCNRYCC(benchmark::State& state) {
    auto block = Block();
    const bool vector = state.range(0) != 0;
    RunOnTile(state, kQnLayoutRGB, [&](QnWorkUnit* unit) { return QnCcnrRunUnit(unit, block->ccnr, vector); });
}
BENCHMARK(BM_CCNRYCC)->ArgName("vector")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_BuildNoiseBlock(benchmark::State& state) {
    auto block = std::make_unique<QnNoiseBlock>();
    Property record;
    SetCcnr(&record);
    for (auto _ : state) {
        QnBuildNoiseBlock(block.get(), record, 1, 30, 20, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildNoiseBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
