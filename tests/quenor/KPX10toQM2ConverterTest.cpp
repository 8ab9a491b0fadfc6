// The first-version converter from the outside: a synthetic first-version file converts into the
// fixed layout of the exact size, with its previews, texts, private block and samples where they
// belong, and the engine opens it as a first-version image.

#include "quenor/container/KPX10toQM2Converter.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "quenor/api/QnEngine.h"
#include "quenor/container/QnFirstVersionDecoder.h"
#include "quenor/container/QnImage.h"
#include "quenor/container/QnPrivateBlockCipher.h"
#include "tests/support/KpxFirstVersionBuilder.h"

namespace vexo_quenor {
namespace {

using fixture::BuildKpxFirstVersionFile;
using fixture::KpxFirstVersionRecipe;

// Reads two bytes, least significant first. There is no bounds check, so the caller must know that
// both exist, which is why the tests assert the file size before reading.
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    // The bytes are widened before shifting. As a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

// The value field of a tag in the IFD at offset of the bytes; -1 when it is not there.
int64_t FieldOf(const std::vector<uint8_t>& b, size_t ifd, uint16_t tag) {
    // An IFD is a two-byte entry count followed by entries of 12 bytes: tag, type, count, and the
    // value or its offset at byte 8.
    const uint16_t count = Le16(b, ifd);
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        // All four bytes of the field are returned, so callers mask with 0xFFFF where the tag
        // holds a 16-bit value. The wider return type keeps -1 apart from a field of 0xFFFFFFFF.
        if (Le16(b, entry) == tag) return Le32(b, entry + 8);
    }
    return -1;
}

// A pattern that varies with column and row, so a misplaced sample is likely to show. It stays
// within 100 to 3099, and four times that still fits the 16-bit samples of the converted file.
int32_t Sample(int32_t column, int32_t row) {
    return (column * 3 + row) % 3000 + 100;
}

// Gives each test its own folder and one helper that builds a source from a recipe, converts it
// and reads the result back into out_. source_ stays available for tests that damage the bytes or
// write them by hand.
class KPX10toQM2ConverterTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavrin-kpx10-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a failed clean-up cannot end the test
        // run.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // Writes the source and converts it; the converted bytes in `out_`.
    error Convert(const KpxFirstVersionRecipe& wanted) {
        source_ = BuildKpxFirstVersionFile(wanted);
        const std::string path = dir_ + "/first.KPX";
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return -1;
        std::fwrite(source_.bytes.data(), 1, source_.bytes.size(), f);
        std::fclose(f);
        // The source was closed after writing, so its bytes are on disk before this second handle
        // reads them. The deleter closes it on return.
        std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
        KPX10toQM2Converter converter;
        const error code = converter.Convert(in.get(), Converted().c_str());
        // Cleared first, so a conversion that produced no file leaves out_ empty instead of
        // holding the bytes of an earlier call.
        out_.clear();
        if (FILE* o = std::fopen(Converted().c_str(), "rb")) {
            uint8_t buffer[65536];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, o)) > 0)
                out_.insert(out_.end(), buffer, buffer + n);
            std::fclose(o);
        }
        return code;
    }
    std::string Converted() const { return dir_ + "/converted.KPX"; }
    static KpxFirstVersionRecipe TwoColumnPairs() {
        KpxFirstVersionRecipe wanted;
        // Supplies differences for two column pairs only. The rest of the picture has no data,
        // which lets a test see what the converter puts there.
        wanted.differences = fixture::FirstVersionDifferencesFor(2, Sample);
        return wanted;
    }

    std::string dir_;
    fixture::KpxFirstVersionFile source_;
    std::vector<uint8_t> out_;
};

TEST_F(KPX10toQM2ConverterTest, WritesTheFixedLayout) {
    KpxFirstVersionRecipe wanted = TwoColumnPairs();
    ASSERT_EQ(Convert(wanted), kQnOk);
    // The stream ended after two column pairs; the file is complete all the same.
    ASSERT_EQ(out_.size(), kKPX10FileSize);
    EXPECT_EQ(Le16(out_, 0), 0x4949);
    EXPECT_EQ(Le16(out_, 2), 42);
    EXPECT_EQ(Le32(out_, 4), 8u);
    EXPECT_EQ(Le16(out_, 8), 15);
    // The link to the next IFD follows the entries: 8 + 2 + 15 * 12 = 190. It takes four bytes, so
    // the description can begin at 194.
    EXPECT_EQ(Le32(out_, 8 + 2 + 15 * 12), 1247u);  // IFD1
    EXPECT_EQ(FieldOf(out_, 8, 330), kKPX10RawIfd);
    EXPECT_EQ(FieldOf(out_, 8, 0xC634), kKPX10PrivateIfd);
    // Tags 513 and 514 give the offset and length of a JPEG: the preview fills 1469 to 1768, and
    // the thumbnail named by IFD1 starts right behind it at 1769.
    EXPECT_EQ(FieldOf(out_, 8, 513), 1469);
    EXPECT_EQ(FieldOf(out_, 8, 514), 300);
    EXPECT_EQ(FieldOf(out_, 8, 274) & 0xFFFF, 1);
    EXPECT_EQ(FieldOf(out_, 8, 270), 194);
    // The string is built up to the first zero byte, so this also checks that the text is
    // terminated inside its field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out_[194])), wanted.description);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out_[222])), wanted.make.substr(0, 16));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out_[246])), wanted.model);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out_[286]), 19), wanted.date);
    // EXIF, maker note, interoperability IFD and IFD1 at their offsets.
    EXPECT_EQ(Le16(out_, 404), 30);
    EXPECT_EQ(FieldOf(out_, 404, 0x927C), 858);
    EXPECT_EQ(FieldOf(out_, 404, 0x8827) & 0xFFFF, wanted.iso);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out_[786]), 19), wanted.date);
    // 28 entries with their count and link take 2 + 28 * 12 + 4 = 342 bytes, so the maker note's
    // first outside value sits at 858 + 342 = 1200.
    EXPECT_EQ(Le16(out_, 858), 28);
    EXPECT_EQ(FieldOf(out_, 858, 0xB000), 2);
    EXPECT_EQ(FieldOf(out_, 858, 0xB001) & 0xFFFF, 256);
    EXPECT_EQ(FieldOf(out_, 858, 0xB029), 3);
    EXPECT_EQ(FieldOf(out_, 858, 0xB023), 3);
    EXPECT_STREQ(reinterpret_cast<const char*>(&out_[1200]), "None");
    // The same sum places IFD1: 1217 + 2 + 2 * 12 + 4 = 1247. Adding an entry to either table
    // would move what follows it.
    EXPECT_EQ(Le16(out_, 1217), 2);
    EXPECT_EQ(Le16(out_, 1247), 11);
    EXPECT_EQ(FieldOf(out_, 1247, 513), 1469 + 300);
    EXPECT_EQ(FieldOf(out_, 1247, 514), 120);
    // The previews unchanged, then zero bytes up to the private IFD.
    EXPECT_TRUE(std::equal(wanted.preview.begin(), wanted.preview.end(), out_.begin() + 1469));
    EXPECT_TRUE(std::equal(wanted.thumbnail.begin(), wanted.thumbnail.end(), out_.begin() + 1769));
    // The 120-byte thumbnail ends at 1769 + 120 = 1889, where the padding begins.
    EXPECT_TRUE(std::all_of(out_.begin() + 1889, out_.begin() + kKPX10PrivateIfd,
                            [](uint8_t v) { return v == 0; }));
    // The private IFD and the block it keys.
    EXPECT_EQ(Le16(out_, kKPX10PrivateIfd), 6);
    // The key for the block is stored in the IFD that points to it, so a reader needs nothing from
    // outside the file to decode it.
    const uint32_t key = static_cast<uint32_t>(FieldOf(out_, kKPX10PrivateIfd, 0x7221));
    EXPECT_EQ(FieldOf(out_, kKPX10PrivateIfd, 0x7200), kKPX10PrivateBlock);
    EXPECT_EQ(FieldOf(out_, kKPX10PrivateIfd, 0x7201), kKPX10PrivateBlockSize);
    EXPECT_EQ(FieldOf(out_, kKPX10PrivateIfd, 0x7240), kKPX10Reserved);
    EXPECT_EQ(FieldOf(out_, kKPX10PrivateIfd, 0x7241), 0);
    std::vector<uint8_t> block(out_.begin() + kKPX10PrivateBlock,
                               out_.begin() + kKPX10PrivateBlock + kKPX10PrivateBlockSize);
    // The transform works in place, on a copy, so out_ keeps the bytes as they were written.
    QnPrivateBlockCipherTransform(key, block.data(), block.size());
    // Offsets inside the block count from the start of the file. Zero bytes in front put the
    // decoded block back at its file position, so the readers above can follow those offsets
    // unchanged.
    std::vector<uint8_t> plain(kKPX10PrivateBlock, 0);
    plain.insert(plain.end(), block.begin(), block.end());
    EXPECT_EQ(Le16(plain, kKPX10PrivateBlock), 109);
    EXPECT_EQ(Le16(plain, kKPX10SubIfdB), 132);
    EXPECT_EQ(FieldOf(plain, kKPX10PrivateBlock, 0x74C0), kKPX10SubIfdB);
    const int64_t gains = FieldOf(plain, kKPX10PrivateBlock, 0x7303);
    // FieldOf gives -1 for a missing tag, and using that as an index would read outside the
    // vector, so the test stops here.
    ASSERT_GT(gains, 0);
    // g1, g0, g3, g2 of the source's 300, 256, 256, 420 at the scale 2^-8.
    EXPECT_EQ(Le16(plain, gains), 256);
    EXPECT_EQ(Le16(plain, gains + 2), 300);
    EXPECT_EQ(Le16(plain, gains + 4), 420);
    EXPECT_EQ(Le16(plain, gains + 6), 256);
    const int64_t style = FieldOf(plain, kKPX10SubIfdB, 0x7770);
    EXPECT_STREQ(reinterpret_cast<const char*>(&plain[style]), "None");
    EXPECT_TRUE(std::all_of(out_.begin() + kKPX10Reserved, out_.begin() + kKPX10RawIfd,
                            [](uint8_t v) { return v == 0; }));
    // The raw IFD and the samples, most significant byte first.
    EXPECT_EQ(Le16(out_, kKPX10RawIfd), 19);
    EXPECT_EQ(FieldOf(out_, kKPX10RawIfd, 273), kKPX10RawStart);
    // The strip length is 3888 columns * 2608 rows * 2 bytes = 20279808.
    EXPECT_EQ(FieldOf(out_, kKPX10RawIfd, 279), 20279808);
    auto sample = [&](int32_t x, int32_t y) {
        // Rows follow one another without padding, 3888 samples of two bytes each. Unlike the
        // tables, the samples are big-endian, so Le16 cannot be used for them.
        const size_t at = kKPX10RawStart + 2 * (static_cast<size_t>(y) * 3888 + x);
        return out_[at] << 8 | out_[at + 1];
    };
    // Stored samples are four times the source value. Here (3883 * 3 + 4) % 3000 + 100 = 2753, so
    // the file holds 11012.
    EXPECT_EQ(sample(3883, 4), 4 * Sample(3883, 4));
    EXPECT_EQ(sample(3880, 2603), 4 * Sample(3880, 2603));
    // Row 0 is expected to carry the value of row 4 in the same column, not a value computed for
    // row 0.
    EXPECT_EQ(sample(3883, 0), 4 * Sample(3883, 4));
    // The two column pairs of the short stream lie near the right edge. Column 100 was never
    // reached and holds the fill value.
    EXPECT_EQ(sample(100, 100), kQnFirstVersionFillSample);
}

TEST_F(KPX10toQM2ConverterTest, PreviewsThatFillTheRoomLeaveNoPadding) {
    KpxFirstVersionRecipe wanted;
    wanted.preview.assign(200000, 0x11);
    // The two sizes add up to exactly kKPX10PreviewRoom, so the last thumbnail byte sits directly
    // before the private IFD, as checked below.
    wanted.thumbnail.assign(kKPX10PreviewRoom - 200000, 0x22);
    ASSERT_EQ(Convert(wanted), kQnOk);
    ASSERT_EQ(out_.size(), kKPX10FileSize);
    EXPECT_EQ(out_[kKPX10PrivateIfd - 1], 0x22);
    EXPECT_EQ(Le16(out_, kKPX10PrivateIfd), 6);
    // One byte more has no room: refused, nothing written.
    wanted.thumbnail.push_back(0x22);
    // The file from the successful conversion has to go first, or the check that nothing was
    // written would find it.
    std::filesystem::remove(Converted());
    EXPECT_EQ(Convert(wanted), kQnErrFormat);
    EXPECT_FALSE(std::filesystem::exists(Converted()));
}

TEST_F(KPX10toQM2ConverterTest, DescriptionIsCutOrPadded) {
    KpxFirstVersionRecipe wanted;
    // The field is 28 bytes wide. A longer text fills it completely, leaving no zero byte, so the
    // comparison passes the length instead of relying on a terminator.
    wanted.description = "A description well over twenty-eight bytes long";
    ASSERT_EQ(Convert(wanted), kQnOk);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out_[194]), 28),
              wanted.description.substr(0, 28));
    EXPECT_EQ(out_[222], 'V');  // the make follows at once
    // The destination from the first conversion is overwritten. Five characters and 23 zero bytes
    // make up the 28, so nothing of the longer text may remain.
    wanted.description = "Short";
    ASSERT_EQ(Convert(wanted), kQnOk);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out_[194]), 28),
              std::string("Short") + std::string(23, '\0'));
}

TEST_F(KPX10toQM2ConverterTest, BadSourcesAreRefusedBeforeTheDestinationIsMade) {
    KpxFirstVersionRecipe wanted;
    // A white balance entry of this length is a format error, found while the source is read and
    // before the destination is opened.
    wanted.whiteBalanceLength = 13;
    EXPECT_EQ(Convert(wanted), kQnErrFormat);
    EXPECT_FALSE(std::filesystem::exists(Converted()));

    // A source that ends before its raw stream.
    wanted = KpxFirstVersionRecipe();
    source_ = BuildKpxFirstVersionFile(wanted);
    // Leaves the file one byte short of the raw stream's first byte. The bytes are written by hand
    // because Convert would rebuild the whole source from the recipe.
    source_.bytes.resize(source_.rawOffset - 1);
    const std::string path = dir_ + "/short.KPX";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(source_.bytes.data(), 1, source_.bytes.size(), f);
    std::fclose(f);
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
    KPX10toQM2Converter converter;
    EXPECT_EQ(converter.Convert(in.get(), Converted().c_str()), kQnErrMissingObject);
    EXPECT_FALSE(std::filesystem::exists(Converted()));
    // A null source and a null destination report the same code as the source that stops too
    // early.
    EXPECT_EQ(converter.Convert(nullptr, Converted().c_str()), kQnErrMissingObject);
    EXPECT_EQ(converter.Convert(in.get(), nullptr), kQnErrMissingObject);
    // A destination that cannot be created.
    EXPECT_EQ(Convert(KpxFirstVersionRecipe()), kQnOk);
    KPX10toQM2Converter again;
    // Reuses the source that the successful Convert just wrote, so only the destination can make
    // this call fail. The missing parent folders are not created on the way.
    std::unique_ptr<FILE, int (*)(FILE*)> good(std::fopen((dir_ + "/first.KPX").c_str(), "rb"),
                                               &std::fclose);
    EXPECT_EQ(again.Convert(good.get(), (dir_ + "/no/such/folder.KPX").c_str()), kQnErrFile);
}

// The engine opens a first-version file through the converter, as format 0x3100, and reads the
// samples of the converted file.
TEST_F(KPX10toQM2ConverterTest, EngineOpensAFirstVersionFile) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied because the pointer from getenv may no longer hold the old text once setenv has run.
    // Afterwards old serves only to tell whether the variable was set.
    const std::string saved = old != nullptr ? old : "";
    // Set before QnInitialize and put back after QnTerminate, so the runtime directory does not
    // change while the engine is running.
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    ASSERT_EQ(QnInitialize(), kQnOk);
    {
        // The inner block ends the life of the image and then of the input stream, both before
        // QnTerminate is called.
        KpxFirstVersionRecipe wanted = TwoColumnPairs();
        wanted.orientation = 6;
        source_ = BuildKpxFirstVersionFile(wanted);
        const std::string path = dir_ + "/first.KPX";
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(source_.bytes.data(), 1, source_.bytes.size(), f);
        std::fclose(f);
        std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
        IQnImage* opened = nullptr;
        const error code = QnOpenImage(&opened, in.get(), kQnKindRaw);
        // Ownership is taken before the result is checked, so an early return from a failed
        // assertion still frees the image.
        std::unique_ptr<IQnImage> image(opened);
        ASSERT_EQ(code, kQnOk);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->GetFormatCode(), 0x3100);
        EXPECT_EQ(image->GetFileFormatCode(), 0x2100);
        EXPECT_EQ(image->GetModelId(), 256);
        // The recipe's orientation is an EXIF value. The image reports the engine's own form, so
        // the expected value goes through the same mapping.
        EXPECT_EQ(image->GetOrientation(), QnOrientationFromExif(6));
        // Load gets the original first-version stream, not the converted file, so the stream has
        // to stay open after the image has been opened.
        EXPECT_EQ(image->Load(in.get()), kQnOk);
    }
    QnTerminate();
    if (old != nullptr) {
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
}

}  // namespace
}  // namespace vexo_quenor
