// The browser with its real collaborators (folder database, loaders, label
// store, thumbnail cache) over a folder of 500 JPEG files, driven as the
// grid view drives it, without a display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "browser/cache/BcCacheManager.h"
#include "browser/database/BfDBManager.h"
#include "browser/labels/BcLabelStore.h"
#include "browser/loaders/CBcThumbnailPropertyLoader.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "browser/wiring/BcSingletonServices.h"
#include "imageio/properties/XpImagePropertyReader.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"
#include "tests/browser/FolderTestSupport.h"

namespace {

using tavrin::browsertest::ApplicationFixture;
using tavrin::browsertest::ConfigurationParts;
namespace fs = std::filesystem;

class CacheParts : public IBfApplicationParts {
public:
    XpSharedPtr<IBfConfiguration> CreateConfiguration() override { return configuration.CreateConfiguration(); }
    XpSharedPtr<BcCacheManager> CreateThumbnailCache() override
    {
        return XpSharedPtr<BcCacheManager>(new BcCacheManager());
    }
    ConfigurationParts configuration;
};

// The grid's side: answers the sort request as the grid view does and lets
// the test wait for a state of the browser; records the order in which
// thumbnails arrive.
class Grid : public IBfNotificationObserver {
public:
    static bool Post(XpSharedPtr<BfNotification>* notification, void* context)
    {
        auto* grid = static_cast<Grid*>(context);
        if ((*notification)->GetCode() == bfNotificationSortItems) {
            CBcThumbnailBrowser::refilterRequested.store(true);
            grid->browser->StartSorting();
        }
        grid->Changed();
        return true;
    }
    static void Update(void* context) { static_cast<Grid*>(context)->Changed(); }

    void OnNotification(XpSharedPtr<BfNotification> notification) override
    {
        if (notification->GetCode() == bfNotificationThumbnailLoaded)
            if (auto* payload = dynamic_cast<BfThumbnailNotificationObject*>(notification->GetData().get())) {
                std::lock_guard<std::mutex> lock(m_lock);
                loaded.push_back(int32_t(payload->GetValue()));
            }
        Changed();
    }
    void Changed()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_changed.notify_all();
    }
    void WaitUntil(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] {
            lock.unlock();
            const bool result = done();
            lock.lock();
            return result;
        });
    }
    std::vector<int32_t> Loaded()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return loaded;
    }

    CBcThumbnailBrowser* browser = nullptr;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<int32_t> loaded;
};

class BrowserHeadlessTest : public ApplicationFixture {
protected:
    void SetUp() override
    {
        applicationParts = &parts;
        ApplicationFixture::SetUp();
        BcInstallSingletonServices();
        BfGetNotificationManager()->AddObserver(&grid, bfNotificationTypeThumbnail);
        BfGetNotificationManager()->AddObserver(&grid, bfNotificationTypeInternal);
        browser = std::make_unique<CBcThumbnailBrowser>();
        grid.browser = browser.get();
        browser->SetCallbacks(&Grid::Post, &Grid::Update, &grid);
    }
    void TearDown() override
    {
        if (browser) browser->SetCallbacks(nullptr, nullptr, nullptr);
        browser.reset();
        BfGetNotificationManager()->RemoveObserverFromAll(&grid);
        BcSetBrowserServices(nullptr);
        ApplicationFixture::TearDown();
    }

    // Shows the folder and waits until every item has its facts and is shown.
    void Visit(const std::string& folder, size_t count)
    {
        const size_t passes = recorder.Of(bfNotificationPropertiesLoaded).size();
        browser->SetFolder(folder.c_str());
        recorder.WaitFor(bfNotificationPropertiesLoaded, passes + 1);
        grid.WaitUntil([&] { return browser->GetItemCount() == int32_t(count); });
    }

    CacheParts parts;
    Grid grid;
    std::unique_ptr<CBcThumbnailBrowser> browser;
};

TEST_F(BrowserHeadlessTest, FiveHundredJpegsGetTheirFactsAndTheVisibleThumbnails)
{
    const std::string folder = Home() + "/Pictures/Trip";
    const std::vector<std::string> files = tavrin::browsertest::MakeJpegFolder(folder, 500);
    {
        BcLabelStore* store = BcLabelStore::GetInstance();
        store->Open(folder.c_str());
        for (int i = 0; i < 500; i += 7) store->Set(fs::path(files[size_t(i)]).filename().c_str(), uint8_t(i % 6), uint8_t(i % 16), false);
        store->Flush();
        BcLabelStore::DeleteInstance();
    }
    Visit(folder, 500);

    for (int32_t i = 0; i < 500; ++i) {
        const XpSharedPtr<BcThumbnailItem> item = browser->GetItem(i).lock();
        ASSERT_TRUE(item);
        const size_t n = size_t(item->GetListIndex());
        EXPECT_EQ(item->GetFileSize(), int64_t(fs::file_size(files[n]))) << n;
        XpStringT<char> model;
        EXPECT_TRUE(item->GetProperty(bcPropertyKey::kModelName, &model) && !model.IsEmpty()) << n;
        EXPECT_EQ(item->GetProperties().size(), 11u) << n;
        EXPECT_EQ(item->GetStoredRating(), n % 7 == 0 ? int32_t(n % 6) : 0) << n;
        EXPECT_EQ(item->GetLabelBits(), n % 7 == 0 ? int32_t(n % 16) : 0) << n;
    }
    EXPECT_EQ(CBcThumbnailPropertyLoader::GetModelNames().size(), 3u);

    // The grid shows the first 40: their thumbnails come in display order.
    browser->SetVisibleRange({0, 39});
    browser->RestartThumbnailLoading();
    grid.WaitUntil([&] { return grid.Loaded().size() >= 40; });
    std::vector<int32_t> expected(40);
    for (int32_t i = 0; i < 40; ++i) expected[size_t(i)] = i;
    EXPECT_EQ(grid.Loaded(), expected);
    // Scrolled through the whole folder, the cache keeps within its memory.
    browser->SetVisibleRange({0, 499});
    browser->RestartThumbnailLoading();
    grid.WaitUntil([&] { return grid.Loaded().size() >= 500; });
    BcCacheManager* cache = BfGetThumbnailCacheManager();
    cache->WaitForIdle();
    EXPECT_LE(cache->GetMemoryBytes(), BcCacheManager::kLimitBytes);
    for (int32_t i = 0; i < 500; ++i) EXPECT_TRUE(browser->GetItem(i).lock()->GetThumbnailPixmap()) << i;
    struct stat st;
    ASSERT_EQ(stat((Home() + "/cache/Tavrin/Cache").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The rows are complete now: a revisit reads the facts from the database.
    const std::string database = BfDBManager::MakeDatabasePath(folder.c_str()).GetBuffer();
    EXPECT_EQ(tavrin::browsertest::Sqlite(database, "SELECT count(*) FROM ImageInfo WHERE FileType IS NULL;"), "0\n");
    const std::string other = Home() + "/Pictures/Other";
    tavrin::browsertest::MakeJpegFolder(other, 2);
    Visit(other, 2);
    Visit(folder, 500);
    XpStringT<char> name;
    ASSERT_TRUE(browser->GetItem(0).lock()->GetProperty(bcPropertyKey::kFileName, &name));
    EXPECT_EQ(XpGetFileName(name), XpGetFileName(browser->GetItem(0).lock()->GetPath()));
}

// A photographer clicks through five labelled folders while they load and
// quits while the largest loads: every rating and label is still stored.
TEST_F(BrowserHeadlessTest, ClickingThroughFoldersWhileTheyLoadLosesNoRatingOrLabel)
{
    const int sizes[] = {1000, 31, 32, 33, 34};
    std::vector<std::string> folders;
    std::map<std::string, std::map<std::string, tavrin::browsertest::LabelEntry>> expected;
    for (int size : sizes) {
        const std::string folder = Home() + "/Pictures/Day" + std::to_string(size);
        const std::vector<std::string> files = tavrin::browsertest::MakeJpegFolder(folder, size);
        BcLabelStore* store = BcLabelStore::GetInstance();
        store->Open(folder.c_str());
        for (int i = 0; i < size; ++i)
            store->Set(fs::path(files[size_t(i)]).filename().c_str(), uint8_t(1 + i % 5), uint8_t(1 + i % 15), false);
        store->Flush();
        BcLabelStore::DeleteInstance();
        expected[folder] = tavrin::browsertest::ReadLabelFile(folder);
        ASSERT_EQ(expected[folder].size(), size_t(size));
        folders.push_back(folder);
    }
    // Each folder is left as soon as its items are made, while their facts
    // are still being read.
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < folders.size(); ++i) {
            browser->SetFolder(folders[i].c_str());
            grid.WaitUntil([&] { return browser->GetTotalItemCount() == sizes[i]; });
        }
    Visit(folders.back(), 34);
    browser->SetFolder(folders.front().c_str());
    grid.WaitUntil([&] { return browser->GetTotalItemCount() == sizes[0]; });
    browser->SetCallbacks(nullptr, nullptr, nullptr);
    browser.reset();  // quits while the folder loads
    for (const std::string& folder : folders)
        EXPECT_EQ(tavrin::browsertest::ReadLabelFile(folder), expected[folder]) << folder;
}

// ".jfif" names are JPEG pictures like ".jpg" ones, whatever their case; a
// picture turned by its orientation is known by the size it is shown at, in
// its facts and in the folder's database.
TEST_F(BrowserHeadlessTest, JfifFilesAndTurnedPicturesGetTheirFactsAndThumbnails)
{
    const std::string folder = Home() + "/Pictures/Mixed";
    fs::create_directories(folder);
    const std::string data = std::string(TAVRIN_SOURCE_DIR) + "/tests/data/imageio/";
    struct Case {
        const char* sample;
        const char* name;
        const char* size;
    };
    const Case cases[] = {
        {"Canon_40D.jpg", "a.jfif", "100 x 68"},
        {"Kodak_CX7530.jpg", "B.JFIF", "100 x 78"},
        {"Olympus_C8080WZ.jpg", "c.JfIf", "100 x 72"},
        {"landscape_6.jpg", "turned.jpg", "600 x 450"},  // stored 450 x 600
        {"landscape_1.jpg", "upright.jpg", "600 x 450"},
    };
    for (const Case& c : cases) fs::copy_file(data + c.sample, folder + "/" + c.name);
    Visit(folder, std::size(cases));

    const std::string database = BfDBManager::MakeDatabasePath(folder.c_str()).GetBuffer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XpSharedPtr<BcThumbnailItem> item;
        for (int32_t i = 0; i < browser->GetItemCount() && !item; ++i) {
            const XpSharedPtr<BcThumbnailItem> candidate = browser->GetItem(i).lock();
            if (candidate && std::string(candidate->GetDisplayName().GetBuffer()) == c.name) item = candidate;
        }
        ASSERT_TRUE(item);
        XpStringT<char> size, model;
        ASSERT_TRUE(item->GetProperty(bcPropertyKey::kImageSize, &size));
        EXPECT_STREQ(size.GetBuffer(), c.size);
        // The camera's facts come from the file, as a ".jpg" file's do.
        if (fs::path(c.name).extension() != ".jpg") {
            EXPECT_TRUE(item->GetProperty(bcPropertyKey::kModelName, &model) && !model.IsEmpty());
        }
        EXPECT_EQ(tavrin::browsertest::Sqlite(database, "SELECT ImageSize FROM ImageInfo WHERE RecordID=" +
                                                            std::to_string(item->GetListIndex() + 1) + ";"),
                  std::string(c.size) + "\n");
    }

    browser->SetVisibleRange({0, int32_t(std::size(cases)) - 1});
    browser->RestartThumbnailLoading();
    grid.WaitUntil([&] { return grid.Loaded().size() >= std::size(cases); });
    for (int32_t i = 0; i < int32_t(std::size(cases)); ++i) {
        const XpSharedPtr<BcThumbnailItem> item = browser->GetItem(i).lock();
        ASSERT_TRUE(item);
        EXPECT_FALSE(item->IsUnreadable()) << item->GetDisplayName().GetBuffer();
        EXPECT_TRUE(item->GetThumbnailPixmap()) << item->GetDisplayName().GetBuffer();
    }
}

TEST_F(BrowserHeadlessTest, ARotatedFileShowsItsNewFacts)
{
    const std::string folder = Home() + "/Pictures/Turn";
    tavrin::browsertest::MakeJpegFolder(folder, 3);
    Visit(folder, 3);
    browser->SetCurrentItem(browser->GetItem(0).lock());
    const XpSharedPtr<BcThumbnailItem> item = browser->GetItem(0).lock();
    XpStringT<char> before;
    ASSERT_TRUE(item->GetProperty(bcPropertyKey::kDateModified, &before));
    ASSERT_TRUE(browser->RotateSelectedItems(3));
    // The rotation runs on the browser's worker; its end is announced after
    // it let go of the browser.
    grid.WaitUntil([&] { return !browser->IsRotating(); });
    XpStringT<char> after;
    ASSERT_TRUE(item->GetProperty(bcPropertyKey::kDateModified, &after));
    EXPECT_NE(std::string(after.GetBuffer()), std::string(before.GetBuffer())) << "the rotation stamped the date";
    const std::string database = BfDBManager::MakeDatabasePath(folder.c_str()).GetBuffer();
    const std::string row = tavrin::browsertest::Sqlite(
        database, "SELECT ModificationTime FROM ImageInfo WHERE RecordID=" + std::to_string(item->GetListIndex() + 1) + ";");
    EXPECT_EQ(row, std::string(after.GetBuffer()) + "\n");
}

// Quitting while the pictures turn: the browser stops the rotation after
// the file it is on and waits for it; each picture is either turned or as
// it was, and no temporary file is left beside them.
TEST_F(BrowserHeadlessTest, QuittingWhileRotatingLeavesEachPictureTurnedOrAsItWas)
{
    const std::string folder = Home() + "/Pictures/Quit";
    const std::vector<std::string> paths = tavrin::browsertest::MakeJpegFolder(folder, 12);
    std::vector<int> before;
    for (const std::string& path : paths) {
        XpImagePropertyReader reader;
        ASSERT_TRUE(reader.Open(path.c_str()));
        before.push_back(reader.GetOrientation());
    }
    Visit(folder, paths.size());
    browser->SelectAll();
    ASSERT_TRUE(browser->RotateSelectedItems(3));
    browser->SetCallbacks(nullptr, nullptr, nullptr);
    browser.reset();
    // A quarter turn right; a JPEG without an entry stands as 1.
    const auto turned = [](int orientation) {
        switch (orientation) {
        case 6: return 3;
        case 3: return 8;
        case 8: return 1;
        default: return 6;
        }
    };
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        XpImagePropertyReader reader;
        ASSERT_TRUE(reader.Open(paths[i].c_str()));
        const int now = reader.GetOrientation();
        EXPECT_TRUE(now == before[i] || now == turned(before[i])) << before[i] << " became " << now;
    }
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

}  // namespace
