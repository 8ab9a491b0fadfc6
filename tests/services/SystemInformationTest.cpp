// The product and system facts: the language and country tables, the
// version texts, the processor and display adapters from their Linux
// sources, and which facts the statistics file keeps.

#include "services/statistics/BfSystemInformation.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "services/statistics/BfStatisticsFile.h"
#include "tests/services/StatisticsHome.h"

namespace {

using tavrin::fixture::StatisticsHome;
using tavrin::fixture::WriteText;

// Checks the conversions one by one with texts passed in directly, then the adapter scan on a
// folder of small files, and last the loading functions that combine them with the statistics
// file. The conversions need no file, so their tests are tables of input and expected text. The
// final test is a single sequence: every load leaves values in the file that the next one meets,
// so its steps cannot be reordered.
TEST(SystemInformation, TheLanguageComesFromTheLocaleThroughTheLanguageTable)
{
    // The territory matters only for Chinese: CN and SG give CHS, TW and HK give CHT, while pt_PT
    // and pt_BR share POR. A language outside the table falls back to ENG, and "ptx" shows that
    // the whole language part is compared, not its first two letters.
    const struct {
        const char* locale;
        const char* code;
    } table[] = {
        {"ja_JP.UTF-8", "JPN"}, {"pt_PT", "POR"},       {"pt_BR.UTF-8", "POR"}, {"en_GB", "ENG"},
        {"fi_FI", "ENG"},       {"zh_CN.UTF-8", "CHS"}, {"zh_SG", "CHS"},       {"zh_TW.UTF-8", "CHT"},
        {"zh_HK", "CHT"},       {"de_DE@euro", "GER"},  {"nl", "DUT"},          {"sv_SE", "SWE"},
        {"ko_KR", "KOR"},       {"ru_RU", "RUS"},       {"pl_PL", "POL"},       {"it_IT", "ITA"},
        {"fr_CA", "FRA"},       {"es_MX", "ESP"},       {"C", "ENG"},           {"", "ENG"},
        {"POSIX", "ENG"},       {"ptx_XX", "ENG"},
    };
    for (const auto& row : table)
        EXPECT_STREQ(BfLanguageCodeForLocale(row.locale).GetBuffer(), row.code) << row.locale;
}

TEST(SystemInformation, TheRegionIsTheTerritorysThreeLetterCode)
{
    // The encoding and the @ suffix are ignored and the territory may be in lower case. A missing
    // or unknown territory gives USA. The codes differ from the language table: de_DE is DEU here
    // but GER there.
    const struct {
        const char* locale;
        const char* code;
    } table[] = {{"ja_JP.UTF-8", "JPN"}, {"de_DE@euro", "DEU"}, {"fr_CH", "CHE"}, {"pt_br", "BRA"},
                 {"en_US", "USA"},       {"en_ZW", "ZWE"},      {"en_AD", "AND"}, {"en_XX", "USA"},
                 {"C", "USA"},           {"", "USA"},           {"en", "USA"}};
    for (const auto& row : table)
        EXPECT_STREQ(BfSystemInfo::GetStrRegion(row.locale).GetBuffer(), row.code) << row.locale;
}

TEST(SystemInformation, VersionTexts)
{
    // The text is kept up to its first dot plus at most two characters, whatever they are:
    // "10.9.5" becomes "10.9." and "6.1.0-18-amd64" becomes "6.1.". Without a dot it stays whole.
    const struct {
        const char* text;
        const char* version;
    } table[] = {{"10.11.6", "10.11"}, {"10.9.5", "10.9."}, {"22.04", "22.04"},
                 {"9.5", "9.5"},       {"12", "12"},        {"6.1.0-18-amd64", "6.1."},
                 {"12.", "12."},       {".5", ".5"}};
    for (const auto& row : table) EXPECT_STREQ(BfShortSystemVersion(row.text).GetBuffer(), row.version) << row.text;

    // A '0' goes in after the fifth character, or at the end of a shorter text: "5.1.2" gives
    // 5.1.20, "ABCDEF" gives ABCDE0F and "5.1" gives 5.10.
    EXPECT_STREQ(BfTAVInformation::GetTAVVersion("5.1.2").GetBuffer(), "VEDEZO5.1.20");
    EXPECT_STREQ(BfTAVInformation::GetTAVVersion("ABCDEF").GetBuffer(), "VEDEZOABCDE0F");
    EXPECT_STREQ(BfTAVInformation::GetTAVVersion("5.1").GetBuffer(), "VEDEZO5.10");

    EXPECT_STREQ(BfSystemInfo::GetSystemVersionText("ID=debian\nVERSION_ID=\"12\"\n").GetBuffer(), "12");
    // Neither the quotes nor a line end after the value are required.
    EXPECT_STREQ(BfSystemInfo::GetSystemVersionText("VERSION_ID=39").GetBuffer(), "39");
    // Without a version in os-release, the kernel's release.
    EXPECT_FALSE(BfSystemInfo::GetSystemVersionText("ID=arch\n").IsEmpty());
}

TEST(SystemInformation, GuidsAreFreshUpperCaseUuids)
{
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const XpStringT<char> guid = BfTAVInformation::GetTAVGUID();
        // Stops the test on another length, because the loop reads positions 0 to 35.
        ASSERT_EQ(guid.Length(), 36);
        for (long p = 0; p < 36; ++p) {
            const char c = guid.At(p);
            if (p == 8 || p == 13 || p == 18 || p == 23)
                EXPECT_EQ(c, '-');
            else
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(static_cast<unsigned char>(c))) << guid.GetBuffer();
        }
        // In the UUID layout this position holds the version, and 4 marks a random one.
        EXPECT_EQ(guid.At(14), '4');
        seen.insert(guid.GetBuffer());
    }
    // The set drops duplicates, so eight entries mean that no two were equal.
    EXPECT_EQ(seen.size(), 8u);
}

TEST(SystemInformation, TheProcessorIsVendorAndBrandOfTheFirstProcessor)
{
    // Vendor and brand are joined without a separator, and the lines of processor 1 add nothing.
    EXPECT_STREQ(BfSystemInfo::GetCpuName("processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD Ryzen 7\n"
                                          "processor\t: 1\nvendor_id\t: Other\nmodel name\t: Other\n")
                     .GetBuffer(),
                 "AuthenticAMDAMD Ryzen 7");
    // No vendor line (as on ARM machines): the brand alone.
    EXPECT_STREQ(BfSystemInfo::GetCpuName("processor : 0\nmodel name : ARMv8 Processor\n").GetBuffer(), "ARMv8 Processor");
    EXPECT_TRUE(BfSystemInfo::GetCpuName("").IsEmpty());
}

TEST(SystemInformation, DisplayAdaptersAreThePciDisplayControllersInDeviceOrder)
{
    StatisticsHome home;
    // Class 0x0380 is a display controller as well, so it is the missing id, not the class, that
    // leaves this one out. The fixture's audio device, 0x0403, is left out by its class.
    home.AddPciDevice("0000:03:00.0", "0x038000", "0x1002", "");  // no device id: skipped
    const auto adapters = BfSystemInfo::GetVideoCardName(home.sources.pciDevicesPath);
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_STREQ(adapters[0].first.GetBuffer(), "8086");
    EXPECT_STREQ(adapters[0].second.GetBuffer(), "3e9b");
    EXPECT_STREQ(adapters[1].first.GetBuffer(), "10de");
    EXPECT_STREQ(adapters[1].second.GetBuffer(), "1f9d");
    // A missing folder gives an empty list, not an error.
    EXPECT_TRUE(BfSystemInfo::GetVideoCardName(home.File("missing").c_str()).empty());
}

TEST(SystemInformation, TheFileKeepsSomeFactsAndFollowsOthers)
{
    StatisticsHome home;
    const XpStringT<char> path = home.FilePath().c_str();
    OSInfo os;
    // No file exists yet, so this load takes the facts from the sources and stores those that the
    // second load compares with.
    BfLoadOSInfo(os, path, home.sources);
    EXPECT_STREQ(os.region.GetBuffer(), "JPN");
    EXPECT_STREQ(os.osVersion.GetBuffer(), "22.04");
    EXPECT_STREQ(os.architecture.GetBuffer(), "64bit");
    EXPECT_STREQ(os.processor.GetBuffer(), "GenuineIntelIntel(R) Core(TM) i5 CPU");
    EXPECT_STREQ(os.servicePack.GetBuffer(), "OS SP: vacant on Mac");
    ASSERT_EQ(os.adapters.size(), 2u);
    ASSERT_EQ(os.screens.size(), 2u);
    EXPECT_EQ(os.screens[1], (XpSizeTemplate<long>(1440, 900)));
    XpStringT<char> stored;
    // The service pack text is filled in by the load but is not kept in the file.
    EXPECT_FALSE(BfStatisticsFileReadString(path, "OSSP", &stored));

    // A system update keeps the stored version; a new region replaces the stored one.
    WriteText(home.File("os-release"), "VERSION_ID=\"24.04\"\n");
    home.sources.regionLocale = "fr_FR.UTF-8";
    BfLoadOSInfo(os, path, home.sources);
    EXPECT_STREQ(os.osVersion.GetBuffer(), "22.04");
    EXPECT_STREQ(os.region.GetBuffer(), "FRA");

    // The language follows the user's setting, compared without case.
    TAVInfo product;
    BfLoadTAVInfo(product, path, home.sources);
    EXPECT_STREQ(product.language.GetBuffer(), "JPN");
    // Differs from the setting's JPN only in case, so the next load keeps the stored spelling
    // instead of replacing it.
    BfStatisticsFileWriteString(path, "LANG", "jpn");
    BfLoadTAVInfo(product, path, home.sources);
    EXPECT_STREQ(product.language.GetBuffer(), "jpn");
    home.sources.languageLocale = "fr_FR.UTF-8";
    BfLoadTAVInfo(product, path, home.sources);
    EXPECT_STREQ(product.language.GetBuffer(), "FRA");
    // The new language must reach the file too, not just the loaded structure.
    ASSERT_TRUE(BfStatisticsFileReadString(path, "LANG", &stored));
    EXPECT_STREQ(stored.GetBuffer(), "FRA");
}

}  // namespace
