// The per-pixel stages that no other benchmark covers, on one 2048 x 2048 tile and one thread:
// the near-clipping suppression (SSCS), the luminance gamma and the picture effects
// (monochrome and sepia). Each stage's pixel work alone, on planes prepared once; the figure
// counts the tile's samples.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "quenor/colour/QnProperty.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/stages/QnPictureEffect.h"
#include "quenor/stages/QnTaskColour.h"

using namespace vexo_quenor;

namespace {

constexpr int kSide = 2048;

void Count(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
}

// Linear camera RGB, about a quarter of it bright enough in all three channels for the
// suppression to work on (the reference camera clips at 9414 with thresholds of 2380).
void FillLinear(QnPlanarSet& set) {
    set.Allocate(kQnLayoutRGB, kSide, kSide);
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < kSide; ++y) {
            uint16_t* row = set.GetPlane(c)->Row(y);
            for (int x = 0; x < kSide; ++x) {
                const int base = ((x / 32 + y / 32) & 3) == 0 ? 7000 : 900;
                row[x] = static_cast<uint16_t>(base + ((x * 5 + y * 3 + c * 811) % 3000));
            }
        }
    }
}

// Luminance and colour differences around neutral, the whole 14-bit range of luminance.
void FillYcc(QnPlanarSet& set) {
    set.Allocate(kQnLayoutYCC, kSide, kSide);
    for (int y = 0; y < kSide; ++y) {
        uint16_t* luma = set.GetPlane(0)->Row(y);
        uint16_t* cr = set.GetPlane(1)->Row(y);
        uint16_t* cb = set.GetPlane(2)->Row(y);
        for (int x = 0; x < kSide; ++x) {
            luma[x] = static_cast<uint16_t>((x * 7 + y * 3) & 16383);
            cr[x] = static_cast<uint16_t>(32768 + (x * 13 + y) % 4001 - 2000);
            cb[x] = static_cast<uint16_t>(32768 + (x + y * 11) % 3001 - 1500);
        }
    }
}

// A reference-camera record: its clip level and thresholds, the RGGB filter, the toning
// offsets of the sepia tint.
void SetReferenceRecord(Property& record, int32_t look) {
    const int16_t sscs[4] = {9414, 2380, 2380, 2380};
    for (int i = 0; i < 4; ++i) record.sscsCalibration[i] = sscs[i];
    const int32_t rggb[4] = {0, 1, 1, 2};
    for (int i = 0; i < 4; ++i) record.cfaPattern[i] = rggb[i];
    record.toningOffsets[0] = -18;
    record.toningOffsets[1] = 13;
    record.modelId = 300;
    record.effectiveLook = look;
}

void BM_SSCS(benchmark::State& state) {
    QnPlanarSet source, work;
    FillLinear(source);
    work.AllocateLike(&source);
    Property record;
    SetReferenceRecord(record, 0);
    for (auto _ : state) {
        // The stage works in place and changes what it suppresses: start from the same samples.
        state.PauseTiming();
        for (int c = 0; c < 3; ++c) {
            const QnPlanar* from = source.GetPlane(c);
            std::copy(from->buffer, from->buffer + from->length, work.GetPlane(c)->buffer);
        }
        state.ResumeTiming();
        QnApplySSCS(work, record);
        benchmark::ClobberMemory();
    }
    Count(state);
}
BENCHMARK(BM_SSCS)->Unit(benchmark::kMillisecond);

void BM_YGamma(benchmark::State& state) {
    QnPlanarSet set;
    FillYcc(set);
    // A gamma-like curve over the 14-bit range, entry 32768 + v for the signed sample v; the
    // identity on most of it would keep the work the same, so the table is a real curve.
    std::vector<int16_t> table(65536);
    for (int i = 0; i < 65536; ++i) {
        const double v = std::clamp(i - 32768, 0, 16383) / 16383.0;
        table[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(16383.0 * std::pow(v, 0.9)));
    }
    for (auto _ : state) {
        // Applying the curve again and again only moves the values along it: the same work.
        QnApplyYGamma(set, table.data());
        benchmark::ClobberMemory();
    }
    Count(state);
}
BENCHMARK(BM_YGamma)->Unit(benchmark::kMillisecond);

void Effect(benchmark::State& state, int32_t look) {
    QnPlanarSet source, work;
    FillYcc(source);
    work.AllocateLike(&source);
    Property record;
    SetReferenceRecord(record, look);
    const QnRect rect(0, 0, kSide, kSide);
    for (auto _ : state) {
        state.PauseTiming();
        for (int c = 0; c < 3; ++c) {
            const QnPlanar* from = source.GetPlane(c);
            std::copy(from->buffer, from->buffer + from->length, work.GetPlane(c)->buffer);
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(QnApplyPictureEffect(&work, rect, record));
        benchmark::ClobberMemory();
    }
    Count(state);
}

void BM_EffectMonochrome(benchmark::State& state) { Effect(state, kQnLookMonochrome); }
BENCHMARK(BM_EffectMonochrome)->Unit(benchmark::kMillisecond);

void BM_EffectSepia(benchmark::State& state) { Effect(state, kQnLookSepia); }
BENCHMARK(BM_EffectSepia)->Unit(benchmark::kMillisecond);

}  // namespace
