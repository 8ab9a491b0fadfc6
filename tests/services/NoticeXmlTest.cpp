// Reading notice documents: the type check, entries without GUID, the date
// with its fallbacks, categories, the forced flag, and the stored state word.

#include "services/notices/BfAnnounce.h"

#include <gtest/gtest.h>

#include "tests/services/NoticeFixture.h"

namespace {

using tavrin::fixture::NoticeDocument;
using tavrin::fixture::NoticeEntry;
using tavrin::fixture::TempFolder;
using tavrin::fixture::WriteText;

// Without a path the document is read from memory. With one it is written there and loaded as a
// file, so that the file's name can take part in finding the date.
std::vector<std::unique_ptr<BfAnnounceItem>> Read(const std::string& xml, const char* noticeName = "",
                                                  const std::string& path = "")
{
    BfAnnounceXmlHelper dict;
    if (path.empty()) {
        // A copy, because the memory file works on a buffer that can be written to; it has to
        // outlive the load.
        std::string bytes = xml;
        XpMemoryFile data(bytes.data(), static_cast<int64_t>(bytes.size()), false);
        EXPECT_EQ(dict.LoadFromData(&data), kXpIniOK);
    } else {
        WriteText(path, xml);
        EXPECT_EQ(dict.Load(path.c_str()), kXpIniOK);
    }
    // Set before the entries are read, since an entry without a date may take it from this name.
    dict.SetNoticeName(noticeName);
    std::vector<std::unique_ptr<BfAnnounceItem>> items;
    // A refused document shows to the caller as an empty list.
    BfAnnounce::ReadAnnounceXml(dict, items);
    return items;
}

// Keeps the preferences, and with them the stored state words, in a temporary folder for each
// test.
class NoticeXmlTest : public ::testing::Test {
protected:
    void SetUp() override { XpSetPreferencesFolder(m_temp.File("preferences").c_str()); }
    void TearDown() override { XpSetPreferencesFolder(""); }
    TempFolder m_temp;
};

TEST_F(NoticeXmlTest, DatesAndTheirFallbacks)
{
    // Taken before the documents are read, as the lower bound for dates that fall back to the
    // current time.
    const XpDateTime before = XpDateTime::GetCurrentTime();
    // The date comes from the entry, else from the start of the notice name, else from the file
    // name, else from the clock. 2016123199.xml gives 31 December 2016 and its last two digits are
    // not used, while 20161231.xml falls through to the clock. A date that is present but
    // unreadable, such as month 13, stays invalid and gets no fallback.
    const struct {
        std::string date;
        const char* noticeName;
        std::string fileName;  // loaded from a file of that name when set
        int fields[6];         // year .. second; year 0: the current time; -1: invalid
    } table[] = {
        {"20150301", "", "", {2015, 3, 1, 0, 0, 0}},
        {"20150301123456", "", "", {2015, 3, 1, 12, 34, 56}},
        {"", "20150301_news", "", {2015, 3, 1, 0, 0, 0}},
        {"", "", "2016123199.xml", {2016, 12, 31, 0, 0, 0}},
        {"", "", "20161231.xml", {0}},
        {"", "", "", {0}},
        {"2015", "", "", {-1}},
        {"20151301", "", "", {-1}},
    };
    for (const auto& row : table) {
        const auto items = Read(NoticeDocument({{"G", row.date, "", ""}}), row.noticeName,
                                row.fileName.empty() ? "" : m_temp.File(row.fileName));
        ASSERT_EQ(items.size(), 1u) << row.date;
        const XpDateTime date = items[0]->GetDate();
        if (row.fields[0] == -1) {
            EXPECT_FALSE(date.IsValid()) << row.date;
        } else if (row.fields[0] == 0) {
            EXPECT_TRUE(date.IsValid());
            // Not earlier, rather than later, because both times can be equal.
            EXPECT_FALSE(date < before) << row.noticeName << row.fileName;
        } else {
            EXPECT_EQ(date.GetYear(), row.fields[0]) << row.date << row.noticeName << row.fileName;
            EXPECT_EQ(date.GetMonth(), row.fields[1]);
            EXPECT_EQ(date.GetDay(), row.fields[2]);
            EXPECT_EQ(date.GetHour(), row.fields[3]);
            EXPECT_EQ(date.GetMinute(), row.fields[4]);
            EXPECT_EQ(date.GetSecond(), row.fields[5]);
        }
    }
}

TEST_F(NoticeXmlTest, EntriesTypesAndDefaults)
{
    // The second entry has no GUID and is dropped, so the items are G1, G2 and G3 and the indexes
    // below follow that.
    const auto items = Read(NoticeDocument({
        {"G1", "20150301", "", "<key>Category</key><string>SoftwareUpdate</string><key>Forcibly</key><true/>"
                               "<key>Description</key><string>Body</string><key>ContentURL</key><string>https://x/</string>"},
        {"", "20150301", "", ""},
        {"G2", "20150301", "", "<key>Category</key><string>Campain</string><key>Forcibly</key><string>true</string>"},
        {"G3", "20150301", "", "<key>Category</key><string>softwareupdate</string><key>Title</key><integer>5</integer>"},
    }));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_STREQ(items[0]->GetGUID().GetBuffer(), "G1");
    EXPECT_EQ(items[0]->GetCategory(), 1);
    EXPECT_TRUE(items[0]->IsForcibly());
    EXPECT_STREQ(items[0]->GetTitle().GetBuffer(), "Title G1");
    EXPECT_STREQ(items[0]->GetDescription().GetBuffer(), "Body");
    EXPECT_STREQ(items[0]->GetContentURL().GetBuffer(), "https://x/");
    EXPECT_TRUE(items[0]->GetImageURL().IsEmpty());
    // The category words are matched exactly: "Campain", spelt this way, gives 2, and
    // "softwareupdate" in small letters gives 0 like an unknown word.
    EXPECT_EQ(items[1]->GetCategory(), 2);
    // Only the boolean value forces a notice; the text "true" does not.
    EXPECT_FALSE(items[1]->IsForcibly());
    EXPECT_EQ(items[2]->GetCategory(), 0);

    // A document of another type, or without an array of entries, has no notice.
    EXPECT_TRUE(Read(NoticeDocument({{"G", "", "", ""}}, "Other")).empty());
    EXPECT_TRUE(Read(tavrin::fixture::PlistText("<key>XMLFileType</key><string>AnnounceXML</string>"
                                                "<key>AnnounceItem</key><string>x</string>"))
                    .empty());
}

TEST_F(NoticeXmlTest, TheStateWordGivesReadAndDeleted)
{
    XpRegistry* key = XpRegistry::Open(kBfAnnounceStateKey, 0, XpRegistry::kAccessRead | XpRegistry::kAccessWrite);
    ASSERT_NE(key, nullptr);
    // In the state word the 1 stands for read and the 128 for deleted, so 129 is both. A word of 2
    // has neither bit and reads like a notice without a word.
    key->SetInt("G129", 129);
    key->SetInt("G128", 128);
    key->SetInt("G1", 1);
    key->SetInt("G2", 2);
    XpRegistry::Close(key);
    const auto items = Read(NoticeDocument({{"G129", "", "", ""}, {"G128", "", "", ""}, {"G1", "", "", ""},
                                            {"G2", "", "", ""}, {"G-none", "", "", ""}}));
    ASSERT_EQ(items.size(), 5u);
    const bool expected[5][2] = {{true, true}, {false, true}, {true, false}, {false, false}, {false, false}};
    // The items keep the document's order, so the index also picks the expected row.
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(items[i]->IsRead(), expected[i][0]) << i;
        EXPECT_EQ(items[i]->IsDeleted(), expected[i][1]) << i;
    }
}

}  // namespace
