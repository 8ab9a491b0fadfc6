// Throughput of the tile copy kernels: a 6000 x 4000 display buffer filled
// from 256 x 256 developed tiles, once per rotation, with and without the
// display warnings, on the SIMD and the scalar path. One thread: the
// "MPix/s" counter is per core. The filled-pixel map is kept, as in the
// develop bridge.
//
// BM_TileCopyFresh: the same on fresh data, as a develop meets it: a display
// pixel map just made by the pixel maps' own allocator (first touch of its
// memory included) and a filled map just cleared, fed from 48 different
// tiles (36 MB, more than the caches hold).
//
// BM_DisplayMatching: what matching the display pixels to the display costs
// per megapixel ("ms/MPix"), on one thread, tile by tile as the tiles arrive.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "document/pixmap/BfTileCopy.h"
#include "framework/colour/BfDisplayCmm.h"
#include "imageio/pixmap/XpPixmap.h"
#include "platform/files/XpPath.h"

using vexo_quenor::QnPlanar;
using vexo_quenor::QnRectT;

namespace {

constexpr int kWidth = 6000, kHeight = 4000, kTile = 256;

// One developed tile of random samples.
struct Tile {
    QnPlanar red, green, blue;
    explicit Tile(unsigned seed = 7) {
        red.Allocate(kTile, kTile);
        green.Allocate(kTile, kTile);
        blue.Allocate(kTile, kTile);
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> sample(0, 16383);
        for (int y = 0; y < kTile; ++y)
            for (int x = 0; x < kTile; ++x) {
                red.Row(y)[x] = uint16_t(sample(random));
                green.Row(y)[x] = uint16_t(sample(random));
                blue.Row(y)[x] = uint16_t(sample(random));
            }
    }
};

struct Fixture {
    Tile tile;
    std::vector<uint8_t> destination;
    std::vector<uint8_t> filled;
    Fixture() : destination(size_t(kWidth) * kHeight * 4), filled(size_t(kWidth) * kHeight) {}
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
                kernel(f.destination.data(), wd, hd, 0, 0, &rect, &f.tile.red, &f.tile.green,
                       &f.tile.blue,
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

void BM_TileCopyFresh(benchmark::State& state) {
    const int rotation = int(state.range(0));
    const unsigned long warnings = (unsigned long)state.range(1);
    constexpr int kSources = 48;
    static const std::vector<std::unique_ptr<Tile>> sources = [] {
        std::vector<std::unique_ptr<Tile>> made;
        for (int i = 0; i < kSources; ++i) made.push_back(std::make_unique<Tile>(unsigned(i + 1)));
        return made;
    }();
    const BfCopyKernel kernel = BfTileCopyKernels::ForRotation(rotation);
    const unsigned long wd = rotation & 1 ? kHeight : kWidth;
    const unsigned long hd = rotation & 1 ? kWidth : kHeight;
    for (auto _ : state) {
        XpPixmapRGBA8 display;
        if (display.CreateForOverwrite(long(wd), long(hd)) != kXpPixmapOk) {
            state.SkipWithError("no memory");
            return;
        }
        std::unique_ptr<uint8_t[]> filled(new uint8_t[size_t(kWidth) * kHeight]());
        int next = 0;
        for (int top = 0; top < kHeight; top += kTile)
            for (int left = 0; left < kWidth; left += kTile) {
                const QnRectT<int> rect(left, top, std::min(left + kTile, kWidth),
                                        std::min(top + kTile, kHeight));
                const Tile& t = *sources[size_t(next++ % kSources)];
                kernel(display.GetData(), wd, hd, 0, 0, &rect, &t.red, &t.green, &t.blue,
                       warnings, nullptr, filled.get(), int64_t(kWidth) * kHeight);
            }
        benchmark::DoNotOptimize(display.GetData());
        benchmark::ClobberMemory();
    }
    const double pixels = double(kWidth) * kHeight * double(state.iterations());
    state.counters["MPix/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
}

// Arguments: rotation (quarter turns), warning bits.
BENCHMARK(BM_TileCopyFresh)->ArgsProduct({{0, 1, 2, 3}, {0, 7}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileCopySimd)->ArgsProduct({{0, 1, 2, 3}, {0, 7}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileCopyScalar)->ArgsProduct({{0, 1, 2, 3}, {0, 7}})->Unit(benchmark::kMillisecond);

// Argument: 0 matched to sRGB (no monitor profile), 1 to a monitor profile
// (the program's Adobe RGB profile stands in for one).
void BM_DisplayMatching(benchmark::State& state) {
    BfDisplayCmm cmm;
    cmm.PrepareForDisplayProfile(state.range(0) ? XpGetResourcePath("Vexo_AdobeRGB_1998.icc")
                                                : XpStringT<char>(""));
    if (!cmm.IsMatching() || (state.range(0) && cmm.GetDisplayProfilePath().IsEmpty())) {
        state.SkipWithError("no display profiles");
        return;
    }
    XpPixmapRGBA8Plain tile;
    if (tile.Create(kTile, kTile) != kXpPixmapOk) {
        state.SkipWithError("no memory");
        return;
    }
    std::vector<uint8_t> developed(tile.GetDataSize());
    std::mt19937 random(7);
    for (uint8_t& byte : developed) byte = uint8_t(random());
    const int tiles = ((kWidth + kTile - 1) / kTile) * ((kHeight + kTile - 1) / kTile);
    const XpRectTemplate<long> whole(0, 0, kTile, kTile);
    for (auto _ : state) {
        for (int i = 0; i < tiles; ++i) {
            std::memcpy(tile.GetData(), developed.data(), developed.size());
            cmm.TransformRect(&tile, whole);
        }
        benchmark::DoNotOptimize(tile.GetData());
        benchmark::ClobberMemory();
    }
    const double megapixels = double(tiles) * kTile * kTile / 1e6 * double(state.iterations());
    state.counters["ms/MPix"] = benchmark::Counter(
        megapixels * 1e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DisplayMatching)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
