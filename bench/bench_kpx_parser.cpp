// Opening a reference-camera KPX (a 24-megapixel mosaic with two style blocks) from memory:
// the parse alone, and the parse with the load of the 16-bit samples; and the coded-difference
// reader over a full-size stream of its largest model. Files are built once, outside the loops.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quenor/container/KPXParser.h"
#include "quenor/container/QnKPX.h"
#include "tests/support/KpxFixtureBuilder.h"

using namespace vexo_quenor;

namespace {

const std::vector<uint8_t>& Reference24MP() {
    static const std::vector<uint8_t> bytes = [] {
        fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(6000, 4000);
        fixture::KpxFixture built;
        std::string error;
        if (!fixture::BuildKpxFixture(recipe, built, &error)) std::fprintf(stderr, "%s\n", error.c_str());
        return built.bytes;
    }();
    return bytes;
}

void BM_ParseReferenceKpx(benchmark::State& state) {
    std::vector<uint8_t> bytes = Reference24MP();
    const bool load = state.range(0) != 0;
    for (auto _ : state) {
        FILE* file = fmemopen(bytes.data(), bytes.size(), "r");
        QnKPX image;
        KPXParser parser(file);
        error e = parser.Parse(&image);
        if (e == kQnOk && load) e = image.Load(file);
        if (e != kQnOk) state.SkipWithError("parse or load failed");
        benchmark::DoNotOptimize(image.GetPixelPlane()->buffer);
        std::fclose(file);
    }
}
BENCHMARK(BM_ParseReferenceKpx)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DecodeCodedDifferencesFullSize(benchmark::State& state) {
    // Model 260: 4600 columns of 2 x 1536 values, each a small difference ("10" + sign + 1 bit).
    const int32_t half = 1536, columns = 4600;
    const uint64_t values = uint64_t{2} * half * columns;
    std::vector<uint8_t> stream((values * 4 + 7) / 8, 0);
    for (uint64_t i = 0; i < values; ++i) {
        const uint8_t code = (i & 1) ? 0xB : 0x9;  // +3, then -2: "1011", "1001"
        const uint64_t bit = 4 * i;
        stream[bit / 8] |= static_cast<uint8_t>(code << (4 - bit % 8));
    }
    QnPlanar plane;
    if (plane.Allocate(columns, 2 * (half - 4)) != kQnOk) state.SkipWithError("no plane");
    for (auto _ : state) {
        const error e = QnDecodeCodedDifferences(stream.data(), stream.size(), half, columns, &plane);
        if (e != kQnOk) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(plane.buffer);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(values));
}
BENCHMARK(BM_DecodeCodedDifferencesFullSize)->Unit(benchmark::kMillisecond);

}  // namespace
