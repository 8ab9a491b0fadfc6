/*
 * Checks how configuration values and export parameter records turn into an XpIniDict tree and
 * back, and how the application reads and writes its config.xml. The first tests work on
 * BfConfiguration alone: a fixture prepares one configuration moved off its defaults and one left
 * at them, and the tests compare dictionaries saved from both. The later tests create an
 * application over a temporary preferences folder and go through its LoadConfiguration and
 * SaveConfiguration, with damaged, linked, read-only, shared and locked files. Those tests touch
 * state of the whole process, namely the environment, the preferences folder, the single
 * application and the lock wait, so each puts it back for the next.
 */
#include "framework/config/BfConfiguration.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "framework/app/BfApplication.h"
#include "framework/strings/BfMessages.h"
#include "platform/data/XpRegistry.h"
#include "platform/data/XpSetAside.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpMemoryFile.h"
#include "tests/support/FrameworkFakes.h"

namespace {

using tavrin::fixture::TempFolder;

// Every key of "Configuration" but the registered applications' entries.
const char* const kScalarKeys[] = {
    "RegisteredApplicationCount", "ParameterPoolCount", "WorkingColorSpace", "UseMonitorProfile",
    "MonitorProfilePath", "UseTransparentPalette", "ActivePaletteAlpha", "InactivePaletteAlpha",
    "UseSIMD", "UseOldEngine", "UsePreDevelopment", "UseMemoryCache", "GlobalMabikiMode",
    "ExportDirPath", "CurentFolder", "DefaultMode", "ShowNavigator", "ShowGridMode",
    "ShowHistogramLightbox", "LabelRedName", "LabelYellowName", "LabelGreenName", "LabelBlueName",
    "LastStartDate", "forceUseOpenGL", "ThumbnailSortKey", "ThumbnailSortAscending"};

// Keys a file from an earlier version lacks without being at fault.
bool IsLaterKey(const std::string& key)
{
    return key == "LastStartDate" || key == "ThumbnailSortKey" || key == "ThumbnailSortAscending";
}

// Turns the whole tree into its file text, so two dictionaries can be compared in one string
// comparison. A failed save is reported with EXPECT, because an ASSERT cannot be used in a
// function that returns a value.
std::string Xml(XpIniDict& dict)
{
    XpMemoryFile data;
    EXPECT_EQ(dict.SaveToData(&data), 0);
    return std::string(reinterpret_cast<const char*>(data.GetData()), size_t(data.GetSize()));
}

// The saved value of a key as text, "-" when it is missing.
std::string ValueOf(const XpIniDict& dict, const std::string& key)
{
    // The key is looked up as a path below "Configuration", so a caller may pass further levels,
    // such as "RegisteredApplication_0/ExportParameters/Name".
    const XpIniElement* e = dict.Get(("Configuration/" + key).c_str());
    if (!e) return "-";
    int64_t number = 0;
    XpStringT<char> text;
    // Text comes back in quotes, so the number 1 and the text "1" give different results, and a
    // stored text of "-" is not mistaken for a missing key.
    if (e->GetInt64(&number) == 0) return std::to_string(number);
    if (e->GetString(&text) == 0) return std::string("\"") + text.GetBuffer() + "\"";
    return "?";
}

// Colour space 2 and bit count 16 differ from the 1 and 8 of a fresh record, so a field that is
// not loaded shows up in the comparisons. Type and quality are left to the caller.
BfExportParameters Application(const char* name, int32_t type, int32_t quality)
{
    BfExportParameters parameters;
    parameters.SetName(name);
    parameters.SetPath((std::string("/usr/bin/") + name).c_str());
    parameters.SetType(type);
    parameters.SetColorSpace(2);
    parameters.SetBitCount(16);
    parameters.SetQuality(quality);
    return parameters;
}

// Gives each test two reference dictionaries: m_full, in which the scalar keys except
// ParameterPoolCount hold a value other than the default, and m_defaultDict with the defaults.
// Tests that need a damaged dictionary save a new one from m_changed or m_defaults and edit that,
// so the references stay whole.
class BfConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The profile must exist before the Load further down: a configuration that loads a path
        // to no existing file switches UseMonitorProfile off, and m_full would then hold the
        // default for that key.
        std::ofstream(m_profile) << "a monitor profile";
        // A value other than the default in every key.
        BfConfiguration& c = m_changed;
        c.AddRegisteredApplication(Application("gimp", 3, 3));
        c.AddRegisteredApplication(Application("darktable", 2, 0));
        c.SetWorkingColorSpace(2);
        c.SetUseMonitorProfile(true);
        c.SetMonitorProfilePath(m_profile.c_str());
        c.SetUseSIMD(false);
        c.SetUseOldEngine(true);
        c.SetUsePreDevelopment(false);
        c.SetUseMemoryCache(false);
        c.SetExportDirPath("/home/someone/Exports");
        c.SetCurrentFolder("/home/someone/Pictures/2026");
        c.SetDefaultMode(2);
        c.CaptureViewState(false, 3);
        c.SetShowHistogramLightbox(true);
        c.SetLastStartDate("2026:12:14");
        c.SetThumbnailSort(3, false);
        // Keys only a file sets.
        XpIniDict dict;
        // Saving first creates an element for each key, with its type. The loops below then only
        // overwrite values; Get would find nothing to set in an empty dictionary.
        ASSERT_EQ(c.Save(&dict), 0);
        XpIniElement* root = dict.Get("Configuration");
        // Each number differs from its default: the three switches go from 0 to 1, the active
        // alpha from 100 to 90 and the inactive alpha from 70 to 40.
        const std::pair<const char*, int64_t> numbers[] = {{"UseTransparentPalette", 1},
                                                            {"ActivePaletteAlpha", 90},
                                                            {"InactivePaletteAlpha", 40},
                                                            {"GlobalMabikiMode", 1},
                                                            {"forceUseOpenGL", 1}};
        for (const auto& [key, value] : numbers) ASSERT_EQ(root->Get(key)->SetInt(value), 0);
        const std::pair<const char*, const char*> texts[] = {{"LabelRedName", "Reject"},
                                                              {"LabelYellowName", "Maybe"},
                                                              {"LabelGreenName", "Keep"},
                                                              {"LabelBlueName", "Print"}};
        for (const auto& [key, value] : texts) ASSERT_EQ(root->Get(key)->SetString(value), 0);
        // The edited dictionary goes through the object and is saved again, so m_full holds what
        // the class itself writes and not what was edited by hand.
        ASSERT_EQ(m_changed.Load(&dict), 0);
        ASSERT_EQ(m_changed.Save(&m_full), 0);
        ASSERT_EQ(m_defaults.Save(&m_defaultDict), 0);
    }

    // Members are initialised in the order of declaration, and the path of m_profile is made from
    // m_folder, so the folder has to stay above it.
    TempFolder m_folder;
    std::string m_profile = m_folder.File("monitor.icc");
    BfConfiguration m_changed;
    BfConfiguration m_defaults;
    XpIniDict m_full;
    XpIniDict m_defaultDict;
};

// A key missing from a file takes its default, so these values also decide how a file without the
// key is read. They are written out as literals so that a changed default fails here.
TEST_F(BfConfigurationTest, DefaultsAsTheFileFormatGivesThem)
{
    const BfConfiguration c;
    EXPECT_EQ(c.GetRegisteredApplicationCount(), 0);
    EXPECT_EQ(c.GetParameterPoolCount(), 0);
    EXPECT_TRUE(c.GetShowNavigator());
    EXPECT_EQ(c.GetGridMode(), 0);
    EXPECT_EQ(c.GetWorkingColorSpace(), 0);
    EXPECT_FALSE(c.GetUseMonitorProfile());
    EXPECT_TRUE(c.GetMonitorProfilePath().IsEmpty());
    EXPECT_TRUE(c.GetCurrentFolder().IsEmpty());
    EXPECT_EQ(c.GetDefaultMode(), 1);
    EXPECT_FALSE(c.GetUseTransparentPalette());
    EXPECT_EQ(c.GetActivePaletteAlpha(), 100);
    EXPECT_EQ(c.GetInactivePaletteAlpha(), 70);
    EXPECT_TRUE(c.IsSIMDAvailable());
    EXPECT_TRUE(c.GetUseSIMD());
    EXPECT_FALSE(c.GetUseOldEngine());
    EXPECT_TRUE(c.GetUsePreDevelopment());
    EXPECT_TRUE(c.GetUseMemoryCache());
    EXPECT_FALSE(c.GetGlobalMabikiMode());
    EXPECT_FALSE(c.GetForceUseOpenGL());
    XpStringT<char> names[4];
    c.GetLabelNames(&names[0], &names[1], &names[2], &names[3]);
    EXPECT_STREQ(names[0].GetBuffer(), "red");
    EXPECT_STREQ(names[1].GetBuffer(), "yellow");
    EXPECT_STREQ(names[2].GetBuffer(), "green");
    EXPECT_STREQ(names[3].GetBuffer(), "blue");
}

// Goes through a real file: m_full is written and parsed, loaded into a fresh configuration and
// saved once more. Equal XML at both ends means that no key was lost, added or changed in type on
// the way.
TEST_F(BfConfigurationTest, RoundTripsEqualThroughTheFile)
{
    const std::string path = m_folder.File("config.xml");
    ASSERT_EQ(m_full.Save(path.c_str()), 0);
    XpIniDict read;
    ASSERT_EQ(read.Load(path.c_str()), 0);
    BfConfiguration loaded;
    ASSERT_EQ(loaded.Load(&read), 0);
    XpIniDict again;
    ASSERT_EQ(loaded.Save(&again), 0);
    EXPECT_EQ(Xml(again), Xml(m_full));

    // Every key holds a value other than its default, so nothing passed by luck.
    for (const char* key : kScalarKeys) {
        // The fixture adds no parameter pool entries, so this count is 0 in both dictionaries and
        // cannot differ.
        if (std::string(key) == "ParameterPoolCount") continue;
        EXPECT_NE(ValueOf(m_full, key), ValueOf(m_defaultDict, key)) << key;
    }
    // The second entry is checked to show that the order is kept. Its quality of 0 must come back
    // as 0 and not as the default of 2.
    ASSERT_EQ(loaded.GetRegisteredApplicationCount(), 2);
    const BfExportParameters second = loaded.GetRegisteredApplication(1);
    EXPECT_STREQ(second.GetName().GetBuffer(), "darktable");
    EXPECT_STREQ(second.GetPath().GetBuffer(), "/usr/bin/darktable");
    EXPECT_EQ(second.GetType(), 2);
    EXPECT_EQ(second.GetColorSpace(), 2);
    EXPECT_EQ(second.GetBitCount(), 16);
    EXPECT_EQ(second.GetQuality(), 0);
    EXPECT_TRUE(loaded.GetUseMonitorProfile());
    EXPECT_STREQ(loaded.GetCurrentFolder().GetBuffer(), "/home/someone/Pictures/2026");
    // CurentFolder is the spelling used in the file. Under any other spelling the folder in
    // existing files would count as missing and fall back to the empty default.
    EXPECT_EQ(ValueOf(m_full, "CurentFolder"), "\"/home/someone/Pictures/2026\"");
    EXPECT_EQ(ValueOf(m_full, "CurrentFolder"), "-");
}

// A key that is missing, or holds a value of another type, takes its
// default; every other key keeps the value the file gave.
TEST_F(BfConfigurationTest, AMissingOrMistypedKeyCostsOnlyItself)
{
    // Each turn spoils a single key in a fresh copy of the changed configuration, loads it and
    // then compares all the scalar keys. With 27 keys and two kinds of damage that makes 54 loads.
    for (const bool mistyped : {false, true}) {
        for (const char* key : kScalarKeys) {
            SCOPED_TRACE(std::string(mistyped ? "mistyped " : "missing ") + key);
            XpIniDict dict;
            ASSERT_EQ(m_changed.Save(&dict), 0);
            XpIniElement* root = dict.Get("Configuration");
            // The type has to be read before the element is removed, because the mistyped
            // replacement is given the opposite one.
            const bool wasString = root->Get(key)->GetType() == kXpIniTypeString;
            ASSERT_EQ(root->Remove(key), 0);
            if (mistyped) {
                // A number stored as text, or a text stored as a number.
                ASSERT_EQ(root->Add(key, wasString ? kXpIniTypeInt : kXpIniTypeString, 1), 0);
                // The text "1" looks like a number on purpose. UseTransparentPalette, for example,
                // is 1 in m_full and 0 by default, so a loader that converted the text would give
                // 1 where 0 is expected.
                if (!wasString) {
                    ASSERT_EQ(root->Get(key)->SetString("1"), 0);
                }
            }
            BfConfiguration loaded;
            const int32_t status = loaded.Load(&dict);
            // 0x8000 reports that a key fell back to its default, but the other values are taken
            // all the same, as the loop below shows. For the three later keys the status stays 0
            // even when the key is present with the wrong type.
            EXPECT_EQ(status, IsLaterKey(key) ? 0 : 0x8000);

            XpIniDict after;
            ASSERT_EQ(loaded.Save(&after), 0);
            for (const char* other : kScalarKeys) {
                // The monitor profile is on only with a path to an existing file.
                const bool followsKey = other == std::string(key) ||
                                        (std::string(key) == "MonitorProfilePath" &&
                                         std::string(other) == "UseMonitorProfile");
                // LastStartDate is expected as empty text and not as whatever a new configuration
                // saves. Spoiling MonitorProfilePath moves two keys to their defaults, the path
                // and UseMonitorProfile; spoiling another key moves only that one.
                const std::string expected =
                    followsKey
                        ? (std::string(other) == "LastStartDate" ? "\"\"" : ValueOf(m_defaultDict, other))
                        : ValueOf(m_full, other);
                EXPECT_EQ(ValueOf(after, other), expected) << other;
            }
        }
    }
}

// Loads into the configuration that is off its defaults, so a Load that reset the values before
// finding the dictionary missing would show in the XML. Both a missing "Configuration" and one
// that is a string are refused with 0x8000.
TEST_F(BfConfigurationTest, AFileWithoutConfigurationChangesNothing)
{
    XpIniDict empty;
    EXPECT_EQ(m_changed.Load(&empty), 0x8000);
    XpIniDict wrongType;
    ASSERT_EQ(wrongType.Add("Configuration", kXpIniTypeString, 0), 0);
    EXPECT_EQ(m_changed.Load(&wrongType), 0x8000);
    XpIniDict after;
    ASSERT_EQ(m_changed.Save(&after), 0);
    EXPECT_EQ(Xml(after), Xml(m_full));
}

TEST_F(BfConfigurationTest, RegisteredApplicationsFromTheFile)
{
    struct Case {
        const char* name;
        int64_t count;
        int entries;        // entries 0 .. entries-1 written
        int skipped;        // one entry left out (-1: none)
        int badColorSpace;  // one entry that does not load (-1: none)
        int expected;
    };
    // The count says how many numbered entries are tried, and those that are missing or refused
    // are passed over. With a count of 3 and entry 1 left out, app0 and app2 remain, which makes
    // 2; with a count of 1 and three entries, only app0 is read. A count of -2 or of 2 to the
    // power of 40 gives an empty list, although two entries are there.
    const Case cases[] = {
        {"entries 0 and 2 of 3", 3, 3, 1, -1, 2},
        {"one entry does not load", 3, 3, -1, 0, 2},
        {"more entries than the count", 1, 3, -1, -1, 1},
        {"a count above the cap", 1000, 100, -1, -1, BfConfiguration::kMaxRegisteredApplications},
        {"a negative count", -2, 2, -1, -1, 0},
        {"a count beyond 32 bits", int64_t(1) << 40, 2, -1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XpIniDict dict;
        ASSERT_EQ(m_defaults.Save(&dict), 0);
        XpIniElement* root = dict.Get("Configuration");
        ASSERT_EQ(root->Get("RegisteredApplicationCount")->SetInt(c.count), 0);
        for (int n = 0; n < c.entries; ++n) {
            if (n == c.skipped) continue;
            const std::string key = "RegisteredApplication_" + std::to_string(n);
            ASSERT_EQ(root->Add(key.c_str(), kXpIniTypeDict, 0), 0);
            BfExportParameters entry = Application(("app" + std::to_string(n)).c_str(), 3, 3);
            // Colour space 4 lies just above the accepted values 1 to 3. The setter and Save take
            // it, so the refusal comes when the entry is loaded.
            if (n == c.badColorSpace) entry.SetColorSpace(4);
            ASSERT_EQ(entry.Save(root->Get(key.c_str())), 0);
        }
        // The status is not looked at, since some rows are damaged on purpose; what counts here is
        // the list that results.
        BfConfiguration loaded;
        (void)loaded.Load(&dict);
        ASSERT_EQ(loaded.GetRegisteredApplicationCount(), c.expected);
        // Both rows end with app2 in second place, after app0 when entry 1 is missing and after
        // app1 when entry 0 is refused. The list closes up, so an index into it is not the number
        // of the entry in the file.
        if (c.skipped == 1 || c.badColorSpace == 0) {
            EXPECT_STREQ(loaded.GetRegisteredApplication(1).GetName().GetBuffer(), "app2");
        }
    }
}

// The cap limits what the getters show, not what is kept: entries above it are held by the
// configuration and written back, so loading and saving a long list does not shorten it.
TEST_F(BfConfigurationTest, RegisteredApplicationsBeyondTheCapAreKept)
{
    XpIniDict dict;
    ASSERT_EQ(m_defaults.Save(&dict), 0);
    XpIniElement* root = dict.Get("Configuration");
    ASSERT_EQ(root->Get("RegisteredApplicationCount")->SetInt(70), 0);
    for (int n = 0; n < 70; ++n) {
        const std::string key = "RegisteredApplication_" + std::to_string(n);
        ASSERT_EQ(root->Add(key.c_str(), kXpIniTypeDict, 0), 0);
        ASSERT_EQ(Application(("app" + std::to_string(n)).c_str(), 3, 3).Save(root->Get(key.c_str())), 0);
    }
    BfConfiguration loaded;
    ASSERT_EQ(loaded.Load(&dict), 0);
    EXPECT_EQ(loaded.GetRegisteredApplicationCount(), BfConfiguration::kMaxRegisteredApplications);

    // Reads the names from a saved dictionary, because the getters stop at the cap. The loop runs
    // to the saved count, so that count has to include the entries that are kept but not shown. A
    // missing count would give "-", which atoi turns into 0.
    const auto names = [](BfConfiguration& configuration) {
        XpIniDict saved;
        EXPECT_EQ(configuration.Save(&saved), 0);
        std::vector<std::string> names;
        const std::string count = ValueOf(saved, "RegisteredApplicationCount");
        for (int n = 0; n < std::atoi(count.c_str()); ++n)
            names.push_back(ValueOf(saved, "RegisteredApplication_" + std::to_string(n) + "/ExportParameters/Name"));
        return names;
    };
    std::vector<std::string> expected;
    for (int n = 0; n < 70; ++n) expected.push_back("\"app" + std::to_string(n) + "\"");
    EXPECT_EQ(names(loaded), expected);

    // The list the user edits is the one shown; the others follow it.
    loaded.ClearRegisteredApplications();
    loaded.AddRegisteredApplication(Application("gimp", 3, 3));
    // Clearing removes only the shown entries. The new list is therefore gimp first, followed by
    // the entries from the cap up to app69 in their old order, numbered anew without a gap.
    expected.erase(expected.begin(), expected.begin() + BfConfiguration::kMaxRegisteredApplications);
    expected.insert(expected.begin(), "\"gimp\"");
    EXPECT_EQ(names(loaded), expected);
}

// The pool in the file is ignored without an error status: a count of 2 loads as 0, and the next
// save writes 0 and leaves the entries out.
TEST_F(BfConfigurationTest, ParameterPoolEntriesAreNotReadBack)
{
    XpIniDict dict;
    ASSERT_EQ(m_defaults.Save(&dict), 0);
    XpIniElement* root = dict.Get("Configuration");
    ASSERT_EQ(root->Get("ParameterPoolCount")->SetInt(2), 0);
    ASSERT_EQ(root->Add("ParameterPool_0", kXpIniTypeDict, 0), 0);
    ASSERT_EQ(root->Add("ParameterPool_1", kXpIniTypeDict, 0), 0);
    BfConfiguration loaded;
    EXPECT_EQ(loaded.Load(&dict), 0);
    EXPECT_EQ(loaded.GetParameterPoolCount(), 0);
    EXPECT_EQ(loaded.GetParameterPoolEntry(0), nullptr);
    XpIniDict saved;
    ASSERT_EQ(loaded.Save(&saved), 0);
    EXPECT_EQ(ValueOf(saved, "ParameterPoolCount"), "0");
    EXPECT_EQ(ValueOf(saved, "ParameterPool_0"), "-");
}

TEST_F(BfConfigurationTest, AMonitorProfileThatHasGoneIsSwitchedOffButKept)
{
    // m_full was saved while the profile existed, so it still has UseMonitorProfile on. Loading it
    // after the file is gone returns 0: a vanished profile does not count as a damaged
    // configuration.
    ASSERT_EQ(std::remove(m_profile.c_str()), 0);
    BfConfiguration loaded;
    EXPECT_EQ(loaded.Load(&m_full), 0);
    EXPECT_FALSE(loaded.GetUseMonitorProfile());
    EXPECT_STREQ(loaded.GetMonitorProfilePath().GetBuffer(), m_profile.c_str());
}

TEST_F(BfConfigurationTest, GridModeOutsideTheRange)
{
    XpIniDict dict;
    ASSERT_EQ(m_defaults.Save(&dict), 0);
    // Changes the dictionary directly, so the value 7 reaches the configuration through Load and
    // not through CaptureViewState, which would turn it down.
    ASSERT_EQ(dict.Get("Configuration/ShowGridMode")->SetInt(7), 0);
    BfConfiguration loaded;
    ASSERT_EQ(loaded.Load(&dict), 0);
    // Kept as read, given to the lightbox as 0.
    EXPECT_EQ(loaded.GetGridMode(), 7);
    EXPECT_EQ(loaded.GetLightboxGridMode(), 0);
    // The lightbox's own value replaces it only when it is in the range.
    loaded.CaptureViewState(false, 4);
    EXPECT_EQ(loaded.GetGridMode(), 7);
    EXPECT_FALSE(loaded.GetShowNavigator());
    loaded.CaptureViewState(true, 2);
    EXPECT_EQ(loaded.GetGridMode(), 2);
    EXPECT_EQ(loaded.GetLightboxGridMode(), 2);
}

// Notes both engine switches at the moment it is called, so each redevelopment adds two values to
// seen, the old engine first and the memory cache second. It only borrows the configuration, which
// has to outlive it.
class RecordingRedeveloper : public IBfCurrentDocumentRedeveloper {
public:
    explicit RecordingRedeveloper(const BfConfiguration* c) : m_configuration(c) {}
    void RedevelopCurrentDocument() override
    {
        // The document is developed again before the switch changes.
        seen.push_back(m_configuration->GetUseOldEngine());
        seen.push_back(m_configuration->GetUseMemoryCache());
    }
    std::vector<bool> seen;

private:
    const BfConfiguration* m_configuration;
};

TEST_F(BfConfigurationTest, EngineSwitchesRedevelopOnlyWhenTheyChange)
{
    BfConfiguration c;
    RecordingRedeveloper redeveloper(&c);
    c.SetRedeveloper(&redeveloper);
    // Both calls set the value that a new configuration already has, false for the old engine and
    // true for the memory cache, so no redevelopment may be asked for.
    c.SetUseOldEngine(false);  // unchanged
    c.SetUseMemoryCache(true);
    EXPECT_TRUE(redeveloper.seen.empty());
    // The pair recorded here is false, true: the old engine still reads as off while the document
    // is developed again, and changes to on only afterwards.
    c.SetUseOldEngine(true);
    EXPECT_EQ(redeveloper.seen, (std::vector<bool>{false, true}));
    // Adds the pair true, true: the old engine is on from the step before, and the memory cache
    // still has its former value.
    c.SetUseMemoryCache(false);
    EXPECT_EQ(redeveloper.seen, (std::vector<bool>{false, true, true, true}));
    EXPECT_TRUE(c.GetUseOldEngine());
    EXPECT_FALSE(c.GetUseMemoryCache());
    // The redeveloper is declared after the configuration and so is destroyed first. Taking it out
    // here keeps the configuration from holding a pointer to a destroyed object.
    c.SetRedeveloper(nullptr);
}

// Loading a record is all or nothing. Each row replaces one value in a valid record, and a single
// refused value must leave each of the target's fields as it was.
TEST(BfExportParametersTest, LoadsOnlyAWholeValidRecord)
{
    struct Case {
        const char* name;
        const char* key;
        int64_t value;  // stored as an integer unless asText
        bool asText;
        bool accepted;
    };
    // Taken together the rows give the limits: colour space from 1 to 3, type from 0 to 3, quality
    // below 4, and no limit checked for the bit count. The type of the element matters as well:
    // quality stored as the text "2" is refused, although the number 2 would do.
    const Case cases[] = {
        {"colour space 0", "ColorSpace", 0, false, false},
        {"colour space 4", "ColorSpace", 4, false, false},
        {"colour space 3", "ColorSpace", 3, false, true},
        {"type 0", "Type", 0, false, true},
        {"type 4", "Type", 4, false, false},
        {"negative type", "Type", -1, false, false},
        {"any bit count", "BitCount", 12345, false, true},
        {"quality 4", "Quality", 4, false, false},
        {"quality as text", "Quality", 0, true, false},
        {"name as a number", "Name", 5, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BfExportParameters written = Application("source", 3, 1);
        XpIniDict dict;
        ASSERT_EQ(written.Save(&dict), 0);
        XpIniElement* record = dict.Get("ExportParameters");
        // The element is removed and added anew because its type may change, and not just its
        // value.
        ASSERT_EQ(record->Remove(c.key), 0);
        ASSERT_EQ(record->Add(c.key, c.asText ? kXpIniTypeString : kXpIniTypeInt, c.value), 0);
        if (c.asText) {
            ASSERT_EQ(record->Get(c.key)->SetString("2"), 0);
        }

        BfExportParameters target;
        // The target rectangle is no part of what Load sets. It gets a value of its own here so
        // that the last check can show it untouched, whether the record is accepted or refused.
        target.SetTargetRect(XpRectTemplate<long>(1, 2, 30, 40));
        EXPECT_EQ(target.Load(&dict), c.accepted ? 0 : 0x8000);
        if (c.accepted) {
            EXPECT_STREQ(target.GetName().GetBuffer(), "source");
            // Type is 3 in the source record; only the accepted row that changes Type itself
            // expects the row's value, 0.
            EXPECT_EQ(target.GetType(), std::string(c.key) == "Type" ? int32_t(c.value) : 3);
        } else {
            // Not one field changes.
            EXPECT_TRUE(target.GetName().IsEmpty());
            // These are the values of a new record. The source holds 3, 2, 16 and 1 in the same
            // fields, so a load that copied even some of them before refusing would be noticed.
            EXPECT_EQ(target.GetType(), 2);
            EXPECT_EQ(target.GetColorSpace(), 1);
            EXPECT_EQ(target.GetBitCount(), 8);
            EXPECT_EQ(target.GetQuality(), 2);
        }
        EXPECT_TRUE(target.GetTargetRect() == XpRectTemplate<long>(1, 2, 30, 40));
    }
}

// The numbers written, 3, 2, 16 and 3, all differ from those of a new record, 2, 1, 8 and 2, so a
// load that did nothing would not pass. A missing file gives an error status.
TEST(BfExportParametersTest, FileRoundTrip)
{
    TempFolder folder;
    const std::string path = folder.File("ExportParameter.xml");
    BfExportParameters written = Application("gimp", 3, 3);
    ASSERT_EQ(written.SaveToFile(path.c_str()), 0);
    BfExportParameters read;
    ASSERT_EQ(read.LoadFromFile(path.c_str()), 0);
    EXPECT_STREQ(read.GetPath().GetBuffer(), "/usr/bin/gimp");
    EXPECT_EQ(read.GetType(), 3);
    EXPECT_EQ(read.GetColorSpace(), 2);
    EXPECT_EQ(read.GetBitCount(), 16);
    EXPECT_EQ(read.GetQuality(), 3);
    EXPECT_NE(read.LoadFromFile(folder.File("missing.xml").c_str()), 0);
}

// The application's own configuration, read from and written to the
// preferences folder.
class BfConfigurationInApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // setenv may invalidate the pointer that getenv returned, so the text is copied first. The
        // flag is kept apart from the text because an unset variable and an empty one would both
        // be stored as "".
        const char* old = std::getenv("XDG_CONFIG_HOME");
        m_oldConfigHome = old ? old : "";
        m_hadConfigHome = old != nullptr;
        setenv("XDG_CONFIG_HOME", m_folder.Path().c_str(), 1);
        // The folder is set before the application is created, so that anything it reads or writes
        // while starting stays inside the temporary folder.
        XpSetPreferencesFolder(m_folder.Path().c_str());
        BfCreateApplication(nullptr);
    }
    // The application goes first, while the preferences folder is still set and on disk; m_folder
    // itself is only destroyed after TearDown. A variable that was not set before is unset again
    // and not left empty.
    void TearDown() override
    {
        BfDestroyApplication();
        XpSetPreferencesFolder("");
        if (m_hadConfigHome)
            setenv("XDG_CONFIG_HOME", m_oldConfigHome.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    TempFolder m_folder;
    std::string m_oldConfigHome;
    bool m_hadConfigHome = false;
};

TEST_F(BfConfigurationInApplicationTest, SavesAndLoadsConfigXmlInThePreferencesFolder)
{
    BfConfiguration* configuration = BfGetConfiguration();
    ASSERT_NE(configuration, nullptr);
    EXPECT_EQ(BfGetDefaultViewMode(), 1);

    const XpStringT<char> path = BfGetConfigurationFilePath(true);
    EXPECT_STREQ(path.GetBuffer(), (m_folder.Path() + "/Tavrin/config.xml").c_str());
    configuration->SetDefaultMode(2);
    configuration->SetCurrentFolder("/photos");
    ASSERT_EQ(BfGetApplication()->SaveConfiguration(path), 0);

    // The values in memory are changed after the save, so the checks below pass only if Load
    // really brings back 2 and "/photos" from the file.
    configuration->SetDefaultMode(1);
    configuration->SetCurrentFolder("/elsewhere");
    ASSERT_EQ(BfGetApplication()->LoadConfiguration(path), 0);
    EXPECT_EQ(BfGetDefaultViewMode(), 2);
    EXPECT_STREQ(configuration->GetCurrentFolder().GetBuffer(), "/photos");
}

// The files beside config.xml that a damaged one was moved to.
std::vector<std::string> KeptAside(const std::string& folder)
{
    std::vector<std::string> kept;
    // A folder that cannot be opened gives an empty list. The order of the entries is whatever the
    // system returns, so callers only count them or use the one there is.
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (std::string(entry->d_name).rfind("config.xml.damaged-", 0) == 0)
                kept.push_back(folder + "/" + entry->d_name);
        closedir(dir);
    }
    return kept;
}

// Reads in binary mode, so the bytes compare exactly, including NUL bytes and line ends. A file
// that cannot be opened gives an empty string.
std::string ContentsOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A damaged file is found when it is read at start: it goes aside with its
// bytes, the defaults are used and written in its place, and the next read
// (or the save at the end) finds a sound file.
TEST_F(BfConfigurationInApplicationTest, ADamagedFileGoesAsideWhenReadAndTheDefaultsTakeItsPlace)
{
    const XpStringT<char> path = BfGetConfigurationFilePath(true);
    const std::string folder = m_folder.Path() + "/Tavrin";
    enum Shape { kBytes, kFifo, kDeviceLink, kSparse };
    // The garbage row gives its length of 36 because the text contains a NUL byte, at which a
    // string built from the bare literal would end. The last three rows are not ordinary small
    // files, and reading them would block, never end or take gigabytes.
    const struct {
        const char* name;
        std::string bytes;
        Shape shape = kBytes;
    } cases[] = {
        {"empty", ""},
        {"cut short", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Configuration</key><dict>"},
        {"garbage", std::string("\x89PNG\r\n\x1a\n\0 not a property list at all", 36)},
        {"no dictionary", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>1</integer></array></plist>"},
        // One byte that is not UTF-8, in a key or in a value: the rest reads, but is not taken.
        {"not UTF-8 in a key", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Configuration</key><dict>"
                               "<key>DefaultMode</key><integer>2</integer><key>Caf\xE9</key><integer>1</integer>"
                               "</dict></dict></plist>"},
        {"not UTF-8 in a value", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Configuration</key><dict>"
                                 "<key>DefaultMode</key><integer>2</integer><key>CurentFolder</key>"
                                 "<string>/home/\xFF</string></dict></dict></plist>"},
        {"fifo", "", kFifo},
        {"a link to /dev/zero", "", kDeviceLink},
        {"a sparse 3 GiB", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>", kSparse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears away what the previous row left, so that the one file expected aside below can
        // only come from this row. For a link, unlink removes the link and not its target.
        for (const std::string& old : KeptAside(folder)) ::unlink(old.c_str());
        ::unlink(path.GetBuffer());
        if (c.shape == kFifo) {
            ASSERT_EQ(mkfifo(path.GetBuffer(), 0600), 0);
        } else if (c.shape == kDeviceLink) {
            ASSERT_EQ(symlink("/dev/zero", path.GetBuffer()), 0);
        } else {
            std::ofstream(path.GetBuffer(), std::ios::binary | std::ios::trunc) << c.bytes;
        }
        if (c.shape == kSparse) {
            // Extends the file to 3 GiB, 3221225472 bytes, without writing them; the added part
            // reads as zeros and, where the file system supports holes, takes up almost no room.
            ASSERT_EQ(truncate(path.GetBuffer(), off_t{3} << 30), 0);
        }
        BfGetConfiguration()->SetDefaultMode(1);
        (void)BfGetApplication()->TakeKeptErrors();

        // Never waits on the FIFO, nor reads the device or the gigabytes:
        // they are renamed, not read.
        EXPECT_NE(BfGetApplication()->LoadConfiguration(path), 0);
        // The rows with a byte that is not UTF-8 contain DefaultMode 2 before or beside that byte.
        // Finding 1 here shows that nothing from a partly readable file was taken.
        EXPECT_EQ(BfGetConfiguration()->GetDefaultMode(), 1);
        EXPECT_TRUE(BfGetConfiguration()->GetUseMemoryCache());
        const std::vector<std::string> kept = KeptAside(folder);
        ASSERT_EQ(kept.size(), 1u);
        // Exactly one message is kept for the damaged file, and it has to contain the full path it
        // was moved to, so that it can be found again.
        const std::vector<XpStringT<char>> told = BfGetApplication()->TakeKeptErrors();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(std::string(told[0].GetBuffer()).find(kept[0]), std::string::npos) << told[0].GetBuffer();
        struct stat st = {};
        // lstat looks at the item itself. stat would follow the moved link and describe the
        // device. The sparse file is compared by its size alone, so that the test does not read it
        // either.
        ASSERT_EQ(lstat(kept[0].c_str(), &st), 0);
        if (c.shape == kFifo)
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        else if (c.shape == kDeviceLink)
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        else if (c.shape == kSparse)
            EXPECT_EQ(st.st_size, off_t{3} << 30);
        else
            EXPECT_EQ(ContentsOf(kept[0]), c.bytes);

        // In its place a sound file: read again, nothing more goes aside.
        ASSERT_EQ(lstat(path.GetBuffer(), &st), 0);
        // A regular file has to be here even where a FIFO or a link was before: the defaults are
        // written to a new file and not through the old item.
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(BfGetApplication()->LoadConfiguration(path), 0);
        BfGetConfiguration()->SetDefaultMode(2);
        EXPECT_EQ(BfGetApplication()->SaveConfiguration(path), 0);
        EXPECT_EQ(KeptAside(folder).size(), 1u);
    }
}

// The configuration a file holds, as a fresh configuration reads it.
std::unique_ptr<BfConfiguration> ReadBack(const XpStringT<char>& path)
{
    // Does not go through the application, so the result shows what is in the file and not what is
    // in memory. The pointer is valid even after a failed read; the checks then report the failure
    // and the object has its defaults.
    auto read = std::make_unique<BfConfiguration>();
    XpIniDict dict;
    EXPECT_EQ(dict.Load(path.GetBuffer()), 0);
    EXPECT_EQ(read->Load(&dict), 0);
    return read;
}

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(BfConfigurationInApplicationTest, ALinkedFileIsWrittenThroughTheLink)
{
    const XpStringT<char> path = BfGetConfigurationFilePath(true);
    ASSERT_EQ(mkdir(m_folder.File("dotfiles").c_str(), 0700), 0);
    const std::string real = m_folder.File("dotfiles/config.xml");
    BfConfiguration* configuration = BfGetConfiguration();
    configuration->SetCurrentFolder("/one");
    // The first save goes to the real path and creates the file there; the link is only made
    // afterwards, in the place where the application looks.
    ASSERT_EQ(BfGetApplication()->SaveConfiguration(real.c_str()), 0);
    ASSERT_EQ(symlink(real.c_str(), path.GetBuffer()), 0);

    configuration->SetCurrentFolder("/two");
    ASSERT_EQ(BfGetApplication()->SaveConfiguration(path), 0);
    struct stat st = {};
    // lstat shows whether the path is still a link. A save that put a new file in place of the
    // path itself would leave a regular file here and the old folder in the linked one.
    ASSERT_EQ(lstat(path.GetBuffer(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_STREQ(ReadBack(real.c_str())->GetCurrentFolder().GetBuffer(), "/two");
}

// The save must fail with the access error and change neither the contents nor the mode. Putting a
// new file in its place would need only a writable folder, so the file's own permissions have to
// be respected separately.
TEST_F(BfConfigurationInApplicationTest, AReadOnlyFileIsLeftAsItIs)
{
    const XpStringT<char> path = BfGetConfigurationFilePath(true);
    BfConfiguration* configuration = BfGetConfiguration();
    configuration->SetCurrentFolder("/kept");
    ASSERT_EQ(BfGetApplication()->SaveConfiguration(path), 0);
    ASSERT_EQ(chmod(path.GetBuffer(), 0444), 0);
    const std::string before = Contents(path.GetBuffer());

    configuration->SetCurrentFolder("/lost");
    const int32_t status = BfGetApplication()->SaveConfiguration(path);
    EXPECT_EQ(status, kXpFileErrAccessDenied);
    EXPECT_EQ(Contents(path.GetBuffer()), before);
    struct stat st = {};
    ASSERT_EQ(stat(path.GetBuffer(), &st), 0);
    // The mask keeps the permission bits and drops the file type, which st_mode holds as well.
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    // What the user is told names the file.
    const std::string message = BfGetErrorMessage(status, path.GetBuffer()).GetBuffer();
    EXPECT_NE(message.find("config.xml"), std::string::npos) << message;
}

TEST_F(BfConfigurationInApplicationTest, TwoRunningCopiesKeepEachOthersChanges)
{
    const XpStringT<char> path = BfGetConfigurationFilePath(true);
    BfConfiguration* mine = BfGetConfiguration();
    mine->SetCurrentFolder("/start");
    mine->SetWorkingColorSpace(1);
    ASSERT_EQ(BfGetApplication()->SaveConfiguration(path), 0);
    // After this load the file and this copy agree on "/start" and colour space 1. The changes
    // that a later save writes are measured from here.
    ASSERT_EQ(BfGetApplication()->LoadConfiguration(path), 0);

    // Another copy, started from the same file, quits first with changes of its own.
    const auto otherCopySaves = [&](const std::function<void(BfConfiguration&)>& change) {
        // Plays the second copy within the same process: it reads the file, changes it and writes
        // the whole dictionary back without the application, which therefore learns of the change
        // only at its next save.
        const std::unique_ptr<BfConfiguration> other = ReadBack(path);
        change(*other);
        XpIniDict dict;
        ASSERT_EQ(other->Save(&dict), 0);
        ASSERT_EQ(dict.Save(path.GetBuffer()), 0);
    };
    otherCopySaves([](BfConfiguration& other) {
        other.SetDefaultMode(2);
        other.AddRegisteredApplication(Application("gimp", 3, 3));
        other.SetWorkingColorSpace(3);
    });

    // This copy changed other keys, and one the other copy changed too.
    mine->SetCurrentFolder("/mine");
    // Both copies started from colour space 1; the file now says 3 and this copy 2, so the later
    // save wins with 2. The default mode and the application list were not touched here and keep
    // what the other copy wrote.
    mine->SetWorkingColorSpace(2);
    ASSERT_EQ(BfGetApplication()->SaveConfiguration(path), 0);
    std::unique_ptr<BfConfiguration> merged = ReadBack(path);
    EXPECT_STREQ(merged->GetCurrentFolder().GetBuffer(), "/mine");
    EXPECT_EQ(merged->GetWorkingColorSpace(), 2);  // the later save's change
    EXPECT_EQ(merged->GetDefaultMode(), 2);
    ASSERT_EQ(merged->GetRegisteredApplicationCount(), 1);
    EXPECT_STREQ(merged->GetRegisteredApplication(0).GetName().GetBuffer(), "gimp");

    // Once saved, what this copy wrote is what it changed from: its earlier
    // change of the folder is not written again.
    otherCopySaves([](BfConfiguration& other) { other.SetCurrentFolder("/theirs"); });
    // The folder in memory is still "/mine", the same as at the last save, so it does not count as
    // changed and "/theirs" stays in the file. The colour space went from 2 to 4 and is written.
    mine->SetWorkingColorSpace(4);
    ASSERT_EQ(BfGetApplication()->SaveConfiguration(path), 0);
    merged = ReadBack(path);
    EXPECT_STREQ(merged->GetCurrentFolder().GetBuffer(), "/theirs");
    EXPECT_EQ(merged->GetWorkingColorSpace(), 4);
    EXPECT_EQ(merged->GetDefaultMode(), 2);
}

TEST(BfDefaultViewModeTest, OnlyTwoMeansTheLightbox)
{
    TempFolder folder;
    XpSetPreferencesFolder(folder.Path().c_str());
    BfCreateApplication(nullptr);
    // Each pair is the stored value and the view mode expected for it. Only 2 gives 2; zero,
    // negative and larger values give 1, so an odd number in the file still leads to a usable
    // view.
    const std::pair<int32_t, int32_t> cases[] = {{1, 1}, {2, 2}, {3, 1}, {0, 1}, {-2, 1}};
    for (const auto& [stored, mode] : cases) {
        BfGetConfiguration()->SetDefaultMode(stored);
        EXPECT_EQ(BfGetDefaultViewMode(), mode) << stored;
    }
    BfDestroyApplication();
    XpSetPreferencesFolder("");
}

// What stands in the file's place but cannot be moved aside (a folder) or
// read is told at start, once, with the file and the reason, and is left as
// it is: the save at quit neither writes over it nor tells it again.
TEST_F(BfConfigurationInApplicationTest, AFileThatCannotBeUsedIsToldOnceAtStartWithTheReason)
{
    const XpStringT<char> path = BfGetConfigurationFilePath(true);
    // Each row has a function that puts the item in place and the text that the message must give
    // as the reason.
    const struct {
        const char* name;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        {"a folder", [&] { ASSERT_EQ(mkdir(path.GetBuffer(), 0700), 0); },
         "it is a folder or some other item, not a file."},
        {"unreadable", [&] {
             std::ofstream(path.GetBuffer()) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>";
             ASSERT_EQ(chmod(path.GetBuffer(), 0), 0);
         }, "you do not have permission to use it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "unreadable" && geteuid() == 0) continue;  // the superuser reads it
        // The item left by the previous row may be a folder or a file, so both calls are made; the
        // one that does not fit fails without effect.
        rmdir(path.GetBuffer());
        unlink(path.GetBuffer());
        // An ASSERT that fails inside the function leaves only that function, so the lstat check
        // below is what ends the test when nothing was put in place.
        c.make();
        struct stat before = {};
        ASSERT_EQ(lstat(path.GetBuffer(), &before), 0);
        (void)BfGetApplication()->TakeKeptErrors();

        EXPECT_NE(BfGetApplication()->LoadConfiguration(path), 0);
        const std::vector<XpStringT<char>> told = BfGetApplication()->TakeKeptErrors();
        ASSERT_EQ(told.size(), 1u);
        const std::string message = told[0].GetBuffer();
        EXPECT_NE(message.find(std::string("“") + path.GetBuffer() + "”"), std::string::npos) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;

        // Changes a value, so that the save has something new to write and its refusal is not just
        // the result of nothing having changed.
        BfGetConfiguration()->SetDefaultMode(2);
        EXPECT_NE(BfGetApplication()->SaveConfiguration(path), 0);
        EXPECT_TRUE(BfGetApplication()->TakeKeptErrors().empty());
        struct stat after = {};
        ASSERT_EQ(lstat(path.GetBuffer(), &after), 0);
        // The same inode means that the item was not replaced by a new one of the same name; mode
        // and size show that it was not changed in place.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_TRUE(KeptAside(m_folder.Path() + "/Tavrin").empty());
        chmod(path.GetBuffer(), 0600);
        // Told once per run: a new run tells it again.
        BfDestroyApplication();
        BfCreateApplication(nullptr);
    }
}

// Another copy stopped while it held the configuration's lock: this copy
// waits only so long, leaves the file as it is and says which file was held
// and through which lock file, once; with the lock free again it saves.
TEST_F(BfConfigurationInApplicationTest, ALockHeldTooLongIsGivenUpAndTold)
{
    const XpStringT<char> path = BfGetConfigurationFilePath(true);
    BfConfiguration* configuration = BfGetConfiguration();
    configuration->SetCurrentFolder("/before");
    ASSERT_EQ(BfGetApplication()->SaveConfiguration(path), 0);
    const std::string before = Contents(path.GetBuffer());
    const std::string lockPath = std::string(path.GetBuffer()) + ".lock";
    // The lock file is the path of the configuration with ".lock" added. A flock belongs to the
    // open file and not to the process, so a lock taken through this descriptor also blocks the
    // application when it opens the file itself.
    const int held = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    // With a wait of 0 the saves below give up at once, and the test does not have to sit through
    // the usual waiting time.
    XpSetSettingsLockWait(0);
    (void)BfGetApplication()->TakeKeptErrors();

    configuration->SetCurrentFolder("/after");
    // Saves twice while the lock is held. Both calls return the error, but only one message may be
    // kept, as the size check below requires.
    EXPECT_EQ(BfGetApplication()->SaveConfiguration(path), kXpFileErrInUse);
    EXPECT_EQ(BfGetApplication()->SaveConfiguration(path), kXpFileErrInUse);
    EXPECT_EQ(Contents(path.GetBuffer()), before);
    const std::vector<XpStringT<char>> told = BfGetApplication()->TakeKeptErrors();
    ASSERT_EQ(told.size(), 1u);
    const std::string message = told[0].GetBuffer();
    EXPECT_NE(message.find(std::string("“") + path.GetBuffer() + "”"), std::string::npos) << message;
    EXPECT_NE(message.find(std::string("“") + lockPath + "”"), std::string::npos) << message;

    // A damaged file found at start while the lock is held stays for the
    // save at quit to set aside.
    std::ofstream(path.GetBuffer(), std::ios::trunc) << "<?xml";
    // Moving the file aside needs the lock as well, so the load only reports the failure and
    // leaves the damaged bytes where they are.
    EXPECT_NE(BfGetApplication()->LoadConfiguration(path), 0);
    EXPECT_TRUE(KeptAside(m_folder.Path() + "/Tavrin").empty());
    EXPECT_EQ(Contents(path.GetBuffer()), "<?xml");

    ::close(held);
    // Closing the descriptor released the lock. This save moves the damaged file aside and writes
    // what is in memory, where the folder is still "/after" because the failed load did not change
    // it.
    EXPECT_EQ(BfGetApplication()->SaveConfiguration(path), 0);
    // The wait applies to the whole process, so the 0 must not remain for later tests. The check
    // above is an EXPECT, so this line is reached even if the save fails.
    XpSetSettingsLockWait(-1);
    EXPECT_EQ(KeptAside(m_folder.Path() + "/Tavrin").size(), 1u);
    EXPECT_STREQ(ReadBack(path)->GetCurrentFolder().GetBuffer(), "/after");
}

}  // namespace
