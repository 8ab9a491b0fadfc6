// Cost of the colour tables: building the main LUT once per development and
// the trilinear lookup per sample.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/ColourLutTables.h"
#include "quenor/colour/QnLut.h"
#include "quenor/colour/QnMainLutMaker.h"
#include "quenor/colour/QnYcLut.h"

using namespace vexo_quenor;

namespace {

using Tables = bench::ColourLutTables;

// Times three costs separately: filling the main table from its sources, building a YC table from
// settings, and looking up 65,536 samples in a filled table. The sources come from the shared
// bench tables and are set up outside the timed loops.
void BM_MainLutFill(benchmark::State& state) {
    Tables t;
    QnMainLutMaker maker;
    maker.SetTurnBlock(1);
    maker.SetSources(&t.beginning, &t.camera, t.yc.Variant0());
    QnLut3D main;
    for (auto _ : state) benchmark::DoNotOptimize(maker.Fill(&main));
}
BENCHMARK(BM_MainLutFill)->Unit(benchmark::kMillisecond);

// The table object is created inside the loop, so each build starts from a new one and its
// construction and destruction are timed too.
void BM_YcLutBuild(benchmark::State& state) {
    Property p;
    p.SetFormat3200Tone();
    const QnYcCompSettings s = YcCompSettingsFrom(p);
    for (auto _ : state) {
        QnYcLUT yc;
        benchmark::DoNotOptimize(yc.Build(s));
    }
}
BENCHMARK(BM_YcLutBuild)->Unit(benchmark::kMillisecond);

void BM_Lut3DApply(benchmark::State& state) {
    Tables t;
    QnMainLutMaker maker;
    maker.SetSources(&t.beginning, &t.camera, nullptr);
    QnLut3D main;
    maker.Fill(&main);
    const std::size_t n = 256 * 256;
    std::vector<std::int16_t> y(n), s(n), c(n);
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < n; ++i) {
            y[i] = static_cast<std::int16_t>((i * 7) % 16384);
            // The subtraction wraps in unsigned arithmetic and the cast brings back the signed
            // value: i = 1 gives 131 - 32768 = -32637. The refill runs with the clock stopped and
            // gives every Apply the same input.
            s[i] = static_cast<std::int16_t>((i * 131) % 65536 - 32768);
            c[i] = static_cast<std::int16_t>((i * 257) % 65536 - 32768);
        }
        state.ResumeTiming();
        main.Apply(y.data(), s.data(), c.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_Lut3DApply);

}  // namespace
