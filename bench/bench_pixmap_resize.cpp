// Resampling a 24-megapixel picture (6000 x 4000) to a thumbnail (160 x 120)
// and to a screen (1920 x 1080), in 8-bit and 16-bit RGB and display RGBA.
// MP/s counts source megapixels per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "imageio/pixmap/XpPixmap.h"
#include "imageio/pixmap/XpPixmapTools.h"

namespace {

constexpr long kSourceWidth = 6000;
constexpr long kSourceHeight = 4000;

// A source with detail everywhere, so no path meets only flat input.
template <class K> std::unique_ptr<K> MakeSource()
{
    auto p = std::make_unique<K>();
    if (p->Create(kSourceWidth, kSourceHeight) != 0)
        return nullptr;
    using T = typename K::sample_type;
    T* s = reinterpret_cast<T*>(p->GetData());
    const size_t n = size_t(kSourceWidth) * kSourceHeight * K::kSamplesPerPixel;
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        s[i] = T(x >> (32 - 8 * sizeof(T)));
    }
    return p;
}

template <class K> void BM_Resize(benchmark::State& state)
{
    const long width = state.range(0), height = state.range(1);
    auto source = MakeSource<K>();
    K destination;
    if (!source || destination.Create(width, height) != 0) {
        state.SkipWithError("no memory for the pictures");
        return;
    }
    for (auto _ : state) {
        const int32_t status = XpPixmapTools::ResizePixmapTo(&destination, source.get());
        if (status != 0) {
            state.SkipWithError("resize failed");
            return;
        }
        benchmark::DoNotOptimize(destination.GetData());
        benchmark::ClobberMemory();
    }
    state.counters["MP/s"] = benchmark::Counter(
        double(state.iterations()) * kSourceWidth * kSourceHeight / 1e6,
        benchmark::Counter::kIsRate);
}

void Sizes(benchmark::internal::Benchmark* b)
{
    b->Args({160, 120})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_TEMPLATE(BM_Resize, XpPixmapRGB8)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Resize, XpPixmapRGB16)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Resize, XpPixmapRGBA8)->Apply(Sizes);

}  // namespace
