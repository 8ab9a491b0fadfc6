// The per-pixel colour stages and sharpness on one 2048 x 2048 tile, one
// thread: each stage's pixel work alone on planes prepared once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/ColourLutTables.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/stages/QnSharpness.h"
#include "quenor/stages/QnTaskColour.h"

using namespace vexo_quenor;

namespace {

// Each benchmark fills a three-plane tile with a synthetic pattern and times one stage function on
// it. Where a stage's result would otherwise become its next input, most benchmarks refill the
// planes with the clock stopped. Finish turns the iterations into a pixel rate, and the lookup and
// sharpness stages run through a shared body with the vector code on or off.
constexpr int kSide = 2048;

// Linear camera RGB with texture: a gradient and a fine pattern.
void FillLinear(QnPlanarSet* set) {
    set->Allocate(kQnLayoutRGB, kSide, kSide);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < kSide; ++y) {
            uint16_t* row = set->GetPlane(c)->Row(y);
            // The mask keeps samples within 0 to 16383, and the factor c + 1 makes the channels
            // differ: x = 3, y = 5 gives 45 in the first plane and 60 in the second.
            for (int x = 0; x < kSide; ++x) row[x] = uint16_t((x * 5 + y * 3 + ((x * y) & 255) * (c + 1)) & 16383);
        }
}

// Luminance and colour differences around neutral.
void FillYcc(QnPlanarSet* set) {
    set->Allocate(kQnLayoutYCC, kSide, kSide);
    for (int y = 0; y < kSide; ++y) {
        uint16_t* Y = set->GetPlane(0)->Row(y);
        uint16_t* cr = set->GetPlane(1)->Row(y);
        uint16_t* cb = set->GetPlane(2)->Row(y);
        for (int x = 0; x < kSide; ++x) {
            Y[x] = uint16_t((x * 7 + y * 3) & 16383);
            // Neutral is 32768. This gives 30768 to 34768, and the line below 31268 to 34268, so
            // both signs of colour difference occur.
            cr[x] = uint16_t(32768 + ((x * 13 + y) % 4001) - 2000);
            cb[x] = uint16_t(32768 + ((x + y * 11) % 3001) - 1500);
        }
    }
}

// Counts pixels, not samples: the three planes together count once, 4,194,304 per iteration.
void Finish(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide); }

void BM_LinearMatrix(benchmark::State& state) {
    QnPlanarSet set;
    // Each row sums to 1024, so a pixel with three equal values gets the same sum in every row.
    const int16_t m[9] = {1800, -600, -176, -300, 1500, -176, 40, -500, 1484};
    for (auto _ : state) {
        state.PauseTiming();
        FillLinear(&set);
        state.ResumeTiming();
        QnApplyLinearMatrix(set, m, 1);
    }
    Finish(state);
}
BENCHMARK(BM_LinearMatrix)->Unit(benchmark::kMillisecond);

void BM_MainGamma(benchmark::State& state) {
    QnPlanarSet set;
    FillLinear(&set);
    std::vector<int16_t> table(65536);
    // The lower half of the table is 0; the upper half counts from 0 to 16383 twice, so entries
    // 32773 and 49157 both hold 5.
    for (int i = 0; i < 65536; ++i) table[i] = int16_t(i >= 32768 ? (i - 32768) & 16383 : 0);
    for (auto _ : state) QnApplyMainGamma(set, table.data());
    Finish(state);
}
BENCHMARK(BM_MainGamma)->Unit(benchmark::kMillisecond);

void BM_RGB2YCC(benchmark::State& state) {
    QnPlanarSet set;
    // The three weights sum to 8192.
    const int16_t toning[3] = {2449, 4809, 934};
    for (auto _ : state) {
        state.PauseTiming();
        FillLinear(&set);
        state.ResumeTiming();
        QnApplyRGB2YCC(set, QnRectT<int>(0, 0, kSide, kSide), toning);
    }
    Finish(state);
}
BENCHMARK(BM_RGB2YCC)->Unit(benchmark::kMillisecond);

void BM_ChromaSuppress(benchmark::State& state) {
    QnPlanarSet set;
    FillYcc(&set);
    // The luminance from FillYcc covers 0 to 16383, so the tile has values below the shadow
    // threshold, above the highlight threshold and between them.
    QnChromaSuppressParams p;
    p.shadowThreshold = 600;
    p.shadowSlope = 300;
    p.highlightThreshold = 15000;
    p.highlightSlope = 400;
    for (auto _ : state) QnApplyChromaSuppress(set, p);
    Finish(state);
}
BENCHMARK(BM_ChromaSuppress)->Unit(benchmark::kMillisecond);

using MainLut = bench::ColourLutTables;

// Both variants use the same table and the same refilled planes, so their figures differ only by
// the path that the flag selects.
void Lut3D(benchmark::State& state, bool vector) {
    MainLut lut;
    QnPlanarSet set;
    for (auto _ : state) {
        state.PauseTiming();
        FillYcc(&set);
        state.ResumeTiming();
        QnApplyLut3D(set, lut.main, vector);
    }
    Finish(state);
}
void BM_Lut3D(benchmark::State& state) { Lut3D(state, true); }
BENCHMARK(BM_Lut3D)->Unit(benchmark::kMillisecond);
void BM_Lut3DScalar(benchmark::State& state) { Lut3D(state, false); }
BENCHMARK(BM_Lut3DScalar)->Unit(benchmark::kMillisecond);

void BM_RGBConversion(benchmark::State& state) {
    QnPlanarSet set;
    FillYcc(&set);
    // The conversion returns a new set that the caller owns, so its allocation and release are
    // part of this figure, unlike in the in-place benchmark below.
    for (auto _ : state) delete QnConvertYCCToRGB(set);
    Finish(state);
}
BENCHMARK(BM_RGBConversion)->Unit(benchmark::kMillisecond);

// As the stage runs it: in place.
void BM_RGBConversionInPlace(benchmark::State& state) {
    QnPlanarSet set;
    for (auto _ : state) {
        state.PauseTiming();
        FillYcc(&set);
        state.ResumeTiming();
        // The planes hold RGB after this call, hence the refill before each run.
        QnConvertYCCToRGBInPlace(set);
    }
    Finish(state);
}
BENCHMARK(BM_RGBConversionInPlace)->Unit(benchmark::kMillisecond);

void Sharpness(benchmark::State& state, bool vector) {
    QnPlanarSet set;
    QnSharpnessSettings settings;
    for (auto _ : state) {
        state.PauseTiming();
        FillYcc(&set);
        // The rectangle is passed by pointer, so it is made anew each time and no change to it can
        // carry over into the next run.
        QnRect rect(0, 0, kSide, kSide);
        state.ResumeTiming();
        QnSharpenLuma(set.GetPlane(0), &rect, settings, 400, 16, vector);
    }
    Finish(state);
}
void BM_Sharpness(benchmark::State& state) { Sharpness(state, true); }
BENCHMARK(BM_Sharpness)->Unit(benchmark::kMillisecond);
void BM_SharpnessScalar(benchmark::State& state) { Sharpness(state, false); }
BENCHMARK(BM_SharpnessScalar)->Unit(benchmark::kMillisecond);

}  // namespace
