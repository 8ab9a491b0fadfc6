// The TIFF reader on one open file: asking for the profile, the tags or the
// XMP packet before or after decoding gives the same pixels and the same
// profile, wherever the file was left and wherever the TIFF structure lies.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imageio/colour/XpIccProfile.h"
#include "imageio/io/XpImageIoTiff.h"
#include "imageio/pixmap/XpPixmap.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpMemoryFile.h"
#include "tests/imageio/IccTestProfiles.h"
#include "tests/imageio/XpTiffTagTestFiles.h"
#include "tests/support/ExifFixture.h"
#include "tests/support/TiffPictureWriter.h"

namespace {

using vexo_quenor::fixture::MakeTiffPicture;
using vexo_quenor::fixture::TiffPictureSample;
using vexo_quenor::fixture::TiffPictureRecipe;

// The copy length in Decode and the loops in Expected both rest on these sizes: 13 by 7 pixels of
// three 16-bit samples make 546 bytes.
constexpr uint32_t kWidth = 13;
constexpr uint32_t kHeight = 7;

// Built afresh on each call and compared byte for byte with what the reader hands back, so two
// calls have to give identical bytes.
std::vector<uint8_t> Profile() {
    imageio_test::IccRecipe wanted;
    wanted.version = 0x02100000;
    wanted.tags.push_back(
        {imageio_test::Sig("desc"), imageio_test::TextDescription("Studio Monitor 7"), {}, {}});
    return imageio_test::BuildIccProfile(wanted);
}

std::vector<uint8_t> Picture(bool bigEndian) {
    TiffPictureRecipe wanted;
    wanted.bigEndian = bigEndian;
    wanted.width = kWidth;
    wanted.height = kHeight;
    wanted.bitsPerSample = 16;
    // Seven rows at three per strip make strips of 3, 3 and 1 rows, so the last strip is shorter
    // than the others.
    wanted.rowsPerStrip = 3;
    wanted.compression = 1;
    wanted.iccProfile = Profile();
    return MakeTiffPicture(wanted);
}

struct Result {
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> profile;
    std::string description;
};

// Reads from the start whatever position the file was left at, then cuts the vector to the count
// really read. A null file, an empty one and a failed read all give an empty vector, which fails
// the later comparison with Profile().
std::vector<uint8_t> Bytes(XpMemoryFile* file) {
    std::vector<uint8_t> bytes(file ? size_t(file->GetSize()) : 0);
    if (!file || bytes.empty()) return bytes;
    uint64_t done = 0;
    if (file->Seek(0, 0) != 0 || file->Read(bytes.data(), bytes.size(), &done) != 0) return {};
    bytes.resize(size_t(done));
    return bytes;
}

// Returns void because the ASSERT macros need it. A failed ASSERT leaves this helper but not the
// calling test, which then goes on with an empty pixels vector and fails its comparisons.
void Decode(XpImageIoTiff& reader, XpAbstractFile* file, int64_t offset, Result* out) {
    std::unique_ptr<XpPixmapBase> pixmap(
        reader.LoadRetrySpecifiedPixmapType(file, offset, nullptr, {}, {}));
    ASSERT_TRUE(pixmap) << std::hex << reader.GetLastStatus();
    EXPECT_EQ(reader.GetLastStatus(), 0);
    // The size is checked before the copy because the number of bytes taken below comes from the
    // constants, not from the pixel map.
    ASSERT_EQ(pixmap->GetWidth(), long(kWidth));
    ASSERT_EQ(pixmap->GetHeight(), long(kHeight));
    auto* rgb = static_cast<XpPixmapRGB16*>(pixmap.get());
    const uint8_t* data = rgb->GetData();
    out->pixels.assign(data, data + size_t(kWidth) * kHeight * 3 * sizeof(uint16_t));
}

// Takes the profile by two routes, as raw bytes and as a parsed object whose description is read,
// so each order of calls tests both. The caller owns what the reader returns, hence the
// unique_ptrs.
void AskProfile(XpImageIoTiff& reader, XpAbstractFile* file, int64_t offset, Result* out) {
    std::unique_ptr<XpMemoryFile> data(reader.GetIccProfileData(file, offset));
    ASSERT_TRUE(data) << std::hex << reader.GetLastStatus();
    out->profile = Bytes(data.get());
    std::unique_ptr<icc_profile> profile(reader.GetIccProfile(file, offset));
    ASSERT_TRUE(profile) << std::hex << reader.GetLastStatus();
    out->description = profile->FindTag("desc").GetTextDescription().GetAscii().GetBuffer();
}

// The picture's own samples, as the 16-bit RGB pixel map holds them.
std::vector<uint8_t> Expected() {
    // Rows from the top, with R, G and B side by side in each pixel. The memcpy keeps the
    // machine's own byte order, so a big-endian file matches only if the reader has swapped its
    // samples.
    std::vector<uint16_t> samples;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            for (uint32_t c = 0; c < 3; ++c) samples.push_back(TiffPictureSample(x, y, c, 16));
    std::vector<uint8_t> bytes(samples.size() * sizeof(uint16_t));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

TEST(TiffReaderCallOrder, ProfileThenDecodeEqualsDecodeThenProfile) {
    struct Case {
        const char* name;
        size_t prefix;  // bytes of another file before the TIFF structure
        bool bigEndian;
    };
    // The odd prefix of 37 also puts the header at an odd position in the file, which a reader
    // assuming even absolute positions would get wrong.
    const Case cases[] = {{"at the start", 0, false}, {"inside another file", 100, false},
                          {"big-endian, inside", 37, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The filler is not a TIFF byte-order mark, so a call that ignored the offset and read
        // from 0 would find no header.
        std::vector<uint8_t> bytes(c.prefix, 0xA5);
        const std::vector<uint8_t> tiff = Picture(c.bigEndian);
        bytes.insert(bytes.end(), tiff.begin(), tiff.end());
        XpMemoryFile file;
        uint64_t written = 0;
        ASSERT_EQ(file.Write(bytes.data(), bytes.size(), &written), 0);
        const int64_t offset = int64_t(c.prefix);

        // One reader object for every order, as the document reader keeps one.
        XpImageIoTiff reader;
        Result profileFirst, decodeFirst, interleaved;
        AskProfile(reader, &file, offset, &profileFirst);
        Decode(reader, &file, offset, &profileFirst);
        // Follows another decode directly, so a second decode by the same reader is covered as
        // well as the change between the two kinds of call.
        Decode(reader, &file, offset, &decodeFirst);
        AskProfile(reader, &file, offset, &decodeFirst);
        // The file left at its end, and the tags read in between.
        ASSERT_EQ(file.Seek(0, 2), 0);
        ASSERT_TRUE(reader.GetTagManager(&file, offset));
        AskProfile(reader, &file, offset, &interleaved);
        // Position 3 lies inside the 8-byte TIFF header when the prefix is 0, and inside the
        // filler in the other two cases.
        ASSERT_EQ(file.Seek(3, 0), 0);
        Decode(reader, &file, offset, &interleaved);

        // Only the first result is held against the known samples and profile. The other two are
        // compared with it, so a failure here means wrong decoding and a failure in the loop means
        // that the order mattered.
        EXPECT_EQ(profileFirst.pixels, Expected());
        for (const Result* r : {&decodeFirst, &interleaved}) {
            EXPECT_EQ(r->pixels, profileFirst.pixels);
            EXPECT_EQ(r->profile, profileFirst.profile);
            EXPECT_EQ(r->description, profileFirst.description);
        }
        EXPECT_EQ(profileFirst.profile, Profile());
        EXPECT_EQ(profileFirst.description, "Studio Monitor 7");
    }
}

TEST(TiffReaderCallOrder, OpenFileServesEveryQueryInAnyOrder) {
    // The document reader's way: one file opened by path, queried in turn.
    imageio_test::ScratchDir scratch;
    const std::string path = scratch.Path() + "/ordered.tif";
    ASSERT_TRUE(imageio_fixture::WriteFileBytes(path, Picture(false)));
    XpFile file(path.c_str());
    ASSERT_EQ(file.Open(kXpOpenRead, true), 0);
    XpImageIoTiff reader;
    Result first, second;
    AskProfile(reader, &file, 0, &first);
    // Asked between the profile and the first decode, so a search that finds nothing must not
    // disturb the calls after it.
    std::unique_ptr<XpMemoryFile> xmp(reader.GetXmpData(&file));
    EXPECT_FALSE(xmp);  // none in this picture
    Decode(reader, &file, 0, &first);
    Decode(reader, &file, 0, &second);
    AskProfile(reader, &file, 0, &second);
    (void)file.Close();
    // The results are copies held in vectors, so they can be compared after the file is closed.
    EXPECT_EQ(first.pixels, Expected());
    EXPECT_EQ(second.pixels, first.pixels);
    EXPECT_EQ(second.profile, first.profile);
    EXPECT_EQ(first.profile, Profile());
}

}  // namespace
