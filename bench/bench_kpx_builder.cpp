// Building a reference-camera KPX in memory: a 24-megapixel mosaic (6000 x 4000), the full
// calibration, two style blocks, a 1616 x 1080 preview JPEG. The mosaic is made once, outside
// the timed loop.

#include <benchmark/benchmark.h>

#include "tests/support/KpxFixtureBuilder.h"

using namespace vexo_quenor::fixture;

namespace {

// The argument is only tested for zero: 0 gives the base recipe, and 3, like any other nonzero
// value, gives the one with three versions. Both are static, so they are built on the first call,
// before the caller's timed loop.
const KpxFixtureRecipe& Spec24MP(int versions) {
    static KpxFixtureRecipe base = [] {
        KpxFixtureRecipe s = ReferenceKpxRecipe(6000, 4000);
        s.previewWidth = 1616;
        s.previewHeight = 1080;
        return s;
    }();
    static KpxFixtureRecipe withVersions = [] {
        KpxFixtureRecipe s = base;
        // After the resize the valid indexes are 0 to 2, so the 2 below picks the last version.
        s.versions.resize(3);
        s.currentVersion = 2;
        return s;
    }();
    return versions ? withVersions : base;
}

void BM_BuildReferenceKpx24MP(benchmark::State& state) {
    const KpxFixtureRecipe& recipe = Spec24MP(static_cast<int>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        KpxFixture f;
        std::string error;
        if (!BuildKpxFixture(recipe, f, &error)) {
            state.SkipWithError(error.c_str());
            // SkipWithError does not leave the loop by itself.
            break;
        }
        // Kept outside the loop for the counters below; the recipe is the same in each pass, so
        // the last size stands for all.
        bytes = f.bytes.size();
        benchmark::DoNotOptimize(f.bytes.data());
    }
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_BuildReferenceKpx24MP)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_BuildReferenceKpxSmall(benchmark::State& state) {
    // 49,152 pixels against 24 million, so costs that do not grow with the mosaic weigh more here.
    const KpxFixtureRecipe recipe = ReferenceKpxRecipe(256, 192);
    for (auto _ : state) {
        KpxFixture f;
        std::string error;
        BuildKpxFixture(recipe, f, &error);
        benchmark::DoNotOptimize(f.bytes.data());
    }
}
BENCHMARK(BM_BuildReferenceKpxSmall)->Unit(benchmark::kMillisecond);

}  // namespace
