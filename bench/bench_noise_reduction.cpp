// Throughput of the noise reductions on one 2048 x 2048 tile: the full-quality raw filter on a
// mosaic, the half-size raw filter on three colour planes, the luma median blend and the colour
// noise reduction. Items are pixels, so items per second read as pixels per second. Each runs
// its vector loops (vector:1) and their scalar twins (vector:0).
//
// The detail checks that follow report what the noise reductions leave of a picture rather than
// their speed, with the reference camera's as-shot calibration:
//   kept_pct   the contrast of a zone plate (a circular chirp, 0 to 0.5 cycles per pixel from
//              the centre to the corners) kept at 0.166 cycles per pixel, found by fitting the
//              plate's own phase to the output over the ring where it has that frequency;
//              BM_ZonePlateRawNR also takes the filter's parts away one at a time (variant);
//   blotch_px  the full width at half height of the autocorrelation of red minus green, along
//              rows and columns, on a flat noisy patch: the size of colour blotches.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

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

// ---------------------------------------------------------------------------
// Detail checks

constexpr int kPlate = 1024;

// Phase of the zone plate at (x, y): its local frequency is 0.5 r / rmax cycles per pixel.
double PlatePhase(int32_t x, int32_t y) {
    const double cx = kPlate / 2.0, cy = kPlate / 2.0, rmax = std::hypot(cx, cy);
    const double dx = x - cx, dy = y - cy;
    return M_PI * 0.5 * (dx * dx + dy * dy) / rmax;
}

// A zone plate of mean `mean` and amplitude `amplitude`, with normal noise of `sigma`.
void FillPlate(QnPlanar* plane, double mean, double amplitude, double sigma, uint32_t seed, int32_t top) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, sigma > 0 ? sigma : 1.0);
    for (int32_t y = 0; y < kPlate; ++y)
        for (int32_t x = 0; x < kPlate; ++x) {
            const double v = mean + amplitude * std::cos(PlatePhase(x, y)) + (sigma > 0 ? noise(random) : 0.0);
            plane->Row(y)[x] = static_cast<uint16_t>(std::clamp(v, 0.0, static_cast<double>(top)));
        }
}

// Amplitude of the plate's component in `plane` over the ring where the local frequency is
// within 0.01 of 0.166 cycles per pixel: the least-squares fit of a cos + b sin + c.
double PlateAmplitude(const QnPlanar& plane) {
    const double rmax = std::hypot(kPlate / 2.0, kPlate / 2.0);
    const double r0 = 0.166 * rmax / 0.5, dr = 0.01 * rmax / 0.5;
    double S[3][4] = {};
    for (int32_t y = 0; y < kPlate; ++y)
        for (int32_t x = 0; x < kPlate; ++x) {
            const double r = std::hypot(x - kPlate / 2.0, y - kPlate / 2.0);
            if (std::abs(r - r0) > dr) continue;
            const double f[3] = {std::cos(PlatePhase(x, y)), std::sin(PlatePhase(x, y)), 1.0};
            for (int a = 0; a < 3; ++a) {
                for (int b = 0; b < 3; ++b) S[a][b] += f[a] * f[b];
                S[a][3] += f[a] * plane.Row(y)[x];
            }
        }
    for (int c = 0; c < 3; ++c)  // Gauss-Jordan; the ring keeps the system well conditioned
        for (int r = 0; r < 3; ++r) {
            if (r == c) continue;
            const double t = S[r][c] / S[c][c];
            for (int k = 0; k < 4; ++k) S[r][k] -= t * S[c][k];
        }
    return std::hypot(S[0][3] / S[0][0], S[1][3] / S[1][1]);
}

// Full width at half height of the autocorrelation of red minus green over the centre of the
// planes, along rows and along columns (their mean).
double BlotchWidth(const QnPlanarSet& set) {
    constexpr int32_t kFrom = 256, kSize = 512;
    std::vector<double> c(static_cast<size_t>(kSize) * kSize);
    double mean = 0;
    for (int32_t y = 0; y < kSize; ++y)
        for (int32_t x = 0; x < kSize; ++x)
            mean += c[static_cast<size_t>(y) * kSize + x] =
                set.GetPlane(0)->Row(kFrom + y)[kFrom + x] - set.GetPlane(1)->Row(kFrom + y)[kFrom + x];
    mean /= static_cast<double>(c.size());
    double variance = 0;
    for (double& v : c) {
        v -= mean;
        variance += v * v;
    }
    if (variance == 0) return 0;
    double width = 0;
    for (int axis = 0; axis < 2; ++axis) {
        double previous = 1.0, half = 128;
        for (int32_t lag = 1; lag < 128; ++lag) {
            double sum = 0;
            for (int32_t y = 0; y + (axis == 1 ? lag : 0) < kSize; ++y)
                for (int32_t x = 0; x + (axis == 0 ? lag : 0) < kSize; ++x)
                    sum += c[static_cast<size_t>(y) * kSize + x] *
                           c[static_cast<size_t>(y + (axis == 1 ? lag : 0)) * kSize + x + (axis == 0 ? lag : 0)];
            const double r = sum / (static_cast<double>(kSize) * (kSize - lag)) / (variance / static_cast<double>(c.size()));
            if (r < 0.5) {
                half = lag - 1 + (previous - 0.5) / (previous - r);
                break;
            }
            previous = r;
        }
        width += half;  // the mean of the two full widths, 2 half each
    }
    return width;
}

// The reference camera's raw and colour noise calibration, as shot (no user strengths).
void SetReferenceCcnr(Property* record) {
    QnCcnrCalibration& c = record->ccnrCalibration;
    c.t794A = 1;
    c.t794B = 2048;
    c.t794D = c.t794F = c.t7951 = 256;
    c.t7952 = c.t7953 = 256;
    c.t7954 = c.t7955 = 128;
    c.t7959 = 8;
    c.t795A = 24;
    c.t795B = 8;
    c.t795C = 32;
    c.t795D = 256;
    c.t795E = 1;
}

// The raw filter on a clean or noisy grey zone plate mosaic (raw levels 256 + 0.15..0.85 of
// 3000, as the develop's fixture). Variants: 0 as shot; 1 the detail gain at 1.0; 2 no impulse
// clip; 3 no averaging (sigma 0); 4 all three, which must keep the plate whole.
void BM_ZonePlateRawNR(benchmark::State& state) {
    const int variant = static_cast<int>(state.range(0));
    const double sigma = static_cast<double>(state.range(1));
    Property record;
    SetReferenceCcnr(&record);
    QnNoiseBlock block;
    QnBuildNoiseBlock(&block, record, 1, 0, 0, 0);
    if (variant == 1 || variant == 4)
        for (int32_t& gain : block.detailGain) gain = 256;
    if (variant == 2 || variant == 4) block.nrSettings[1] = -100;  // clip strength (g + 100) / 2 = 0
    if (variant == 3 || variant == 4) std::memset(block.sigma, 0, sizeof block.sigma);
    QnPlanar source;
    source.Allocate(kPlate, kPlate);
    FillPlate(&source, 256 + 0.5 * 3000, 0.35 * 3000, sigma, 3, 4095);
    const double in = PlateAmplitude(source);
    double out = 0;
    for (auto _ : state) {
        QnWorkUnit unit;
        auto* set = new QnPlanarSet;
        if (set->Allocate(kQnLayoutRaw, kPlate, kPlate) != kQnOk) std::abort();
        for (int32_t y = 0; y < kPlate; ++y)
            std::copy(source.Row(y), source.Row(y) + kPlate, set->GetPlane(0)->Row(y));
        unit.SetPlanes(set);
        unit.dataRect = QnRectT<int>(0, 0, kPlate, kPlate);
        if (QnRawNrRunUnit(&unit, block, kQnRawNrLayoutRGGB, nullptr) != kQnOk) state.SkipWithError("stage failed");
        out = PlateAmplitude(*unit.planes->GetPlane(0));
    }
    state.counters["kept_pct"] = 100.0 * out / in;
}
BENCHMARK(BM_ZonePlateRawNR)
    ->ArgNames({"variant", "noise"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 40}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The luma filter on a zone plate in the Y plane (0.15..0.85 of 16383), clean and noisy, by
// strength and median size (as shot the strength is 0 and the stage does not run).
void BM_ZonePlateYNR(benchmark::State& state) {
    QnUserParameter settings;
    settings.AppliedNrGain = static_cast<int32_t>(state.range(0));
    settings.YnrMedianMode = static_cast<int32_t>(state.range(1));
    const double sigma = static_cast<double>(state.range(2));
    QnPlanar source;
    source.Allocate(kPlate, kPlate);
    FillPlate(&source, 0.5 * 16383, 0.35 * 16383, sigma, 5, 16383);
    const double in = PlateAmplitude(source);
    double out = 0;
    for (auto _ : state) {
        QnWorkUnit unit;
        auto* set = new QnPlanarSet;
        if (set->Allocate(kQnLayoutYCC, kPlate, kPlate) != kQnOk) std::abort();
        for (int32_t y = 0; y < kPlate; ++y)
            std::copy(source.Row(y), source.Row(y) + kPlate, set->GetPlane(0)->Row(y));
        unit.SetPlanes(set);
        unit.dataRect = QnRectT<int>(0, 0, kPlate, kPlate);
        if (QnYnrRunUnit(&unit, settings) != kQnOk) state.SkipWithError("stage failed");
        out = PlateAmplitude(*unit.planes->GetPlane(0));
    }
    state.counters["kept_pct"] = 100.0 * out / in;
}
BENCHMARK(BM_ZonePlateYNR)
    ->ArgNames({"gain", "median", "noise"})
    ->ArgsProduct({{50, 100}, {1, 2}, {0, 400}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The colour filter on a flat grey patch (8000 of 16383, the output's gamma-encoded scale) with
// independent noise in red, green and blue: blotch size with the filter (nr:1) and without.
void BM_ColourBlotchCCNR(benchmark::State& state) {
    const bool filtered = state.range(0) != 0;
    const double sigma = static_cast<double>(state.range(1));
    Property record;
    SetReferenceCcnr(&record);
    QnNoiseBlock block;
    QnBuildNoiseBlock(&block, record, 1, 0, 0, 0);
    double width = 0;
    for (auto _ : state) {
        QnWorkUnit unit;
        auto* set = new QnPlanarSet;
        if (set->Allocate(kQnLayoutRGB, kPlate, kPlate) != kQnOk) std::abort();
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0.0, sigma);
        for (int32_t p = 0; p < 3; ++p)
            for (int32_t y = 0; y < kPlate; ++y)
                for (int32_t x = 0; x < kPlate; ++x)
                    set->GetPlane(p)->Row(y)[x] = static_cast<uint16_t>(std::clamp(8000.0 + noise(random), 0.0, 16383.0));
        unit.SetPlanes(set);
        unit.dataRect = QnRectT<int>(0, 0, kPlate, kPlate);
        if (filtered && QnCcnrRunUnit(&unit, block.ccnr) != kQnOk) state.SkipWithError("stage failed");
        width = BlotchWidth(*unit.planes);
    }
    state.counters["blotch_px"] = width;
}
BENCHMARK(BM_ColourBlotchCCNR)
    ->ArgNames({"nr", "noise"})
    ->ArgsProduct({{0, 1}, {100, 300, 900}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
