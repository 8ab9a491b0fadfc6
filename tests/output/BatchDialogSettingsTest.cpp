// What the batch dialog keeps between runs and the rules it applies to what
// the user types, without a window.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <string>

#include "framework/app/BfApplication.h"
#include "output/batch/BfBatchDialogSettings.h"
#include "output/batch/BfBatchNaming.h"
#include "platform/data/XpRegistry.h"
#include "tests/output/KpxOutputTestSupport.h"

namespace kpxtest {
namespace {

// Runs the batch dialog's stored settings and text rules against a throwaway preferences folder,
// so a test neither reads nor changes the settings of the user who runs it. Before each test the
// fixture points both the environment and the preferences store at a folder inside its temporary
// directory, and afterwards puts both back. The folder itself is not made up front: storing has to
// create it, loading must not, and a test that plants its own file makes it first. Planted files
// come from one helper that builds the values and another that wraps them in the plist frame the
// loader reads.
class BatchDialogSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // The text is copied because the setenv call below may invalidate the pointer getenv
        // returned. The flag beside it tells an unset variable from one set to an empty string,
        // which the copy alone cannot.
        m_oldConfig = old ? old : "";
        m_hadConfig = old != nullptr;
        setenv("XDG_CONFIG_HOME", m_dir.File("config").c_str(), 1);
        XpSetPreferencesFolder(m_dir.File("config/Tavrin").c_str());
        BfCreateApplication(nullptr);
    }
    void TearDown() override
    {
        BfDestroyApplication();
        XpSetPreferencesFolder("");
        if (m_hadConfig)
            setenv("XDG_CONFIG_HOME", m_oldConfig.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    // The name comes from the function under test, so a wrong name would go unnoticed here; the
    // naming test pins the literal names.
    std::string ParameterFile(int32_t type) const
    {
        return m_dir.File(std::string("config/Tavrin/") + BfBatchParameterFileName(type).GetBuffer());
    }
    // An ofstream creates no folders and its failure is not checked here, so the caller must make
    // config/Tavrin first. The temporary stream closes at the end of the statement, so the file is
    // complete before a load reads it.
    void WriteParameterFile(int32_t type, const std::string& values) const
    {
        std::ofstream(ParameterFile(type))
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "<key>ExportParameters</key>\n<dict>\n<key>Name</key><string></string>\n"
               "<key>Path</key><string></string>\n"
            << values << "</dict>\n</dict>\n</plist>\n";
    }
    static std::string Values(int type, int colorSpace, int bitCount, int quality)
    {
        return "<key>Type</key><integer>" + std::to_string(type) + "</integer>\n<key>ColorSpace</key><integer>" +
               std::to_string(colorSpace) + "</integer>\n<key>BitCount</key><integer>" + std::to_string(bitCount) +
               "</integer>\n<key>Quality</key><integer>" + std::to_string(quality) + "</integer>\n";
    }

    TempDir m_dir;

private:
    std::string m_oldConfig;
    bool m_hadConfig = false;
};

TEST_F(BatchDialogSettingsTest, ParameterFilesAreNamedByType)
{
    // Types 1 to 3 each have a file; 0 and 4, just outside that range, get an empty name.
    EXPECT_STREQ(BfBatchParameterFileName(1).GetBuffer(), "BatchParameterQmf.xml");
    EXPECT_STREQ(BfBatchParameterFileName(2).GetBuffer(), "BatchParameterJpeg.xml");
    EXPECT_STREQ(BfBatchParameterFileName(3).GetBuffer(), "BatchParameterTiff.xml");
    EXPECT_TRUE(BfBatchParameterFileName(0).IsEmpty());
    EXPECT_TRUE(BfBatchParameterFileName(4).IsEmpty());
}

TEST_F(BatchDialogSettingsTest, StoredDetailsComeBackAndCreateTheFolder)
{
    BfExportParameters tiff;
    tiff.SetType(3);
    tiff.SetBitCount(16);
    tiff.SetColorSpace(2);
    tiff.SetQuality(1);
    // Nothing has made the preferences folder at this point, so success here shows that storing
    // creates it.
    ASSERT_EQ(BfStoreBatchParameters(3, tiff), 0);
    int status = -1;
    // Error output is joined to the captured text so that a failed check prints the parser's own
    // message.
    const std::string checked = RunTool("xmllint --noout '" + ParameterFile(3) + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << checked;

    BfExportParameters loaded;
    loaded.SetType(3);
    ASSERT_EQ(BfLoadBatchParameters(3, &loaded), 0);
    EXPECT_EQ(loaded.GetBitCount(), 16);
    EXPECT_EQ(loaded.GetColorSpace(), 2);
    EXPECT_EQ(loaded.GetQuality(), 1);
}

// The file is outside input: a value outside the accepted sets, another
// type's file or a damaged file leaves every default as it was.
TEST_F(BatchDialogSettingsTest, AFileWithAValueOutsideItsSetIsRefusedWhole)
{
    struct Case {
        const char* why;
        std::string values;
    } cases[] = {
        {"another type's details", Values(3, 2, 16, 1)},
        {"a bit count that is neither 8 nor 16", Values(2, 2, 12, 1)},
        {"colour space 0", Values(2, 0, 8, 1)},
        {"colour space 4", Values(2, 4, 8, 1)},
        {"a negative quality", Values(2, 2, 8, -1)},
        {"quality 4", Values(2, 2, 8, 4)},
        {"a value missing", "<key>Type</key><integer>2</integer>\n"},
        {"a value of the wrong kind", "<key>Type</key><integer>2</integer>\n<key>ColorSpace</key><string>two</string>\n"
                                      "<key>BitCount</key><integer>8</integer>\n<key>Quality</key><integer>1</integer>\n"},
    };
    ASSERT_EQ(std::system(("mkdir -p '" + m_dir.File("config/Tavrin") + "'").c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        WriteParameterFile(2, c.values);
        BfExportParameters jpeg;
        jpeg.SetType(2);
        // A refused load must not apply the values it read before the bad one. In the "quality 4"
        // row the colour space is a valid 2; had it been applied early, the check below would find
        // 2 instead of the default 1.
        EXPECT_NE(BfLoadBatchParameters(2, &jpeg), 0);
        EXPECT_EQ(jpeg.GetType(), 2);
        EXPECT_EQ(jpeg.GetColorSpace(), 1);
        EXPECT_EQ(jpeg.GetBitCount(), 8);
        EXPECT_EQ(jpeg.GetQuality(), 2);
    }
    // This text stops inside the dictionary, so the XML itself is broken rather than a value in
    // it.
    std::ofstream(ParameterFile(2)) << "<plist><dict><key>ExportParameters</key>";
    BfExportParameters damaged;
    damaged.SetType(2);
    EXPECT_NE(BfLoadBatchParameters(2, &damaged), 0);
    EXPECT_EQ(damaged.GetQuality(), 2);

    // The same helper now writes an acceptable file, which shows that the refusals came from the
    // values and not from the frame around them. For colour space and quality, 3 is accepted where
    // 4 was refused.
    WriteParameterFile(2, Values(2, 3, 8, 3));
    BfExportParameters good;
    good.SetType(2);
    ASSERT_EQ(BfLoadBatchParameters(2, &good), 0);
    EXPECT_EQ(good.GetColorSpace(), 3);
    EXPECT_EQ(good.GetQuality(), 3);
}

TEST_F(BatchDialogSettingsTest, AMissingFileKeepsTheDefaultsAndCreatesNothing)
{
    BfExportParameters raw;
    raw.SetType(1);
    EXPECT_NE(BfLoadBatchParameters(1, &raw), 0);
    EXPECT_EQ(raw.GetType(), 1);
    EXPECT_NE(access(m_dir.File("config/Tavrin").c_str(), F_OK), 0) << "loading never creates the folder";
}

TEST_F(BatchDialogSettingsTest, ChoicesRoundTripThroughTheSettings)
{
    const BfBatchDialogChoices empty = BfLoadBatchDialogChoices();
    EXPECT_TRUE(empty.saveDirectory.IsEmpty());
    EXPECT_TRUE(empty.saveFileType.IsEmpty());
    EXPECT_TRUE(empty.savePrefixName.IsEmpty());
    EXPECT_TRUE(empty.saveNamingPattern.IsEmpty());

    BfBatchDialogChoices choices;
    choices.saveDirectory = "/tmp/out put";
    choices.saveFileType = "TIFF image";
    choices.savePrefixName = "trip:2014";
    choices.saveNamingPattern = "Text and number";
    ASSERT_EQ(BfSaveBatchDialogChoices(choices), 0);
    // Durable: a fresh store reads the same from the file.
    XpSetPreferencesFolder(m_dir.File("config/Tavrin").c_str());
    const BfBatchDialogChoices back = BfLoadBatchDialogChoices();
    EXPECT_STREQ(back.saveDirectory.GetBuffer(), "/tmp/out put");
    EXPECT_STREQ(back.saveFileType.GetBuffer(), "TIFF image");
    EXPECT_STREQ(back.savePrefixName.GetBuffer(), "trip:2014");
    EXPECT_STREQ(back.saveNamingPattern.GetBuffer(), "Text and number");
}

TEST(BatchDialogTexts, ExchangesAndLimits)
{
    // Both characters are swapped in one pass. Replacing slashes and then colons would turn
    // "a/b:c//" into "a/b/c//" and lose the difference.
    EXPECT_STREQ(BfExchangeSlashAndColon("a/b:c//").GetBuffer(), "a:b/c::");
    // The exchange undoes itself, so one function serves both directions.
    EXPECT_STREQ(BfExchangeSlashAndColon(BfExchangeSlashAndColon("x/y:z")).GetBuffer(), "x/y:z");
    struct Case {
        const char* text;
        long count;
        const char* expected;
    } cases[] = {
        {"abcdef", 3, "abc"},
        {"abc", 30, "abc"},
        {"", 5, ""},
        // Characters, not bytes: "é" is two bytes, "€" three.
        {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},
        {"\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x82\xAC"},
    };
    // With a count of 2, the five-byte text "été" gives its first three bytes, "ét"; a count above
    // the length returns the whole text.
    for (const Case& c : cases) EXPECT_STREQ(BfFirstCharacters(c.text, c.count).GetBuffer(), c.expected) << c.text;
}

TEST_F(BatchDialogSettingsTest, GoneItemsKeepTheirValueAndTheirPlaceInTheCount)
{
    std::string why;
    fixture::KpxFixture kpx;
    ASSERT_TRUE(fixture::BuildKpxFixture(fixture::ReferenceKpxRecipe(16, 12), kpx, &why)) << why;
    const std::string first = m_dir.File("A.KPX");
    const std::string third = m_dir.File("C.KPX");
    ASSERT_TRUE(WriteAll(first, kpx.bytes));
    ASSERT_TRUE(WriteAll(third, kpx.bytes));
    const std::vector<BfBatchSource> sources = {{true, first.c_str()}, {false, ""}, {true, third.c_str()}};
    bfBatchParameters job;
    // The middle source is marked as gone. It still adds an entry to the values and uses up
    // counter 2, but adds no file, so the third source becomes files[1] with the name trip00003.
    // Here an index into the values is therefore not an index into the files.
    BfAddBatchFiles(sources, kBfBatchNamePrefixCounter, "trip", &job);
    EXPECT_EQ(job.values, (std::vector<int32_t>{1, 1, 1}));
    ASSERT_EQ(job.files.size(), 2u);
    EXPECT_STREQ(job.files[0].source.GetBuffer(), first.c_str());
    EXPECT_STREQ(job.files[0].target.GetBuffer(), "trip00001");
    EXPECT_STREQ(job.files[1].target.GetBuffer(), "trip00003");
}

}  // namespace
}  // namespace kpxtest
