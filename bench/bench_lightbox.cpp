// The lightbox's loading stages on 24-megapixel files: the time to the
// preview (a document made: facts read, one-eighth decode), to the
// screen-nail (the full decode adopted), beside `djpeg` decoding the same
// file at the same scales, and to the first developed tile of a 24-megapixel
// KPX.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "browser/lightbox/BcLbDocument.h"
#include "browser/lightbox/BcLbViewController.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotificationCode.h"
#include "imageio/io/XpImageIo.h"
#include "imageio/properties/XpImagePropertyReader.h"
#include "quenor/api/QnEngine.h"
#include "tests/support/JpegFixtureWriter.h"
#include "tests/support/KpxFixtureBuilder.h"

namespace {

namespace fs = std::filesystem;

const std::string& Folder()
{
    static const std::string folder = [] {
        const fs::path path = fs::temp_directory_path() / "tavrin-bench-lightbox";
        fs::create_directories(path);
        return path.string();
    }();
    return folder;
}

// A 6000 x 4000 JPEG (a gradient at quality 90), made once.
const std::string& Jpeg24()
{
    static const std::string path = [] {
        const std::string file = Folder() + "/24mp.jpg";
        if (!fs::exists(file)) {
            vexo_quenor::fixture::JpegFixtureRecipe recipe;
            recipe.width = 6000;
            recipe.height = 4000;
            recipe.quality = 90;
            const std::vector<uint8_t> bytes = vexo_quenor::fixture::EncodeJpeg(recipe);
            if (FILE* out = std::fopen(file.c_str(), "wb")) {
                std::fwrite(bytes.data(), 1, bytes.size(), out);
                std::fclose(out);
            }
        }
        return file;
    }();
    return path;
}

const std::string& Kpx24()
{
    static const std::string path = [] {
        const std::string file = Folder() + "/24mp.kpx";
        if (!fs::exists(file)) {
            vexo_quenor::fixture::KpxFixtureRecipe recipe = vexo_quenor::fixture::ReferenceKpxRecipe(6000, 4000);
            recipe.previewWidth = 1616;
            recipe.previewHeight = 1080;
            std::string why;
            vexo_quenor::fixture::WriteKpxFixture(recipe, file, &why);
        }
        return file;
    }();
    return path;
}

void BM_LightboxPreview24MP(benchmark::State& state)
{
    const XpStringT<char> path(Jpeg24().c_str());
    for (auto _ : state) {
        BcLbDocument document(path);
        benchmark::DoNotOptimize(document.GetDisplayPixmap());
    }
}
BENCHMARK(BM_LightboxPreview24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// The preview's parts on their own: the facts read, and the one-eighth decode.
void BM_LightboxPreviewFacts24MP(benchmark::State& state)
{
    const XpStringT<char> path(Jpeg24().c_str());
    for (auto _ : state) {
        XpImagePropertyReader reader;
        benchmark::DoNotOptimize(reader.Open(path));
    }
}
BENCHMARK(BM_LightboxPreviewFacts24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LightboxPreviewDecode24MP(benchmark::State& state)
{
    const XpStringT<char> path(Jpeg24().c_str());
    XpSharedPtr<XpImageIo> io = XpImageIo::CreateFromPath(path.GetBuffer());
    for (auto _ : state) {
        std::unique_ptr<XpPixmapBase> decoded(io->Load(path, 8, nullptr, true, true));
        benchmark::DoNotOptimize(decoded.get());
    }
}
BENCHMARK(BM_LightboxPreviewDecode24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LightboxScreenNail24MP(benchmark::State& state)
{
    const XpStringT<char> path(Jpeg24().c_str());
    BcLbDocument document(path);
    XpSharedPtr<XpImageIo> io = XpImageIo::CreateFromPath(path.GetBuffer());
    for (auto _ : state) {
        document.SetScreenNailPixmap(io->Load(path, 1, nullptr, true, true));
        benchmark::DoNotOptimize(document.GetSourcePixmap());
    }
}
BENCHMARK(BM_LightboxScreenNail24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// The stages as the lightbox runs them: the controller opens the file (the
// document made, its preview decoded: preview_ms), then its loading stage
// brings the better preview and the screen-nail (the second 22014:
// screen_nail_ms, counted from the open). The controller's own thread stays
// idle outside the preview mode, so only the calls below open files.
class ScreenNailArrivals : public IBfNotificationObserver {
public:
    void OnNotification(XpSharedPtr<BfNotification> notification) override
    {
        if (notification->GetCode() != bfNotificationLightboxScreenNailLoaded) return;
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_count;
        m_changed.notify_all();
    }
    int Count()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_count;
    }
    void WaitFor(int count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] { return m_count >= count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_count = 0;
};

void BM_LightboxOpenToScreenNail24MP(benchmark::State& state)
{
    const XpStringT<char> path(Jpeg24().c_str());
    BfCreateApplication();
    BfChangeViewMode(1);
    ScreenNailArrivals arrivals;
    BfGetNotificationManager()->AddObserver(&arrivals, bfNotificationTypeLightbox);
    double preview = 0, screenNail = 0;
    {
        BcLbViewController controller((fs::path(Folder()) / "cache").string().c_str());
        controller.SetViewSize(XpSizeTemplate<long>(1200, 800));
        for (auto _ : state) {
            state.PauseTiming();
            controller.OpenPath(XpStringT<char>());
            const int before = arrivals.Count();
            controller.SetCurrentFilePath(path);
            state.ResumeTiming();
            const auto start = std::chrono::steady_clock::now();
            controller.OpenPath(path);
            const auto shown = std::chrono::steady_clock::now();
            arrivals.WaitFor(before + 2);
            const auto done = std::chrono::steady_clock::now();
            preview += std::chrono::duration<double, std::milli>(shown - start).count();
            screenNail += std::chrono::duration<double, std::milli>(done - start).count();
        }
        controller.OpenPath(XpStringT<char>());
    }
    BfGetNotificationManager()->RemoveObserver(&arrivals, bfNotificationTypeLightbox);
    BfDestroyApplication();
    const double n = std::max<double>(1, double(state.iterations()));
    state.counters["preview_ms"] = preview / n;
    state.counters["screen_nail_ms"] = screenNail / n;
}
BENCHMARK(BM_LightboxOpenToScreenNail24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// The peer for both: djpeg at full size (the screen-nail) and at one eighth
// (the preview), one process a decode.
void BM_Djpeg24MP(benchmark::State& state)
{
    const std::string command = "djpeg -scale 1/" + std::to_string(state.range(0)) +
                                " -outfile /dev/null '" + Jpeg24() + "'";
    if (std::system("command -v djpeg >/dev/null 2>&1") != 0) {
        state.SkipWithError("djpeg is not installed");
        return;
    }
    // The process's CPU time, comparable with the CPU column of the rows above
    // when the machine is loaded.
    const auto childCpu = [] {
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-3;
    };
    const double before = childCpu();
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("djpeg failed");
    }
    state.counters["djpeg_cpu_ms"] =
        state.iterations() > 0 ? (childCpu() - before) / double(state.iterations()) : 0.0;
}
BENCHMARK(BM_Djpeg24MP)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Waits for the first tile: the render callback's 22009 is the only one
// that is not broadcast.
class FirstTile : public IBfNotificationObserver {
public:
    void OnNotification(XpSharedPtr<BfNotification> notification) override
    {
        if (notification->GetCode() != bfNotificationLightboxSettingsChanged || notification->IsBroadcast()) return;
        std::lock_guard<std::mutex> lock(m_lock);
        m_arrived = true;
        m_changed.notify_all();
    }
    void Reset()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_arrived = false;
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_arrived; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_arrived = false;
};

void BM_LightboxFirstTile24MPKpx(benchmark::State& state)
{
    const XpStringT<char> path(Kpx24().c_str());
    BfCreateApplication();
    vexo_quenor::QnInitialize();
    FirstTile observer;
    BfGetNotificationManager()->AddObserver(&observer, bfNotificationTypeLightbox);
    for (auto _ : state) {
        state.PauseTiming();
        auto document = std::make_unique<BcLbDocument>(path);
        observer.Reset();
        state.ResumeTiming();
        // Open the raw data into the placeholder, then develop around the centre.
        if (!document->OpenRawImage(true, false)) {
            state.SkipWithError("the KPX did not open");
            break;
        }
        document->DevelopFull(XpPointTemplate<long>(3000, 2000));
        observer.Wait();
        state.PauseTiming();
        document->CancelTransactions();
        document.reset();
        state.ResumeTiming();
    }
    BfGetNotificationManager()->RemoveObserver(&observer, bfNotificationTypeLightbox);
    vexo_quenor::QnTerminate();
    BfDestroyApplication();
}
BENCHMARK(BM_LightboxFirstTile24MPKpx)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
