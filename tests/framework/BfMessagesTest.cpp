#include "framework/strings/BfMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "framework/app/BfApplication.h"
#include "framework/app/BfPromptAnswer.h"
#include "platform/data/XpRegistry.h"
#include "tests/support/FrameworkFakes.h"

namespace {

using tavrin::fixture::TempFolder;
using tavrin::fixture::WriteStringTable;

class BfMessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        XpSetPreferencesFolder(m_folder.Path().c_str());
        BfCreateApplication(nullptr);
        const std::string table = m_folder.File("Strings.xml");
        ASSERT_TRUE(WriteStringTable(table, {
            {"Menu/FileOpen/Name", "Open…"},
            {"Commands/6", "Exposure"},
            {"Commands/Other", "Edit"},
            {"Messages/Saved", "Saved %d of %d files to “%s”."},
            {"Messages/Count", "%d files"},
            {"Messages/Empty", ""},
            {"Messages/Long", "%s"},
            {"Messages/Unsafe", "Wrote %n bytes"},
            {"Errors/Generic/Other", "Something went wrong with %s."},
            {"Errors/File/5", "“%s” was not found."},
            {"Errors/File/7", "::5"},
            {"Errors/File/8", "::/Errors/Memory/1"},
            {"Errors/File/9", "Disk full (%d)."},
            {"Errors/File/Other", "Trouble with “%s”."},
            {"Errors/Memory/1", "Out of memory for “%s”."},
            {"Errors/DocumentRead/2", "“%s” is not a picture."},
            {"Strings/ColorSpace/sRGB", "sRGB"},
            {"Strings/ColorSpace/AdobeRGB", "Adobe RGB"},
            {"Strings/ColorSpace/WideGamutRGBD50", "Wide D50"},
            {"Strings/ColorSpace/WideGamutRGBD65", "Wide D65"},
        }));
        ASSERT_EQ(BfGetApplication()->GetStringsManager()->Load(table.c_str()), 0);
    }
    void TearDown() override
    {
        BfDestroyApplication();
        XpSetPreferencesFolder("");
    }

    TempFolder m_folder;
};

TEST_F(BfMessagesTest, Lookups)
{
    EXPECT_EQ(BfGetString("Menu/FileOpen"), "Open…");  // a group answers its Name
    EXPECT_EQ(BfGetString("Menu/Missing"), "");
    EXPECT_EQ(BfGetStringInGroup("Commands", "6"), "Exposure");
    EXPECT_EQ(BfGetStringInGroup("Commands", "99"), "Edit");
}

TEST_F(BfMessagesTest, FormatMessageChecksTheTemplate)
{
    EXPECT_EQ(BfFormatMessage("Messages/Saved", 2, 3, XpStringT<char>("/out")), "Saved 2 of 3 files to “/out”.");
    // Fewer conversions than arguments: the rest is ignored.
    EXPECT_EQ(BfFormatMessage("Messages/Count", 4, "ignored"), "4 files");
    // Conversions of other types, or more of them than arguments: the key.
    EXPECT_EQ(BfFormatMessage("Messages/Saved", "a", 3, 4), "Messages/Saved");
    EXPECT_EQ(BfFormatMessage("Messages/Saved", 2), "Messages/Saved");
    EXPECT_EQ(BfFormatMessage("Messages/Unsafe", 1), "Messages/Unsafe");
    // Empty or missing templates give empty texts.
    EXPECT_EQ(BfFormatMessage("Messages/Empty", 1), "");
    EXPECT_EQ(BfFormatMessage("Messages/Missing"), "");
    // Integers of any printf integer conversion of their size fit.
    EXPECT_TRUE(BfTemplateFitsArguments("%u and %x", "%d%d"));
    EXPECT_FALSE(BfTemplateFitsArguments("%ld", "%d"));
}

TEST_F(BfMessagesTest, LongMessagesAreCutAtACharacterBoundary)
{
    // 1022 ASCII bytes, then "é" (two bytes) would need bytes 1022 and 1023: only 1023 fit.
    std::string text(1022, 'a');
    for (int i = 0; i < 240; ++i) text += "é";  // well past 1500 bytes
    ASSERT_GT(text.size(), 1500u);
    const XpStringT<char> message = BfFormatMessage("Messages/Long", text.c_str());
    EXPECT_EQ(message.Length(), 1022);
    // One byte earlier "é" fits exactly into the last two bytes.
    const XpStringT<char> shifted = BfFormatMessage("Messages/Long", text.substr(1).c_str());
    EXPECT_EQ(shifted.Length(), 1023);
    const std::string plain(1500, 'b');
    EXPECT_EQ(BfFormatMessage("Messages/Long", plain.c_str()).Length(), 1023);
    // A four-byte character straddling the end.
    std::string emoji(1020, 'c');
    emoji += "\xF0\x9F\x93\xB7 tail";
    EXPECT_EQ(BfFormatMessage("Messages/Long", emoji.c_str()).Length(), 1020);
}

TEST_F(BfMessagesTest, ErrorMessages)
{
    const XpStringT<char> name("IMG_0001.KPX");
    EXPECT_EQ(BfGetErrorMessage(0x8105, name), "“IMG_0001.KPX” was not found.");
    // Redirects: within the category, and from the root.
    EXPECT_EQ(BfGetErrorMessage(0x8107, name), "“IMG_0001.KPX” was not found.");
    EXPECT_EQ(BfGetErrorMessage(0x8108, name), "Out of memory for “IMG_0001.KPX”.");
    EXPECT_EQ(BfGetErrorMessage(0x8401, name), "Out of memory for “IMG_0001.KPX”.");
    // No entry for the number: the category's Other.
    EXPECT_EQ(BfGetErrorMessage(0x8120, name), "Trouble with “IMG_0001.KPX”.");
    // No category: Errors/Generic's Other as it stands, not formatted.
    EXPECT_EQ(BfGetErrorMessage(0x8340, name), "Something went wrong with %s.");
    EXPECT_EQ(BfGetErrorMessage(0x8800, name), "Something went wrong with %s.");
    // 0x4000 with bits 8 to 13 clear is a document-read error.
    EXPECT_EQ(BfGetErrorMessage(0xC002, name), "“IMG_0001.KPX” is not a picture.");
    EXPECT_EQ(BfGetErrorMessage(0x8602, name), "“IMG_0001.KPX” is not a picture.");
    // A template that wants other arguments shows its key.
    EXPECT_EQ(BfGetErrorMessage(0x8109, name), "Errors/File/9");
    // No category entry at all, not even Other: empty.
    EXPECT_EQ(BfGetErrorMessage(0x8201), "");

    const struct {
        int32_t code;
        const char* name;
    } categories[] = {{0x8000, "Generic"}, {0x8105, "File"},  {0x8201, "Thread"}, {0x8300, nullptr},
                      {0x8401, "Memory"},  {0x8501, "Ini"},   {0x8603, "DocumentRead"},
                      {0xC000, "DocumentRead"}, {0x8700, nullptr}, {0xC100, nullptr}};
    for (const auto& c : categories) {
        const char* got = BfGetErrorCategoryName(c.code);
        EXPECT_STREQ(got ? got : "(none)", c.name ? c.name : "(none)") << std::hex << c.code;
    }
    EXPECT_EQ(BfMakeErrorCode(bfErrorCategoryFile, 5), 0x8105);
}

TEST_F(BfMessagesTest, ColorSpaceNames)
{
    const char* expected[] = {"", "sRGB", "Adobe RGB", "Wide D50", "Wide D65", ""};
    for (int32_t index = 0; index <= 5; ++index)
        EXPECT_EQ(BfGetColorSpaceDisplayName(index), expected[index]) << index;
}

TEST_F(BfMessagesTest, RegistryKeysBelowTheRoot)
{
    XpRegistry* writer = BfOpenRegistryKeyForWrite("DialogBatch");
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->SetInt("Quality", 3), 0);
    XpRegistry::Close(writer);
    XpRegistry* reader = BfOpenRegistryKeyForRead("DialogBatch");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->GetInt("Quality", 0), 3);
    EXPECT_NE(reader->SetInt("Quality", 4), 0);  // read access only
    XpRegistry::Close(reader);

    // Reopening replaces the root; keys below it keep their values.
    EXPECT_EQ(BfGetApplication()->OpenRegistryRoot("5.0"), 0);
    reader = BfOpenRegistryKeyForRead("DialogBatch");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->GetInt("Quality", 0), 3);
    XpRegistry::Close(reader);
}

TEST_F(BfMessagesTest, MessageDialog)
{
    // No user interface: Cancel.
    EXPECT_EQ(BfShowMessageDialog(bfPromptYes | bfPromptNo, "Continue?"), bfPromptCancel);
    BfScriptedAnswerer answerer;
    answerer.Plug(BfGetApplication());
    answerer.Script(bfPromptYes);
    EXPECT_EQ(BfShowMessageDialog(bfPromptYes | bfPromptNo, "Continue?"), bfPromptYes);
    // Off the main thread no dialog is shown.
    int32_t offMain = 0;
    std::thread([&] { offMain = BfShowMessageDialog(bfPromptOk, "Hello"); }).join();
    EXPECT_EQ(offMain, bfPromptCancel);
    EXPECT_EQ(answerer.GetShown().size(), 1u);
    answerer.Unplug();
}

}  // namespace
