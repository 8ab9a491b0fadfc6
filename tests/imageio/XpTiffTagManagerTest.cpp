// Reading and writing whole tag trees: both byte orders, the three maker-note modes, relative
// IFDs of the raw formats, damaged chains (loops, overlaps, truncation, bad types), the layout of
// written trees, and the small accessors and formatters.

#include "imageio/tags/XpTiffTagManager.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

#include "imageio/XpImageStatus.h"
#include "imageio/io/XpImageIoJpeg.h"
#include "tests/imageio/XpTiffTagTreeSupport.h"
#include "tests/support/ExifFixture.h"
#include "tests/support/ThreadCpuTime.h"
#include "tests/support/TiffIfdWriter.h"

namespace {

using imageio_fixture::BuildExifTiff;
using imageio_fixture::ExifRecipe;
using imageio_fixture::MakerNote;
using imageio_test::Describe;
using imageio_test::ReadTree;
using imageio_test::WriteTree;
using vexo_quenor::fixture::ByteWriter;
using vexo_quenor::fixture::TiffIfdWriter;

// The bool parameter is the byte order of the file under test: true builds big-endian data ("MM"),
// false little-endian ("II"). Each TEST_P body therefore runs twice and must not expect bytes of
// one fixed order.
class TiffTagManagerTest : public ::testing::TestWithParam<bool> {
protected:
    // The locale belongs to the whole process, so a test run earlier in the same binary could have
    // left another one. Texts with a decimal point are compared further down.
    void SetUp() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(TiffTagManagerTest, ReadsACameraStructure) {
    ExifRecipe recipe;
    recipe.bigEndian = GetParam();
    recipe.orientation = 6;
    bool ok = false;
    auto tags = ReadTree(BuildExifTiff(recipe), kXpTagReadModeStandard, 0, &ok);
    // ok and GetReadStatus() tell different things. ok says that the header was accepted and a
    // tree exists; the status also reports damage found further in, and can be an error while ok
    // is true.
    ASSERT_TRUE(ok);
    EXPECT_EQ(tags->GetReadStatus(), kXpImageOK);
    EXPECT_EQ(tags->IsBigEndian(), GetParam());
    ASSERT_EQ(tags->GetIFDCount(), 2u);
    const XpTiffTagIFD* ifd0 = tags->GetIFD(0);
    // IFD0 follows the 8-byte TIFF header directly.
    EXPECT_EQ(ifd0->GetPosition(), 8u);
    EXPECT_EQ(ifd0->GetShort(274, false), 6);
    EXPECT_STREQ(ifd0->GetAscii(272, false), "TQ-300");
    EXPECT_EQ(ifd0->GetLong(256, false), 64u);
    EXPECT_EQ(tags->GetIFD(1)->GetShort(259, false), 6);

    // A recursive search reaches Exif, GPS and interoperability tags, not the maker note's.
    EXPECT_NE(tags->FindTag(33434, true), nullptr);
    // Without recursion the search covers the main IFDs alone, so a tag that lives in the Exif IFD
    // is not found although the line above reaches it.
    EXPECT_EQ(tags->FindTag(33434, false), nullptr);
    EXPECT_NE(tags->FindTag(imageio_fixture::kGpsVersionTag, true), nullptr);
    EXPECT_STREQ(ifd0->GetAscii(imageio_fixture::kInteropIndexTag, true), "R98");
    // The tag does exist, as the direct lookup below returns 77 for it. The null shows that the
    // recursive search stops short of the maker note, so code that wants such a tag must go
    // through GetMakerNoteIFD().
    EXPECT_EQ(tags->FindTag(imageio_fixture::kMakerOnlyTag, true), nullptr);

    ASSERT_NE(tags->GetExifIFD(), nullptr);
    ASSERT_NE(tags->GetGPSIFD(), nullptr);
    EXPECT_EQ(tags->GetGPSIFD()->GetByte(imageio_fixture::kGpsVersionTag, false, 1), 2);
    const XpTiffTagIFD* maker = tags->GetMakerNoteIFD();
    ASSERT_NE(maker, nullptr);
    EXPECT_TRUE(maker->IsMakerNote());
    EXPECT_FALSE(maker->HasCamHeader());
    EXPECT_EQ(maker->GetShort(imageio_fixture::kMakerOnlyTag, false), 77);
    EXPECT_EQ(maker->GetLong(0x2002, false), 3u);
    EXPECT_STREQ(tags->GetExposureTimeString(), "1/125");
}

TEST_P(TiffTagManagerTest, WrittenTreesReadBackEqualInBothByteOrders) {
    ExifRecipe recipe;
    recipe.bigEndian = GetParam();
    recipe.makerNote = MakerNote::kCam;
    recipe.makerDateCopy = "2020:01:02 03:04:05";
    auto tags = ReadTree(BuildExifTiff(recipe), kXpTagReadModeStandard);
    const std::string original = Describe(*tags);
    // Guards the comparison below: if the description did not mention the header kind, losing it
    // on writing would go unnoticed.
    ASSERT_NE(original.find("cam=1"), std::string::npos);

    for (int order : {0, 1}) {
        SCOPED_TRACE(order);
        // Each order starts from a fresh clone, so the order set in one pass does not carry over
        // into the next, and the copy is put through the writer as well. The caller owns what
        // Clone() returns.
        std::unique_ptr<XpTiffTagManager> copy(tags->Clone());
        copy->SetByteOrder(order);
        const std::vector<uint8_t> written = WriteTree(*copy);
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(written[0], order ? 'M' : 'I');
        bool ok = false;
        auto again = ReadTree(written, kXpTagReadModeStandard, 0, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(again->GetReadStatus(), kXpImageOK);
        EXPECT_EQ(again->IsBigEndian(), order == 1);
        // One of the two passes changes the byte order, so this equality also needs a description
        // that is free of the order.
        EXPECT_EQ(Describe(*again), original);
        // And once more: the writer is stable.
        EXPECT_EQ(WriteTree(*again), written);
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, TiffTagManagerTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MM" : "II"; });

// Fixture for the tests that choose their own byte order or build trees in memory; they run once
// instead of once per order.
class TiffTagManagerPlainTest : public ::testing::Test {
protected:
    void SetUp() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(TiffTagManagerPlainTest, OffsetsInsideAJpegCountFromItsExifHeader) {
    // The two layouts put the TIFF block at different places in the JPEG, so an offset that
    // ignored the block's start, or assumed a fixed one, would fail in at least one of them.
    for (bool app0 : {false, true}) {
        ExifRecipe recipe;
        const std::vector<uint8_t> jpeg =
            imageio_fixture::WrapInJpeg(BuildExifTiff(recipe), app0);
        // The cast is needed because the vector is const while the constructor takes a mutable
        // pointer.
        XpMemoryFile file(const_cast<uint8_t*>(jpeg.data()), static_cast<int64_t>(jpeg.size()), false);
        XpImageIoJpeg reader;
        XpSharedPtr<XpTiffTagManager> tags = reader.GetTagManager(&file, 0);
        ASSERT_TRUE(tags);
        EXPECT_EQ(reader.GetLastStatus(), kXpImageOK);
        const size_t start = imageio_fixture::JpegTiffOffset(app0);
        // 12 is the start marker (2), the APP1 marker and length (4) and the Exif signature (6).
        // An APP0 segment in front adds 18 bytes, which gives 30.
        EXPECT_EQ(start, app0 ? 30u : 12u);
        // Positions count from the start of the whole file, not of the TIFF block: 12 + 8 = 20
        // without APP0, 30 + 8 = 38 with it.
        EXPECT_EQ(tags->GetIFD(0)->GetPosition(), start + 8);
        EXPECT_STREQ(tags->GetIFD(0)->GetAscii(306, false), "2020:01:02 03:04:05");
        ASSERT_NE(tags->GetMakerNoteIFD(), nullptr);
        // The maker note's IFD starts after its 12-byte header.
        const auto* list = static_cast<const XpTiffTagDataIFD*>(
            tags->GetExifIFD()->Find(kXpTagMakerNote, false));
        // The list keeps the offset as stored in the file, counted from the TIFF header, while
        // GetPosition() counts from the start of the JPEG. That is why start has to be added
        // besides the length of the maker note's header.
        EXPECT_EQ(tags->GetMakerNoteIFD()->GetPosition(), start + list->GetValues()[0] + 12);
    }
}

TEST_F(TiffTagManagerPlainTest, MakerNoteModes) {
    ExifRecipe recipe;
    recipe.makerNote = MakerNote::kForeign;
    const std::vector<uint8_t> foreign = BuildExifTiff(recipe);
    // JPEG and TIFF: a maker note without our header stays bytes.
    auto standard = ReadTree(foreign, kXpTagReadModeStandard);
    EXPECT_EQ(standard->GetMakerNoteIFD(), nullptr);
    const XpTiffTagDataBase* bytes = standard->GetExifIFD()->Find(kXpTagMakerNote, false);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes->GetType(), kXpTiffTypeUndefined);
    // Raw files: it is an IFD right at its data.
    auto raw = ReadTree(foreign, kXpTagReadModeRaw);
    ASSERT_NE(raw->GetMakerNoteIFD(), nullptr);
    EXPECT_EQ(raw->GetMakerNoteIFD()->GetLong(0x2002, false), 3u);
    // First-generation raw: always bytes, even behind our header.
    recipe.makerNote = MakerNote::kDsc;
    auto qmf = ReadTree(BuildExifTiff(recipe), kXpTagReadModeQmf);
    EXPECT_EQ(qmf->GetMakerNoteIFD(), nullptr);
    EXPECT_EQ(qmf->GetExifIFD()->Find(kXpTagMakerNote, false)->GetType(), kXpTiffTypeUndefined);

    // Raw mode drops a maker note that cannot be read; the JPEG mode keeps what it could read.
    std::vector<uint8_t> broken = foreign;
    const XpTiffTagIFD* exif = raw->GetExifIFD();
    ASSERT_NE(exif, nullptr);
    // Taken from the raw-mode tree, since the standard-mode read of the same bytes has no maker
    // note IFD to ask for its place.
    const uint64_t makerAt = raw->GetMakerNoteIFD()->GetPosition();
    broken[makerAt] = 0x40;  // 64 entries: the table runs past the end
    broken[makerAt + 1] = 0x00;
    auto dropped = ReadTree(broken, kXpTagReadModeRaw);
    EXPECT_EQ(dropped->GetMakerNoteIFD(), nullptr);
    // Only the maker note is lost; the read still yields a tree, and the status is the one sign
    // that something was dropped.
    EXPECT_EQ(dropped->GetReadStatus(), kXpImageErrFormat);
}

// A maker note that should be an IFD and does not read as one is left out,
// in every mode: never written back as an IFD of what little was read (it
// would pass for the camera's), nor as an empty entry. The rest of the Exif
// IFD stays, and the read status tells of the damage.
TEST_F(TiffTagManagerPlainTest, AMakerNoteThatCannotBeReadIsLeftOutOfWhatIsWritten) {
    // A maker note kind with a mode in which it reads as an IFD when intact. Foreign notes in
    // standard mode, and notes of either kind in Qmf mode, stay bytes and so have no table to
    // damage.
    struct Case {
        MakerNote kind;
        int mode;
    };
    for (const Case& c : {Case{MakerNote::kDsc, kXpTagReadModeStandard}, Case{MakerNote::kCam, kXpTagReadModeStandard},
                          Case{MakerNote::kForeign, kXpTagReadModeRaw}, Case{MakerNote::kDsc, kXpTagReadModeRaw}}) {
        SCOPED_TRACE(testing::Message() << "maker note " << int(c.kind) << " mode " << c.mode);
        ExifRecipe recipe;
        recipe.makerNote = c.kind;
        std::vector<uint8_t> file = BuildExifTiff(recipe);
        // Reading the intact file first proves that this pairing does give an IFD, so the null
        // found later comes from the damage. It also supplies the position of the entry count.
        const auto sound = ReadTree(file, c.mode);
        ASSERT_NE(sound->GetMakerNoteIFD(), nullptr);
        const uint64_t makerAt = sound->GetMakerNoteIFD()->GetPosition();
        // The position lies past the header where there is one, so the same two bytes are the
        // entry count for all kinds. At 12 bytes an entry, 64 entries need 768 bytes.
        file[makerAt] = 0x40;  // 64 entries: the table runs past the end
        file[makerAt + 1] = 0x00;

        auto tags = ReadTree(file, c.mode);
        EXPECT_EQ(tags->GetReadStatus(), kXpImageErrFormat);
        EXPECT_EQ(tags->GetMakerNoteIFD(), nullptr);
        EXPECT_EQ(tags->GetExifIFD()->Find(kXpTagMakerNote, false), nullptr);
        const std::vector<uint8_t> written = WriteTree(*tags);
        ASSERT_FALSE(written.empty());
        // Qmf mode keeps a maker note as bytes whatever it contains, so an entry of any sort in
        // the written file would show up here. A null therefore means that none was written.
        auto back = ReadTree(written, kXpTagReadModeQmf);
        // The damage belongs to the file that was read; the newly written one must be whole.
        EXPECT_EQ(back->GetReadStatus(), kXpImageOK);
        EXPECT_EQ(back->GetExifIFD()->Find(kXpTagMakerNote, false), nullptr);
        EXPECT_STREQ(back->GetExifIFD()->GetAscii(36867, false), "2019:12:31 23:59:58");
    }
}

// The preview entry of our maker note names the monitor image after the
// picture, outside a JPEG's tag block: read from that block, the maker note
// is whole without it and nothing reads as damaged.
TEST_F(TiffTagManagerPlainTest, APreviewOutsideTheTagBlockIsNoDamage) {
    ExifRecipe recipe;
    // Offset plus length is 0x80000F00, which no longer fits a signed 32-bit integer, so the range
    // check has to hold up for such sums too.
    recipe.previewOffset = 0x7FFFFF00;  // far past the block
    recipe.previewLength = 0x1000;
    recipe.makerDateCopy = "2020:01:02 03:04:05";
    auto tags = ReadTree(BuildExifTiff(recipe), kXpTagReadModeStandard);
    EXPECT_EQ(tags->GetReadStatus(), kXpImageOK);
    const XpTiffTagIFD* maker = tags->GetMakerNoteIFD();
    ASSERT_NE(maker, nullptr);
    // The entry is left out instead of being kept with an offset that leads nowhere. Other values
    // that run past the end do set the error status, as the "count beyond the file" case shows, so
    // this tag is an exception.
    EXPECT_FALSE(maker->Has(kXpMakerTagPreview, false));
    EXPECT_EQ(maker->GetLong(0x2002, false), 3u) << "the entries after the preview are read";
    EXPECT_TRUE(maker->Has(kXpMakerTagDateBlock, false));
}

// A raw-like structure: IFD0 -> 50740 (BYTE x 4) -> private IFD -> 0x7241 -> relative IFD whose
// values and 0xD001 offsets count from its own place -> two raw image IFDs.
std::vector<uint8_t> RawStructure() {
    std::vector<uint8_t> b;
    ByteWriter w(b, false);
    w.PutBytes(0, "II", 2);
    w.Put16(2, 42);
    w.Put32(4, 8);
    TiffIfdWriter ifd0;
    ifd0.AddLongs(256, {100});
    // Four bytes fit into the entry itself. Taken together as a little-endian number they give 40,
    // the place of the private IFD.
    ifd0.AddBytes(50740, vexo_quenor::fixture::kTypeByte, {40, 0, 0, 0});
    ifd0.WriteAt(b, 8, 0);
    TiffIfdWriter priv;
    priv.AddLongs(0x7241, {100});
    priv.WriteAt(b, 40, 0);
    // The relative IFD at 100: a text at its place + 40, the raw IFD offsets at its place + 50.
    w.Put16(100, 2);
    w.Put16(102, 0x0110);
    w.Put16(104, 2);
    w.Put32(106, 8);
    w.Put32(110, 40);
    // Two LONGs take 8 bytes and do not fit into the entry, so it holds the array's offset
    // instead: 100 + 50 = 150.
    w.Put16(114, 0xD001);
    w.Put16(116, 4);
    w.Put32(118, 2);
    w.Put32(122, 50);
    w.Put32(126, 0);
    w.PutBytes(140, "RAWDATA", 8);
    // The array's values count from the relative IFD as well: 100 + 100 = 200 and 100 + 140 = 240.
    w.Put32(150, 100);  // raw IFD at 200
    w.Put32(154, 140);  // raw IFD at 240
    // Raw IFD 0 at 200 with a relative text at 200 + 32.
    w.Put16(200, 2);
    w.Put16(202, 0x0110);
    w.Put16(204, 2);
    w.Put32(206, 6);
    // Each raw IFD has its own base: 32 counts from 200, not from the parent's 100, so the text is
    // at 232 and its 6 bytes end before the next IFD at 240.
    w.Put32(210, 32);
    w.Put16(214, 0x0201);
    w.Put16(216, 4);
    w.Put32(218, 1);
    // 5000 lies far beyond the 260 bytes, yet the structure reads without an error: the tag is
    // taken as a plain number and is not followed.
    w.Put32(222, 5000);
    w.Put32(226, 0);
    w.PutBytes(232, "FIRST", 6);
    TiffIfdWriter raw1;
    raw1.AddLongs(0x0201, {6000});
    raw1.WriteAt(b, 240, 0);
    b.resize(260, 0);
    return b;
}

TEST_F(TiffTagManagerPlainTest, RelativeIfdsOfRawFilesReadAndWriteBack) {
    auto tags = ReadTree(RawStructure(), kXpTagReadModeRaw);
    // An OK status means that every offset was resolved against the right base.
    EXPECT_EQ(tags->GetReadStatus(), kXpImageOK);
    ASSERT_NE(tags->GetDNGPrivateIFD(), nullptr);
    const XpTiffTagIFD* relative = tags->GetDNGPrivateSubIFD();
    ASSERT_NE(relative, nullptr);
    EXPECT_TRUE(relative->IsRelative());
    EXPECT_STREQ(relative->GetAscii(0x0110, false), "RAWDATA");
    ASSERT_NE(tags->GetDNGPrivateRawIFD(1), nullptr);
    // An index past the last raw IFD gives null.
    EXPECT_EQ(tags->GetDNGPrivateRawIFD(2), nullptr);
    EXPECT_EQ(tags->GetDNGPrivateRawIFD(0)->GetPosition(), 200u);
    EXPECT_STREQ(tags->GetDNGPrivateRawIFD(0)->GetAscii(0x0110, false), "FIRST");
    EXPECT_EQ(tags->GetDNGPrivateRawIFD(0)->GetLong(0x0201, false), 5000u);
    EXPECT_EQ(tags->GetDNGPrivateRawIFD(1)->GetLong(0x0201, false), 6000u);

    // Outside raw mode the BYTE entry is data, not a pointer.
    EXPECT_EQ(ReadTree(RawStructure(), kXpTagReadModeStandard)->GetDNGPrivateIFD(), nullptr);

    const std::string original = Describe(*tags);
    for (int order : {0, 1}) {
        tags->SetByteOrder(order);
        // The texts and raw IFDs are found again only if the writer stores offsets that count from
        // each relative IFD's own place in the new file.
        auto again = ReadTree(WriteTree(*tags), kXpTagReadModeRaw);
        EXPECT_EQ(again->GetReadStatus(), kXpImageOK);
        EXPECT_EQ(Describe(*again), original);
    }
}

TEST_F(TiffTagManagerPlainTest, WrittenLayout) {
    XpTiffTagManager tags;
    // A new manager has no root; Reset() creates it. GetRoot() below depends on this call.
    ASSERT_TRUE(tags.Reset());
    // IFDs and tags are made with new and handed over through SetTag and AddIFD. The test keeps
    // plain pointers and deletes none of them.
    auto* ifd0 = new XpTiffTagIFD();
    ifd0->AddLong(256, 0x01020304);      // 4 bytes: in the entry
    ifd0->AddAscii(272, "ABCD");         // 5 bytes: 6 in the value area
    auto* subs = new XpTiffTagDataIFD(330);
    subs->AddIFD(new XpTiffTagIFD());
    subs->AddIFD(new XpTiffTagIFD());
    ifd0->SetTag(subs);
    auto* exif = new XpTiffTagDataIFD(34665);
    auto* exifIfd = new XpTiffTagIFD();
    auto* makerList = new XpTiffTagDataIFD(37500);
    auto* maker = new XpTiffTagIFD();
    maker->SetMakerNote(true);
    maker->AddLong(0x2002, 4);
    makerList->AddIFD(maker);
    exifIfd->SetTag(makerList);
    exif->AddIFD(exifIfd);
    ifd0->SetTag(exif);
    tags.GetRoot()->AddIFD(ifd0);

    const std::vector<uint8_t> b = WriteTree(tags);
    ASSERT_FALSE(b.empty());
    // Both helpers decode little-endian, which is what a manager writes when no byte order was
    // set.
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(b[at] | (b[at + 1] << 8)); };
    auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
    EXPECT_EQ(u32(4), 8u);
    ASSERT_EQ(u16(8), 4u);  // 256, 272, 330, 34665 in order
    // IFD0 is at 8 and its entry count takes two bytes. Entry k is at 10 + 12 * k, with its type
    // at +2, its count at +4 and its value or offset at +8.
    const size_t e = 10;
    EXPECT_EQ(u16(e), 256u);
    EXPECT_EQ(u32(e + 8), 0x01020304u);
    // The value area follows IFD0's header position, count, four entries and next link: 8 + 2 + 48
    // + 4 = 62.
    const size_t values = 8 + 2 + 12 * 4 + 4;
    EXPECT_EQ(u16(e + 12), 272u);
    EXPECT_EQ(u32(e + 12 + 8), values);
    // The text has 5 bytes with its terminator; one padding byte keeps the next value even, so the
    // sub-image offsets start at 68.
    EXPECT_EQ(std::memcmp(b.data() + values, "ABCD\0", 5), 0);
    // Two sub-images: an array of two offsets after the 6 text bytes.
    EXPECT_EQ(u16(e + 24), 330u);
    EXPECT_EQ(u16(e + 24 + 2), 4u);
    EXPECT_EQ(u32(e + 24 + 4), 2u);
    EXPECT_EQ(u32(e + 24 + 8), values + 6);
    const uint32_t firstSub = u32(values + 6);
    // The array of two 4-byte offsets takes 68 to 75, so the first sub-image is at 76.
    EXPECT_EQ(firstSub, values + 6 + 8);
    // An empty IFD is 6 bytes, a count of zero and a next link, which puts the second one at 82
    // and the Exif IFD at 88.
    EXPECT_EQ(u32(values + 10), firstSub + 6);
    // One Exif IFD: its offset sits in the entry; it follows the two empty sub-images.
    EXPECT_EQ(u32(e + 36 + 8), firstSub + 12);
    const uint32_t exifAt = u32(e + 36 + 8);
    ASSERT_EQ(u16(exifAt), 1u);
    // The maker note is UNDEFINED data whose count is its size with the header.
    EXPECT_EQ(u16(exifAt + 2), 37500u);
    EXPECT_EQ(u16(exifAt + 4), 7u);
    // 12 bytes of header plus an IFD with one entry: 2 + 12 + 4 = 18. The count must cover both,
    // as a reader that treats the note as bytes copies just that many.
    EXPECT_EQ(u32(exifAt + 6), 12u + 18u);
    const uint32_t makerAt = u32(exifAt + 10);
    EXPECT_EQ(std::memcmp(b.data() + makerAt, "VEXO DSC \0\0\0", 12), 0);
    EXPECT_EQ(u16(makerAt + 12), 1u);
    // The maker note comes last and nothing trails it.
    EXPECT_EQ(b.size(), makerAt + 30u);
    // Every IFD and value starts at an even offset.
    EXPECT_EQ(firstSub % 2, 0u);
    EXPECT_EQ(makerAt % 2, 0u);
}

// Without Reset() there is no root. Write() returns 0 and leaves the output empty, while Clone()
// and the lookups give null or zero.
TEST_F(TiffTagManagerPlainTest, NothingIsWrittenWithoutARoot) {
    XpTiffTagManager tags;
    XpMemoryFile out;
    EXPECT_EQ(tags.Write(&out), 0);
    EXPECT_EQ(out.GetSize(), 0);
    EXPECT_EQ(tags.Clone(), nullptr);
    EXPECT_EQ(tags.GetIFDCount(), 0u);
    EXPECT_EQ(tags.FindTag(274, true), nullptr);
}

TEST_F(TiffTagManagerPlainTest, BadHeadersFail) {
    std::vector<uint8_t> good = BuildExifTiff(ExifRecipe());
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    // One byte short of the 8-byte header.
    cases.push_back({"too short", std::vector<uint8_t>(good.begin(), good.begin() + 7)});
    auto order = good;
    order[1] = 'M';
    cases.push_back({"mixed order mark", order});
    auto magic = good;
    magic[2] = 43;
    cases.push_back({"not 42", magic});
    auto beyond = good;
    // Only the two low bytes change, so the offset of IFD0 goes from 8 to 65535.
    beyond[4] = 0xFF;
    beyond[5] = 0xFF;
    cases.push_back({"IFD0 beyond the end", beyond});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as true, so the false expected below has to come from the reader.
        bool ok = true;
        auto tags = ReadTree(c.bytes, kXpTagReadModeStandard, 0, &ok);
        EXPECT_FALSE(ok);
        // A bad header leaves no root at all, unlike damage behind a good header, which keeps a
        // partial tree.
        EXPECT_EQ(tags->GetRoot(), nullptr);
    }
}

// Damaged chains end quickly with the damage reported and what could be read kept.
TEST_F(TiffTagManagerPlainTest, DamagedChainsEndWithAnError) {
    ExifRecipe recipe;
    recipe.makerNote = MakerNote::kNone;
    const std::vector<uint8_t> good = BuildExifTiff(recipe);
    auto tags = ReadTree(good, kXpTagReadModeStandard);
    // The places to damage come from reading the intact file, so the cases do not depend on how
    // the fixture lays it out.
    const uint64_t ifd1 = tags->GetIFD(1)->GetPosition();
    const uint64_t exif = tags->GetExifIFD()->GetPosition();
    auto u16 = [&](const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); };
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    // The next link comes after the two count bytes and 12 bytes for each entry. Changing it
    // redirects the chain without touching IFD1's own tags.
    const size_t ifd1Next = ifd1 + 2 + 12 * u16(good, ifd1);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // The number of main IFDs expected to remain. An IFD that is refused is not counted; those
        // read before it are.
        size_t ifds;
    };
    std::vector<Case> cases;
    auto loop = good;
    put32(loop, ifd1Next, 8);  // IFD1 -> IFD0
    cases.push_back({"chain loop", loop, 2});
    auto self = good;
    put32(self, ifd1Next, static_cast<uint32_t>(ifd1));
    cases.push_back({"IFD1 names itself", self, 2});
    auto overlap = good;
    put32(overlap, ifd1Next, static_cast<uint32_t>(ifd1 + 2));  // IFD2 inside IFD1's table
    cases.push_back({"overlapping IFD", overlap, 2});
    auto subLoop = good;
    // The Exif IFD's interop pointer names IFD0.
    for (size_t i = 0; i < static_cast<size_t>(u16(good, exif)); ++i) {
        const size_t e = exif + 2 + 12 * i;
        if (u16(good, e) == 40965) put32(subLoop, e + 8, 8);
    }
    cases.push_back({"sub-IFD back to IFD0", subLoop, 2});
    // Leaves IFD1 its count and 6 bytes of its first 12-byte entry, so not a single entry is
    // complete.
    auto truncated = std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(ifd1 + 8));
    // IFD1 keeps no tag, so it is no IFD at all.
    cases.push_back({"truncated IFD1", truncated, 1});
    auto badType = good;
    // Skips IFD1's count (2), its first entry (12) and the second entry's tag number (2) to reach
    // the low byte of the type.
    badType[ifd1 + 2 + 12 + 2] = 99;  // IFD1's second entry
    cases.push_back({"entry of unknown type", badType, 2});
    auto hugeCount = good;
    // The count field follows the IFD's own count (2) and the entry's tag and type (4). With a
    // 4-byte type the size would be 2^32, which wraps to 0 in 32-bit arithmetic and would then
    // pass a range check.
    put32(hugeCount, 8 + 2 + 4, 0x40000000);  // IFD0's first entry
    // Zero, because the very first entry is bad: IFD0 ends up without a tag, and the chain is not
    // followed to IFD1 either.
    cases.push_back({"count beyond the file", hugeCount, 0});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // CPU time of this thread rather than elapsed time, so a busy machine cannot fail the
        // test. The limit catches a walk that grows out of hand; one that never ends would hang
        // here instead.
        const double begin = tavrin::fixture::ThreadCpuSeconds();
        bool ok = false;
        auto damaged = ReadTree(c.bytes, kXpTagReadModeStandard, 0, &ok);
        EXPECT_LT(tavrin::fixture::ThreadCpuSeconds() - begin, 1.0);
        // Damage behind a valid header still counts as a successful read, so callers have to look
        // at the status as well.
        EXPECT_TRUE(ok);
        EXPECT_EQ(damaged->GetReadStatus(), kXpImageErrFormat);
        EXPECT_EQ(damaged->GetIFDCount(), c.ifds);
    }
    // The unknown type keeps IFD1's first tag.
    EXPECT_EQ(ReadTree(cases[5].bytes, 0)->GetIFD(1)->GetShort(259, false), 6);
    // The entry of unknown type is not stored, not even as an empty tag.
    EXPECT_EQ(ReadTree(cases[5].bytes, 0)->GetIFD(1)->GetCount(), 1u);
}

TEST_F(TiffTagManagerPlainTest, ValuesNamingTheSameBytesCannotMultiplyTheFile) {
    // 300 entries that all name the same 4000 bytes: 1.2 MB of values from an 8 KB file.
    std::vector<uint8_t> b;
    ByteWriter w(b, false);
    w.PutBytes(0, "II", 2);
    w.Put16(2, 42);
    w.Put32(4, 8);
    w.Put16(8, 300);
    for (uint32_t i = 0; i < 300; ++i) {
        const size_t e = 10 + 12 * i;
        w.Put16(e, static_cast<uint16_t>(1000 + i));
        w.Put16(e + 2, vexo_quenor::fixture::kTypeUndefined);
        w.Put32(e + 4, 4000);
        // Taken alone, each entry is valid: 4000 + 4000 = 8000, exactly the end of the file. Only
        // the sum over all entries is out of proportion, so a check of single entries would let
        // them pass.
        w.Put32(e + 8, 4000);
    }
    b.resize(8000, 0x5A);
    bool ok = false;
    auto tags = ReadTree(b, kXpTagReadModeStandard, 0, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(tags->GetReadStatus(), kXpImageErrFormat);
    ASSERT_EQ(tags->GetIFDCount(), 1u);
    // The exact limit is left open. At least 4 entries must be kept, 16000 bytes or twice the
    // file, so that a modest sharing of bytes is accepted; at most 39, or 156000 bytes, may be.
    EXPECT_GT(tags->GetIFD(0)->GetCount(), 3u);
    EXPECT_LT(tags->GetIFD(0)->GetCount(), 40u);
}

TEST_F(TiffTagManagerPlainTest, NestingIsBounded) {
    // Forty Exif IFDs, each pointing at the next.
    std::vector<uint8_t> b;
    ByteWriter w(b, false);
    w.PutBytes(0, "II", 2);
    w.Put16(2, 42);
    w.Put32(4, 8);
    const int levels = 40;
    for (int i = 0; i < levels; ++i) {
        TiffIfdWriter ifd;
        ifd.AddShorts(1, {static_cast<uint16_t>(i)});
        // Two entries make an IFD of 2 + 24 + 4 = 30 bytes, so a step of 32 keeps them apart.
        // Level i is at 8 + 32 * i and names the one after it.
        ifd.AddLongs(34665, {static_cast<uint32_t>(8 + 32 * (i + 1))});
        ifd.WriteAt(b, 8 + 32 * static_cast<size_t>(i), 0);
    }
    // Adds zeros where the last level points, at 8 + 32 * 40 = 1288, so no link in the chain leads
    // out of the file.
    b.resize(8 + 32 * (levels + 1), 0);
    bool ok = false;
    auto tags = ReadTree(b, kXpTagReadModeStandard, 0, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(tags->GetReadStatus(), kXpImageErrFormat);
    int depth = 0;
    for (const XpTiffTagIFD* ifd = tags->GetIFD(0); ifd; ++depth) {
        const auto* list = static_cast<const XpTiffTagDataIFD*>(ifd->Find(34665, false));
        // Where the reader stopped descending there is no list of read IFDs, and the walk ends.
        ifd = list && list->IsSubIfdList() ? list->GetIFD(0) : nullptr;
    }
    // IFD0 and 16 levels below it. The other 23 are not read, and the status reports this as
    // damage.
    EXPECT_EQ(depth, 17);
}

TEST_F(TiffTagManagerPlainTest, Accessors) {
    XpTiffTagManager tags;
    tags.Reset();
    auto* ifd0 = new XpTiffTagIFD();
    ifd0->AddAscii(306, "2020:01:02 03:04:05");
    auto* subList = new XpTiffTagDataIFD(330);
    auto* sub = new XpTiffTagIFD();
    sub->AddShort(0x7000, 3);
    sub->AddShort(259, 7);
    subList->AddIFD(sub);
    ifd0->SetTag(subList);
    auto* exifList = new XpTiffTagDataIFD(34665);
    auto* exif = new XpTiffTagIFD();
    exif->AddShort(40961, 0xFFFF);
    auto* makerList = new XpTiffTagDataIFD(37500);
    auto* maker = new XpTiffTagIFD();
    // The pointer stays usable after SetTag: the test changes a value through it further down, and
    // the manager sees the change.
    auto* t1003 = new XpTiffTagDataLong(0x1003, 2);
    t1003->GetValues()[0] = 4000;
    t1003->GetValues()[1] = 3000;
    maker->SetTag(t1003);
    uint8_t block[72] = {};
    // The date copy starts at byte 6 of the block; 20 bytes are its 19 characters and the
    // terminator.
    std::memcpy(block + 6, "2020:01:02 03:04:05", 20);
    maker->AddUndefined(0x3000, block, 72);
    makerList->AddIFD(maker);
    exif->SetTag(makerList);
    exifList->AddIFD(exif);
    ifd0->SetTag(exifList);
    tags.GetRoot()->AddIFD(ifd0);

    EXPECT_EQ(tags.GetRawFileKind(), 3);
    // Adding a tag that is already there replaces it. The kind depends on this value too: with 259
    // at 7 the result was 3, with 1 it is 0 although 0x7000 has not changed.
    sub->AddShort(259, 1);
    EXPECT_EQ(tags.GetRawFileKind(), 0);
    EXPECT_TRUE(tags.IsColorSpaceUncalibrated());
    EXPECT_TRUE(tags.HasMakerTag1003());
    ASSERT_NE(tags.GetMakerTag1003(), nullptr);
    EXPECT_EQ(tags.GetMakerTag1003()[1], 3000u);
    bool current = false;
    // The return value says whether the two dates could be compared, and the argument whether they
    // agree. The maker note's copy is checked against tag 306 of IFD0.
    EXPECT_TRUE(tags.IsMakerNoteDateCurrent(&current));
    EXPECT_TRUE(current);
    ifd0->AddAscii(306, "2020:01:02 03:04:06");
    // One second of difference still allows a comparison, so the result is true while current
    // turns false.
    EXPECT_TRUE(tags.IsMakerNoteDateCurrent(&current));
    EXPECT_FALSE(current);
    t1003->GetValues()[0] = 0;
    // The tag is still present; a zero in its first value is enough to make it count as missing.
    EXPECT_FALSE(tags.HasMakerTag1003());
    exif->AddShort(40961, 1);
    EXPECT_FALSE(tags.IsColorSpaceUncalibrated());

    std::unique_ptr<XpTiffTagManager> copy(tags.Clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Describe(*copy), Describe(tags));
    // Clone() copies the IFDs themselves and does not share them, so the copy still holds its IFD
    // after the original is reset below.
    EXPECT_NE(copy->GetIFD(0), tags.GetIFD(0));
    EXPECT_TRUE(tags.Reset());
    EXPECT_EQ(tags.GetIFDCount(), 0u);
    // After a reset there is no date on either side, so the comparison itself fails.
    EXPECT_FALSE(tags.IsMakerNoteDateCurrent(&current));
    EXPECT_EQ(copy->GetIFDCount(), 1u);
}

TEST_F(TiffTagManagerPlainTest, ExposureFromShutterSpeedSteps) {
    struct Case {
        int32_t numerator, denominator;
        bool ok;
        uint32_t n, d;
    };
    // The value counts in powers of two and the result is a nominal time: 7 means 1/128 and gives
    // 1/125. Halves round away from zero, so 13/2 acts as 7, and -11/2 gives 30 where -5 gives 15.
    // Steps 13 and -7 are outside the accepted range, and a zero denominator is refused.
    const Case cases[] = {
        {7, 1, true, 1, 125},      {6, 1, true, 1, 60},   {13, 2, true, 1, 125},
        {-11, 2, true, 30, 1},     {-5, 1, true, 15, 1},  {12, 1, true, 1, 4000}, {13, 1, false, 0, 0},
        {-7, 1, false, 0, 0},      {1, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.numerator);
        XpTiffTagManager tags;
        tags.Reset();
        auto* ifd0 = new XpTiffTagIFD();
        auto* list = new XpTiffTagDataIFD(34665);
        auto* exif = new XpTiffTagIFD();
        auto* speed = new XpTiffTagDataSRational(37377, 1);
        speed->GetValues()[0] = {c.numerator, c.denominator};
        exif->SetTag(speed);
        list->AddIFD(exif);
        ifd0->SetTag(list);
        tags.GetRoot()->AddIFD(ifd0);
        uint32_t n = 0, d = 0;
        EXPECT_EQ(tags.GetExposureTime(&n, &d), c.ok);
        if (c.ok) {
            EXPECT_EQ(n, c.n);
            EXPECT_EQ(d, c.d);
        }
        // The exposure time itself wins.
        exif->AddRational(33434, 1, 3);
        EXPECT_TRUE(tags.GetExposureTime(&n, &d));
        EXPECT_EQ(d, 3u);
    }
}

TEST_F(TiffTagManagerPlainTest, Formatters) {
    struct Case {
        int64_t n, d;
        const char* text;
    };
    // Times below one second print as a reciprocal, with a decimal only if it is not whole: 5/2
    // gives 1/2.5, 1250/10 gives 1/125. A zero on either side gives an empty text, and the sign is
    // dropped. The rounding matches single precision: 21/20 is 1.04999995 as a float and prints
    // 1.0, whereas as a double it lies just above 1.05 and would print 1.1.
    const Case cases[] = {
        {10, 1250, "1/125"}, {1, 1, "1.0"},   {2, 5, "1/2.5"}, {1, 2, "1/2"},   {30, 1, "30.0"},
        {0, 5, ""},          {5, 0, ""},      {-1, 4, "1/4"},  {20, 21, "1/1.0"}, {10, 11, "1/1.1"}, {10, 29, "1/2.9"},
        {100, 295, "1/3.0"}, {3, 2, "1.5"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(XpTiffTagManager::FormatExposureTime(c.n, c.d), c.text) << c.n << "/" << c.d;
    }
    // Each hex digit stands for one decimal digit and the first byte for the hundreds: 12 * 100 +
    // 34.
    EXPECT_EQ(XpTiffTagManager::DecodeBcdNumber(0x12, 0x34), 1234);
    EXPECT_EQ(XpTiffTagManager::DecodeBcdNumber(0x02, 0x05), 205);
    EXPECT_EQ(XpTiffTagManager::DecodeBcdNumber(0x00, 0x99), 99);
    EXPECT_STREQ(XpTiffTagManager::FormatNibblePair(0x35), "3.5");
    // The high nibble is the part before the point and may exceed 9: 0xF gives 15.
    EXPECT_STREQ(XpTiffTagManager::FormatNibblePair(0xF0), "15.0");

    double value = 0;
    ASSERT_TRUE(XpDateTime::FromFields(2024, 2, 29, 7, 8, 9, &value));
    XpDateTime date;
    ASSERT_TRUE(date.ParseDateTime("2024:02:29 07:08:09", "%d:%d:%d %d:%d:%d"));
    EXPECT_STREQ(XpTiffTagManager::FormatExifDate(date), "2024:02:29 07:08:09");
}

TEST_F(TiffTagManagerPlainTest, FormatExifDateNowFollowsTheClock) {
    struct tm fields = {};
    // tm_year counts from 1900 and tm_mon from 0, so month 10 is November, the 11 in the expected
    // text.
    fields.tm_year = 2031 - 1900;
    fields.tm_mon = 10;
    fields.tm_mday = 5;
    fields.tm_hour = 22;
    fields.tm_min = 1;
    fields.tm_sec = 2;
    // Lets mktime work out whether daylight saving time applies; a fixed value could shift the
    // hour in some time zones.
    fields.tm_isdst = -1;
    // Static, because the lambda below has to convert to a plain function pointer and so cannot
    // capture a local variable.
    static time_t pinned;
    pinned = mktime(&fields);
    XpDateTime::ClockFunction previous = XpDateTime::SetClock([] { return pinned; });
    const XpStringT<char> text = XpTiffTagManager::FormatExifDateNow();
    // The clock is shared state. It is put back before the check, so later tests get the previous
    // one whatever the outcome.
    XpDateTime::SetClock(previous);
    EXPECT_STREQ(text, "2031:11:05 22:01:02");
}

}  // namespace
