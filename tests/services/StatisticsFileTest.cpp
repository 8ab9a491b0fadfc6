// The statistics file through the manager's store: the first start, counts
// kept across restarts, the reset after a new installation, values of the
// wrong type, an unreadable file, and counting from several threads.

#include "services/statistics/BfStatisticsInfo.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "platform/data/XpIniElement.h"
#include "platform/data/XpSetAside.h"
#include "services/statistics/BfStatisticsFile.h"
#include "tests/services/StatisticsHome.h"

namespace {

using tavrin::fixture::ReadText;
using tavrin::fixture::StatisticsHome;
using tavrin::fixture::WriteText;

XpStringT<char> StoredString(const StatisticsHome& home, const char* key)
{
    XpStringT<char> value;
    EXPECT_TRUE(BfStatisticsFileReadString(home.FilePath().c_str(), key, &value)) << key;
    return value;
}

int32_t StoredCount(const StatisticsHome& home, int32_t key)
{
    int32_t value = -1;
    EXPECT_TRUE(BfStatisticsFileReadCount(home.FilePath().c_str(), key, &value)) << BfStatisticsKeyName(key);
    return value;
}

// The named counts of one map as the file holds them.
std::map<XpStringT<char>, int32_t> StoredNamedCounts(const StatisticsHome& home, int32_t map)
{
    std::map<XpStringT<char>, int32_t> counts;
    BfStatisticsFileReadNamedCounts(home.FilePath().c_str(), map, &counts);
    return counts;
}

TEST(StatisticsFile, TheFirstStartCreatesTheFileWithTheProductFacts)
{
    StatisticsHome home;
    XpSharedPtr<BfStatisticsManager> manager = BfCreateStatisticsManager(home.sources);
    manager->CountLaunch();

    EXPECT_STREQ(StoredString(home, "CLIENTVERSION").GetBuffer(), "VEDEZO5.1.20");
    EXPECT_STREQ(StoredString(home, "INSTALLEDDATE").GetBuffer(), BfGetInstalledDate(home.sources.installedItem).GetBuffer());
    EXPECT_EQ(StoredString(home, "INSTALLEDDATE").Length(), 19);
    EXPECT_STREQ(StoredString(home, "LANG").GetBuffer(), "JPN");
    EXPECT_EQ(StoredString(home, "GUID").Length(), 36);
    EXPECT_STREQ(StoredString(home, "GUID").GetBuffer(), manager->GetGUID().GetBuffer());
    // The other product's identifiers are never read: stored empty.
    EXPECT_TRUE(StoredString(home, "RZN_VERSION").IsEmpty());
    EXPECT_TRUE(StoredString(home, "RZN_GUID").IsEmpty());
    manager->Flush();
    EXPECT_EQ(StoredCount(home, kStatLaunchTotal), 1);
    // The system facts are not gathered until something asks for them.
    XpStringT<char> region;
    EXPECT_FALSE(BfStatisticsFileReadString(home.FilePath().c_str(), "REGION", &region));
    EXPECT_STREQ(manager->GetRegion().GetBuffer(), "JPN");
    EXPECT_STREQ(StoredString(home, "REGION").GetBuffer(), "JPN");
}

TEST(StatisticsFile, CountsAndTheGuidSurviveARestart)
{
    StatisticsHome home;
    XpStringT<char> guid;
    {
        XpSharedPtr<BfStatisticsManager> manager = BfCreateStatisticsManager(home.sources);
        manager->CountEditSave();
        manager->CountEditSave();
        manager->CountEditSendToProgram("My Editor");
        guid = manager->GetGUID();
        // Written when the manager goes (the program quits), the per-name
        // map the file did not hold yet included.
    }
    XpSharedPtr<BfStatisticsManager> manager = BfCreateStatisticsManager(home.sources);
    EXPECT_EQ(manager->GetCount(kStatEditSaveTotal), 2);
    EXPECT_EQ(manager->GetNamedCount(kStatMapEditSendToProgram, "EDIT_SENDTOPROGRAM_My Editor"), 1);
    EXPECT_STREQ(manager->GetGUID().GetBuffer(), guid.GetBuffer());
    manager->CountEditSave();
    manager->Flush();
    EXPECT_EQ(StoredCount(home, kStatEditSaveTotal), 3);
}

TEST(StatisticsFile, ANewInstallationStartsTheCountsAndTheGuidAfresh)
{
    StatisticsHome home;
    XpStringT<char> guid;
    {
        XpSharedPtr<BfStatisticsManager> manager = BfCreateStatisticsManager(home.sources);
        manager->CountEditRotate();
        manager->CountViewOutputLens("L");
        guid = manager->GetGUID();
    }
    home.SetInstallTime(1700086400);
    {
        XpSharedPtr<BfStatisticsManager> manager = BfCreateStatisticsManager(home.sources);
        EXPECT_EQ(manager->GetCount(kStatEditRotate), 0);
        EXPECT_EQ(manager->GetNamedCount(kStatMapViewOutputLens, "VIEW_OUTPUT_LENS_L"), 0);
        EXPECT_STRNE(manager->GetGUID().GetBuffer(), guid.GetBuffer());
        guid = manager->GetGUID();
    }
    // Without the installed program there is no install date: reset at every start.
    std::filesystem::remove(home.sources.installedItem.GetBuffer());
    {
        XpSharedPtr<BfStatisticsManager> manager = BfCreateStatisticsManager(home.sources);
        EXPECT_STRNE(manager->GetGUID().GetBuffer(), guid.GetBuffer());
        EXPECT_TRUE(StoredString(home, "INSTALLEDDATE").IsEmpty());
    }
    EXPECT_TRUE(BfResetStatisticsFileIfReinstalled(home.FilePath().c_str(), ""));
    EXPECT_EQ(std::filesystem::file_size(home.FilePath()), 0u);
}

TEST(StatisticsFile, ValuesOfAnotherTypeAreReadAsTheRulesSay)
{
    StatisticsHome home;
    {
        XpIniDict dict;
        dict.AddEntry("INSTALLEDDATE", kXpIniTypeString, 0);
        dict.GetEntry("INSTALLEDDATE")->SetString(BfGetInstalledDate(home.sources.installedItem).GetBuffer());
        dict.AddEntry("EDIT_ROTATE", kXpIniTypeString, 0);
        dict.GetEntry("EDIT_ROTATE")->SetString("41");
        dict.AddEntry("EDIT_PRINTTOTAL", kXpIniTypeInt, int64_t{1} << 40);
        dict.AddEntry("VIEW_OUTPUT_MODEL", kXpIniTypeDict, 0);
        auto* models = static_cast<XpIniDict*>(dict.GetEntry("VIEW_OUTPUT_MODEL"));
        models->AddEntry("VIEW_OUTPUT_MODEL_A/B", kXpIniTypeString, 0);
        models->GetEntry("VIEW_OUTPUT_MODEL_A/B")->SetString("12");
        models->AddEntry("VIEW_OUTPUT_MODEL_C", kXpIniTypeInt, 3);
        models->AddEntry("VIEW_OUTPUT_MODEL_D", kXpIniTypeBool, 1);
        std::filesystem::create_directories(home.sources.folder.GetBuffer());
        ASSERT_EQ(dict.Save(home.FilePath().c_str()), kXpIniOK);
    }
    XpSharedPtr<BfStatisticsManager> manager = BfCreateStatisticsManager(home.sources);
    // A counter stored as a string is ignored and overwritten with an integer at its next count.
    EXPECT_EQ(manager->GetCount(kStatEditRotate), 0);
    manager->CountEditRotate();
    manager->Flush();
    EXPECT_EQ(StoredCount(home, kStatEditRotate), 1);
    // A value beyond 32 bits reads as the limit.
    EXPECT_EQ(manager->GetCount(kStatEditPrintTotal), INT32_MAX);
    // Per-name entries: integers and strings of digits count, other types not;
    // a '/' in a name is part of it.
    EXPECT_EQ(manager->GetNamedCount(kStatMapViewOutputModel, "VIEW_OUTPUT_MODEL_A/B"), 12);
    EXPECT_EQ(manager->GetNamedCount(kStatMapViewOutputModel, "VIEW_OUTPUT_MODEL_C"), 3);
    EXPECT_EQ(manager->GetNamedCount(kStatMapViewOutputModel, "VIEW_OUTPUT_MODEL_D"), 0);
}

// A damaged file is moved aside with its bytes, as a damaged settings file is,
// the user is told, and a fresh file takes every count from then on.
TEST(StatisticsFile, ADamagedFileIsSetAsideAndTold)
{
    const char* const shapes[] = {
        "not a property list",
        "<?xml version=\"1.0\"?><plist><dict><key>LAUNCH_TOTAL</key><integer>4",  // cut off
        "<?xml version=\"1.0\"?><plist><array><integer>1</integer></array></plist>",  // no dictionary
        "<?xml version=\"1.0\"?><plist><dict><key>A</key></dict></plist>",  // a key without a value
        "<plist><dict><key>A</key><integer>1</integer><key>A</key>",
        "\x89PNG\r\n\x1a\n\0\0\0\rIHDR",
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaa\">]><plist>&a;</plist>",
        "<?xml version=\"1.0\"?><plist><dict><key>A</key><integer>1</integer></dict></plist><plist>",
        "\xEF\xBB\xBF\xFF\xFE",
    };
    for (const char* shape : shapes) {
        SCOPED_TRACE(shape);
        StatisticsHome home;
        std::vector<XpSettingsFileNotice> told;
        XpSetSettingsFileListener([&](const XpSettingsFileNotice& notice) { told.push_back(notice); });
        XpSharedPtr<BfStatisticsManager> manager = BfCreateStatisticsManager(home.sources);
        WriteText(home.FilePath(), shape);
        manager->CountViewOutputModel("M");
        manager->CountEditCloseAll();
        manager->Flush();
        XpSetSettingsFileListener({});
        EXPECT_EQ(StoredCount(home, kStatEditCloseAll), 1);
        EXPECT_EQ(StoredNamedCounts(home, kStatMapViewOutputModel)["VIEW_OUTPUT_MODEL_M"], 1);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].kind, XpSettingsFileNotice::kSetAside);
        EXPECT_EQ(std::string(told[0].path.GetBuffer()), home.FilePath());
        EXPECT_EQ(ReadText(told[0].other.GetBuffer()), shape) << "its bytes are kept";
    }
}

// Two copies of the program count into one file: each writes only the
// counts it changed, so neither undoes the other's.
TEST(StatisticsFile, TwoCopiesCountingIntoOneFileKeepEachOthersCounts)
{
    StatisticsHome home;
    XpSharedPtr<BfStatisticsManager> first = BfCreateStatisticsManager(home.sources);
    XpSharedPtr<BfStatisticsManager> second = BfCreateStatisticsManager(home.sources);
    first->CountEditSave();
    first->CountViewOutputModel("A");
    second->CountEditRotate();
    second->CountViewOutputModel("B");
    first->Flush();
    second->Flush();
    first->CountEditSave();
    first->Flush();
    EXPECT_EQ(StoredCount(home, kStatEditSaveTotal), 2);
    EXPECT_EQ(StoredCount(home, kStatEditRotate), 1);
    std::map<XpStringT<char>, int32_t> models = StoredNamedCounts(home, kStatMapViewOutputModel);
    EXPECT_EQ(models["VIEW_OUTPUT_MODEL_A"], 1);
    EXPECT_EQ(models["VIEW_OUTPUT_MODEL_B"], 1);
}

// A copy that quits writes only what it counted: its other counts are the
// file as it was at its start, and another copy has counted on since.
TEST(StatisticsFile, ACopyThatQuitsKeepsTheCountsAnotherCopyMadeMeanwhile)
{
    StatisticsHome home;
    {
        XpSharedPtr<BfStatisticsManager> first = BfCreateStatisticsManager(home.sources);
        {
            XpSharedPtr<BfStatisticsManager> second = BfCreateStatisticsManager(home.sources);
            second->CountEditRotate();
            second->CountViewOutputModel("B");
        }
        first->CountEditSave();
    }
    EXPECT_EQ(StoredCount(home, kStatEditRotate), 1);
    EXPECT_EQ(StoredCount(home, kStatEditSaveTotal), 1);
    std::map<XpStringT<char>, int32_t> models = StoredNamedCounts(home, kStatMapViewOutputModel);
    EXPECT_EQ(models["VIEW_OUTPUT_MODEL_B"], 1);
}

// Copies counting and writing at the same moment each add to the file under
// its lock file: no count of either is lost.
TEST(StatisticsFile, CopiesWritingAtOnceLoseNoCount)
{
    StatisticsHome home;
    constexpr int kCopies = 3;
    constexpr int kCounts = 40;
    std::vector<XpSharedPtr<BfStatisticsManager>> copies;
    for (int i = 0; i < kCopies; ++i) copies.push_back(BfCreateStatisticsManager(home.sources));
    std::vector<std::thread> threads;
    for (int i = 0; i < kCopies; ++i)
        threads.emplace_back([&copies, i] {
            for (int n = 0; n < kCounts; ++n) {
                copies[size_t(i)]->CountViewRatingClick();
                copies[size_t(i)]->CountEditOutputModel("M");
                copies[size_t(i)]->Flush();
            }
        });
    for (std::thread& thread : threads) thread.join();
    copies.clear();
    EXPECT_EQ(StoredCount(home, kStatViewClickRating), kCopies * kCounts);
    EXPECT_EQ(StoredNamedCounts(home, kStatMapEditOutputModel)["EDIT_OUTPUT_MODEL_M"], kCopies * kCounts);
}

TEST(StatisticsFile, CountsFromSeveralThreadsAllReachTheFile)
{
    StatisticsHome home;
    XpSharedPtr<BfStatisticsManager> manager = BfCreateStatisticsManager(home.sources);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&manager, t] {
            for (int i = 0; i < 25; ++i) {
                manager->CountViewXmpExport(1);
                manager->CountEditOutputModel(t % 2 ? "Odd" : "Even");
            }
        });
    for (std::thread& thread : threads) thread.join();
    manager->Flush();
    EXPECT_EQ(StoredCount(home, kStatViewXmpExports), 100);
    std::map<XpStringT<char>, int32_t> models = StoredNamedCounts(home, kStatMapEditOutputModel);
    EXPECT_EQ(models["EDIT_OUTPUT_MODEL_Odd"], 50);
    EXPECT_EQ(models["EDIT_OUTPUT_MODEL_Even"], 50);
}

}  // namespace
