// The image reader base: the factory, the TIFF header locators of JPEG, TIFF and raw files, the
// by-path in-place edits (with the date stamp of a rotation), ratings, ICC bytes, tag getters,
// the gamma tables, the colour matrices and the fitted-load scale.

#include "imageio/io/XpImageIo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "imageio/XpImageStatus.h"
#include "imageio/io/XpImageIoJpeg.h"
#include "imageio/io/XpImageIoQMF_RAW.h"
#include "imageio/io/XpImageIoTiff.h"
#include "tests/imageio/XpTiffTagTestFiles.h"
#include "tests/imageio/XpTiffTagTreeSupport.h"
#include "tests/support/ExifFixture.h"
#include "tests/support/JoinBytes.h"
#include "tests/support/TiffIfdWriter.h"

namespace {

using imageio_fixture::BuildExifTiff;
using imageio_fixture::ExifRecipe;
using imageio_fixture::MakerNote;
using imageio_fixture::ReadFileBytes;
using imageio_fixture::WrapInJpeg;
using imageio_fixture::WriteFileBytes;
using imageio_test::ScratchDir;

// Fixture of the reader tests. Tests either put bytes in a memory file and hand it to a reader, or
// write them to the scratch folder with Put and edit them by path, then read the file again to see
// what changed.
class ImageIoBaseTest : public ::testing::Test {
protected:
    void SetUp() override { std::setlocale(LC_ALL, "C"); }
    // Some tests pin the clock to a fixed time. Taking it away here also works when an ASSERT has
    // left the test early, so the fixed time cannot leak into the next test.
    void TearDown() override { XpDateTime::SetClock(nullptr); }

    std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = scratch_.Path() + "/" + name;
        // ASSERT cannot be used in a function that returns a value, so a failed write is reported
        // here and the path is returned all the same.
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }
    ScratchDir scratch_;
};

// The caller owns the result; the tests put it into a unique_ptr at once. It stands at its start,
// as a newly opened file would.
XpMemoryFile* Memory(const std::vector<uint8_t>& bytes) {
    auto* file = new XpMemoryFile();
    file->Write(bytes.data(), bytes.size(), nullptr);
    file->Seek(0, 0);
    return file;
}

TEST_F(ImageIoBaseTest, TheFactoryPicksTheClassByExtension) {
    struct Case {
        const char* path;
        const char* kind;
    };
    // The extension decides, in any case of letters. An empty kind means that no reader is made at
    // all, which holds for unknown extensions and for a name without one.
    const Case cases[] = {
        {"a.jpg", "jpeg"}, {"a.JPG", "jpeg"}, {"a.jpeg", "jpeg"}, {"a.jpe", "jpeg"},
        {"a.THM", "jpeg"}, {"a.tif", "tiff"}, {"a.TIFF", "tiff"}, {"a.kpx", "raw"},
        {"a.QM2", "raw"},  {"a.qmf", "raw"},  {"a.gif", ""},      {"a.mrw", ""},
        {"a.mov", ""},     {"a.txt", ""},     {"noextension", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        XpSharedPtr<XpImageIo> io = XpImageIo::CreateFromPath(c.path);
        // Null is tested first, since the casts say nothing about the reason they fail. "other"
        // appears in no row, so a reader of an unexpected class fails the comparison.
        const char* kind = !io ? ""
                           : dynamic_cast<XpImageIoJpeg*>(io.get()) ? "jpeg"
                           : dynamic_cast<XpImageIoTiff*>(io.get()) ? "tiff"
                           : dynamic_cast<XpImageIoQMF_RAW*>(io.get()) ? "raw"
                                                                        : "other";
        EXPECT_STREQ(kind, c.kind);
    }
    // A null path is allowed and gives no reader.
    EXPECT_FALSE(XpImageIo::CreateFromPath(nullptr));
    EXPECT_TRUE(XpImageIo::Create(0x10000105));  // ".thm"
    EXPECT_FALSE(XpImageIo::Create(0x80000001));  // a folder
}

std::vector<uint8_t> Segment(int marker, const std::vector<uint8_t>& payload) {
    // The length field counts its own two bytes but not the marker. A payload of 3 bytes gives a
    // length of 5 and a segment of 7 bytes in all.
    const uint8_t head[4] = {0xFF, static_cast<uint8_t>(marker),
                             static_cast<uint8_t>((payload.size() + 2) >> 8),
                             static_cast<uint8_t>(payload.size() + 2)};
    return vexo_quenor::fixture::JoinBytes({head, payload});
}

TEST_F(ImageIoBaseTest, JpegHeaderLocation) {
    const std::vector<uint8_t> tiff = BuildExifTiff(ExifRecipe());
    // The six bytes that mark an APP1 segment as Exif; the TIFF header follows directly.
    std::vector<uint8_t> exifPayload = {'E', 'x', 'i', 'f', 0, 0};
    exifPayload.insert(exifPayload.end(), tiff.begin(), tiff.end());
    // XMP uses the same APP1 marker, so the marker alone does not identify an Exif segment. This
    // payload tells whether the reader looks at the identifier too.
    const std::vector<uint8_t> xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0};
    // Adds the start marker and nothing else: the parts have to supply whatever follows, so the
    // chain can be left broken or unfinished on purpose.
    auto jpeg = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out = {0xFF, 0xD8};
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const std::vector<uint8_t> dqt = {0xFF, 0xDB, 0x00, 0x04, 0x00, 0x00};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t status;
        int64_t header;
    };
    const size_t xmpSegment = Segment(0xE1, xmp).size();
    // The first expected position is 2 for the start marker, 7 for the APP0 segment and 10 for
    // marker, length and identifier of the Exif segment, so 19. With XMP in front it is 2 + 14 +
    // 10 = 26. A table segment ends the search, so an Exif segment behind it does not count. A
    // length of 1 is impossible because the length includes its own two bytes.
    const std::vector<Case> cases = {
        {"APP0 then Exif", jpeg({Segment(0xE0, {1, 2, 3}), Segment(0xE1, exifPayload), dqt}), 0,
         2 + 7 + 10},
        {"XMP APP1 before Exif", jpeg({Segment(0xE1, xmp), Segment(0xE1, exifPayload), dqt}), 0,
         static_cast<int64_t>(2 + xmpSegment + 10)},
        {"no Exif before the first other marker",
         jpeg({Segment(0xE0, {1}), dqt, Segment(0xE1, exifPayload)}), kXpImageErrMissing, 0},
        {"not a JPEG", std::vector<uint8_t>{0xFF, 0xD9, 0xFF, 0xE1}, kXpImageErrFormat, 0},
        {"segment length below 2", jpeg({std::vector<uint8_t>{0xFF, 0xE1, 0x00, 0x01}, dqt}),
         kXpImageErrFormat, 0},
        {"no marker after a segment", jpeg({Segment(0xE0, {1}), std::vector<uint8_t>{0x12, 0x34}}),
         kXpImageErrFormat, 0},
        {"chain cut short", jpeg({Segment(0xE0, {1, 2})}), kXpFileErrEndOfFile, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<XpMemoryFile> file(Memory(c.bytes));
        XpImageIoJpeg reader;
        EXPECT_EQ(reader.LocateTiffHeader(file.get(), 0), c.status);
        if (c.status == kXpImageOK) {
            // On success the file is left standing at the TIFF header, which is how the position
            // is handed on. After a failure the position is not part of the check.
            EXPECT_EQ(file->Tell(), c.header);
        }
        // The search starts again from the offset given, not from where the call before left the
        // file. Both ways have to end in the same status, and a manager exists only when the
        // header was found.
        XpSharedPtr<XpTiffTagManager> tags = reader.GetTagManager(file.get(), 0);
        EXPECT_EQ(static_cast<bool>(tags), c.status == kXpImageOK);
        EXPECT_EQ(reader.GetLastStatus(), c.status);
    }
}

TEST_F(ImageIoBaseTest, AJpegStructureStaysInsideItsSegment) {
    ExifRecipe recipe;
    // Without a second directory and a maker note the next pointer of IFD0 is free to be changed,
    // and no other structure adds to the count checked below.
    recipe.ifd1 = false;
    recipe.makerNote = MakerNote::kNone;
    std::vector<uint8_t> tiff = BuildExifTiff(recipe);
    // IFD0's next pointer names an IFD that lies after the segment, in the image data.
    const uint32_t n = tiff[8] | (tiff[9] << 8);
    // The directory starts at byte 8 with a two-byte count, followed by entries of 12 bytes; the
    // next pointer comes right after them. With 10 entries it would lie at 8 + 2 + 120 = 130.
    const size_t nextAt = 8 + 2 + 12 * n;
    // Offsets count from the TIFF header, so a value above the size of the block names bytes that
    // belong to the rest of the JPEG.
    const uint32_t beyond = static_cast<uint32_t>(tiff.size() + 2 + 4);
    // Written lowest byte first, to match the little-endian block whose count was read the same
    // way above.
    for (int i = 0; i < 4; ++i) tiff[nextAt + i] = static_cast<uint8_t>(beyond >> (8 * i));
    std::vector<uint8_t> jpeg = WrapInJpeg(tiff, false);
    // Takes the two bytes at the end of the file away so that the trailer, which brings its own
    // end marker, can follow.
    jpeg.pop_back();
    jpeg.pop_back();
    // After the segment: a DQT marker whose body looks like an IFD with an orientation.
    const uint8_t trailer[] = {0xFF, 0xDB, 0x00, 0x14, 0x01, 0x00, 0x12, 0x01, 0x03, 0x00,
                               0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0xFF, 0xD9};
    jpeg.insert(jpeg.end(), trailer, trailer + sizeof trailer);
    std::unique_ptr<XpMemoryFile> file(Memory(jpeg));
    XpImageIoJpeg reader;
    XpSharedPtr<XpTiffTagManager> tags = reader.GetTagManager(file.get(), 0);
    ASSERT_TRUE(tags);
    // The directory inside the segment is kept although the chain after it is broken. The manager
    // is returned and its read status carries the error, so a caller who wants to know has to ask
    // for it.
    EXPECT_EQ(tags->GetIFDCount(), 1u);
    EXPECT_EQ(tags->GetReadStatus(), kXpImageErrFormat);
    // The rotation patches IFD0 only; the bytes after the segment stay.
    ASSERT_EQ(reader.RotateOrientation(file.get(), 0, 1), kXpImageOK);
    const auto* after = static_cast<const uint8_t*>(file->GetData());
    EXPECT_EQ(std::memcmp(after + jpeg.size() - sizeof trailer, trailer, sizeof trailer), 0);
}

TEST_F(ImageIoBaseTest, TiffAndRawHeadersLieAtTheOffset) {
    // The filler is not a TIFF header at any place, so a reader that ignored the offset would
    // fail.
    std::vector<uint8_t> bytes(100, 0xAA);
    const std::vector<uint8_t> tiff = BuildExifTiff(ExifRecipe());
    bytes.insert(bytes.end(), tiff.begin(), tiff.end());
    std::unique_ptr<XpMemoryFile> file(Memory(bytes));
    XpImageIoTiff reader;
    EXPECT_EQ(reader.LocateTiffHeader(file.get(), 100), kXpImageOK);
    EXPECT_EQ(file->Tell(), 100);
    // After a failure the file still stands at the offset that was tried.
    EXPECT_EQ(reader.LocateTiffHeader(file.get(), 3), kXpImageErrFormat);
    EXPECT_EQ(file->Tell(), 3);
    XpSharedPtr<XpTiffTagManager> tags = reader.GetTagManager(file.get(), 100);
    ASSERT_TRUE(tags);
    // The position counts from the start of the file: the header lies at 100 and its first
    // directory 8 bytes later.
    EXPECT_EQ(tags->GetIFD(0)->GetPosition(), 108u);
    XpImageIoQMF_RAW raw;
    EXPECT_EQ(raw.LocateTiffHeader(file.get(), 100), kXpImageOK);
    EXPECT_EQ(raw.LocateTiffHeader(file.get(), 0), kXpImageErrFormat);
    // An offset behind the end is an end of file, which is told apart from bytes that are there
    // but are no header.
    EXPECT_EQ(raw.LocateTiffHeader(file.get(), 1 << 20), kXpFileErrEndOfFile);

    // "II" without 42: located, but no structure.
    std::vector<uint8_t> bad = tiff;
    // Byte 2 is the low byte of the 42 in a little-endian header. The byte order mark stays
    // intact.
    bad[2] = 0;
    std::unique_ptr<XpMemoryFile> badFile(Memory(bad));
    EXPECT_FALSE(reader.GetTagManager(badFile.get(), 0));
    EXPECT_EQ(reader.GetLastStatus(), kXpImageErrFormat);
    // Classes without pixels of their own here refuse loading.
    EXPECT_EQ(reader.Load(file.get(), 100, 1, nullptr, true, true), nullptr);
    // The null result alone does not explain itself, so callers read the status kept by the
    // reader. The file and the offset were good here; it is loading that this class refuses.
    EXPECT_EQ(reader.GetLastStatus(), kXpImageErrNotSupported);
}

TEST_F(ImageIoBaseTest, EditsOfMissingFilesCreateNothing) {
    const std::string path = scratch_.Path() + "/missing.jpg";
    // The factory goes by the name and does not open the file, so a reader is made for a file that
    // does not exist.
    XpSharedPtr<XpImageIo> io = XpImageIo::CreateFromPath(path.c_str());
    XpDateTime date = XpDateTime::GetCurrentTime();
    const XpStringT<char> p(path.c_str());
    // The edits have to change a file in place, and opening one must not create it. All four
    // report the missing file.
    EXPECT_EQ(io->RotateOrientation(p, 1), kXpFileErrNotFound);
    EXPECT_EQ(io->SetDateTime(p, date, false), kXpFileErrNotFound);
    EXPECT_EQ(io->SetDateTimeOriginal(p, date), kXpFileErrNotFound);
    EXPECT_EQ(io->SetRating(p, 2), kXpFileErrNotFound);
    struct stat st;
    // stat has to fail after all the edits: not even an empty file may be left behind.
    EXPECT_NE(stat(path.c_str(), &st), 0);
    // First-generation raw files have no rating, whatever is on disk.
    EXPECT_EQ(XpImageIo::CreateFromPath("nowhere/x.qmf")->GetRating("nowhere/x.qmf", nullptr),
              kXpImageErrMissing);
}

time_t PinnedClock() {
    // The fields are local time, and mktime turns them into seconds for the zone of the machine. A
    // date written in local time therefore reads 2030:06:07 08:09:10 in any zone. Months count
    // from 0, so 5 is June, and -1 lets the library decide about summer time.
    struct tm t = {};
    t.tm_year = 2030 - 1900;
    t.tm_mon = 5;
    t.tm_mday = 7;
    t.tm_hour = 8;
    t.tm_min = 9;
    t.tm_sec = 10;
    t.tm_isdst = -1;
    return mktime(&t);
}

TEST_F(ImageIoBaseTest, RotatingAJpegStampsItsDateTime) {
    XpDateTime::SetClock(PinnedClock);
    ExifRecipe recipe;
    // The two directories both start at 2, and both are expected to change, so the thumbnail keeps
    // turning with the main picture.
    recipe.orientation = 2;  // mirrored
    recipe.ifd1Orientation = 2;
    const std::string path = Put("rotate.jpg", WrapInJpeg(BuildExifTiff(recipe), false));
    XpSharedPtr<XpImageIo> io = XpImageIo::CreateFromPath(path.c_str());
    ASSERT_EQ(io->RotateOrientation(XpStringT<char>(path.c_str()), 1), kXpImageOK);
    // Read from the path again, because the question is what the file holds after the edit.
    XpSharedPtr<XpTiffTagManager> tags = io->GetTagManager(XpStringT<char>(path.c_str()));
    ASSERT_TRUE(tags);
    // Tag 274 is the orientation. One turn takes the mirrored 2 to the mirrored 5; a reader that
    // handled the four unmirrored values alone would not get there.
    EXPECT_EQ(tags->GetIFD(0)->GetShort(274, false), 5);
    EXPECT_EQ(tags->GetIFD(1)->GetShort(274, false), 5);
    // Tag 306 is the date and time of the last change, which the rotation sets from the pinned
    // clock.
    EXPECT_STREQ(tags->GetIFD(0)->GetAscii(306, false), "2030:06:07 08:09:10");
    // Another program reads the result as a cross-check. It is left out when the tool is not
    // installed, so the test passes without it.
    if (imageio_test::ToolAvailable("jpegexiforient")) {
        EXPECT_EQ(imageio_test::Trim(imageio_test::RunCommand("jpegexiforient " + imageio_test::Quote(path))), "5");
    }
    if (imageio_test::ToolAvailable("exiftool")) {
        EXPECT_EQ(imageio_test::Trim(imageio_test::RunCommand(
                      "exiftool -n -s3 -IFD0:Orientation -IFD0:ModifyDate " + imageio_test::Quote(path))),
                  "5\n2030:06:07 08:09:10");
    }

    XpDateTime taken;
    ASSERT_TRUE(taken.ParseDateTime("2001:02:03 04:05:06", "%d:%d:%d %d:%d:%d"));
    // Tag 36867, the time the picture was taken, lies in the Exif directory, while SetDateTime
    // below writes tag 306 in IFD0. The manager is read anew after each edit.
    ASSERT_EQ(io->SetDateTimeOriginal(XpStringT<char>(path.c_str()), taken), kXpImageOK);
    tags = io->GetTagManager(XpStringT<char>(path.c_str()));
    EXPECT_STREQ(tags->GetExifIFD()->GetAscii(36867, false), "2001:02:03 04:05:06");
    ASSERT_EQ(io->SetDateTime(XpStringT<char>(path.c_str()), taken, true), kXpImageOK);
    tags = io->GetTagManager(XpStringT<char>(path.c_str()));
    EXPECT_STREQ(tags->GetIFD(0)->GetAscii(306, false), "2001:02:03 04:05:06");
}

// A JPEG whose EXIF block has no orientation entry turns from 1: IFD0 gets
// the entry in a rewritten block, every other tag still reads, the bytes
// before and after the block stay. A block with no room left refuses, and
// the file stays as it was.
TEST_F(ImageIoBaseTest, RotatingAJpegWithoutOrientationEntryAddsIt) {
    XpDateTime::SetClock(PinnedClock);
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "big endian" : "little endian");
        ExifRecipe recipe;
        recipe.bigEndian = big;
        // With 0 in the recipe neither directory gets an orientation entry, so there is nothing to
        // patch in place.
        recipe.orientation = recipe.ifd1Orientation = 0;
        const std::vector<uint8_t> tiff = BuildExifTiff(recipe);
        const std::vector<uint8_t> before = WrapInJpeg(tiff, true);
        const std::string path = Put(big ? "mm.jpg" : "ii.jpg", before);
        const XpStringT<char> p(path.c_str());
        // This asks whether the entry would fit, before anything is written. The comparison with
        // the bytes in `before` further down also covers this call.
        EXPECT_EQ(XpImageIoJpeg::CanAddOrientation(p), kXpImageOK);
        XpSharedPtr<XpImageIo> io = XpImageIo::CreateFromPath(p);
        ASSERT_EQ(io->RotateOrientation(p, 1), kXpImageOK);
        const std::vector<uint8_t> after = ReadFileBytes(path);
        // The offset names the TIFF header. Ten bytes before it, at marker, length and identifier,
        // the segment begins, and its length field may change with the block.
        const size_t blockStart = imageio_fixture::JpegTiffOffset(true) - 10;
        // What lies behind the block: the size of the file less everything up to the end of the
        // TIFF data.
        const size_t tail = before.size() - (blockStart + 10 + tiff.size());
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + std::ptrdiff_t(blockStart), after.begin()));
        // Compared from the end, because the rewritten block may have another size and move the
        // bytes behind it.
        EXPECT_TRUE(std::equal(before.end() - std::ptrdiff_t(tail), before.end(), after.end() - std::ptrdiff_t(tail)));
        XpSharedPtr<XpTiffTagManager> tags = io->GetTagManager(p);
        ASSERT_TRUE(tags);
        // Without an entry the picture counts as orientation 1, and one turn from there gives 8.
        EXPECT_EQ(tags->GetIFD(0)->GetShort(274, false), 8);
        EXPECT_STREQ(tags->GetIFD(0)->GetAscii(272, false), "TQ-300");
        EXPECT_STREQ(tags->GetIFD(0)->GetAscii(306, false), "2030:06:07 08:09:10");
        ASSERT_NE(tags->GetExifIFD(), nullptr);
        EXPECT_STREQ(tags->GetExifIFD()->GetAscii(36867, false), "2019:12:31 23:59:58");
        EXPECT_NE(tags->GetIFD(1), nullptr);
        // Starts at a value that is no rating, so a call that succeeds without storing anything is
        // noticed.
        int rating = -1;
        ASSERT_EQ(io->GetRating(p, &rating), kXpImageOK);
        EXPECT_EQ(rating, 3) << "the maker note reads where it was";
        if (imageio_test::ToolAvailable("exiftool")) {
            EXPECT_EQ(imageio_test::Trim(imageio_test::RunCommand("exiftool -n -s3 -IFD0:Orientation -Model " +
                                                                  imageio_test::Quote(path))),
                      "8\nTQ-300");
        }
        // Turned again, now in place.
        ASSERT_EQ(io->RotateOrientation(p, 1), kXpImageOK);
        // The entry exists now, so the second turn from 8 to 3 changes a value and the file keeps
        // its size.
        EXPECT_EQ(ReadFileBytes(path).size(), after.size());
        EXPECT_EQ(io->GetTagManager(p)->GetIFD(0)->GetShort(274, false), 3);
    }

    // A block filled up to the segment's limit.
    ExifRecipe recipe;
    recipe.orientation = recipe.ifd1Orientation = 0;
    std::vector<uint8_t> tiff = BuildExifTiff(recipe);
    // A segment length is at most 65535. Less 2 bytes for the length and 6 for the identifier,
    // 65527 remain for the TIFF data. This block leaves 8 of them free, and a directory entry
    // alone takes 12.
    tiff.resize(65527 - 8, 0);
    const std::vector<uint8_t> full = WrapInJpeg(tiff, false);
    const std::string path = Put("full.jpg", full);
    // The question and the edit give the same status, so a caller can rely on asking first.
    EXPECT_EQ(XpImageIoJpeg::CanAddOrientation(XpStringT<char>(path.c_str())), kXpImageErrOutOfRange);
    EXPECT_EQ(XpImageIo::CreateFromPath(path.c_str())->RotateOrientation(XpStringT<char>(path.c_str()), 1),
              kXpImageErrOutOfRange);
    // The refusal has to come before the first byte is written.
    EXPECT_EQ(ReadFileBytes(path), full);
}

TEST_F(ImageIoBaseTest, RatingsByPath) {
    ExifRecipe recipe;
    const std::string jpeg = Put("rated.jpg", WrapInJpeg(BuildExifTiff(recipe), false));
    XpSharedPtr<XpImageIo> io = XpImageIo::CreateFromPath(jpeg.c_str());
    int rating = -1;
    // The recipe's own rating is 3, so 5 and 2 below are real changes.
    ASSERT_EQ(io->GetRating(XpStringT<char>(jpeg.c_str()), &rating), kXpImageOK);
    EXPECT_EQ(rating, 3);
    ASSERT_EQ(io->SetRating(XpStringT<char>(jpeg.c_str()), 5), kXpImageOK);
    ASSERT_EQ(io->GetRating(XpStringT<char>(jpeg.c_str()), &rating), kXpImageOK);
    EXPECT_EQ(rating, 5);
    // The file as the write left it, whatever name it has by the time it is looked at.
    XpFileAsRead written;
    // The file is dated back to one second after the epoch. A time above 1 in `written` can then
    // come only from the write, and the test does not have to wait for the clock to move on.
    struct timespec old = {1, 0};
    const struct timespec times[2] = {old, old};
    ASSERT_EQ(utimensat(AT_FDCWD, jpeg.c_str(), times, 0), 0);
    ASSERT_EQ(io->SetRating(XpStringT<char>(jpeg.c_str()), 2, &written), kXpImageOK);
    const std::string renamed = jpeg + ".renamed.jpg";
    // Renaming keeps the inode, the size and the time of the last change, so the file can be
    // recognised under its new name. A status looked up by the old path at this point would find
    // nothing.
    ASSERT_EQ(rename(jpeg.c_str(), renamed.c_str()), 0);
    const XpFileAsRead there = XpLookAtFile(renamed.c_str());
    // The fields of the status have meaning only when the file was there, so this ends the test
    // before they are compared.
    ASSERT_TRUE(written.exists);
    EXPECT_EQ(written.status.st_ino, there.status.st_ino);
    EXPECT_EQ(written.status.st_size, there.status.st_size);
    EXPECT_EQ(written.status.st_mtim.tv_sec, there.status.st_mtim.tv_sec);
    EXPECT_EQ(written.status.st_mtim.tv_nsec, there.status.st_mtim.tv_nsec);
    EXPECT_GT(written.status.st_mtim.tv_sec, 1) << "looked at after the write, not before";
    ASSERT_EQ(rename(renamed.c_str(), jpeg.c_str()), 0);

    // A maker note without our header: refused for JPEG and TIFF, used for raw files.
    recipe.makerNote = MakerNote::kForeign;
    // The same bytes are stored under two extensions, so the different results come from the
    // reader that each one selects.
    const std::vector<uint8_t> foreign = BuildExifTiff(recipe);
    const std::string tif = Put("foreign.tif", foreign);
    const std::string kpx = Put("foreign.kpx", foreign);
    EXPECT_EQ(XpImageIo::CreateFromPath(tif.c_str())->SetRating(XpStringT<char>(tif.c_str()), 1),
              kXpImageErrMissing);
    // A refused rating must leave the file as it was, byte for byte.
    EXPECT_EQ(ReadFileBytes(tif), foreign);
    XpSharedPtr<XpImageIo> raw = XpImageIo::CreateFromPath(kpx.c_str());
    ASSERT_EQ(raw->SetRating(XpStringT<char>(kpx.c_str()), 4), kXpImageOK);
    ASSERT_EQ(raw->GetRating(XpStringT<char>(kpx.c_str()), &rating), kXpImageOK);
    EXPECT_EQ(rating, 4);
}

// Builds the smallest raw file the tests need: a little-endian header that points to byte 8, and
// one directory with orientation, software and date. The entries are added in rising order of
// their tags, and the next pointer is 0.
std::vector<uint8_t> RawFile(const char* software, int orientation) {
    std::vector<uint8_t> b;
    vexo_quenor::fixture::ByteWriter w(b, false);
    w.PutBytes(0, "II", 2);
    w.Put16(2, 42);
    w.Put32(4, 8);
    vexo_quenor::fixture::TiffIfdWriter ifd0;
    ifd0.AddShorts(274, {static_cast<uint16_t>(orientation)});
    ifd0.AddAscii(305, software);
    ifd0.AddAscii(306, "2010:10:10 10:10:10");
    ifd0.WriteAt(b, 8, 0);
    return b;
}

TEST_F(ImageIoBaseTest, RawOrientationEdits) {
    // The clock is pinned although no date is expected to change: a stamp made by mistake would
    // show up as 2030.
    XpDateTime::SetClock(PinnedClock);
    struct Case {
        const char* name;
        const char* software;
        int32_t status;
    };
    // The result depends on the extension and the software text together. The same camera name is
    // accepted in a QM2 file and refused in a KPX file, while a QMF file is refused as such.
    const Case cases[] = {
        {"x.qm2", "TK-100 v1.0", kXpImageOK},  // only KPX files can be first-generation
        {"x.kpx", "TK-200 v1.0", kXpImageOK},
        {"first.kpx", "TK-100 v1.02", kXpImageErrNotSupported},
        {"x.qmf", "TQ", kXpImageErrNotSupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> before = RawFile(c.software, 6);
        const std::string path = Put(c.name, before);
        XpSharedPtr<XpImageIo> io = XpImageIo::CreateFromPath(path.c_str());
        // A QMF file also refuses the edit but does not count as a first-generation KPX file, so
        // the extension is part of the expected value.
        EXPECT_EQ(XpImageIoQMF_RAW::IsFirstGenerationKpx(XpStringT<char>(path.c_str())),
                  c.status == kXpImageErrNotSupported && std::strstr(c.name, ".kpx"));
        ASSERT_EQ(io->RotateOrientation(XpStringT<char>(path.c_str()), 1), c.status);
        const std::vector<uint8_t> after = ReadFileBytes(path);
        if (c.status != kXpImageOK) {
            EXPECT_EQ(after, before);
            continue;
        }
        auto tags = imageio_test::ReadTree(after, kXpTagReadModeRaw);
        // The file starts at 6, and one turn leads to the upright 1.
        EXPECT_EQ(tags->GetIFD(0)->GetShort(274, false), 1);
        // Raw files keep their DateTime.
        EXPECT_STREQ(tags->GetIFD(0)->GetAscii(306, false), "2010:10:10 10:10:10");
    }
}

TEST_F(ImageIoBaseTest, RawReadModeFollowsTheLastPath) {
    ExifRecipe recipe;
    recipe.makerNote = MakerNote::kForeign;
    const std::vector<uint8_t> bytes = BuildExifTiff(recipe);
    XpImageIoQMF_RAW raw;
    // The mode before any path was seen. It is a state of the reader: each call with a path sets
    // it anew, so the order of the calls below matters.
    EXPECT_EQ(raw.GetTagReadMode(), kXpTagReadModeQmf);
    XpSharedPtr<XpTiffTagManager> qmf = raw.GetTagManager(XpStringT<char>(Put("a.qmf", bytes).c_str()));
    ASSERT_TRUE(qmf);
    // The maker note is not one of ours, and in this mode it is passed over without failing the
    // whole read.
    EXPECT_EQ(qmf->GetMakerNoteIFD(), nullptr);
    XpSharedPtr<XpTiffTagManager> kpx = raw.GetTagManager(XpStringT<char>(Put("a.kpx", bytes).c_str()));
    EXPECT_EQ(raw.GetTagReadMode(), kXpTagReadModeRaw);
    ASSERT_TRUE(kpx);
    ASSERT_NE(kpx->GetMakerNoteIFD(), nullptr);
    // The same bytes under the other extension now give the maker note with its values, so it is
    // the mode and not the content that made the difference.
    EXPECT_EQ(kpx->GetMakerNoteIFD()->GetLong(0x2002, false), 3u);
}

TEST_F(ImageIoBaseTest, IccProfileBytesFromTag34675) {
    std::vector<uint8_t> b;
    vexo_quenor::fixture::ByteWriter w(b, true);
    w.PutBytes(0, "MM", 2);
    w.Put16(2, 42);
    w.Put32(4, 8);
    vexo_quenor::fixture::TiffIfdWriter ifd0(true);
    std::vector<uint8_t> profile(300);
    // 7 and 256 have no common factor, so the pattern repeats only after 256 bytes. Bytes that are
    // shifted or left out do not go unnoticed, as they would in a constant filling.
    for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i * 7);
    ifd0.AddBytes(34675, vexo_quenor::fixture::kTypeUndefined, profile);
    ifd0.WriteAt(b, 8, 0);
    XpImageIoTiff reader;
    std::unique_ptr<XpMemoryFile> file(Memory(b));
    // The caller owns the returned file.
    std::unique_ptr<XpMemoryFile> data(reader.GetIccProfileData(file.get(), 0));
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->GetSize(), 300);
    EXPECT_EQ(std::memcmp(data->GetData(), profile.data(), 300), 0);

    std::unique_ptr<XpMemoryFile> plain(Memory(BuildExifTiff(ExifRecipe())));
    // All three failures below return null and differ in the status alone: a readable file without
    // the tag, bytes that are no TIFF, and a path that does not exist.
    EXPECT_EQ(reader.GetIccProfileData(plain.get(), 0), nullptr);
    EXPECT_EQ(reader.GetLastStatus(), kXpImageErrMissing);
    std::unique_ptr<XpMemoryFile> junk(Memory(std::vector<uint8_t>(64, 'x')));
    EXPECT_EQ(reader.GetIccProfileData(junk.get(), 0), nullptr);
    EXPECT_EQ(reader.GetLastStatus(), kXpImageErrFormat);
    EXPECT_EQ(reader.GetIccProfileData(XpStringT<char>("/nonexistent/x.tif")), nullptr);
    EXPECT_EQ(reader.GetLastStatus(), kXpFileErrNotFound);
}

TEST_F(ImageIoBaseTest, TagGetters) {
    XpTiffTagIFD ifd;
    ifd.AddShort(1, 640);
    ifd.AddLong(2, 70000);
    // The tag objects are created here and handed to the directory with SetTag; the test does not
    // delete them.
    auto* many = new XpTiffTagDataShort(3, 3);
    many->GetValues()[0] = 1;
    many->GetValues()[1] = 2;
    many->GetValues()[2] = 3;
    ifd.SetTag(many);
    auto* list = new XpTiffTagDataIFD(34665, 1);
    list->GetValues()[0] = 99;
    ifd.SetTag(list);
    ifd.AddAscii(5, "x");

    uint16_t s = 0;
    long l = 0;
    unsigned long u = 0;
    EXPECT_EQ(XpImageIo::GetShortTag(&ifd, 1, &s, false), kXpImageOK);
    EXPECT_EQ(s, 640);
    // A 32-bit entry is not narrowed, even on request: 70000 does not fit into 16 bits.
    EXPECT_EQ(XpImageIo::GetShortTag(&ifd, 2, &s, false), kXpImageErrMissing);
    EXPECT_EQ(XpImageIo::GetLongTag(&ifd, 2, &l, false), kXpImageOK);
    EXPECT_EQ(l, 70000);
    EXPECT_EQ(XpImageIo::GetLongTag(&ifd, 34665, &l, false), kXpImageErrMissing);  // a sub-IFD list
    // This getter takes both widths and returns them in one type, which is how 640 and 70000 can
    // be read by the same call. Text is still refused.
    EXPECT_EQ(XpImageIo::GetShortOrLongTag(&ifd, 1, &u, false), kXpImageOK);
    EXPECT_EQ(u, 640u);
    EXPECT_EQ(XpImageIo::GetShortOrLongTag(&ifd, 2, &u, false), kXpImageOK);
    EXPECT_EQ(u, 70000u);
    EXPECT_EQ(XpImageIo::GetShortOrLongTag(&ifd, 5, &u, false), kXpImageErrMissing);
    // The 42 shows that the values are added behind those already in the list; the caller has to
    // clear it if it wants the new ones alone.
    std::vector<unsigned long> all = {42};
    EXPECT_EQ(XpImageIo::GetShortOrLongTags(&ifd, 3, &all, false), kXpImageOK);
    EXPECT_EQ(all, (std::vector<unsigned long>{42, 1, 2, 3}));
    EXPECT_EQ(XpImageIo::GetShortOrLongTags(&ifd, 9, &all, false), kXpImageErrMissing);
    // A null directory counts as one without the tag, so callers can pass on the result of a
    // lookup unchecked.
    EXPECT_EQ(XpImageIo::GetShortTag(nullptr, 1, &s, false), kXpImageErrMissing);
}

TEST_F(ImageIoBaseTest, GammaTableSpotValues) {
    const XpImageIoGammaTables& t = XpImageIoGammaTables::Get();
    // The same address both times: the tables are shared, so they are only read here.
    EXPECT_EQ(&t, &XpImageIoGammaTables::Get());  // built once
    struct Spot {
        int i;
        uint16_t decode22, encode22, sRGBDecode, sRGBEncode;
    };
    // The neighbours 205 and 206 lie on both sides of the point where sRGB encoding changes from a
    // line to a power, 0.0031308 * 65535 = 205.2. For decoding it is 0.04045 * 65535 = 2650.9,
    // hence 2650 and 2651. Fractions are dropped: 205 * 12.92 = 2648.6 is stored as 2648.
    const Spot spots[] = {
        {0, 0, 0, 0, 0},
        {1, 0, 423, 0, 12},
        {205, 0, 4759, 15, 2648},
        {206, 0, 4770, 15, 2661},
        {2650, 56, 15239, 205, 14559},
        {2651, 56, 15241, 205, 14562},
        {32768, 14271, 47818, 14027, 48191},
        {65535, 65535, 65535, 65535, 65535},
    };
    for (const Spot& s : spots) {
        SCOPED_TRACE(s.i);
        EXPECT_EQ(t.gamma22Decode[s.i], s.decode22);
        EXPECT_EQ(t.gamma22Encode[s.i], s.encode22);
        EXPECT_EQ(t.sRGBDecode[s.i], s.sRGBDecode);
        EXPECT_EQ(t.sRGBEncode[s.i], s.sRGBEncode);
    }
}

TEST_F(ImageIoBaseTest, ColourMatrices) {
    struct Case {
        uint8_t in[3];
        uint8_t adobe[3];
        uint8_t wide[3];
    };
    // White and black have to stay exactly as they are. The saturated green and the strong red
    // leave the sRGB range, so they show both limits.
    const Case cases[] = {
        {{255, 255, 255}, {255, 255, 255}, {255, 255, 255}},
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {{0, 255, 0}, {0, 255, 0}, {0, 255, 0}},  // negative red and blue clamp to 0
        {{128, 64, 32}, {146, 62, 23}, {165, 34, 15}},
        {{200, 10, 90}, {234, 2, 91}, {255, 0, 90}},  // red above 65535 saturates
    };
    for (const Case& c : cases) {
        // Two pixels of the same colour with different fourth bytes: the second one shows that the
        // conversion moves on by four bytes and that the count is in pixels.
        uint8_t adobe[8] = {c.in[0], c.in[1], c.in[2], 17, c.in[0], c.in[1], c.in[2], 200};
        uint8_t wide[4] = {c.in[0], c.in[1], c.in[2], 99};
        XpImageIo::ConvertAdobeRGBPixelsToSRGB(adobe, 2);
        XpImageIo::ConvertWideGamutRGBPixelsToSRGB(wide, 1);
        for (int k = 0; k < 3; ++k) {
            // The input colour is printed as numbers; a uint8_t on its own would be written as a
            // character.
            EXPECT_EQ(adobe[k], c.adobe[k]) << int(c.in[0]) << "," << int(c.in[1]) << " channel " << k;
            EXPECT_EQ(adobe[4 + k], c.adobe[k]);
            EXPECT_EQ(wide[k], c.wide[k]) << int(c.in[0]) << "," << int(c.in[1]) << " channel " << k;
        }
        EXPECT_EQ(adobe[3], 17);  // alpha untouched
        EXPECT_EQ(adobe[7], 200);
        EXPECT_EQ(wide[3], 99);
    }
}

TEST_F(ImageIoBaseTest, FittedLoadScale) {
    struct Case {
        long w, h, bw, bh, scale;
    };
    // The scale is the largest of 1, 2, 4 and 8 that does not exceed the larger of the two ratios.
    // 1279 / 160 = 7.99 gives 4, while 1280 / 160 = 8 gives 8, and 300 / 160 = 1.9 gives 1. 6000 /
    // 160 = 37.5 stops at 8. A box with a side of 0 gives 1, so nothing is divided by it.
    const Case cases[] = {
        {6000, 4000, 160, 160, 8}, {300, 200, 160, 160, 1}, {480, 320, 160, 160, 2},
        {320, 240, 160, 120, 2},   {800, 600, 160, 120, 4}, {1279, 100, 160, 160, 4},
        {1280, 100, 160, 160, 8},  {100, 100, 0, 160, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XpImageIo::ChooseFittedScale({c.w, c.h}, {c.bw, c.bh}), c.scale)
            << c.w << "x" << c.h << " in " << c.bw << "x" << c.bh;
    }
}

}  // namespace
