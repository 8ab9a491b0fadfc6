// The folder database and the label store on a folder of 1,000 JPEG files:
// - FirstVisit: a folder without a database, from the folder request to its
//   complete file list (scan, new database, 1,000 rows, 23000 delivered);
// - Revisit: the same folder again with its database fresh (checks, list
//   from the database, 23000 delivered);
// - StarClick: one rating changed and the label file of 1,000 entries
//   written (as a click on a star does), to the file being in place.
// Everything lives in a private temporary home that is removed at the end.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "browser/database/BfDBManager.h"
#include "browser/labels/BcLabelStore.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotification.h"

namespace {

constexpr int kFiles = 1000;

// Counts the 23000 notifications of one folder.
class ReadyObserver : public IBfNotificationObserver {
public:
    void OnNotification(XpSharedPtr<BfNotification> notification) override
    {
        if (notification->GetCode() != bfNotificationFolderDatabaseReady)
            return;
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_count;
        m_ready.notify_all();
    }
    int Count()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_count;
    }
    void WaitBeyond(int count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_ready.wait(lock, [&] { return m_count > count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_ready;
    int m_count = 0;
};

struct Setup {
    Setup()
    {
        char pattern[] = "/tmp/tavrin-bench-folderdb.XXXXXX";
        home = mkdtemp(pattern) ? pattern : "";
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        folder = home + "/Pictures/Trip";
        other = home + "/Pictures/Other";
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(other);
        const std::string sample = std::string(TAVRIN_SOURCE_DIR) + "/tests/data/imageio/Canon_40D.jpg";
        for (int i = 0; i < kFiles; ++i)
            std::filesystem::copy_file(sample, folder + "/IMG_" + std::to_string(10000 + i) + ".JPG");
        std::filesystem::copy_file(sample, other + "/one.jpg");
        BfCreateApplication(nullptr);
        BfGetNotificationManager()->AddObserver(&observer, bfNotificationTypeThumbnail);
        manager = BfDBManager::GetInstance();
        manager->WaitForIndex();
    }
    ~Setup()
    {
        BcLabelStore::DeleteInstance();
        BfDBManager::DeleteInstance();
        BfGetNotificationManager()->RemoveObserverFromAll(&observer);
        BfDestroyApplication();
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
    void Visit(const std::string& path)
    {
        const int before = observer.Count();
        manager->SetFolder(path.c_str());
        observer.WaitBeyond(before);
    }

    std::string home;
    std::string folder;
    std::string other;
    ReadyObserver observer;
    BfDBManager* manager = nullptr;
};

Setup& TheSetup()
{
    static Setup setup;
    return setup;
}

void FirstVisit(benchmark::State& state)
{
    Setup& s = TheSetup();
    const std::string database = BfDBManager::MakeDatabasePath(s.folder.c_str()).GetBuffer();
    for (auto _ : state) {
        state.PauseTiming();
        s.Visit(s.other);
        std::filesystem::remove(database);
        state.ResumeTiming();
        s.Visit(s.folder);
    }
}
BENCHMARK(FirstVisit)->Unit(benchmark::kMillisecond)->UseRealTime();

void Revisit(benchmark::State& state)
{
    Setup& s = TheSetup();
    s.Visit(s.folder);
    for (auto _ : state) {
        state.PauseTiming();
        s.Visit(s.other);
        state.ResumeTiming();
        s.Visit(s.folder);
    }
}
BENCHMARK(Revisit)->Unit(benchmark::kMillisecond)->UseRealTime();

void StarClick(benchmark::State& state)
{
    Setup& s = TheSetup();
    BcLabelStore* store = BcLabelStore::GetInstance();
    store->Open(s.folder.c_str());
    for (int i = 0; i < kFiles; ++i)
        store->Set(("IMG_" + std::to_string(10000 + i) + ".JPG").c_str(), uint8_t(i % 6), uint8_t(i % 16), false);
    store->Flush();
    uint8_t rating = 0;
    for (auto _ : state) {
        rating = uint8_t((rating + 1) % 6);
        store->SetAndFlush("IMG_10500.JPG", rating, 0, false);
    }
    // What each click writes: the whole label file.
    state.counters["file_bytes"] =
        double(std::filesystem::file_size(s.folder + "/" + BcLabelStore::kFileName));
}
BENCHMARK(StarClick)->Unit(benchmark::kMillisecond)->UseRealTime();

// The label store's visit of the folder with an entry for each picture: the
// entries settled against the files (each put where its file is), as the
// property loader does first on a folder; nothing moved since the last.
void LabelVisit(benchmark::State& state)
{
    Setup& s = TheSetup();
    s.Visit(s.folder);
    BcLabelStore* store = BcLabelStore::GetInstance();
    store->Open(s.folder.c_str());
    for (int i = 0; i < kFiles; ++i)
        store->Set(("IMG_" + std::to_string(10000 + i) + ".JPG").c_str(), uint8_t(1 + i % 5), uint8_t(i % 16), false);
    store->Flush();
    for (auto _ : state) {
        BcLabelStore::DeleteInstance();
        store = BcLabelStore::GetInstance();
        (void)store->Prune(s.folder.c_str());
        (void)store->Open(s.folder.c_str());
    }
}
BENCHMARK(LabelVisit)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
