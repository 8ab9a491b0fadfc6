// The folder controller, the thumbnail browser, the folder database and the
// label store together: a folder request becomes the browser's items, and a
// rating set on an item reaches the folder's label file and outlives the
// browser. The loaders, the lightbox and the cache are the browser tests' fakes.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "browser/core/BcClock.h"
#include "browser/database/BfDBManager.h"
#include "browser/folder/BcFolderViewController.h"
#include "browser/labels/BcLabelStore.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "platform/files/XpPath.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/browser/FolderTestSupport.h"

namespace {

using namespace tavrin::browsertest;

// The production singletons for the database and the label store.
class FolderServices : public browser_test::FakeServices {
public:
    IBcFolderDatabase* GetFolderDatabase() override { return BfDBManager::GetInstance(); }
    void DeleteFolderDatabase() override { BfDBManager::DeleteInstance(); }
    IBcLabelStore* GetLabelStore() override { return BcLabelStore::GetInstance(); }
    void DeleteLabelStore() override { BcLabelStore::DeleteInstance(); }
};

class FolderBrowsingTest : public ApplicationFixture {
protected:
    void SetUp() override
    {
        ApplicationFixture::SetUp();
        BcSetClock(&clock);
        BcSetBrowserServices(&services);
        browser = std::make_unique<CBcThumbnailBrowser>();
        controller = std::make_unique<BcFolderViewController>();
    }
    void TearDown() override
    {
        controller.reset();
        browser.reset();
        BcSetBrowserServices(nullptr);
        BcSetClock(nullptr);
        ApplicationFixture::TearDown();
    }

    // Asks for the folder and waits until the browser handed an item for
    // each of its files to the property loader; their paths.
    std::vector<std::string> Browse(const std::string& folder, size_t count)
    {
        const int starts = services.propertyLoader.Starts();
        controller->SetCurrentFolder(folder.c_str());
        // The first request goes out at once; a later one at the handler's next turn.
        if (handlerStarted) {
            clock.WaitForSleepers(1);
            clock.Advance(BcFolderViewController::kHandlerPeriodMs);
        }
        handlerStarted = true;
        EXPECT_TRUE(browser_test::Hub().WaitUntil([&] {
            return services.propertyLoader.Starts() > starts && services.propertyLoader.Items().size() == count &&
                   services.propertyLoader.Items().front()->GetPath().Find(folder.c_str()) == 0;
        })) << folder;
        std::vector<std::string> paths;
        for (const XpSharedPtr<BcThumbnailItem>& item : services.propertyLoader.Items())
            paths.push_back(item->GetPath().GetBuffer());
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    BcManualClock clock;
    bool handlerStarted = false;
    FolderServices services;
    std::unique_ptr<CBcThumbnailBrowser> browser;
    std::unique_ptr<BcFolderViewController> controller;
};

TEST_F(FolderBrowsingTest, AFolderBecomesItemsAndItsRatingsReachTheLabelFile)
{
    const std::string folder = Home() + "/Pictures/Trip";
    std::vector<std::string> files = MakeJpegFolder(folder, 12);
    std::sort(files.begin(), files.end());
    const std::string other = Home() + "/Pictures/Other";
    const std::vector<std::string> otherFiles = MakeJpegFolder(other, 2);

    EXPECT_EQ(Browse(folder, files.size()), files);
    // What the property loader does first on a folder.
    BcLabelStore::GetInstance()->Open(folder.c_str());
    XpSharedPtr<BcThumbnailItem> item = services.propertyLoader.Items()[3];
    item->SetRating(4, false, false, true);
    item->SetLabel(8, false, true);
    const std::string labels = folder + "/TAVLabelInfo.xml";
    const std::string name = XpGetFileName(item->GetPath()).GetBuffer();
    const std::string stored = "{\"" + name + "\": {\"Color\": 4, \"Rate\": 4}}\n";
    // The entry records the picture's file, as it is now.
    EXPECT_EQ(RunCommand("python3 -c 'import json, os, plistlib, sys\n"
                         "d = plistlib.load(open(sys.argv[1], \"rb\"))\n"
                         "for k, v in d.items():\n"
                         "  s = v.pop(\"Seen\"); t = os.stat(os.path.join(os.path.dirname(sys.argv[1]), k))\n"
                         "  if [int(n) for n in s.split()[1:4]] != [t.st_ino, t.st_size, t.st_mtime_ns]: "
                         "print(\"seen another file\")\n"
                         "print(json.dumps(d, sort_keys=True))' " +
                         ShellQuote(labels)),
              stored);
    struct stat before;
    ASSERT_EQ(stat(labels.c_str(), &before), 0);

    // Leaving the folder records every item's rating and label: nothing
    // changed, so the file is not written again.
    EXPECT_EQ(Browse(other, otherFiles.size()).size(), otherFiles.size());
    struct stat after;
    ASSERT_EQ(stat(labels.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_FALSE(std::filesystem::exists(other + "/TAVLabelInfo.xml"));

    // A new browser (as after a restart) finds the folder's database and labels.
    browser.reset();
    browser = std::make_unique<CBcThumbnailBrowser>();
    EXPECT_EQ(Browse(folder, files.size()), files);
    BcLabelStore* store = BcLabelStore::GetInstance();
    store->Open(folder.c_str());
    uint8_t rating = 0, label = 0;
    EXPECT_EQ(store->Get(name.c_str(), &rating, &label), 0);
    EXPECT_EQ(rating, 4);
    EXPECT_EQ(label, 8);
    EXPECT_STREQ(BfDBManager::GetInstance()->GetOpenDatabasePath().GetBuffer(),
                 (DatabaseFolder() + "/" + Md5Sum(folder) + ".tavdb").c_str());
}

} // namespace
