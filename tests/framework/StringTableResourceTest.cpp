// The string table the program ships: every key the framework looks up is there, and every
// text passes the checked formatter.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/strings/BfStringsManager.h"
#include "platform/data/XpIniElement.h"

namespace {

const std::string kTable = std::string(TAVRIN_SOURCE_DIR) + "/resources/Strings.xml";

void CollectTexts(const XpIniElement* element, const std::string& path,
                  std::vector<std::pair<std::string, std::string>>* out)
{
    if (element->GetType() == kXpIniTypeString) {
        XpStringT<char> text;
        element->GetString(&text);
        out->push_back({path, text.GetBuffer()});
        return;
    }
    const auto* dict = dynamic_cast<const XpIniDict*>(element);
    if (!dict) return;
    for (const XpStringT<char>& key : dict->GetKeys())
        CollectTexts(dict->Get(key), path.empty() ? key.GetBuffer() : path + "/" + key.GetBuffer(), out);
}

TEST(StringTableResourceTest, FrameworkKeysExist)
{
    BfStringsManager table;
    ASSERT_EQ(table.Load(kTable.c_str()), 0);
    const char* keys[] = {
        "Errors/Generic/Other",       "Errors/File/Other",
        "Errors/Thread/Other",        "Errors/Memory/Other",
        "Errors/Ini/Other",           "Errors/DocumentRead/Other",
        "Errors/Memory/1",            "Errors/Memory/2",
        "Strings/ColorSpace/sRGB",    "Strings/ColorSpace/AdobeRGB",
        "Strings/ColorSpace/WideGamutRGBD50", "Strings/ColorSpace/WideGamutRGBD65",
    };
    for (const char* key : keys) EXPECT_FALSE(table.GetString(key).IsEmpty()) << key;
}

TEST(StringTableResourceTest, EveryTextPassesTheFormatter)
{
    XpIniDict dict;
    ASSERT_EQ(dict.Load(kTable.c_str()), 0);
    std::vector<std::pair<std::string, std::string>> texts;
    CollectTexts(&dict, "", &texts);
    ASSERT_FALSE(texts.empty());
    BfStringsManager table;
    ASSERT_EQ(table.Load(kTable.c_str()), 0);
    for (const auto& [key, text] : texts) {
        // The degree format's "%1" to "%4" are replaced as text, never through printf.
        if (key != "InformationPanel/DegreeFormat") {
            EXPECT_TRUE(XpFormatMatches(text.c_str(), text.c_str())) << key << ": " << text;
        }
        // References lead somewhere.
        EXPECT_FALSE(table.GetString(key.c_str()).IsEmpty()) << key;
        // Error texts take at most the file name their callers pass; a failed
        // save also names its folder and cause (a file renamed, its new
        // name too), a list of missing files
        // counts the ones it leaves out, and the files not opened come with
        // the most that may be open.
        if (key == "Errors/Save/Failed") {
            EXPECT_TRUE(BfTemplateFitsArguments(table.GetString(key.c_str()).GetBuffer(), "%s%s%s")) << key;
        } else if (key == "Errors/Save/SourceRenamed") {
            EXPECT_TRUE(BfTemplateFitsArguments(table.GetString(key.c_str()).GetBuffer(), "%s%s")) << key;
        } else if (key == "Errors/File/NotFoundMore") {
            EXPECT_TRUE(BfTemplateFitsArguments(table.GetString(key.c_str()).GetBuffer(), "%d")) << key;
        } else if (key == "Errors/File/NotOpenedSeveral") {
            EXPECT_TRUE(BfTemplateFitsArguments(table.GetString(key.c_str()).GetBuffer(), "%d%s")) << key;
        } else if (key.rfind("Errors/", 0) == 0) {
            EXPECT_TRUE(BfTemplateFitsArguments(table.GetString(key.c_str()).GetBuffer(), "%s")) << key;
        }
    }
}

}  // namespace
