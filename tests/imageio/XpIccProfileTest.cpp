// The ICC profile reader: header, description in both stored forms and the
// preferred language, the checks of every count, length and offset against
// the profile's bytes, the other tag readers, the installed-profile search and
// the display profile's description.

#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "imageio/XpImageStatus.h"
#include "imageio/colour/XpIccProfile.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpMemoryFile.h"
#include "tests/imageio/CmmTestProfiles.h"
#include "tests/imageio/IccTestProfiles.h"
#include "tests/support/OneShotGate.h"

namespace {

using imageio_test::BuildIccProfile;
using imageio_test::IccRecipe;
using imageio_test::IccTag;
using imageio_test::LocalizedText;
using imageio_test::ScopedLanguage;
using imageio_test::Sig;
using imageio_test::TextDescription;

// Fixture of the reader tests. Their usual path is to fill an IccRecipe, turn it into bytes with
// BuildIccProfile, read them through ReadProfile and ask Description for the text that was kept.
class IccProfileTest : public ::testing::Test {
protected:
    // The locale belongs to the whole process, so it is set again before each test; one left
    // behind by an earlier test could otherwise change how text is handled here.
    void SetUp() override { std::setlocale(LC_ALL, "C"); }
};

// Reads a profile from bytes placed at `at` in a memory file.
int32_t ReadProfile(const std::vector<uint8_t>& bytes, icc_profile* profile, size_t at = 0)
{
    // The filler differs from zero, so a reader that counted offsets from the start of the file
    // would meet 0xEE bytes instead of profile data. With `at` left at 0 there is no filler.
    std::vector<uint8_t> stored(at, 0xEE);
    stored.insert(stored.end(), bytes.begin(), bytes.end());
    XpMemoryFile file;
    file.Write(stored.data(), stored.size(), nullptr);
    // Read takes no offset: the profile starts wherever the file stands, so the position has to go
    // back from the end of the written bytes to `at`.
    file.Seek(static_cast<int64_t>(at), 0);
    // The memory file dies when this function returns. Whatever a test asks of the profile
    // afterwards must therefore come from what Read stored, not from the file.
    return profile->Read(&file);
}

std::string Description(const icc_profile& profile)
{
    // The pointer from GetBuffer belongs to temporaries that live until the end of this
    // expression; returning a std::string copies the text in time. A profile without the tag gives
    // an empty string, because FindTag then returns a tag without a description.
    return profile.FindTag("desc").GetTextDescription().GetAscii().GetBuffer();
}

std::vector<uint8_t> EnglishJapaneseProfile()
{
    IccRecipe wanted;
    wanted.tags.push_back({Sig("cprt"), TextDescription("none"), {}, {}});
    wanted.tags.push_back(
        {Sig("desc"), LocalizedText({{"en", "US", u"Display"}, {"ja", "JP", u"ディスプレイ"}}), {}, {}});
    return BuildIccProfile(wanted);
}

// Reads a profile whose file signature is wrong on purpose and expects success, with the wrong
// value still present in the header copy.
TEST_F(IccProfileTest, HeaderFieldsAreKeptAndTheFileSignatureIsNotChecked)
{
    IccRecipe wanted;
    wanted.fileSignature = Sig("xxxx");
    wanted.deviceClass = Sig("prtr");
    wanted.tags.push_back({Sig("desc"), TextDescription("Printer"), {}, {}});
    const std::vector<uint8_t> bytes = BuildIccProfile(wanted);
    icc_profile profile;
    ASSERT_EQ(ReadProfile(bytes, &profile), kXpImageOK);
    // The header is taken as a value and stays usable next to the later calls on the profile. The
    // creator, colour space and date compared below come from the recipe's defaults, so changing
    // those defaults breaks this test.
    const icc_profile_header header = profile.GetHeader();
    EXPECT_EQ(IccSignatureToString(header.GetDeviceClass()), "prtr");
    EXPECT_EQ(IccSignatureToString(header.GetCreator()), "tavr");
    EXPECT_EQ(IccSignatureToString(header.GetColorSpace()), "RGB ");
    EXPECT_EQ(header.fileSignature, Sig("xxxx"));
    // The size field in the header has to agree with the number of bytes that were really built.
    EXPECT_EQ(header.GetProfileSize(), bytes.size());
    EXPECT_EQ(header.creationDate.year, 2024);
    EXPECT_EQ(header.creationDate.seconds, 9);
    // Fixed-point numbers carry 16 fraction bits, so 0x10000 is 65536 / 65536 = 1.0.
    EXPECT_EQ(header.illuminant.Y.value, 0x10000);
    EXPECT_EQ(Description(profile), "Printer");
}

TEST_F(IccProfileTest, OnlyTheDescriptionTagIsKept)
{
    IccRecipe wanted;
    // The description is placed fourth, neither first nor last, so a reader that takes a fixed
    // position or stops early is noticed.
    const char* names[] = {"wtpt", "rXYZ", "gXYZ", "desc", "bXYZ", "rTRC", "gTRC", "bTRC", "chad", "cprt"};
    for (const char* name : names) {
        const uint32_t signature = IccStringToSignature(name);
        // The other tags hold a readable description too, with the text "other". If the reader
        // kept the wrong one, the comparison with "Fourth" would show it instead of an empty
        // string.
        wanted.tags.push_back({signature,
                             std::strcmp(name, "desc") == 0 ? TextDescription("Fourth") : TextDescription("other"),
                             {}, {}});
    }
    icc_profile profile;
    ASSERT_EQ(ReadProfile(BuildIccProfile(wanted), &profile), kXpImageOK);
    // Ten tags are in the table, but one is stored.
    EXPECT_EQ(profile.GetTagCount(), 1u);
    EXPECT_EQ(Description(profile), "Fourth");
    const icc_tag copyright = profile.FindTag("cprt");
    // A tag that was not kept comes back as an empty object with signature 0, not as an error.
    // Callers tell "not found" by that 0, and asking the empty object for its description is
    // allowed.
    EXPECT_EQ(copyright.tagSignature, 0u);
    EXPECT_TRUE(copyright.GetTextDescription().GetAscii().IsEmpty());
    EXPECT_EQ(profile.FindTag("DESC").tagSignature, 0u);  // exact case
}

TEST_F(IccProfileTest, NoTagsOrNoDescriptionReadsWithAnEmptyDescription)
{
    // A default recipe has no tags, so the profile ends after its header and a tag count of zero.
    // That is a valid profile with nothing to describe it, not a damaged one.
    icc_profile empty;
    ASSERT_EQ(ReadProfile(BuildIccProfile(IccRecipe()), &empty), kXpImageOK);
    EXPECT_EQ(empty.GetTagCount(), 0u);
    EXPECT_EQ(Description(empty), "");

    IccRecipe wanted;
    // The table is not empty here, but the description is missing from it; the result has to be
    // the same as for no tags.
    wanted.tags.push_back({Sig("cprt"), TextDescription("no description here"), {}, {}});
    icc_profile withoutDescription;
    ASSERT_EQ(ReadProfile(BuildIccProfile(wanted), &withoutDescription), kXpImageOK);
    EXPECT_EQ(Description(withoutDescription), "");
}

TEST_F(IccProfileTest, VersionTwoDescriptionIsCutToItsCount)
{
    IccRecipe wanted;
    // The second argument is the character count stored in the tag. It says 12 although the text
    // has 17 characters, so "sRGB " gives 5, "IEC" makes 8 and "6196" makes 12, which is where the
    // result ends.
    wanted.tags.push_back({Sig("desc"), TextDescription("sRGB IEC61966-2.1", 12), {}, {}});
    icc_profile profile;
    ASSERT_EQ(ReadProfile(BuildIccProfile(wanted), &profile), kXpImageOK);
    EXPECT_EQ(Description(profile), "sRGB IEC6196");
    const icc_tag tag = profile.FindTag("desc");
    // The name of the tag and the type of its data are two separate fields. For a version 2
    // description both read "desc", so each is checked on its own.
    EXPECT_EQ(tag.GetSignature(), "desc");
    EXPECT_EQ(IccSignatureToString(tag.typeSignature), "desc");
    EXPECT_EQ(tag.GetTextDescription().GetUnicode().Length(), 0);
}

TEST_F(IccProfileTest, LocalizedDescriptionFollowsThePreferredLanguage)
{
    // The first four fields go to ScopedLanguage in this order, which is also the order in which
    // the variables are consulted: LANGUAGE, LC_ALL, LC_MESSAGES, LANG. The last field is the
    // description that must result.
    struct Case {
        const char* language;
        const char* all;
        const char* messages;
        const char* lang;
        const char* expected;
    };
    // The last row also shows that case does not count: "JA_jp" still finds the record stored as
    // "ja" and "JP". The row with "ja:en" shows that LANGUAGE is a list whose earlier entries win.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "ja_JP.UTF-8", "ディスプレイ"},
        {nullptr, nullptr, nullptr, "fr_FR.UTF-8", "Display"},  // no French record: the first
        {nullptr, nullptr, nullptr, "C", "Display"},
        {nullptr, nullptr, nullptr, nullptr, "Display"},
        {"ja:en", nullptr, nullptr, "en_US.UTF-8", "ディスプレイ"},  // LANGUAGE first
        {":ja", nullptr, nullptr, "en_US", "ディスプレイ"},         // its first non-empty entry
        {nullptr, "C", nullptr, "ja_JP.UTF-8", "Display"},         // LC_ALL over LANG
        {nullptr, nullptr, "ja_JP", "en_US", "ディスプレイ"},      // LC_MESSAGES over LANG
        {"", "", "", "JA_jp", "ディスプレイ"},                     // empty ones are skipped
    };
    // The bytes do not depend on the language, so one profile serves all the cases and a
    // difference in the results can come from the settings alone.
    const std::vector<uint8_t> bytes = EnglishJapaneseProfile();
    for (const Case& c : cases) {
        // Null values are printed as "-", which keeps them apart from empty strings in a failure
        // message. Building a std::string from null would not be allowed.
        SCOPED_TRACE(std::string(c.language ? c.language : "-") + " " + (c.all ? c.all : "-") +
                     " " + (c.messages ? c.messages : "-") + " " + (c.lang ? c.lang : "-"));
        // The settings have to be in place before the profile is read and stay until the end of
        // the loop body, so they cover the reading as well as the question for the description.
        ScopedLanguage scope(c.language, c.all, c.messages, c.lang);
        icc_profile profile;
        ASSERT_EQ(ReadProfile(bytes, &profile), kXpImageOK);
        // One side is a std::string, so the texts are compared and not the pointers.
        EXPECT_EQ(Description(profile), c.expected);
        const icc_tag tag = profile.FindTag("desc");
        EXPECT_EQ(IccSignatureToString(tag.typeSignature), "desc");  // also for a localised text
    }
}

TEST_F(IccProfileTest, PreferredLanguageCodes)
{
    struct Case {
        const char* lang;
        const char* code;
        const char* full;
    };
    // "C" and "POSIX" name no language, with or without a character set behind them. "fil" has
    // three letters and does not fit a two-letter code, so both forms of the answer are empty. A
    // character set or a modifier such as "@latin" is cut off.
    const Case cases[] = {{"pt_BR.UTF-8", "pt", "pt_BR"}, {"de", "de", "de"},
                          {"sr_RS@latin", "sr", "sr_RS"}, {"C.UTF-8", "", ""},
                          {"POSIX", "", ""},              {"fil_PH", "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        ScopedLanguage scope(c.lang);
        // Three characters are two letters and the closing zero. The array starts without any
        // zero, so the comparison below would run into trouble if the function left its result
        // unterminated, also when the code is empty.
        char code[3] = {'x', 'x', 'x'};
        XpGetPreferredLanguageCode(code);
        EXPECT_STREQ(code, c.code);
        EXPECT_EQ(XpGetPreferredLanguage(), c.full);
    }
}

TEST_F(IccProfileTest, CountryPicksAmongRecordsOfOneLanguage)
{
    IccRecipe wanted;
    // Two Chinese records differ by country and stand behind an English one, so matching by
    // language alone and falling back to the first record give different results.
    wanted.tags.push_back({Sig("desc"),
                         LocalizedText({{"en", "US", u"Wide"}, {"zh", "CN", u"宽"}, {"zh", "TW", u"廣"}}),
                         {}, {}});
    const std::vector<uint8_t> bytes = BuildIccProfile(wanted);
    // An exact country wins, so zh_TW takes the third record. Hong Kong has no record and plain
    // "zh" names no country; both take the first record of the language, the one for CN, and not
    // the English one at the head.
    const std::pair<const char*, const char*> cases[] = {
        {"zh_TW.UTF-8", "廣"}, {"zh_CN.UTF-8", "宽"}, {"zh_HK.UTF-8", "宽"}, {"zh", "宽"}};
    for (const auto& [lang, expected] : cases) {
        SCOPED_TRACE(lang);
        ScopedLanguage scope(lang);
        icc_profile profile;
        ASSERT_EQ(ReadProfile(bytes, &profile), kXpImageOK);
        EXPECT_EQ(Description(profile), expected);
    }
    // The language can also be given directly.
    XpMemoryFile file;
    // This is the bare tag data without a profile around it, so the reader starts at byte 0 and
    // needs the tag's size as its limit.
    const std::vector<uint8_t> tag = LocalizedText({{"en", "US", u"Wide"}, {"zh", "TW", u"廣"}});
    file.Write(tag.data(), tag.size(), nullptr);
    file.Seek(0, 0);
    textDescriptionType description;
    // No ScopedLanguage is active at this point: the choice has to follow the argument, whatever
    // the settings of the machine are.
    ASSERT_EQ(description.Read(&file, static_cast<uint32_t>(tag.size()), "zh_TW"), kXpImageOK);
    EXPECT_EQ(std::string(description.GetAscii().GetBuffer()), "廣");
}

TEST_F(IccProfileTest, ProfileInsideALargerFileCountsOffsetsFromItsStart)
{
    IccRecipe wanted;
    wanted.tags.push_back({Sig("desc"), TextDescription("Embedded"), {}, {}});
    icc_profile profile;
    // The profile starts at byte 37, an odd position. A tag at offset 144 of the profile, for
    // instance, would lie at byte 37 + 144 = 181 of the file.
    ASSERT_EQ(ReadProfile(BuildIccProfile(wanted), &profile, 37), kXpImageOK);
    EXPECT_EQ(Description(profile), "Embedded");
}

// Every count, length and offset read from the profile is checked against its bytes.
TEST_F(IccProfileTest, DamagedProfilesFailWithTheirStatus)
{
    // Two statuses are kept apart: kXpFileErrEndOfFile when a value points outside the bytes, and
    // kXpImageErrIccType when the bytes are there but hold another type or no text.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t status;
    };
    std::vector<Case> cases;
    // Builds a profile with a single description. The optional offset and size replace the values
    // in the tag table while the data itself stays as given, so a case can make the table disagree
    // with the data.
    auto withDescription = [](std::vector<uint8_t> data, std::optional<uint32_t> offset = {},
                              std::optional<uint32_t> size = {}) {
        IccRecipe wanted;
        wanted.tags.push_back({Sig("desc"), std::move(data), offset, size});
        return BuildIccProfile(wanted);
    };
    // The header alone takes 128 bytes, so 100 bytes end inside it.
    cases.push_back({"truncated header", std::vector<uint8_t>(100, 0), kXpFileErrEndOfFile});
    {
        std::vector<uint8_t> bytes = withDescription(TextDescription("x"));
        // The tag count follows the 128-byte header. With 12 bytes for an entry, 0x7FFFFFFF
        // entries need about 24 GiB. In 32-bit arithmetic 132 + 12 * 0x7FFFFFFF would wrap to 120
        // and look harmless, so the check needs wider sums or a division.
        imageio_test::PutBig32(bytes, 128, 0x7FFFFFFF);
        cases.push_back({"tag count beyond the profile", bytes, kXpFileErrEndOfFile});
    }
    // The offset is close to the top of the 32-bit range: adding a size of 16 or more wraps round
    // to a small number, which must not pass for a place inside the profile.
    cases.push_back({"description offset beyond the profile",
                     withDescription(TextDescription("x"), 0xFFFFFFF0u), kXpFileErrEndOfFile});
    // With the largest possible size, offset + size wraps to offset - 1 in 32 bits.
    cases.push_back({"description size beyond the profile",
                     withDescription(TextDescription("x"), std::nullopt, 0xFFFFFFFFu),
                     kXpFileErrEndOfFile});
    // The offset and size in the table are right here; the count inside the tag is what reaches
    // too far.
    cases.push_back({"ASCII count beyond the tag",
                     withDescription(TextDescription("Short", 5000)), kXpFileErrEndOfFile});
    // Type, reserved bytes and count take 12 of the 14 bytes, which leaves 2 for a text of at
    // least 3. The bytes exist in the file, so the tag's own size has to be the limit.
    cases.push_back({"ASCII count just past the tag",
                     withDescription(TextDescription("abc"), std::nullopt, 14), kXpFileErrEndOfFile});
    // Three bytes cannot even hold the four-byte type signature.
    cases.push_back({"tag too small for its type", withDescription(TextDescription("abc"), std::nullopt, 3),
                     kXpFileErrEndOfFile});
    // A count of zero stays inside every limit, so this is reported as a tag without usable text
    // and not as an end of file.
    cases.push_back({"localised text without records", withDescription(LocalizedText({})),
                     kXpImageErrIccType});
    {
        std::vector<uint8_t> tag = LocalizedText({{"en", "US", u"Text"}});
        // The record count lies at byte 8 of the tag. At 12 bytes for a record, 0x10000000 of them
        // would take 3 GiB.
        imageio_test::PutBig32(tag, 8, 0x10000000);
        cases.push_back({"record count beyond the tag", withDescription(tag), kXpFileErrEndOfFile});
    }
    {
        std::vector<uint8_t> tag = LocalizedText({{"en", "US", u"Text"}});
        // Records start at byte 16: language and country, the length at 20, the offset at 24.
        // "Text" is 8 bytes long in UTF-16, and 0xFFFFFFF8 + 8 is exactly 0 in 32 bits, so a
        // wrapped sum would seem to fit.
        imageio_test::PutBig32(tag, 24, 0xFFFFFFF8u);  // offset of record 0
        cases.push_back({"record offset beyond the tag", withDescription(tag), kXpFileErrEndOfFile});
    }
    {
        std::vector<uint8_t> tag = LocalizedText({{"en", "US", u"Text"}});
        imageio_test::PutBig32(tag, 20, 10);  // length of record 0: two bytes past the tag
        cases.push_back({"record length beyond the tag", withDescription(tag), kXpFileErrEndOfFile});
    }
    cases.push_back({"localised text that is empty", withDescription(LocalizedText({{"en", "US", u""}})),
                     kXpImageErrIccType});
    // The string is put together from two parts because a plain literal would end at its zero unit
    // when turned into a std::u16string. The text has two units but counts as empty, since it ends
    // at the first zero.
    cases.push_back({"localised text starting with a zero unit",
                     withDescription(LocalizedText({{"en", "US", std::u16string(1, u'\0') + u"x"}})),
                     kXpImageErrIccType});
    {
        std::vector<uint8_t> tag = TextDescription("abc");
        // Only the type at the start of the data changes; the tag table still calls the tag
        // "desc". Finding the tag is therefore not enough, its data type is checked as well.
        imageio_test::PutBig32(tag, 0, Sig("text"));
        cases.push_back({"description of another type", withDescription(tag), kXpImageErrIccType});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        icc_profile profile;
        // EXPECT is used so that one failing case does not hide the ones after it, and each case
        // gets a new profile object.
        EXPECT_EQ(ReadProfile(c.bytes, &profile), c.status);
    }
}

TEST_F(IccProfileTest, OtherTagsOutsideTheProfileAreNotRead)
{
    IccRecipe wanted;
    // Offset and size together wrap to 0xF00 in 32 bits. The same kind of entry fails the whole
    // read when it belongs to the description; here it belongs to a tag that is not kept, so its
    // data must not be touched. It stands first, so the reader has to go on to the next entry.
    wanted.tags.push_back({Sig("rTRC"), TextDescription("x"), 0xFFFFFF00u, 0x1000u});
    wanted.tags.push_back({Sig("desc"), TextDescription("Still read"), {}, {}});
    icc_profile profile;
    ASSERT_EQ(ReadProfile(BuildIccProfile(wanted), &profile), kXpImageOK);
    EXPECT_EQ(Description(profile), "Still read");
}

TEST_F(IccProfileTest, SignatureTexts)
{
    // The first character sits in the highest byte: 0x6D is 'm', 0x6E 'n', 0x74 't' and 0x72 'r'.
    EXPECT_EQ(IccSignatureToString(0x6D6E7472), "mntr");
    EXPECT_EQ(IccStringToSignature("mntr"), 0x6D6E7472u);
    // A text that does not have exactly four characters gives 0xFFFFFFFF as its answer, both when
    // it is too short and when it is too long.
    EXPECT_EQ(IccStringToSignature("abc"), 0xFFFFFFFFu);
    EXPECT_EQ(IccStringToSignature("abcde"), 0xFFFFFFFFu);
    // The last byte is a space, as in "XYZ ". It has to survive the way to text and back; trimming
    // it would leave three characters.
    EXPECT_EQ(IccStringToSignature(IccSignatureToString(0x58595A20)), 0x58595A20u);
}

TEST_F(IccProfileTest, FixedPointFromReal)
{
    // 2.2 * 65536 is 144179.2, stored as 144179 or 0x23333. The negative value gives -144179, so
    // the fraction is not rounded down to -144180.
    EXPECT_EQ(s15Fixed16Number(2.2).value, 0x00023333);
    EXPECT_EQ(s15Fixed16Number(-2.2).value, -0x00023333);
    EXPECT_EQ(s15Fixed16Number(1.0).value, 0x00010000);
    // This is the largest value the type can hold, 32767 + 65535 / 65536. The lower limit, -32768,
    // is still in range as well.
    EXPECT_EQ(s15Fixed16Number(32767.99998474121).value, 0x7FFFFFFF);
    EXPECT_EQ(s15Fixed16Number(-32768.0).value, int32_t(0x80000000u));
    EXPECT_EQ(s15Fixed16Number(40000.0).value, 0);  // out of range: unchanged
    EXPECT_EQ(s15Fixed16Number(-32768.5).value, 0);
    // A curve that was not read from anything holds one parameter, the same fixed-point 2.2 as
    // above.
    const parametricCurveType curve;
    ASSERT_EQ(curve.parameters.size(), 1u);
    EXPECT_EQ(curve.parameters[0].value, 0x00023333);
}

// The tag-type readers, each with its type check and its bounds.
TEST_F(IccProfileTest, TagTypeReaders)
{
    // Wraps bytes in a file that stands at its start. The calls below pass file(...).get()
    // directly; the temporary owner lives until the end of that expression, so the pointer is
    // valid for the Read but must not be kept.
    auto file = [](const std::vector<uint8_t>& bytes) {
        auto f = std::make_unique<XpMemoryFile>();
        f->Write(bytes.data(), bytes.size(), nullptr);
        f->Seek(0, 0);
        return f;
    };
    using imageio_test::AppendBig16;
    using imageio_test::AppendBig32;

    std::vector<uint8_t> curv;
    AppendBig32(curv, Sig("curv"));
    AppendBig32(curv, 0);
    // The count of entries follows the type and four reserved bytes, and the entries are 16 bits
    // wide, so the whole tag has 4 + 4 + 4 + 3 * 2 = 18 bytes.
    AppendBig32(curv, 3);
    for (uint16_t v : {0, 0x8000, 0xFFFF}) AppendBig16(curv, v);
    curveType curve;
    ASSERT_EQ(curve.Read(file(curv).get(), static_cast<uint32_t>(curv.size())), kXpImageOK);
    EXPECT_EQ(curve.entries, (std::vector<uint16_t>{0, 0x8000, 0xFFFF}));
    std::vector<uint8_t> longCurve = curv;
    // 0x40000000 entries would need 2 GiB. The size passed in the next call is the largest
    // possible and does not limit anything, so the length of the file has to.
    imageio_test::PutBig32(longCurve, 8, 0x40000000);
    EXPECT_EQ(curveType().Read(file(longCurve).get(), 0xFFFFFFFFu), kXpFileErrEndOfFile);
    // A size of 16 leaves 4 bytes for entries, enough for two of the three.
    EXPECT_EQ(curveType().Read(file(curv).get(), 16), kXpFileErrEndOfFile);  // entries past the tag

    for (uint16_t function : {0, 1, 2, 3, 4}) {
        // The number of parameters follows from the function type: type 0 has one, type 3 has
        // five, type 4 has seven. Nothing in the tag stores that number.
        const size_t counts[] = {1, 3, 4, 5, 7};
        std::vector<uint8_t> para;
        AppendBig32(para, Sig("para"));
        AppendBig32(para, 0);
        AppendBig16(para, function);
        AppendBig16(para, 0);
        // Parameter i holds i + 1, so the last one equals the number of parameters, for example
        // 5.0 for type 3. A reader that takes too few is noticed by its last value.
        for (size_t i = 0; i < counts[function]; ++i) AppendBig32(para, 0x10000 * (i + 1));
        parametricCurveType parametric;
        ASSERT_EQ(parametric.Read(file(para).get(), static_cast<uint32_t>(para.size())), kXpImageOK);
        ASSERT_EQ(parametric.parameters.size(), counts[function]);
        EXPECT_EQ(parametric.parameters.back().ToDouble(), double(counts[function]));
        // Four bytes less cut off exactly the last parameter. The file still holds it, so the size
        // given must be respected.
        EXPECT_EQ(parametricCurveType().Read(file(para).get(), static_cast<uint32_t>(para.size() - 4)),
                  kXpFileErrEndOfFile);
    }

    std::vector<uint8_t> sf32;
    AppendBig32(sf32, Sig("sf32"));
    AppendBig32(sf32, 0);
    // As signed numbers over 65536 these are 1.0, -1.0 and 0.5; the middle one tests the sign. No
    // count is stored, so it follows from the size: (20 - 8) / 4 = 3.
    for (uint32_t v : {0x10000u, 0xFFFF0000u, 0x8000u}) AppendBig32(sf32, v);
    s15Fixed16ArrayType array;
    ASSERT_EQ(array.Read(file(sf32).get(), static_cast<uint32_t>(sf32.size())), kXpImageOK);
    ASSERT_EQ(array.values.size(), 3u);
    EXPECT_EQ(array.values[1].ToDouble(), -1.0);
    EXPECT_EQ(array.values[2].ToDouble(), 0.5);
    // A size beyond the file reads only what the file holds.
    s15Fixed16ArrayType clipped;
    // Unlike the curve above, this type has no stored count that could be broken, so too large a
    // size is cut to the file and is no error.
    ASSERT_EQ(clipped.Read(file(sf32).get(), 0xFFFFFFFFu), kXpImageOK);
    EXPECT_EQ(clipped.values.size(), 3u);

    std::vector<uint8_t> text;
    AppendBig32(text, Sig("text"));
    AppendBig32(text, 0);
    for (char c : std::string("Public domain")) text.push_back(static_cast<uint8_t>(c));
    text.push_back(0);
    // The letter after the closing zero must not show up in the text, which ends at the zero and
    // not at the tag's size.
    text.push_back('x');
    textType plain;
    ASSERT_EQ(plain.Read(file(text).get(), static_cast<uint32_t>(text.size())), kXpImageOK);
    EXPECT_EQ(plain.text, "Public domain");

    std::vector<uint8_t> xyz;
    AppendBig32(xyz, Sig("XYZ "));
    AppendBig32(xyz, 0);
    // The D50 white point, about 0.9642, 1.0 and 0.8249. Three numbers of 4 bytes make one value,
    // so the 12 bytes behind the 8-byte head give one entry.
    for (uint32_t v : {0xF6D6u, 0x10000u, 0xD32Du}) AppendBig32(xyz, v);
    XYZType white;
    ASSERT_EQ(white.Read(file(xyz).get(), static_cast<uint32_t>(xyz.size())), kXpImageOK);
    ASSERT_EQ(white.values.size(), 1u);
    EXPECT_EQ(white.values[0].Z.value, 0xD32D);

    const std::vector<uint8_t> mluc = LocalizedText({{"en", "US", u"x"}});
    EXPECT_EQ(multiLocalizedUnicodeType().Read(file(mluc).get(), static_cast<uint32_t>(mluc.size())),
              kXpImageOK);
    // This looks at a newly made object, not at the one read above. The four bytes of the default
    // spell "usen".
    EXPECT_EQ(multiLocalizedUnicodeType().language, 0x7573656Eu);

    // Each reader refuses another type.
    EXPECT_EQ(curveType().Read(file(sf32).get(), 20), kXpImageErrIccType);
    // The size of 20 is more than the 18 bytes this file has, yet the status names the type: the
    // type is checked before the bounds of the content.
    EXPECT_EQ(parametricCurveType().Read(file(curv).get(), 20), kXpImageErrIccType);
    EXPECT_EQ(s15Fixed16ArrayType().Read(file(xyz).get(), 20), kXpImageErrIccType);
    EXPECT_EQ(textType().Read(file(xyz).get(), 20), kXpImageErrIccType);
    EXPECT_EQ(XYZType().Read(file(text).get(), 20), kXpImageErrIccType);
    EXPECT_EQ(multiLocalizedUnicodeType().Read(file(text).get(), 20), kXpImageErrIccType);
    EXPECT_EQ(textDescriptionType().Read(file(xyz).get(), 20), kXpImageErrIccType);
}

TEST_F(IccProfileTest, LittleEndianUtf16ToUtf8)
{
    auto convert = [](const std::vector<uint8_t>& bytes) -> std::string {
        const std::unique_ptr<char[]> text = XpUtf16LittleEndianToUtf8(bytes.data(), bytes.size());
        // A missing result is turned into a visible word, so that null and an empty string cannot
        // be confused. The unique_ptr frees the converted text after it was copied.
        return text ? std::string(text.get()) : std::string("(null)");
    };
    EXPECT_EQ(convert({'A', 0, 0xE9, 0}), "A\xC3\xA9");
    // The units are 0xD83D and 0xDE00: 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600, which takes four
    // bytes in UTF-8.
    EXPECT_EQ(convert({0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80");  // U+1F600 as a surrogate pair
    // The broken half becomes U+FFFD and the letter after it is kept. The expected literal is in
    // two parts because "\xBD" followed directly by A would be read as one longer hex number.
    EXPECT_EQ(convert({0x00, 0xD8, 'A', 0}), "\xEF\xBF\xBD" "A");    // lone high surrogate
    EXPECT_EQ(convert({0x00, 0xDC}), "\xEF\xBF\xBD");                  // lone low surrogate
    EXPECT_EQ(convert({'A', 0, 0, 0, 'B', 0}), "A");                   // ends at a zero unit
    EXPECT_EQ(convert({'A', 0, 'B'}), "A");                            // an odd last byte is dropped
    // No text at all gives null and not an empty string, both for no bytes and for a zero unit at
    // the start.
    EXPECT_EQ(convert({}), "(null)");
    EXPECT_EQ(convert({0, 0}), "(null)");
}

class ProfileSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = folder_.Path();
        // A fatal failure in SetUp keeps the test body from running, so nothing is created below
        // an empty root, which would mean the top of the file system.
        ASSERT_FALSE(root_.empty());
        for (const char* dir : {"a", "a/sub", "a/sub/deeper", "b"})
            std::filesystem::create_directories(root_ + "/" + dir);
        // The extensions are written in different cases and all count. "a/icc" is a file whose
        // whole name is icc, without an extension, and must be left out just like the text file.
        for (const char* name : {"a/one.icc", "a/sub/two.ICM", "a/sub/deeper/three.Icc", "a/notes.txt",
                                 "a/icc", "b/four.icm"})
            std::ofstream(root_ + "/" + name) << "x";
        // A link back up must not make the search run in circles.
        std::filesystem::create_directory_symlink(root_ + "/a", root_ + "/a/sub/loop");
    }
    tavrin::fixture::ProfileFolder folder_;
    std::string root_;
};

TEST_F(ProfileSearchTest, FindsProfilesRecursivelyInEveryFolder)
{
    std::vector<XpStringT<char>> paths;
    // The list is not empty beforehand, so the test can see that results are appended and the
    // earlier entry stays in front.
    paths.push_back("kept");
    // The folder that does not exist stands in the middle: it must neither fail the search nor
    // stop it before the last folder.
    const std::vector<XpStringT<char>> folders = {(root_ + "/a").c_str(), (root_ + "/missing").c_str(),
                                                  (root_ + "/b").c_str()};
    EXPECT_EQ(XpGetIccProfilePathsIn(folders, &paths), kXpImageOK);
    std::vector<std::string> found;
    for (const XpStringT<char>& path : paths) found.push_back(path.GetBuffer());
    // The order is part of the check: folders as given, and inside a folder sorted by path, so
    // "sub/deeper" comes before "sub/two.ICM". Paths that lead through the link are missing here,
    // so a profile is not listed twice.
    const std::vector<std::string> expected = {"kept", root_ + "/a/one.icc", root_ + "/a/sub/deeper/three.Icc",
                                               root_ + "/a/sub/two.ICM", root_ + "/b/four.icm"};
    EXPECT_EQ(found, expected);
}

TEST_F(ProfileSearchTest, InstalledProfilesIncludeTheSystemAndTheUsersFolders)
{
    const char* old = std::getenv("XDG_DATA_HOME");
    // The value is copied because the pointer from getenv may no longer be valid once setenv has
    // changed the variable. Whether it was set at all is remembered by `old` itself.
    const std::string saved = old ? old : "";
    std::filesystem::create_directories(root_ + "/data/icc");
    std::ofstream(root_ + "/data/icc/mine.icc") << "x";
    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    std::vector<XpStringT<char>> paths;
    EXPECT_EQ(XpGetIccProfilePaths(&paths), kXpImageOK);
    // The variable is put back before the results are examined. An unset variable is removed again
    // and not set to an empty string, which would be a different state.
    if (old)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    std::vector<std::string> found;
    for (const XpStringT<char>& path : paths) found.push_back(path.GetBuffer());
    // The folders of the machine may hold any number of other profiles, so the test asks for
    // single paths instead of comparing the whole list. The two system profiles have to be
    // installed for it to pass.
    auto has = [&](const std::string& path) {
        return std::find(found.begin(), found.end(), path) != found.end();
    };
    EXPECT_TRUE(has(imageio_test::kColordWideGamut));
    EXPECT_TRUE(has(imageio_test::kLargeLabProfile));
    EXPECT_TRUE(has(root_ + "/data/icc/mine.icc"));
}

TEST_F(IccProfileTest, MonitorProfileInfoIsEmptyUntilTheFrontEndNamesOne)
{
    // The path is kept for the whole process, so the test clears it first, in case one was left
    // behind, and clears it again at the end.
    XpSetMonitorProfilePath("");
    auto info = XpGetMonitorProfileInfo();
    EXPECT_TRUE(info.first.IsEmpty());
    EXPECT_TRUE(info.second.IsEmpty());

    const std::string srgb = imageio_test::GeneratedProfile("Vexo_sRGB.icc");
    XpSetMonitorProfilePath(srgb.c_str());
    info = XpGetMonitorProfileInfo();
    // The pair holds the description first and the path second.
    EXPECT_EQ(info.first, "sRGB IEC61966-2.1");
    EXPECT_EQ(info.second, srgb.c_str());

    // A path that cannot be read empties both halves: neither the new path nor the description of
    // the profile named before may remain.
    XpSetMonitorProfilePath("/nonexistent/display.icc");
    info = XpGetMonitorProfileInfo();
    EXPECT_TRUE(info.first.IsEmpty());
    EXPECT_TRUE(info.second.IsEmpty());
    XpSetMonitorProfilePath("");
}

// The front end may name another display profile while tile threads ask for
// the current one: each answer is a whole pair, description and path alike.
TEST_F(IccProfileTest, MonitorProfileSwitchesWhileOtherThreadsReadIt)
{
    const std::string srgb = imageio_test::GeneratedProfile("Vexo_sRGB.icc");
    const std::string wide = imageio_test::GeneratedProfile("WideGamutRGB.icc");
    XpSetMonitorProfilePath(srgb.c_str());
    // Holds both readers until they have been created, so that they ask while the main thread is
    // switching and not long before.
    OneShotGate start;
    std::vector<std::string> errors[2];
    // Each thread writes to its own list, so the lists need no lock. The checks are left to the
    // main thread after the join.
    auto reader = [&](std::vector<std::string>* bad) {
        start.Wait();
        for (int i = 0; i < 100; ++i) {
            const auto info = XpGetMonitorProfileInfo();
            const std::string description = info.first.GetBuffer();
            const std::string path = info.second.GetBuffer();
            // Two pairs are allowed. The description of one profile together with the path of the
            // other, or an empty half, means that the answer was taken in the middle of a switch.
            const bool whole = (description == "sRGB IEC61966-2.1" && path == srgb) ||
                               (description == "Wide Gamut RGB" && path == wide);
            if (!whole) bad->push_back(description + " | " + path);
        }
    };
    std::thread first(reader, &errors[0]);
    std::thread second(reader, &errors[1]);
    start.Open();
    // Even rounds name the wide profile and odd ones sRGB. sRGB was set before the start, so the
    // first round already changes it.
    for (int i = 0; i < 100; ++i) XpSetMonitorProfilePath(((i % 2) ? srgb : wide).c_str());
    first.join();
    second.join();
    XpSetMonitorProfilePath("");
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(errors[0].empty()) << errors[0].front();
    EXPECT_TRUE(errors[1].empty()) << errors[1].front();
}

// colord's Wide Gamut RGB profile: a version 4 profile with 23 localised descriptions.
TEST_F(IccProfileTest, SystemWideGamutProfileInSeveralLanguages)
{
    const std::pair<const char*, const char*> cases[] = {
        {"en_US.UTF-8", "Wide Gamut RGB"},
        {"de_DE.UTF-8", "Wide-Gamut-RGB"},
        {"ja_JP.UTF-8", "高色域 RGB"},
        {"pt_BR.UTF-8", "RGB de amplo espectro"},
        {"zh_TW.UTF-8", "廣色域 RGB"},
        {"ru_RU.UTF-8", "RGB с расширенным цветовым охватом"},
        {"fr_FR.UTF-8", "Wide Gamut RGB"},  // no French record
    };
    for (const auto& [lang, expected] : cases) {
        SCOPED_TRACE(lang);
        ScopedLanguage scope(lang);
        // Read from the file itself, while the other tests use memory, so the reader is also run
        // against a file on disk.
        XpFile file(imageio_test::kColordWideGamut);
        ASSERT_EQ(file.Open(kXpOpenRead, true), kXpFileOK);
        icc_profile profile;
        ASSERT_EQ(profile.Read(&file), kXpImageOK);
        // Closed before the description is asked for: the profile must have taken over everything
        // it needs.
        file.Close();
        EXPECT_EQ(Description(profile), expected);
        EXPECT_EQ(IccSignatureToString(profile.GetHeader().GetDeviceClass()), "mntr");
        // The major version is the highest byte of the version field.
        EXPECT_EQ(profile.GetHeader().GetVersion() >> 24, 4u);
    }
}

TEST_F(IccProfileTest, LargeSystemProfileReads)
{
    // Loaded into memory so that the same bytes can be shortened below.
    const std::vector<uint8_t> bytes = imageio_test::ReadFileBytes(imageio_test::kLargeLabProfile);
    ASSERT_GT(bytes.size(), 150000u);
    icc_profile profile;
    ASSERT_EQ(ReadProfile(bytes, &profile), kXpImageOK);
    EXPECT_EQ(Description(profile), "little cms Relative L*a*b* identity profile");
    EXPECT_EQ(IccSignatureToString(profile.GetHeader().GetColorSpace()), "Lab ");
    // Cut short, it fails instead of reading past its end.
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 154200);
    icc_profile truncated;
    EXPECT_EQ(ReadProfile(cut, &truncated), kXpFileErrEndOfFile);
}

}  // namespace
