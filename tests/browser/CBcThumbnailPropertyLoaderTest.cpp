/*
 * Checks how the property loader fills thumbnail items with camera facts, ratings and labels, and
 * which notifications it posts on the way. The fixture installs a fake folder database and a label
 * store that is either fake or the program's own, then lets the loader work on real picture files
 * in a folder under Home(). A pass runs asynchronously, so the tests read items and fakes only
 * after the awaited notifications have arrived. The loader, its name lists, the folder file list
 * and the real label store are reached through static calls and outlive a single call, so tests
 * clear them where it matters.
 */
#include "browser/loaders/CBcThumbnailPropertyLoader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "browser/database/BcFolderFileList.h"
#include "browser/items/BcThumbnailItem.h"
#include "browser/labels/BcLabelStore.h"
#include "browser/notify/BcBrowserNotifications.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "tests/browser/FolderTestSupport.h"
#include "tests/support/ExifFixture.h"
#include "tests/support/JpegFixtureWriter.h"

namespace {

using tavrin::browsertest::ApplicationFixture;
using tavrin::browsertest::Arrival;

// Rows are keyed by the item's list index, not by its path. What the loader stores goes into a
// separate map and is not handed back by LoadItemProperties; a test that wants a second visit to
// find it must copy it into rows first.
class FakeDatabase : public IBcFolderDatabase {
public:
    bool SetFolder(const XpStringT<char>&) override { return true; }
    std::vector<XpStringT<char>> GetFolderFileList() override { return {}; }
    bool LoadItemProperties(BcThumbnailItem* item) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = rows.find(item->GetListIndex());
        // A missing row is what sends the loader to the picture file, after which it stores the
        // facts it found.
        if (found == rows.end()) return false;
        item->SetProperties(found->second);
        return true;
    }
    bool StoreItemProperties(int32_t index, const BcPropertyMap& properties, const XpStringT<char>&) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        stored[index] = properties;
        ++stores;
        return true;
    }
    // Returns a copy made under the lock, so the caller can go through it while the loader goes on
    // storing.
    std::map<int32_t, BcPropertyMap> Stored()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return stored;
    }

    std::map<int32_t, BcPropertyMap> rows;  // complete rows, set before a pass
    int stores = 0;

private:
    std::mutex m_lock;
    std::map<int32_t, BcPropertyMap> stored;
};

// Only Open, Prune and Get matter here: the first two record their folder, and Get answers from
// entries. The setters accept their values and drop them, so a rating set through this fake can't
// be read back.
class FakeLabels : public IBcLabelStore {
public:
    int32_t Open(const XpStringT<char>& folder) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        opened.emplace_back(folder.GetBuffer());
        return 0;
    }
    void Flush() override {}
    int32_t Set(const XpStringT<char>&, uint8_t, uint8_t, bool, uint8_t, const BcPictureSeen&) override { return 0; }
    void SetAndFlush(const XpStringT<char>&, uint8_t, uint8_t, bool, uint8_t, const BcPictureSeen&) override {}
    int32_t SetMany(const std::vector<bcRateLabelEntry>&) override { return 0; }
    int32_t Get(const XpStringT<char>& name, uint8_t* rating, uint8_t* label) override
    {
        // Two failures are kept apart. 0x8402 means there is no label data at all and leaves the
        // outputs untouched; 0x8502 below means only that this name has no entry, and gives rating
        // and label 0. The loader ends its pass on the first and carries on after the second.
        if (closed || (needsOpen && opened.empty())) return 0x8402;
        const auto found = entries.find(name.GetBuffer());
        if (found == entries.end()) {
            *rating = *label = 0;
            return 0x8502;
        }
        *rating = found->second.first;
        *label = found->second.second;
        return 0;
    }
    int32_t Prune(const XpStringT<char>& folder) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        pruned.emplace_back(folder.GetBuffer());
        return 0;
    }

    std::map<std::string, std::pair<uint8_t, uint8_t>> entries;  // name -> rating, label
    bool closed = false;
    // As the real store: no label data until a folder is opened.
    bool needsOpen = false;
    std::vector<std::string> opened, pruned;

private:
    std::mutex m_lock;
};

class Services : public IBcBrowserServices {
public:
    IBcFolderDatabase* GetFolderDatabase() override { return &database; }
    IBcPropertyLoader* GetPropertyLoader() override { return CBcThumbnailPropertyLoader::GetInstance(); }
    // A test that wants the real store sets realLabels before its first pass, or the loader would
    // get the fake one.
    IBcLabelStore* GetLabelStore() override
    {
        return realLabels ? static_cast<IBcLabelStore*>(BcLabelStore::GetInstance()) : &labels;
    }
    void DeleteLabelStore() override
    {
        // The fake is a member of this object and goes with it; only the real store is a singleton
        // that has to be deleted.
        if (realLabels) BcLabelStore::DeleteInstance();
    }
    FakeDatabase database;
    FakeLabels labels;
    bool realLabels = false;  // the program's own store
};

class CBcThumbnailPropertyLoaderTest : public ApplicationFixture {
protected:
    void SetUp() override
    {
        ApplicationFixture::SetUp();
        BcSetBrowserServices(&services);
        folder = Home() + "/photos";
        std::filesystem::create_directories(folder);
    }
    void TearDown() override
    {
        // The loader goes first, while the services it works with are still installed; the rest is
        // undone in the reverse order of SetUp.
        CBcThumbnailPropertyLoader::DeleteInstance();
        BcSetBrowserServices(nullptr);
        ApplicationFixture::TearDown();
    }

    std::string Put(const std::string& name, const std::string& sample)
    {
        const std::string path = folder + "/" + name;
        // copy_file throws if the target exists, so each name can be used once per test.
        std::filesystem::copy_file(std::string(TAVRIN_SOURCE_DIR) + "/tests/data/imageio/" + sample, path);
        return path;
    }
    XpSharedPtr<BcThumbnailItem> Item(const std::string& path, int32_t index)
    {
        // The index doubles as the key of the item's row in the fake database, so items of one
        // pass need different ones.
        XpSharedPtr<BcThumbnailItem> item(new BcThumbnailItem(nullptr, nullptr, index));
        item->SetPath(path.c_str());
        item->SetListIndex(index);
        return item;
    }
    // Runs one pass over the items and waits until everything it posted has
    // been delivered. The pass's end (20074) travels on the synchronous
    // delivery thread, but its start (20078) on the asynchronous one, so the
    // end arriving says nothing about the start: a marker posted after the
    // end follows the start through the asynchronous queue.
    void Pass(const BcItemList& items)
    {
        // Counted before the start, because the pass may end before the wait begins. A test's
        // second pass finds one end already recorded and so waits for two.
        const size_t ends = recorder.Of(bfNotificationPropertiesLoaded).size();
        CBcThumbnailPropertyLoader::GetInstance()->Start(items);
        recorder.WaitFor(bfNotificationPropertiesLoaded, ends + 1);
        const size_t markers = recorder.Of(kAsyncMarker).size();
        BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
            XpSharedPtr<BfDocumentObject>(), kAsyncMarker, XpSharedPtr<BfObject>(), false, true)));
        recorder.WaitFor(kAsyncMarker, markers + 1);
    }
    // An internal code nothing else posts.
    static constexpr int32_t kAsyncMarker = 20077;
    static std::string Fact(const XpSharedPtr<BcThumbnailItem>& item, const char* key)
    {
        XpStringT<char> value;
        return item->GetProperty(key, &value) ? value.GetBuffer() : "<none>";
    }
    static std::vector<std::string> Texts(const std::vector<XpStringT<char>>& list)
    {
        std::vector<std::string> out;
        for (const XpStringT<char>& text : list) out.emplace_back(text.GetBuffer());
        return out;
    }

    Services services;
    std::string folder;
};

TEST_F(CBcThumbnailPropertyLoaderTest, AnEmptyFolderReportsItsEndOnly)
{
    Pass({});
    std::vector<int32_t> codes;
    for (int32_t code : {bfNotificationPropertyLoaderStarts, bfNotificationAllPropertiesLoaded,
                         bfNotificationItemPropertiesLoaded, bfNotificationPropertiesLoaded})
        codes.push_back(int32_t(recorder.Of(code).size()));
    // In the order of the loop above: no start, one report that all are loaded, no item report,
    // and one end. The end comes even for an empty list, and Pass() depends on that.
    EXPECT_EQ(codes, (std::vector<int32_t>{0, 1, 0, 1}));
}

// A folder browsed while it has no pictures (a card just put in, a folder
// made again): those that arrive later get their facts.
TEST_F(CBcThumbnailPropertyLoaderTest, PicturesArrivingInAFolderThatHadNoneGetTheirFacts)
{
    // Until Open has been called the fake answers 0x8402, which would leave the new picture
    // without facts. The test therefore passes only if the loader has opened the folder although
    // its first pass had no items.
    services.labels.needsOpen = true;
    BcFolderFileList::Set(folder.c_str(), {}, true);
    Pass({});
    BcItemList arrived = {Item(Put("a.jpg", "Canon_40D.jpg"), 0)};
    const size_t reports = recorder.Of(bfNotificationItemPropertiesLoaded).size();
    CBcThumbnailPropertyLoader::GetInstance()->Add(arrived, false);
    recorder.WaitFor(bfNotificationItemPropertiesLoaded, reports + 1);
    BcFolderFileList::Clear();
    EXPECT_EQ(Fact(arrived[0], bcPropertyKey::kModelName), "Canon EOS 40D");
}

// The four items cover the cases side by side: two camera pictures with label entries, a generated
// JPEG without camera facts or an entry, and a path with no file behind it.
TEST_F(CBcThumbnailPropertyLoaderTest, FactsComeFromTheFileOnceAndFromTheDatabaseAfterwards)
{
    const std::string canon = Put("a.jpg", "Canon_40D.jpg");
    const std::string kodak = Put("b.jpg", "Kodak_CX7530.jpg");
    const std::string plain = folder + "/c.jpg";
    vexo_quenor::fixture::JpegFixtureRecipe recipe;
    const std::vector<uint8_t> bytes = vexo_quenor::fixture::EncodeJpeg(recipe);
    imageio_fixture::WriteFileBytes(plain, bytes);
    const std::string gone = folder + "/gone.jpg";
    // Entries are found by bare file name, without the folder, and hold the rating first and then
    // the label.
    services.labels.entries["a.jpg"] = {2, 8};
    services.labels.entries["b.jpg"] = {5, 3};

    BcItemList items = {Item(canon, 0), Item(kodak, 1), Item(plain, 2), Item(gone, 3)};
    Pass(items);
    EXPECT_EQ(items[0]->GetFileSize(), int64_t(std::filesystem::file_size(canon)));
    EXPECT_EQ(items[2]->GetFileSize(), int64_t(bytes.size()));
    EXPECT_EQ(items[3]->GetFileSize(), -1) << "a missing file is still visited";
    EXPECT_EQ(items[0]->GetStoredRating(), 2);
    EXPECT_EQ(items[0]->GetLabelBits(), 8);
    EXPECT_EQ(items[1]->GetStoredRating(), 5);
    EXPECT_EQ(items[1]->GetLabelBits(), 3);
    EXPECT_EQ(items[2]->GetStoredRating(), 0);
    EXPECT_EQ(Fact(items[0], bcPropertyKey::kModelName), "Canon EOS 40D");
    EXPECT_EQ(Fact(items[0], bcPropertyKey::kFileName), "a.jpg");
    EXPECT_EQ(Fact(items[1], bcPropertyKey::kModelName), "KODAK CX7530 ZOOM DIGITAL CAMERA");
    EXPECT_NE(Fact(items[0], bcPropertyKey::kDateTaken).find("2008:05:30"), std::string::npos);
    // A fact the file does not have stays empty; it is not made up.
    EXPECT_EQ(Fact(items[2], bcPropertyKey::kDateTaken), "");
    EXPECT_EQ(Fact(items[2], bcPropertyKey::kLensName), "");
    // Eleven is the full set: model and lens name plus the nine keys that the row helper of
    // ModelAndLensListsHoldEachNameOnce fills in.
    EXPECT_EQ(items[0]->GetProperties().size(), 11u);
    EXPECT_EQ(items[0]->GetDateTakenTime().GetYear(), 2008);

    const std::map<int32_t, BcPropertyMap> stored = services.database.Stored();
    // The missing file gets a row too, so there are four rows for three files.
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored.at(1).at(bcPropertyKey::kModelName), "KODAK CX7530 ZOOM DIGITAL CAMERA");
    EXPECT_EQ(Texts(CBcThumbnailPropertyLoader::GetModelNames()),
              (std::vector<std::string>{"Canon EOS 40D", "KODAK CX7530 ZOOM DIGITAL CAMERA"}));
    EXPECT_TRUE(CBcThumbnailPropertyLoader::GetLensNames().empty()) << "an empty lens name is never listed";

    // 23001 with 0 first, then each item in order.
    const std::vector<Arrival> reports = recorder.Of(bfNotificationItemPropertiesLoaded);
    // One opening report plus four items makes five.
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(recorder.Of(bfNotificationPropertyLoaderStarts).size(), 1u);
    // The folder is opened and pruned once for the whole pass, not once per item.
    EXPECT_EQ(services.labels.opened, (std::vector<std::string>{folder}));
    EXPECT_EQ(services.labels.pruned, (std::vector<std::string>{folder}));

    // A second visit with complete rows reads no file.
    services.database.rows = stored;
    const int stores = services.database.stores;
    BcItemList again = {Item(canon, 0), Item(kodak, 1)};
    Pass(again);
    EXPECT_EQ(services.database.stores, stores);
    EXPECT_EQ(Fact(again[1], bcPropertyKey::kModelName), "KODAK CX7530 ZOOM DIGITAL CAMERA");
}

TEST_F(CBcThumbnailPropertyLoaderTest, ARatingInTheFileWinsOverTheLabelStore)
{
    imageio_fixture::ExifRecipe exif;
    exif.rating = 4;
    // An Exif segment in a JPEG is an APP1 segment, marker 0xE1, whose data starts with "Exif" and
    // two zero bytes, followed by the TIFF structure.
    std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
    const std::vector<uint8_t> tiff = imageio_fixture::BuildExifTiff(exif);
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    vexo_quenor::fixture::JpegFixtureRecipe recipe;
    recipe.segments.push_back({0xE1, app1});
    const std::string rated = folder + "/rated.jpg";
    imageio_fixture::WriteFileBytes(rated, vexo_quenor::fixture::EncodeJpeg(recipe));
    // Both values differ from those expected of the file, so the result shows the source of each:
    // rating 4 from the file over 1 here, label 2 from here.
    services.labels.entries["rated.jpg"] = {1, 2};

    BcItemList items = {Item(rated, 0)};
    Pass(items);
    EXPECT_EQ(items[0]->GetStoredRating(), 4);
    EXPECT_EQ(items[0]->GetLabelBits(), 2) << "labels live only in the store";
}

// A picture another copy of the program moves into the folder shown comes
// with its entry, written into the label file after the folder was read:
// it shows that entry.
TEST_F(CBcThumbnailPropertyLoaderTest, APictureArrivingShowsTheEntryItCameWith)
{
    services.realLabels = true;
    const std::vector<uint8_t> plain = vexo_quenor::fixture::EncodeJpeg(vexo_quenor::fixture::JpegFixtureRecipe());
    const std::string a = folder + "/a.jpg";
    imageio_fixture::WriteFileBytes(a, plain);
    tavrin::browsertest::AnotherCopySets(folder, "a.jpg", 2, 1);
    BcFolderFileList::Set(folder.c_str(), {a.c_str()}, true);
    BcItemList items = {Item(a, 0)};
    Pass(items);
    EXPECT_EQ(items[0]->GetStoredRating(), 2);

    // The other copy writes the entry ahead of the file.
    tavrin::browsertest::AnotherCopySets(folder, "b.jpg", 4, 4);
    const std::string b = folder + "/b.jpg";
    imageio_fixture::WriteFileBytes(b, plain);
    BcItemList arrived = {Item(b, 1)};
    const size_t reports = recorder.Of(bfNotificationItemPropertiesLoaded).size();
    CBcThumbnailPropertyLoader::GetInstance()->Add(arrived, false);
    recorder.WaitFor(bfNotificationItemPropertiesLoaded, reports + 1);
    EXPECT_EQ(arrived[0]->GetStoredRating(), 4);
    // The colour is written as 4 in the label file but held as label bits 8 in the item.
    EXPECT_EQ(arrived[0]->GetLabelBits(), 8) << "red";
    // The loader is deleted before the store it reads from. The real store and the file list are
    // shared by the whole process, so they must not carry this folder into the next test.
    CBcThumbnailPropertyLoader::DeleteInstance();
    BcFolderFileList::Clear();
    BcLabelStore::DeleteInstance();
}

// A picture another program took out and put back: its entry waited for its
// file, and the reader of the arrival shows it, though the settling that
// returns it had not run yet when the picture came back (the label file was
// busy with another write at the follow's try).
TEST_F(CBcThumbnailPropertyLoaderTest, APictureBackFromElsewhereShowsTheEntryThatWaitedForIt)
{
    services.realLabels = true;
    const std::vector<uint8_t> plain = vexo_quenor::fixture::EncodeJpeg(vexo_quenor::fixture::JpegFixtureRecipe());
    const std::string a = folder + "/a.jpg";
    imageio_fixture::WriteFileBytes(a, plain);
    BcFolderFileList::Set(folder.c_str(), {a.c_str()}, true);
    BcLabelStore* store = BcLabelStore::GetInstance();
    (void)store->Open(folder.c_str());  // no label file yet
    // Taken while the file is still in place. It ties the entry to this very file, and the store
    // is given it again when the picture leaves.
    const BcFileStamp stamp = BcStampOfFile(a.c_str());
    store->SetAndFlush("a.jpg", 3, 2, false, BcLabelStore::kFieldRating | 0x0F, stamp);
    BcItemList items = {Item(a, 0)};
    Pass(items);
    ASSERT_EQ(items[0]->GetStoredRating(), 3);

    const std::string elsewhere = Home() + "/elsewhere.jpg";
    // A rename within one file system keeps the file's identity, size and modification time, so
    // the picture that comes back below still matches its stamp.
    std::filesystem::rename(a, elsewhere);
    store->PicturesLeft({a.c_str()}, {}, {stamp});
    // Settles at once instead of waiting for the store's own turn, so that the entry has surely
    // been set aside before the lookup below.
    store->SettleNow(folder.c_str());
    uint8_t rating = 9, label = 9;
    EXPECT_NE(store->Get("a.jpg", &rating, &label), 0) << "waits for its file";

    std::filesystem::rename(elsewhere, a);
    // No SettleNow here, unlike above: the store is told of the change, but the entry may still be
    // waiting when the loader asks for it.
    store->PicturesChanged(folder.c_str());
    // A fresh item without facts, so the rating expected below can't be left over from the first
    // one.
    BcItemList arrived = {Item(a, 1)};
    const size_t reports = recorder.Of(bfNotificationItemPropertiesLoaded).size();
    CBcThumbnailPropertyLoader::GetInstance()->Add(arrived, false);
    recorder.WaitFor(bfNotificationItemPropertiesLoaded, reports + 1);
    EXPECT_EQ(arrived[0]->GetStoredRating(), 3);
    EXPECT_EQ(arrived[0]->GetLabelBits(), 2);
    CBcThumbnailPropertyLoader::DeleteInstance();
    BcFolderFileList::Clear();
    BcLabelStore::DeleteInstance();
}

// With the store closed each Get answers 0x8402. The pass gives up without filling either item,
// yet still posts its end, so nobody waiting for it hangs.
TEST_F(CBcThumbnailPropertyLoaderTest, WithoutLabelDataThePassEnds)
{
    services.labels.closed = true;
    BcItemList items = {Item(Put("a.jpg", "Canon_40D.jpg"), 0), Item(Put("b.jpg", "Kodak_CX7530.jpg"), 1)};
    Pass(items);
    EXPECT_FALSE(items[0]->HasProperties());
    EXPECT_FALSE(items[1]->HasProperties());
    EXPECT_EQ(recorder.Of(bfNotificationItemPropertiesLoaded).size(), 1u) << "only the start's 0";
    EXPECT_EQ(recorder.Of(bfNotificationPropertiesLoaded).size(), 1u);
}

TEST_F(CBcThumbnailPropertyLoaderTest, ModelAndLensListsHoldEachNameOnce)
{
    // Builds a complete row. A row counts as usable without reading the file only if the facts are
    // all there, and the paths used below have no files behind them.
    auto row = [](const char* model, const char* lens) {
        BcPropertyMap facts;
        for (const char* key : {bcPropertyKey::kFileName, bcPropertyKey::kFileType, bcPropertyKey::kImageSize,
                                bcPropertyKey::kDateTaken, bcPropertyKey::kDateModified,
                                bcPropertyKey::kShutterSpeed, bcPropertyKey::kAperture,
                                bcPropertyKey::kExposureBias, bcPropertyKey::kIsoSpeedRating})
            facts[key] = "x";
        facts[bcPropertyKey::kModelName] = model;
        facts[bcPropertyKey::kLensName] = lens;
        return facts;
    };
    // M1 and "50 mm" each come twice and one lens name is empty, so three rows must give two
    // models and a single lens.
    services.database.rows = {{0, row("M1", "50 mm")}, {1, row("M2", "50 mm")}, {2, row("M1", "")}};
    BcItemList items = {Item(folder + "/a.jpg", 0), Item(folder + "/b.jpg", 1), Item(folder + "/c.jpg", 2)};
    Pass(items);
    EXPECT_EQ(Texts(CBcThumbnailPropertyLoader::GetModelNames()), (std::vector<std::string>{"M1", "M2"}));
    EXPECT_EQ(Texts(CBcThumbnailPropertyLoader::GetLensNames()), (std::vector<std::string>{"50 mm"}));
    // Nothing stored means that no row was taken as incomplete and read again from its file.
    EXPECT_EQ(services.database.stores, 0);
    CBcThumbnailPropertyLoader::ClearNameLists();
    EXPECT_TRUE(CBcThumbnailPropertyLoader::GetModelNames().empty());
}

TEST_F(CBcThumbnailPropertyLoaderTest, LoadItemNowReadsTheFileAgain)
{
    const std::string path = Put("a.jpg", "Canon_40D.jpg");
    XpSharedPtr<BcThumbnailItem> item = Item(path, 7);
    // The item already has facts, so the test also shows that LoadItemNow replaces them instead of
    // being content with what is there.
    item->SetProperties({{bcPropertyKey::kModelName, "stale"}});
    CBcThumbnailPropertyLoader::ClearNameLists();  // an earlier pass's names
    CBcThumbnailPropertyLoader::GetInstance()->LoadItemNow(item);
    // Checked without any wait: LoadItemNow does its work before it returns, unlike Start and Add.
    EXPECT_EQ(Fact(item, bcPropertyKey::kModelName), "Canon EOS 40D");
    EXPECT_EQ(services.database.Stored().count(7), 1u);
    EXPECT_TRUE(CBcThumbnailPropertyLoader::GetModelNames().empty()) << "a single item adds no names";

    // Renamed away by another program meanwhile: the facts stay with the
    // stamp they were read at, by which the folder's follower knows the file
    // under its new name.
    const BcFileStamp read = item->GetReadStamp();
    ASSERT_TRUE(read.IsKnown());
    std::filesystem::rename(path, folder + "/renamed.jpg");
    // The path leads nowhere now. The call must leave facts and stamp as they were, whereas a pass
    // gives a missing file a row of its own.
    CBcThumbnailPropertyLoader::GetInstance()->LoadItemNow(item);
    EXPECT_EQ(item->GetReadStamp(), read);
    EXPECT_EQ(Fact(item, bcPropertyKey::kModelName), "Canon EOS 40D");
    // The same file (a rename changes only its change time), which the follower pairs by.
    EXPECT_TRUE(read.SameFile(BcStampOfFile((folder + "/renamed.jpg").c_str())));

    item->SetRemoved(true);
    item->SetProperties({{bcPropertyKey::kModelName, "kept"}});
    CBcThumbnailPropertyLoader::GetInstance()->LoadItemNow(item);
    EXPECT_EQ(Fact(item, bcPropertyKey::kModelName), "kept");
}

TEST_F(CBcThumbnailPropertyLoaderTest, FileTimes)
{
    XpDateTime created, modified;
    // An empty path and a missing file have different codes, 0x8102 and 0x8105; success is 0.
    EXPECT_EQ(CBcThumbnailPropertyLoader::GetFileTimes("", &created, &modified, nullptr), 0x8102);
    EXPECT_FALSE(modified.IsValid());
    EXPECT_EQ(CBcThumbnailPropertyLoader::GetFileTimes((folder + "/none.jpg").c_str(), &created, &modified, nullptr),
              0x8105);
    const std::string path = Put("a.jpg", "Canon_40D.jpg");
    // 1600000000 seconds after 1970 falls in September 2020, far enough from New Year that the
    // time zone can't change the year.
    tavrin::browsertest::SetModificationTime(path, 1600000000);
    EXPECT_EQ(CBcThumbnailPropertyLoader::GetFileTimes(path.c_str(), &created, &modified, nullptr), 0);
    EXPECT_EQ(modified.GetYear(), 2020);
}

// A browser is there: it hears the pass begin and end through its plug.
class PassWithBrowser : public CBcThumbnailPropertyLoaderTest {
protected:
    // Called through a plain function pointer, so the test object comes in as the context. The
    // lock is needed because notifications may be delivered on another thread than the test's.
    static bool Post(XpSharedPtr<BfNotification>* notification, void* context)
    {
        auto* self = static_cast<PassWithBrowser*>(context);
        std::lock_guard<std::mutex> lock(self->lock);
        self->plugCodes.push_back((*notification)->GetCode());
        return true;
    }
    static void Update(void*) {}
    std::mutex lock;
    std::vector<int32_t> plugCodes;
};

TEST_F(PassWithBrowser, TheBrowserHearsBeginAndEnd)
{
    {
        CBcThumbnailBrowser browser;
        browser.SetCallbacks(&Post, &Update, this);
        Pass({});
        // Unplugged before the browser is destroyed, so that its end adds no codes to the list
        // read below.
        browser.SetCallbacks(nullptr, nullptr, nullptr);
    }
    std::lock_guard<std::mutex> guard(lock);
    std::vector<int32_t> seen;
    // Other codes may come through the plug as well. Only these two are kept, in order of arrival,
    // so the comparison checks both that each came once and that the beginning came first.
    for (int32_t code : plugCodes)
        if (code == bfNotificationPropertyLoaderFolder || code == bfNotificationPropertyLoaderFinished)
            seen.push_back(code);
    EXPECT_EQ(seen, (std::vector<int32_t>{bfNotificationPropertyLoaderFolder, bfNotificationPropertyLoaderFinished}));
}

}  // namespace
