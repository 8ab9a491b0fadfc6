// Information texts from tags, with the program's own string table: the
// panel lines and their order, the conditional lines, the value rules of
// single tags, GPS texts, the summary and the embedded-profile check.

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imageio/io/XpImageIo.h"
#include "imageio/strings/XpTiffTagStringsFacade.h"
#include "tests/imageio/CmmTestProfiles.h"
#include "tests/imageio/IccTestProfiles.h"
#include "tests/support/JpegFixtureWriter.h"

namespace {

using Pair = std::pair<std::string, std::string>;

// Hangs an empty directory below parent under the given tag and returns it for filling. The
// pointer is borrowed from the tree and is of no use once the tree is gone.
XpTiffTagIFD* AddSub(XpTiffTagIFD* parent, uint16_t tag)
{
    auto* list = new XpTiffTagDataIFD(tag);
    auto* sub = new XpTiffTagIFD();
    list->AddIFD(sub);
    // The count of the tag is brought in line with its list after the directory is added.
    list->SyncCount();
    parent->SetTag(list);
    return sub;
}

template <typename Data, typename T>
void Put(XpTiffTagIFD* ifd, uint16_t tag, std::initializer_list<T> values)
{
    // Data fixes the stored TIFF type and the length of the list fixes the count, so a test can
    // store a number in a type of its choice. Putting a tag a second time replaces the first
    // value, which the maker note test relies on.
    auto* data = new Data(tag, static_cast<uint32_t>(values.size()));
    uint32_t i = 0;
    for (const T& v : values) data->GetValues()[i++] = v;
    ifd->SetTag(data);
}

// Names the element type, which the compiler could not deduce from nested braces such as {{1,
// 250}}.
void PutRational(XpTiffTagIFD* ifd, uint16_t tag, std::initializer_list<XpTiffRational> values)
{
    Put<XpTiffTagDataRational>(ifd, tag, values);
}

void PutSRational(XpTiffTagIFD* ifd, uint16_t tag, int32_t n, int32_t d)
{
    Put<XpTiffTagDataSRational>(ifd, tag, {XpTiffSRational{n, d}});
}

// Builds tag trees in memory, so most tests need no image file. A test adds tags through Exif(),
// Maker() and Gps(), then asks for the whole panel or for the text of a single tag. Calling
// Fresh() starts over within a test.
class TagStringsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Expected texts such as "F5.6" need a decimal point, whatever the locale of the machine.
        std::setlocale(LC_ALL, "C");
        const std::string table = std::string(TAVRIN_SOURCE_DIR) + "/resources/Strings.xml";
        ASSERT_EQ(m_table.Load(table.c_str()), 0);
        m_strings.Add(&m_table);
        Fresh();
    }

    // A new tag tree with an empty IFD0.
    void Fresh()
    {
        // Replacing the manager lets go of the previous tree along with the directories the raw
        // pointers below refer to.
        m_tags = XpSharedPtr<XpTiffTagManager>(new XpTiffTagManager());
        ASSERT_TRUE(m_tags->Reset());
        m_ifd0 = new XpTiffTagIFD();
        m_tags->GetRoot()->AddIFD(m_ifd0);
        // The root's count has to follow the directory just added, as in AddSub.
        m_tags->GetRoot()->SyncCount();
        // These pointed into the previous tree. Cleared, they make the next Exif(), Maker() or
        // Gps() create a directory in the new one.
        m_exif = m_maker = m_gps = nullptr;
    }

    std::string T(const char* key) const { return m_strings.GetString(key).GetBuffer(); }
    // Created on first use, so a test that never calls this has a tree without an EXIF directory.
    XpTiffTagIFD* Exif()
    {
        if (!m_exif) m_exif = AddSub(m_ifd0, kXpTagExifIFD);
        return m_exif;
    }
    XpTiffTagIFD* Maker()
    {
        if (!m_maker) {
            // The maker note hangs below the EXIF directory, so asking for it creates both.
            m_maker = AddSub(Exif(), kXpTagMakerNote);
            // Marks the directory as a maker note, which AddSub does not do for the others.
            m_maker->SetMakerNote(true);
        }
        return m_maker;
    }
    XpTiffTagIFD* Gps()
    {
        if (!m_gps) m_gps = AddSub(m_ifd0, kXpTagGpsIFD);
        return m_gps;
    }

    // Takes a pointer to the shared pointer, as the facade does, so that a test can pass one that
    // is empty. The lines are copied into plain strings because the facade and its list end with
    // this call.
    std::vector<Pair> Panel(const char* path, const XpSharedPtr<XpTiffTagManager>* tags, int wideGamut = 0)
    {
        XpTiffTagStringsFacade facade(path, tags, &m_strings, &m_lenses, wideGamut);
        XpTiffTagStringsFacade::PanelList list;
        EXPECT_EQ(facade.GetPanelList(&list), 0);
        std::vector<Pair> pairs;
        for (const auto& line : list) pairs.emplace_back(line.label.GetBuffer(), line.value.GetBuffer());
        return pairs;
    }
    // The value of the line labelled with key's text; "(none)" without one.
    std::string Line(const std::vector<Pair>& panel, const char* key) const
    {
        // The first line with the label wins. "(none)" tells a line that was left out from one
        // that is shown with an empty value, a difference several tests depend on.
        for (const Pair& p : panel)
            if (p.first == T(key)) return p.second;
        return "(none)";
    }
    // Asks for the text of one tag. The inner Exif() creates the directory if needed, so an absent
    // tag is looked up in an empty directory, not in a null one.
    std::string Exif(long tag) { return ExifTagToString(m_tags.get(), tag, Exif(), &m_strings).GetBuffer(); }
    std::string MakerText(long tag)
    {
        return MakerNoteTagToString(m_tags.get(), tag, Maker(), &m_strings, &m_lenses).GetBuffer();
    }

    // m_strings is given the address of this table. Declared before the list, it is destroyed
    // after it.
    XpStringsManager m_table;
    XpStringsManager m_lenses;
    XpStringsManagerList m_strings;
    XpSharedPtr<XpTiffTagManager> m_tags;
    // This pointer and the three below refer to directories inside m_tags and are valid only until
    // the next Fresh().
    XpTiffTagIFD* m_ifd0 = nullptr;
    XpTiffTagIFD* m_exif = nullptr;
    XpTiffTagIFD* m_maker = nullptr;
    XpTiffTagIFD* m_gps = nullptr;
};

TEST_F(TagStringsTest, JpegWithoutTagsHasTheAlwaysShownLinesOnly)
{
    // An empty shared pointer: the panel has to come from the path and the wide gamut flag alone.
    const XpSharedPtr<XpTiffTagManager> none;
    // The path need not exist. The colon in the name is shown as a slash in the panel, while the
    // summary further down keeps it as a colon.
    const std::vector<Pair> panel = Panel("/nowhere/a:b.jpg", &none, 1);
    // The same 35 lines that the corpus test lists as always shown.
    ASSERT_EQ(panel.size(), 35u);
    EXPECT_EQ(panel[0], Pair(T("InformationPanel/0"), "a/b.jpg"));
    EXPECT_EQ(panel[1], Pair(T("InformationPanel/1"), T("Strings/FileFilter/Jpeg/Type")));
    // With no colour space tag, the flag of 1 passed above decides this text.
    EXPECT_EQ(Line(panel, "InformationPanel/25"), T("ExifTag/40961/65533"));
    EXPECT_EQ(Line(panel, "InformationPanel/25"), "Wide Gamut RGB");
    // These lines are present but empty; a missing line would give "(none)" and fail.
    for (const char* key : {"InformationPanel/2", "InformationPanel/4", "InformationPanel/19",
                            "InformationPanel/20", "InformationPanel/21", "InformationPanel/48"})
        EXPECT_EQ(Line(panel, key), "") << key;
    // Every label is a text of the table.
    for (const Pair& p : panel) EXPECT_FALSE(p.first.empty());

    XpTiffTagStringsFacade facade("/nowhere/a:b.jpg", &none, &m_strings, &m_lenses, 1);
    XpTiffTagStringsFacade::SummaryList summary;
    // Filled in before the call, to see that the facade adds to a summary without overwriting it.
    summary["File name"] = "kept";
    facade.GetSummaryList(&summary);
    EXPECT_EQ(summary.size(), 11u);
    EXPECT_EQ(summary["File name"], "kept");  // an existing value stays
    // Width and height are both empty, which leaves only the separator between them.
    EXPECT_EQ(summary["Image size"], " x ");
    // An empty summary shows the file name that the entry kept above had hidden.
    XpTiffTagStringsFacade::SummaryList fresh;
    facade.GetSummaryList(&fresh);
    EXPECT_EQ(fresh["File name"], "a:b.jpg");
    EXPECT_EQ(std::string(fresh["File type"].GetBuffer()), T("Strings/FileFilter/Jpeg/Type"));
}

// One full set of camera tags, checked through both outputs: the panel by label and the summary by
// its fixed English names.
TEST_F(TagStringsTest, CameraTiffPanelAndSummary)
{
    m_ifd0->AddAscii(271, "VEXO");
    m_ifd0->AddAscii(272, "TQ-203");
    m_ifd0->AddAscii(306, "2021:02:03 04:05:06");
    m_ifd0->AddShort(274, 6);
    m_ifd0->AddShort(256, 640);  // SHORT and LONG sizes both count
    m_ifd0->AddLong(257, 480);
    Exif()->AddAscii(36867, "2020:01:02 03:04:05");
    PutRational(Exif(), 33434, {{1, 250}});
    PutRational(Exif(), 33437, {{56, 10}});
    // The bias is a signed fraction: -2/3 is -0.667 and shows as "-0.7 EV".
    PutSRational(Exif(), 37380, -2, 3);
    PutRational(Exif(), 37386, {{50, 1}});
    Put<XpTiffTagDataShort>(Exif(), 41989, {uint16_t(75)});
    Put<XpTiffTagDataShort>(Exif(), 34855, {uint16_t(400)});
    Put<XpTiffTagDataShort>(Exif(), 34850, {uint16_t(3)});
    Put<XpTiffTagDataShort>(Exif(), 37383, {uint16_t(5)});
    // 0x19 is binary 011001: bit 0 set for fired, bits 3 and 4 giving mode 3 for auto, bit 6 clear
    // for no red-eye reduction.
    Put<XpTiffTagDataShort>(Exif(), 37385, {uint16_t(0x19)});
    Put<XpTiffTagDataShort>(Exif(), 40961, {uint16_t(1)});
    // White balance 1 means manual. The panel then names the light source stored in 37384, where
    // 10 is cloudy weather.
    Put<XpTiffTagDataShort>(Exif(), 41987, {uint16_t(1)});
    Put<XpTiffTagDataShort>(Exif(), 37384, {uint16_t(10)});
    Exif()->AddAscii(42036, "VX 50mm F1.4");

    // The extension is in capitals and still gives the TIFF type text.
    const std::vector<Pair> panel = Panel("/photos/IMG_0001.TIF", &m_tags);
    EXPECT_EQ(Line(panel, "InformationPanel/1"), T("Strings/FileFilter/Tiff/Type"));
    // Date taken comes from 36867 in the EXIF directory, date modified from 306 in IFD0. The two
    // differ here so that an exchange would show.
    EXPECT_EQ(Line(panel, "InformationPanel/2"), "2020:01:02  03:04:05");
    EXPECT_EQ(Line(panel, "InformationPanel/3"), "2021:02:03  04:05:06");
    // Turned a quarter (orientation 6): shown 480 wide and 640 high.
    EXPECT_EQ(Line(panel, "InformationPanel/4"), "480");
    EXPECT_EQ(Line(panel, "InformationPanel/5"), "640");
    EXPECT_EQ(Line(panel, "InformationPanel/6"), "Rotated 90° clockwise");
    EXPECT_EQ(Line(panel, "InformationPanel/7"), "VEXO");
    EXPECT_EQ(Line(panel, "InformationPanel/37"), "VX 50mm F1.4");
    EXPECT_EQ(Line(panel, "InformationPanel/10"), "50.0 mm");
    EXPECT_EQ(Line(panel, "InformationPanel/50"), "75.0 mm");
    EXPECT_EQ(Line(panel, "InformationPanel/11"), "1/250 " + T("InformationPanel/Second"));
    EXPECT_EQ(Line(panel, "InformationPanel/12"), "F5.6");
    EXPECT_EQ(Line(panel, "InformationPanel/13"), "-0.7 EV");
    EXPECT_EQ(Line(panel, "InformationPanel/14"), "Aperture priority");
    EXPECT_EQ(Line(panel, "InformationPanel/15"), "Pattern");
    EXPECT_EQ(Line(panel, "InformationPanel/16"), "400");
    EXPECT_EQ(Line(panel, "InformationPanel/17"), "Cloudy weather");  // manual: the light source
    EXPECT_EQ(Line(panel, "InformationPanel/19"), T("InformationPanel/Flash/Used"));
    EXPECT_EQ(Line(panel, "InformationPanel/20"), "Auto mode");
    EXPECT_EQ(Line(panel, "InformationPanel/21"), T("InformationPanel/Flash/Off"));
    EXPECT_EQ(Line(panel, "InformationPanel/25"), "sRGB");
    EXPECT_EQ(Line(panel, "InformationPanel/48"), "");       // no maker note
    // Conditional lines without their tags are absent, not empty.
    EXPECT_EQ(Line(panel, "InformationPanel/63"), "(none)");  // conditional lines left out
    EXPECT_EQ(Line(panel, "InformationPanel/53"), "(none)");
    // The lines keep their order: file name first, GPS nowhere.
    ASSERT_GE(panel.size(), 36u);
    EXPECT_EQ(panel[0].second, "IMG_0001.TIF");
    // Index 4 follows file name, type and the two dates.
    EXPECT_EQ(panel[4], Pair(T("InformationPanel/4"), "480"));

    XpTiffTagStringsFacade facade("/photos/IMG_0001.TIF", &m_tags, &m_strings, &m_lenses, 0);
    XpTiffTagStringsFacade::SummaryList summary;
    facade.GetSummaryList(&summary);
    const std::pair<const char*, const char*> expected[] = {
        {"File name", "IMG_0001.TIF"},  {"Date taken", "2020:01:02  03:04:05"},
        {"Model Name", "TQ-203"},       {"Lens Name", "VX 50mm F1.4"},
        {"Shutter Speed", "1/250 s"},   {"Aperture", "F5.6"},
        {"Exposure bias", "-0.7 EV"},   {"ISO speed rating", "400"},
        {"Image size", "480 x 640"},    {"Date modified", "2021:02:03  04:05:06"}};
    // Checked before the loop, since looking up a missing name adds it to the map. The eleventh
    // entry is the file type, which the list above does not include.
    EXPECT_EQ(summary.size(), 11u);
    for (const auto& [key, value] : expected) EXPECT_EQ(summary[key], value) << key;
}

TEST_F(TagStringsTest, ExifValueRules)
{
    // setup fills a new EXIF directory, and tag is the one whose text is asked for. The two may
    // differ, as where an aperture is worked out from another tag.
    struct Case {
        const char* name;
        std::function<void(XpTiffTagIFD*)> setup;
        long tag;
        std::string expected;
    };
    // APEX apertures are powers of the square root of 2: a value of 4 gives F4.0 and a value of 2
    // gives F2.0. A zero bias carries a plus sign, and 5/0 reads as 0. The dates given a length of
    // 19 or 20 are stored by their exact character count, so no closing NUL is included.
    const std::vector<Case> cases = {
        {"aperture from the APEX value", [](XpTiffTagIFD* e) { PutRational(e, 37378, {{4, 1}}); }, 33437, "F4.0"},
        {"bias of zero", [](XpTiffTagIFD* e) { PutSRational(e, 37380, 0, 1); }, 37380, "+0.0 EV"},
        {"bias of a third", [](XpTiffTagIFD* e) { PutSRational(e, 37380, 1, 3); }, 37380, "+0.3 EV"},
        {"zero denominator", [](XpTiffTagIFD* e) { PutRational(e, 37386, {{5, 0}}); }, 37386, "0.0 mm"},
        {"35 mm focal length of zero", [](XpTiffTagIFD* e) { Put<XpTiffTagDataShort>(e, 41989, {uint16_t(0)}); },
         41989, ""},
        {"maximum aperture", [](XpTiffTagIFD* e) { PutRational(e, 37381, {{2, 1}}); }, 37381, "F2.0"},
        {"value without a name", [](XpTiffTagIFD* e) { Put<XpTiffTagDataShort>(e, 37383, {uint16_t(77)}); },
         37383, "Other"},
        {"date that does not parse", [](XpTiffTagIFD* e) { e->AddAscii(36867, "yesterday"); }, 36867, "yesterday"},
        {"date stored without its NUL", [](XpTiffTagIFD* e) { e->AddAscii(36867, "2020:01:02 03:04:05", 19); },
         36867, "2020:01:02  03:04:05"},
        {"date with a zone letter", [](XpTiffTagIFD* e) { e->AddAscii(36867, "2013:07:05 03:18:27Z"); }, 36867,
         "2013:07:05  03:18:27"},
        {"zone letter without the NUL", [](XpTiffTagIFD* e) { e->AddAscii(36867, "2013:07:05 03:18:27Z", 20); },
         36867, "2013:07:05  03:18:27"},
        {"flash alone gives nothing", [](XpTiffTagIFD* e) { Put<XpTiffTagDataShort>(e, 37385, {uint16_t(1)}); },
         37385, ""},
        {"absent tag", [](XpTiffTagIFD*) {}, 37386, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each case, so that a tag from an earlier case cannot supply the answer.
        Fresh();
        c.setup(Exif());
        EXPECT_EQ(Exif(c.tag), c.expected);
    }
}

// The flash tag yields three texts at once, which is why the single-text function gives an empty
// one for it in the test above.
TEST_F(TagStringsTest, FlashSplitsIntoThreeLines)
{
    // 0x41 has bits 0 and 6 set and mode 0, which gives "Unknown". The value -1 stands for no tag
    // at all and reads like a stored 0.
    const std::pair<int, std::vector<std::string>> cases[] = {
        {0x19, {T("InformationPanel/Flash/Used"), "Auto mode", T("InformationPanel/Flash/Off")}},
        {0x41, {T("InformationPanel/Flash/Used"), "Unknown", T("InformationPanel/Flash/On")}},
        {-1, {T("InformationPanel/Flash/NotUsed"), "Unknown", T("InformationPanel/Flash/Off")}},
    };
    for (const auto& [flash, expected] : cases) {
        SCOPED_TRACE(flash);
        Fresh();
        if (flash >= 0) Put<XpTiffTagDataShort>(Exif(), 37385, {uint16_t(flash)});
        std::vector<XpStringT<char>> out;
        ExifTagToStrings(m_tags.get(), 37385, Exif(), &m_strings, &out);
        // Stops here on another count, because the loop indexes three entries.
        ASSERT_EQ(out.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(std::string(out[i].GetBuffer()), expected[i]);
    }
    std::vector<XpStringT<char>> none;
    // A null directory adds nothing, whereas an existing directory without the tag gave three
    // texts above.
    ExifTagToStrings(m_tags.get(), 37385, nullptr, &m_strings, &none);
    EXPECT_TRUE(none.empty());
}

// A SHORT cannot hold more than 65535, so a camera with a higher sensitivity stores that limit in
// 34855 and the real number in a LONG tag. SensitivityType tells which one.
TEST_F(TagStringsTest, IsoFromTheSensitivityType)
{
    struct Case {
        const char* name;
        uint16_t type;   // 0: no SensitivityType
        uint16_t source; // 0: no source tag
        std::string expected;
    };
    // Type 2 leads to 34866, 3 to 34867 and 5 to 34865. If the type or the tag it names is
    // missing, the line stays empty and does not show 65535.
    const Case cases[] = {
        {"recommended exposure index", 2, 34866, "25600"},
        {"recommended index missing", 2, 0, ""},
        {"ISO speed", 3, 34867, "25600"},
        {"standard output sensitivity", 5, 34865, "25600"},
        {"no sensitivity type", 0, 34866, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Put<XpTiffTagDataShort>(Exif(), 34855, {uint16_t(65535)});
        if (c.type) Put<XpTiffTagDataShort>(Exif(), 34864, {c.type});
        // LONG, as a SHORT is what ran out of room in the first place.
        if (c.source) Put<XpTiffTagDataLong>(Exif(), c.source, {uint32_t(25600)});
        const std::vector<Pair> panel = Panel("/x/a.jpg", &m_tags);
        EXPECT_EQ(Line(panel, "InformationPanel/16"), c.expected);
    }
}

// Each Put replaces the value before it, so one directory serves all the checks. The stored type
// counts as well as the number.
TEST_F(TagStringsTest, MakerNoteRules)
{
    // The first number is the amber-blue shift, the second green-magenta. The sign picks the
    // letter and stays in front of the number: -2 gives "B-2", 3 gives "M3", and zero has no
    // letter.
    Put<XpTiffTagDataSLong>(Maker(), 8212, {-2, 3});
    EXPECT_EQ(MakerText(8212), "A-B: B-2 G-M: M3");
    Put<XpTiffTagDataSLong>(Maker(), 8212, {0, 0});
    EXPECT_EQ(MakerText(8212), "A-B: 0 G-M: 0");
    Put<XpTiffTagDataSLong>(Maker(), 8212, {4, -1});
    EXPECT_EQ(MakerText(8212), "A-B: A4 G-M: G-1");
    // A colour temperature of 0 shows as dashes, not as "0K".
    Put<XpTiffTagDataLong>(Maker(), 45089, {0u});
    EXPECT_EQ(MakerText(45089), "----");
    Put<XpTiffTagDataLong>(Maker(), 45089, {5500u});
    EXPECT_EQ(MakerText(45089), "5500K");
    Put<XpTiffTagDataShort>(Maker(), 45089, {uint16_t(5500)});
    EXPECT_EQ(MakerText(45089), "");  // not LONG
    // The low 16 bits are taken as a signed number: 0xFFFE is 65534 - 65536 = -2. The sign selects
    // a text from the table and the 2 follows it.
    Put<XpTiffTagDataLong>(Maker(), 45090, {uint32_t(0xFFFE)});
    EXPECT_EQ(MakerText(45090), "G-M: " + T("InformationPanel/CCIndex/-") + "2");
    Put<XpTiffTagDataLong>(Maker(), 258, {3u});
    EXPECT_EQ(MakerText(258), "Fine");
    // A number without a text gives an empty string here, unlike the EXIF tags, where one such
    // value shows as "Other".
    Put<XpTiffTagDataLong>(Maker(), 258, {4u});
    EXPECT_EQ(MakerText(258), "");
    // Tag numbers have their own meaning inside a maker note: 274 is a signed level here, not the
    // orientation it is in IFD0.
    Put<XpTiffTagDataLong>(Maker(), 274, {2u});
    EXPECT_EQ(MakerText(274), "+2");
    Put<XpTiffTagDataLong>(Maker(), 8202, {3u});
    EXPECT_EQ(MakerText(8202), "Off");  // below 65536 counts as 0
    // 0x10003 is 65539, past the bound of 65536, so the same 3 in the low part now counts.
    Put<XpTiffTagDataLong>(Maker(), 8202, {0x10003u});
    EXPECT_EQ(MakerText(8202), "High");
    Put<XpTiffTagDataLong>(Maker(), 8210, {2u});
    EXPECT_EQ(MakerText(8210), T("Strings/PaletteFixedString/Auto"));
    Put<XpTiffTagDataLong>(Maker(), 45094, {3u});
    EXPECT_EQ(MakerText(45094), "On");
    // Zero has a name of its own; other levels are printed with their sign.
    Put<XpTiffTagDataSLong>(Maker(), 8196, {0});
    EXPECT_EQ(MakerText(8196), "Normal");
    Put<XpTiffTagDataSLong>(Maker(), 8196, {2});
    EXPECT_EQ(MakerText(8196), "+2");
    PutSRational(Maker(), 260, -1, 3);
    EXPECT_EQ(MakerText(260), "-0.3 EV");
    // A null directory gives an empty text, so callers need not test for a maker note first.
    EXPECT_TRUE(MakerNoteTagToString(m_tags.get(), 8212, nullptr, &m_strings, &m_lenses).IsEmpty());
    EXPECT_TRUE(MakerNoteTagToString(nullptr, 45089, Maker(), &m_strings, &m_lenses).IsEmpty());
}

// The GPS lines come last in the panel, in the fixed order latitude, longitude, map datum,
// direction, version.
TEST_F(TagStringsTest, GpsLines)
{
    Gps()->AddAscii(1, "N");
    // 2913/100 is 29.13 seconds and shows with one decimal as 29.1.
    PutRational(Gps(), 2, {{35, 1}, {39, 1}, {2913, 100}});
    Gps()->AddAscii(3, "E");
    // 44 minutes and 60 seconds become 45 minutes and 0 seconds.
    PutRational(Gps(), 4, {{139, 1}, {44, 1}, {60, 1}});  // 60 seconds carry into the minutes
    Gps()->AddAscii(16, "T");
    PutRational(Gps(), 17, {{12345, 100}});
    Gps()->AddAscii(18, "WGS-84");
    // Trailing zero bytes of the version are dropped: 2, 3, 0, 0 shows as "2.3".
    Put<XpTiffTagDataByte>(Gps(), 0, {uint8_t(2), uint8_t(3), uint8_t(0), uint8_t(0)});
    const std::vector<Pair> panel = Panel("/x/gps.jpg", &m_tags);
    // Needed before stepping back five lines from the end.
    ASSERT_GE(panel.size(), 5u);
    const std::vector<Pair> gps(panel.end() - 5, panel.end());
    const std::vector<Pair> expected = {
        {T("GPSTag/2"), "N 35° 39′ 29.1″"}, {T("GPSTag/4"), "E 139° 45′ 0″"},
        {T("GPSTag/18"), "WGS-84"},          {T("GPSTag/17"), "True 123.45"},
        {T("GPSTag/0"), "2.3"}};
    EXPECT_EQ(gps, expected);

    // Whole seconds lose their ".0"; version bytes 2, 0, 0, 0 give "2"; no reference, no latitude.
    Fresh();
    // No latitude reference is stored this time. Without its letter the line is left out, while
    // the longitude, which has one, is still shown.
    PutRational(Gps(), 2, {{35, 1}, {39, 1}, {3000, 100}});
    Gps()->AddAscii(3, "W");
    PutRational(Gps(), 4, {{1, 1}, {2, 1}, {3000, 100}});
    Put<XpTiffTagDataByte>(Gps(), 0, {uint8_t(2), uint8_t(0), uint8_t(0), uint8_t(0)});
    const std::vector<Pair> second = Panel("/x/gps.jpg", &m_tags);
    EXPECT_EQ(Line(second, "GPSTag/2"), "(none)");
    EXPECT_EQ(Line(second, "GPSTag/4"), "W 1° 2′ 30″");
    EXPECT_EQ(Line(second, "GPSTag/0"), "2");
}

// The carry from seconds to minutes to degrees has to hold for the largest numbers a rational can
// store.
TEST_F(TagStringsTest, GpsValuesOfAnySizeAndSignedRationals)
{
    // Values far beyond any real position are carried and printed as they are, at once.
    Gps()->AddAscii(1, "N");
    // 4294967295 seconds are 71582788 minutes and 15 seconds. The minutes add up to 4366550083,
    // which is 72775834 degrees and 43 minutes, and the degrees to 4367743129. That is beyond 32
    // bits, so the sums need a wider type.
    PutRational(Gps(), 2, {{4294967295u, 1}, {4294967295u, 1}, {4294967295u, 1}});
    Gps()->AddAscii(3, "E");
    // Only the minutes carry here: 71582788 degrees and 15 minutes, and with the stored degree
    // 71582789.
    PutRational(Gps(), 4, {{1, 1}, {4294967295u, 1}, {0, 1}});
    std::vector<Pair> panel = Panel("/x/gps.jpg", &m_tags);
    EXPECT_EQ(Line(panel, "GPSTag/2"), "N 4367743129° 43′ 15″");
    EXPECT_EQ(Line(panel, "GPSTag/4"), "E 71582789° 15′ 0″");

    // Signed rationals without a negative number read as the unsigned ones; a negative one
    // gives no position.
    Fresh();
    Gps()->AddAscii(1, "N");
    // The first element is spelled out so that the compiler can deduce the type; the others may
    // then stay in plain braces.
    Put<XpTiffTagDataSRational>(Gps(), 2, {XpTiffSRational{35, 1}, {39, 1}, {2913, 100}});
    Gps()->AddAscii(3, "E");
    // One negative part, here the minutes, is enough to drop the whole line.
    Put<XpTiffTagDataSRational>(Gps(), 4, {XpTiffSRational{139, 1}, {-44, 1}, {60, 1}});
    Gps()->AddAscii(16, "T");
    Put<XpTiffTagDataSRational>(Gps(), 17, {XpTiffSRational{12345, 100}});
    panel = Panel("/x/gps.jpg", &m_tags);
    EXPECT_EQ(Line(panel, "GPSTag/2"), "N 35° 39′ 29.1″");
    EXPECT_EQ(Line(panel, "GPSTag/4"), "(none)");
    EXPECT_EQ(Line(panel, "GPSTag/17"), "True 123.45");
}

// The type text depends on the extension, the maker's version bytes and the software tag; the tags
// are added step by step to show each one taking effect.
TEST_F(TagStringsTest, RawFileTypeTexts)
{
    // A KPX file without the maker's version bytes has no type text.
    Maker()->AddLong(45097, 3);
    std::vector<Pair> panel = Panel("/x/a.KPX", &m_tags);
    EXPECT_EQ(Line(panel, "InformationPanel/1"), "");
    EXPECT_EQ(Line(panel, "InformationPanel/48"), T("ColorMode/9"));  // mode 3 maps to 9
    // The first version byte is shown less one: bytes 3 and 1 fill the template with 2 and 1.
    Put<XpTiffTagDataByte>(Maker(), 0xB000, {uint8_t(3), uint8_t(1)});
    panel = Panel("/x/a.kpx", &m_tags);
    XpStringT<char> expected;
    expected.Format(m_strings.GetString("Strings/FileFilter/KpxX_Normal/Type").GetBuffer(), 2, 1);
    EXPECT_EQ(Line(panel, "InformationPanel/1"), expected.GetBuffer());
    // This software text leads to the plain type name, although the version bytes are still in the
    // tree.
    m_ifd0->AddAscii(305, "TK-100 v1.0");
    panel = Panel("/x/a.kpx", &m_tags);
    EXPECT_EQ(Line(panel, "InformationPanel/1"), T("Strings/FileFilter/Kpx/Type"));
    // The same tags under another extension give that extension's text, in capitals too.
    EXPECT_EQ(Line(Panel("/x/a.QM2", &m_tags), "InformationPanel/1"), T("Strings/FileFilter/Qm2/Type"));
    // Sizes of raw files: the maker's size tag, else the model's known size.
    m_ifd0->AddAscii(272, "tq-202");
    // The model is stored in small letters here and in capitals in the next test; both find the
    // size 3072 x 2304.
    panel = Panel("/x/a.kpx", &m_tags);
    EXPECT_EQ(Line(panel, "InformationPanel/4"), "3072");
    EXPECT_EQ(Line(panel, "InformationPanel/5"), "2304");
    // The pair is stored height first: 100 and 200 show as 200 wide and 100 high. It takes
    // precedence over the model's known size.
    Put<XpTiffTagDataShort>(Maker(), 45099, {uint16_t(100), uint16_t(200)});
    panel = Panel("/x/a.kpx", &m_tags);
    EXPECT_EQ(Line(panel, "InformationPanel/4"), "200");
    EXPECT_EQ(Line(panel, "InformationPanel/5"), "100");
}

// Width and height are those of the picture as shown: exchanged for the
// orientations that turn it a quarter (5 to 8), in the panel and the summary
// alike, whatever the file type.
TEST_F(TagStringsTest, SizesFollowTheOrientation)
{
    // One row holds a path, an orientation and the size expected from both panel and summary.
    struct Case {
        const char* path;
        int orientation;  // 0: no orientation tag
        const char* shown;
    };
    // For the raw paths the expected size is the model's 3072 x 2304, not the 640 x 480 stored in
    // IFD0, and it is exchanged in the same way.
    const Case cases[] = {
        {"/x/a.tif", 0, "640 x 480"}, {"/x/a.tif", 1, "640 x 480"}, {"/x/a.tif", 2, "640 x 480"},
        {"/x/a.tif", 3, "640 x 480"}, {"/x/a.tif", 4, "640 x 480"}, {"/x/a.tif", 5, "480 x 640"},
        {"/x/a.tif", 6, "480 x 640"}, {"/x/a.tif", 7, "480 x 640"}, {"/x/a.tif", 8, "480 x 640"},
        {"/x/a.kpx", 1, "3072 x 2304"}, {"/x/a.kpx", 8, "2304 x 3072"}, {"/x/a.KPX", 6, "2304 x 3072"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " orientation " + std::to_string(c.orientation));
        Fresh();
        m_ifd0->AddShort(256, 640);
        m_ifd0->AddShort(257, 480);
        m_ifd0->AddAscii(272, "TQ-202");
        // For 0 the tag is left out altogether, which must read like orientation 1.
        if (c.orientation != 0) m_ifd0->AddShort(274, uint16_t(c.orientation));
        XpTiffTagStringsFacade facade(c.path, &m_tags, &m_strings, &m_lenses, 0);
        XpTiffTagStringsFacade::SummaryList summary;
        facade.GetSummaryList(&summary);
        EXPECT_STREQ(summary["Image size"].GetBuffer(), c.shown);
        const std::vector<Pair> panel = Panel(c.path, &m_tags);
        // The two panel lines are joined as the summary joins them, so one expected text serves
        // both.
        EXPECT_EQ(Line(panel, "InformationPanel/4") + " x " + Line(panel, "InformationPanel/5"), c.shown);
    }

    // A camera JPEG stored 450 x 600 and turned by its orientation 6 is shown
    // 600 x 450; the same picture unturned (orientation 1) keeps its size.
    const std::string data = std::string(TAVRIN_SOURCE_DIR) + "/tests/data/imageio/";
    // Both files are expected to show the same size, so a missing exchange for the first, or a
    // needless one for the second, would fail.
    const std::pair<const char*, const char*> jpegs[] = {{"landscape_6.jpg", "600 x 450"},
                                                         {"landscape_1.jpg", "600 x 450"}};
    for (const auto& [name, shown] : jpegs) {
        const std::string path = data + name;
        XpSharedPtr<XpImageIo> reader = XpImageIo::CreateFromPath(path.c_str());
        ASSERT_TRUE(reader) << name;
        const XpSharedPtr<XpTiffTagManager> tags = reader->GetTagManager(path.c_str());
        XpTiffTagStringsFacade facade(path.c_str(), &tags, &m_strings, &m_lenses, 0);
        XpTiffTagStringsFacade::SummaryList summary;
        facade.GetSummaryList(&summary);
        EXPECT_STREQ(summary["Image size"].GetBuffer(), shown) << name;
        const std::vector<Pair> panel = Panel(path.c_str(), &tags);
        EXPECT_EQ(Line(panel, "InformationPanel/4") + " x " + Line(panel, "InformationPanel/5"), shown) << name;
    }
}

// Texts in a string table are used as format templates, so a translation whose conversions do not
// fit the arguments must not reach the formatter.
TEST_F(TagStringsTest, TemplateWithWrongConversionsFallsBackToItsKey)
{
    tavrin::fixture::ProfileFolder folder;
    const std::string path = folder.File("Strings.xml");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // when Load reads it.
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>Strings</key><dict><key>FileFilter</key><dict><key>KpxX_Normal</key><dict>"
                           "<key>Type</key><string>%s version %s</string></dict></dict></dict></dict></plist>\n";
    XpStringsManager translation;
    ASSERT_EQ(translation.Load(path.c_str()), 0);
    XpStringsManagerList strings;
    // Added ahead of the program's table, so its text is the one found for the key.
    strings.Add(&translation);
    strings.Add(&m_table);
    // The version bytes lead to the template, which is to be filled with two whole numbers. %s
    // would take those as string addresses, so the key itself is shown instead.
    Put<XpTiffTagDataByte>(Maker(), 0xB000, {uint8_t(3), uint8_t(1)});
    XpTiffTagStringsFacade facade("/x/a.kpx", &m_tags, &strings, &m_lenses, 0);
    XpTiffTagStringsFacade::SummaryList summary;
    facade.GetSummaryList(&summary);
    EXPECT_EQ(std::string(summary["File type"].GetBuffer()), "Strings/FileFilter/KpxX_Normal/Type");
}

// The profile is recognised by its description text, so the test embeds a real one in a JPEG and
// asks for it by name.
TEST_F(TagStringsTest, EmbeddedProfileByDescription)
{
    tavrin::fixture::ProfileFolder folder;
    const std::vector<uint8_t> wide = imageio_test::ReadFileBytes(imageio_test::GeneratedProfile("WideGamutRGB.icc"));
    vexo_quenor::fixture::JpegFixtureRecipe wanted;
    // 0xE2 is the APP2 marker, the JPEG segment that carries ICC profiles.
    vexo_quenor::fixture::JpegSegment chunk{0xE2, {}};
    const char id[] = "ICC_PROFILE";
    // Eleven letters and the closing NUL, which belongs to the identifier.
    chunk.payload.assign(id, id + 12);
    // Chunk number, then the number of chunks: 1 of 1. The whole profile has to fit into one
    // segment, whose length field is 16 bits wide.
    chunk.payload.push_back(1);
    chunk.payload.push_back(1);
    chunk.payload.insert(chunk.payload.end(), wide.begin(), wide.end());
    wanted.segments.push_back(chunk);
    const std::vector<uint8_t> jpeg = vexo_quenor::fixture::EncodeJpeg(wanted);
    const std::vector<uint8_t> plain = vexo_quenor::fixture::EncodeJpeg({});
    // Writes the bytes and returns the path. The temporary stream is closed before the return, so
    // the file can be read at once.
    auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(folder.File(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return folder.File(name);
    };
    const std::string withProfile = write("wide.jpg", jpeg);
    // The case of the letters does not matter: "wide gamut RGB" matches here.
    EXPECT_TRUE(XpImageHasIccProfile(withProfile.c_str(), "wide gamut RGB"));
    EXPECT_FALSE(XpImageHasIccProfile(withProfile.c_str(), "sRGB IEC61966-2.1"));
    EXPECT_FALSE(XpImageHasIccProfile(write("plain.jpg", plain).c_str(), "Wide Gamut RGB"));
    // The same JPEG bytes under a .png name give no match, so the extension counts as well as the
    // content.
    EXPECT_FALSE(XpImageHasIccProfile(write("wide.png", jpeg).c_str(), "Wide Gamut RGB"));
    // A file that does not exist gives false, like one without a profile.
    EXPECT_FALSE(XpImageHasIccProfile(folder.File("missing.jpg").c_str(), "Wide Gamut RGB"));
}

}  // namespace
