// The JPEG reader: browser thumbnails (scale 1/8) over every JPEG of the sample corpus, and full
// decodes (scale 1) of the corpus's largest camera file and of a 24-megapixel picture made here.
// Files are read into memory once, outside the loops, so only decoding is measured.
//
// The corpus is found through $TAVRIN_CORPUS_DIR, else beside the source tree (../shared/corpus,
// or two levels up for work trees). With $TAVRIN_BENCH_SAVE set, the made picture is also
// written there, so that other decoders (djpeg, tjbench) can be timed on the same bytes.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "imageio/io/XpImageIoJpeg.h"
#include "tests/support/JpegFixtureWriter.h"

namespace {

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string CorpusDir() {
    if (const char* env = std::getenv("TAVRIN_CORPUS_DIR")) return std::string(env) + "/exif-samples";
    std::string source = __FILE__;
    source = source.substr(0, source.rfind('/'));  // bench
    source = source.substr(0, source.rfind('/'));  // the source tree
    for (const char* up : {"/../shared/corpus", "/../../shared/corpus"}) {
        const std::string dir = source + up + "/exif-samples";
        if (IsDirectory(dir)) return dir;
    }
    return std::string();
}

void FindJpegs(const std::string& dir, std::vector<std::string>& out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        if (IsDirectory(path)) {
            FindJpegs(path, out);
        } else if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".jpg") == 0) {
            out.push_back(path);
        }
    }
    closedir(d);
    std::sort(out.begin(), out.end());
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Sample {
    std::string path;
    std::vector<uint8_t> bytes;
};

const std::vector<Sample>& Corpus() {
    static const std::vector<Sample> samples = [] {
        std::vector<std::string> paths;
        const std::string dir = CorpusDir();
        if (!dir.empty()) FindJpegs(dir, paths);
        std::vector<Sample> s;
        for (const std::string& p : paths) s.push_back({p, ReadFile(p)});
        return s;
    }();
    return samples;
}

// A 6000 x 4000 picture with texture, so the entropy decoder has work like a camera file's.
const std::vector<uint8_t>& Made24MP() {
    static const std::vector<uint8_t> bytes = [] {
        vexo_quenor::fixture::JpegFixtureRecipe wanted;
        wanted.width = 6000;
        wanted.height = 4000;
        wanted.quality = 92;
        wanted.pixels.resize(size_t{6000} * 4000 * 3);
        uint32_t seed = 1;
        for (int y = 0; y < 4000; ++y) {
            for (int x = 0; x < 6000; ++x) {
                seed = seed * 1103515245u + 12345u;
                const int noise = static_cast<int>((seed >> 16) & 15);
                uint8_t* p = &wanted.pixels[(size_t{6000} * y + x) * 3];
                p[0] = static_cast<uint8_t>((x / 24 + noise) & 255);
                p[1] = static_cast<uint8_t>((y / 16 + ((x ^ y) & 31)) & 255);
                p[2] = static_cast<uint8_t>(((x + y) / 40 * 13 + noise) & 255);
            }
        }
        std::vector<uint8_t> jpeg = vexo_quenor::fixture::EncodeJpeg(wanted);
        if (const char* save = std::getenv("TAVRIN_BENCH_SAVE")) {
            std::ofstream out(save, std::ios::binary);
            out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
        }
        return jpeg;
    }();
    return bytes;
}

// Decodes bytes at 1/scale; false when the reader refused them.
bool Decode(XpImageIoJpeg& reader, const std::vector<uint8_t>& bytes, long scale, int64_t* pixels) {
    XpMemoryFile file(const_cast<uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()), false);
    std::unique_ptr<XpPixmapBase> pixmap(reader.Load(&file, 0, scale, nullptr, true, true));
    if (!pixmap) return false;
    *pixels += static_cast<int64_t>(pixmap->GetWidth()) * pixmap->GetHeight();
    return true;
}

void BM_CorpusThumbnailsScale8(benchmark::State& state) {
    const std::vector<Sample>& samples = Corpus();
    if (samples.empty()) {
        state.SkipWithError("no corpus (set TAVRIN_CORPUS_DIR)");
        return;
    }
    XpImageIoJpeg reader;
    int64_t decoded = 0, pixels = 0;
    for (auto _ : state) {
        for (const Sample& s : samples) decoded += Decode(reader, s.bytes, 8, &pixels) ? 1 : 0;
    }
    state.SetItemsProcessed(decoded);
    state.counters["files"] = static_cast<double>(samples.size());
}
BENCHMARK(BM_CorpusThumbnailsScale8)->Unit(benchmark::kMillisecond);

// Megapixels per second are items per second / 1e6 (items are output pixels).
void DecodeFullSize(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    XpImageIoJpeg reader;
    int64_t pixels = 0;
    for (auto _ : state) {
        if (!Decode(reader, bytes, 1, &pixels)) {
            state.SkipWithError("the reader refused the file");
            return;
        }
    }
    state.SetItemsProcessed(pixels);
    state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}

void BM_LargestCorpusFileScale1(benchmark::State& state) {
    const Sample* largest = nullptr;
    for (const Sample& s : Corpus()) {
        if (s.path.find("corrupted") != std::string::npos) continue;
        if (!largest || s.bytes.size() > largest->bytes.size()) largest = &s;
    }
    if (!largest) {
        state.SkipWithError("no corpus (set TAVRIN_CORPUS_DIR)");
        return;
    }
    state.SetLabel(largest->path.substr(largest->path.rfind('/') + 1));
    DecodeFullSize(state, largest->bytes);
}
BENCHMARK(BM_LargestCorpusFileScale1)->Unit(benchmark::kMillisecond);

void BM_Made24MPScale1(benchmark::State& state) {
    DecodeFullSize(state, Made24MP());
}
BENCHMARK(BM_Made24MPScale1)->Unit(benchmark::kMillisecond);

void BM_Made24MPScale8(benchmark::State& state) {
    XpImageIoJpeg reader;
    int64_t pixels = 0, decoded = 0;
    for (auto _ : state) decoded += Decode(reader, Made24MP(), 8, &pixels) ? 1 : 0;
    state.SetItemsProcessed(decoded);
}
BENCHMARK(BM_Made24MPScale8)->Unit(benchmark::kMillisecond);

}  // namespace
