#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "browser/database/BcFolderFileList.h"
#include "browser/core/BcFileStamp.h"
#include "browser/labels/BcLabelFile.h"
#include "browser/labels/BcLabelPairing.h"
#include "browser/labels/BcLabelStore.h"
#include "output/xmp/BfXmpWriter.h"
#include "browser/notify/BcBrowserNotifications.h"
#include "framework/strings/BfMessages.h"
#include "tests/browser/FolderTestSupport.h"
#include "tests/support/ReadOnlyPath.h"
#include "tests/support/TiffPictureWriter.h"

namespace {

using namespace tavrin::browsertest;

// The label file as Python's plistlib reads it, as sorted JSON.
// The label file as another program reads it. Each entry records the file
// its picture was seen with ("Seen"): where that picture is in the folder, the
// record must be its file as it is now (a line says so when it is not); the
// record itself is left out of the text, which is the file's values.
std::string ReadWithPlistlib(const std::string& path)
{
    return RunCommand("python3 -c 'import json, os, plistlib, sys\n"
                      "d = plistlib.load(open(sys.argv[1], \"rb\"))\n"
                      "for k, v in d.items():\n"
                      "  if isinstance(v, dict) and \"Seen\" in v:\n"
                      "    s = v.pop(\"Seen\"); f = os.path.join(os.path.dirname(sys.argv[1]), k)\n"
                      "    if os.path.isfile(f):\n"
                      "      t = os.stat(f)\n"
                      "      if [int(n) for n in s.split(\" \")[:4]] != "
                      "[t.st_dev, t.st_ino, t.st_size, t.st_mtime_ns]: print(\"seen another file: \" + k)\n"
                      "print(json.dumps(d, sort_keys=True))' " +
                      ShellQuote(path) + " 2>&1");
}

ino_t Inode(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class BcLabelStoreTest : public ApplicationFixture {
protected:
    void SetUp() override
    {
        ApplicationFixture::SetUp();
        if (!HaveTool("python3"))
            GTEST_SKIP() << "python3 is not installed";
        folder = Home() + "/pictures";
        std::filesystem::create_directories(folder);
        file = folder + "/TAVLabelInfo.xml";
        // A rating is written only for a picture in the folder.
        Pictures({"a.jpg", "b.jpg", "c.jpg"});
        store = BcLabelStore::GetInstance();
    }
    void Pictures(const std::vector<std::string>& names) const
    {
        for (const std::string& name : names) WriteFile(folder + "/" + name, "picture " + name);
    }
    void TearDown() override
    {
        BcLabelStore::DeleteInstance();
        BcFolderFileList::Clear();
        ApplicationFixture::TearDown();
    }

    // A fresh start: a.jpg rated 5 with the label `label` in the label file,
    // then rated 3, not written yet; no picture under the name `away`.
    void RatedAgainBeforeAWrite(uint8_t label, const std::string& away)
    {
        Pictures({"a.jpg"});
        std::filesystem::remove(folder + "/" + away);
        std::filesystem::remove(file);
        store->ForgetUnsavedForTesting();
        recorder.Clear();
        store->Open(folder.c_str());
        store->Set("a.jpg", 5, label, false);
        store->Flush();
        store->Set("a.jpg", 3, 0, false, bcLabelFields::kRating);
    }

    // How many 20071 messages the user was given: a notification posted after
    // them on the same queue marks the end of what is already on its way.
    int32_t marksPosted = 1000;
    size_t MessagesTold()
    {
        // A mark of its own: one posted by an earlier call may still be on its way.
        const int32_t mark = ++marksPosted;
        BcPostRateLabelNotification(bfNotificationRatingSet, mark, 0);
        recorder.WaitUntil([mark](const Arrival& a) { return a.code == bfNotificationRatingSet && a.value == mark; });
        return recorder.Of(bfNotificationFileStateMessage).size();
    }

    std::string folder;
    std::string file;
    BcLabelStore* store = nullptr;
};

TEST_F(BcLabelStoreTest, RatingsAndLabelsRoundTripThroughTheFile)
{
    EXPECT_EQ(store->Get("a.jpg", nullptr, nullptr), BcLabelStore::kStatusNoDictionary);
    EXPECT_EQ(store->Open(folder.c_str()), BcLabelStore::kStatusNoFile);
    const struct {
        const char* name;
        uint8_t rating;
        uint8_t label;  // in memory: red 8, yellow 4, green 2, blue 1
        int stored;     // in the file: yellow 8, red 4, green 2, blue 1
    } cases[] = {{"red.jpg", 3, 8, 4},   {"yellow.JPG", 0, 4, 8}, {"both.tif", 5, 12, 12},
                 {"a:b c.kpx", 1, 3, 3}, {"plain.jpg", 2, 0, 0},  {"all.jpg", 4, 15, 15}};
    std::string json = "{";
    std::vector<std::string> sorted;
    for (const auto& c : cases) {
        Pictures({c.name});
        EXPECT_EQ(store->Set(c.name, c.rating, c.label, false), 0) << c.name;
        std::string entry = "\"";
        entry.append(c.name).append("\": {\"Color\": ").append(std::to_string(c.stored));
        entry.append(", \"Rate\": ").append(std::to_string(c.rating)).append("}");
        sorted.push_back(entry);
    }
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i)
        json += (i ? ", " : "") + sorted[i];
    json += "}\n";
    EXPECT_TRUE(store->HasUnsavedChanges());
    store->Flush();
    EXPECT_FALSE(store->HasUnsavedChanges());
    EXPECT_EQ(ReadWithPlistlib(file), json);

    // Another program's file, and a fresh start of the store.
    RunCommand("python3 -c 'import plistlib, sys; d = plistlib.load(open(sys.argv[1], \"rb\")); "
        "d[\"other.jpg\"] = {\"Rate\": 2, \"Color\": 8}; d[\"odd.jpg\"] = {\"Rate\": \"x\"}; d[\"none.jpg\"] = {}; "
        "plistlib.dump(d, open(sys.argv[1], \"wb\"))' " +
        ShellQuote(file));
    BcLabelStore::DeleteInstance();
    store = BcLabelStore::GetInstance();
    EXPECT_EQ(store->Open(folder.c_str()), 0);
    for (const auto& c : cases) {
        uint8_t rating = 9, label = 9;
        EXPECT_EQ(store->Get(c.name, &rating, &label), 0) << c.name;
        EXPECT_EQ(rating, c.rating) << c.name;
        EXPECT_EQ(label, c.label) << c.name;
    }
    uint8_t rating = 9, label = 9;
    EXPECT_EQ(store->Get("other.jpg", &rating, &label), 0);
    EXPECT_EQ(label, 4);  // stored yellow
    EXPECT_EQ(store->Get("odd.jpg", &rating, &label), BcLabelStore::kStatusNoEntry);
    EXPECT_EQ(rating, 0);
    EXPECT_EQ(store->Get("none.jpg", &rating, &label), BcLabelStore::kStatusNoEntry);
    EXPECT_EQ(store->Get("missing.jpg", &rating, &label), BcLabelStore::kStatusNoEntry);
}

TEST_F(BcLabelStoreTest, OnlyAChangeWritesTheFile)
{
    store->Open(folder.c_str());
    // A file without an entry already reads as unrated and unlabelled.
    EXPECT_EQ(store->Set("a.jpg", 0, 0, false), 0);
    store->Flush();
    EXPECT_FALSE(std::filesystem::exists(file));

    store->SetAndFlush("a.jpg", 3, 0, false);
    ASSERT_TRUE(std::filesystem::exists(file));
    const ino_t written = Inode(file);
    store->SetAndFlush("a.jpg", 3, 0, false);
    EXPECT_EQ(store->SetMany({{"a.jpg", 3, 0, false}, {"b.jpg", 0, 0, false}}), 0);
    // Values the loader takes over without changing anything.
    store->SetAndFlush("c.jpg", 2, 1, true);
    EXPECT_EQ(Inode(file), written) << "the file was written again";

    EXPECT_EQ(store->SetMany({}), BcLabelStore::kStatusEmptyList);
    EXPECT_EQ(store->SetMany({{"a.jpg", 3, 0, false}, {"b.jpg", 1, 2, false}}), 0);
    EXPECT_NE(Inode(file), written);
    // Only what changed is written: the values taken over are not.
    EXPECT_EQ(ReadWithPlistlib(file), "{\"a.jpg\": {\"Color\": 0, \"Rate\": 3}, \"b.jpg\": {\"Color\": 2, \"Rate\": 1}}\n");
}

// A label file that does not load is never written over: the ratings set
// meanwhile are kept, and the user is told once. The folder's next visit,
// still unable to read it after a moment, sets it aside with its bytes,
// says so naming the ratings file and where its bytes are, and the ratings
// set meanwhile go into a fresh file.
TEST_F(BcLabelStoreTest, AnUnreadableFileIsNeverWrittenOverAndAVisitSetsItAside)
{
    const std::string garbage = "<?xml version=\"1.0\"?><plist><dict><key>a.jpg</key><dict>\x01\x02 broken";
    WriteFile(file, garbage);
    EXPECT_NE(store->Open(folder.c_str()), 0);
    store->SetAndFlush("a.jpg", 4, 8, false);
    EXPECT_EQ(store->SetMany({{"b.jpg", 2, 0, false}}), BcLabelStore::kStatusNoFile);
    store->Flush();
    EXPECT_EQ(ReadFile(file), garbage);
    EXPECT_EQ(MessagesTold(), 1u);
    std::vector<Arrival> told = recorder.Of(bfNotificationFileStateMessage);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].text.find(folder), std::string::npos) << told[0].text;
    EXPECT_NE(told[0].text.find("cannot be read"), std::string::npos) << told[0].text;

    // The visit: the ratings set meanwhile are still there.
    BcLabelStore::DeleteInstance();
    store = BcLabelStore::GetInstance();
    BcFolderFileList::Set(folder.c_str(), {(folder + "/a.jpg").c_str(), (folder + "/b.jpg").c_str()}, true);
    store->Prune(folder.c_str());
    store->Open(folder.c_str());
    uint8_t rating = 0, label = 0;
    EXPECT_EQ(store->Get("a.jpg", &rating, &label), 0);
    EXPECT_EQ(rating, 4);
    EXPECT_EQ(label, 8);
    store->Flush();
    EXPECT_FALSE(store->HasUnsavedChanges());
    EXPECT_EQ(ReadWithPlistlib(file),
              "{\"a.jpg\": {\"Color\": 4, \"Rate\": 4}, \"b.jpg\": {\"Color\": 0, \"Rate\": 2}}\n");
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("TAVLabelInfo.xml.damaged-", 0) == 0)
            aside.push_back(entry.path().string());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFile(aside[0]), garbage);
    EXPECT_EQ(MessagesTold(), 2u);
    told = recorder.Of(bfNotificationFileStateMessage);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1].text, BfFormatMessage("Warnings/FileBrowser/LabelFileSetAside", file.c_str(),
                                            aside[0].c_str()).GetBuffer());
}

TEST_F(BcLabelStoreTest, NamesAnotherProgramWroteAsTheyStandKeepTheirEntries)
{
    // Another program wrote a Latin-1 file name raw (not UTF-8) and one
    // with a malformed escape: a name is bytes, so each is the name its text
    // holds. Both pictures show their ratings, and the entries go through a
    // visit, a write and a fresh start, raw bytes in the escaped form.
    WriteFile(folder + "/raw\xE9.jpg", "jpeg");
    WriteFile(folder + "/bad%E.jpg", "jpeg");
    WriteFile(folder + "/a.jpg", "jpeg");
    WriteFile(file,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>a.jpg</key><dict><key>Color</key><integer>4</integer><key>Rate</key><integer>3</integer></dict>"
              "<key escaped=\"percent\">bad%E.jpg</key><dict><key>Rate</key><integer>5</integer></dict>"
              "<key>raw\xE9.jpg</key><dict><key>Color</key><integer>2</integer><key>Rate</key><integer>1</integer></dict>"
              "<key escaped=\"percent\">caf%E9.jpg</key><dict><key>Color</key><integer>0</integer>"
              "<key>Rate</key><integer>2</integer></dict>"
              "</dict></plist>\n");
    BcFolderFileList::Set(folder.c_str(),
                          {(folder + "/a.jpg").c_str(), (folder + "/bad%E.jpg").c_str(),
                           (folder + "/raw\xE9.jpg").c_str()},
                          true);
    EXPECT_EQ(store->Prune(folder.c_str()), 0);
    uint8_t rating = 0, label = 0;
    EXPECT_EQ(store->Get("raw\xE9.jpg", &rating, &label), 0);
    EXPECT_EQ(rating, 1);
    EXPECT_EQ(label, 2);
    (void)store->Get("bad%E.jpg", &rating, &label);
    EXPECT_EQ(rating, 5);
    store->SetAndFlush("b.jpg", 1, 0, false);
    // The file that had no picture went at the visit; plistlib reads the
    // escaped form as it stands.
    EXPECT_EQ(ReadWithPlistlib(file),
              "{\"a.jpg\": {\"Color\": 4, \"Rate\": 3}, \"b.jpg\": {\"Color\": 0, \"Rate\": 1}, "
              "\"bad%E.jpg\": {\"Rate\": 5}, \"raw%E9.jpg\": {\"Color\": 2, \"Rate\": 1}}\n");
    BcLabelStore::DeleteInstance();
    store = BcLabelStore::GetInstance();
    ASSERT_EQ(store->Open(folder.c_str()), 0);
    EXPECT_EQ(store->Get("raw\xE9.jpg", &rating, &label), 0);
    EXPECT_EQ(rating, 1);
    EXPECT_EQ(MessagesTold(), 0u);
}

TEST_F(BcLabelStoreTest, AReadOnlyFolderReportsTheFailedWriteAndKeepsTheLabels)
{
    {
        tavrin::fixture::ReadOnlyPath locked(folder);
        if (!locked.Ok())
            GTEST_SKIP() << "cannot make a folder read-only here";
        store->Open(folder.c_str());
        store->SetAndFlush("a.jpg", 5, 2, false);
        EXPECT_TRUE(store->HasUnsavedChanges());
        store->SetAndFlush("b.jpg", 1, 0, false);
        EXPECT_FALSE(std::filesystem::exists(file));

        BcLabelStore::DeleteInstance();
        store = BcLabelStore::GetInstance();
        store->Open(folder.c_str());
        uint8_t rating = 0, label = 0;
        EXPECT_EQ(store->Get("a.jpg", &rating, &label), 0);
        EXPECT_EQ(rating, 5);
        EXPECT_EQ(label, 2);
        store->Flush();
        EXPECT_EQ(MessagesTold(), 1u);
        const std::vector<Arrival> told = recorder.Of(bfNotificationFileStateMessage);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].text.find("could not be saved"), std::string::npos) << told[0].text;
    }
    // Once the folder can be written again, nothing set meanwhile is lost.
    store->Flush();
    EXPECT_FALSE(store->HasUnsavedChanges());
    EXPECT_EQ(ReadWithPlistlib(file),
              "{\"a.jpg\": {\"Color\": 2, \"Rate\": 5}, \"b.jpg\": {\"Color\": 0, \"Rate\": 1}}\n");
}

// A visit settles the entries of pictures that left: each waits, bound to
// its file, and comes back with that file; an entry that never saw a file
// goes. A folder whose label file is left with nothing loses it.
// The file an entry saw, as its "Seen" string: read back whole, or, where
// it does not read whole (another program's hand, an older form), nothing.
TEST(LabelFileSeen, AStampReadsBackWholeOrNotAtAll)
{
    bclabels::SeenFile seen;
    seen.stamp.device = 0xFFFFFFFFFFFFFFF0u;
    seen.stamp.inode = 1835521;
    seen.stamp.size = 8192;
    seen.stamp.modifiedNs = -1500000000;  // before 1970
    // An older version's stamp, one looked at whose file gives no image, and
    // one with its image and its file's status-change time.
    for (const int looked : {0, 1, 2}) {
        seen.looked = looked != 0;
        seen.image = looked == 2 ? XpImageMark{123456789, 0x0123456789ABCDEFu} : XpImageMark();
        seen.stamp.changedNs = looked == 2 ? 1765000000123456789 : 0;
        for (const char* taken : {"", "2008:05:30 15:56:01.25"}) {
            seen.taken = taken;
            XpIniDict* entry = XpIniDict::Create();
            bool failed = false;
            EXPECT_TRUE(bclabels::ApplySeen(entry, seen, &failed));
            EXPECT_FALSE(failed);
            EXPECT_TRUE(bclabels::SeenOf(entry) == seen) << taken << " " << looked;
            if (looked == 2 && *taken != '\0') {
                // The mark is written in its form, which an older version does not read as its own.
                XpStringT<char> text;
                ASSERT_EQ(entry->GetEntry(bclabels::kSeenKey)->GetString(&text), 0);
                EXPECT_STREQ(text.GetBuffer(), "18446744073709551600 1835521 8192 -1500000000 "
                                               "=2:123456789/0123456789abcdef@1765000000123456789 "
                                               "2008:05:30 15:56:01.25");
            }
            EXPECT_FALSE(bclabels::ApplySeen(entry, seen, &failed)) << "the same stamp writes nothing";
            XpIniDict::Delete(entry);
        }
    }
    // What each text reads as: a stamp or none; a tail that is no capture
    // time tells none; an image part that does not read whole is looked at
    // anew.
    const struct {
        const char* text;
        bool known;
        const char* taken;
        bool looked;
        bool image;
    } cases[] = {
        {"2049 77 8192 1765000000123456789", true, "", false, false},
        {"2049 77 0 0 2008:05:30 15:56:01", true, "2008:05:30 15:56:01", false, false},
        {"2049 77 0 0 =- 2008:05:30 15:56:01.5", true, "2008:05:30 15:56:01.5", true, false},
        {"2049 77 0 0 =-@1765000000123456789", true, "", true, false},
        {"2049 77 0 0 =2:4096/00000000000000ff@17 2008:05:30 15:56:01", true, "2008:05:30 15:56:01", true, true},
        // A mark of the form an older version wrote, or of a form to come:
        // read another way, so never compared with this version's.
        {"2049 77 0 0 =4096/00000000000000ff@17 2008:05:30 15:56:01", true, "2008:05:30 15:56:01", false, false},
        {"2049 77 0 0 =3:4096/00000000000000ff@17", true, "", false, false},
        {"2049 77 0 0 =2:4096/ff 2008:05:30 15:56:01", true, "2008:05:30 15:56:01", false, false},
        {"2049 77 0 0 =2:4096/00000000000000zz", true, "", false, false},
        {"2049 77 0 0 =2:4096 2008:05:30 15:56:01", true, "2008:05:30 15:56:01", false, false},
        {"2049 77 0 0 =2:/00000000000000ff", true, "", false, false},
        {"2049 77 0 0 =2/4096/00000000000000ff", true, "", false, false},
        {"2049 77 0 0 =:4096/00000000000000ff", true, "", false, false},
        {"2049 77 0 0 =x", true, "", false, false},
        {"2049 77 0 0 yesterday", true, "", false, false},
        {"2049 77 0 0 2008:05:30 15:56", true, "", false, false},
        {"2049 77 0 0 2008:05:30 15:56:01 and more", true, "", false, false},
        {"2049 77 0 0 2008:05:30 15:56:01.", true, "", false, false},
        {"2049 77 8192", false, "", false, false},
        {"2049 77 x 1765000000123456789", false, "", false, false},
        {"2049 77 -3 1765000000123456789", false, "", false, false},
        {"2049 77 8192 1765000000123456789x", false, "", false, false},
        {"2049  77 8192 1765000000123456789", false, "", false, false},
        {"-1 77 8192 1765000000123456789", false, "", false, false},
        {"", false, "", false, false},
    };
    for (const auto& c : cases) {
        XpIniDict* entry = XpIniDict::Create();
        ASSERT_EQ(entry->AddEntry(bclabels::kSeenKey, kXpIniTypeString, 0), 0);
        ASSERT_EQ(entry->GetEntry(bclabels::kSeenKey)->SetString(c.text), 0);
        const bclabels::SeenFile read = bclabels::SeenOf(entry);
        EXPECT_EQ(read.Known(), c.known) << c.text;
        EXPECT_STREQ(read.taken.GetBuffer(), c.taken) << c.text;
        EXPECT_EQ(read.looked, c.looked) << c.text;
        EXPECT_EQ(read.image.Known(), c.image) << c.text;
        // The status-change time after a mark that is not read tells nothing either.
        if (!c.looked) {
            EXPECT_EQ(read.stamp.changedNs, 0) << c.text;
        }
        XpIniDict::Delete(entry);
    }
    // A dictionary in its place reads as no stamp.
    XpIniDict* entry = XpIniDict::Create();
    ASSERT_EQ(entry->AddEntry(bclabels::kSeenKey, kXpIniTypeDict, 0), 0);
    EXPECT_FALSE(bclabels::SeenOf(entry).Known());
    XpIniDict::Delete(entry);
}

// A label file an older version wrote holds image marks it took another
// way. They are never compared with this version's (every picture would
// seem another): a picture renamed meanwhile keeps its entry as an
// unchanged one does, and each is looked at anew and written in this form.
TEST_F(BcLabelStoreTest, MarksAnOlderVersionWroteAreLookedAtAnew)
{
    namespace fs = std::filesystem;
    const auto path = [&](const std::string& name) { return folder + "/" + name; };
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const int id : {1, 2}) WriteFile(path(std::to_string(id) + ".jpg"), PictureBytes(id));
    BcFolderFileList::Set(folder.c_str(), {path("1.jpg").c_str(), path("2.jpg").c_str()}, true);
    store->Open(folder.c_str());
    store->Set("1.jpg", 5, 2, false);
    store->Set("2.jpg", 3, 0, false);
    store->Flush();
    BcLabelStore::DeleteInstance();
    // The marks as an older version wrote them: its form, its digests.
    const std::regex mark("=(?:[0-9]+:)?([0-9]+)/[0-9a-f]{16}");
    std::string text = ReadFile(file);
    ASSERT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), mark), std::sregex_iterator()), 2) << text;
    WriteFile(file, std::regex_replace(text, mark, "=$1/0123456789abcdef"));
    fs::rename(path("1.jpg"), path("R_0001.jpg"));

    store = BcLabelStore::GetInstance();
    BcFolderFileList::Set(folder.c_str(), {path("R_0001.jpg").c_str(), path("2.jpg").c_str()}, true);
    ASSERT_EQ(store->Prune(folder.c_str()), 0);
    ASSERT_EQ(store->Open(folder.c_str()), 0);
    store->WaitForWrites();
    EXPECT_EQ(ReadLabelFile(folder), (std::map<std::string, LabelEntry>{{"R_0001.jpg", {5, 2}}, {"2.jpg", {3, 0}}}));
    text = ReadFile(file);
    EXPECT_EQ(text.find("0123456789abcdef"), std::string::npos) << text;
}

// Product shots on a white ground, uncompressed TIFFs of one size taken in
// one second, alike at their top, their bottom and the edges of their
// middle rows, their clock corrected and renamed by date while the folder
// was closed (each file written anew under a new name, its file times
// kept): every picture keeps its own entry, told apart by its image.
TEST_F(BcLabelStoreTest, ProductShotsOfOneSizeAndSecondKeepTheirEntriesThroughAClockCorrection)
{
    if (!HaveTool("exiftool"))
        GTEST_SKIP() << "exiftool is not installed";
    namespace fs = std::filesystem;
    fs::remove_all(folder);
    fs::create_directories(folder);
    constexpr uint32_t kWidth = 2000, kHeight = 160;
    const auto signature = [](int id) { return "product number " + std::to_string(id) + "."; };
    std::vector<XpStringT<char>> pictures;
    for (int id = 1; id <= 6; ++id) {
        vexo_quenor::fixture::TiffPictureRecipe tiff;
        tiff.width = kWidth;
        tiff.height = kHeight;
        tiff.rowsPerStrip = 16;
        tiff.exif = true;
        tiff.dateTimeOriginal = "2023:11:14 22:13:20";
        tiff.samples.assign(size_t{kWidth} * kHeight * 3, 255);
        // Each its own product in the middle of the ground, its number written in its first row.
        for (uint32_t y = kHeight / 4; y < kHeight * 3 / 4; ++y)
            for (uint32_t x = kWidth * 7 / 20; x < kWidth * 13 / 20; ++x)
                for (uint32_t c = 0; c < 3; ++c)
                    tiff.samples[(size_t{y} * kWidth + x) * 3 + c] = uint16_t((x * id / 7 + y * (id + c) / 5) % 200);
        const std::string number = signature(id);
        std::copy(number.begin(), number.end(), tiff.samples.begin() + (size_t{kHeight} / 4 * kWidth + kWidth / 2) * 3);
        const std::vector<uint8_t> bytes = vexo_quenor::fixture::MakeTiffPicture(tiff);
        const std::string path = folder + "/" + std::to_string(id) + ".tif";
        WriteFile(path, std::string(bytes.begin(), bytes.end()));
        const struct timespec second[2] = {{1700000000, 0}, {1700000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), second, 0), 0);
        pictures.emplace_back(path.c_str());
    }
    BcFolderFileList::Set(folder.c_str(), pictures, true);
    store->Open(folder.c_str());
    for (int id = 1; id <= 6; ++id)
        store->Set((std::to_string(id) + ".tif").c_str(), uint8_t(id % 5 + 1), uint8_t(id), false);
    store->Flush();
    BcLabelStore::DeleteInstance();
    // The tool takes the files in an order of its own: the new names' order is not the old.
    int status = 0;
    const std::string out = RunCommand("cd " + ShellQuote(folder) +
                                           " && exiftool -q -q -m -P -overwrite_original '-AllDates+=1:00' "
                                           "'-FileName<FileModifyDate' -d '%Y%m%d_%H%M%S%%-c.%%e' "
                                           "4.tif 6.tif 1.tif 5.tif 3.tif 2.tif 2>&1",
                                       &status);
    ASSERT_EQ(status, 0) << out;

    store = BcLabelStore::GetInstance();
    pictures.clear();
    std::map<std::string, int> held;  // each name's picture, by the number in its image
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".tif") continue;
        pictures.emplace_back(entry.path().string().c_str());
        const std::string bytes = ReadFile(entry.path().string());
        for (int id = 1; id <= 6; ++id)
            if (bytes.find(signature(id)) != std::string::npos) held[entry.path().filename().string()] = id;
    }
    ASSERT_EQ(held.size(), 6u);
    ASSERT_EQ(held.count("1.tif"), 0u) << "renamed by date";
    BcFolderFileList::Set(folder.c_str(), pictures, true);
    ASSERT_EQ(store->Prune(folder.c_str()), 0);
    ASSERT_EQ(store->Open(folder.c_str()), 0);
    store->WaitForWrites();
    for (const auto& [name, id] : held) {
        uint8_t rating = 0, label = 0;
        EXPECT_EQ(store->Get(name.c_str(), &rating, &label), 0) << name << " (picture " << id << ")";
        EXPECT_EQ(rating, id % 5 + 1) << name << " (picture " << id << ")";
        EXPECT_EQ(label, id) << name << " (picture " << id << ")";
    }
}

// Entries waiting for their files are bounded: one that waited longer than
// its days goes, and past the most a folder keeps, the oldest go first.
TEST(LabelFileAway, WaitingEntriesAreKeptTheirDaysAndNoMoreThanTheMost)
{
    const int64_t now = 2000000000;
    XpIniDict* dict = XpIniDict::Create();
    ASSERT_EQ(dict->AddEntry(bclabels::kAwayKey, kXpIniTypeDict, 0), 0);
    auto* away = dynamic_cast<XpIniDict*>(dict->GetEntry(bclabels::kAwayKey));
    ASSERT_NE(away, nullptr);
    // The most a folder keeps and two more, the first two the oldest; and
    // one past its days, and one just within them.
    const size_t count = bclabels::kMostAway + 2;
    const auto wait = [&](const std::string& key, int64_t since) {
        ASSERT_EQ(away->AddEntry(key.c_str(), kXpIniTypeDict, 0), 0);
        auto* entry = dynamic_cast<XpIniDict*>(away->GetEntry(key.c_str()));
        ASSERT_EQ(entry->AddEntry("Rate", kXpIniTypeInt, 3), 0);
        ASSERT_EQ(entry->AddEntry("Since", kXpIniTypeInt, since), 0);
        bclabels::SeenFile seen;
        seen.stamp.device = 1;
        seen.stamp.inode = std::stoull(key.substr(2));
        seen.stamp.size = 100;
        seen.stamp.modifiedNs = 1;
        bool failed = false;
        ASSERT_TRUE(bclabels::ApplySeen(entry, seen, &failed));
    };
    for (size_t i = 0; i < count - 2; ++i) wait("1:" + std::to_string(i + 10), now - 1000 + int64_t(i % 900));
    wait("1:1", now - 1000 - 2);
    wait("1:2", now - 1000 - 1);
    wait("1:3", now - bclabels::kAwayDays * 86400 - 1);
    wait("1:4", now - bclabels::kAwayDays * 86400 + 60);
    bool failed = false;
    const bclabels::Pairing pairing = bclabels::PairWithFiles(dict, "/nowhere", {}, now, nullptr, &failed);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(pairing.changed);
    away = dynamic_cast<XpIniDict*>(dict->GetEntry(bclabels::kAwayKey));
    ASSERT_NE(away, nullptr);
    // The most a folder keeps, and beside them what the pictures were.
    EXPECT_EQ(away->GetKeys().size(), bclabels::kMostAway + 1);
    EXPECT_NE(away->GetEntry(bclabels::kListedKey), nullptr);
    EXPECT_EQ(away->GetEntry("1:3"), nullptr) << "past its days";
    // Of those within their days the oldest go: 1:4, then 1:1 and 1:2.
    EXPECT_EQ(away->GetEntry("1:4"), nullptr);
    EXPECT_EQ(away->GetEntry("1:1"), nullptr);
    EXPECT_EQ(away->GetEntry("1:2"), nullptr);
    EXPECT_NE(away->GetEntry("1:10"), nullptr) << "the oldest of those kept";
    XpIniDict::Delete(dict);
}

// A label file's dictionary with an entry for `name`: its "Rate" and, when
// known, the picture it saw.
bclabels::FileDict OneEntry(const char* name, int rate, const BcPictureSeen& seen = BcPictureSeen())
{
    bclabels::FileDict dict = bclabels::NewDict();
    bool failed = false;
    EXPECT_EQ(dict->AddEntry(name, kXpIniTypeDict, 0), 0);
    XpIniDict* entry = bclabels::SubDict(dict.get(), name);
    EXPECT_EQ(entry->AddEntry("Rate", kXpIniTypeInt, rate), 0);
    if (seen.Known()) {
        EXPECT_TRUE(bclabels::ApplySeen(entry, seen, &failed));
    }
    return dict;
}

// The "Rate" of the dictionary's entry for `name`; -1 without one.
int RateIn(const XpIniDict* dict, const char* name)
{
    int32_t rate = 0;
    return bclabels::ReadMember(bclabels::SubDict(dict, name), "Rate", 0, 5, &rate) ? rate : -1;
}

// A key pressed for a picture another program has just written anew under
// another name (a clock correction that renames by date) lays its value on
// that picture's entry, wherever it is; never on another picture's whose
// new file was given the number the picture's old file freed. A picture
// renamed and then saved in place by an editor (its number kept, a new
// image, the same moment) takes it.
TEST(LabelFileLay, AKeyGoesToItsPictureNotToTheFileGivenItsFreedNumber)
{
    namespace fs = std::filesystem;
    tavrin::fixture::TempFolder temp;
    const std::string folder = temp.Path() + "/pictures";
    fs::create_directories(folder);
    struct Case {
        const char* what;
        int pictureNow;    // the picture under "c.jpg" now, with the number "a.jpg" had
        int versionNow;    // its image as drawn (an edit draws it anew)
        int expectedOnC;   // the rating the entry of "c.jpg" holds after the key
    };
    const Case cases[] = {
        {"another picture's new file took the number the key's picture freed", 2, 0, 1},
        {"the key's picture renamed, then saved in place by an editor", 1, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The key's picture as the browser read it under "a.jpg": its image
        // and moment, and its file's number, which "c.jpg" has now.
        const std::string was = temp.Path() + "/a.jpg";
        WriteFile(was, PictureBytes(1));
        BcPictureSeen picture = BcLookAtPicture(was.c_str());
        WriteFile(folder + "/c.jpg", PictureBytes(c.pictureNow, 0, -1, c.versionNow));
        const BcPictureSeen now = BcLookAtPicture((folder + "/c.jpg").c_str());
        ASSERT_TRUE(picture.image.Known());
        picture.stamp.device = now.stamp.device;
        picture.stamp.inode = now.stamp.inode;
        // The folder settled since: "c.jpg"'s entry saw its file as it is.
        bclabels::FileDict dict = OneEntry("c.jpg", 1, now);
        bool failed = false;
        bclabels::EntryValue value;
        value.name = "a.jpg";
        value.present = true;
        value.rating = 4;
        value.needsPicture = true;
        value.picture = picture;
        EXPECT_TRUE(bclabels::LayForPicture(dict.get(), folder.c_str(), value, 2000000000, &failed));
        EXPECT_FALSE(failed);
        EXPECT_EQ(RateIn(dict.get(), "c.jpg"), c.expectedOnC);
        // Where it does not go there, it waits for its picture.
        const XpIniDict* away = bclabels::SubDict(dict.get(), bclabels::kAwayKey);
        EXPECT_EQ(away != nullptr ? away->GetKeys().size() : 0u, c.expectedOnC == 4 ? 0u : 1u);
    }
}

// A picture renamed by date with its file's time set to the moment it was
// taken (its file kept, exiftool '-FileName<DateTimeOriginal'
// '-FileModifyDate<DateTimeOriginal') keeps its entry under its new name,
// though an unrated copy of it (the same image) is listed before it: its
// very file tells it.
TEST(LabelFilePairing, APictureRenamedAndTouchedKeepsItsEntryBesideAnUnratedCopy)
{
    namespace fs = std::filesystem;
    tavrin::fixture::TempFolder temp;
    const std::string picture = PictureBytes(1);
    WriteFile(temp.File("a.jpg"), picture);
    WriteFile(temp.File("copy.jpg"), PictureBytes(2, picture.size(), 1));
    const BcPictureSeen seen = BcLookAtPicture(temp.File("a.jpg").c_str());
    ASSERT_EQ(BcLookAtPicture(temp.File("copy.jpg").c_str()).image, seen.image);
    bclabels::FileDict dict = OneEntry("a.jpg", 4, seen);
    bool failed = false;
    fs::rename(temp.File("a.jpg"), temp.File("20240101_000000.jpg"));
    SetModificationTime(temp.File("20240101_000000.jpg"), 1704067200);
    // The copy listed first.
    std::vector<bclabels::ListedPicture> listed;
    for (const char* name : {"copy.jpg", "20240101_000000.jpg"})
        listed.push_back({name, BcStampOfFile(temp.File(name).c_str())});
    const bclabels::Pairing pairing = bclabels::PairWithFiles(dict.get(), temp.Path().c_str(), listed, 2000000000, nullptr, &failed);
    EXPECT_FALSE(failed);
    ASSERT_EQ(pairing.moved.size(), 1u);
    EXPECT_STREQ(pairing.moved[0].second.GetBuffer(), "20240101_000000.jpg");
    EXPECT_EQ(bclabels::SubDict(dict.get(), "copy.jpg"), nullptr) << "the copy comes unrated";
}

// A picture that left the folder (its entry went to wait) is back under its
// name as another file (a move across disks), and another program (an older
// version) wrote it a plain entry there since: that entry, the latest word
// on the picture under its own name, stays; the one waiting is not laid
// over it.
TEST(LabelFilePairing, APlainEntryUnderItsPicturesNameOutweighsOneWaitingForItsImage)
{
    tavrin::fixture::TempFolder temp;
    WriteFile(temp.File("a.jpg"), PictureBytes(1));
    BcPictureSeen before = BcLookAtPicture(temp.File("a.jpg").c_str());
    before.stamp.inode += 1000;  // its file before it left, gone since
    bclabels::FileDict dict = OneEntry("a.jpg", 3);
    bool failed = false;
    ASSERT_EQ(dict->AddEntry(bclabels::kAwayKey, kXpIniTypeDict, 0), 0);
    XpIniDict* away = bclabels::SubDict(dict.get(), bclabels::kAwayKey);
    ASSERT_EQ(away->AddEntry("1:1", kXpIniTypeDict, 0), 0);
    XpIniDict* waiting = bclabels::SubDict(away, "1:1");
    ASSERT_EQ(waiting->AddEntry("Rate", kXpIniTypeInt, 1), 0);
    ASSERT_EQ(waiting->AddEntry("Since", kXpIniTypeInt, 2000000000 - 60), 0);
    ASSERT_TRUE(bclabels::ApplySeen(waiting, before, &failed));
    std::vector<bclabels::ListedPicture> listed;
    ASSERT_TRUE(bclabels::ListPictures(temp.Path().c_str(), &listed));
    (void)bclabels::PairWithFiles(dict.get(), temp.Path().c_str(), listed, 2000000000, nullptr, &failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(RateIn(dict.get(), "a.jpg"), 3);
}

// An editor saves a picture (a new image, the same moment), in place or
// through a file renamed over it, while an unrated copy of it (the picture
// as it was) is beside it: the entry stays under its name; the copy comes
// unrated.
TEST(LabelFilePairing, APictureEditedKeepsItsEntryBesideAnUnratedCopy)
{
    namespace fs = std::filesystem;
    for (const bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "in place" : "through a file renamed over it");
        tavrin::fixture::TempFolder temp;
        const std::string picture = PictureBytes(1);
        WriteFile(temp.File("a.jpg"), picture);
        WriteFile(temp.File("copy.jpg"), PictureBytes(2, picture.size(), 1));
        bclabels::FileDict dict = OneEntry("a.jpg", 4, BcLookAtPicture(temp.File("a.jpg").c_str()));
        bool failed = false;
        const std::string edited = PictureBytes(1, picture.size() + 13, -1, 1);
        if (inPlace) {
            WriteFile(temp.File("a.jpg"), edited);
        } else {
            WriteFile(temp.File(".a.tmp"), edited);
            fs::rename(temp.File(".a.tmp"), temp.File("a.jpg"));
        }
        std::vector<bclabels::ListedPicture> listed;
        for (const char* name : {"copy.jpg", "a.jpg"})
            listed.push_back({name, BcStampOfFile(temp.File(name).c_str())});
        const bclabels::Pairing pairing =
            bclabels::PairWithFiles(dict.get(), temp.Path().c_str(), listed, 2000000000, nullptr, &failed);
        EXPECT_FALSE(failed);
        EXPECT_TRUE(pairing.moved.empty());
        EXPECT_EQ(RateIn(dict.get(), "a.jpg"), 4);
        EXPECT_EQ(bclabels::SubDict(dict.get(), "copy.jpg"), nullptr) << "the copy comes unrated";
    }
}

// A camera's clock corrected in place with the file's time kept (exiftool
// -P -overwrite_original_in_place): the entry stays, and what it saw is
// brought up to date, the moment the picture now tells included, so that an
// editor's later save (a new image, that moment) under the name keeps it.
TEST(LabelFilePairing, AClockCorrectedInPlaceWithItsTimeKeptIsSeenAsItIsNow)
{
    namespace fs = std::filesystem;
    tavrin::fixture::TempFolder temp;
    const std::string path = temp.File("a.jpg");
    WriteFile(path, PictureBytes(1));
    bclabels::FileDict dict = OneEntry("a.jpg", 4, BcLookAtPicture(path.c_str()));
    bool failed = false;
    const auto settle = [&] {
        std::vector<bclabels::ListedPicture> listed;
        EXPECT_TRUE(bclabels::ListPictures(temp.Path().c_str(), &listed));
        const bclabels::Pairing pairing =
            bclabels::PairWithFiles(dict.get(), temp.Path().c_str(), listed, 2000000000, nullptr, &failed);
        EXPECT_FALSE(failed);
        EXPECT_TRUE(pairing.away.empty());
        EXPECT_EQ(RateIn(dict.get(), "a.jpg"), 4);
    };
    struct stat was{};
    ASSERT_EQ(::stat(path.c_str(), &was), 0);
    WriteFile(path, PictureBytes(1, size_t(was.st_size), -1, 0, 1800));
    const struct timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    settle();
    EXPECT_EQ(bclabels::SeenOf(bclabels::SubDict(dict.get(), "a.jpg")).taken, BcLookAtPicture(path.c_str()).taken);
    // An editor's save through a file renamed over it.
    WriteFile(path + ".tmp", PictureBytes(1, size_t(was.st_size) + 13, -1, 1, 1800));
    fs::rename(path + ".tmp", path);
    settle();
}

// What no version writes in the waiting entries' place, and a time ahead of
// the clock: a section that is no dictionary gives way to a fresh one (the
// entries of pictures renamed meanwhile follow them, and wait where they
// must); a waiting entry dated in the future counts its days from now.
TEST(LabelFileAway, ASectionThatIsNoDictionaryOrATimeAheadOfTheClockIsTakenSafely)
{
    const int64_t now = 2000000000;
    tavrin::fixture::TempFolder temp;
    const std::string folder = temp.Path();
    tavrin::browsertest::WriteFile(folder + "/new.jpg", tavrin::browsertest::PictureBytes(1));
    const BcFileStamp renamed = BcStampOfFile((folder + "/new.jpg").c_str());
    XpIniDict* dict = XpIniDict::Create();
    ASSERT_EQ(dict->AddEntry(bclabels::kAwayKey, kXpIniTypeString, 0), 0);
    bclabels::EntryValue old;
    old.name = "old.jpg";
    old.present = true;
    old.rating = 4;
    old.seen.stamp = renamed;
    bool failed = false;
    ASSERT_TRUE(bclabels::Apply(dict, old, &failed));
    bclabels::EntryValue gone = old;
    gone.name = "gone.jpg";
    gone.rating = 2;
    gone.seen.stamp.inode += 1000;
    ASSERT_TRUE(bclabels::Apply(dict, gone, &failed));
    bclabels::Pairing pairing =
        bclabels::PairWithFiles(dict, folder.c_str(), {{"new.jpg", renamed}}, now, nullptr, &failed);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(pairing.changed);
    EXPECT_EQ(pairing.moved, (std::vector<BcLabelStore::NamePair>{{"old.jpg", "new.jpg"}}));
    EXPECT_EQ(bclabels::ValueOf(dict, "new.jpg", "new.jpg").rating, 4);
    auto* away = dynamic_cast<XpIniDict*>(dict->GetEntry(bclabels::kAwayKey));
    ASSERT_NE(away, nullptr) << "a fresh section, holding the entry whose picture is not here";
    ASSERT_EQ(away->GetKeys().size(), 2u) << "the entry, and what the pictures were";
    auto* waiting = dynamic_cast<XpIniDict*>(away->GetEntry(away->GetKeys()[0] == bclabels::kListedKey
                                                                ? away->GetKeys()[1]
                                                                : away->GetKeys()[0]));
    ASSERT_NE(waiting, nullptr);
    // A visit need not settle for the waiting entry while the folder's
    // pictures are as the settling left them; one more picture, and it must.
    EXPECT_TRUE(bclabels::ListedAsSettled(dict, folder.c_str()));
    tavrin::browsertest::WriteFile(folder + "/more.jpg", tavrin::browsertest::PictureBytes(2));
    EXPECT_FALSE(bclabels::ListedAsSettled(dict, folder.c_str()));
    std::filesystem::remove(folder + "/more.jpg");
    EXPECT_TRUE(bclabels::ListedAsSettled(dict, folder.c_str()));
    // Dated a year ahead: kept, and counted from now.
    ASSERT_EQ(waiting->RemoveEntry("Since"), 0);
    ASSERT_EQ(waiting->AddEntry("Since", kXpIniTypeInt, now + 365 * 86400), 0);
    pairing = bclabels::PairWithFiles(dict, folder.c_str(), {{"new.jpg", renamed}}, now, nullptr, &failed);
    EXPECT_TRUE(pairing.changed);
    int64_t since = 0;
    ASSERT_EQ(waiting->GetEntry("Since")->GetInt64(&since), 0);
    EXPECT_EQ(since, now);
    pairing = bclabels::PairWithFiles(dict, folder.c_str(), {{"new.jpg", renamed}},
                                      now + bclabels::kAwayDays * 86400 + 1, nullptr, &failed);
    EXPECT_EQ(dict->GetEntry(bclabels::kAwayKey), nullptr) << "gone once its days from then are over";
    XpIniDict::Delete(dict);
}

// Two names of one file (hard links) are two pictures to the user: each
// keeps its own entry when both are renamed, and when both go out and back.
TEST_F(BcLabelStoreTest, TwoNamesOfOneFileKeepAnEntryEach)
{
    namespace fs = std::filesystem;
    const auto path = [&](const std::string& name) { return folder + "/" + name; };
    const auto visit = [&] {
        std::vector<XpStringT<char>> now;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".jpg") now.emplace_back(entry.path().string().c_str());
        BcFolderFileList::Set(folder.c_str(), now, true);
        BcLabelStore::DeleteInstance();
        store = BcLabelStore::GetInstance();
        // The first visit finds no label file.
        (void)store->Prune(folder.c_str());
        (void)store->Open(folder.c_str());
        store->WaitForWrites();
    };
    const auto ratings = [&](const std::vector<std::string>& names) {
        std::multiset<int> out;
        for (const std::string& name : names) {
            uint8_t rating = 0, label = 0;
            (void)store->Get(name.c_str(), &rating, &label);
            out.insert(rating);
        }
        return out;
    };
    for (const bool outAndBack : {false, true}) {
        SCOPED_TRACE(outAndBack ? "both out and back" : "both renamed");
        fs::remove_all(folder);
        fs::create_directories(folder);
        const std::string aside = Home() + "/aside";
        fs::remove_all(aside);
        fs::create_directories(aside);
        tavrin::browsertest::WriteFile(path("a.jpg"), tavrin::browsertest::PictureBytes(1));
        fs::create_hard_link(path("a.jpg"), path("b.jpg"));
        visit();
        store->Set("a.jpg", 2, 0, false);
        store->Set("b.jpg", 5, 0, false);
        store->Flush();
        visit();
        if (outAndBack) {
            fs::rename(path("a.jpg"), aside + "/a.jpg");
            fs::rename(path("b.jpg"), aside + "/b.jpg");
            visit();
            EXPECT_EQ(ratings({}), std::multiset<int>{});
            fs::rename(aside + "/a.jpg", path("a.jpg"));
            fs::rename(aside + "/b.jpg", path("b.jpg"));
        } else {
            fs::rename(path("a.jpg"), path("c.jpg"));
            fs::rename(path("b.jpg"), path("d.jpg"));
        }
        visit();
        // Which name is which cannot be told (one file, one image); that
        // both keep theirs can.
        EXPECT_EQ(ratings(outAndBack ? std::vector<std::string>{"a.jpg", "b.jpg"}
                                     : std::vector<std::string>{"c.jpg", "d.jpg"}),
                  (std::multiset<int>{2, 5}));
    }
}

TEST_F(BcLabelStoreTest, PruneSettlesTheEntriesOfFilesThatLeft)
{
    const std::vector<std::string> files = MakeJpegFolder(folder, 3);
    store->Open(folder.c_str());
    store->Set("img0000.jpg", 1, 0, false);
    store->Set("img0001.jpg", 2, 0, false);
    Pictures({"gone.jpg"});
    store->Set("gone.jpg", 3, 0, false);
    store->Flush();
    std::filesystem::remove(folder + "/gone.jpg");

    // Without a read of this very folder nothing is settled.
    BcFolderFileList::Set((folder + "/other").c_str(), {"x"}, true);
    EXPECT_EQ(store->Prune(folder.c_str()), 0);
    EXPECT_NE(ReadWithPlistlib(file).find("gone.jpg"), std::string::npos);

    BcFolderFileList::Set(folder.c_str(), {files[0].c_str(), files[1].c_str(), files[2].c_str()}, true);
    EXPECT_EQ(store->Prune(folder.c_str()), 0);
    EXPECT_EQ(ReadLabelFile(folder),
              (std::map<std::string, LabelEntry>{{"img0000.jpg", {1, 0}}, {"img0001.jpg", {2, 0}}}));
    EXPECT_EQ(AwayLabels(folder), (std::map<std::string, LabelEntry>{{"gone.jpg", {3, 0}}}));
    EXPECT_EQ(store->Get("gone.jpg", nullptr, nullptr), BcLabelStore::kStatusNoEntry);

    // Every picture moved into a folder below and one brought back: the
    // others wait for theirs, and the file stays for them.
    std::filesystem::create_directories(folder + "/below");
    for (const std::string& picture : files)
        std::filesystem::rename(picture, folder + "/below/" + std::filesystem::path(picture).filename().string());
    BcFolderFileList::Set(folder.c_str(), {}, true);
    EXPECT_EQ(store->Prune(folder.c_str()), 0);
    EXPECT_TRUE(ReadLabelFile(folder).empty());
    EXPECT_EQ(AwayLabels(folder).size(), 3u);
    std::filesystem::rename(folder + "/below/img0001.jpg", folder + "/back.jpg");
    BcFolderFileList::Set(folder.c_str(), {(folder + "/back.jpg").c_str()}, true);
    EXPECT_EQ(store->Prune(folder.c_str()), 0);
    EXPECT_EQ(ReadLabelFile(folder), (std::map<std::string, LabelEntry>{{"back.jpg", {2, 0}}}));
    uint8_t rating = 0;
    EXPECT_EQ(store->Get("back.jpg", &rating, nullptr), 0);
    EXPECT_EQ(rating, 2);

    // An entry of an older version's, which never saw its file, goes with
    // its picture; a file with nothing left in it goes.
    std::filesystem::remove(file);
    std::filesystem::remove(folder + "/back.jpg");
    AnotherCopySets(folder, "old.jpg", 4, 0);
    BcFolderFileList::Set(folder.c_str(), {}, true);
    EXPECT_EQ(store->Prune(folder.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(store->Prune(folder.c_str()), BcLabelStore::kStatusNoFile);
}

// Another program renames, swaps, renumbers, moves out and back, trashes
// and replaces rated camera pictures, corrects their camera's clock, renames
// them by date and gives their inodes to others while the program is
// closed: at the next visit every picture (known by the number in its
// bytes) shows the entry it was given, and a picture that was given none
// shows none. An editor's save (new image data, the same moment taken)
// keeps the entry; a new card's picture under a trashed one's name (another
// moment) takes nothing.
TEST_F(BcLabelStoreTest, WhatAnotherProgramDoesWhileClosedLeavesEveryPictureItsOwnEntry)
{
    using tavrin::browsertest::PictureBytes;
    namespace fs = std::filesystem;
    const std::string aside = Home() + "/aside";
    const auto path = [&](const std::string& name) { return folder + "/" + name; };
    const auto mv = [&](const std::string& from, const std::string& to) { fs::rename(from, to); };
    // The usual tools on every picture of the folder.
    const auto tool = [&](const std::string& command) {
        int status = 0;
        const std::string out = RunCommand(command + " " + ShellQuote(folder) + "/*.jpg 2>&1", &status);
        ASSERT_EQ(status, 0) << command << ": " << out;
    };
    const bool tools = HaveTool("exiftool") && HaveTool("exiv2");
    struct Case {
        const char* what;
        std::function<void()> does;
        // Which picture each name holds after (its number; the pictures 1 to
        // 9 were given entries, 10 and on none). Every other picture of the
        // folder, whatever its name, shows its own entry too.
        std::map<std::string, int> after;
        // A burst: the pictures are of one size and one second.
        bool burst = false;
        bool needsTools = false;
    };
    const std::string byDate = "-d '%Y%m%d_%H%M%S%%-c.%%e' ";
    const std::vector<Case> cases = {
        {"renamed", [&] { mv(path("1.jpg"), path("R_0001.jpg")); }, {{"R_0001.jpg", 1}, {"2.jpg", 2}}},
        {"moved over another's name", [&] { mv(path("2.jpg"), path("3.jpg")); }, {{"3.jpg", 2}, {"1.jpg", 1}}},
        {"swapped through a temporary name",
         [&] {
             mv(path("4.jpg"), path("T.tmp"));
             mv(path("5.jpg"), path("4.jpg"));
             mv(path("T.tmp"), path("5.jpg"));
         },
         {{"4.jpg", 5}, {"5.jpg", 4}}},
        {"renumbered after a delete",
         [&] {
             fs::remove(path("6.jpg"));
             mv(path("7.jpg"), path("6.jpg"));
             mv(path("8.jpg"), path("7.jpg"));
             mv(path("9.jpg"), path("8.jpg"));
         },
         {{"6.jpg", 7}, {"7.jpg", 8}, {"8.jpg", 9}}},
        {"moved away, and another moved to its name",
         [&] {
             mv(path("3.jpg"), path("X"));
             mv(path("2.jpg"), path("3.jpg"));
         },
         {{"3.jpg", 2}, {"1.jpg", 1}}},
        {"into a folder and back", [&] { mv(aside + "/1.jpg", path("1.jpg")); }, {{"1.jpg", 1}}},
        {"trashed, then a new card's pictures of the same names",
         [&] {
             for (const char* name : {"1.jpg", "2.jpg"}) {
                 mv(path(name), aside + "/" + name);
                 tavrin::browsertest::WriteFile(path(name), PictureBytes(name[0] == '1' ? 11 : 12));
             }
         },
         {{"1.jpg", 11}, {"2.jpg", 12}}},
        {"a new card's pictures copied over ones of the same names (their files kept)",
         [&] {
             tavrin::browsertest::WriteFile(path("1.jpg"), PictureBytes(11));
             tavrin::browsertest::WriteFile(path("2.jpg"), PictureBytes(12));
         },
         {{"1.jpg", 11}, {"2.jpg", 12}}},
        {"an editor saves: in place, and through a file renamed over",
         [&] {
             tavrin::browsertest::WriteFile(path("1.jpg"), PictureBytes(1, 9000, -1, 1));
             tavrin::browsertest::WriteFile(path("edited"), PictureBytes(2, 9100, -1, 1));
             mv(path("edited"), path("2.jpg"));
         },
         {{"1.jpg", 1}, {"2.jpg", 2}}},
        {"every name changed at once", [&] {
             for (int i = 1; i <= 9; ++i) mv(path(std::to_string(i) + ".jpg"), path("w" + std::to_string(i) + ".jpg"));
         },
         {{"w1.jpg", 1}, {"w5.jpg", 5}, {"w9.jpg", 9}}},
        {"a camera's clock corrected, each picture a new file",
         [&] { tool("exiftool -q -q -overwrite_original '-AllDates+=1:00'"); }, {{"1.jpg", 1}, {"9.jpg", 9}}, false,
         true},
        {"a camera's clock corrected in place",
         [&] { tool("exiftool -q -q -overwrite_original_in_place '-AllDates-=0:30'"); }, {{"1.jpg", 1}, {"9.jpg", 9}},
         false, true},
        {"a camera's clock corrected, the originals kept aside", [&] { tool("exiftool -q -q '-AllDates+=2:00'"); },
         {{"1.jpg", 1}, {"9.jpg", 9}}, false, true},
        {"a camera's clock corrected by another tool", [&] { tool("exiv2 -q -a +1 adjust"); },
         {{"1.jpg", 1}, {"9.jpg", 9}}, false, true},
        {"corrected and renamed by date in one command",
         [&] { tool("exiftool -q -q -overwrite_original '-AllDates+=1:00' " + byDate + "'-FileName<DateTimeOriginal'"); },
         {}, false, true},
        {"renamed by date, its file dated so too",
         [&] { tool("exiftool -q -q " + byDate + "'-FileName<DateTimeOriginal' '-FileModifyDate<DateTimeOriginal'"); },
         {}, false, true},
        {"a burst of one size and second, its clock corrected keeping the file times",
         [&] { tool("exiftool -q -q -P -overwrite_original '-AllDates+=1:00'"); }, {{"1.jpg", 1}, {"9.jpg", 9}},
         true, true},
        {"a burst restored over its deleted pictures, times kept",
         [&] {
             for (int i = 1; i <= 9; ++i)
                 fs::copy_file(path(std::to_string(i) + ".jpg"), aside + "/" + std::to_string(i) + ".jpg");
             for (int i = 1; i <= 9; ++i) fs::remove(path(std::to_string(i) + ".jpg"));
             int status = 0;
             RunCommand("cp -a " + ShellQuote(aside) + "/. " + ShellQuote(folder), &status);
             ASSERT_EQ(status, 0);
         },
         {{"1.jpg", 1}, {"9.jpg", 9}}, true},
        {"a picture deleted, a new one of its size and time given its freed inode",
         [&] {
             struct stat was{};
             ASSERT_EQ(::stat(path("3.jpg").c_str(), &was), 0);
             fs::remove(path("3.jpg"));
             WriteFile(path("new.jpg"), PictureBytes(13, size_t(was.st_size)));
             const struct timespec times[2] = {was.st_atim, was.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, path("new.jpg").c_str(), times, 0), 0);
         },
         {{"new.jpg", 13}}, true},
        {"a picture deleted and written again under its name, as a sync client does",
         [&] {
             const std::string bytes = ReadFile(path("2.jpg"));
             fs::remove(path("2.jpg"));
             WriteFile(path("other.jpg"), PictureBytes(14));
             WriteFile(path("2.jpg"), bytes);
         },
         {{"2.jpg", 2}, {"other.jpg", 14}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsTools && !tools) continue;
        fs::remove_all(folder);
        fs::remove_all(aside);
        fs::create_directories(folder);
        fs::create_directories(aside);
        std::vector<XpStringT<char>> pictures;
        for (int i = 1; i <= 9; ++i) {
            tavrin::browsertest::WriteFile(path(std::to_string(i) + ".jpg"), PictureBytes(i, c.burst ? 4000 : 0));
            pictures.emplace_back(path(std::to_string(i) + ".jpg").c_str());
            // A burst: one whole second.
            const struct timespec second[2] = {{1700000000, 0}, {1700000000, 0}};
            if (c.burst) {
                ASSERT_EQ(::utimensat(AT_FDCWD, pictures.back().GetBuffer(), second, 0), 0);
            }
        }
        BcFolderFileList::Set(folder.c_str(), pictures, true);
        BcLabelStore::DeleteInstance();
        store = BcLabelStore::GetInstance();
        store->Open(folder.c_str());
        for (int i = 1; i <= 9; ++i)
            store->Set((std::to_string(i) + ".jpg").c_str(), uint8_t(1 + i % 5), uint8_t(i % 16), false);
        store->Flush();
        // The folder left; one picture went into a folder elsewhere before.
        if (std::string(c.what) == "into a folder and back") mv(path("1.jpg"), aside + "/1.jpg");
        BcLabelStore::DeleteInstance();
        store = BcLabelStore::GetInstance();
        c.does();
        std::vector<XpStringT<char>> now;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".jpg") now.emplace_back(entry.path().string().c_str());
        BcFolderFileList::Set(folder.c_str(), now, true);
        ASSERT_EQ(store->Prune(folder.c_str()), 0);
        ASSERT_EQ(store->Open(folder.c_str()), 0);
        store->WaitForWrites();
        for (const auto& [name, id] : c.after)
            ASSERT_EQ(tavrin::browsertest::PictureId(tavrin::browsertest::ReadFile(path(name))), id) << name;
        int shown = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() != ".jpg") continue;
            const std::string name = entry.path().filename().string();
            const int id = tavrin::browsertest::PictureId(tavrin::browsertest::ReadFile(entry.path().string()));
            uint8_t rating = 0, label = 0;
            const int32_t status = store->Get(name.c_str(), &rating, &label);
            if (id >= 1 && id <= 9) {
                ++shown;
                EXPECT_EQ(status, 0) << name << " (picture " << id << ") lost its entry";
                EXPECT_EQ(rating, 1 + id % 5) << name << " (picture " << id << ")";
                EXPECT_EQ(label, id % 16) << name << " (picture " << id << ")";
            } else {
                EXPECT_EQ(status, BcLabelStore::kStatusNoEntry) << name << " took another picture's entry";
            }
        }
        EXPECT_GE(shown, 7);
    }
}

// Another program deletes a picture and renames others while the folder is
// shown: the deleted one's entry goes (a picture written later under its
// name shows nothing), a renamed one's entry follows it, also onto a name
// whose picture it replaced, and one that is back by the time the label
// file is written keeps its entry. Decided on the file as it is then.
TEST_F(BcLabelStoreTest, PicturesAnotherProgramTookAwayOrRenamedLoseOrTakeTheirEntries)
{
    for (const char* name : {"gone.jpg", "back.jpg", "old.jpg", "over.jpg", "target.jpg", "plain.jpg"})
        WriteFile(folder + "/" + name, name);
    store->Open(folder.c_str());
    store->Set("gone.jpg", 5, 8, false);
    store->Set("back.jpg", 4, 0, false);
    store->Set("old.jpg", 3, 2, false);
    store->Set("over.jpg", 2, 1, false);
    store->Set("target.jpg", 1, 0, false);
    store->Flush();
    std::filesystem::remove(folder + "/gone.jpg");
    std::filesystem::rename(folder + "/old.jpg", folder + "/new.jpg");
    std::filesystem::rename(folder + "/over.jpg", folder + "/target.jpg");
    std::filesystem::rename(folder + "/plain.jpg", folder + "/renamed.jpg");
    store->PicturesLeft({(folder + "/gone.jpg").c_str(), (folder + "/back.jpg").c_str()},
                        {{(folder + "/old.jpg").c_str(), (folder + "/new.jpg").c_str()},
                         {(folder + "/over.jpg").c_str(), (folder + "/target.jpg").c_str()},
                         {(folder + "/plain.jpg").c_str(), (folder + "/renamed.jpg").c_str()}});
    store->WaitForWrites();
    EXPECT_EQ(ReadLabelFile(folder), (std::map<std::string, LabelEntry>{{"back.jpg", {4, 0}},
                                                                       {"new.jpg", {3, 2}},
                                                                       {"target.jpg", {2, 1}}}));
    // The deleted picture's entry waits for its file; the one target.jpg held
    // went with its picture, which nothing took over.
    EXPECT_EQ(AwayLabels(folder),
              (std::map<std::string, LabelEntry>{{"gone.jpg", {5, 4}}, {"target.jpg", {1, 0}}}));
    WriteFile(folder + "/gone.jpg", "another picture");
    BcLabelStore::DeleteInstance();
    store = BcLabelStore::GetInstance();
    store->Open(folder.c_str());
    uint8_t rating = 9, label = 9;
    EXPECT_EQ(store->Get("gone.jpg", &rating, &label), BcLabelStore::kStatusNoEntry);
    EXPECT_EQ(rating, 0);
    EXPECT_EQ(store->Get("new.jpg", &rating, &label), 0);
    EXPECT_EQ(rating, 3);
    EXPECT_FALSE(store->HasUnsavedChanges());
}

// A picture the browser saw leave keeps its entry only if that same file is
// back under its name when the label file is written: a copy with the same
// size and date (a copy that kept its date) is another file and takes none.
TEST_F(BcLabelStoreTest, OnlyTheSameFileBackKeepsTheEntryOfAPictureThatLeft)
{
    for (const char* name : {"moved.jpg", "copied.jpg"})
        WriteFile(folder + "/" + name, std::string(name) + " from the camera");
    store->Open(folder.c_str());
    store->Set("moved.jpg", 4, 0, false);
    store->Set("copied.jpg", 5, 0, false);
    store->Flush();
    const BcFileStamp moved = BcStampOfFile((folder + "/moved.jpg").c_str());
    const BcFileStamp copied = BcStampOfFile((folder + "/copied.jpg").c_str());
    // moved.jpg goes and comes back (as from the Trash); copied.jpg is
    // replaced by a copy of itself with its date.
    std::filesystem::rename(folder + "/moved.jpg", folder + "/aside");
    std::filesystem::rename(folder + "/aside", folder + "/moved.jpg");
    const auto date = std::filesystem::last_write_time(folder + "/copied.jpg");
    std::filesystem::copy_file(folder + "/copied.jpg", folder + "/copy");
    std::filesystem::remove(folder + "/copied.jpg");
    std::filesystem::rename(folder + "/copy", folder + "/copied.jpg");
    std::filesystem::last_write_time(folder + "/copied.jpg", date);
    store->PicturesLeft({(folder + "/moved.jpg").c_str(), (folder + "/copied.jpg").c_str()}, {}, {moved, copied});
    store->WaitForWrites();
    EXPECT_EQ(ReadLabelFile(folder), (std::map<std::string, LabelEntry>{{"moved.jpg", {4, 0}}}));
    EXPECT_EQ(AwayLabels(folder), (std::map<std::string, LabelEntry>{{"copied.jpg", {5, 0}}}));
}

// The user rates a picture again and another program renames it before the
// window hears of the rename: the latest rating follows the picture to its
// new name, whether the rename is known before the rating is written or a
// write finds the old name empty first; the rating was saved, so nothing
// says it was not. The label set earlier stays with it.
TEST_F(BcLabelStoreTest, TheLatestRatingFollowsAPictureRenamedBeforeItWasWritten)
{
    const struct {
        const char* what;
        bool writtenFirst;  // a write meets the old name empty before the rename is known
    } cases[] = {{"rename known first", false}, {"write first", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RatedAgainBeforeAWrite(2, "n.jpg");
        std::filesystem::rename(folder + "/a.jpg", folder + "/n.jpg");
        if (c.writtenFirst) {
            store->Flush();
            EXPECT_EQ(ReadLabelFile(folder)["a.jpg"], (LabelEntry{5, 2}));
        }
        store->PicturesLeft({}, {{(folder + "/a.jpg").c_str(), (folder + "/n.jpg").c_str()}});
        store->WaitForWrites();
        EXPECT_EQ(ReadLabelFile(folder), (std::map<std::string, LabelEntry>{{"n.jpg", {3, 2}}}));
        uint8_t rating = 0, label = 0;
        EXPECT_EQ(store->Get("n.jpg", &rating, &label), 0);
        EXPECT_EQ(rating, 3);
        EXPECT_EQ(label, 2);
        EXPECT_FALSE(store->HasUnsavedChanges());
        EXPECT_EQ(MessagesTold(), 0u);
    }
}

// Two copies of one picture (one image, files of their own) whose names
// another program swapped, and a key pressed for one of them under the name
// it had, before the browser heard of the swap: the key's value goes with
// that copy's very file, and the other copy keeps its own entry.
TEST_F(BcLabelStoreTest, AKeyForOneOfTwoCopiesWhoseNamesWereSwappedGoesWithItsFile)
{
    namespace fs = std::filesystem;
    const std::string a = folder + "/a.jpg", b = folder + "/b.jpg";
    const std::string picture = PictureBytes(1);
    WriteFile(a, picture);
    WriteFile(b, PictureBytes(2, picture.size(), 1));
    store->Open(folder.c_str());
    const BcPictureSeen seenA = BcLookAtPicture(a.c_str()), seenB = BcLookAtPicture(b.c_str());
    ASSERT_EQ(seenA.image, seenB.image);
    store->Set("a.jpg", 1, 0, false, bcLabelFields::kAll, seenA);
    store->Set("b.jpg", 2, 0, false, bcLabelFields::kAll, seenB);
    store->Flush();
    fs::rename(a, folder + "/swap.tmp");
    fs::rename(b, a);
    fs::rename(folder + "/swap.tmp", b);
    store->Set("a.jpg", 4, 0, false, bcLabelFields::kAll, seenA);
    store->Flush();
    BcPictureSeen nowA = seenA, nowB = seenB;
    nowA.stamp = BcStampOfFile(b.c_str());
    nowB.stamp = BcStampOfFile(a.c_str());
    store->PicturesLeft({}, {{a.c_str(), b.c_str()}, {b.c_str(), a.c_str()}}, {}, {nowA, nowB});
    store->WaitForWrites();
    EXPECT_EQ(ReadLabelFile(folder), (std::map<std::string, LabelEntry>{{"a.jpg", {2, 0}}, {"b.jpg", {4, 0}}}));
}

// A rating a write could not place because its picture was gone belongs to
// that picture as it was then: once the picture is known deleted, another
// picture that takes the name and is then renamed does not take it along;
// nor does the same picture, back under its name and rated anew, when it is
// renamed later.
TEST_F(BcLabelStoreTest, ARatingAWriteCouldNotPlaceGoesWithNoLaterPictureOfItsName)
{
    const struct {
        const char* what;
        bool back;  // the picture comes back (else it is deleted, and another takes the name)
        std::map<std::string, LabelEntry> file;
    } cases[] = {{"deleted", false, {}}, {"back", true, {{"z.jpg", {4, 0}}}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RatedAgainBeforeAWrite(0, "z.jpg");
        std::filesystem::rename(folder + "/a.jpg", folder + "/x.jpg");
        store->Flush();
        if (c.back) {
            std::filesystem::rename(folder + "/x.jpg", folder + "/a.jpg");
            store->SetAndFlush("a.jpg", 4, 0, false, bcLabelFields::kRating);
        } else {
            std::filesystem::remove(folder + "/x.jpg");
            store->PicturesLeft({(folder + "/a.jpg").c_str()}, {});
            store->WaitForWrites();
            WriteFile(folder + "/a.jpg", "another picture");
        }
        std::filesystem::rename(folder + "/a.jpg", folder + "/z.jpg");
        store->PicturesLeft({}, {{(folder + "/a.jpg").c_str(), (folder + "/z.jpg").c_str()}});
        store->WaitForWrites();
        EXPECT_EQ(ReadLabelFile(folder), c.file);
        EXPECT_FALSE(store->HasUnsavedChanges());
    }
}

// A ratings file that is a folder, or a link to nothing, can never hold
// the folder's ratings: the user is told once, at the visit, with the file
// and why; it is left as it is, and what the user sets is kept.
TEST_F(BcLabelStoreTest, ALabelFileThatIsAFolderOrALinkToNothingIsToldOnceAtTheVisit)
{
    struct Case {
        const char* what;
        bool link;
        const char* told;
    };
    for (const Case& c : {Case{"a folder", false, "Warnings/FileBrowser/LabelFileIsAFolder"},
                          Case{"a link to nothing", true, "Warnings/FileBrowser/LabelFileLinksToNothing"}}) {
        SCOPED_TRACE(c.what);
        const std::string where = Home() + "/" + (c.link ? "linked" : "foldered");
        const std::string labels = where + "/TAVLabelInfo.xml";
        std::filesystem::create_directories(where);
        if (c.link)
            std::filesystem::create_symlink(where + "/nowhere.xml", labels);
        else
            std::filesystem::create_directory(labels);
        WriteFile(where + "/a.jpg", "jpeg");
        BcFolderFileList::Set(where.c_str(), {(where + "/a.jpg").c_str()}, true);
        recorder.Clear();
        for (int visit = 0; visit < 2; ++visit) {
            BcLabelStore::DeleteInstance();
            store = BcLabelStore::GetInstance();
            EXPECT_NE(store->Prune(where.c_str()), 0);
            store->Open(where.c_str());
            store->SetAndFlush("a.jpg", 3, 0, false);
        }
        EXPECT_TRUE(store->HasUnsavedChanges());
        ASSERT_EQ(MessagesTold(), 1u);
        EXPECT_EQ(recorder.Of(bfNotificationFileStateMessage)[0].text,
                  BfFormatMessage(c.told, labels.c_str()).GetBuffer());
        EXPECT_FALSE(std::filesystem::exists(where + "/nowhere.xml"));
        EXPECT_TRUE(c.link ? std::filesystem::is_symlink(labels) : std::filesystem::is_directory(labels));
        store->ForgetUnsavedForTesting();
    }
}

// Another copy of the program in the middle of its write: it holds the
// folder's lock file.
class HeldLockFile {
public:
    explicit HeldLockFile(const std::string& folder) : m_path(folder + "/.TAVLabelInfo.xml.lock")
    {
        m_fd = open(m_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_EQ(flock(m_fd, LOCK_EX), 0);
    }
    ~HeldLockFile() { Release(); }
    void Release()
    {
        if (m_fd < 0) return;
        unlink(m_path.c_str());
        close(m_fd);
        m_fd = -1;
    }

private:
    std::string m_path;
    int m_fd = -1;
};

// The window's writes: a lock held by another copy never holds the caller,
// and the change is written once the lock is free.
TEST_F(BcLabelStoreTest, AHeldLockFileNeverHoldsTheCallerAndTheWriteFollowsOnceItIsFree)
{
    // A wait on the caller's thread would outlast the test.
    BcLabelStore::SetLockWaitForTesting(3600 * 1000);
    store->Open(folder.c_str());
    HeldLockFile held(folder);
    store->SetAndFlushInBackground("a.jpg", 4, 2, false);
    store->Set("b.jpg", 1, 8, false);
    store->FlushInBackground();
    EXPECT_TRUE(store->HasUnsavedChanges());
    EXPECT_FALSE(std::filesystem::exists(file));
    held.Release();
    store->WaitForWrites();
    BcLabelStore::SetLockWaitForTesting(BcLabelStore::kLockWaitMs);
    EXPECT_FALSE(store->HasUnsavedChanges());
    EXPECT_EQ(ReadWithPlistlib(file),
              "{\"a.jpg\": {\"Color\": 2, \"Rate\": 4}, \"b.jpg\": {\"Color\": 4, \"Rate\": 1}}\n");
    EXPECT_EQ(MessagesTold(), 0u);
}

// A write waiting for one folder's lock file holds nothing another folder
// needs: that folder is visited, pruned and written at once on another
// thread, and the waiting write follows once its lock is free.
TEST_F(BcLabelStoreTest, AWriteWaitingForOneFoldersLockHoldsNoOtherFolder)
{
    // A wait behind the held lock would outlast the test.
    BcLabelStore::SetLockWaitForTesting(3600 * 1000);
    LockWaitWatch waits;
    const std::string other = Home() + "/other";
    std::filesystem::create_directories(other);
    WriteFile(other + "/c.jpg", "c");
    store->Open(folder.c_str());
    HeldLockFile held(folder);
    store->SetAndFlushInBackground("a.jpg", 4, 2, false);
    waits.Await(1);
    BcLabelStore::DeleteInstance();
    store = BcLabelStore::GetInstance();
    store->Open(other.c_str());
    store->SetAndFlush("c.jpg", 5, 8, false);
    BcFolderFileList::Set(other.c_str(), {(other + "/c.jpg").c_str()}, true);
    store->Set("gone.jpg", 1, 0, false);
    EXPECT_EQ(store->Prune(other.c_str()), 0);
    EXPECT_EQ(ReadWithPlistlib(other + "/TAVLabelInfo.xml"), "{\"c.jpg\": {\"Color\": 4, \"Rate\": 5}}\n");
    EXPECT_FALSE(std::filesystem::exists(file));
    held.Release();
    store->WaitForWrites();
    BcLabelStore::SetLockWaitForTesting(BcLabelStore::kLockWaitMs);
    EXPECT_EQ(ReadWithPlistlib(file), "{\"a.jpg\": {\"Color\": 2, \"Rate\": 4}}\n");
}

// A lock that stays held past the wait: the write fails, the user is told
// once, and the changes stay to be written, through leaving the folder too.
TEST_F(BcLabelStoreTest, ALockHeldPastTheWaitFailsTheWriteTellsOnceAndKeepsTheChanges)
{
    BcLabelStore::SetLockWaitForTesting(0);
    store->Open(folder.c_str());
    {
        HeldLockFile held(folder);
        store->SetAndFlushInBackground("a.jpg", 4, 2, false);
        store->WaitForWrites();
        EXPECT_TRUE(store->HasUnsavedChanges());
        store->SetAndFlushInBackground("b.jpg", 1, 0, false);
        store->WaitForWrites();
        // Leaving the folder hands its changes to the worker too.
        store->FlushInBackground();
        BcLabelStore::DeleteInstance();
        store = BcLabelStore::GetInstance();
        store->WaitForWrites();
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    BcLabelStore::SetLockWaitForTesting(BcLabelStore::kLockWaitMs);
    const std::vector<Arrival> told = [&] {
        (void)MessagesTold();
        return recorder.Of(bfNotificationFileStateMessage);
    }();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].text.find("could not be saved"), std::string::npos) << told[0].text;
    store->Open(folder.c_str());
    uint8_t rating = 0, label = 0;
    EXPECT_EQ(store->Get("a.jpg", &rating, &label), 0);
    EXPECT_EQ(rating, 4);
    store->Flush();
    EXPECT_FALSE(store->HasUnsavedChanges());
    EXPECT_EQ(ReadWithPlistlib(file),
              "{\"a.jpg\": {\"Color\": 2, \"Rate\": 4}, \"b.jpg\": {\"Color\": 0, \"Rate\": 1}}\n");
}

TEST_F(BcLabelStoreTest, NamesInAnyEncodingKeepTheirEntries)
{
    // File names are bytes: a Latin-1 name from an old card, a control
    // character, ':' and a name at the file system's length limit each keep
    // their entry through a write, a fresh start and a prune, in a folder
    // whose own name is Latin-1.
    folder = Home() + "/caf\xE9";
    std::filesystem::create_directories(folder);
    file = folder + "/TAVLabelInfo.xml";
    const std::string longName = std::string(251, 'l') + ".jpg";
    const std::vector<std::string> names = {"caf\xE9.jpg", "bell\x07.jpg", "caf\xC3\xA9.jpg", "12:30 a.jpg",
                                            "100%.jpg", longName};
    std::vector<XpStringT<char>> paths;
    for (const std::string& name : names) {
        WriteFile(folder + "/" + name, "jpeg");
        paths.push_back((folder + "/" + name).c_str());
    }
    store->Open(folder.c_str());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(store->Set(names[i].c_str(), uint8_t(i % 5 + 1), uint8_t(i), false), 0) << names[i];
    store->Flush();
    EXPECT_FALSE(store->HasUnsavedChanges());
    EXPECT_EQ(RunCommand("xmllint --noout " + ShellQuote(file) + " 2>&1"), "");

    BcLabelStore::DeleteInstance();
    store = BcLabelStore::GetInstance();
    ASSERT_EQ(store->Open(folder.c_str()), 0);
    BcFolderFileList::Set(folder.c_str(), paths, true);
    EXPECT_EQ(store->Prune(folder.c_str()), 0);
    BcLabelStore::DeleteInstance();
    store = BcLabelStore::GetInstance();
    ASSERT_EQ(store->Open(folder.c_str()), 0);
    for (size_t i = 0; i < names.size(); ++i) {
        uint8_t rating = 0, label = 0;
        EXPECT_EQ(store->Get(names[i].c_str(), &rating, &label), 0) << names[i];
        EXPECT_EQ(rating, i % 5 + 1) << names[i];
        EXPECT_EQ(label, i) << names[i];
    }
    // Nothing stands under a name with U+FFFD in it.
    EXPECT_EQ(ReadFile(file).find("\xEF\xBF\xBD"), std::string::npos);
}

TEST_F(BcLabelStoreTest, AFifoAsTheLabelFileOrItsLockIsRefusedWithoutWaiting)
{
    // The test holds each FIFO open both ways, so that no open can block
    // even where a fault lets one through; the store must refuse it.
    const std::string lock = folder + "/.TAVLabelInfo.xml.lock";
    for (const std::string& fifo : {file, lock}) {
        SCOPED_TRACE(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(held, 0);
        if (fifo == file) {
            EXPECT_NE(store->Open(folder.c_str()), 0);
        } else {
            store->Open(folder.c_str());
        }
        EXPECT_NE(store->SetMany({{"a.jpg", 3, 0, false}}), 0);
        EXPECT_TRUE(store->HasUnsavedChanges());
        uint8_t rating = 0, label = 0;
        EXPECT_EQ(store->Get("a.jpg", &rating, &label), 0);
        EXPECT_EQ(rating, 3);
        ::close(held);
        ::unlink(fifo.c_str());
        // The FIFO gone, the rating set meanwhile is written on the next visit.
        BcLabelStore::DeleteInstance();
        store = BcLabelStore::GetInstance();
        store->Open(folder.c_str());
        store->Flush();
        EXPECT_FALSE(store->HasUnsavedChanges());
        EXPECT_EQ(ReadWithPlistlib(file), "{\"a.jpg\": {\"Color\": 0, \"Rate\": 3}}\n");
        ::unlink(file.c_str());
        BcLabelStore::DeleteInstance();
        store = BcLabelStore::GetInstance();
    }
}

TEST_F(BcLabelStoreTest, EightThreadsRatingAThousandFilesLoseNoUpdate)
{
    store->Open(folder.c_str());
    constexpr int kThreads = 8;
    constexpr int kFiles = 1000;
    auto name = [](int i) { return "img" + std::to_string(i) + ".jpg"; };
    for (int i = 0; i < kFiles; ++i) Pictures({name(i)});
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = t; i < kFiles; i += kThreads) {
                const uint8_t rating = uint8_t(1 + i % 5);
                const uint8_t label = uint8_t(i % 16);
                // Some changes are written at once, as a click on a star is.
                if (i % 10 == t % 10)
                    store->SetAndFlush(name(i).c_str(), rating, label, false);
                else
                    store->Set(name(i).c_str(), rating, label, false);
            }
            store->Flush();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(store->HasUnsavedChanges());

    const std::string check =
        "python3 -c 'import plistlib, sys\n"
        "d = plistlib.load(open(sys.argv[1], \"rb\"))\n"
        "swap = lambda v: (v & 3) | ((v & 8) >> 1) | ((v & 4) << 1)\n"
        "import os\n"
        "seen = lambda i: (lambda s, t: [int(n) for n in s.split()[1:4]] == [t.st_ino, t.st_size, t.st_mtime_ns])"
        "(d[\"img%d.jpg\" % i].pop(\"Seen\"), os.stat(os.path.join(os.path.dirname(sys.argv[1]), \"img%d.jpg\" % i)))\n"
        "bad = [i for i in range(1000) if \"img%d.jpg\" % i not in d or not seen(i) or d[\"img%d.jpg\" % i] != {\"Rate\": 1 + i % 5, \"Color\": swap(i % 16)}]\n"
        "print(len(d), bad[:5])' " +
        ShellQuote(file);
    EXPECT_EQ(RunCommand(check), "1000 []\n");
}

// A key changes only the field it names, laid over the entry the file
// holds when it is written: another copy's change of the other field since
// the folder was shown stays. The label bits are as the file stores them.
TEST_F(BcLabelStoreTest, AKeyWritesOnlyTheFieldItNames)
{
    struct Case {
        const char* what;
        LabelEntry shown;      // the file when the folder was shown (-1: no entry)
        LabelEntry otherCopy;  // what another copy wrote since
        uint8_t rating;        // the window's values after the key (in-memory label bits)
        uint8_t label;
        uint8_t fields;
        LabelEntry written;
    };
    const Case cases[] = {
        {"a rating key after another copy's label", {3, 2}, {3, 4}, 4, 2, bcLabelFields::kRating, {4, 4}},
        {"a label key after another copy's rating", {3, 2}, {1, 2}, 3, 6, 4, {1, 10}},
        {"a label switched off after another copy's label", {3, 10}, {3, 11}, 3, 2, 4, {3, 3}},
        {"every label removed after another copy's rating", {3, 10}, {5, 10}, 3, 0, bcLabelFields::kLabels, {5, 0}},
        {"a rating key where another copy gave the first label", {-1, -1}, {0, 1}, 2, 0, bcLabelFields::kRating, {2, 1}},
        {"no stars where another copy gave the first label", {-1, -1}, {0, 1}, 0, 0, bcLabelFields::kRating, {0, 1}},
        {"both keys before the write", {3, 2}, {1, 4}, 5, 6, bcLabelFields::kAll, {5, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file);
        if (c.shown.rate >= 0) AnotherCopySets(folder, "a.jpg", c.shown.rate, c.shown.color);
        BcLabelStore::DeleteInstance();
        store = BcLabelStore::GetInstance();
        ASSERT_EQ(store->Open(folder.c_str()), c.shown.rate >= 0 ? 0 : BcLabelStore::kStatusNoFile);
        AnotherCopySets(folder, "a.jpg", c.otherCopy.rate, c.otherCopy.color);
        store->SetAndFlush("a.jpg", c.rating, c.label, false, c.fields);
        EXPECT_FALSE(store->HasUnsavedChanges());
        EXPECT_EQ(ReadLabelFile(folder), (std::map<std::string, LabelEntry>{{"a.jpg", c.written}}));
        // The window shows what the file holds now.
        uint8_t rating = 9, label = 9;
        EXPECT_EQ(store->Get("a.jpg", &rating, &label), 0);
        EXPECT_EQ((LabelEntry{rating, BcLabelStore::ToFileBits(label)}), c.written);
    }
    EXPECT_EQ(MessagesTold(), 0u);
}

// A key that could not be written before the program ended is kept, and
// written at the next start as it was made: only its field, and only where
// the file still holds there what it held when the key was pressed.
TEST_F(BcLabelStoreTest, AKeptKeyIsReplayedOnlyOnTheFieldItNamed)
{
    const std::string kept = Home() + "/config/" + BcLabelStore::kKeptFileName;
    store->TakeKeptChanges(kept.c_str());
    AnotherCopySets(folder, "a.jpg", 3, 2);
    AnotherCopySets(folder, "b.jpg", 3, 2);
    store->Open(folder.c_str());
    BcLabelStore::SetLockWaitForTesting(0);
    {
        HeldLockFile held(folder);
        store->Set("a.jpg", 4, 2, false, bcLabelFields::kRating);
        store->Set("b.jpg", 3, 6, false, 4);  // yellow on
        store->FlushInBackground();
        store->WaitForWrites();
        (void)store->BeginQuit(0);
        BcLabelStore::DeleteInstance();
        const BcLabelStore::QuitResult quit = store->KeepUnsavedChanges();
        EXPECT_EQ(quit.kept.size(), 1u);
    }
    BcLabelStore::SetLockWaitForTesting(BcLabelStore::kLockWaitMs);
    // Meanwhile another copy labels a red, and rates b.
    AnotherCopySets(folder, "a.jpg", 3, 4);
    AnotherCopySets(folder, "b.jpg", 1, 2);
    store->ForgetUnsavedForTesting();
    store->TakeKeptChanges(kept.c_str());
    store->WaitForWrites();
    EXPECT_EQ(ReadLabelFile(folder), (std::map<std::string, LabelEntry>{{"a.jpg", {4, 4}}, {"b.jpg", {1, 10}}}));
    EXPECT_FALSE(std::filesystem::exists(kept));
    store->ForgetUnsavedForTesting();
}

// Entries that belong to a file (a move carries them so): one whose file is
// under its name shows; one under a name another file (or none) took shows
// nothing, and a key there writes its own field onto nothing of the other
// picture's. The visit makes the first a plain entry and drops the others.
// Older versions read the mark as one more member of the entry.
TEST_F(BcLabelStoreTest, AnEntryThatBelongsToAnotherFileShowsNothingAndTheVisitSettlesIt)
{
    Pictures({"other.jpg"});
    for (const char* name : {"a.jpg", "b.jpg", "gone.jpg"}) AnotherCopySets(folder, name, 5, 4);
    AnotherCopySets(folder, "c.jpg", 2, 1);
    MarkEntry(folder, "a.jpg", folder + "/a.jpg");     // its own file
    MarkEntry(folder, "b.jpg", folder + "/other.jpg"); // another file that had the name
    MarkEntry(folder, "gone.jpg", folder + "/other.jpg");
    const std::string asStored = ReadWithPlistlib(file);
    EXPECT_NE(asStored.find("\"a.jpg\": {\"Color\": 4, \"File\": {\"Modified\": "), std::string::npos) << asStored;
    EXPECT_EQ(ReadLabelFile(folder).size(), 4u) << "read as plain entries by an older version";

    store->Open(folder.c_str());
    uint8_t rating = 0, label = 0;
    EXPECT_EQ(store->Get("a.jpg", &rating, &label), 0);
    EXPECT_EQ(rating, 5);
    EXPECT_EQ(store->Get("b.jpg", &rating, &label), BcLabelStore::kStatusNoEntry);
    EXPECT_EQ(rating, 0);
    EXPECT_EQ(store->Get("gone.jpg", &rating, &label), BcLabelStore::kStatusNoEntry);
    store->SetAndFlush("b.jpg", 2, 0, false, bcLabelFields::kRating);
    EXPECT_EQ(ReadLabelFile(folder)["b.jpg"], (LabelEntry{2, 0}));
    EXPECT_EQ(ShownLabels(folder).count("gone.jpg"), 0u);

    BcFolderFileList::Set(folder.c_str(), {(folder + "/a.jpg").c_str(), (folder + "/b.jpg").c_str(),
                                           (folder + "/c.jpg").c_str(), (folder + "/other.jpg").c_str()},
                          true);
    EXPECT_EQ(store->Prune(folder.c_str()), 0);
    EXPECT_EQ(ReadLabelFile(folder),
              (std::map<std::string, LabelEntry>{{"a.jpg", {5, 4}}, {"b.jpg", {2, 0}}, {"c.jpg", {2, 1}}}));
    EXPECT_TRUE(MarkedNames(folder).empty());
    EXPECT_EQ(MessagesTold(), 0u);
}

// Another program moves a picture out of the folder shown before a rating
// set on it is written: the rating is not written under its name there,
// where a picture arriving later would show it. It goes with the picture's
// file once the window knows the picture left (and comes back with it), so
// nothing says it was not saved; a rating whose picture is never found is
// told as not saved when the folder is read again.
TEST_F(BcLabelStoreTest, ARatingForAPictureThatLeftIsNotWrittenUnderItsNameAndGoesWithItsFile)
{
    AnotherCopySets(folder, "a.jpg", 3, 2);
    store->Open(folder.c_str());
    const BcFileStamp stamp = BcStampOfFile((folder + "/a.jpg").c_str());
    std::filesystem::create_directories(Home() + "/elsewhere");
    std::filesystem::rename(folder + "/a.jpg", Home() + "/elsewhere/a.jpg");
    store->SetAndFlush("a.jpg", 5, 2, false, bcLabelFields::kRating);
    store->SetAndFlush("b.jpg", 1, 0, false, bcLabelFields::kRating);
    EXPECT_FALSE(store->HasUnsavedChanges());
    EXPECT_EQ(ReadLabelFile(folder), (std::map<std::string, LabelEntry>{{"a.jpg", {3, 2}}, {"b.jpg", {1, 0}}}));
    EXPECT_EQ(MessagesTold(), 0u) << "the picture may only have been renamed";
    store->PicturesLeft({(folder + "/a.jpg").c_str()}, {}, {stamp});
    store->WaitForWrites();
    EXPECT_EQ(ReadLabelFile(folder), (std::map<std::string, LabelEntry>{{"b.jpg", {1, 0}}}));
    EXPECT_EQ(AwayLabels(folder), (std::map<std::string, LabelEntry>{{"a.jpg", {5, 2}}}));
    EXPECT_EQ(MessagesTold(), 0u);
    // Back under another name, it has its rating.
    std::filesystem::rename(Home() + "/elsewhere/a.jpg", folder + "/back.jpg");
    BcFolderFileList::Set(folder.c_str(), {(folder + "/back.jpg").c_str(), (folder + "/b.jpg").c_str()}, true);
    EXPECT_EQ(store->Prune(folder.c_str()), 0);
    EXPECT_EQ(ReadLabelFile(folder), (std::map<std::string, LabelEntry>{{"back.jpg", {5, 2}}, {"b.jpg", {1, 0}}}));

    // A rating written while its picture's name was empty, and the folder
    // read again before anything tells where the picture went.
    std::filesystem::rename(folder + "/c.jpg", Home() + "/elsewhere/c.jpg");
    store->SetAndFlush("c.jpg", 4, 0, false, bcLabelFields::kRating);
    EXPECT_EQ(MessagesTold(), 0u);
    recorder.Clear();
    BcFolderFileList::Set(folder.c_str(), {(folder + "/back.jpg").c_str(), (folder + "/b.jpg").c_str()}, true);
    EXPECT_EQ(store->Prune(folder.c_str()), 0);
    ASSERT_EQ(MessagesTold(), 1u);
    EXPECT_EQ(recorder.Of(bfNotificationFileStateMessage)[0].text,
              BfFormatMessage("Warnings/FileBrowser/LabelsPictureGone", (folder + "/c.jpg").c_str()).GetBuffer());
}

// A key pressed for a picture the browser read reaches it whenever the file
// under its name is still that picture, known by its image: also a first
// rating right after another program saved the picture anew (its tags
// rewritten, a new file under the name), with no word. Where another
// picture took the name, the rating waits for its own, the user is told,
// and it shows once that picture is back.
TEST_F(BcLabelStoreTest, AKeyReachesItsPictureAfterAnotherProgramsSaveAndWaitsWhereItLeft)
{
    namespace fs = std::filesystem;
    const auto path = [&](const std::string& name) { return folder + "/" + name; };
    WriteFile(path("a.jpg"), PictureBytes(1));
    WriteFile(path("b.jpg"), PictureBytes(2));
    BcFolderFileList::Set(folder.c_str(), {path("a.jpg").c_str(), path("b.jpg").c_str(), path("c.jpg").c_str()}, true);
    store->Open(folder.c_str());
    // As the browser read them.
    const BcPictureSeen a = BcLookAtPicture(path("a.jpg").c_str());
    const BcPictureSeen b = BcLookAtPicture(path("b.jpg").c_str());
    ASSERT_TRUE(a.image.Known());
    // Another program saves a.jpg with its tags grown, through a new file.
    WriteFile(path("saved.tmp"), PictureBytes(1, fs::file_size(path("a.jpg")) + 700));
    fs::rename(path("saved.tmp"), path("a.jpg"));
    // Another program takes b.jpg away and writes another picture in its place.
    fs::create_directories(Home() + "/elsewhere");
    fs::rename(path("b.jpg"), Home() + "/elsewhere/b.jpg");
    WriteFile(path("b.jpg"), PictureBytes(3));
    recorder.Clear();
    store->SetAndFlush("a.jpg", 3, 0, false, bcLabelFields::kRating, a);
    store->SetAndFlush("b.jpg", 4, 0, false, bcLabelFields::kRating, b);
    store->WaitForWrites();
    EXPECT_EQ(MessagesTold(), 0u) << "the picture may only have been renamed";
    // The folder's follow finds picture 2 gone and another in its place.
    store->PicturesLeft({path("b.jpg").c_str()}, {}, {b});
    store->PicturesChanged(folder.c_str());
    store->Settle(folder.c_str());
    store->WaitForWrites();
    EXPECT_EQ(ReadLabelFile(folder), (std::map<std::string, LabelEntry>{{"a.jpg", {3, 0}}}));
    EXPECT_EQ(AwayLabels(folder), (std::map<std::string, LabelEntry>{{"b.jpg", {4, 0}}}));
    ASSERT_EQ(MessagesTold(), 1u);
    EXPECT_EQ(recorder.Of(bfNotificationFileStateMessage)[0].text,
              BfFormatMessage("Warnings/FileBrowser/LabelsPictureAway", path("b.jpg").c_str()).GetBuffer());
    // Back under another name, it has the rating it was given.
    fs::rename(Home() + "/elsewhere/b.jpg", path("back.jpg"));
    BcFolderFileList::Set(folder.c_str(),
                          {path("a.jpg").c_str(), path("b.jpg").c_str(), path("back.jpg").c_str(), path("c.jpg").c_str()},
                          true);
    EXPECT_EQ(store->Prune(folder.c_str()), 0);
    store->WaitForWrites();
    EXPECT_EQ(ReadLabelFile(folder), (std::map<std::string, LabelEntry>{{"a.jpg", {3, 0}}, {"back.jpg", {4, 0}}}));
}

// This program's own write into a picture (a turn) is known to its entry at
// once: the entry sees the file as turned, and another program's rename
// before the folder is next visited finds the picture by that file.
TEST_F(BcLabelStoreTest, ATurnIsKnownToThePicturesEntryAtOnce)
{
    namespace fs = std::filesystem;
    const std::string picture = folder + "/a.jpg";
    fs::copy_file(std::string(TAVRIN_SOURCE_DIR) + "/tests/data/imageio/Canon_40D.jpg", picture,
                  fs::copy_options::overwrite_existing);
    BcFolderFileList::Set(folder.c_str(), {picture.c_str(), (folder + "/b.jpg").c_str(), (folder + "/c.jpg").c_str()},
                          true);
    store->Open(folder.c_str());
    store->SetAndFlush("a.jpg", 4, 0, false, bcLabelFields::kRating, BcLookAtPicture(picture.c_str()));
    store->WaitForWrites();
    const auto seenStamp = [&] {
        XpIniDict* dict = XpIniDict::Create();
        EXPECT_EQ(dict->Load(file.c_str()), 0);
        const BcFileStamp stamp = bclabels::SeenOf(bclabels::SubDict(dict, "a.jpg")).stamp;
        XpIniDict::Delete(dict);
        return stamp;
    };
    ASSERT_TRUE(seenStamp().SameFile(BcStampOfFile(picture.c_str())));
    ASSERT_EQ(BfRotateOrientation(picture.c_str(), 1), 0);
    const BcFileStamp turned = BcStampOfFile(picture.c_str());
    ASSERT_FALSE(seenStamp().SameFile(turned));
    store->PictureWritten(picture.c_str());
    store->WaitForWrites();
    EXPECT_TRUE(seenStamp().SameFile(turned)) << "the entry sees the file as turned";
    // Closed; another program renames it; the next visit.
    BcLabelStore::DeleteInstance();
    fs::rename(picture, folder + "/renamed.jpg");
    BcFolderFileList::Set(folder.c_str(),
                          {(folder + "/renamed.jpg").c_str(), (folder + "/b.jpg").c_str(), (folder + "/c.jpg").c_str()},
                          true);
    store = BcLabelStore::GetInstance();
    EXPECT_EQ(store->Prune(folder.c_str()), 0);
    store->WaitForWrites();
    EXPECT_EQ(ReadLabelFile(folder), (std::map<std::string, LabelEntry>{{"renamed.jpg", {4, 0}}}));
}

// A picture that leaves the folder loses its entry, also when another file
// takes its name before the label file can be written; the same file back
// under its name keeps it. Until the file is written, the grid shows the
// entry only for the picture it was given to.
TEST_F(BcLabelStoreTest, AnEntryGoesWithItsPictureAndNotToTheNextFileOfItsName)
{
    struct Case {
        const char* what;
        bool back;     // the same file is back under the name
        bool another;  // another file took the name
        bool keeps;
    };
    for (const Case& c : {Case{"nothing under the name", false, false, false},
                          Case{"another file under the name", false, true, false},
                          Case{"the same file back", true, false, true}}) {
        SCOPED_TRACE(c.what);
        AnotherCopySets(folder, "a.jpg", 4, 2);
        BcLabelStore::DeleteInstance();
        store = BcLabelStore::GetInstance();
        store->Open(folder.c_str());
        const std::string picture = folder + "/a.jpg";
        const BcFileStamp stamp = BcStampOfFile(picture.c_str());
        std::filesystem::rename(picture, Home() + "/aside.jpg");
        BcLabelStore::SetLockWaitForTesting(0);
        {
            // The file cannot be written until the name is taken again.
            HeldLockFile held(folder);
            store->PicturesLeft({picture.c_str()}, {}, {stamp});
            store->WaitForWrites();
            if (c.back) std::filesystem::rename(Home() + "/aside.jpg", picture);
            if (c.another) WriteFile(picture, "a picture from a camera, of another size");
            uint8_t rating = 0, label = 0;
            EXPECT_EQ(store->Get("a.jpg", &rating, &label), c.keeps ? 0 : BcLabelStore::kStatusNoEntry);
            EXPECT_EQ(rating, c.keeps ? 4 : 0);
        }
        BcLabelStore::SetLockWaitForTesting(BcLabelStore::kLockWaitMs);
        store->SetAndFlush("c.jpg", 1, 0, false);  // the folder's next write
        EXPECT_EQ(ReadLabelFile(folder).count("a.jpg"), c.keeps ? 1u : 0u);
        if (!std::filesystem::exists(picture)) std::filesystem::rename(Home() + "/aside.jpg", picture);
        std::filesystem::remove(Home() + "/aside.jpg");
    }
    EXPECT_EQ(MessagesTold(), 0u);
}

// A visit never waits for the label file to clean it up: while another
// program holds it, the pictures show at once with the entries the file
// holds, those of pictures gone read as missing (also under a picture that
// arrives meanwhile), and the cleanup follows once the file is free. A
// cleanup that cannot be written at all is nobody's change: nothing is told.
TEST_F(BcLabelStoreTest, AVisitNeverWaitsForItsCleanupNorTellsOfIt)
{
    AnotherCopySets(folder, "a.jpg", 3, 2);
    AnotherCopySets(folder, "gone.jpg", 5, 4);
    BcFolderFileList::Set(folder.c_str(), {(folder + "/a.jpg").c_str()}, true);
    // A wait on the visit's thread fails the test in two seconds.
    BcLabelStore::SetLockWaitForTesting(2000);
    static std::atomic<int> waitsHere{0};
    static std::thread::id visitor;
    visitor = std::this_thread::get_id();
    waitsHere = 0;
    BcLabelStore::SetLockWaitHookForTesting([] {
        if (std::this_thread::get_id() == visitor) ++waitsHere;
    });
    {
        HeldLockFile held(folder);
        store->Prune(folder.c_str());
        store->Open(folder.c_str());
        EXPECT_EQ(waitsHere.load(), 0);
        uint8_t rating = 0, label = 0;
        EXPECT_EQ(store->Get("a.jpg", &rating, &label), 0);
        EXPECT_EQ(rating, 3);
        Pictures({"gone.jpg"});
        EXPECT_EQ(store->Get("gone.jpg", &rating, &label), BcLabelStore::kStatusNoEntry);
        EXPECT_EQ(ReadLabelFile(folder).count("gone.jpg"), 1u);
    }
    store->WaitForWrites();
    BcLabelStore::SetLockWaitHookForTesting(nullptr);
    BcLabelStore::SetLockWaitForTesting(BcLabelStore::kLockWaitMs);
    EXPECT_EQ(ReadLabelFile(folder), (std::map<std::string, LabelEntry>{{"a.jpg", {3, 2}}}));
    std::filesystem::remove(folder + "/gone.jpg");

    // A folder that cannot be written: the cleanup waits, untold.
    AnotherCopySets(folder, "gone.jpg", 5, 4);
    {
        tavrin::fixture::ReadOnlyPath locked(folder);
        if (!locked.Ok())
            GTEST_SKIP() << "cannot make a folder read-only here";
        BcLabelStore::DeleteInstance();
        store = BcLabelStore::GetInstance();
        store->Prune(folder.c_str());
        store->Open(folder.c_str());
        store->WaitForWrites();
        EXPECT_EQ(store->Get("gone.jpg", nullptr, nullptr), BcLabelStore::kStatusNoEntry);
        EXPECT_FALSE(store->HasUnsavedChanges());
        EXPECT_EQ(ReadLabelFile(folder).count("gone.jpg"), 1u);
    }
    EXPECT_EQ(MessagesTold(), 0u);
}

TEST(BcLabelStoreBits, RedAndYellowAreExchangedInTheFile)
{
    const struct {
        uint8_t memory;
        uint8_t file;
    } cases[] = {{8, 4}, {4, 8}, {12, 12}, {2, 2}, {1, 1}, {0, 0}, {9, 5}, {6, 10}, {15, 15}};
    for (const auto& c : cases) {
        EXPECT_EQ(BcLabelStore::ToFileBits(c.memory), c.file) << int(c.memory);
        EXPECT_EQ(BcLabelStore::FromFileBits(c.file), c.memory) << int(c.file);
    }
}

} // namespace
