// The statistics query: every field in its order, and names and values that
// survive a URL decoder whatever they hold.

#include "services/statistics/BfStatisticsQuery.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/data/XpUrl.h"
#include "services/statistics/BfStatisticsInfo.h"
#include "tests/services/StatisticsHome.h"

namespace {

using tavrin::fixture::StatisticsHome;
using Fields = std::vector<std::pair<std::string, std::string>>;

// The query split into its fields, each name and value decoded as a form
// decoder does.
Fields Decode(const XpStringT<char>& query)
{
    Fields fields;
    const std::string text(query.GetBuffer());
    size_t start = 0;
    // The <= lets an empty piece after a final '&' be examined too. The loop still ends, because
    // the last field sets start to size + 1.
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        const std::string field = text.substr(start, end - start);
        const size_t equals = field.find('=');
        // This check does not stop the test. Without a '=', equals + 1 wraps to 0, and the whole
        // field then serves as both name and value.
        EXPECT_NE(equals, std::string::npos) << field;
        // The true argument turns '+' into a space, so a plus sign that the query left unescaped
        // would come back changed and be noticed.
        fields.emplace_back(httplib::detail::decode_url(field.substr(0, equals), true),
                            httplib::detail::decode_url(field.substr(equals + 1), true));
        start = end + 1;
    }
    return fields;
}

TEST(StatisticsQuery, ListsEveryFieldInOrder)
{
    StatisticsHome home;
    XpSharedPtr<BfStatisticsManager> manager = BfCreateStatisticsManager(home.sources);
    manager->CountLaunch();
    manager->CountEditCroppingAndInclination(3);
    manager->CountEditSendToProgram("My Editor");
    // Counted in the reverse of alphabetical order on purpose: the query must list Alpha before
    // Zeta.
    manager->CountViewOutputModel("Zeta");
    manager->CountViewOutputModel("Alpha");
    manager->CountEditOutputLens("Lens");

    const Fields fields = Decode(manager->GetStatisticsQuery());
    std::vector<std::string> expected = {
        "CLIENTVERSION", "LANG", "REGION", "OSVERSION", "OSSP", "OSARCHITECTURE", "GUID", "CPU",
        "GPU_VENDOR_0", "GPU_DEVICE_0", "GPU_VENDOR_1", "GPU_DEVICE_1",
        "DISPLAY_WIDTH_0", "DISPLAY_HEIGHT_0", "DISPLAY_WIDTH_1", "DISPLAY_HEIGHT_1",
        "INSTALLEDDATE", "RZN_VERSION", "RZN_GUID"};
    // The counters follow the fixed facts in key order, and those never counted are listed as
    // well, with the value 0.
    for (int32_t key = 0; key < kStatisticsInfoKeyCount; ++key) expected.push_back(BfStatisticsKeyName(key));
    for (const char* name : {"VIEW_OUTPUT_MODEL_Alpha", "VIEW_OUTPUT_MODEL_Zeta", "EDIT_OUTPUT_LENS_Lens",
                             "EDIT_SENDTOPROGRAM_My Editor"})
        expected.push_back(name);
    // Must stop the test on a mismatch, since the loop below indexes both lists by the same range.
    ASSERT_EQ(fields.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(fields[i].first, expected[i]) << i;

    // The marker text keeps an absent field apart from one that is present but empty, as RZN_GUID
    // is.
    auto value = [&](const std::string& name) {
        for (const auto& [n, v] : fields)
            if (n == name) return v;
        return std::string("<missing>");
    };
    EXPECT_EQ(value("CLIENTVERSION"), "VEDEZO5.1.20");
    EXPECT_EQ(value("LANG"), "JPN");
    EXPECT_EQ(value("OSSP"), "OS SP: vacant on Mac");
    EXPECT_EQ(value("GUID"), manager->GetGUID().GetBuffer());
    // The fixture adds the 10de adapter first, but device order puts 0000:00:02.0 before
    // 0000:01:00.0, so 8086 gets index 0.
    EXPECT_EQ(value("GPU_VENDOR_0"), "8086");
    // The source file holds 0x1F9D; the prefix is dropped and the letters are lowered.
    EXPECT_EQ(value("GPU_DEVICE_1"), "1f9d");
    EXPECT_EQ(value("DISPLAY_WIDTH_0"), "1920");
    EXPECT_EQ(value("DISPLAY_HEIGHT_1"), "900");
    EXPECT_EQ(value("INSTALLEDDATE"), BfGetInstalledDate(home.sources.installedItem).GetBuffer());
    EXPECT_EQ(value("RZN_GUID"), "");
    EXPECT_EQ(value("LAUNCH_TOTAL"), "1");
    // The argument 3 given above selects the TIF counter.
    EXPECT_EQ(value("EDIT_EDITCROPPINGANDINCLINATION_TIF"), "1");
    EXPECT_EQ(value("VIEW_CLICKCOUNT_RATING"), "0");
    EXPECT_EQ(value("EDIT_SENDTOPROGRAM_My Editor"), "1");
}

TEST(StatisticsQuery, WithoutAdaptersScreensOrPerNameCountsThoseFieldsAreAbsent)
{
    StatisticsHome home;
    home.sources.pciDevicesPath = home.File("no-pci").c_str();
    home.sources.screens = nullptr;
    XpSharedPtr<BfStatisticsManager> manager = BfCreateStatisticsManager(home.sources);
    const Fields fields = Decode(manager->GetStatisticsQuery());
    // Of the 19 facts in the full list, 4 adapter and 4 screen fields drop out, leaving 11 ahead
    // of the counters.
    ASSERT_EQ(fields.size(), 11u + kStatisticsInfoKeyCount);
    // Index 8 directly follows CPU, so the install date moves up and no empty placeholders remain.
    EXPECT_EQ(fields[8].first, "INSTALLEDDATE");
    EXPECT_EQ(fields.back().first, "EDIT_EDITCROPPINGANDINCLINATION_TIF");
}

TEST(StatisticsQuery, NamesAndValuesSurviveAUrlDecoder)
{
    // Holds the characters with a meaning in a query (space, '/', '&', '=', '+', '%') and UTF-8
    // characters of two and three bytes.
    const std::string awkward = "Lens 18-55mm f/3.5 & x=y+z 100% \xC3\xBC\xE6\x97\xA5";
    TAVInfo product;
    product.clientVersion = awkward.c_str();
    OSInfo system;
    std::array<int32_t, kStatisticsInfoKeyCount> counters{};
    std::array<std::map<XpStringT<char>, int32_t>, kStatisticsNamedMapCount> named;
    // The other maps stay empty, so this entry has to be the last field of the query.
    named[kStatMapViewOutputLens][("VIEW_OUTPUT_LENS_" + awkward).c_str()] = 7;

    const XpStringT<char> query = BfBuildStatisticsQuery(product, system, counters, named);
    // Only unreserved characters, '%', '=' between name and value and '&' between fields.
    for (const char* p = query.GetBuffer(); *p; ++p)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(*p)) || std::strchr("-_.~%=&", *p)) << *p;

    // If the '&' or '=' inside the text were not escaped, the split would fall in the wrong place
    // and both comparisons would fail.
    const Fields fields = Decode(query);
    EXPECT_EQ(fields.front(), (std::pair<std::string, std::string>("CLIENTVERSION", awkward)));
    EXPECT_EQ(fields.back(), (std::pair<std::string, std::string>("VIEW_OUTPUT_LENS_" + awkward, "7")));
    // The program's own decoder agrees.
    const std::string first(query.GetBuffer(), static_cast<size_t>(query.Find('&')));
    // The '&' in the value is escaped, so the first one found above really ends the field, and
    // decoding it whole restores the inner '=' too.
    EXPECT_EQ(std::string(XpUrlDecode(first.c_str()).GetBuffer()), "CLIENTVERSION=" + awkward);
}

}  // namespace
