// The KPX fixture builder, checked through the engine's own tag reader and private-block
// deciphering: the files it writes must be what the KPX reader expects.

#include "tests/support/KpxFixtureBuilder.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "quenor/container/QnPrivateBlock.h"
#include "quenor/container/TIFFTagParser.h"

namespace vexo_quenor::fixture {
namespace {

using TIFFTagParser::ITIFFIFD;
using TIFFTagParser::TIFF;
using TIFFTagParser::TIFFSourceAccessorMemory;

// A built fixture opened with the tag reader, with its private sub-IFD deciphered.
class OpenedKpx {
public:
    // Reads the plain IFDs through the file first, then deciphers the private block and points the
    // same reader at it for the sub-IFD and the style blocks. If IFD0 or the block can't be read,
    // the constructor stops there and the later members stay null. Tests therefore assert on sub
    // before they use it.
    explicit OpenedKpx(const KpxFixture& f)
        : bytes_(f.bytes), file_(bytes_.data(), static_cast<uint32_t>(bytes_.size())) {
        tiff_.SetAccessor(&file_);
        ifd0 = tiff_.GetFirstIFD();
        if (!ifd0) return;
        raw = tiff_.GetIFD(ifd0->GetLong(0x014A, 0), 0);
        exif = tiff_.GetIFD(ifd0->GetLong(0x8769, 0), 0);
        if (exif) makerNote = tiff_.GetIFD(exif->GetValueOffset(0x927C), 0);
        priv = tiff_.GetIFD(ifd0->GetValueOffset(0xC634), 0);
        block = ReadPrivateBlock(priv.get(), &file_, &blockSize, &blockOffset);
        if (!block) return;
        // The source is given the raw pointer of block, so block is kept as a member. Members are
        // destroyed in reverse order, so decrypted_ goes before block, file_ and bytes_.
        decrypted_ =
            std::make_unique<QnPrivateBlockSource>(&file_, block.get(), blockSize, blockOffset);
        // From here the reader sees deciphered bytes, still addressed by file offsets. That is why
        // the sub-IFD is opened at blockOffset and the offsets under 0x74C0 are used with base 0.
        tiff_.SetAccessor(decrypted_->Get());
        sub = tiff_.GetIFD(blockOffset, 0);
        for (uint32_t i = 0; i < sub->GetCount(0x74C0); ++i) {
            styles.push_back(tiff_.GetIFD(static_cast<uint32_t>(sub->GetInteger(0x74C0, i)), 0));
        }
        // Without this switch back, IfdAt would go on reading through the deciphered source
        // instead of the plain file.
        tiff_.SetAccessor(&file_);
    }

    // Opens a further IFD of the plain file. Container IFDs take base 0, while the settings and
    // version IFDs take their own start as base.
    std::unique_ptr<ITIFFIFD> IfdAt(uint32_t offset, uint32_t base) {
        return tiff_.GetIFD(offset, base);
    }
    // Valid only when the constructor got past the private block. Before that decrypted_ is null.
    TIFFTagParser::ITIFFSourceAccessor* Decrypted() { return decrypted_->Get(); }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

    std::unique_ptr<ITIFFIFD> ifd0, raw, exif, makerNote, priv, sub;
    std::vector<std::unique_ptr<ITIFFIFD>> styles;
    std::unique_ptr<uint8_t[]> block;
    uint32_t blockSize = 0, blockOffset = 0;

private:
    // A copy of the fixture's bytes. It must be declared before file_, because file_ is
    // constructed from its data pointer and members are initialised in declaration order.
    std::vector<uint8_t> bytes_;
    TIFFSourceAccessorMemory file_;
    TIFF tiff_;
    std::unique_ptr<QnPrivateBlockSource> decrypted_;
};

// Cuts the value at its first NUL or at the end of the data, so a NUL-padded field compares equal
// to the plain string and a value without a terminator is not read past its end. A missing tag
// gives "<absent>", which differs from an empty text.
std::string Text(const ITIFFIFD& ifd, uint16_t tag) {
    std::vector<uint8_t> data;
    if (!ifd.GetData(tag, data)) return "<absent>";
    return std::string(reinterpret_cast<const char*>(data.data()),
                       strnlen(reinterpret_cast<const char*>(data.data()), data.size()));
}

// A gtest ASSERT can't be used in a function that returns a value, so a refused recipe is recorded
// as a failure with the builder's message and the test carries on with whatever f holds.
KpxFixture Build(const KpxFixtureRecipe& recipe) {
    KpxFixture f;
    std::string error;
    EXPECT_TRUE(BuildKpxFixture(recipe, f, &error)) << error;
    return f;
}

TEST(KpxFixtureBuilder, LayoutFollowsTheWritersTable) {
    struct Case {
        uint16_t format;
        uint32_t values[13];
    };
    // Twelve offsets, then the length of the private block. Behind 0x7250 the spacing barely
    // depends on the format: in all three rows the preview lies 41299 bytes after the raw IFD, for
    // example 174659 - 133360. Format 0x3230 widens the gap between values7250 and currentSettings
    // from 10240 to 131072 bytes.
    const Case cases[] = {
        {0x3210,
         {322, 1352, 49664, 49696, 51746, 54432, 54624, 111968, 122208, 133360, 174659, 576032,
          62112}},
        {0x3220,
         {322, 1384, 49696, 49728, 51778, 54464, 54920, 115696, 125936, 137088, 178387, 579760,
          65544}},
        {0x3230,
         {322, 1384, 49696, 49728, 51778, 54464, 54920, 115902, 246974, 258126, 299425, 700798,
          65544}},
    };
    for (const Case& c : cases) {
        const KpxLayout l = KpxLayoutFor(c.format);
        // The order here has to match the columns of cases, since the two arrays are compared by
        // index alone.
        const uint32_t got[13] = {l.exif,
                                  l.makerNote,
                                  l.interop,
                                  l.ifd1,
                                  l.thumbnail,
                                  l.privateIfd,
                                  l.privateSubIfd,
                                  l.values7250,
                                  l.currentSettings,
                                  l.rawIfd,
                                  l.preview,
                                  l.end,
                                  l.privateBlockLength};
        for (int i = 0; i < 13; ++i)
            EXPECT_EQ(got[i], c.values[i]) << std::hex << c.format << " " << i;
    }
}

TEST(KpxFixtureBuilder, ContainerLinksAndRawIfd) {
    KpxFixtureRecipe recipe = ReferenceKpxRecipe(64, 48);
    recipe.orientation = 3;
    recipe.iso = 800;
    recipe.flash = 1;
    const KpxFixture f = Build(recipe);
    OpenedKpx k(f);
    // The checks below dereference these pointers, so a missing IFD has to end the test here.
    ASSERT_TRUE(k.ifd0 && k.raw && k.exif && k.makerNote && k.priv && k.sub);
    const KpxLayout& l = f.layout;
    EXPECT_EQ(k.ifd0->GetEntryCount(), 16u);
    EXPECT_EQ(k.ifd0->GetShort(0x0112, 0), 6);  // orientation code 3
    EXPECT_EQ(k.ifd0->GetLong(0x014A, 0), l.rawIfd);
    EXPECT_EQ(k.ifd0->GetLong(0x8769, 0), l.exif);
    EXPECT_EQ(k.ifd0->GetValueOffset(0xC634), l.privateIfd);
    EXPECT_EQ(Text(*k.ifd0, 0x0110), "TQ-300");
    EXPECT_EQ(Text(*k.ifd0, 0x0131), "TQ-300 v1.00");

    EXPECT_EQ(k.exif->GetEntryCount(), 38u);
    EXPECT_EQ(k.exif->GetInteger(0x8827, 0), 800);
    // Only bit 0 is compared. In EXIF it says whether the flash fired, and the higher bits
    // describe the flash mode.
    EXPECT_EQ(k.exif->GetShort(0x9209, 0) & 1, 1);
    EXPECT_EQ(k.exif->GetValueOffset(0x927C), l.makerNote);
    EXPECT_EQ(Text(*k.exif, 0x9003), "2026:01:02 10:20:30");

    EXPECT_EQ(k.makerNote->GetByte(0xB000, 0), 3);
    EXPECT_EQ(k.makerNote->GetByte(0xB000, 1), 3);
    EXPECT_EQ(k.makerNote->GetLong(0xB001, 0), 300u);
    EXPECT_EQ(Text(*k.makerNote, 0xB020), "Standard");
    // The same two numbers as the size of the preview JPEG, 160 wide and 120 high, but with the
    // height first.
    EXPECT_EQ(k.makerNote->GetInteger(0xB02C, 0), 120);
    EXPECT_EQ(k.makerNote->GetInteger(0xB02C, 1), 160);

    EXPECT_EQ(k.raw->GetEntryCount(), 21u);
    EXPECT_EQ(k.raw->GetLong(0x0100, 0), 64u);
    EXPECT_EQ(k.raw->GetLong(0x0101, 0), 48u);
    EXPECT_EQ(k.raw->GetShort(0x0103, 0), 32767);
    EXPECT_EQ(k.raw->GetLong(0x7000, 0), 0u);
    // Non-zero goes with samples stored low byte first, as the loop below reads them. A recipe
    // with rawBigEndian set gives 0 here.
    EXPECT_NE(k.raw->GetInteger(0x7001, 0), 0);
    EXPECT_EQ(k.raw->GetSShort(0x828D, 0), 2);
    EXPECT_EQ(k.raw->GetSShort(0x828D, 1), 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(k.raw->GetByte(0x828E, i), recipe.cfa[i]);
    const uint32_t strip = k.raw->GetLong(0x0111, 0);
    EXPECT_EQ(strip, l.end);
    // Two bytes a sample, 6144 in all. The loop below indexes up to the end of the strip, so a
    // wrong length stops the test.
    ASSERT_EQ(k.raw->GetLong(0x0117, 0), 64u * 48 * 2);
    // The first two samples show the byte order and the step between samples. The last one, index
    // 3071 at strip + 6142, shows that the strip is filled to its end.
    for (size_t i : {size_t{0}, size_t{1}, size_t{64 * 48 - 1}}) {
        const uint16_t v = f.bytes[strip + 2 * i] | (f.bytes[strip + 2 * i + 1] << 8);
        EXPECT_EQ(v, recipe.mosaic.samples[i]);
    }
    EXPECT_EQ(f.bytes.size(), l.end + 64u * 48 * 2);  // no versions: nothing after the raw data
    // 0x7241 holds the offset of the stored-version settings, and 0 means that the file has none.
    EXPECT_EQ(k.priv->GetLong(0x7241, 0), 0u);
    EXPECT_EQ(k.priv->GetEntryCount(), 9u);
}

TEST(KpxFixtureBuilder, PreviewIsAJpegOfTheDeclaredSize) {
    const KpxFixture f = Build(ReferenceKpxRecipe(64, 48));
    ASSERT_GT(f.previewSize, 0u);
    // libjpeg reads straight from this memory without a copy, so f has to stay alive until the
    // decompressor is destroyed.
    const uint8_t* jpeg = f.bytes.data() + f.layout.preview;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager must be in place before jpeg_create_decompress, which can already report
    // errors through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg, f.previewSize);
    // Reading the header is enough to learn the declared size. No image rows are decoded.
    ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
    EXPECT_EQ(cinfo.image_width, 160u);
    EXPECT_EQ(cinfo.image_height, 120u);
    jpeg_destroy_decompress(&cinfo);
    // The thumbnail slot holds a small JPEG too.
    EXPECT_EQ(f.bytes[f.layout.thumbnail], 0xFF);
    // FF D8 is the JPEG start-of-image marker. Nothing beyond these two bytes of the slot is
    // checked.
    EXPECT_EQ(f.bytes[f.layout.thumbnail + 1], 0xD8);
}

TEST(KpxFixtureBuilder, PrivateSubIfdCarriesTheReferenceCalibration) {
    struct FormatCase {
        uint16_t format;
        uint32_t subEntries;
        uint32_t styleEntries;
    };
    // Format 0x3220 has 21 entries more than 0x3210 in both the sub-IFD (200 against 179) and each
    // style block (124 against 103). Format 0x3230 adds 6 more to the sub-IFD only.
    for (const FormatCase fc : {FormatCase{0x3210, 179, 103}, FormatCase{0x3220, 200, 124},
                                FormatCase{0x3230, 206, 124}}) {
        KpxFixtureRecipe recipe = ReferenceKpxRecipe(32, 32);
        // Only the format code changes between the rounds. The calibration stays the same, so the
        // value checks below hold for each format and the format-dependent ones are spelled out.
        recipe.formatCode = fc.format;
        const KpxFixture f = Build(recipe);
        OpenedKpx k(f);
        ASSERT_NE(k.sub, nullptr);
        EXPECT_EQ(k.blockOffset, f.layout.privateSubIfd);
        EXPECT_EQ(k.blockSize, f.layout.privateBlockLength);
        EXPECT_EQ(k.sub->GetEntryCount(), fc.subEntries) << std::hex << fc.format;
        // Styles 0 and 1 are indexed below, so any other number has to stop the test.
        ASSERT_EQ(k.styles.size(), 2u);
        for (const auto& s : k.styles) EXPECT_EQ(s->GetEntryCount(), fc.styleEntries);

        const KpxCalibration& c = recipe.camera;
        const ITIFFIFD& d = *k.sub;
        for (int i = 0; i < 9; ++i) EXPECT_EQ(d.GetInteger(0x7800, i), c.colorMatrix[i]);
        EXPECT_EQ(d.GetInteger(0x7802, 511), c.gammaTableA[511]);
        EXPECT_EQ(d.GetInteger(0x7803, 100), c.gammaTableB[100]);
        EXPECT_EQ(d.GetInteger(0x7311, 0), c.rawGain);
        for (int row = 0; row < 16; ++row) {
            // A tag of 0 marks a preset row that has no tag in the file. Its gains are not stored
            // and there is nothing to compare.
            const uint16_t tag = KpxWbPresetTag(row);
            if (!tag) continue;
            for (int k3 = 0; k3 < 3; ++k3)
                EXPECT_EQ(d.GetInteger(tag, k3), c.wbPresetGains[row][k3]);
        }
        EXPECT_EQ(d.GetInteger(0x7313, 3), c.wbLevelsPrimary[3]);
        // The cast makes this a signed 16-bit comparison. A stored 0xFFFB counts as -5 however
        // GetInteger widens it.
        EXPECT_EQ(static_cast<int16_t>(d.GetInteger(0x790D, 0)), c.hvk790D[0]);
        // Here one array is spread over consecutive tags, one element each: element 1 of the array
        // that starts at 0x78D2 is under 0x78D3. In the same way 0x78D8 + 4 gives 0x78DC and
        // 0x78C0 + 6 gives 0x78C6. The array for 0x78FC below sits under a single tag instead.
        EXPECT_EQ(d.GetInteger(0x78D3, 0), c.chromaNr78D2[1]);
        EXPECT_EQ(d.GetInteger(0x78DC, 0), c.chromaNr78D8[4]);
        EXPECT_EQ(d.GetInteger(0x78C6, 0), c.rawNr78C0[6]);
        EXPECT_EQ(d.GetInteger(0x78FC, 1), c.hvk78FC[1]);
        EXPECT_EQ(d.GetCount(0x78FD), 25u);
        EXPECT_EQ(d.GetInteger(0x74C5, 0), -18);
        EXPECT_EQ(d.GetInteger(0x74C3, 2), 32);
        EXPECT_EQ(d.GetInteger(0x7771, 0), 0);
        EXPECT_EQ(Text(d, 0x7770), "AsShot");
        EXPECT_EQ(d.GetCount(0x787E), fc.format == 0x3210 ? 1u : 3u);
        EXPECT_EQ(d.GetInteger(0x787F, 0), c.chroma787F[0]);
        EXPECT_EQ(d.HasTag(0x794A), fc.format != 0x3210);
        EXPECT_EQ(d.HasTag(0x7982), fc.format == 0x3230);
        if (fc.format == 0x3230) {
            // The first value is the number of values that follow, so coefficient k is at index 1
            // + k and the last of 16 is at index 16.
            EXPECT_EQ(d.GetInteger(0x7982, 0), 16);
            EXPECT_EQ(d.GetSShort(0x7982, 16), c.lensDistortion[15]);
            EXPECT_EQ(d.GetInteger(0x7980, 0), 32);
            // 0x7980 holds two runs of 16 behind its count of 32. The blue run is the second one,
            // so its last value is at 1 + 16 + 15 = 32.
            EXPECT_EQ(d.GetSShort(0x7980, 1 + 16 + 15), c.lensBlueAberration[15]);
        }

        // The style blocks: their own names and looks.
        EXPECT_EQ(Text(*k.styles[0], 0x7770), "Standard");
        EXPECT_EQ(Text(*k.styles[1], 0x7770), "Portrait");
        EXPECT_EQ(k.styles[1]->GetInteger(0x7800, 0), recipe.styles[1].calibration.colorMatrix[0]);
        // The style's matrix must differ from the camera's. If they were equal, the check above
        // would also pass for a style that had been given the camera's values.
        EXPECT_NE(k.styles[1]->GetInteger(0x7800, 0), c.colorMatrix[0]);
        EXPECT_EQ(k.styles[0]->GetInteger(0x78B0, 0), recipe.styles[0].calibration.detail78B0[0]);
    }
}

TEST(KpxFixtureBuilder, SparseCalibrationLeavesOptionalTagsOut) {
    KpxFixtureRecipe recipe = ReferenceKpxRecipe(32, 32);
    recipe.camera = ReferenceCalibrationSparse();
    recipe.styles.clear();
    const KpxFixture f = Build(recipe);
    OpenedKpx k(f);
    ASSERT_NE(k.sub, nullptr);
    // These tags must be written even for the sparse calibration. 0x74C0 is among them although
    // the recipe has no styles; it is then present with a count of 0.
    for (uint16_t tag : {0x7310, 0x7311, 0x7312, 0x7313, 0x7800, 0x7802, 0x7820, 0x782D, 0x7770,
                         0x7771, 0x74C3, 0x74C0}) {
        EXPECT_TRUE(k.sub->HasTag(tag)) << std::hex << tag;
    }
    for (uint16_t tag : {0x7841, 0x7870, 0x787D, 0x7882, 0x78A0, 0x78B0, 0x78C0, 0x78E1, 0x78FD,
                         0x794A, 0x7982, 0x74C5}) {
        EXPECT_FALSE(k.sub->HasTag(tag)) << std::hex << tag;
    }
    EXPECT_EQ(k.sub->GetCount(0x74C0), 0u);
    EXPECT_TRUE(k.styles.empty());
}

TEST(KpxFixtureBuilder, DecipheredReadsAtTheEdgesOfTheBlock) {
    // Declare the block's length so that it ends inside the reader's last (padding) word.
    KpxFixtureRecipe recipe = ReferenceKpxRecipe(32, 32);
    // The first build only serves to learn where the private content ends. The second declares a
    // block length that stops there.
    const KpxFixture first = Build(recipe);
    uint32_t length = first.privateContentEnd - first.layout.privateSubIfd;
    // Keeps the length off a multiple of 4, so the last word is partial. A content of 1000 bytes
    // becomes 1001, which leaves one byte in the last word.
    if (length % 4 == 0) ++length;
    recipe.privateBlockLength = length;
    const KpxFixture f = Build(recipe);
    OpenedKpx k(f);
    ASSERT_NE(k.sub, nullptr);
    ASSERT_EQ(k.blockSize, length);
    ASSERT_NE(length % 4, 0u);

    // The plain bytes, for comparison: enciphering the file's block again gives them back.
    std::vector<uint8_t> plain(f.bytes.begin() + k.blockOffset,
                               f.bytes.begin() + k.blockOffset + length);
    QnPrivateBlockCipherTransform(recipe.key, plain.data(), plain.size());
    // An IFD starts with its entry count as two little-endian bytes. If this matches, the key and
    // the start of the block are right and plain can serve as the reference below.
    EXPECT_EQ(plain[0] | (plain[1] << 8), static_cast<int>(k.sub->GetEntryCount()));

    const uint64_t start = k.blockOffset, end = start + length;
    // Rounds the last byte's position down to its word. A length of 1003 gives 1002 & ~3 = 1000,
    // so the read below covers the 3 bytes from 1000 to the end.
    const uint64_t lastWord = start + ((length - 1) & ~3u);
    uint8_t out[8] = {};
    // Starts inside the last (partial) word and ends at the block's end.
    ASSERT_TRUE(k.Decrypted()->Read(out, lastWord, end - lastWord));
    EXPECT_EQ(0, std::memcmp(out, &plain[lastWord - start], end - lastWord));
    // Ends inside the padding word past the block: refused.
    EXPECT_FALSE(k.Decrypted()->Read(out, end - 1, 2));
    // This one starts at the last word and runs 4 bytes past the end of the block.
    EXPECT_FALSE(k.Decrypted()->Read(out, lastWord, 4 + (end - lastWord)));
    // Starts before the block and runs into it: the file's enciphered bytes.
    ASSERT_TRUE(k.Decrypted()->Read(out, start - 2, 4));
    // The start of a read decides which bytes it gets. The last two of these four lie inside the
    // block and still come back enciphered.
    EXPECT_EQ(0, std::memcmp(out, &f.bytes[start - 2], 4));
    // Right behind the block: the file again.
    ASSERT_TRUE(k.Decrypted()->Read(out, end, 2));
    EXPECT_EQ(0, std::memcmp(out, &f.bytes[end], 2));

    // Every value of the last style block reads back, the last one ending at the block's end.
    const ITIFFIFD& last = *k.styles.back();
    EXPECT_EQ(Text(last, 0x7770), "Portrait");
    EXPECT_EQ(last.GetInteger(0x7803, 511), recipe.styles[1].calibration.gammaTableB[511]);
}

TEST(KpxFixtureBuilder, StoredVersionsAndCurrentSettings) {
    KpxFixtureRecipe recipe = ReferenceKpxRecipe(32, 32);
    KpxVersionRecipe a, b, c;
    a.name = "first";
    a.date = "2026:02:03 04:05:06";
    b.exposure = -150;
    // Gray point 7 is set because the two places that store version 1 keep different numbers of
    // gray points.
    b.grayPoints[0] = 10;
    b.grayPoints[7] = 80;
    b.toneCurves[3] = {{0, 0}, {255, 300}, {511, 511}};
    // Edge and chroma get different values so that the checks below can tell which of the two is
    // stored under 0x8028.
    b.nrEdge = 7;
    b.nrChroma = 9;
    b.cropEnable = 1;
    b.cropRect[2] = 30;
    // An emptied curve must leave its tag out, here 0x9001 for curve 1.
    c.toneCurves[1].clear();
    c.name = "a name longer than nineteen characters";
    recipe.versions = {a, b, c};
    recipe.currentVersion = 1;
    const KpxFixture f = Build(recipe);
    OpenedKpx k(f);
    const uint32_t settings = k.priv->GetLong(0x7241, 0);
    // The settings IFD follows the raw data directly: 32 x 32 samples of two bytes take 2048 bytes
    // from layout.end.
    ASSERT_EQ(settings, f.layout.end + 32u * 32 * 2);
    std::unique_ptr<ITIFFIFD> s = k.IfdAt(settings, settings);
    EXPECT_EQ(s->GetLong(0xD000, 0), 1u);
    ASSERT_EQ(s->GetCount(0xD001), 3u);
    // An IFD with three entries takes 2 + 12 x 3 + 4 = 42 bytes. The three version offsets don't
    // fit in the 4-byte value field, so they follow at 42 and push the first version to 54.
    EXPECT_EQ(s->GetLong(0xD001, 0), 54u);  // 42 + 4 x 3
    EXPECT_EQ(s->GetLong(0xD002, 0), 257u);

    std::vector<std::unique_ptr<ITIFFIFD>> v;
    for (uint32_t i = 0; i < 3; ++i) {
        // The stored offsets count from the start of the settings IFD, while versionOffsets counts
        // from the start of the file.
        const uint32_t at = settings + s->GetLong(0xD001, i);
        EXPECT_EQ(at, f.versionOffsets[i]);
        v.push_back(k.IfdAt(at, at));
    }
    EXPECT_EQ(Text(*v[0], 0xD100), "first");
    EXPECT_EQ(Text(*v[0], 0xD101), "2026:02:03 04:05:06");
    // The name field is 20 bytes wide even for the five letters of "first". A longer name is cut
    // to 19 characters, as the last version shows.
    EXPECT_EQ(v[0]->GetCount(0xD100), 20u);
    EXPECT_EQ(v[1]->GetSLong(0x8018, 0), -150);
    EXPECT_EQ(v[1]->GetShort(0x8021, 7), 80);
    EXPECT_EQ(v[1]->GetCount(0x9003), 3u);
    // A curve's points are split over two tags four apart. Curve 3 has its count of 3 under
    // 0x9003, and the 300 of its middle point {255, 300} is value 1 of 0x9007.
    EXPECT_EQ(v[1]->GetSShort(0x9007, 1), 300);
    EXPECT_EQ(v[1]->GetSLong(0x8028, 0), 7);  // nrEdge in the version IFDs
    EXPECT_EQ(v[1]->GetLong(0x9010, 0), 1u);
    EXPECT_EQ(v[1]->GetLong(0x9011, 2), 30u);
    EXPECT_FALSE(v[2]->HasTag(0x9001));
    EXPECT_EQ(Text(*v[2], 0xD100), "a name longer than ");
    // The preview JPEG of each version lies right behind its entries.
    const uint32_t jpeg = v[0]->GetValueOffset(0x0201);
    // The version's IFD takes 2 bytes for the entry count, 12 for each entry and 4 for the link to
    // the next IFD. The JPEG starts right after that.
    EXPECT_EQ(jpeg, f.versionOffsets[0] + 2 + 12 * v[0]->GetEntryCount() + 4);
    EXPECT_EQ(v[0]->GetLong(0x0202, 0), f.previewSize);
    EXPECT_EQ(f.bytes[jpeg], 0xFF);
    EXPECT_EQ(f.bytes[jpeg + 1], 0xD8);

    // The current-settings IFD holds version 1 at its fixed offset.
    std::unique_ptr<ITIFFIFD> cur = k.IfdAt(k.priv->GetLong(0x7240, 0), 0);
    EXPECT_EQ(k.priv->GetLong(0x7240, 0), f.layout.currentSettings);
    EXPECT_EQ(cur->GetEntryCount(), 35u);
    EXPECT_EQ(cur->GetSLong(0x8018, 0), -150);
    EXPECT_EQ(cur->GetSLong(0x8028, 0), 9);  // nrChroma here
    // Four gray points are kept here, while the version IFD has at least the eight that index 7
    // needs.
    EXPECT_EQ(cur->GetCount(0x8021), 4u);
}

TEST(KpxFixtureBuilder, OneVersionIsInlineAndSettingsFormatCanBeLeftOut) {
    KpxFixtureRecipe recipe = ReferenceKpxRecipe(16, 16);
    // ReferenceKpxRecipe has no versions, so this appends one with the default settings. The 5200
    // checked under 0x8013 at the end is such a default.
    recipe.versions.resize(1);
    recipe.settingsFormat = 0;
    const KpxFixture f = Build(recipe);
    OpenedKpx k(f);
    const uint32_t settings = k.priv->GetLong(0x7241, 0);
    std::unique_ptr<ITIFFIFD> s = k.IfdAt(settings, settings);
    EXPECT_EQ(s->GetCount(0xD001), 1u);
    // A single offset fits in the entry's value field, so no array follows the IFD. The first
    // version starts 12 bytes earlier than with three versions.
    EXPECT_EQ(s->GetLong(0xD001, 0), 42u);  // in-line; the writer's fixed first offset
    EXPECT_FALSE(s->HasTag(0xD002));
    std::unique_ptr<ITIFFIFD> v = k.IfdAt(settings + 42, settings + 42);
    EXPECT_EQ(v->GetShort(0x8013, 0), 5200);
}

TEST(KpxFixtureBuilder, RefusesWhatTheContainerCannotHold) {
    struct Case {
        const char* what;
        KpxFixtureRecipe recipe;
    };
    std::vector<Case> cases;
    // Each case damages one thing in its own copy of this recipe, so a refusal can be put down to
    // that one change.
    KpxFixtureRecipe base = ReferenceKpxRecipe(16, 16);
    cases.push_back({"format", base});
    cases.back().recipe.formatCode = 0x3200;
    cases.push_back({"mosaic", base});
    cases.back().recipe.mosaic.samples.pop_back();
    cases.push_back({"cfa", base});
    cases.back().recipe.cfa[2] = 3;
    cases.push_back({"too many style blocks", base});
    // Together with the two reference styles this asks for 22 style blocks.
    for (int i = 0; i < 20; ++i) cases.back().recipe.styles.push_back(base.styles[0]);
    for (const Case& c : cases) {
        KpxFixture f;
        std::string error;
        EXPECT_FALSE(BuildKpxFixture(c.recipe, f, &error)) << c.what;
        // A refusal must also say why: returning false with an empty message counts as a failure.
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(KpxFixtureBuilder, RawSampleLayouts) {
    KpxFixtureRecipe recipe = ReferenceKpxRecipe(16, 8);
    recipe.mosaic.samples[0] = 0x0C84;  // 3204 = 0x321 x 4
    recipe.mosaic.samples[1] = 0x1950;  // 6480 = 0x654 x 4
    // With a width of 16, sample 16 is the first one of row 1.
    recipe.mosaic.samples[16] = 0x1234;
    recipe.rawType = 1;
    KpxFixture f = Build(recipe);
    {
        OpenedKpx k(f);
        EXPECT_EQ(k.raw->GetLong(0x7000, 0), 1u);
        EXPECT_EQ(k.raw->GetLong(0x0117, 0), 16u * 8 * 3 / 2);
        const uint8_t* strip = f.bytes.data() + k.raw->GetLong(0x0111, 0);
        // Two 12-bit values share three bytes, lowest bits first. 0x321 and 0x654 become 21, then
        // 43 (the 3 of the first and the 4 of the second), then 65.
        EXPECT_EQ(strip[0], 0x21);
        EXPECT_EQ(strip[1], 0x43);
        EXPECT_EQ(strip[2], 0x65);
        // Row 1 starts at 3 x width / 2.
        const uint8_t* row1 = strip + 24;
        // Packing drops the two lowest bits of a sample: 0x1234 / 4 = 0x48D, and 0x48D x 4 gives
        // 0x1234 back.
        EXPECT_EQ(((row1[1] & 0x0F) << 8 | row1[0]) * 4, 0x1234 & ~3);
    }
    recipe.rawType = 0;
    recipe.rawBigEndian = true;
    // This replaces the first fixture's bytes. The pointers into them, strip and row1, ended with
    // the block above.
    f = Build(recipe);
    OpenedKpx k(f);
    EXPECT_EQ(k.raw->GetInteger(0x7001, 0), 0);
    const uint8_t* strip = f.bytes.data() + k.raw->GetLong(0x0111, 0);
    // Unpacked samples take two bytes, so row 1 starts at byte 2 x 16 = 32, now with the high byte
    // first.
    EXPECT_EQ(strip[32], 0x12);
    EXPECT_EQ(strip[33], 0x34);
    // A packed row of 15 samples would take 22.5 bytes, so the builder refuses it.
    recipe.mosaic = MakeSyntheticMosaic(15, 8, recipe.cfa);
    recipe.rawType = 1;
    std::string error;
    EXPECT_FALSE(BuildKpxFixture(recipe, f, &error));
}

TEST(KpxFixtureBuilder, ReadsBackFromAFileWithExtraTags) {
    KpxFixtureRecipe recipe = ReferenceKpxRecipe(24, 16);
    recipe.extraSubIfdTags.push_back({0x74C4, kTypeShort, {4}});
    // Three 4-byte values don't fit in the entry and are stored outside it, while the single short
    // above fits in the value field. The two tags cover both ways of storing.
    recipe.extraRawIfdTags.push_back({0x7777, kTypeLong, {1, 2, 3}});
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/tavrin-kpx-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/ref.kpx";
    std::string error;
    ASSERT_TRUE(WriteKpxFixture(recipe, path, &error)) << error;
    FILE* file = fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // Reads through a stdio stream, where the other tests use the memory accessor. The stream must
    // stay open until the last value has been read.
    TIFFTagParser::TIFFSourceAccessorFILE source(file);
    TIFF tiff;
    tiff.SetAccessor(&source);
    std::unique_ptr<ITIFFIFD> ifd0 = tiff.GetFirstIFD();
    ASSERT_NE(ifd0, nullptr);
    std::unique_ptr<ITIFFIFD> raw = tiff.GetIFD(ifd0->GetLong(0x014A, 0), 0);
    EXPECT_EQ(raw->GetLong(0x7777, 2), 3u);
    std::unique_ptr<ITIFFIFD> priv = tiff.GetIFD(ifd0->GetValueOffset(0xC634), 0);
    uint32_t size = 0, offset = 0;
    std::unique_ptr<uint8_t[]> block = ReadPrivateBlock(priv.get(), &source, &size, &offset);
    ASSERT_NE(block, nullptr);
    QnPrivateBlockSource decrypted(&source, block.get(), size, offset);
    tiff.SetAccessor(decrypted.Get());
    std::unique_ptr<ITIFFIFD> sub = tiff.GetIFD(offset, 0);
    EXPECT_EQ(sub->GetInteger(0x74C4, 0), 4);
    EXPECT_EQ(sub->GetInteger(0x7800, 4), recipe.camera.colorMatrix[4]);
    fclose(file);
    std::remove(path.c_str());
    rmdir(dir);
}

TEST(KpxFixtureBuilder, BuildsAreDeterministic) {
    const KpxFixture a = Build(ReferenceKpxRecipe(48, 32));
    const KpxFixture b = Build(ReferenceKpxRecipe(48, 32));
    // Compares the whole file, so a clock time, a random value or uninitialised padding in the
    // output would show up here.
    EXPECT_EQ(a.bytes, b.bytes);
}

TEST(KpxFixtureBuilder, ReadsSixteenAndEightBitPgm) {
    char dir[] = "/tmp/tavrin-pgm-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string p16 = std::string(dir) + "/a.pgm", p8 = std::string(dir) + "/b.pgm";
    {
        FILE* f = fopen(p16.c_str(), "wb");
        // The header is spread over lines and has a comment. The 8-bit file below has it on one
        // line with spaces. PGM allows both.
        fputs("P5\n# comment\n3 2\n65535\n", f);
        // PGM stores 16-bit samples high byte first, so these are 0, 65535, 0x1234, 1, 0x8000 and
        // 0x4000.
        const uint8_t px[12] = {0, 0, 0xFF, 0xFF, 0x12, 0x34, 0, 1, 0x80, 0, 0x40, 0};
        fwrite(px, 1, sizeof px, f);
        fclose(f);
        f = fopen(p8.c_str(), "wb");
        fputs("P5 2 1 255 ", f);
        const uint8_t px8[2] = {7, 255};
        fwrite(px8, 1, 2, f);
        fclose(f);
    }
    KpxMosaic m;
    std::string error;
    ASSERT_TRUE(ReadPgm16(p16, m, &error)) << error;
    EXPECT_EQ(m.width, 3u);
    EXPECT_EQ(m.height, 2u);
    EXPECT_EQ(m.samples[1], 16383);
    // Samples are scaled from the file's maximum to 16383 and rounded down: 4660 x 16383 / 65535
    // gives 1164.
    EXPECT_EQ(m.samples[2], 0x1234u * 16383 / 65535);
    ASSERT_TRUE(ReadPgm16(p8, m, &error)) << error;
    // The 8-bit file is not scaled up; 255 stays 255.
    EXPECT_EQ(m.samples[1], 255);
    EXPECT_FALSE(ReadPgm16(std::string(dir) + "/none.pgm", m, &error));
    std::remove(p16.c_str());
    std::remove(p8.c_str());
    rmdir(dir);
}

}  // namespace
}  // namespace vexo_quenor::fixture
