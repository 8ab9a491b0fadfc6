// Throughput of the tile copy kernels: a 6000 x 4000 display buffer filled
// from 256 x 256 developed tiles, once per rotation, with and without the
// display warnings, on the SIMD and the scalar path. One thread: the
// "MPix/s" counter is per core. The filled-pixel map is kept, as in the
// develop bridge.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "document/pixmap/BfTileCopy.h"

using vexo_quenor::QnPlanar;
using vexo_quenor::QnRectT;

namespace {

constexpr int kWidth = 6000, kHeight = 4000, kTile = 256;

struct Fixture {
    QnPlanar red, green, blue;
    std::vector<uint8_t> destination;
    std::vector<uint8_t> filled;
    Fixture() : destination(size_t(kWidth) * kHeight * 4), filled(size_t(kWidth) * kHeight) {
        red.Allocate(kTile, kTile);
        green.Allocate(kTile, kTile);
        blue.Allocate(kTile, kTile);
        std::mt19937 random(7);
        std::uniform_int_distribution<int> sample(0, 16383);
        for (int y = 0; y < kTile; ++y)
            for (int x = 0; x < kTile; ++x) {
                red.Row(y)[x] = uint16_t(sample(random));
                green.Row(y)[x] = uint16_t(sample(random));
                blue.Row(y)[x] = uint16_t(sample(random));
            }
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void CopyImage(benchmark::State& state, bool simd) {
    const int rotation = int(state.range(0));
    const unsigned long warnings = (unsigned long)state.range(1);
    Fixture& f = Shared();
    const BfCopyKernel kernel = simd ? BfTileCopyKernels::ForRotation(rotation)
                                     : BfTileCopyKernels::ScalarForRotation(rotation);
    const unsigned long wd = rotation & 1 ? kHeight : kWidth;
    const unsigned long hd = rotation & 1 ? kWidth : kHeight;
    for (auto _ : state) {
        for (int top = 0; top < kHeight; top += kTile)
            for (int left = 0; left < kWidth; left += kTile) {
                const QnRectT<int> rect(left, top, std::min(left + kTile, kWidth),
                                        std::min(top + kTile, kHeight));
                kernel(f.destination.data(), wd, hd, 0, 0, &rect, &f.red, &f.green, &f.blue,
                       warnings, nullptr, f.filled.data(), int64_t(f.filled.size()));
            }
        benchmark::DoNotOptimize(f.destination.data());
        benchmark::ClobberMemory();
    }
    const double pixels = double(kWidth) * kHeight * double(state.iterations());
    state.counters["MPix/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
}

void BM_TileCopySimd(benchmark::State& state) {
    CopyImage(state, true);
}
void BM_TileCopyScalar(benchmark::State& state) {
    CopyImage(state, false);
}

// Arguments: rotation (quarter turns), warning bits.
BENCHMARK(BM_TileCopySimd)->ArgsProduct({{0, 1, 2, 3}, {0, 7}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileCopyScalar)->ArgsProduct({{0, 1, 2, 3}, {0, 7}})->Unit(benchmark::kMillisecond);

}  // namespace
