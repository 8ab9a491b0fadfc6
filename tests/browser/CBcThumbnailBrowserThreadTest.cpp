// The browser under several threads at once: destroyed while its jobs run,
// and a folder rated, labelled, sorted and filtered from four threads while
// the sort job runs. These are for the sanitizers as much as for the checks.

#include <gtest/gtest.h>

#include <thread>

#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "tests/browser/BrowserTestSupport.h"

namespace {

using browser_test::BrowserTest;
using browser_test::FileFacts;
using browser_test::Hub;

// The path numbers are a scrambled but duplicate-free run as long as count shares no factor with
// the prime 7919. For 300 files the first four are 0, 119, 238 and 57, so the files never arrive
// already in name order.
std::vector<FileFacts> ManyFiles(int count)
{
    std::vector<FileFacts> files;
    const char* extensions[] = {".jpg", ".KPX", ".tif"};
    for (int i = 0; i < count; ++i) {
        std::string path = "/missing/";
        path.append(std::to_string((i * 7919) % count)).append(extensions[i % 3]);
        // These facts repeat on purpose: among 1000 files each value from 0 to 96 comes ten or
        // eleven times, so sorting has to cope with ties.
        FileFacts facts{path, i % 97};
        facts.properties["Model Name"] = i % 2 ? "M1" : "M2";
        facts.properties["Lens Name"] = std::string("L").append(std::to_string(i % 5));
        // 10 + i % 20 stays between 10 and 29, which keeps the day at two digits and the date text
        // well formed.
        facts.properties["Date taken"] =
            std::string("2020:01:").append(std::to_string(10 + i % 20)).append(" 10:00:00");
        facts.rating = i % 6;
        facts.label = i % 16;
        files.push_back(facts);
    }
    return files;
}

TEST_F(BrowserTest, DestroyedWhileItsJobsRun)
{
    // The sort job runs and the next folder is being built when the browser goes.
    LoadFolder(ManyFiles(300));
    ASSERT_TRUE(Hub().WaitUntil([&] { return browser->GetItemCount() == 300; }));
    std::vector<std::string> nextFolder;
    for (int i = 0; i < 40000; ++i) nextFolder.push_back("/next/next" + std::to_string(i) + ".jpg");
    services.database.SetFiles(nextFolder);
    std::atomic<bool> building{false};
    // The flag is stored before the notify, so a waiter woken by it finds the condition already
    // true.
    services.database.onListRead = [&] {
        building.store(true);
        Hub().Notify();
    };
    BcPostThumbnailNotification(bfNotificationFolderDatabaseReady, true, false);
    browser->SetSortKey(CBcThumbnailBrowser::kSortByName);
    // Without this wait the browser could be gone before the new list was even read, and the
    // destruction would overlap nothing.
    ASSERT_TRUE(Hub().WaitUntil([&] { return building.load(); }));
    DestroyBrowser();
    // The store holds what the shown folder's loading gave it; nothing was
    // written back, least of all the next folder's items, which never got
    // their facts.
    size_t shown = 0, next = 0;
    // The conditional picks which counter to increment. Names from ManyFiles start with a digit,
    // so only the second folder's can start with "next".
    for (const auto& [name, stored] : services.labelStore.Entries()) ++(name.rfind("next", 0) == 0 ? next : shown);
    EXPECT_EQ(shown, 300u);
    EXPECT_EQ(next, 0u);
    EXPECT_EQ(services.labelStore.Writes(), 0);
    EXPECT_EQ(BfGetApplication()->GetThumbnailBrowser(), nullptr);
}

TEST_F(BrowserTest, ThousandItemsFromFourThreads)
{
    const int kItems = 1000;
    LoadFolder(ManyFiles(kItems));
    ASSERT_TRUE(Hub().WaitUntil([&] { return browser->GetItemCount() == kItems; }));
    constexpr int kRounds = 40;
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            browser->SelectAll();
            CBcThumbnailBrowser::pendingRating.store(i % 6);
            browser->SetRating();
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            CBcThumbnailBrowser::pendingLabel.store(i % 5);
            browser->SetColorLabel();
            browser->CollapseSelectionToCurrent();
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            browser->SetSortAscending(i % 2 == 0);
            // Key and direction both follow i, so even keys are sorted ascending and odd ones
            // descending; 40 rounds go through the eight keys five times.
            browser->SetSortKey(i % 8);
            browser->SortingPass();
        }
    });
    threads.emplace_back([&] {
        const int32_t commands[] = {0, 13, 19, -1, 16, -20, 3, 8, -16, 18, 1, -4};
        // ManyFiles gives "M1" to odd i and "L2" to every fifth file, so these filters match some
        // items but not all.
        CBcThumbnailBrowser::SetModelFilterName("M1");
        CBcThumbnailBrowser::SetLensFilterName("L2");
        for (int i = 0; i < kRounds; ++i) {
            browser->SetFilter(commands[i % 12]);
            // The count can be out of date by the next line, since other threads refilter
            // meanwhile. The test against zero avoids a modulo by zero, and a current item that
            // has gone shows up as a null pointer below.
            const int32_t count = browser->GetItemCount();
            browser->SetCurrentItem(count > 0 ? browser->GetItem(i % count).lock() : XpSharedPtr<BcThumbnailItem>());
            if (XpSharedPtr<BcThumbnailItem> item = browser->GetCurrentItem().lock()) browser->AddToSelection(item.get());
            browser->DeselectAllButCurrent();
        }
    });
    for (std::thread& thread : threads) thread.join();

    browser->StopSorting();
    browser->ResetFilter();
    browser->SetFilter(CBcThumbnailBrowser::kFilterRawOnlyOff);
    // All threads are joined, so passes run here until both flags are down. Only then is the list
    // settled enough to compare each item's index with its position.
    CBcThumbnailBrowser::refilterRequested.store(true);
    CBcThumbnailBrowser::sortRequested.store(true);
    while (CBcThumbnailBrowser::filterChanged.load() || CBcThumbnailBrowser::sortRequested.load())
        browser->SortingPass();
    ASSERT_EQ(browser->GetItemCount(), kItems);
    EXPECT_EQ(browser->GetTotalItemCount(), kItems);
    for (int32_t i = 0; i < kItems; ++i) {
        const XpSharedPtr<BcThumbnailItem> item = Shown(i);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->GetDisplayIndex(), i);
        EXPECT_LE(item->GetStoredRating(), 5);
        EXPECT_EQ(item->GetLabelBits() & ~0xF, 0);
    }
}

}  // namespace
