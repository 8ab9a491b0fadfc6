// The browser's loaders and thumbnail cache on one folder of 500 JPEG files
// made from the sample pictures in tests/data, each figure beside a peer
// tool measured in the same run on the same files (the machine may be
// loaded: compare the ratios, not the seconds):
// - Facts: every file's facts read from its tags and stored in a new folder
//   database (the property loader's pass after a first visit), against
//   `exiftool -fast -T -Model -LensModel -ExposureTime -FNumber -ISO
//   -DateTimeOriginal` over the folder;
// - Thumbnails: 160 x 160 thumbnails of every file decoded into a new
//   cache, against `vipsthumbnail --size 160`;
// - Revisit: the folder shown again with complete rows, from the folder
//   request to the end of the property pass;
// - CacheFull: the resident memory once the thumbnail cache holds its
//   85 MiB (it then spills to disk).
// Everything lives in a private temporary home that is removed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

#include "bench/BenchBrowserSupport.h"
#include "browser/cache/BcCacheManager.h"
#include "browser/database/BcFolderFileList.h"
#include "browser/database/BfDBManager.h"
#include "browser/items/BcThumbnailItem.h"
#include "browser/loaders/CBcThumbnailPropertyLoader.h"
#include "browser/wiring/BcSingletonServices.h"
#include "framework/app/BfApplication.h"
#include "framework/config/BfConfiguration.h"
#include "framework/notify/BfNotification.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 500;

// Counts one code's arrivals.
class Counter : public IBfNotificationObserver {
public:
    explicit Counter(int32_t code) : m_code(code) {}
    void OnNotification(XpSharedPtr<BfNotification> notification) override
    {
        if (notification->GetCode() != m_code) return;
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_count;
        m_arrived.notify_all();
    }
    int Count()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_count;
    }
    void WaitBeyond(int count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_arrived.wait(lock, [&] { return m_count > count; });
    }

private:
    const int32_t m_code;
    std::mutex m_lock;
    std::condition_variable m_arrived;
    int m_count = 0;
};

double Seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double PeerSeconds(const std::string& command)
{
    return Seconds([&] {
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "peer failed: %s\n", command.c_str());
    });
}

struct Setup {
    Setup() : ready(bfNotificationFolderDatabaseReady), passes(bfNotificationPropertiesLoaded)
    {
        home = BenchPrivateHome("/tmp/tavrin-bench-loaders.XXXXXX", "");
        folder = home + "/Pictures/Trip";
        other = home + "/Pictures/Other";
        fs::create_directories(folder);
        fs::create_directories(other);
        const char* samples[] = {"Canon_40D.jpg", "Kodak_CX7530.jpg", "Olympus_C8080WZ.jpg", "DSCN0010.jpg",
                                 "landscape_1.jpg"};
        for (int i = 0; i < kFiles; ++i) {
            const std::string sample = std::string(TAVRIN_SOURCE_DIR) + "/tests/data/imageio/" + samples[i % 5];
            const std::string path = folder + "/IMG_" + std::to_string(10000 + i) + ".JPG";
            fs::copy_file(sample, path);
            files.push_back(path);
        }
        fs::copy_file(std::string(TAVRIN_SOURCE_DIR) + "/tests/data/imageio/Canon_40D.jpg", other + "/one.jpg");
        BfCreateApplication(&parts);
        BcInstallSingletonServices();
        BfGetNotificationManager()->AddObserver(&ready, bfNotificationTypeThumbnail);
        BfGetNotificationManager()->AddObserver(&passes, bfNotificationTypeInternal);
        BfDBManager::GetInstance()->WaitForIndex();
    }
    ~Setup()
    {
        CBcThumbnailPropertyLoader::DeleteInstance();
        BcLabelStoreReset();
        BfDBManager::DeleteInstance();
        BfGetNotificationManager()->RemoveObserverFromAll(&ready);
        BfGetNotificationManager()->RemoveObserverFromAll(&passes);
        BcSetBrowserServices(nullptr);
        BfDestroyApplication();
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }
    static void BcLabelStoreReset() { BcGetBrowserServices().DeleteLabelStore(); }

    // The folder request, its file list, items for it and the property pass,
    // as the browser runs them.
    void Visit(const std::string& path)
    {
        const int databases = ready.Count();
        BfDBManager::GetInstance()->SetFolder(path.c_str());
        ready.WaitBeyond(databases);
        items.clear();
        const std::vector<XpStringT<char>> list = BcFolderFileList::Get();
        for (size_t i = 0; i < list.size(); ++i) {
            XpSharedPtr<BcThumbnailItem> item(new BcThumbnailItem(nullptr, nullptr, int32_t(i)));
            item->SetPath(list[i]);
            item->SetListIndex(int32_t(i));
            items.push_back(item);
        }
        const int done = passes.Count();
        CBcThumbnailPropertyLoader::GetInstance()->Start(items);
        passes.WaitBeyond(done);
    }

    BenchBrowserParts parts;
    std::string home, folder, other;
    std::vector<std::string> files;
    Counter ready, passes;
    BcItemList items;
};

Setup& TheSetup()
{
    static Setup setup;
    return setup;
}

void Facts(benchmark::State& state)
{
    Setup& s = TheSetup();
    const std::string database = BfDBManager::MakeDatabasePath(s.folder.c_str()).GetBuffer();
    const std::string peer = "exiftool -fast -T -Model -LensModel -ExposureTime -FNumber -ISO -DateTimeOriginal '" +
                             s.folder + "' > /dev/null";
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.Visit(s.other);
        fs::remove(database);
        state.ResumeTiming();
        ours += Seconds([&] { s.Visit(s.folder); });
        state.PauseTiming();
        theirs += PeerSeconds(peer);
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["ours_s"] = ours / n;
    state.counters["exiftool_s"] = theirs / n;
    state.counters["ours/exiftool"] = ours / theirs;
}
BENCHMARK(Facts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void Thumbnails(benchmark::State& state)
{
    Setup& s = TheSetup();
    const std::string out = s.home + "/vips";
    std::string peer = "vipsthumbnail --size 160 -o '" + out + "/%s.jpg'";
    for (const std::string& file : s.files) peer += " '" + file + "'";
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BcCacheManager cache((s.home + "/cache/bench").c_str());
        fs::create_directories(s.home + "/cache/bench");
        state.ResumeTiming();
        ours += Seconds([&] {
            for (const std::string& file : s.files)
                if (!cache.GetThumbnail(file.c_str(), 4)) std::fprintf(stderr, "no thumbnail: %s\n", file.c_str());
        });
        state.PauseTiming();
        fs::remove_all(out);
        fs::create_directories(out);
        theirs += PeerSeconds(peer);
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["ours_per_s"] = kFiles * n / ours;
    state.counters["vips_per_s"] = kFiles * n / theirs;
    state.counters["ours/vips"] = theirs / ours;  // above 1: faster
}
BENCHMARK(Thumbnails)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void Revisit(benchmark::State& state)
{
    Setup& s = TheSetup();
    s.Visit(s.folder);  // complete rows
    for (auto _ : state) {
        state.PauseTiming();
        s.Visit(s.other);
        state.ResumeTiming();
        s.Visit(s.folder);
    }
}
BENCHMARK(Revisit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

long StatusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return -1;
}

void CacheFull(benchmark::State& state)
{
    Setup& s = TheSetup();
    BcCacheManager* cache = BfGetThumbnailCacheManager();
    for (auto _ : state) {
        for (const std::string& file : s.files) cache->GetThumbnail(file.c_str(), 4);
        cache->ClearInUseFlags();
        // Then pictures of other folders, until the cache is past its limit.
        for (int i = 0; cache->GetMemoryBytes() < BcCacheManager::kLimitBytes + (4 << 20); ++i) {
            auto* pixmap = new XpPixmapRGBA8();
            pixmap->Create(160, 120);
            std::memset(pixmap->GetData(), i & 0xFF, pixmap->GetDataSize());
            cache->Add(BcCacheEntry(new BcThumbnailCacheItem(("/elsewhere/" + std::to_string(i)).c_str(), pixmap)));
        }
        cache->WaitForIdle();
    }
    state.counters["cache_MiB"] = double(cache->GetMemoryBytes()) / 1048576.0;
    state.counters["disk_MiB"] = double(cache->GetDiskCache().GetDiskBytes()) / 1048576.0;
    state.counters["rss_MB"] = double(StatusKb("VmRSS:")) / 1000.0;
    state.counters["peak_rss_MB"] = double(StatusKb("VmHWM:")) / 1000.0;
}
BENCHMARK(CacheFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
