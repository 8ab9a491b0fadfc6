// Full demosaic of one 2048 x 2048 tile on one thread: the mosaic carries the
// demosaic's 16-sample margin on every side, and the figure counts the
// 2048 x 2048 output samples.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "quenor/core/QnPlanar.h"
#include "quenor/stages/QnDemosaicRdr.h"

using vexo_ostrelin::DemoRdr;
using vexo_ostrelin::DemoTuning;
using vexo_quenor::QnPlanar;
using vexo_quenor::QnRect;

namespace {

constexpr int kTile = 2048;
constexpr int kMargin = 16;
constexpr int kSide = kTile + 2 * kMargin;

DemoTuning Tuning() {
    DemoTuning t;
    const int32_t rggb[4] = {0, 1, 1, 2};
    t.SetCfaPattern(rggb);
    vexo_quenor::QnDetailCalibration d;
    d.t78B2 = 64;
    d.t78B4 = 256;
    d.t78B6 = 512;
    d.t78B8 = 512;                  // direction strength 2.0
    d.t78B9 = 64;                   // direction floor
    d.t78BD[0] = d.t78BD[1] = 256;  // one extra smoothing pass each
    d.t78BE[0] = d.t78BE[1] = 256;  // plain colour differences
    d.t78BF = 160;                  // chroma suppression
    t.SetDetailCalibration(d);
    return t;
}

void FillMosaic(QnPlanar& mosaic) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> noise(-200, 200);
    for (int y = 0; y < mosaic.height; ++y) {
        uint16_t* row = mosaic.Row(y);
        for (int x = 0; x < mosaic.width; ++x) {
            // Smooth gradients with edges and some noise, in the 13-bit working range.
            const int base = ((x / 64 + y / 64) % 2 ? 5000 : 1500) + (x + y);
            row[x] = static_cast<uint16_t>(base + noise(rng));
        }
    }
}

// withAllocation: everything the engine does per tile (allocate its work
// planes, run, release them); otherwise the planes are allocated once and
// only the demosaic itself is timed.
void Demosaic(benchmark::State& state, bool vector, bool withAllocation) {
    QnPlanar mosaic, red, green, blue;
    if (mosaic.Allocate(kSide, kSide) != 0 || red.Allocate(kSide, kSide) != 0 ||
        green.Allocate(kSide, kSide) != 0 || blue.Allocate(kSide, kSide) != 0) {
        state.SkipWithError("allocation failed");
        return;
    }
    FillMosaic(mosaic);
    const DemoTuning tuning = Tuning();
    QnRect work(0, 0, kSide, kSide);
    work.Deflate(8);
    DemoRdr kept;
    if (kept.AllocatePlanes(kSide, kSide) != 0) {
        state.SkipWithError("allocation failed");
        return;
    }
    // Touch every page once, so that the timed runs see mapped memory.
    kept.Render(vector, tuning, work, &mosaic, &red, &green, &blue);
    for (auto _ : state) {
        if (withAllocation) {
            DemoRdr rdr;
            if (rdr.AllocatePlanes(kSide, kSide) != 0) {
                state.SkipWithError("allocation failed");
                return;
            }
            rdr.Render(vector, tuning, work, &mosaic, &red, &green, &blue);
        } else {
            kept.Render(vector, tuning, work, &mosaic, &red, &green, &blue);
        }
        benchmark::DoNotOptimize(green.buffer);
        benchmark::ClobberMemory();
    }
    state.counters["Mpix/s"] = benchmark::Counter(
        static_cast<double>(kTile) * kTile * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

// The stage's way: work planes of one band of rows, allocated per tile.
void DemosaicBands(benchmark::State& state, bool vector, int coreRows) {
    QnPlanar mosaic, red, green, blue;
    if (mosaic.Allocate(kSide, kSide) != 0 || red.Allocate(kSide, kSide) != 0 ||
        green.Allocate(kSide, kSide) != 0 || blue.Allocate(kSide, kSide) != 0) {
        state.SkipWithError("allocation failed");
        return;
    }
    FillMosaic(mosaic);
    const DemoTuning tuning = Tuning();
    QnRect work(0, 0, kSide, kSide);
    work.Deflate(8);
    const int rows = DemoRdr::BandRows(tuning, coreRows, work.bottom - work.top + 1);
    for (auto _ : state) {
        DemoRdr rdr;
        if (rdr.AllocatePlanes(kSide, rows) != 0) {
            state.SkipWithError("allocation failed");
            return;
        }
        rdr.RenderBands(vector, tuning, work, &mosaic, &red, &green, &blue, coreRows);
        benchmark::DoNotOptimize(green.buffer);
        benchmark::ClobberMemory();
    }
    state.counters["Mpix/s"] = benchmark::Counter(
        static_cast<double>(kTile) * kTile * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_FullDemosaicBands(benchmark::State& state) {
    DemosaicBands(state, true, static_cast<int>(state.range(0)));
}

void BM_FullDemosaicVector(benchmark::State& state) {
    Demosaic(state, true, false);
}
void BM_FullDemosaicScalar(benchmark::State& state) {
    Demosaic(state, false, false);
}
void BM_FullDemosaicVectorWithAllocation(benchmark::State& state) {
    Demosaic(state, true, true);
}

}  // namespace

BENCHMARK(BM_FullDemosaicVector)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullDemosaicScalar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullDemosaicVectorWithAllocation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullDemosaicBands)->Arg(32)->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
