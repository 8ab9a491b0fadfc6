// In-place edits of orientation, dates, preview pointer and rating: the values written, the
// bytes touched (every other byte stays), and the refusals that leave a file byte-identical.

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <set>

#include "imageio/XpImageStatus.h"
#include "imageio/tags/XpTiffTagManager.h"
#include "tests/imageio/XpTiffTagTreeSupport.h"
#include "tests/support/ExifFixture.h"

namespace {

using imageio_fixture::BuildExifTiff;
using imageio_fixture::ExifRecipe;
using imageio_fixture::MakerNote;

// An owned memory stream holding a copy of the bytes.
class Stream {
public:
    explicit Stream(const std::vector<uint8_t>& bytes) {
        file_.Write(bytes.data(), bytes.size(), nullptr);
        // Puts the stream back at its start, so an edit does not begin wherever the write left it.
        file_.Seek(0, 0);
    }
    XpMemoryFile* operator->() { return &file_; }
    XpMemoryFile* get() { return &file_; }
    // Returns a copy, so a snapshot taken before a further edit keeps its bytes.
    std::vector<uint8_t> Bytes() const {
        const auto* d = static_cast<const uint8_t*>(file_.GetData());
        return std::vector<uint8_t>(d, d + file_.GetSize());
    }

private:
    XpMemoryFile file_;
};

// Collects the positions at which two images differ. A difference in size is recorded as a
// failure, and the common part is still compared so that the report stays useful.
std::set<size_t> Changed(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::set<size_t> at;
    EXPECT_EQ(a.size(), b.size());
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] != b[i]) at.insert(i);
    }
    return at;
}

// The positions from, from + 1, up to from + count - 1. Tests build the set of bytes an edit may
// touch from these.
std::set<size_t> Range(size_t from, size_t count) {
    std::set<size_t> r;
    for (size_t i = 0; i < count; ++i) r.insert(from + i);
    return r;
}

// Reads an unsigned number of size bytes in the given byte order. The bytes 12 34 (hex) give
// 0x1234 when big is true and 0x3412 otherwise. There is no bounds check, so at + size must lie
// within the data.
uint32_t Get(const std::vector<uint8_t>& b, size_t at, int size, bool big) {
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) {
        v = big ? (v << 8) | b[at + i] : v | (uint32_t{b[at + i]} << (8 * i));
    }
    return v;
}

// Position of the entry for tag in the IFD at ifd.
size_t EntryAt(const std::vector<uint8_t>& b, bool big, size_t ifd, uint16_t tag) {
    const uint32_t n = Get(b, ifd, 2, big);
    for (uint32_t i = 0; i < n; ++i) {
        // An IFD starts with a 2-byte count, followed by entries of 12 bytes. In an IFD at 8 the
        // second entry is at 8 + 2 + 12 = 22.
        const size_t e = ifd + 2 + 12 * i;
        if (Get(b, e, 2, big) == tag) return e;
    }
    // The failure does not stop the test, so the caller goes on with position 0 and later
    // mismatches are likely to follow from this one.
    ADD_FAILURE() << "no entry " << tag;
    return 0;
}

// The text must have the EXIF form "YYYY:MM:DD HH:MM:SS". A parse error is recorded as a failure,
// but the date object is returned all the same.
XpDateTime Date(const char* text) {
    XpDateTime d;
    EXPECT_TRUE(d.ParseDateTime(text, "%d:%d:%d %d:%d:%d"));
    return d;
}

// The parameter is the byte order, true for big-endian, so each test runs once per order.
// Positions and values must therefore be read with Big() and not with a fixed order.
class TiffTagInFileTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { std::setlocale(LC_ALL, "C"); }
    bool Big() const { return GetParam(); }
    // Only the byte order is set; everything else keeps the defaults of the recipe, and tests
    // change just the fields they are about.
    ExifRecipe Recipe() const {
        ExifRecipe s;
        s.bigEndian = Big();
        return s;
    }
};

// Positive turns go anticlockwise by 90 degrees, and the unmirrored values follow the cycle 1, 8,
// 3, 6, 1. Turns count modulo four, so -1 acts like 3 and 5 like 1.
TEST_P(TiffTagInFileTest, TurningComposesWithTheStoredOrientation) {
    struct Case {
        int stored;
        long turns;
        bool absolute;
        int expected;
    };
    // Worked rows: {1, 3} steps 1 to 8 to 3 to 6, and {6, 5} is one turn on from 6, which is 1.
    // {6, 1, true} ignores the stored 6 and turns from 1, giving 8. {0x100, 0} shows that zero
    // turns still replace an unknown value by 1.
    const Case cases[] = {
        {6, 1, false, 1}, {1, 3, false, 6}, {1, 1, false, 8}, {8, 1, false, 3}, {3, 2, false, 1},
        {1, -1, false, 6}, {6, 5, false, 1},
        // Mirrored values stay mirrored: 2 -> 5 -> 4 -> 7 -> 2 anticlockwise.
        {2, 1, false, 5}, {5, 1, false, 4}, {4, 1, false, 7}, {7, 1, false, 2}, {2, 3, false, 7},
        // Unknown values count as 1; absolute starts from 1.
        {9, 1, false, 8}, {0x100, 0, false, 1}, {6, 1, true, 8}, {2, 2, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored << " + " << c.turns);
        ExifRecipe recipe = Recipe();
        recipe.orientation = c.stored;
        recipe.ifd1Orientation = c.stored == 2 ? 1 : c.stored;
        const std::vector<uint8_t> before = BuildExifTiff(recipe);
        Stream file(before);
        ASSERT_EQ(XpTiffTagManager::SetOrientationInFile(file.get(), 0, c.turns, c.absolute),
                  kXpImageOK);
        const std::vector<uint8_t> after = file.Bytes();
        auto tags = imageio_test::ReadTree(after, kXpTagReadModeStandard);
        EXPECT_EQ(tags->GetIFD(0)->GetShort(274, false), c.expected);
        // Only the two value fields changed.
        const size_t e0 = EntryAt(before, Big(), 8, 274) + 8;
        // IFD0 sits at 8, right behind the TIFF header, while IFD1's place comes from the tree.
        // Adding 8 to an entry skips its tag, type and count and lands on the value field, where a
        // SHORT fills the first 2 bytes.
        const size_t e1 = EntryAt(before, Big(), tags->GetIFD(1)->GetPosition(), 274) + 8;
        std::set<size_t> allowed = Range(e0, 2);
        allowed.merge(Range(e1, 2));
        for (size_t at : Changed(before, after)) EXPECT_TRUE(allowed.count(at)) << at;
    }
}

// Each IFD is turned from the value it holds itself, so one call takes IFD0 from 6 to 1 and IFD1
// from 1 to 8. Copying IFD0's result into IFD1 would fail here.
TEST_P(TiffTagInFileTest, IfdOneTurnsFromItsOwnValue) {
    ExifRecipe recipe = Recipe();
    recipe.orientation = 6;
    recipe.ifd1Orientation = 1;
    Stream file(BuildExifTiff(recipe));
    ASSERT_EQ(XpTiffTagManager::SetOrientationInFile(file.get(), 0, 1, false), kXpImageOK);
    auto tags = imageio_test::ReadTree(file.Bytes(), kXpTagReadModeStandard);
    EXPECT_EQ(tags->GetIFD(0)->GetShort(274, false), 1);
    EXPECT_EQ(tags->GetIFD(1)->GetShort(274, false), 8);

    // IFD1 without an orientation entry: IFD0 alone is turned.
    recipe.ifd1Orientation = 0;
    Stream alone(BuildExifTiff(recipe));
    // Three turns from 6 go through 1 and 8 to 3. The missing entry in IFD1 is not an error.
    EXPECT_EQ(XpTiffTagManager::SetOrientationInFile(alone.get(), 0, 3, false), kXpImageOK);
    EXPECT_EQ(imageio_test::ReadTree(alone.Bytes(), 0)->GetIFD(0)->GetShort(274, false), 3);
}

// Each case removes or spoils one thing the edit needs, then checks both the status and that not a
// single byte changed. An edit therefore has to finish its checks before its first write.
TEST_P(TiffTagInFileTest, RefusalsLeaveTheFileByteIdentical) {
    struct Case {
        const char* name;
        ExifRecipe recipe;
        // A plain function pointer, so the lambdas in the table cannot capture and have to build
        // their arguments themselves.
        int32_t (*edit)(XpAbstractFile*);
        int32_t status;
    };
    // Applies one change to the default recipe, so a case differs from a file that can be edited
    // only in what its lambda sets.
    auto recipe = [&](auto change) {
        ExifRecipe s = Recipe();
        change(s);
        return s;
    };
    std::vector<Case> cases = {
        {"no orientation in IFD0", recipe([](ExifRecipe& s) { s.orientation = 0; }),
         [](XpAbstractFile* f) { return XpTiffTagManager::SetOrientationInFile(f, 0, 1, false); },
         kXpImageErrMissing},
        {"DateTime of 19 bytes", recipe([](ExifRecipe& s) { s.dateTimeCount = 19; }),
         [](XpAbstractFile* f) {
             // The new text takes 19 characters and a NUL, 20 bytes in all, so an entry with a
             // count of 19 is treated as if it were missing.
             return XpTiffTagManager::SetDateTimeInFile(f, 0, Date("2021:01:01 00:00:00"), false);
         },
         kXpImageErrMissing},
        {"no DateTime", recipe([](ExifRecipe& s) { s.dateTime.clear(); }),
         [](XpAbstractFile* f) {
             return XpTiffTagManager::SetDateTimeInFile(f, 0, Date("2021:01:01 00:00:00"), false);
         },
         kXpImageErrMissing},
        {"invalid date", recipe([](ExifRecipe&) {}),
         [](XpAbstractFile* f) {
             // The entry is there, but a default-constructed date is not a valid one, hence out of
             // range rather than missing.
             return XpTiffTagManager::SetDateTimeInFile(f, 0, XpDateTime(), false);
         },
         kXpImageErrOutOfRange},
        {"no Exif IFD", recipe([](ExifRecipe& s) { s.exif = false; }),
         [](XpAbstractFile* f) {
             return XpTiffTagManager::SetDateTimeOriginalInFile(f, 0, Date("2021:01:01 00:00:00"));
         },
         kXpImageErrMissing},
        {"no DateTimeOriginal", recipe([](ExifRecipe& s) { s.dateTimeOriginal.clear(); }),
         [](XpAbstractFile* f) {
             return XpTiffTagManager::SetDateTimeOriginalInFile(f, 0, Date("2021:01:01 00:00:00"));
         },
         kXpImageErrMissing},
        {"preview without maker note", recipe([](ExifRecipe& s) { s.makerNote = MakerNote::kNone; }),
         [](XpAbstractFile* f) { return XpTiffTagManager::SetPreviewInFile(f, 0, 1, 2); },
         kXpImageErrMissing},
        {"preview behind a foreign maker note",
         recipe([](ExifRecipe& s) { s.makerNote = MakerNote::kForeign; }),
         [](XpAbstractFile* f) { return XpTiffTagManager::SetPreviewInFile(f, 0, 1, 2); },
         kXpImageErrMissing},
        {"no preview entry", recipe([](ExifRecipe& s) { s.preview = false; }),
         [](XpAbstractFile* f) { return XpTiffTagManager::SetPreviewInFile(f, 0, 1, 2); },
         kXpImageErrMissing},
        {"rating behind a foreign maker note, header required",
         recipe([](ExifRecipe& s) { s.makerNote = MakerNote::kForeign; }),
         [](XpAbstractFile* f) {
             uint32_t v = 4;
             // The last argument demands the known maker note header. With false the same kind of
             // note is accepted, as RatingWithoutOurHeader shows.
             return XpTiffTagManager::AccessRatingInFile(f, 0, true, &v, true);
         },
         kXpImageErrMissing},
        {"no rating entry", recipe([](ExifRecipe& s) { s.rating = -1; }),
         [](XpAbstractFile* f) {
             uint32_t v = 4;
             return XpTiffTagManager::AccessRatingInFile(f, 0, true, &v, true);
         },
         kXpImageErrMissing},
        {"no maker note for the rating", recipe([](ExifRecipe& s) { s.makerNote = MakerNote::kNone; }),
         [](XpAbstractFile* f) {
             uint32_t v = 4;
             // Dropping the header requirement does not help when there is no maker note at all.
             return XpTiffTagManager::AccessRatingInFile(f, 0, true, &v, false);
         },
         kXpImageErrMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> before = BuildExifTiff(c.recipe);
        Stream file(before);
        EXPECT_EQ(c.edit(file.get()), c.status);
        EXPECT_EQ(file.Bytes(), before);
    }
}

TEST_P(TiffTagInFileTest, BadStructuresAreRefused) {
    std::vector<uint8_t> bytes = BuildExifTiff(Recipe());
    // Spoils the byte order mark, the first thing a TIFF header is recognised by.
    bytes[0] = 'X';
    Stream bad(bytes);
    EXPECT_EQ(XpTiffTagManager::SetOrientationInFile(bad.get(), 0, 1, false), kXpImageErrFormat);
    // IFD0 whose count would be the last byte of the file.
    std::vector<uint8_t> tiny = {Big() ? uint8_t('M') : uint8_t('I'), Big() ? uint8_t('M') : uint8_t('I'),
                                 0, 0, 0, 0, 0, 0, 0};
    // Completes the header by hand: the number 42 in bytes 2 and 3, then the IFD0 offset 8 in
    // bytes 4 to 7, each with its low byte where the byte order puts it. The data is 9 bytes long,
    // so only one of the two count bytes at 8 exists.
    tiny[Big() ? 3 : 2] = 42;
    tiny[Big() ? 7 : 4] = 8;
    Stream end(tiny);
    uint32_t v = 0;
    EXPECT_EQ(XpTiffTagManager::AccessRatingInFile(end.get(), 0, false, &v, false), kXpImageErrFormat);
    EXPECT_EQ(end.Bytes(), tiny);
    // A header position past the data.
    Stream file(BuildExifTiff(Recipe()));
    EXPECT_EQ(XpTiffTagManager::SetPreviewInFile(file.get(), 1 << 20, 1, 2), kXpImageErrFormat);
}

// The maker note block 0x3000 carries its own copy of DateTime. It follows an edit only if it
// matched IFD0's old text, so a copy one second off keeps its value.
TEST_P(TiffTagInFileTest, DateTimeAndItsMakerNoteCopy) {
    const XpDateTime date = Date("2022:03:04 05:06:07");
    struct Case {
        const char* copy;
        bool copyUpdated;
    };
    // A copy equal in any letter case is kept current; a stale one is left alone.
    for (const Case& c : {Case{"2020:01:02 03:04:05", true}, Case{"2020:01:02 03:04:06", false}}) {
        SCOPED_TRACE(c.copy);
        ExifRecipe recipe = Recipe();
        recipe.dateTime = "2020:01:02 03:04:05";
        // Differs from IFD0's date on purpose: IFD1 gets the new date even so, unlike the maker
        // note copy, which has to match.
        recipe.ifd1DateTime = "1999:09:09 09:09:09";
        recipe.makerDateCopy = c.copy;
        const std::vector<uint8_t> before = BuildExifTiff(recipe);
        auto tags = imageio_test::ReadTree(before, kXpTagReadModeStandard);
        Stream file(before);
        ASSERT_EQ(XpTiffTagManager::SetDateTimeInFile(file.get(), 0, date, true), kXpImageOK);
        const std::vector<uint8_t> after = file.Bytes();
        auto again = imageio_test::ReadTree(after, kXpTagReadModeStandard);
        EXPECT_STREQ(again->GetIFD(0)->GetAscii(306, false), "2022:03:04 05:06:07");
        EXPECT_STREQ(again->GetIFD(1)->GetAscii(306, false), "2022:03:04 05:06:07");
        const XpTiffTagDataBase* block = again->GetMakerNoteIFD()->Find(0x3000, false);
        // The date text starts 6 bytes into the block.
        const char* copy = static_cast<const char*>(block->GetData()) + 6;
        EXPECT_STREQ(copy, c.copyUpdated ? "2022:03:04 05:06:07" : c.copy);
        // Changed bytes: the two DateTime values and, when current, the copy.
        std::set<size_t> allowed;
        // A value longer than 4 bytes is stored elsewhere, and the entry's value field holds its
        // offset from the TIFF header. The header is at 0 here, so the offset is also an index
        // into the bytes.
        auto valueAt = [&](const XpTiffTagIFD* ifd, uint16_t tag) {
            return Get(before, EntryAt(before, Big(), ifd->GetPosition(), tag) + 8, 4, Big());
        };
        allowed.merge(Range(valueAt(tags->GetIFD(0), 306), 20));
        allowed.merge(Range(valueAt(tags->GetIFD(1), 306), 20));
        const size_t copyAt = valueAt(tags->GetMakerNoteIFD(), 0x3000) + 6;
        // For a stale copy its range stays out of the allowed set, so any write to it makes the
        // loop below fail.
        if (c.copyUpdated) allowed.merge(Range(copyAt, 20));
        for (size_t at : Changed(before, after)) EXPECT_TRUE(allowed.count(at)) << at;
    }
    // The comparison ignores letter case.
    ExifRecipe recipe = Recipe();
    // The seconds are not digits, so the match has to be made on the text itself and not on parsed
    // dates.
    recipe.dateTime = "2020:01:02 03:04:AB";
    recipe.makerDateCopy = "2020:01:02 03:04:ab";
    Stream file(BuildExifTiff(recipe));
    ASSERT_EQ(XpTiffTagManager::SetDateTimeInFile(file.get(), 0, date, false), kXpImageOK);
    auto again = imageio_test::ReadTree(file.Bytes(), kXpTagReadModeStandard);
    const XpTiffTagDataBase* block = again->GetMakerNoteIFD()->Find(0x3000, false);
    EXPECT_STREQ(static_cast<const char*>(block->GetData()) + 6, "2022:03:04 05:06:07");
}

// Every edit starts from a fresh stream of the same bytes, so the changed positions belong to that
// edit alone.
TEST_P(TiffTagInFileTest, ExifDatePreviewAndRating) {
    const std::vector<uint8_t> before = BuildExifTiff(Recipe());
    auto tags = imageio_test::ReadTree(before, kXpTagReadModeStandard);
    const size_t exif = tags->GetExifIFD()->GetPosition();
    const size_t maker = tags->GetMakerNoteIFD()->GetPosition();

    Stream file(before);
    ASSERT_EQ(XpTiffTagManager::SetDateTimeOriginalInFile(file.get(), 0, Date("2023:07:08 09:10:11")),
              kXpImageOK);
    std::vector<uint8_t> after = file.Bytes();
    // DateTimeOriginal is longer than 4 bytes, so its entry gives the offset of the text, and only
    // those 20 bytes may change.
    const size_t original = Get(before, EntryAt(before, Big(), exif, 36867) + 8, 4, Big());
    EXPECT_EQ(std::memcmp(after.data() + original, "2023:07:08 09:10:11", 20), 0);
    for (size_t at : Changed(before, after)) EXPECT_TRUE(Range(original, 20).count(at)) << at;

    Stream preview(before);
    ASSERT_EQ(XpTiffTagManager::SetPreviewInFile(preview.get(), 0, 0x1234, 0x567), kXpImageOK);
    after = preview.Bytes();
    const size_t entry = EntryAt(before, Big(), maker, 0x2001);
    // The preview entry is used as a pointer: the last argument, 0x567, goes into its count field
    // and the one before, 0x1234, into its value field. These are the 8 adjacent bytes that may
    // change.
    EXPECT_EQ(Get(after, entry + 4, 4, Big()), 0x567u);
    EXPECT_EQ(Get(after, entry + 8, 4, Big()), 0x1234u);
    for (size_t at : Changed(before, after)) EXPECT_TRUE(Range(entry + 4, 8).count(at)) << at;

    Stream rating(before);
    // The same variable serves both ways: it is filled when the write flag is false and supplies
    // the new rating when it is true.
    uint32_t value = 0;
    ASSERT_EQ(XpTiffTagManager::AccessRatingInFile(rating.get(), 0, false, &value, true), kXpImageOK);
    EXPECT_EQ(value, 3u);
    value = 5;
    ASSERT_EQ(XpTiffTagManager::AccessRatingInFile(rating.get(), 0, true, &value, true), kXpImageOK);
    const size_t ratingEntry = EntryAt(before, Big(), maker, 0x2002);
    // A rating fits in the entry itself, so only its 4-byte value field may change.
    for (size_t at : Changed(before, rating.Bytes())) {
        EXPECT_TRUE(Range(ratingEntry + 8, 4).count(at)) << at;
    }
    value = 0;
    ASSERT_EQ(XpTiffTagManager::AccessRatingInFile(rating.get(), 0, false, &value, true), kXpImageOK);
    EXPECT_EQ(value, 5u);
    // Writing does not reject 16 and returns OK; the limit of 15 applies when the rating is read
    // back.
    value = 16;
    ASSERT_EQ(XpTiffTagManager::AccessRatingInFile(rating.get(), 0, true, &value, true), kXpImageOK);
    ASSERT_EQ(XpTiffTagManager::AccessRatingInFile(rating.get(), 0, false, &value, true), kXpImageOK);
    EXPECT_EQ(value, 0u);  // above 15 reads as none
}

// With the last argument false the rating is found in a maker note that lacks the known header.
// The second half checks that a known header with an unexpected byte is refused instead.
TEST_P(TiffTagInFileTest, RatingWithoutOurHeader) {
    ExifRecipe recipe = Recipe();
    recipe.makerNote = MakerNote::kForeign;
    Stream file(BuildExifTiff(recipe));
    uint32_t value = 0;
    ASSERT_EQ(XpTiffTagManager::AccessRatingInFile(file.get(), 0, false, &value, false), kXpImageOK);
    EXPECT_EQ(value, 3u);

    // "VE" with a positive eleventh byte is a layout this code does not know: refused.
    recipe.makerNote = MakerNote::kDsc;
    std::vector<uint8_t> odd = BuildExifTiff(recipe);
    auto tags = imageio_test::ReadTree(odd, kXpTagReadModeStandard);
    // The header takes the 12 bytes before the maker note IFD, so position - 12 is its start and +
    // 10 its eleventh byte.
    odd[tags->GetMakerNoteIFD()->GetPosition() - 12 + 10] = 1;
    Stream oddFile(odd);
    value = 9;
    EXPECT_EQ(XpTiffTagManager::AccessRatingInFile(oddFile.get(), 0, true, &value, true),
              kXpImageErrMissing);
    EXPECT_EQ(oddFile.Bytes(), odd);
    // The preview edit has no flag for the header and refuses the same layout.
    EXPECT_EQ(XpTiffTagManager::SetPreviewInFile(oddFile.get(), 0, 1, 1), kXpImageErrMissing);
    EXPECT_EQ(oddFile.Bytes(), odd);
}

// With the TIFF data embedded in a JPEG, the offsets inside it count from the TIFF header and not
// from the start of the file. Every access must add the header position, or it would land in the
// wrong bytes.
TEST_P(TiffTagInFileTest, EditsInsideAJpegCountFromItsHeader) {
    ExifRecipe recipe = Recipe();
    recipe.orientation = 3;
    const std::vector<uint8_t> jpeg = imageio_fixture::WrapInJpeg(BuildExifTiff(recipe), true);
    const int64_t header = static_cast<int64_t>(imageio_fixture::JpegTiffOffset(true));
    Stream file(jpeg);
    ASSERT_EQ(XpTiffTagManager::SetOrientationInFile(file.get(), header, 1, false), kXpImageOK);
    auto tags = imageio_test::ReadTree(file.Bytes(), kXpTagReadModeStandard, header);
    // One anticlockwise turn from 3 gives 6.
    EXPECT_EQ(tags->GetIFD(0)->GetShort(274, false), 6);
    uint32_t value = 0;
    ASSERT_EQ(XpTiffTagManager::AccessRatingInFile(file.get(), header, false, &value, true), kXpImageOK);
    EXPECT_EQ(value, 3u);
}

// Names the two runs after the TIFF byte order marks, so a failure shows MM for big-endian and II
// for little-endian.
INSTANTIATE_TEST_SUITE_P(ByteOrders, TiffTagInFileTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MM" : "II"; });

}  // namespace
