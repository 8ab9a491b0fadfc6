// The program's string table as a whole: every key the code names exists in
// it, and every text used as a printf template takes exactly the arguments
// its callers give (or a leading part of them), so a translation can never
// make a formatter read an argument that is not there.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "platform/data/XpIniElement.h"
#include "platform/data/XpStringsManager.h"

namespace {

std::string TablePath() { return std::string(TAVRIN_SOURCE_DIR) + "/resources/Strings.xml"; }

// The source without its comments; string and character literals are kept.
std::string WithoutComments(const std::string& source)
{
    // A small scanner with one character of lookahead. Literals are copied whole, so a // inside a
    // string such as "a//b" does not start a comment.
    std::string out;
    for (size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        if (c == '"' || c == '\'') {
            const size_t start = i;
            // A backslash skips the character after it, so \" does not end the literal. The loop
            // stops on the closing quote, which the append below includes; if the literal never
            // closes, append stops at the end of the source.
            for (++i; i < source.size() && source[i] != c; ++i)
                if (source[i] == '\\') ++i;
            out.append(source, start, i - start + 1);
        } else if (c == '/' && i + 1 < source.size() && source[i + 1] == '/') {
            while (i < source.size() && source[i] != '\n') ++i;
            // The inner loop stops on the newline and the outer ++i then steps over it, so it is
            // put back here to keep the lines apart.
            out += '\n';
        } else if (c == '/' && i + 1 < source.size() && source[i + 1] == '*') {
            const size_t end = source.find("*/", i + 2);
            // Leaves i on the closing slash, which the outer ++i passes. A block comment that
            // never ends swallows the rest of the source.
            i = end == std::string::npos ? source.size() : end + 1;
        } else {
            out += c;
        }
    }
    return out;
}

// String literals of the program's sources that name a whole key of the table.
std::set<std::string> KeysInSources()
{
    // Group 1 is the key without its quotes. Characters such as % and blanks are refused, which
    // keeps out templates and prose. The last character may not be a slash, so a prefix that code
    // completes at run time, such as "ColorMode/", is not taken for a key. A new top-level table
    // has to be added to this list before its keys are checked.
    const std::regex key(
        "\"((?:Errors|Warnings|Strings|InformationPanel|ExifTag|TiffTag|VexoTag|GPSTag|GPSList|"
        "ColorMode|WBPreset|Menu|MenuThumbnail|FilterBar|Commands|Questions|Information|PrintPreview|SettingsDialog|"
        "RegisteredProgramsDialog|RegisteredProgramsSettings|ColorManagementSettings|SelectProfileDialog)/[^\"%\\s<>]*[^\"%\\s<>/])\"");
    std::set<std::string> keys;
    for (const char* folder : {"platform", "quenor", "imageio", "framework", "document", "output",
                               "browser", "services", "ui"}) {
        const std::filesystem::path root = std::filesystem::path(TAVRIN_SOURCE_DIR) / folder;
        // The directory iterator would throw on a folder that does not exist.
        if (!std::filesystem::exists(root)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            const std::string extension = entry.path().extension().string();
            if (extension != ".cpp" && extension != ".h" && extension != ".mm") continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            // The regex iterator below refers into this string, so it needs a name and must
            // outlive the loop.
            const std::string code = WithoutComments(text.str());
            for (std::sregex_iterator it(code.begin(), code.end(), key), end; it != end; ++it)
                keys.insert((*it)[1].str());
        }
    }
    return keys;
}

// Walks the table depth first and appends each text with its full path, joined by slashes: "File"
// inside "Menu" becomes "Menu/File". Entries that are neither dictionaries nor strings are passed
// over. The caller starts with an empty prefix, so that top-level keys get no leading slash.
void CollectTexts(const XpIniDict* dict, const std::string& prefix,
                  std::vector<std::pair<std::string, std::string>>* out)
{
    for (const XpStringT<char>& name : dict->GetKeys()) {
        const XpIniElement* element = dict->GetEntry(name);
        const std::string key = prefix + name.GetBuffer();
        if (element->GetType() == kXpIniTypeDict) {
            CollectTexts(static_cast<const XpIniDict*>(element), key + "/", out);
        } else if (element->GetType() == kXpIniTypeString) {
            XpStringT<char> text;
            element->GetString(&text);
            out->emplace_back(key, text.GetBuffer());
        }
    }
}

// Whether text takes the arguments of expected or of a leading part of them.
bool FitsLeadingArguments(const std::string& text, const std::string& expected)
{
    // Holds the positions where expected may be cut so that only whole arguments remain. For
    // "%s%s" they are 0, 2 and 4, which gives the candidates "", "%s" and "%s%s"; the text fits if
    // it matches one of them. A text that takes no argument therefore always has the empty
    // candidate to match.
    std::vector<size_t> ends;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != '%') continue;
        // A doubled percent sign prints a percent and takes no argument, so it is no place to cut.
        if (i + 1 < expected.size() && expected[i + 1] == '%') {
            ++i;
            continue;
        }
        ends.push_back(i);
    }
    ends.push_back(expected.size());
    for (size_t end : ends)
        if (XpFormatMatches(text.c_str(), expected.substr(0, end).c_str())) return true;
    return false;
}

class StringTableTest : public ::testing::Test {
protected:
    // Load returns 0 on success. The ASSERT keeps a test body from running on a table that failed
    // to load.
    void SetUp() override { ASSERT_EQ(m_table.Load(TablePath().c_str()), 0); }
    XpStringsManager m_table;
};

// A key written twice in one table leaves only one of the texts reachable
// (which one depends on the reader), so a merge that repeats a table hides
// whole menus without any other test noticing.
TEST(StringTableFile, NoTableHoldsTheSameKeyTwice)
{
    // Reads the raw XML instead of going through XpStringsManager, because the repeats have to be
    // seen before a reader settles on one of them.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(TablePath().c_str()));
    std::vector<std::string> repeated;
    for (const pugi::xpath_node& node : doc.select_nodes("//dict")) {
        // A new set for each dict: the same key may appear in different tables, nested ones
        // included, since children() looks only at direct children.
        std::set<std::string> seen;
        for (pugi::xml_node key : node.node().children("key"))
            if (!seen.insert(key.child_value()).second) repeated.push_back(key.child_value());
    }
    EXPECT_TRUE(repeated.empty()) << "repeated keys, first: " << (repeated.empty() ? "" : repeated.front());
}

TEST_F(StringTableTest, EveryKeyTheCodeNamesExists)
{
    std::set<std::string> keys = KeysInSources();
    // Catches a wrong source path, which would otherwise leave few keys to check and let the test
    // pass.
    ASSERT_FALSE(keys.empty());
    // Keys the code builds from numbers.
    for (int n : {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 19, 20, 21, 22, 23,
                  24, 25, 34, 35, 36, 37, 38, 39, 47, 48, 50, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63,
                  64, 65})
        keys.insert("InformationPanel/" + std::to_string(n));
    // The source scan sees only the prefix of such keys, so the numbers in use are listed by hand.
    // A new value in the code needs its entry here too.
    for (int n = 2; n <= 17; ++n) keys.insert("ColorMode/" + std::to_string(n));
    for (int n = 0; n <= 3; ++n) keys.insert("InformationPanel/Flash/" + std::to_string(n));
    for (const char* unit : {"T", "M"}) keys.insert(std::string("GPSList/unit/track/") + unit);
    for (const char* ref : {"1/N", "1/S", "3/E", "3/W"}) keys.insert(std::string("GPSTag/") + ref);
    // A key names a text, or a dictionary of value names (looked up by value).
    std::vector<std::string> missing;
    for (const std::string& key : keys) {
        const XpIniElement* element = m_table.GetTable()->Get(key.c_str());
        // A dictionary counts only if it has entries. Anything else must give a text that is not
        // empty, so a key with an empty text is reported as missing as well.
        const bool names = element && element->GetType() == kXpIniTypeDict && element->Count() > 0;
        if (!names && m_table.GetString(key.c_str()).IsEmpty()) missing.push_back(key);
    }
    EXPECT_TRUE(missing.empty()) << "missing from Strings.xml: " << ::testing::PrintToString(missing);
}

TEST_F(StringTableTest, EveryTemplateTakesItsCallersArguments)
{
    struct Rule {
        std::regex key;
        std::string arguments;  // what the callers pass
        bool all;               // every argument must be used
    };
    // The last matching rule wins, so broad patterns must stand before the narrow ones that
    // override them. "Errors/Save/Failed" matches "Errors/.*" first, but ends up with the later
    // rule that demands "%s%s%s". The patterns must match the whole key, not a part of it.
    const std::vector<Rule> rules = {
        {std::regex("Errors/.*"), "%s", false},
        {std::regex("Warnings/DocumentRead/FoundEmbeddedColorProfile"), "%s%s", false},
        {std::regex("Warnings/DocumentRead/VersionsUnread"), "%s", true},
        {std::regex("Warnings/DocumentRead/Incomplete"), "%s", true},
        {std::regex("Messages/Batch/.*"), "%s", false},
        {std::regex("Warnings/MakeFolder/NotExists"), "%s", false},
        {std::regex("Messages/(ConfigurationNotSaved|SettingsFileUnusable|SettingsFileHeld)"), "%s%s", true},
        {std::regex("Messages/(OpenRequestsUnavailable|RunningCopyNoAnswer)"), "%s", true},
        {std::regex("Strings/WarnModified"), "%s", true},
        {std::regex("Strings/SendTo"), "%s", true},
        {std::regex("AboutDialog/Version"), "%s", true},
        {std::regex("Strings/FileFilter/KpxX.*/Type"), "%d%d", true},
        {std::regex("Messages/Selection/SetRating"), "%d", true},
        {std::regex("Warnings/FileBrowser/Label(File|sNot).*"), "%s", false},
        {std::regex("Warnings/FileBrowser/LabelFileSetAside"), "%s%s", true},
        {std::regex("Warnings/FileBrowser/Labels(PictureGone|PictureAway|FolderGone)"), "%s", true},
        {std::regex("BrowserFolder/Gone"), "%s", true},
        {std::regex("Warnings/FileBrowser/Labels(Saving|Kept|Lost)AtQuit"), "%s", true},
        {std::regex("Warnings/FileBrowser/CannotRotate"), "%s%s", true},
        {std::regex("FilterBar/NumberOf(Files|OneFile)"), "%d%d", true},
        {std::regex("FilterBar/(TotalOfFiles|TotalOfOneFile|SelectedFiles|NewPicturesWait|OneNewPictureWaits)"), "%d",
         true},
        {std::regex("AnnounceDialog/DeleteAnnounceItem"), "%s", true},
        {std::regex("Strings/PixelInformation/Valid"), "%d%d%d%d%d%d", true},
        {std::regex("Strings/BitCount"), "%d", true},
        {std::regex("Messages/DocumentWrite/Progress/[01]"), "%s", false},
        {std::regex("Strings/ToolTips/TabClose"), "%s", true},
        {std::regex("Strings/TabSlipMenu/CloseCurrentFile"), "%s", true},
        {std::regex("Warnings/DocumentWrite/DocumentAlreadyOpened"), "%s", true},
        {std::regex("Warnings/DocumentWrite/ReplaceOriginalDetail"), "%s", true},
        {std::regex("Errors/Save/Failed"), "%s%s%s", true},
        {std::regex("Errors/Save/SourceRenamed"), "%s%s", true},
        {std::regex("Errors/File/NotFoundMore"), "%d", true},
        {std::regex("Errors/File/NotOpenedSeveral"), "%d%s", true},
        {std::regex("Warnings/Contents/Remove"), "%s", true},
        {std::regex("Warnings/Contents/RemoveSeveral"), "%d%s", true},
        {std::regex("Messages/DamagedSettingsKept"), "%s%s", true},
        {std::regex("Messages/Xmp/(Processing|Complete)"), "%s", true},
        {std::regex("Messages/Xmp/Skip"), "%s%s", true},
        {std::regex("Messages/Xmp/Reason/UnreadableSaying"), "%s", true},
    };
    // Texts whose placeholders are replaced as text, never by printf.
    const std::regex textual("InformationPanel/DegreeFormat");
    std::vector<std::pair<std::string, std::string>> texts;
    CollectTexts(m_table.GetTable(), "", &texts);
    // A guard against a walk that finds next to nothing, which would let the loop below pass
    // without checking much.
    ASSERT_GT(texts.size(), 300u);
    for (const auto& [key, text] : texts) {
        SCOPED_TRACE(key + " = " + text);
        if (std::regex_match(key, textual)) {
            // Takes out %1 to %4; what is left must hold no printf argument.
            std::string rest = std::regex_replace(text, std::regex("%[1-4]"), "");
            EXPECT_TRUE(XpFormatMatches(rest.c_str(), ""));
            continue;
        }
        const Rule* rule = nullptr;
        // There is no break here: a later match has to replace an earlier one.
        for (const Rule& r : rules)
            if (std::regex_match(key, r.key)) rule = &r;
        if (!rule) {
            // A key without a rule may not take arguments, so a new template fails here until its
            // callers' arguments are entered above.
            EXPECT_TRUE(XpFormatMatches(text.c_str(), ""));  // takes no argument
        } else if (rule->all) {
            EXPECT_TRUE(XpFormatMatches(text.c_str(), rule->arguments.c_str()));
        } else {
            // Here a translation may leave out trailing arguments, but may not change the type or
            // order of those it uses.
            EXPECT_TRUE(FitsLeadingArguments(text, rule->arguments));
        }
    }
}

}  // namespace
