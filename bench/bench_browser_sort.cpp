// Sorting and filtering a folder of 10,000 thumbnail items: one pass of the
// browser's sort job that re-sorts the shown items by a key (name, date
// taken, lens, rating), and one that filters the ready items (at least 3
// stars, then no filter again) and sorts what passes. The job polls every
// 100 ms, so a request is shown within the poll period plus this time.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "browser/core/BcBrowserServices.h"
#include "browser/notify/BcBrowserNotifications.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "framework/app/BfApplication.h"

namespace {

// Drives the browser's sort job by hand and times one SortingPass per iteration. Services stands
// in for the folder database and the property loader: the browser asks it for the file list and
// hands the resulting items back through Start. Folder waits for those items, gives each its
// facts, waits until Marker has seen the closing notification, and runs passes until no request is
// pending. The sort and filter requests are static members of CBcThumbnailBrowser, so they outlive
// a single browser.
constexpr int kItems = 10000;

// The folder's file list, and the items the browser hands to the property loader.
class Services : public IBcBrowserServices, public IBcFolderDatabase, public IBcPropertyLoader {
public:
    IBcFolderDatabase* GetFolderDatabase() override { return this; }
    IBcPropertyLoader* GetPropertyLoader() override { return this; }

    bool SetFolder(const XpStringT<char>&) override { return true; }
    bool LoadItemProperties(BcThumbnailItem*) override { return false; }
    std::vector<XpStringT<char>> GetFolderFileList() override
    {
        std::vector<XpStringT<char>> files;
        const char* extensions[] = {".JPG", ".KPX", ".tif"};
        // 7919 shares no factor with 10000, so each number from 0 to 9999 comes up once, in
        // scattered order: i = 1 gives IMG_7919.KPX and i = 2 gives IMG_5838.tif.
        for (int i = 0; i < kItems; ++i)
            files.emplace_back(("/bench/IMG_" + std::to_string((i * 7919) % kItems) + extensions[i % 3]).c_str());
        return files;
    }

    void Start(const BcItemList& items) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_items = items;
        m_changed.notify_all();
    }
    int32_t Stop() override { return 1; }
    void ClearQueue() override {}
    void LoadItemNow(const XpSharedPtr<BcThumbnailItem>&) override {}

    // The predicate also covers a Start that ran before this call. An empty list does not end the
    // wait, and there is no timeout.
    BcItemList WaitForItems()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] { return !m_items.empty(); });
        return m_items;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    BcItemList m_items;
};

// Tells when the marker posted after the item reports has been delivered.
class Marker : public IBfNotificationObserver {
public:
    // The observer is registered for the whole thumbnail type, so other codes arrive here too and
    // must be ignored.
    void OnNotification(XpSharedPtr<BfNotification> notification) override
    {
        if (notification->GetCode() != bfNotificationAllPropertiesLoaded) return;
        std::lock_guard<std::mutex> lock(m_lock);
        m_seen = true;
        m_changed.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] { return m_seen; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_seen = false;
};

// One application and one browser with 10,000 items whose facts arrived.
struct Folder {
    Folder()
    {
        BfCreateApplication(&parts);
        BcSetBrowserServices(&services);
        BfGetNotificationManager()->AddObserver(&marker, bfNotificationTypeThumbnail);
        browser = new CBcThumbnailBrowser;
        BcPostThumbnailNotification(bfNotificationFolderDatabaseReady, true, false);
        const BcItemList items = services.WaitForItems();
        const char* lenses[] = {"Lens A", "lens b", "Lens C", ""};
        for (size_t i = 0; i < items.size(); ++i) {
            BcPropertyMap facts;
            // Days run from 10 to 28, valid in every month; i = 20 gives 2021:03:11 12:30:00. The
            // pattern repeats after 9 * 19 * 50 = 8550 items, so a sort by date also meets equal
            // keys.
            facts["Date taken"] = ("2021:0" + std::to_string(1 + i % 9) + ":" + std::to_string(10 + i % 19) +
                                   " 12:" + std::to_string(10 + i % 50) + ":00")
                                      .c_str();
            facts["Lens Name"] = lenses[i % 4];
            facts["Model Name"] = i % 2 ? "TQ-300" : "TQ-310";
            items[i]->SetProperties(facts);
            items[i]->SetFileSize(int64_t(i * 37 % 5000));
            // Ratings cycle through 0 to 5, so 4999 of the 10,000 items have 3 stars or more.
            items[i]->SetRating(int32_t(i % 6), false, true, false);
            BcPostThumbnailNotification(bfNotificationItemPropertiesLoaded, true, false, BcMakeItemPayload(items[i]));
        }
        BcPostThumbnailNotification(bfNotificationAllPropertiesLoaded, true, false);
        marker.Wait();
        CBcThumbnailBrowser::refilterRequested.store(true);
        CBcThumbnailBrowser::sortRequested.store(true);
        // Work left over from loading is finished here, so that the first timed pass is not
        // charged for it.
        while (CBcThumbnailBrowser::filterChanged.load() || CBcThumbnailBrowser::sortRequested.load())
            browser->SortingPass();
    }
    // The browser goes first, while the application and the services still exist. The marker and
    // the services are members, destroyed only after this body, so both are unregistered before
    // their memory goes.
    ~Folder()
    {
        delete browser;
        BfGetNotificationManager()->RemoveObserverFromAll(&marker);
        BcSetBrowserServices(nullptr);
        BfDestroyApplication();
    }

    IBfApplicationParts parts;
    Services services;
    Marker marker;
    CBcThumbnailBrowser* browser = nullptr;
};

void BM_SortShownItems(benchmark::State& state)
{
    Folder folder;
    const int32_t key = int32_t(state.range(0));
    bool ascending = true;
    for (auto _ : state) {
        // Flipping the direction keeps a pass from being asked for the order the previous one
        // already produced; the first timed pass is descending.
        ascending = !ascending;
        folder.browser->SetSortAscending(ascending);
        folder.browser->SetSortKey(key);
        folder.browser->SortingPass();
    }
    if (folder.browser->GetItemCount() != kItems) state.SkipWithError("not every item is shown");
    state.SetItemsProcessed(int64_t(state.iterations()) * kItems);
}
BENCHMARK(BM_SortShownItems)->Arg(1)->Arg(3)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond);

void BM_FilterReadyItems(benchmark::State& state)
{
    Folder folder;
    // The key is static and would otherwise still hold whatever the sort benchmark set last.
    CBcThumbnailBrowser::sortKey.store(CBcThumbnailBrowser::kSortByName);
    bool filtered = false;
    for (auto _ : state) {
        filtered = !filtered;
        folder.browser->SetFilter(filtered ? 13 : CBcThumbnailBrowser::kFilterNone);
        folder.browser->SortingPass();
    }
    // Counts the items examined, not those shown: passes with and without the filter alternate,
    // and each counts 10,000.
    state.SetItemsProcessed(int64_t(state.iterations()) * kItems);
}
BENCHMARK(BM_FilterReadyItems)->Unit(benchmark::kMillisecond);

}  // namespace
