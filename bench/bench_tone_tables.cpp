// Cost of the camera tone tables, built once per development parameter.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "quenor/colour/QnToneTables.h"

using namespace vexo_quenor;

namespace {

// Times building the A and B tone tables as a pair, in a standard and an extended form. Both
// benchmarks use the same synthetic 512-entry curves and write into buffers allocated beforehand,
// so the loops measure the builder and not the allocation.
struct Inputs {
    std::vector<int16_t> a = std::vector<int16_t>(512), b = std::vector<int16_t>(512);
    std::vector<int16_t> gamma = std::vector<int16_t>(512), inverse = std::vector<int16_t>(512);
    std::vector<int16_t> tableA = std::vector<int16_t>(kQnToneTableSize);
    std::vector<int16_t> tableB = std::vector<int16_t>(kQnToneTableSize);
    std::vector<int16_t> small = std::vector<int16_t>(kQnToneCurveSmallSize);
    Inputs() {
        for (int k = 0; k < 512; ++k) {
            // The limit flattens the curve at 1050 from k = 231 on.
            a[k] = static_cast<int16_t>(std::min(1050.0, 1100.0 * std::pow(k / 255.0, 1 / 2.2)));
            b[k] = static_cast<int16_t>(2000.0 * std::pow(k / 511.0, 1 / 2.2));
            // Without the limit, entries from k = 426 on would not fit 16 bits: 76.8 * 427 =
            // 32,793.6. The inverse needs none, as it ends at 26,214.
            gamma[k] = static_cast<int16_t>(std::min(32767.0, 64.0 * (k + 1) * 1.2));
            inverse[k] = static_cast<int16_t>(64.0 * (k + 1) * 0.8);
        }
    }
};

void BM_ToneTablesStandard(benchmark::State& state) {
    Inputs in;
    QnToneTableBuilder builder;
    if (builder.Allocate() != kQnOk) state.SkipWithError("allocation");
    // Set once, outside the timing; the arrays are declared before the builder and so outlive it.
    builder.SetGammaTables(in.a.data(), in.b.data());
    for (auto _ : state) {
        builder.BuildA(in.tableA.data());
        builder.BuildB(in.tableB.data(), in.small.data(), in.gamma.data(), in.inverse.data(), 30);
        benchmark::DoNotOptimize(in.tableB.data());
    }
}
BENCHMARK(BM_ToneTablesStandard)->Unit(benchmark::kMicrosecond);

void BM_ToneTablesExtended(benchmark::State& state) {
    Inputs in;
    QnToneTableBuilder builder;
    if (builder.Allocate() != kQnOk) state.SkipWithError("allocation");
    builder.SetGammaTables(in.a.data(), in.b.data());
    // Only the extended B table takes these; the other inputs match the standard benchmark, so the
    // two times can be compared.
    const int16_t params[3] = {9728, 20480, 21504};
    for (auto _ : state) {
        builder.BuildAExtended(in.tableA.data());
        builder.BuildBExtended(in.tableB.data(), in.small.data(), in.gamma.data(),
                               in.inverse.data(), 30, params);
        benchmark::DoNotOptimize(in.tableB.data());
    }
}
BENCHMARK(BM_ToneTablesExtended)->Unit(benchmark::kMicrosecond);

}  // namespace
