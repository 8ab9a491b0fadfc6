/*
 * Builds small string tables on disk, loads them back and checks how texts are looked up by path.
 * The fixture owns a temporary folder, WriteTable fills an XpIniDict and saves it there, and
 * XpStringsManager loads that file. The tests then cover references between entries, cycles, a
 * list that asks several tables in turn, and format strings that must agree with the arguments of
 * their caller. A lookup that fails gives an empty text, except for format lookups, which give
 * back their key.
 */
#include "platform/data/XpStringsManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

class XpStringsManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty TMPDIR counts as unset. Otherwise the folder would be made directly under the
        // root.
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/stringstest.XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs the string's own buffer, and
        // pattern holds the real folder name only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

    // Writes a table of (path, text) strings; a text of null makes a dictionary.
    std::string WriteTable(const char* name, const std::vector<std::pair<const char*, const char*>>& entries)
    {
        XpIniDict dict;
        // Entries are added in the order given, and the callers list a dictionary before its
        // children.
        for (const auto& [path, text] : entries) {
            if (!text) {
                EXPECT_EQ(dict.Add(path, kXpIniTypeDict, 0), 0) << path;
            } else {
                // Adding creates only a typed node. The text is set in a second step on the node
                // fetched by the same path.
                EXPECT_EQ(dict.Add(path, kXpIniTypeString, 0), 0) << path;
                dict.Get(path)->SetString(text);
            }
        }
        const std::string file = m_dir + "/" + name;
        EXPECT_EQ(dict.Save(file.c_str()), 0);
        return file;
    }

    std::string m_dir;
};

TEST_F(XpStringsManagerTest, EntryFormsAndReferences)
{
    XpStringsManager table;
    EXPECT_EQ(table.GetString("Strings/Yes"), "");  // empty before Load
    // A text that begins with "::" is a reference. "::/Strings/Yes" is a path from the root, while
    // "::No" names a sibling in the dictionary that holds the reference.
    const std::string file = WriteTable("Strings.xml", {
        {"Strings", nullptr},
        {"Strings/Yes", "Yes"},
        {"Strings/No", "No"},
        {"Strings/Absolute", "::/Strings/Yes"},
        {"Strings/Sibling", "::No"},
        {"Strings/Broken", "::/Strings/Missing"},
        {"Top", "::No"},
        {"Menu", nullptr},
        {"Menu/FileOpen", nullptr},
        {"Menu/FileOpen/Name", "Open..."},
        {"Menu/FileOpen/Shortcut", "O"},
        {"Menu/Nameless", nullptr},
        {"Errors", nullptr},
        {"Errors/File", nullptr},
        {"Errors/File/12", "Disk full"},
        {"Errors/File/13", "::12"},
        {"Errors/File/14", "::/Strings/No"},
        {"Errors/File/Other", "Unknown file error"},
        {"Errors/Plain", "a text, not a dictionary"},
    });
    ASSERT_EQ(table.Load(file.c_str()), 0);

    EXPECT_EQ(table.GetString("Strings/Yes"), "Yes");
    EXPECT_EQ(table.GetString("Strings/Absolute"), "Yes");
    EXPECT_EQ(table.GetString("Strings/Sibling"), "No");
    EXPECT_EQ(table.GetString("Strings/Broken"), "");
    EXPECT_EQ(table.GetString("Top"), "::No");  // no parent: kept as it is
    // Asking for a dictionary gives the text of its Name child, so "Menu/FileOpen" reads
    // "Open...". Without a Name the text is empty, although Exists still finds the node.
    EXPECT_EQ(table.GetString("Menu/FileOpen"), "Open...");
    EXPECT_EQ(table.GetString("Menu/Nameless"), "");
    EXPECT_EQ(table.GetString("Missing/Key"), "");
    EXPECT_TRUE(table.Exists("Menu/Nameless"));
    EXPECT_FALSE(table.Exists("Menu/Other"));

    EXPECT_EQ(table.GetValueString("Errors/File", "12"), "Disk full");
    // Entry 13 holds "::12", which is looked up beside it in Errors/File and gives "Disk full".
    EXPECT_EQ(table.GetValueString("Errors/File", "13"), "Disk full");
    EXPECT_EQ(table.GetValueString("Errors/File", "14"), "No");
    // A value with no entry of its own falls back to the dictionary's Other entry. Where the path
    // is missing or is not a dictionary, there is nothing to fall back to and the result is empty.
    EXPECT_EQ(table.GetValueString("Errors/File", "99"), "Unknown file error");
    EXPECT_EQ(table.GetValueString("Errors/Plain", "x"), "");
    EXPECT_EQ(table.GetValueString("Errors/Missing", "12"), "");
    EXPECT_EQ(table.GetValueString("Menu", "FileOpen"), "");  // a Dict child is no text

    // A failed Load does not keep the earlier table: Strings/Yes was found before and is empty
    // afterwards.
    EXPECT_EQ(table.Load((m_dir + "/missing.xml").c_str()), 0x8105);
    EXPECT_EQ(table.GetString("Strings/Yes"), "");
}

TEST_F(XpStringsManagerTest, CyclesAndLongChainsStop)
{
    // Three kinds of cycle: an entry that names itself, two that name each other, and an Other
    // entry that names itself and is reached only through the fallback for an unknown value.
    std::vector<std::pair<const char*, const char*>> entries = {
        {"Loop", nullptr},
        {"Loop/Self", "::/Loop/Self"},
        {"Loop/A", "::B"},
        {"Loop/B", "::/Loop/A"},
        {"Values", nullptr},
        {"Values/Other", "::Other"},
        {"Chain", nullptr},
    };
    // Chain/0 -> Chain/1 -> ... -> Chain/40 = "end".
    std::vector<std::string> names, texts;
    for (int i = 0; i <= 40; ++i) {
        names.push_back("Chain/" + std::to_string(i));
        // Entry i refers to its sibling i + 1, so Chain/0 holds "::1" and Chain/39 holds "::40",
        // where the text "end" stops the chain.
        texts.push_back(i == 40 ? std::string("end") : "::" + std::to_string(i + 1));
    }
    // The entries keep bare pointers into names and texts, so they are taken only once both
    // vectors are complete. A push_back that grew a vector could move its strings and leave
    // earlier pointers dangling.
    for (size_t i = 0; i < names.size(); ++i) entries.emplace_back(names[i].c_str(), texts[i].c_str());
    XpStringsManager table;
    ASSERT_EQ(table.Load(WriteTable("Loops.xml", entries).c_str()), 0);

    EXPECT_EQ(table.GetString("Loop/Self"), "");
    EXPECT_EQ(table.GetString("Loop/A"), "");
    EXPECT_EQ(table.GetValueString("Values", "x"), "");
    // Chain/0 needs 40 steps to reach "end" and Chain/30 needs 10, so the limit on followed
    // references must lie between the two.
    EXPECT_EQ(table.GetString("Chain/0"), "");  // longer than the limit
    EXPECT_EQ(table.GetString("Chain/30"), "end");
}

TEST_F(XpStringsManagerTest, ListSearchesTablesInOrder)
{
    XpStringsManager first, second;
    ASSERT_EQ(first.Load(WriteTable("a.xml", {{"S", nullptr}, {"S/Empty", ""}, {"S/Both", "first"},
                                              {"S/Ref", "::/S/Missing"}}).c_str()),
              0);
    ASSERT_EQ(second.Load(WriteTable("b.xml", {{"S", nullptr}, {"S/Empty", "second"}, {"S/Both", "second"},
                                               {"S/Ref", "resolved"}, {"S/Other", "other"}}).c_str()),
              0);
    XpStringsManagerList list;
    EXPECT_EQ(list.GetString("S/Both"), "");
    EXPECT_FALSE(list.HasString("S/Both"));
    list.Add(&first);
    // A null table may be added. The lookups below still reach the second table behind it.
    list.Add(nullptr);
    list.Add(&second);
    EXPECT_EQ(list.GetString("S/Both"), "first");
    // An empty text counts as not found. The first table has S/Empty without text, so the second
    // one answers.
    EXPECT_EQ(list.GetString("S/Empty"), "second");
    EXPECT_EQ(list.GetString("S/Ref"), "resolved");  // a failed reference asks the next table
    // Neither table has S/Nothing and the first has no S/Other, so the answer is the fallback of
    // the second table.
    EXPECT_EQ(list.GetValueString("S", "Nothing"), "other");
    EXPECT_TRUE(list.HasString("S/Empty"));
    EXPECT_FALSE(list.HasString("S/None"));
}

TEST(XpFormatMatchesTest, ConversionsMustMatchTheArguments)
{
    // The expected string lists only the conversions the caller has arguments for, in order. "%x"
    // and "%u" take the same argument type, "%ld" and "%d" do not. "%%" takes none, and the star
    // in "%*d" takes an int of its own, hence "%d%d". "%n" and numbered arguments are refused even
    // when the caller appears to ask for them.
    const struct {
        const char* text;
        const char* expected;
        bool matches;
    } cases[] = {
        {"Found %d files in %s", "%d%s", true},
        {"%5d%% done, %-10s", "%d %s", true},
        {"%.2f MB", "%f", true},
        {"%x", "%u", true},
        {"%ld", "%d", false},
        {"Found %s files", "%d", false},
        {"%d %d", "%d", false},
        {"no conversions", "", true},
        {"no conversions", "%d", false},
        {"%n", "%n", false},
        {"%1$s", "%s", false},
        {"%*d", "%d", false},
        {"%*d", "%d%d", true},
        {"trailing %", "", false},
        {"%Lf", "%f", false},
        {"%q", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XpFormatMatches(c.text, c.expected), c.matches) << c.text << " / " << c.expected;
}

TEST_F(XpStringsManagerTest, FormatTextsFallBackToTheirKey)
{
    XpStringsManager table;
    ASSERT_EQ(table.Load(WriteTable("f.xml", {{"Msg", nullptr}, {"Msg/Count", "Found %d files"},
                                              {"Msg/Bad", "Found %s files"}, {"Msg/100%", "%n"}}).c_str()),
              0);
    EXPECT_EQ(table.GetFormatString("Msg/Count", "%d"), "Found %d files");
    // A text whose conversions disagree with the caller's is dropped and the key is returned, as
    // for a missing entry, so the caller never formats an int through "%s".
    EXPECT_EQ(table.GetFormatString("Msg/Bad", "%d"), "Msg/Bad");
    EXPECT_EQ(table.GetFormatString("Msg/Missing", "%d"), "Msg/Missing");
    // The key is used as a format too, so its percent sign is doubled: "Msg/100%" comes back as
    // "Msg/100%%".
    EXPECT_EQ(table.GetFormatString("Msg/100%", ""), "Msg/100%%");
    XpStringT<char> shown;
    // Formatting turns the doubled sign back into one, and the argument 5 is left unused because
    // the fallback has no conversion.
    shown.Format(table.GetFormatString("Msg/100%", "%d").GetBuffer(), 5);  // NOLINT: checked format
    EXPECT_EQ(shown, "Msg/100%");

    XpStringsManagerList list;
    list.Add(&table);
    EXPECT_EQ(list.GetFormatString("Msg/Count", "%d"), "Found %d files");
    EXPECT_EQ(list.GetFormatString("Msg/Bad", "%d"), "Msg/Bad");
}

}  // namespace
