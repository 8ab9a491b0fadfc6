// Ratings and labels survive leaving a folder, and quitting, while the
// property loader has not delivered every item's facts yet: an item that
// never got its facts holds no rating and no label, and must not write
// that over what the folder's label file holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "browser/database/BcFolderFileList.h"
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
            paths.push_back(folder + "/" + PictureName(i));
            tavrin::browsertest::WriteFile(paths.back(), "picture " + std::to_string(i));
            store->Set(PictureName(i).c_str(), RatingOf(i), LabelOf(i), false);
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
    browser->SetCurrentItem(first);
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
// was already waiting; the change goes into the kept-changes file with what
// the folder held before it, and reaches the label file at the next start
// only where the folder still holds that: an entry the other copy set
// meanwhile keeps its newer value, and the user is told.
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
        expected[PictureName(1)].rate = 4;
        expected[PictureName(5)].rate = 4;
    }
    unlink(lockPath.c_str());
    close(held);
    BcLabelStore::SetLockWaitForTesting(BcLabelStore::kLockWaitMs);

    // The next start.
    store->ForgetUnsavedForTesting();
    Drain();
    const int toldBefore = observer.recorder.Count(bfNotificationFileStateMessage);
    store->TakeKeptChanges(kept.c_str());
    store->WaitForWrites();
    EXPECT_EQ(ReadLabelFile(folder), expected);
    EXPECT_FALSE(std::filesystem::exists(kept));
    Drain();
    EXPECT_EQ(observer.recorder.Count(bfNotificationFileStateMessage) - toldBefore, 1) << "the newer value was kept";
    store->ForgetUnsavedForTesting();
}

// Another copy rates a picture after this copy read the folder; the user
// then rates it anew while the other copy holds the label file, and quits.
// What the kept change was made on is what the file held then, not what
// this copy had read: at the next start the user's newer value is written,
// and nobody is told of a newer value kept.
TEST_F(LeavingAFolderTest, AKeptChangeRecordsWhatTheFileHeldWhenItWasMade)
{
    BcLabelStore* store = BcLabelStore::GetInstance();
    store->ForgetUnsavedForTesting();
    const std::string kept = home.Path() + "/config/" + BcLabelStore::kKeptFileName;
    store->TakeKeptChanges(kept.c_str());
    store->Open(folder.c_str());
    const std::string labels = folder + "/TAVLabelInfo.xml";
    {
        XpIniDict* file = XpIniDict::Create();
        ASSERT_EQ(file->Load(labels.c_str()), 0);
        ASSERT_EQ(file->GetEntry(PictureName(1).c_str())->Get("Rate")->SetInt(3), 0);
        ASSERT_EQ(file->Save(labels.c_str()), 0);
        XpIniDict::Delete(file);
    }
    BcLabelStore::SetLockWaitForTesting(0);
    const std::string lockPath = folder + "/.TAVLabelInfo.xml.lock";
    const int held = open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    store->SetAndFlushInBackground(PictureName(1).c_str(), 5, LabelOf(1), false);
    store->WaitForWrites();
    (void)store->BeginQuit(0);
    EXPECT_EQ(store->KeepUnsavedChanges().kept.size(), 1u);
    unlink(lockPath.c_str());
    close(held);
    BcLabelStore::SetLockWaitForTesting(BcLabelStore::kLockWaitMs);

    store->ForgetUnsavedForTesting();
    BcLabelStore::DeleteInstance();
    Drain();
    const int toldBefore = observer.recorder.Count(bfNotificationFileStateMessage);
    store->TakeKeptChanges(kept.c_str());
    store->WaitForWrites();
    expected[PictureName(1)].rate = 5;
    EXPECT_EQ(ReadLabelFile(folder), expected);
    Drain();
    EXPECT_EQ(observer.recorder.Count(bfNotificationFileStateMessage) - toldBefore, 0);
    store->ForgetUnsavedForTesting();
}

// Changes kept at quit, for the tests below: rating 3 on "x.jpg" in each
// folder, written into the kept-changes file while the folders' lock files
// are held.
void KeepAtQuit(const std::string& kept, const std::vector<std::string>& folders)
{
    BcLabelStore* store = BcLabelStore::GetInstance();
    store->ForgetUnsavedForTesting();
    store->TakeKeptChanges(kept.c_str());
    BcLabelStore::SetLockWaitForTesting(0);
    std::vector<int> held;
    for (const std::string& where : folders) {
        tavrin::browsertest::WriteFile(where + "/x.jpg", "the picture rated");
        held.push_back(open((where + "/.TAVLabelInfo.xml.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_EQ(flock(held.back(), LOCK_EX), 0);
        store = BcLabelStore::GetInstance();
        store->Open(where.c_str());
        store->SetAndFlush("x.jpg", 3, 0, false);
        BcLabelStore::DeleteInstance();
    }
    (void)store->BeginQuit(0);
    const BcLabelStore::QuitResult quit = store->KeepUnsavedChanges();
    EXPECT_EQ(quit.kept.size(), folders.size());
    for (size_t i = 0; i < folders.size(); ++i) {
        unlink((folders[i] + "/.TAVLabelInfo.xml.lock").c_str());
        close(held[i]);
    }
    BcLabelStore::SetLockWaitForTesting(BcLabelStore::kLockWaitMs);
    store->ForgetUnsavedForTesting();
}

std::vector<std::string> SetAside(const std::string& folder, const std::string& name)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind(name + ".damaged-", 0) == 0) found.push_back(entry.path().string());
    return found;
}

// A kept-changes file is read entry by entry: a name is bytes, so a
// malformed one is taken as its text stands and costs no change. One that
// does not load at all is set aside with its bytes (never deleted unread),
// also by a quit with nothing to keep.
TEST_F(LeavingAFolderTest, AKeptFileThatCannotBeReadIsSetAsideWithItsBytes)
{
    const std::string config = home.Path() + "/config";
    const std::string kept = config + "/" + BcLabelStore::kKeptFileName;
    struct Case {
        const char* name;
        bool wholeFileBroken;
    };
    for (const Case& c : {Case{"one malformed name", false}, Case{"no property list", true}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(config);
        KeepAtQuit(kept, {folder});
        ASSERT_TRUE(std::filesystem::is_regular_file(kept));
        std::string bytes = tavrin::browsertest::ReadFile(kept);
        if (c.wholeFileBroken) {
            bytes = "<?xml version=\"1.0\"?><plist><dict><key>Folders</key>\x01 broken";
        } else {
            const std::string entries = "<key>Entries</key>";
            const size_t at = bytes.find(entries);
            ASSERT_NE(at, std::string::npos) << bytes;
            const size_t open = bytes.find("<dict>", at);
            ASSERT_NE(open, std::string::npos) << bytes;
            bytes.insert(open + 6, "<key escaped=\"percent\">bad%E.jpg</key><dict><key>Rate</key><integer>5</integer>"
                                   "<key>Color</key><integer>0</integer></dict>");
            tavrin::browsertest::WriteFile(folder + "/bad%E.jpg", "another picture rated");
        }
        tavrin::browsertest::WriteFile(kept, bytes);

        BcLabelStore* store = BcLabelStore::GetInstance();
        store->TakeKeptChanges(kept.c_str());
        store->WaitForWrites();
        std::map<std::string, LabelEntry> now = expected;
        if (!c.wholeFileBroken) {
            now["x.jpg"] = LabelEntry{3, 0};
            now["bad%E.jpg"] = LabelEntry{5, 0};
            EXPECT_EQ(ReadLabelFile(folder), now);
            EXPECT_TRUE(SetAside(config, BcLabelStore::kKeptFileName).empty());
        } else {
            EXPECT_EQ(ReadLabelFile(folder), now);
            const std::vector<std::string> aside = SetAside(config, BcLabelStore::kKeptFileName);
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(tavrin::browsertest::ReadFile(aside[0]), bytes);
            // A quit with nothing to keep leaves the bytes where they went.
            (void)store->BeginQuit(0);
            EXPECT_TRUE(store->KeepUnsavedChanges().kept.empty());
            EXPECT_EQ(tavrin::browsertest::ReadFile(aside[0]), bytes);
        }
        EXPECT_FALSE(std::filesystem::exists(kept));
        store->ForgetUnsavedForTesting();
        // Back as it was for the next case.
        store = BcLabelStore::GetInstance();
        store->Open(folder.c_str());
        store->SetAndFlush("x.jpg", 0, 0, false);
        BcLabelStore::DeleteInstance();
        std::filesystem::remove(folder + "/TAVLabelInfo.xml");
        store = BcLabelStore::GetInstance();
        store->Open(folder.c_str());
        for (int i = 0; i < kPictures; ++i) store->Set(PictureName(i).c_str(), RatingOf(i), LabelOf(i), false);
        store->Flush();
        BcLabelStore::DeleteInstance();
    }
}

// A kept record whose folder is gone is told at the next start, once, and
// moved into the set-aside file; the other folders' changes are written.
TEST_F(LeavingAFolderTest, AKeptRecordWhoseFolderIsGoneIsToldOnceAndSetAside)
{
    const std::string config = home.Path() + "/config";
    const std::string kept = config + "/" + BcLabelStore::kKeptFileName;
    const std::string card = home.Path() + "/card";
    std::filesystem::create_directories(card);
    KeepAtQuit(kept, {folder, card});
    std::filesystem::remove_all(card);

    BcLabelStore* store = BcLabelStore::GetInstance();
    for (const int start : {1, 2}) {
        SCOPED_TRACE(start);
        Drain();
        const int toldBefore = observer.recorder.Count(bfNotificationFileStateMessage);
        store->ForgetUnsavedForTesting();
        store->TakeKeptChanges(kept.c_str());
        store->WaitForWrites();
        Drain();
        EXPECT_EQ(observer.recorder.Count(bfNotificationFileStateMessage) - toldBefore, start == 1 ? 1 : 0);
        std::map<std::string, LabelEntry> now = expected;
        now["x.jpg"] = LabelEntry{3, 0};
        EXPECT_EQ(ReadLabelFile(folder), now);
        EXPECT_FALSE(std::filesystem::exists(kept));
        XpIniDict* aside = XpIniDict::Create();
        ASSERT_EQ(aside->Load((config + "/" + BcLabelStore::kSetAsideFileName).c_str()), 0);
        const XpIniElement* records = aside->GetEntry("Folders");
        ASSERT_NE(records, nullptr);
        EXPECT_EQ(records->Count(), 1);
        XpIniDict::Delete(aside);
    }
    store->ForgetUnsavedForTesting();
}

// Another copy holds the kept-changes file (stopped while it rewrote it).
// The worker's wait for it holds nothing quit needs and ends with quit;
// quit's own wait is bounded (here none), and quit names the held file
// beside the folder whose changes it could not keep.
TEST_F(LeavingAFolderTest, AKeptChangesFileAnotherCopyHoldsEndsQuitsWaitAndIsNamed)
{
    const std::string config = home.Path() + "/config";
    const std::string kept = config + "/" + BcLabelStore::kKeptFileName;
    KeepAtQuit(kept, {folder});
    const std::string keptLock = config + "/." + BcLabelStore::kKeptFileName + ".lock";
    const int heldKept = open(keptLock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(flock(heldKept, LOCK_EX), 0);
    // The kept change is written at start; the worker then waits to take it
    // out of the kept-changes file, with a wait only quit may end.
    BcLabelStore::SetLockWaitForTesting(3600 * 1000);
    tavrin::browsertest::LockWaitWatch waits;
    BcLabelStore* store = BcLabelStore::GetInstance();
    store->TakeKeptChanges(kept.c_str());
    waits.Await(1);
    // A change another copy keeps from being written, for quit to keep.
    const std::string blocked = home.Path() + "/blocked";
    std::filesystem::create_directories(blocked);
    const int heldFolder = open((blocked + "/.TAVLabelInfo.xml.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(flock(heldFolder, LOCK_EX), 0);
    tavrin::browsertest::WriteFile(blocked + "/x.jpg", "the picture rated");
    store->Open(blocked.c_str());
    store->Set("x.jpg", 2, 0, false);
    store->FlushInBackground();

    BcLabelStore::SetKeptWaitAtQuitForTesting(0);
    const auto started = std::chrono::steady_clock::now();
    (void)store->BeginQuit(0);
    store->WaitForWrites();
    const BcLabelStore::QuitResult quit = store->KeepUnsavedChanges();
    std::printf("[ figure ] quit with the kept-changes file held took %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count()));
    EXPECT_TRUE(quit.kept.empty());
    ASSERT_EQ(quit.lost.size(), 1u);
    EXPECT_EQ(std::string(quit.lost[0].GetBuffer()), blocked + "/TAVLabelInfo.xml");
    EXPECT_EQ(std::string(quit.heldKeptFile.GetBuffer()), kept);
    EXPECT_EQ(ReadLabelFile(folder)["x.jpg"], (LabelEntry{3, 0}));
    unlink((blocked + "/.TAVLabelInfo.xml.lock").c_str());
    close(heldFolder);
    unlink(keptLock.c_str());
    close(heldKept);
    BcLabelStore::SetLockWaitForTesting(BcLabelStore::kLockWaitMs);
    BcLabelStore::SetKeptWaitAtQuitForTesting(BcLabelStore::kQuitWaitMs);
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
        tavrin::browsertest::WriteFile(where + "/x.jpg", "the picture rated");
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

// The rating a label file's entries give the name; -1 for no entry.
int RatingIn(const std::map<std::string, LabelEntry>& labels, const std::string& name)
{
    const auto entry = labels.find(name);
    return entry == labels.end() ? -1 : entry->second.rate;
}

// The folder of the label store goes (deleted, its card taken out): a
// rating given there is not taken for one of a picture that left. It is
// kept, the user is told once however many keys follow, quit keeps it for
// the next start, and it is written there if the folder comes back.
TEST_F(LeavingAFolderTest, AFolderGoneKeepsItsChangesTellsOnceAndQuitKeepsThem)
{
    const std::string config = home.Path() + "/config";
    const std::string kept = config + "/" + BcLabelStore::kKeptFileName;
    const std::string card = home.Path() + "/card";
    std::filesystem::create_directories(card);
    tavrin::browsertest::WriteFile(card + "/x.jpg", "the picture rated");
    BcLabelStore* store = BcLabelStore::GetInstance();
    store->ForgetUnsavedForTesting();
    store->TakeKeptChanges(kept.c_str());
    store->Open(card.c_str());
    std::filesystem::remove_all(card);
    Drain();
    const int toldBefore = observer.recorder.Count(bfNotificationFileStateMessage);
    for (const uint8_t rating : {4, 5}) {
        store->SetAndFlushInBackground("x.jpg", rating, 0, false, BcLabelStore::kFieldRating);
        store->WaitForWrites();
    }
    Drain();
    EXPECT_EQ(observer.recorder.Count(bfNotificationFileStateMessage) - toldBefore, 1);
    EXPECT_FALSE(std::filesystem::exists(card)) << "nothing made in its place";
    (void)store->BeginQuit(0);
    const BcLabelStore::QuitResult quit = store->KeepUnsavedChanges();
    EXPECT_TRUE(quit.kept.empty()) << "told already";
    ASSERT_EQ(quit.keptAsTold.size(), 1u);
    EXPECT_EQ(std::string(quit.keptAsTold[0].GetBuffer()), card + "/TAVLabelInfo.xml");
    ASSERT_TRUE(std::filesystem::is_regular_file(kept));

    // Back at the next start: written there.
    std::filesystem::create_directories(card);
    tavrin::browsertest::WriteFile(card + "/x.jpg", "the picture rated");
    store->ForgetUnsavedForTesting();
    BcLabelStore::DeleteInstance();
    store->TakeKeptChanges(kept.c_str());
    store->WaitForWrites();
    EXPECT_EQ(ReadLabelFile(card)["x.jpg"].rate, 5);
    EXPECT_FALSE(std::filesystem::exists(kept));
    store->ForgetUnsavedForTesting();
}

// The folder is renamed while shown: what could not be written under its
// old path (a key pressed before the move was known) and what is set
// afterwards go into its label file where it is now.
TEST_F(LeavingAFolderTest, AFolderRenamedTakesItsChangesAlong)
{
    const std::string shown = home.Path() + "/shown";
    const std::string renamed = home.Path() + "/renamed";
    std::filesystem::create_directories(shown);
    for (const char* name : {"x.jpg", "y.jpg"}) tavrin::browsertest::WriteFile(shown + "/" + name, name);
    BcLabelStore* store = BcLabelStore::GetInstance();
    store->ForgetUnsavedForTesting();
    store->Open(shown.c_str());
    std::filesystem::rename(shown, renamed);
    store->SetAndFlushInBackground("x.jpg", 4, 0, false, BcLabelStore::kFieldRating);
    store->WaitForWrites();
    store->FolderMoved(shown.c_str(), renamed.c_str());
    store->WaitForWrites();
    store->SetAndFlushInBackground("y.jpg", 2, 0, false, BcLabelStore::kFieldRating);
    store->WaitForWrites();
    const std::map<std::string, LabelEntry> labels = ReadLabelFile(renamed);
    EXPECT_EQ(RatingIn(labels, "x.jpg"), 4);
    EXPECT_EQ(RatingIn(labels, "y.jpg"), 2);
    EXPECT_FALSE(std::filesystem::exists(shown));
    (void)store->BeginQuit(0);
    EXPECT_TRUE(store->KeepUnsavedChanges().kept.empty()) << "nothing left to keep";
    store->ForgetUnsavedForTesting();
}

// A rating whose picture another program renamed before it was written is
// the user's all the same: quit keeps it (with the picture's file), and a
// visit of the folder at the next start gives it to the picture under the
// name it has.
TEST_F(LeavingAFolderTest, QuitKeepsARatingThatFoundNoPictureUnderItsName)
{
    const std::string config = home.Path() + "/config";
    const std::string kept = config + "/" + BcLabelStore::kKeptFileName;
    const std::string shown = home.Path() + "/shown";
    std::filesystem::create_directories(shown);
    tavrin::browsertest::WriteFile(shown + "/x.jpg", "the picture rated");
    const BcFileStamp picture = BcStampOfFile((shown + "/x.jpg").c_str());
    BcLabelStore* store = BcLabelStore::GetInstance();
    store->ForgetUnsavedForTesting();
    store->TakeKeptChanges(kept.c_str());
    store->Open(shown.c_str());
    std::filesystem::rename(shown + "/x.jpg", shown + "/z.jpg");
    store->SetAndFlushInBackground("x.jpg", 3, 0, false, BcLabelStore::kFieldRating, picture);
    store->WaitForWrites();
    EXPECT_EQ(ReadLabelFile(shown).count("x.jpg"), 0u) << "not written under a name no longer its";
    (void)store->BeginQuit(0);
    const BcLabelStore::QuitResult quit = store->KeepUnsavedChanges();
    ASSERT_EQ(quit.kept.size(), 1u);
    EXPECT_EQ(std::string(quit.kept[0].GetBuffer()), shown + "/TAVLabelInfo.xml");

    store->ForgetUnsavedForTesting();
    BcLabelStore::DeleteInstance();
    store->TakeKeptChanges(kept.c_str());
    store->WaitForWrites();
    BcFolderFileList::Set(shown.c_str(), {(shown + "/z.jpg").c_str()}, true);
    // The visit of the folder.
    store = BcLabelStore::GetInstance();
    store->Prune(shown.c_str());
    store->WaitForWrites();
    const std::map<std::string, LabelEntry> labels = ReadLabelFile(shown);
    EXPECT_EQ(RatingIn(labels, "z.jpg"), 3);
    EXPECT_EQ(labels.count("x.jpg"), 0u);
    store->ForgetUnsavedForTesting();
}

}  // namespace
