// Throughput of the tone-curve and shading pixel work on one 1024 x 1024 tile,
// and of building a 65,536-entry tone table.

#include <benchmark/benchmark.h>

#include <vector>

#include "quenor/api/QnUserParameter.h"
#include "quenor/stages/QnShadingCorrection.h"
#include "quenor/stages/QnToneCurveStage.h"

namespace {

using namespace vexo_quenor;

// Times per-row tone curves and shading over a whole square tile, and the building of one tone
// table by itself. Both row benchmarks fill a Tile once before the loop and pass its three planes
// row by row, so filling is not timed. They report pixels as items, 1,048,576 per iteration.
constexpr int kSide = 1024;

struct Tile {
    std::vector<uint16_t> r, g, b;
    Tile() : r(kSide * kSide), g(kSide * kSide), b(kSide * kSide) {
        // The odd multipliers make each plane run through all 16,384 values of the 14-bit range,
        // 64 times each over the tile, in a different order per plane.
        for (int i = 0; i < kSide * kSide; ++i) {
            r[i] = uint16_t((i * 7) & 16383);
            g[i] = uint16_t((i * 13) & 16383);
            b[i] = uint16_t((i * 29) & 16383);
        }
    }
};

void BM_ToneCurveTile(benchmark::State& state) {
    QnUserParameter p;
    p.ToneCurve_Y.AddPoint(0.3, 0.4);
    p.ToneCurve_R.AddPoint(0.6, 0.5);
    // Asking for all four tables here keeps their building out of the timed loop.
    p.ToneCurve_R.GetTable(QnToneCurve::kTableEntries);
    p.ToneCurve_G.GetTable(QnToneCurve::kTableEntries);
    p.ToneCurve_B.GetTable(QnToneCurve::kTableEntries);
    p.ToneCurve_Y.GetTable(QnToneCurve::kTableEntries);
    Tile tile;
    for (auto _ : state) {
        for (int y = 0; y < kSide; ++y)
            QnToneCurveRow(p, &tile.r[y * kSide], &tile.g[y * kSide], &tile.b[y * kSide], kSide);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_ToneCurveTile)->Unit(benchmark::kMillisecond);

void BM_ShadingTile(benchmark::State& state) {
    QnShadingCorrection s;
    s.Set(60, 50, 40);
    Tile tile;
    for (auto _ : state) {
        // Rows are placed in the top-left corner of a 4096 x 4096 picture, so y must advance with
        // the row.
        for (int y = 0; y < kSide; ++y)
            QnShadeRow(s, &tile.r[y * kSide], &tile.g[y * kSide], &tile.b[y * kSide], kSide, 0, y, 4 * kSide,
                       4 * kSide);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_ShadingTile)->Unit(benchmark::kMillisecond);

void BM_ToneTableBuild(benchmark::State& state) {
    QnToneCurve curve;
    curve.AddPoint(0.25, 0.35);
    curve.AddPoint(0.75, 0.7);
    for (auto _ : state) {
        // The point keeps its values, so every iteration builds the same curve.
        curve.SetPoint(1, 0.25, 0.35);  // marks the table for rebuilding
        benchmark::DoNotOptimize(curve.GetTable(QnToneCurve::kTableEntries));
    }
}
BENCHMARK(BM_ToneTableBuild)->Unit(benchmark::kMicrosecond);

}  // namespace
