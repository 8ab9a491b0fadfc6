// Writing a full-size developed picture as a 16-bit TIFF (3000 x 2000, tags derived from a
// camera-like structure with a maker note), and reading it back as the document reader does.
// BM_WrittenSum: the written-bytes sum a replacement file keeps of what its writer wrote, on
// one core, over a 144 MB picture's bytes (a 24-megapixel 16-bit TIFF) taken whole in 1 MiB
// pieces as a stream writes them (range 0), and in the 6,144-byte rows of 1,024-pixel tiles put
// anywhere, each summed while it is in the cache (range 1); bytes_per_second is the figure (at
// least 4 GB/s wanted).
//
// With TAVRIN_BENCH_TIFF_OUT set, the file is also written once to that path, to be checked by
// hand with tiffinfo and exiftool -validate.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

#include "imageio/io/XpImageIoTiff.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpWrittenSum.h"
#include "tests/support/ExifFixture.h"

namespace {

constexpr long kWidth = 3000;
constexpr long kHeight = 2000;

std::unique_ptr<XpPixmapRGB16> Picture() {
    auto p = std::make_unique<XpPixmapRGB16>();
    if (p->Create(kWidth, kHeight) != 0) return nullptr;
    auto* s = reinterpret_cast<uint16_t*>(p->GetData());
    for (long y = 0; y < kHeight; ++y)
        for (long x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c)
                *s++ = static_cast<uint16_t>((x * 21 + y * 13 + c * 20011) & 0xFFFF);
    return p;
}

XpSharedPtr<XpTiffTagManager> SourceTags() {
    imageio_fixture::ExifRecipe wanted;
    wanted.makerDateCopy = wanted.dateTime;
    const std::vector<uint8_t> bytes = imageio_fixture::BuildExifTiff(wanted);
    XpMemoryFile file;
    file.Write(bytes.data(), bytes.size(), nullptr);
    file.Seek(0, 0);
    XpSharedPtr<XpTiffTagManager> tags(new XpTiffTagManager());
    tags->Read(&file, kXpTagReadModeStandard);
    return tags;
}

std::string ScratchFile() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavrin-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) return std::string();
    return pattern + "/bench.tif";
}

void BM_WriteTiff16(benchmark::State& state) {
    const auto picture = Picture();
    const XpSharedPtr<XpTiffTagManager> tags = SourceTags();
    XpImageIoTiff writer(false, 16, "Tavrin");
    if (const char* keep = std::getenv("TAVRIN_BENCH_TIFF_OUT")) {
        XpRectTemplate<long> rect;
        if (writer.SaveImageToPath(picture.get(), tags, keep, nullptr, rect, 0, nullptr,
                                   nullptr) != 0) {
            state.SkipWithError("writing the kept copy failed");
            return;
        }
    }
    const std::string path = ScratchFile();
    for (auto _ : state) {
        XpRectTemplate<long> rect;
        if (writer.SaveImageToPath(picture.get(), tags, path.c_str(), nullptr, rect, 0, nullptr,
                                   nullptr) != 0) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(picture->GetDataSize()));
    unlink(path.c_str());
    rmdir(path.substr(0, path.rfind('/')).c_str());
}
BENCHMARK(BM_WriteTiff16)->Unit(benchmark::kMillisecond);

void BM_ReadTiff16(benchmark::State& state) {
    const auto picture = Picture();
    XpImageIoTiff writer(false, 16, "Tavrin");
    const std::string path = ScratchFile();
    XpRectTemplate<long> rect;
    if (writer.SaveImageToPath(picture.get(), SourceTags(), path.c_str(), nullptr, rect, 0,
                               nullptr, nullptr) != 0) {
        state.SkipWithError("write failed");
        return;
    }
    for (auto _ : state) {
        XpImageIoTiff reader;
        XpFile file{XpStringT<char>(path.c_str())};
        file.Open(kXpOpenRead, true);
        std::unique_ptr<XpPixmapBase> back(
            reader.LoadRetrySpecifiedPixmapType(&file, 0, nullptr, {}, {}));
        file.Close();
        if (!back) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(back->GetData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(picture->GetDataSize()));
    unlink(path.c_str());
    rmdir(path.substr(0, path.rfind('/')).c_str());
}
BENCHMARK(BM_ReadTiff16)->Unit(benchmark::kMillisecond);

void BM_WrittenSum(benchmark::State& state) {
    constexpr size_t kBytes = size_t{6000} * 4000 * 6;
    std::vector<uint8_t> bytes(kBytes);
    std::mt19937_64 random(1);
    for (size_t i = 0; i + 8 <= kBytes; i += 8) {
        const uint64_t value = random();
        std::memcpy(bytes.data() + i, &value, 8);
    }
    const XpWrittenSum sums(XpWrittenSum::RandomBase());
    const bool rows = state.range(0) == 1;
    const size_t piece = rows ? 6144 : size_t{1} << 20;
    // The rows of a picture 6,000 wide in 1,024-pixel tiles, tile by tile: a row's pieces lie
    // 36,000 bytes apart.
    std::vector<uint64_t> places;
    if (rows) {
        for (size_t tileX = 0; tileX * piece < 36000; ++tileX)
            for (size_t y = 0; y < 4000; ++y)
                if (tileX * piece + piece <= 36000) places.push_back(y * 36000 + tileX * piece);
    } else {
        for (size_t at = 0; at + piece <= kBytes; at += piece) places.push_back(at);
    }
    uint64_t sum = 0;
    for (auto _ : state) {
        // A tile's row is summed as it is converted, still in the cache: one row's bytes stand
        // for each of them.
        for (const uint64_t at : places)
            sum = XpWrittenSum::Add(sum, sums.ShareOf(bytes.data() + (rows ? 0 : at), piece, at));
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(places.size() * piece));
}
BENCHMARK(BM_WrittenSum)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
