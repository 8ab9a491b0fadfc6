// The folder database and the label store on a folder of 1,000 JPEG files:
// - FirstVisit: a folder without a database, from the folder request to its
//   complete file list (scan, new database, 1,000 rows, 23000 delivered);
// - Revisit: the same folder again with its database fresh (checks, list
//   from the database, 23000 delivered);
// - StarClick: one rating changed and the label file of 1,000 entries
//   written (as a click on a star does), to the file being in place.
// And the label store on folders of camera pictures (160 KB each) with an
// entry for each:
// - OlderLabelsFirstVisit: 5,000 pictures whose label file an older version
//   wrote (/0: each entry's file as seen, no image; /1: plain entries): the
//   visit's label work;
// - LabelsLaterVisit: the same folder again, nothing changed (/1: ten
//   entries wait for pictures that left);
// - StarClick5000: a rating key with 5,000 entries, to the file in place;
// - StreamArrival: one more picture arriving in a folder of 20,000, rated
//   ones among them, as the folder's follow tells the label store.
// Everything lives in a private temporary home that is removed at the end.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include <fstream>
#include <vector>

#include "browser/database/BfDBManager.h"
#include "browser/labels/BcLabelStore.h"
#include "platform/files/XpPath.h"
#if __has_include("browser/core/BcSamePicture.h")
#include "browser/core/BcSamePicture.h"
#define TAVRIN_KNOWS_IMAGES 1
#endif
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

// A folder of `count` camera pictures "P_00000.jpg" ... (each a file of its
// own), made once.
std::string PictureFolder(const std::string& name, int count)
{
    Setup& s = TheSetup();
    const std::string folder = s.home + "/Pictures/" + name;
    if (std::filesystem::exists(folder)) return folder;
    std::filesystem::create_directories(folder);
    const std::string sample = std::string(TAVRIN_SOURCE_DIR) + "/tests/data/imageio/DSCN0010.jpg";
    for (int i = 0; i < count; ++i) {
        char file[32];
        std::snprintf(file, sizeof file, "/P_%05d.jpg", i);
        std::filesystem::copy_file(sample, folder + file);
    }
    return folder;
}

// The label file an older version writes: every picture rated, each entry
// with its file as seen and the moment it was taken, no image (`seen`
// false: an older one still, with plain entries).
void WriteOlderLabels(const std::string& folder, int count, bool seen = true)
{
    std::ofstream out(folder + "/" + BcLabelStore::kFileName, std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n";
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "P_%05d.jpg", i);
        struct stat st{};
        (void)::stat((folder + "/" + name).c_str(), &st);
        out << "\t<key>" << name << "</key>\n\t<dict>\n\t\t<key>Color</key>\n\t\t<integer>" << i % 16
            << "</integer>\n\t\t<key>Rate</key>\n\t\t<integer>" << 1 + i % 5
            << "</integer>\n";
        if (seen)
            out << "\t\t<key>Seen</key>\n\t\t<string>" << st.st_dev << ' ' << st.st_ino << ' ' << st.st_size << ' '
                << int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec << " 2008:10:22 16:28:39</string>\n";
        out << "\t</dict>\n";
    }
    out << "</dict>\n</plist>\n";
}

void ForgetLooks()
{
#ifdef TAVRIN_KNOWS_IMAGES
    BcForgetPictureLooks();
#endif
}

void Visit(BcLabelStore** store, const std::string& folder)
{
    BcLabelStore::DeleteInstance();
    *store = BcLabelStore::GetInstance();
    (void)(*store)->Prune(folder.c_str());
    (void)(*store)->Open(folder.c_str());
    (*store)->WaitForWrites();
}

constexpr int kLabelPictures = 5000;

void OlderLabelsFirstVisit(benchmark::State& state)
{
    Setup& s = TheSetup();
    const std::string folder = PictureFolder("Labels", kLabelPictures);
    s.Visit(folder);
    BcLabelStore* store = BcLabelStore::GetInstance();
    for (auto _ : state) {
        state.PauseTiming();
        WriteOlderLabels(folder, kLabelPictures, state.range(0) == 0);
        ForgetLooks();
        state.ResumeTiming();
        Visit(&store, folder);
    }
}
BENCHMARK(OlderLabelsFirstVisit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void LabelsLaterVisit(benchmark::State& state)
{
    Setup& s = TheSetup();
    const std::string folder = PictureFolder("Labels", kLabelPictures);
    s.Visit(folder);
    WriteOlderLabels(folder, kLabelPictures);
    BcLabelStore* store = BcLabelStore::GetInstance();
    // Ten pictures go (their entries wait for them), and come back after.
    const std::string aside = s.home + "/aside";
    const auto moveTen = [&](const std::string& from, const std::string& to) {
        std::filesystem::create_directories(to);
        for (int i = 0; i < 10; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/P_%05d.jpg", i);
            std::filesystem::rename(from + name, to + name);
        }
        s.Visit(s.other);
        s.Visit(folder);
    };
    if (state.range(0) != 0) moveTen(folder, aside);
    Visit(&store, folder);
    Visit(&store, folder);
    for (auto _ : state) Visit(&store, folder);
    if (state.range(0) != 0) moveTen(aside, folder);
}
BENCHMARK(LabelsLaterVisit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void StarClick5000(benchmark::State& state)
{
    Setup& s = TheSetup();
    const std::string folder = PictureFolder("Labels", kLabelPictures);
    s.Visit(folder);
    WriteOlderLabels(folder, kLabelPictures);
    BcLabelStore* store = BcLabelStore::GetInstance();
    Visit(&store, folder);
    uint8_t rating = 0;
    for (auto _ : state) {
        rating = uint8_t((rating + 1) % 6);
        store->SetAndFlush("P_02500.jpg", rating, 0, false);
    }
}
BENCHMARK(StarClick5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void StreamArrival(benchmark::State& state)
{
    Setup& s = TheSetup();
    const std::string folder = PictureFolder("Stream", 20000);
    s.Visit(folder);
    WriteOlderLabels(folder, 1500);
    BcLabelStore* store = BcLabelStore::GetInstance();
    Visit(&store, folder);
    const std::string sample = std::string(TAVRIN_SOURCE_DIR) + "/tests/data/imageio/DSCN0010.jpg";
    int next = 0;
    std::vector<std::string> arrived;
    for (auto _ : state) {
        state.PauseTiming();
        arrived.push_back(folder + "/N_" + std::to_string(next++) + ".jpg");
        std::filesystem::copy_file(sample, arrived.back());
        state.ResumeTiming();
#ifdef TAVRIN_KNOWS_IMAGES
        store->PicturesChanged(folder.c_str(), {arrived.back().c_str()});
#else
        store->PicturesChanged(folder.c_str());
#endif
        store->SettleNow(folder.c_str());
    }
    for (const std::string& path : arrived) std::filesystem::remove(path);
}
BENCHMARK(StreamArrival)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
