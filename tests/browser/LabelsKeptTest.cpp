// Ratings and labels survive leaving a folder, and quitting, while the
// property loader has not delivered every item's facts yet: an item that
// never got its facts holds no rating and no label, and must not write
// that over what the folder's label file holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "browser/labels/BcLabelStore.h"
#include "platform/data/XpIniElement.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/browser/FolderTestSupport.h"
#include "tests/support/FrameworkFakes.h"

namespace {

using browser_test::BrowserTest;
using tavrin::browsertest::LabelEntry;
using tavrin::browsertest::PictureName;
using tavrin::browsertest::ReadLabelFile;

constexpr int kPictures = 1000;

// Every picture starts rated and labelled (never 0, so a wipe shows).
uint8_t RatingOf(int i) { return uint8_t(1 + i % 5); }
uint8_t LabelOf(int i) { return uint8_t(1 + i % 15); }

class LeavingAFolderTest : public BrowserTest {
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        services.realLabelStore.store(true);
        folder = home.Path() + "/labelled";
        std::filesystem::create_directories(folder);
        BcLabelStore* store = BcLabelStore::GetInstance();
        store->Open(folder.c_str());
        for (int i = 0; i < kPictures; ++i) {
            store->Set(PictureName(i).c_str(), RatingOf(i), LabelOf(i), false);
            paths.push_back(folder + "/" + PictureName(i));
            expected[PictureName(i)] = LabelEntry{RatingOf(i), BcLabelStore::ToFileBits(LabelOf(i))};
        }
        store->Flush();
        BcLabelStore::DeleteInstance();
        ASSERT_EQ(ReadLabelFile(folder), expected);
    }
    void TearDown() override
    {
        BrowserTest::TearDown();
        BcLabelStore::DeleteInstance();
    }

    // What the property loader does, for the first `count` items only: the
    // store opened on the folder, each item given its stored values and
    // reported.
    void DeliverFacts(size_t count)
    {
        const BcItemList items = services.propertyLoader.Items();
        ASSERT_EQ(items.size(), size_t(kPictures));
        IBcLabelStore* store = services.GetLabelStore();
        store->Open(folder.c_str());
        BcPostThumbnailNotification(bfNotificationItemPropertiesLoaded, true, false, BcMakeItemPayload({}));
        for (size_t i = 0; i < count; ++i) {
            uint8_t rating = 0, label = 0;
            ASSERT_EQ(store->Get(items[i]->GetDisplayName(), &rating, &label), 0);
            items[i]->SetLabel(label, true, false);
            items[i]->SetRating(rating, false, true, false);
            BcPostThumbnailNotification(bfNotificationItemPropertiesLoaded, true, false, BcMakeItemPayload(items[i]));
        }
        Drain();
    }

    // The user takes the rating off the second picture and the labels off
    // the third, as clicks on the grid do.
    void ChangeTwo()
    {
        const BcItemList items = services.propertyLoader.Items();
        items[1]->SetRating(0, false, false, true);
        items[2]->SetLabel(0, false, true);
        expected[PictureName(1)].rate = 0;
        expected[PictureName(2)].color = 0;
    }

    tavrin::fixture::TempFolder home;
    std::string folder;
    std::vector<std::string> paths;
    std::map<std::string, LabelEntry> expected;
};

TEST_F(LeavingAFolderTest, AnotherFolderChosenWhileTheFactsArriveKeepsEveryEntry)
{
    const std::string other = home.Path() + "/other";
    for (size_t delivered : {size_t(0), size_t(1), size_t(300), size_t(kPictures)}) {
        SCOPED_TRACE(delivered);
        BuildItems(paths);
        DeliverFacts(delivered);
        if (delivered > 2) ChangeTwo();
        BuildItems({other + "/a.jpg"});
        // The folder's changes are written on the store's worker.
        BcLabelStore::GetInstance()->WaitForWrites();
        EXPECT_EQ(ReadLabelFile(folder), expected);
    }
}

TEST_F(LeavingAFolderTest, QuittingWhileTheFactsArriveKeepsEveryEntry)
{
    BuildItems(paths);
    DeliverFacts(300);
    ChangeTwo();
    DestroyBrowser();
    EXPECT_EQ(ReadLabelFile(folder), expected);
}

// A rating key while another copy of the program holds the folder's label
// file: the window goes on at once, and the rating is written once the
// lock is free.
TEST_F(LeavingAFolderTest, ARatingKeyWhileAnotherCopyHoldsTheLabelFileLeavesTheWindowFree)
{
    gridStartsSorting.store(false);
    BuildItems(paths);
    DeliverFacts(3);
    CBcThumbnailBrowser::refilterRequested.store(true);
    while (CBcThumbnailBrowser::filterChanged.load() || CBcThumbnailBrowser::sortRequested.load())
        browser->SortingPass();
    const XpSharedPtr<BcThumbnailItem> first = Shown(0);
    ASSERT_TRUE(first);
    const std::string name = first->GetDisplayName().GetBuffer();
    ASSERT_TRUE(expected.count(name));
    browser->AddToSelection(first.get());
    ASSERT_EQ(browser->GetSelectionCount(), 1);
    ASSERT_TRUE(first->IsSelected());
    // A wait on this thread would outlast the test.
    BcLabelStore::SetLockWaitForTesting(3600 * 1000);
    const std::string lockPath = folder + "/.TAVLabelInfo.xml.lock";
    const int held = open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    CBcThumbnailBrowser::pendingRating.store(2);
    browser->SetRating();
    EXPECT_EQ(ReadLabelFile(folder), expected);
    unlink(lockPath.c_str());
    close(held);
    BcLabelStore::GetInstance()->WaitForWrites();
    BcLabelStore::SetLockWaitForTesting(BcLabelStore::kLockWaitMs);
    expected[name].rate = 2;
    EXPECT_EQ(ReadLabelFile(folder), expected);
}

// Another copy holds the folder's label file while the user rates and
// quits: quit waits once, briefly (here not at all), even for a write that
// was already waiting; the change goes into the kept-changes file and
// reaches the label file at the next start, laid over what the other copy
// wrote meanwhile, for the entries this copy changed only.
TEST_F(LeavingAFolderTest, QuittingWhileAnotherCopyHoldsTheLabelFileKeepsTheChangesForTheNextStart)
{
    BcLabelStore* store = BcLabelStore::GetInstance();
    // Nothing earlier tests left unwritten takes part.
    store->ForgetUnsavedForTesting();
    const std::string kept = home.Path() + "/config/" + BcLabelStore::kKeptFileName;
    store->TakeKeptChanges(kept.c_str());
    BuildItems(paths);
    DeliverFacts(3);
    // Only quit may end this wait.
    BcLabelStore::SetLockWaitForTesting(3600 * 1000);
    const std::string lockPath = folder + "/.TAVLabelInfo.xml.lock";
    const int held = open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const std::map<std::string, LabelEntry> before = expected;
    ChangeTwo();  // each written on the worker at once, which waits for the lock

    const std::vector<XpStringT<char>> waiting = store->BeginQuit(0);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(std::string(waiting[0].GetBuffer()), folder + "/TAVLabelInfo.xml");
    DestroyBrowser();
    const BcLabelStore::QuitResult quit = store->KeepUnsavedChanges();
    ASSERT_EQ(quit.kept.size(), 1u);
    EXPECT_EQ(std::string(quit.kept[0].GetBuffer()), folder + "/TAVLabelInfo.xml");
    EXPECT_TRUE(quit.lost.empty());
    EXPECT_EQ(ReadLabelFile(folder), before);
    ASSERT_TRUE(std::filesystem::is_regular_file(kept));

    // The other copy writes the same file: one entry this copy changed, one it did not.
    {
        XpIniDict* file = XpIniDict::Create();
        ASSERT_EQ(file->Load((folder + "/TAVLabelInfo.xml").c_str()), 0);
        for (const int i : {1, 5}) {
            XpIniElement* entry = file->GetEntry(PictureName(i).c_str());
            ASSERT_NE(entry, nullptr);
            ASSERT_EQ(entry->Get("Rate")->SetInt(4), 0);
        }
        ASSERT_EQ(file->Save((folder + "/TAVLabelInfo.xml").c_str()), 0);
        XpIniDict::Delete(file);
        expected[PictureName(5)].rate = 4;
    }
    unlink(lockPath.c_str());
    close(held);
    BcLabelStore::SetLockWaitForTesting(BcLabelStore::kLockWaitMs);

    // The next start.
    store->ForgetUnsavedForTesting();
    store->TakeKeptChanges(kept.c_str());
    store->WaitForWrites();
    EXPECT_EQ(ReadLabelFile(folder), expected);
    EXPECT_FALSE(std::filesystem::exists(kept));
    store->ForgetUnsavedForTesting();
}

// When the kept-changes file cannot be written either, quit names the
// folder whose changes are lost; a folder whose write went through is
// named nowhere.
TEST_F(LeavingAFolderTest, QuittingWhenNothingCanBeWrittenNamesTheFolderLost)
{
    const std::string blocked = home.Path() + "/blocked";
    std::filesystem::create_directories(blocked);
    const std::string notAFolder = home.Path() + "/plain";
    { FILE* plain = fopen(notAFolder.c_str(), "w"); ASSERT_NE(plain, nullptr); fclose(plain); }
    BcLabelStore* store = BcLabelStore::GetInstance();
    store->ForgetUnsavedForTesting();
    store->TakeKeptChanges((notAFolder + "/" + BcLabelStore::kKeptFileName).c_str());
    const std::string lockPath = blocked + "/.TAVLabelInfo.xml.lock";
    const int held = open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    for (const std::string& where : {folder, blocked}) {
        store = BcLabelStore::GetInstance();
        store->Open(where.c_str());
        store->SetAndFlushInBackground("x.jpg", 3, 0, false);
        BcLabelStore::DeleteInstance();
    }
    ASSERT_EQ(store->BeginQuit(0).size() > 0, true);
    store->WaitForWrites();
    const BcLabelStore::QuitResult quit = store->KeepUnsavedChanges();
    EXPECT_TRUE(quit.kept.empty());
    ASSERT_EQ(quit.lost.size(), 1u);
    EXPECT_EQ(std::string(quit.lost[0].GetBuffer()), blocked + "/TAVLabelInfo.xml");
    EXPECT_EQ(ReadLabelFile(folder)["x.jpg"], (LabelEntry{3, 0}));
    unlink(lockPath.c_str());
    close(held);
    store->ForgetUnsavedForTesting();
}

}  // namespace
