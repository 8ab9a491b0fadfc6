/*
 * Drives the thumbnail loader through single polls, with a manual clock in place of real time and
 * a cache that records which paths it is asked for. The fixture makes ten files with one item
 * each, starts the loader and waits until it sleeps. Each test then sets a range and the loading
 * switch, advances the clock by one poll and compares the recorded paths. The loader works beside
 * the test thread, so the recorded list is locked and two gates stop a walk at a chosen item.
 * Teardown must end the loader before the clock and the services go.
 */
#include "browser/loaders/BcThumbnailLoader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "browser/core/BcClock.h"
#include "browser/items/BcThumbnailItem.h"
#include "framework/app/BfApplication.h"
#include "tests/support/FrameworkFakes.h"
#include "tests/support/OneShotGate.h"

namespace {

// Records the paths asked for, in order; holds the one named `hold` until
// the test opens the gate.
class RecordingCache : public IBcThumbnailCache {
public:
    // Answers every path with a new 4 x 4 pixmap and the same id. A path is recorded before the
    // hold is checked, so a held item already counts as asked for.
    bool GetThumbnail(const XpStringT<char>& path, int32_t, BcThumbnailEntry* entry) override
    {
        {
            // The lock covers only the recording. Were it kept through the wait below, Asked()
            // would block for as long as an item is held.
            std::lock_guard<std::mutex> lock(m_lock);
            m_asked.emplace_back(path.GetBuffer());
        }
        m_changed.notify_all();
        if (path == hold.c_str()) {
            // The test waits for this gate before it opens the other one, so waiting first would
            // leave both sides stuck.
            holding.Open();
            release.Wait();
        }
        auto* pixmap = new XpPixmapRGBA8();
        pixmap->Create(4, 4);
        entry->pixmap = XpSharedPtr<XpPixmapBase>(pixmap);
        entry->id = 11;
        return true;
    }
    bool Contains(int32_t) override { return true; }
    void SetInUse(const XpStringT<char>&, int32_t, bool) override {}

    std::vector<std::string> Asked()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_asked;
    }

    // Read without the lock, so a test sets it before it enables loading.
    std::string hold;
    OneShotGate holding;
    OneShotGate release;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_asked;
};

class Services : public IBcBrowserServices {
public:
    IBcThumbnailCache* GetThumbnailCache() override { return &cache; }
    RecordingCache cache;
};

class BcThumbnailLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Application, services and clock are in place before Start, because the loader uses them
        // from then on.
        BfCreateApplication(&parts);
        BcSetBrowserServices(&services);
        BcSetClock(&clock);
        for (int i = 0; i < 10; ++i) {
            std::string name = "f";
            name.append(std::to_string(i)).append(".jpg");
            const std::string path = folder.File(name);
            // The content is no JPEG; the picture comes from RecordingCache, which does not open
            // the file.
            std::ofstream(path) << "any readable file";
            XpSharedPtr<BcThumbnailItem> item(new BcThumbnailItem(nullptr, nullptr, i));
            item->SetPath(path.c_str());
            items.push_back(item);
            refs.emplace_back(item);
            names.push_back(path);
        }
        loader = BcThumbnailLoader::Start();
        loader->SetItems(refs);
        // Once the loader sleeps, the next Advance is sure to wake it.
        clock.WaitForSleepers(1);
    }

    void TearDown() override
    {
        // A test that ends early may leave the loader waiting in the cache, and it has to get out
        // of there before it can stop.
        services.cache.release.Open();
        BcThumbnailLoader::Stop();
        BcSetClock(nullptr);
        BcSetBrowserServices(nullptr);
        BfDestroyApplication();
    }

    // Lets one poll run to its end.
    void Poll()
    {
        // Read before the clock moves. Read afterwards, it might already include the sleep that
        // ends this poll, and the wait would be for one more that does not come.
        const int64_t begun = clock.SleepsBegun();
        clock.Advance(BcThumbnailLoader::kPollMs);
        clock.WaitForSleepsBegun(begun + 1);
    }

    std::vector<std::string> Paths(std::initializer_list<int> indices)
    {
        std::vector<std::string> out;
        for (int i : indices) out.push_back(names[size_t(i)]);
        return out;
    }

    IBfApplicationParts parts;
    Services services;
    BcManualClock clock;
    tavrin::fixture::TempFolder folder;
    BcItemList items;
    BcItemRefList refs;
    std::vector<std::string> names;
    BcThumbnailLoader* loader = nullptr;
};

TEST_F(BcThumbnailLoaderTest, RangesOutsideTheListLoadNothing)
{
    loader->SetLoadingEnabled(true);
    Poll();
    // The last index is 9, so this range reaches one past the list. It is refused whole, not cut
    // to 5..9.
    loader->SetVisibleRange(5, 10);
    Poll();
    loader->SetVisibleRange(4, 3);
    Poll();
    EXPECT_TRUE(services.cache.Asked().empty());
}

TEST_F(BcThumbnailLoaderTest, TheVisibleRangeLoadsInDisplayOrderOnce)
{
    // Both ends belong to the range: 2..5 loads four items.
    loader->SetVisibleRange(2, 5);
    Poll();
    EXPECT_TRUE(services.cache.Asked().empty()) << "loading is not enabled yet";
    loader->SetLoadingEnabled(true);
    Poll();
    EXPECT_EQ(services.cache.Asked(), Paths({2, 3, 4, 5}));
    Poll();
    EXPECT_EQ(services.cache.Asked(), Paths({2, 3, 4, 5})) << "loaded items return at once";
    for (int i : {2, 3, 4, 5}) EXPECT_TRUE(items[size_t(i)]->HasThumbnail());
    EXPECT_FALSE(items[1]->HasThumbnail());
}

TEST_F(BcThumbnailLoaderTest, ANewRangeEndsTheWalkAndTheNextPollStartsThere)
{
    services.cache.hold = names[3];
    loader->SetVisibleRange(0, 9);
    loader->SetLoadingEnabled(true);
    // Poll() would hang here, as the walk stops at item 3 and no new sleep begins until the gate
    // opens.
    clock.Advance(BcThumbnailLoader::kPollMs);
    services.cache.holding.Wait();
    // The item being decoded does not hold up the new range.
    loader->SetVisibleRange(7, 8);
    // Taken while the walk is still held, so the next sleep counted is the one that ends it.
    const int64_t begun = clock.SleepsBegun();
    services.cache.release.Open();
    clock.WaitForSleepsBegun(begun + 1);
    EXPECT_EQ(services.cache.Asked(), Paths({0, 1, 2, 3}));
    Poll();
    EXPECT_EQ(services.cache.Asked(), Paths({0, 1, 2, 3, 7, 8}));
}

TEST_F(BcThumbnailLoaderTest, DisablingEndsTheWalk)
{
    services.cache.hold = names[1];
    loader->SetVisibleRange(0, 9);
    loader->SetLoadingEnabled(true);
    clock.Advance(BcThumbnailLoader::kPollMs);
    services.cache.holding.Wait();
    // Item 1 is already in the cache and finishes; item 2 is no longer asked for.
    loader->SetLoadingEnabled(false);
    const int64_t begun = clock.SleepsBegun();
    services.cache.release.Open();
    clock.WaitForSleepsBegun(begun + 1);
    Poll();
    EXPECT_EQ(services.cache.Asked(), Paths({0, 1}));
    // Shorter lists are taken as they come; dead items are passed over.
    loader->SetItems({refs[4], XpWeakPtr<BcThumbnailItem>(), refs[6]});
    // Indices count within the new list of three: f4, the dead item and f6.
    loader->SetVisibleRange(0, 2);
    loader->SetLoadingEnabled(true);
    Poll();
    EXPECT_EQ(services.cache.Asked(), Paths({0, 1, 4, 6}));
}

TEST_F(BcThumbnailLoaderTest, StopEndsTheLoaderAndStartMakesANewOne)
{
    EXPECT_EQ(BcThumbnailLoader::Start(), loader) << "one loader at a time";
    BcThumbnailLoader::Stop();
    EXPECT_EQ(BcThumbnailLoader::GetLoader(), nullptr);
    loader = BcThumbnailLoader::Start();
    ASSERT_NE(loader, nullptr);
    loader->SetItems(refs);
    loader->SetVisibleRange(0, 0);
    loader->SetLoadingEnabled(true);
    // Without this, the new loader's first sleep could be taken for the end of the poll.
    clock.WaitForSleepers(1);
    Poll();
    EXPECT_EQ(services.cache.Asked(), Paths({0}));
}

}  // namespace
