// The tag value classes and the IFD: text forms of every type, replacement, depth-first search
// that skips the maker note, typed getters and the byte sizes the writer relies on.

#include "imageio/tags/XpTiffTagData.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>

namespace {

// Each test starts in the C locale, because the expected Float and Double texts, such as
// "1.500000", need a point as the decimal sign. Under a locale with a decimal comma, formatting
// that follows the locale would fail these comparisons.
class TiffTagDataTest : public ::testing::Test {
protected:
    void SetUp() override { std::setlocale(LC_ALL, "C"); }
};

// The length of the list becomes the count of the tag, and the values are then copied straight
// into its array. Two-part values go in as nested braces, so {{10, 1250}, {4294967295u, 1}} makes
// a RATIONAL tag with a count of 2.
template <typename T> std::unique_ptr<T> Make(uint16_t tag, std::initializer_list<typename T::ValueType> v) {
    auto value = std::make_unique<T>(tag, static_cast<uint32_t>(v.size()));
    std::copy(v.begin(), v.end(), value->GetValues());
    return value;
}

TEST_F(TiffTagDataTest, EveryTypeFormatsItsValues) {
    struct Case {
        std::unique_ptr<XpTiffTagDataBase> value;
        int type;
        uint32_t valueSize;
        uint32_t unitSize;
        const char* first;
        const char* second;
    };
    // Each row holds exactly two values, which the size and count checks below depend on. Both
    // rational types have an 8-byte value but a 4-byte unit, since a value is two 32-bit halves.
    // The LONG row expects 0xFFFFFFFF as "-1", while the same bits in a RATIONAL numerator are
    // expected as 4294967295.
    Case cases[] = {
        {Make<XpTiffTagDataByte>(1, {200, 7}), 1, 1, 1, "200", "7"},
        {Make<XpTiffTagDataShort>(1, {65535, 2}), 3, 2, 2, "65535", "2"},
        {Make<XpTiffTagDataLong>(1, {70000, 0xFFFFFFFFu}), 4, 4, 4, "70000", "-1"},
        {Make<XpTiffTagDataRational>(1, {{10, 1250}, {4294967295u, 1}}), 5, 8, 4, "10/1250",
         "4294967295/1"},
        {Make<XpTiffTagDataSByte>(1, {-3, 4}), 6, 1, 1, "-3", "4"},
        {Make<XpTiffTagDataSShort>(1, {-32768, 5}), 8, 2, 2, "-32768", "5"},
        {Make<XpTiffTagDataSLong>(1, {-70000, 6}), 9, 4, 4, "-70000", "6"},
        {Make<XpTiffTagDataSRational>(1, {{-1, 3}, {7, -8}}), 10, 8, 4, "-1/3", "7/-8"},
        {Make<XpTiffTagDataFloat>(1, {1.5f, -0.25f}), 11, 4, 4, "1.500000", "-0.250000"},
        {Make<XpTiffTagDataDouble>(1, {2.0, 1e-3}), 12, 8, 8, "2.000000", "0.001000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(c.value->GetType(), c.type);
        EXPECT_EQ(c.value->GetValueSize(), c.valueSize);
        EXPECT_EQ(c.value->GetUnitSize(), c.unitSize);
        // Two values per row: a RATIONAL gives 2 * 8 = 16 bytes, a BYTE 2 * 1 = 2.
        EXPECT_EQ(c.value->GetDataSize(), 2u * c.valueSize);
        EXPECT_STREQ(c.value->ValueToString(0), c.first);
        EXPECT_STREQ(c.value->ValueToString(1), c.second);
        EXPECT_STREQ(c.value->ValueToString(2), "");  // beyond the count
        // Clone returns a raw pointer that the caller must delete, so it goes straight into a
        // unique_ptr.
        std::unique_ptr<XpTiffTagDataBase> copy(c.value->Clone());
        EXPECT_EQ(copy->GetType(), c.type);
        EXPECT_EQ(copy->GetCount(), 2u);
        EXPECT_EQ(std::memcmp(copy->GetData(), c.value->GetData(), c.value->GetDataSize()), 0);
    }
}

// For text types the index passed to ValueToString does not pick a character: index 5 or 3 still
// yields the text from its start. ASCII and UNDEFINED differ when no NUL lies within the count,
// the first giving an empty string and the second all its bytes.
TEST_F(TiffTagDataTest, TextValuesEndAtTheirFirstNul) {
    XpTiffTagDataAscii terminated(272, 6);
    // Six bytes are copied: four characters, the embedded NUL and an x that must not show up in
    // the text. The literal's own closing NUL is left out.
    std::memcpy(terminated.GetValues(), "TQ-3\0x", 6);
    EXPECT_STREQ(terminated.ValueToString(5), "TQ-3");

    // No NUL within the count: no text at all, though the array ends with a zero.
    XpTiffTagDataAscii open(272, 4);
    std::memcpy(open.GetValues(), "ABCD", 4);
    EXPECT_STREQ(open.ValueToString(0), "");

    XpTiffTagDataUndefined bytes(0x9000, 6);
    // The literal is split because "\030" would be read as one octal escape. Split, it gives the
    // six bytes 0, 2, NUL, 3, 0, X.
    std::memcpy(bytes.GetValues(), "02\0" "30X", 6);
    EXPECT_STREQ(bytes.ValueToString(3), "02");
    XpTiffTagDataUndefined full(0x9000, 4);
    std::memcpy(full.GetValues(), "0230", 4);
    EXPECT_STREQ(full.ValueToString(0), "0230");
}

// Pins the exact layout of a dump line: tag in decimal padded to five places, tag in hex, count
// padded to three, type number in brackets, then the values. A sub-IFD list reports type 4, the
// number of LONG.
TEST_F(TiffTagDataTest, DumpListsEveryValueButNotText) {
    auto shorts = Make<XpTiffTagDataShort>(258, {8, 8, 8});
    EXPECT_STREQ(shorts->Dump(), "  258(0x0102) x   3 (3) = 8, 8, 8");
    XpTiffTagDataIFD list(34665, 1);
    list.GetValues()[0] = 2144;
    EXPECT_STREQ(list.Dump(), "34665(0x8769) x   1 (4) = 2144");
    XpTiffTagDataAscii text(272, 4);
    EXPECT_STREQ(text.Dump(), "");
}

// Without a length the count is the text plus its NUL, so "TQX" gives 4. With a length the count
// is that length, whether the text has to be padded with zeros or cut.
TEST_F(TiffTagDataTest, AddAsciiCountsTheNulOrPadsToTheLength) {
    XpTiffTagIFD ifd;
    ifd.AddAscii(272, "TQX");
    const XpTiffTagDataBase* v = ifd.Find(272, false);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->GetCount(), 4u);
    EXPECT_EQ(std::memcmp(v->GetData(), "TQX\0", 4), 0);

    ifd.AddAscii(272, "TQX", 8);
    v = ifd.Find(272, false);
    EXPECT_EQ(v->GetCount(), 8u);
    EXPECT_EQ(std::memcmp(v->GetData(), "TQX\0\0\0\0\0", 8), 0);
    // Both calls used tag 272, so the second replaced the first instead of adding an entry.
    EXPECT_EQ(ifd.GetCount(), 1u);

    ifd.AddAscii(305, "abcdef", 3);  // cut, and then no NUL within the count
    // GetAscii returns the three characters even without a NUL, while ValueToString on the same
    // tag returns nothing. The two are not interchangeable for unterminated text.
    EXPECT_STREQ(ifd.GetAscii(305, false), "abc");
    EXPECT_STREQ(ifd.Find(305, false)->ValueToString(0), "");
}

TEST_F(TiffTagDataTest, SetTagReplacesInPlace) {
    XpTiffTagIFD ifd;
    ifd.AddShort(274, 1);
    ifd.AddLong(256, 640);
    ifd.AddRational(282, 72, 1);
    ifd.AddShort(256, 320);  // replaces the LONG, keeping its place
    ASSERT_EQ(ifd.GetCount(), 3u);
    // The tags went in as 274, 256, 282, and index 1 still holds 256 after its type changed from
    // LONG to SHORT. Adding a tag does not sort the list.
    EXPECT_EQ(ifd.GetAt(1)->GetTag(), 256);
    EXPECT_EQ(ifd.GetShort(256, false), 320);
    EXPECT_EQ(ifd.GetLong(256, false), 0u);  // no longer a LONG
    // A null tag is ignored and leaves the count alone.
    ifd.SetTag(nullptr);
    EXPECT_EQ(ifd.GetCount(), 3u);
    // Index 7 is out of range and removes nothing, so only the next call, which takes out 274,
    // lowers the count from 3 to 2.
    ifd.RemoveAt(7);
    ifd.RemoveAt(0);
    EXPECT_EQ(ifd.GetCount(), 2u);
    EXPECT_FALSE(ifd.Has(274, false));
    EXPECT_EQ(ifd.GetAt(2), nullptr);
}

// A getter answers 0 or an empty string when the tag is absent, has another type or has no value
// at that index. A caller therefore cannot tell a stored 0 from a miss by the result alone.
TEST_F(TiffTagDataTest, TypedGettersNeedTheExactTypeAndAnIndexInRange) {
    XpTiffTagIFD ifd;
    // release() hands the tag over to the IFD, which owns it from here on.
    ifd.SetTag(Make<XpTiffTagDataByte>(1, {9, 8}).release());
    ifd.SetTag(Make<XpTiffTagDataUndefined>(2, {7}).release());
    ifd.SetTag(Make<XpTiffTagDataShort>(3, {6}).release());
    ifd.SetTag(Make<XpTiffTagDataLong>(4, {5}).release());
    ifd.AddAscii(5, "text");
    EXPECT_EQ(ifd.GetByte(1, false, 1), 8);
    // The tag holds two bytes, so index 1 is the last valid one and index 2 yields 0.
    EXPECT_EQ(ifd.GetByte(1, false, 2), 0);
    EXPECT_EQ(ifd.GetUndefined(2, false), 7);
    EXPECT_EQ(ifd.GetByte(2, false), 0);
    EXPECT_EQ(ifd.GetShort(3, false), 6);
    EXPECT_EQ(ifd.GetLong(3, false), 0u);
    EXPECT_EQ(ifd.GetLong(4, false), 5u);
    EXPECT_STREQ(ifd.GetAscii(5, false), "text");
    EXPECT_STREQ(ifd.GetAscii(4, false), "");
    EXPECT_STREQ(ifd.GetAsciiString(99, false), "");
}

// IFD0 -> Exif (-> interop, maker note), GPS, 0xB028.
std::unique_ptr<XpTiffTagIFD> Tree() {
    // Everything made with new below is handed to its parent through AddIFD or SetTag, so the
    // returned root owns the whole tree.
    auto ifd0 = std::make_unique<XpTiffTagIFD>();
    ifd0->AddShort(274, 6);
    auto* exifList = new XpTiffTagDataIFD(34665, 1);
    // A made-up file offset, so that the tests can tell the list's stored data from the sub-IFD
    // attached to it.
    exifList->GetValues()[0] = 1000;
    auto* exif = new XpTiffTagIFD();
    exif->AddRational(33434, 1, 60);
    auto* interopList = new XpTiffTagDataIFD(40965);
    auto* interop = new XpTiffTagIFD();
    interop->AddAscii(1, "R98");
    interopList->AddIFD(interop);
    exif->SetTag(interopList);
    auto* makerList = new XpTiffTagDataIFD(37500);
    auto* maker = new XpTiffTagIFD();
    maker->SetMakerNote(true);
    maker->AddShort(0x1234, 77);
    // Tags 0x1234 and 272 exist nowhere else in the tree, so a search that finds either one has
    // entered the maker note.
    maker->AddAscii(272, "inside the maker note");
    makerList->AddIFD(maker);
    exif->SetTag(makerList);
    exifList->AddIFD(exif);
    ifd0->SetTag(exifList);
    auto* gpsList = new XpTiffTagDataIFD(34853);
    auto* gps = new XpTiffTagIFD();
    gps->AddLong(6, 100);
    gpsList->AddIFD(gps);
    ifd0->SetTag(gpsList);
    auto* privList = new XpTiffTagDataIFD(0xB028);
    auto* priv = new XpTiffTagIFD();
    priv->AddShort(0x4321, 5);
    privList->AddIFD(priv);
    ifd0->SetTag(privList);
    return ifd0;
}

// The recursive flag decides whether sub-IFDs are searched at all: 33434 lies in the Exif IFD and
// is found only with true. Tag 1 is two levels down, in the interop IFD. The IFD under 0xB028
// stays out of reach, just like the maker note.
TEST_F(TiffTagDataTest, RecursiveFindReachesExifGpsInteropButNoMakerNote) {
    auto ifd0 = Tree();
    EXPECT_EQ(ifd0->Find(33434, false), nullptr);
    EXPECT_NE(ifd0->Find(33434, true), nullptr);
    EXPECT_STREQ(ifd0->GetAscii(1, true), "R98");
    EXPECT_EQ(ifd0->GetLong(6, true), 100u);
    EXPECT_EQ(ifd0->Find(0x1234, true), nullptr);
    EXPECT_EQ(ifd0->Find(0x4321, true), nullptr);
    EXPECT_STREQ(ifd0->GetAscii(272, true), "");  // only the maker note holds a 272
    // A sub-IFD list is not LONG to the getters, though its data are the offsets.
    EXPECT_EQ(ifd0->GetLong(34665, false), 0u);
    const XpTiffTagDataBase* list = ifd0->Find(34665, false);
    EXPECT_EQ(static_cast<const uint32_t*>(list->GetData())[0], 1000u);
    ifd0->Sort();
    // Sorting resets the stored offset from 1000 to 0, so code that needs the offsets of a list
    // has to read them before Sort.
    EXPECT_EQ(static_cast<const uint32_t*>(ifd0->Find(34665, false)->GetData())[0], 0u);
}

TEST_F(TiffTagDataTest, CopiesAreDeep) {
    auto ifd0 = Tree();
    ifd0->SetPosition(1234);
    ifd0->SetRelative(true);
    XpTiffTagIFD copy(*ifd0);
    EXPECT_EQ(copy.GetPosition(), 1234u);
    EXPECT_TRUE(copy.IsRelative());
    auto* list = static_cast<XpTiffTagDataIFD*>(copy.Find(34665, false));
    ASSERT_EQ(list->GetIFDCount(), 1u);
    // Replaces 1/60 by 1/2 in the copy only; the original is checked for its old value below.
    list->GetIFD(0)->AddRational(33434, 1, 2);
    // The list has one IFD, so index 5 is out of range and nothing is removed.
    list->RemoveIFD(5);
    // The original keeps its own Exif IFD.
    const auto* original = static_cast<const XpTiffTagDataIFD*>(ifd0->Find(34665, false));
    EXPECT_NE(original->GetIFD(0), list->GetIFD(0));
    EXPECT_STREQ(original->GetIFD(0)->Find(33434, false)->ValueToString(0), "1/60");
    // FindTag on the list searches its IFDs, and with true also those below them, which shows that
    // the interop level was copied too.
    EXPECT_STREQ(list->FindTag(1, true)->ValueToString(0), "R98");
    EXPECT_STREQ(list->GetIFD(0)->GetAscii(1, true), "R98");
    list->RemoveIFD(0);
    EXPECT_EQ(list->GetIFDCount(), 0u);
    EXPECT_EQ(list->GetIFD(0), nullptr);
}

TEST_F(TiffTagDataTest, ByteSizeCountsEntriesOutOfLineValuesAndSubIfds) {
    XpTiffTagIFD ifd;
    ifd.AddAscii(272, "ABCDE");  // 6 bytes: out of line
    ifd.AddLong(256, 1);         // in the entry
    // Two entries of 12 bytes, 6 bytes for the entry count and the next-IFD offset, and 6 for the
    // text: 24 + 6 + 6 = 36.
    EXPECT_EQ(ifd.GetByteSize(false), 36u);
    ifd.SetMakerNote(true);
    // The maker note flag adds 12 bytes for the header in front of the IFD: 36 + 12 = 48.
    EXPECT_EQ(ifd.GetByteSize(false), 48u);
    ifd.SetMakerNote(false);
    ifd.AddAscii(305, "ABCD");  // 5 bytes round up to 6
    EXPECT_EQ(ifd.GetByteSize(false), 12u * 3 + 6 + 6 + 6);

    auto* list = new XpTiffTagDataIFD(330);
    auto* a = new XpTiffTagIFD();
    a->AddShort(1, 1);
    auto* b = new XpTiffTagIFD();
    list->AddIFD(a);
    list->AddIFD(b);
    ifd.SetTag(list);
    ifd.Sort();  // two sub-IFDs: an 8-byte offset array
    EXPECT_EQ(ifd.GetByteSize(false), 12u * 4 + 6 + 6 + 6 + 8);
    // With true the sub-IFDs are counted as well: the first has one entry, 6 + 12 = 18 bytes, and
    // the empty second one still takes 6.
    EXPECT_EQ(ifd.GetByteSize(true), ifd.GetByteSize(false) + 18 + 6);
    // Sort put the entries in ascending tag order, 256, 272, 305, 330, although 272 was added
    // first.
    EXPECT_EQ(ifd.GetAt(0)->GetTag(), 256);
    EXPECT_EQ(ifd.GetAt(3)->GetTag(), 330);
}

}  // namespace
