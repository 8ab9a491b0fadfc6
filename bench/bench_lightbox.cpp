// The lightbox's loading stages on 24-megapixel files: the time to the
// preview (a document made: facts read, one-eighth decode), to the
// screen-nail (the full decode adopted), beside `djpeg` decoding the same
// file at the same scales, and to the first developed tile of a 24-megapixel
// KPX.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "browser/lightbox/BcLbDocument.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotificationCode.h"
#include "imageio/io/XpImageIo.h"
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
            vexo_quenor::fixture::JpegSpec recipe;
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
            vexo_quenor::fixture::KpxFixtureSpec recipe = vexo_quenor::fixture::ReferenceKpxSpec(6000, 4000);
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
