// Writing a 24-megapixel picture (6000 x 4000, 8-bit YCbCr) as a JPEG file
// with the EXIF block, the MPF segment and the monitor image, at the export
// qualities High (85) and Max (95): into memory, and to a file on disk
// through the temporary-file-and-rename path. MP/s counts picture megapixels
// per second of the whole save (thumbnail and monitor image included).
//
// TAVRIN_JPEG_KEEP=<path> keeps one written file there, for checking it with
// djpeg and exiftool.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "imageio/io/XpImageIoJpegYCbCr.h"

namespace {

constexpr long kWidth = 6000;
constexpr long kHeight = 4000;

// Smooth gradients with a little grain, so the coder meets neither flat
// input nor pure noise.
std::unique_ptr<XpPixmapYCbCr8> MakePicture()
{
    auto p = std::make_unique<XpPixmapYCbCr8>();
    if (p->Create(kWidth, kHeight) != 0) return nullptr;
    uint8_t* s = p->GetData();
    uint32_t x = 12345;
    for (long r = 0; r < kHeight; ++r) {
        for (long c = 0; c < kWidth; ++c, s += 3) {
            x = x * 1664525u + 1013904223u;
            const int grain = int(x >> 29) - 4;
            s[0] = uint8_t(std::clamp(int(16 + 219 * c / kWidth) + grain, 0, 255));
            s[1] = uint8_t(96 + 64 * r / kHeight);
            s[2] = uint8_t(160 - 64 * c / kWidth);
        }
    }
    return p;
}

XpSharedPtr<XpTiffTagManager> NoTags()
{
    return XpSharedPtr<XpTiffTagManager>();
}

void BM_JpegWriteToMemory(benchmark::State& state)
{
    auto picture = MakePicture();
    if (!picture) {
        state.SkipWithError("no memory for the picture");
        return;
    }
    XpImageIoJpegYCbCr writer(false, long(state.range(0)), "Tavrin");
    int64_t bytes = 0;
    for (auto _ : state) {
        XpMemoryFile out;
        XpRectTemplate<long> rect;
        if (writer.SaveImage(picture.get(), NoTags(), &out, nullptr, rect, 0, nullptr, false,
                             nullptr) != 0) {
            state.SkipWithError("save failed");
            return;
        }
        bytes = out.GetSize();
        benchmark::DoNotOptimize(out.GetData());
    }
    state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * kWidth * kHeight / 1e6,
                                                benchmark::Counter::kIsRate);
    state.counters["MB"] = double(bytes) / 1e6;
}

void BM_JpegWriteToFile(benchmark::State& state)
{
    auto picture = MakePicture();
    if (!picture) {
        state.SkipWithError("no memory for the picture");
        return;
    }
    const char* keep = std::getenv("TAVRIN_JPEG_KEEP");
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = keep && *keep ? std::string(keep)
                                           : std::string(tmp && *tmp ? tmp : "/tmp") +
                                                 "/tavrin-bench-" + std::to_string(getpid()) + ".jpg";
    XpImageIoJpegYCbCr writer(false, long(state.range(0)), "Tavrin");
    for (auto _ : state) {
        XpRectTemplate<long> rect;
        if (writer.SaveImageToPath(path.c_str(), picture.get(), NoTags(), nullptr, rect, 0,
                                   nullptr, false, nullptr) != 0) {
            state.SkipWithError("save failed");
            return;
        }
    }
    if (!(keep && *keep)) ::unlink(path.c_str());
    state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * kWidth * kHeight / 1e6,
                                                benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_JpegWriteToMemory)->Arg(85)->Arg(95)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegWriteToFile)->Arg(85)->Unit(benchmark::kMillisecond)->UseRealTime();
