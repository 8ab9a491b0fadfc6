// End-to-end develops of a 24-megapixel (6000 x 4000) reference KPX through the engine's
// public interface (QnOpenImage, QnDevelop, QnWait), at the rough, half and full qualities,
// with the as-shot settings and with every optional stage the plans can select switched on.
// The engine starts as many executors as the process may use processors, so
//   taskset -c 0,1 bench_develop
// measures what a two-processor machine gets (two executors).
//
// Counters, per develop:
//   MP/s           developed megapixels per wall second
//   src_MP/s       megapixels of the 24-megapixel source per wall second
//   MP/cpu_s       developed megapixels per CPU second of the whole process (all engine threads,
//                  getrusage), i.e. per busy core
//   first_tile_ms  from the request to the first delivered tile
//   peak_MiB       the process's resident peak during the develop (the peak is reset before
//                  each develop where the kernel permits it, else it is the peak since start);
//                  the process holds the opened image and the caller's output picture besides
//                  what the engine uses
//   engine_MiB     peak_MiB less what was resident when the develop started
//   planes_MiB     the most memory mapped for large planes at once (the resource manager's peak)
//   executors      executor threads of the engine
//   faults         page faults of the process per develop (each fresh page the engine touches
//                  costs one; on some virtual machines a fault costs tens of microseconds)

#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnParameter.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnExecutor.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnResourceManager.h"
#include "tests/support/DevelopSettings.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "tests/support/KpxReferenceCamera.h"

using namespace vexo_quenor;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kWidth = 6000;
constexpr uint32_t kHeight = 4000;

// The reference KPX, written once to a temporary file (so that, like an application, the
// process holds only the opened image and not the file's bytes). A Sepia style block lets the
// picture-effect stage be selected.
class SourceFile {
public:
    SourceFile() {
        char name[] = "/tmp/tavrin-bench-develop-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) return;
        close(fd);
        fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(kWidth, kHeight);
        fixture::AddEffectLook(&recipe);
        std::string why;
        if (fixture::WriteKpxFixture(recipe, name, &why)) {
            path_ = name;
        } else {
            std::fprintf(stderr, "cannot make the reference KPX: %s\n", why.c_str());
            std::remove(name);
        }
    }
    ~SourceFile() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

const std::string& SourcePath() {
    static SourceFile file;
    return file.Path();
}

// The build's camera data table, found from this program's own location.
std::string TablePath() {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    exe[n] = '\0';
    std::string dir(exe);
    dir.erase(dir.rfind('/'));
    return dir + "/../share/tavrin/vexotava.tava";
}

// Page faults of the whole process so far (minor and major).
long PageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A field of /proc/self/status in KiB, -1 when it cannot be read.
long StatusKiB(const char* field) {
    std::unique_ptr<FILE, int (*)(FILE*)> status(std::fopen("/proc/self/status", "r"), &std::fclose);
    if (!status) return -1;
    char line[256];
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status.get()) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') return std::atol(line + length + 1);
    }
    return -1;
}

// Starts a new resident peak; false when the kernel does not let this process do so.
bool ResetPeak() {
    std::unique_ptr<FILE, int (*)(FILE*)> refs(std::fopen("/proc/self/clear_refs", "w"), &std::fclose);
    if (!refs) return false;
    return std::fputs("5", refs.get()) >= 0 && std::fflush(refs.get()) == 0;
}

long PeakKiB() {
    const long hwm = StatusKiB("VmHWM");
    if (hwm >= 0) return hwm;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The caller's side: copies each delivered tile into one interleaved 16-bit RGB picture, as
// an application would. Tiles never overlap, so executors copy at the same time without a lock.
class OutputPicture final : public IQnRendererCallback {
public:
    OutputPicture(int32_t width, int32_t height)
        : width_(width), height_(height), rgb_(static_cast<size_t>(width) * height * 3) {}

    void Start() {
        tiles_ = 0;
        errors_ = 0;
        malformed_ = 0;
        sawTile_ = false;
        start_ = Clock::now();
    }

    void TileDone(int, int, QnPlanarSet* planes, QnRectT<int>* source, QnRectT<int>* destination) override {
        if (!sawTile_.exchange(true)) firstTileAt_ = Clock::now();
        ++tiles_;
        const QnPlanar* channel[3] = {planes->GetPlane(0), planes->GetPlane(1), planes->GetPlane(2)};
        if (channel[0] == nullptr || channel[1] == nullptr || channel[2] == nullptr || destination->left < 0 ||
            destination->top < 0 || destination->right > width_ || destination->bottom > height_ ||
            source->right > channel[0]->width || source->bottom > channel[0]->height) {
            ++malformed_;
            return;
        }
        for (int32_t y = 0; y < destination->Height(); ++y) {
            const uint16_t* r = channel[0]->Row(source->top + y) + source->left;
            const uint16_t* g = channel[1]->Row(source->top + y) + source->left;
            const uint16_t* b = channel[2]->Row(source->top + y) + source->left;
            uint16_t* out = &rgb_[(static_cast<size_t>(destination->top + y) * width_ + destination->left) * 3];
            for (int32_t x = 0; x < destination->Width(); ++x) {
                out[3 * x] = r[x];
                out[3 * x + 1] = g[x];
                out[3 * x + 2] = b[x];
            }
        }
    }
    void Progress(int, int, double) override {}
    void Error(int, int, int) override { ++errors_; }

    int Tiles() const { return tiles_; }
    bool Failed() const { return errors_ != 0 || malformed_ != 0 || tiles_ == 0; }
    double FirstTileSeconds() const { return std::chrono::duration<double>(firstTileAt_ - start_).count(); }
    const uint16_t* Data() const { return rgb_.data(); }

private:
    int32_t width_, height_;
    std::vector<uint16_t> rgb_;
    std::atomic<int> tiles_{0}, errors_{0}, malformed_{0};
    std::atomic<bool> sawTile_{false};
    Clock::time_point start_{}, firstTileAt_{};
};

// The reference KPX opened and loaded, with the build's camera table; null (and the benchmark
// skipped) when that fails.
std::unique_ptr<IQnImage> OpenSource(benchmark::State& state, const std::string& path) {
    QnLoadCameraDataTable(TablePath().c_str());  // without it the reference camera's values stand
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    IQnImage* opened = nullptr;
    if (!file || QnOpenImage(&opened, file.get(), kQnKindRaw) != kQnOk) {
        state.SkipWithError("cannot open the reference KPX");
        return nullptr;
    }
    std::unique_ptr<IQnImage> image(opened);
    if (image->Load(file.get()) != kQnOk) {
        state.SkipWithError("cannot load the raw samples");
        return nullptr;
    }
    return image;
}

void Develop(benchmark::State& state, int quality, bool everything, bool roughInTiles = false,
             int tileSelector = 0) {
    const std::string& path = SourcePath();
    if (path.empty()) {
        state.SkipWithError("no reference KPX");
        return;
    }
    if (QnInitialize() != kQnOk) {
        state.SkipWithError("the engine did not start");
        return;
    }
    struct Engine {
        ~Engine() { QnTerminate(); }
    } engine;
    std::unique_ptr<IQnImage> image = OpenSource(state, path);
    if (!image) return;
    const QnSizeT<int> size = fixture::DevelopedSize(image.get(), quality);
    QnUserParameter settings(*image->GetVersion(image->GetCurrentVersion()));
    if (everything) {
        fixture::SwitchOnEveryOptionalStage(&settings, true);
        if (!fixture::SelectsEveryOptionalStage(settings, image.get())) {
            state.SkipWithError("the settings do not select every optional stage");
            return;
        }
    }

    OutputPicture picture(size.width, size.height);
    QnDevelopRequest request;
    request.image = image.get();
    request.userParameter = &settings;
    request.callback = &picture;
    request.mode = kQnKindRaw | quality;
    request.tileSelector = tileSelector;  // 0: 2048-pixel tiles, 1: 1024
    request.roughInTiles = roughInTiles ? 1 : 0;
    request.focusX = image->GetWidth() / 2;
    request.focusY = image->GetHeight() / 2;

    double wall = 0, cpu = 0, firstTile = 0;
    long peak = 0, enginePeak = 0, faults = 0;
    size_t planes = 0;
    bool peakPerDevelop = true;
    for (auto _ : state) {
        peakPerDevelop = ResetPeak() && peakPerDevelop;
        const long residentBefore = StatusKiB("VmRSS");
        QnResourceManager::ResetPeaks();
        picture.Start();
        const double cpuStart = CpuSeconds();
        const long faultsStart = PageFaults();
        const auto start = Clock::now();
        int id = -1;
        const error code = QnDevelop(&request, &id);
        if (code == kQnOk) QnWait(id);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpuSeconds = CpuSeconds() - cpuStart;
        faults += PageFaults() - faultsStart;
        state.SetIterationTime(seconds);
        if (code != kQnOk || picture.Failed()) {
            state.SkipWithError("the develop failed");
            break;
        }
        const long peakNow = PeakKiB();
        planes = std::max(planes, QnResourceManager::Stats().peakMappedBytes);
        wall += seconds;
        cpu += cpuSeconds;
        firstTile += picture.FirstTileSeconds();
        peak = std::max(peak, peakNow);
        if (residentBefore >= 0) enginePeak = std::max(enginePeak, peakNow - residentBefore);
        benchmark::DoNotOptimize(picture.Data());
    }
    request.image = nullptr;
    request.userParameter = nullptr;
    if (state.iterations() == 0 || wall <= 0) return;

    const double n = static_cast<double>(state.iterations());
    const double developed = static_cast<double>(size.width) * size.height / 1e6;
    state.counters["MP/s"] = developed * n / wall;
    state.counters["src_MP/s"] = static_cast<double>(kWidth) * kHeight / 1e6 * n / wall;
    state.counters["MP/cpu_s"] = cpu > 0 ? developed * n / cpu : 0.0;
    state.counters["first_tile_ms"] = firstTile / n * 1e3;
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
    state.counters["engine_MiB"] = static_cast<double>(enginePeak) / 1024.0;
    state.counters["planes_MiB"] = static_cast<double>(planes) / (1 << 20);
    state.counters["faults"] = static_cast<double>(faults) / n;
    state.counters["executors"] = QnExecutorManager::AutomaticExecutorCount(QnExecutorManager::HostProcessorCount());
    if (!peakPerDevelop) state.SetLabel("peak since start");
}

// The preprocess alone (the development parameter's build: colour tables and the HVK analysis
// of the whole mosaic), which every raw develop waits for before its first tile. It runs here on
// the benchmark's own thread, so a loaded machine's share for the engine's low-priority
// executors does not enter the figure.
void Preprocess(benchmark::State& state) {
    const std::string& path = SourcePath();
    if (path.empty()) {
        state.SkipWithError("no reference KPX");
        return;
    }
    std::unique_ptr<IQnImage> image = OpenSource(state, path);
    if (!image) return;
    QnUserParameter settings(*image->GetVersion(image->GetCurrentVersion()));
    QnDevelopRequest request;
    request.image = image.get();
    request.userParameter = &settings;
    request.mode = kQnKindRaw | kQnQualityRough;
    long faults = 0;
    for (auto _ : state) {
        const long faultsStart = PageFaults();
        QnParameter parameter;
        if (parameter.SetHeader(image.get(), &settings) != kQnOk || parameter.Build(request) != kQnOk) {
            state.SkipWithError("the parameter build failed");
            break;
        }
        faults += PageFaults() - faultsStart;
    }
    request.image = nullptr;
    request.userParameter = nullptr;
    state.counters["hvk"] = settings.enableHVK;
    if (state.iterations() > 0) state.counters["faults"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(Preprocess)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

#define DEVELOP_BENCHMARK(name, ...)                                                      \
    BENCHMARK_CAPTURE(Develop, name, __VA_ARGS__)                                         \
        ->Unit(benchmark::kMillisecond)                                                   \
        ->UseManualTime()                                                                 \
        ->MeasureProcessCPUTime()

DEVELOP_BENCHMARK(Rough24MP_AsShot, kQnQualityRough, false);
DEVELOP_BENCHMARK(Rough24MP_Everything, kQnQualityRough, true);
// The one-eighth picture in tiles, one per executor.
DEVELOP_BENCHMARK(Rough24MP_AsShotTiles, kQnQualityRough, false, true);
DEVELOP_BENCHMARK(Rough24MP_EverythingTiles, kQnQualityRough, true, true);
DEVELOP_BENCHMARK(Half24MP_AsShot, kQnQualityHalf, false);
DEVELOP_BENCHMARK(Half24MP_Everything, kQnQualityHalf, true);
DEVELOP_BENCHMARK(Full24MP_AsShot, kQnQualityFull, false);
DEVELOP_BENCHMARK(Full24MP_Everything, kQnQualityFull, true);
// In 1024-pixel tiles, as whole-image renders (batch files, saves) develop: the same pixels with
// a quarter of the work planes in flight.
DEVELOP_BENCHMARK(Full24MP_AsShotSmallTiles, kQnQualityFull, false, false, 1);
DEVELOP_BENCHMARK(Full24MP_EverythingSmallTiles, kQnQualityFull, true, false, 1);
