// Lens names: the composed name of the lens record, the lens-id lookup in a table and in the
// shipped table, and the order in which an image's maker note is asked.

#include "imageio/lens/XpLensName.h"

#include <gtest/gtest.h>

#include <barrier>
#include <clocale>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "imageio/XpImageStatus.h"
#include "tests/imageio/XpTiffTagTestFiles.h"

namespace {

struct RecordCase {
    // Byte 0 holds flags and the mount in its low two bits, bytes 1-2 the short and 3-4 the long
    // focal length as decimal digits, byte 5 the aperture, byte 6 the long-end aperture and byte 7
    // the type, line and motor codes.
    uint8_t bytes[8];
    const char* name;
};

TEST(XpLensName, ComposesTheRecordsName)
{
    // The first row reads 0x81 as mount 1 (LX) plus the UWB bit 0x80, 00 18 as 18, 00 55 as 55,
    // and 0x35 and 0x56 as 3.5 and 5.6. A zero long focal length makes a prime, and a zero
    // long-end aperture on a zoom means one aperture throughout. In 0x1A the low nibble is 10,
    // hence F1.10.
    const RecordCase cases[] = {
        {{0x81, 0x00, 0x18, 0x00, 0x55, 0x35, 0x56, 0x00}, "LX 18-55mm F3.5-5.6 UWB"},
        {{0x00, 0x00, 0x50, 0x00, 0x00, 0x14, 0x00, 0x00}, "50mm F1.4"},
        // A prime lens ignores the long-end aperture.
        {{0x00, 0x00, 0x50, 0x00, 0x00, 0x14, 0x28, 0x00}, "50mm F1.4"},
        {{0x40, 0x00, 0x16, 0x00, 0x50, 0x35, 0x56, 0x00}, "MV 16-50mm F3.5-5.6"},
        // A constant aperture zoom.
        {{0x03, 0x00, 0x70, 0x02, 0x00, 0x28, 0x00, 0x00}, "R 70-200mm F2.8"},
        // Mount 2 has no prefix; MV follows the mount prefix.
        {{0x42, 0x00, 0x35, 0x00, 0x00, 0x1A, 0x00, 0x00}, "MV 35mm F1.10"},
        {{0x41, 0x00, 0x35, 0x00, 0x00, 0x1A, 0x00, 0x00}, "LX MV 35mm F1.10"},
        // Type, line and motor of byte 7, in that order.
        {{0x00, 0x05, 0x00, 0x00, 0x00, 0x80, 0x00, 0x4A}, "500mm F8.0 Reflex V HRN"},
        {{0x00, 0x01, 0x00, 0x00, 0x00, 0x28, 0x00, 0x65}, "100mm F2.8 Macro YK JTM"},
        {{0x00, 0x00, 0x16, 0x00, 0x00, 0x28, 0x00, 0x80}, "16mm F2.8 FishEye"},
        {{0x00, 0x00, 0x16, 0x00, 0x00, 0x28, 0x00, 0x20}, "16mm F2.8 BQF"},
        // Unknown type, line and motor codes add nothing.
        {{0x00, 0x00, 0x16, 0x00, 0x00, 0x28, 0x00, 0xFF}, "16mm F2.8"},
        // UWB, PQ, then the generation.
        {{0x38, 0x00, 0x24, 0x00, 0x70, 0x28, 0x00, 0x00}, "24-70mm F2.8 PQ IV"},
        {{0x88, 0x00, 0x24, 0x00, 0x70, 0x28, 0x00, 0x00}, "24-70mm F2.8 UWB II"},
        {{0xB0, 0x00, 0x24, 0x00, 0x70, 0x28, 0x00, 0x00}, "24-70mm F2.8 UWB PQ III"},
        // Four BCD digits; nibbles above 9 are taken as numbers.
        {{0x00, 0x12, 0x34, 0x00, 0x00, 0x56, 0x00, 0x00}, "1234mm F5.6"},
    };
    for (const RecordCase& c : cases) {
        // Starting from other text shows that the composed name replaces the output instead of
        // being appended to it.
        XpStringT<char> name("before");
        EXPECT_EQ(BuildLensName(name, c.bytes, 8), 0) << c.name;
        EXPECT_STREQ(name.GetBuffer(), c.name);
    }
}

TEST(XpLensName, RefusesEmptyOrMisSizedRecordsAndLeavesTheOutputAlone)
{
    const uint8_t zero[8] = {};
    // The ninth byte exists so that the call with length 9 stays inside the array. The first eight
    // bytes are a valid record, so only the length can cause the refusals below.
    const uint8_t record[9] = {0x81, 0x00, 0x18, 0x00, 0x55, 0x35, 0x56, 0x00, 0x00};
    XpStringT<char> name("kept");
    EXPECT_EQ(BuildLensName(name, zero, 8), kXpImageErrMissing);
    EXPECT_EQ(BuildLensName(name, record, 7), kXpImageErrMissing);
    EXPECT_EQ(BuildLensName(name, record, 9), kXpImageErrMissing);
    EXPECT_EQ(BuildLensName(name, nullptr, 8), kXpImageErrMissing);
    // One string goes through all four refused calls, so a write by any of them would show here.
    EXPECT_STREQ(name.GetBuffer(), "kept");
}

// Gives each test a scratch directory and a way to write small lens tables into it, so that
// lookups run against known entries instead of the shipped table.
class LensTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The locale is state of the whole process, so it is set before each test rather than
        // inherited from whatever ran earlier.
        std::setlocale(LC_ALL, "C");
        // A fatal failure in SetUp keeps the test body from running, so no table is written to a
        // path without a directory.
        ASSERT_FALSE(m_dir.Path().empty());
    }

    // A table with the given entries under "LensTable" (an "Other" key among them or not).
    std::string WriteTable(const std::vector<std::pair<std::string, std::string>>& entries)
    {
        std::string text =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
            "<key>LensTable</key>\n<dict>\n";
        for (const auto& [key, value] : entries) {
            // Keys and values go into the XML unescaped, so entries must not contain characters
            // such as & or <.
            text += "<key>" + key + "</key><string>" + value + "</string>\n";
        }
        text += "</dict>\n</dict>\n</plist>\n";
        // The counter gives every table of a test its own file, LensTable1.xml, then
        // LensTable2.xml, so a later table does not overwrite an earlier one.
        const std::string path = m_dir.Path() + "/LensTable" + std::to_string(++m_files) + ".xml";
        FILE* f = std::fopen(path.c_str(), "wb");
        // ASSERT_NE returns without a value and cannot be used in a function that returns a
        // string, so the check is non-fatal and the if below guards the null handle.
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        return path;
    }

    imageio_test::ScratchDir m_dir;
    int m_files = 0;
};

TEST_F(LensTableTest, IdsAreLookedUpWithTheTenfoldRuleAndFallBackToOther)
{
    XpStringsManager table;
    ASSERT_EQ(table.Load(WriteTable({{"128", "Lens 128"}, {"255", "Lens 255"}, {"Other", "Another"}})
                             .c_str()),
              0);
    // An id is first sought as it is, then divided by ten with the remainder dropped: 2550 and
    // 2559 both give 255. 256 gives 25, which has no entry either, so Other answers.
    EXPECT_EQ(XpLookupLensId(table, 128), "Lens 128");
    EXPECT_EQ(XpLookupLensId(table, 255), "Lens 255");
    EXPECT_EQ(XpLookupLensId(table, 2550), "Lens 255");
    EXPECT_EQ(XpLookupLensId(table, 2559), "Lens 255");
    EXPECT_EQ(XpLookupLensId(table, 256), "Another");  // 25
    EXPECT_EQ(XpLookupLensId(table, 7), "Another");
    // The largest ids stay positive numbers after the division.
    EXPECT_EQ(XpLookupLensId(table, 0xFFFFFFFFu), "Another");

    XpStringsManager withoutOther;
    ASSERT_EQ(withoutOther.Load(WriteTable({{"128", "Lens 128"}}).c_str()), 0);
    // Without an Other entry a miss yields an empty string, not an error. A table that was never
    // loaded behaves the same way.
    EXPECT_EQ(XpLookupLensId(withoutOther, 7), "");
    EXPECT_EQ(XpLookupLensId(XpStringsManager(), 128), "");
}

// A maker note with the lens record (or not) and the lens id (or not).
XpTiffTagIFD MakerNote(const uint8_t* record, uint32_t recordCount, const uint32_t* id)
{
    XpTiffTagIFD ifd;
    ifd.SetMakerNote(true);
    if (record) {
        // The tag takes its count from recordCount, which lets a case store a record of the wrong
        // length. The pointer is handed to the directory by SetTag and is not deleted here.
        auto* value = new XpTiffTagDataByte(kXpMakerTagLensRecord, recordCount);
        for (uint32_t i = 0; i < recordCount; ++i) value->GetValues()[i] = record[i];
        ifd.SetTag(value);
    }
    if (id) ifd.AddLong(kXpMakerTagLensId, *id);
    return ifd;
}

TEST_F(LensTableTest, TheRecordWinsAndTheIdAnswersOnlyWithoutIt)
{
    XpStringsManager table;
    ASSERT_EQ(table.Load(WriteTable({{"128", "Lens 128"}, {"255", "Lens 255"}, {"Other", "Another"}})
                             .c_str()),
              0);
    // Never loaded, so it has not even an Other entry and forces the caller's fallback text.
    XpStringsManager empty;
    const uint8_t record[8] = {0x81, 0x00, 0x18, 0x00, 0x55, 0x35, 0x56, 0x00};
    const uint8_t zero[8] = {};
    const uint32_t id128 = 128, id2550 = 2550, id9 = 9;
    const XpStringT<char> unknown("Unknown lens");
    // A usable record wins even when the id has an entry of its own. An all-zero record or one of
    // seven values counts as absent and lets the id answer. The unknown text appears only when an
    // id is present but the table yields nothing; without an id the name stays empty.
    struct Case {
        const uint8_t* record;
        uint32_t recordCount;
        const uint32_t* id;
        const XpStringsManager* table;
        const char* name;
    } cases[] = {
        {record, 8, &id128, &table, "LX 18-55mm F3.5-5.6 UWB"},
        {zero, 8, &id128, &table, "Lens 128"},
        {zero, 8, &id2550, &table, "Lens 255"},
        {record, 7, &id128, &table, "Lens 128"},  // not exactly 8 values
        {nullptr, 0, &id9, &table, "Another"},
        {nullptr, 0, &id9, &empty, "Unknown lens"},
        {zero, 8, nullptr, &table, ""},
        {nullptr, 0, nullptr, &table, ""},
    };
    for (const Case& c : cases) {
        const XpTiffTagIFD ifd = MakerNote(c.record, c.recordCount, c.id);
        EXPECT_EQ(XpLensNameOfMakerNote(&ifd, *c.table, unknown), c.name);
    }
    EXPECT_EQ(XpLensNameOfMakerNote(nullptr, table, unknown), "");
}

TEST(XpLensTable, ShippedTableLoadsOnceForEveryThreadAndHasTheFallback)
{
    constexpr int kThreads = 6;
    std::vector<const XpStringsManager*> seen(kThreads, nullptr);
    // The barrier holds all six threads until the last one arrives, so their calls for the table
    // overlap as closely as possible.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Each thread writes only its own element of a vector sized beforehand, so no lock is
            // needed. The index is captured by value because the loop goes on changing it.
            seen[i] = &XpGetLensTable();
        });
    }
    // The joins must come before the comparison, since they make the threads' writes visible here.
    for (std::thread& t : threads) t.join();
    for (const XpStringsManager* table : seen) EXPECT_EQ(table, seen[0]);

    const XpStringsManager& table = XpGetLensTable();
    // Every id has a name: its own or the table's fallback.
    EXPECT_FALSE(table.GetString("LensTable/Other").IsEmpty());
    for (uint32_t id : {0u, 1u, 128u, 255u, 2550u, 999u, 65535u}) {
        EXPECT_FALSE(XpLookupLensId(table, id).IsEmpty()) << id;
    }
    EXPECT_EQ(XpLookupLensId(table, 2550), XpLookupLensId(table, 255));
    // Checks that 128 has an entry of its own, which the non-empty checks above cannot tell from
    // the fallback.
    EXPECT_NE(XpLookupLensId(table, 128), table.GetString("LensTable/Other"));
}

}  // namespace
