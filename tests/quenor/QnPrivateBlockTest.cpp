/*
 * Tests the cipher over a private block in a TIFF file, and the reader that finds, deciphers and
 * serves that block. The cipher tests cover its symmetry, its handling of a partial last word and
 * its fixed keystream. The block tests build a small file in memory with an enciphered sub-IFD,
 * read offset, size, cipher kind and key from the private IFD through ReadPrivateBlock, and then
 * put a QnPrivateBlockSource in front of the file so that the TIFF parser can read the sub-IFD at
 * its original file offset.
 */
#include "quenor/container/QnPrivateBlock.h"

#include <gtest/gtest.h>

#include <random>

#include "quenor/container/QnPrivateBlockCipher.h"
#include "tests/support/TiffIfdWriter.h"

namespace vexo_quenor {
namespace {

using fixture::ByteWriter;
using fixture::TiffIfdWriter;
using TIFFTagParser::ITIFFIFD;
using TIFFTagParser::TIFF;
using TIFFTagParser::TIFFSourceAccessorMemory;

// The fixed seed makes the bytes the same on every run, because the standard defines the output of
// mt19937 exactly.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

TEST(QnPrivateBlockCipher, EncipheringTwiceGivesTheInput) {
    // Sizes 1, 3, 10 and 1001 end in a partial word, while 4 and 64 are whole words.
    for (size_t size : {size_t{1}, size_t{3}, size_t{4}, size_t{10}, size_t{64}, size_t{1001}}) {
        const std::vector<uint8_t> plain = RandomBytes(size, static_cast<uint32_t>(size));
        std::vector<uint8_t> data = plain;
        QnPrivateBlockCipherTransform(0x12345678u, data.data(), data.size());
        EXPECT_NE(data, plain) << size;
        QnPrivateBlockCipherTransform(0x12345678u, data.data(), data.size());
        EXPECT_EQ(data, plain) << size;

        // The word-wise form over a buffer padded to whole words.
        std::vector<uint8_t> padded = plain;
        // Rounds up to a multiple of four, for example 10 to 12 and 1001 to 1004. Apply works on
        // whole words and writes past the end pointer it is given, so the buffer needs this room.
        padded.resize((size + 3) & ~size_t{3}, 0);
        for (int pass = 0; pass < 2; ++pass) {
            // The state is set up again for each pass. The second pass undoes the first only if it
            // starts from the same keystream word.
            QnPrivateBlockCipherState state;
            QnPrivateBlockCipherInit(&state, 0x12345678u);
            QnPrivateBlockCipherApply(&state, padded.data(), padded.data() + size);
        }
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), padded.begin())) << size;
    }
}

TEST(QnPrivateBlockCipher, PartialLastWordIsProcessedWholeByApplyOnly) {
    // A 10-byte block in a 12-byte buffer: the keystream covers three words.
    std::vector<uint8_t> applied(12, 0), transformed(12, 0);
    QnPrivateBlockCipherState state;
    QnPrivateBlockCipherInit(&state, kQnPrivateBlockDefaultKey);
    QnPrivateBlockCipherApply(&state, applied.data(), applied.data() + 10);
    QnPrivateBlockCipherTransform(kQnPrivateBlockDefaultKey, transformed.data(), 10);
    EXPECT_TRUE(std::equal(applied.begin(), applied.begin() + 10, transformed.begin()));
    // Transform stops at the byte count, so the two bytes after the tenth keep their zeros.
    EXPECT_EQ(transformed[10], 0);
    EXPECT_EQ(transformed[11], 0);
    // Either byte may do, since a single keystream byte can itself be zero.
    EXPECT_TRUE(applied[10] != 0 || applied[11] != 0);
    // The keystream went on to exactly the fourth word.
    std::vector<uint8_t> more(16, 0);
    QnPrivateBlockCipherTransform(kQnPrivateBlockDefaultKey, more.data(), 16);
    EXPECT_TRUE(std::equal(applied.begin(), applied.end(), more.begin()));
}

TEST(QnPrivateBlockCipher, KeystreamIsFixed) {
    // Files written earlier stay readable only while the generator's constants stay the same:
    // the first two keystream words and words 40 and 41 (after the ring has wrapped twice).
    struct Case {
        uint32_t key;
        std::vector<uint8_t> head, word40;
    };
    const Case cases[] = {
        {kQnPrivateBlockDefaultKey,
         {0xB8, 0xB3, 0xFA, 0x0F, 0x6E, 0xFD, 0xE2, 0xAD},
         {0x10, 0xC6, 0xCD, 0xF1, 0x8F, 0x7D, 0x87, 0xFC}},
        {0,
         {0x07, 0xE3, 0x20, 0x1C, 0x92, 0x9A, 0xCA, 0xE3},
         {0xAC, 0xA3, 0x36, 0xF8, 0x62, 0xC6, 0x35, 0x04}},
    };
    for (const Case& c : cases) {
        // Enciphering zeros yields the keystream itself. The 168 bytes are 42 words, so words 40
        // and 41 start at byte 160.
        std::vector<uint8_t> zeros(168, 0);
        QnPrivateBlockCipherTransform(c.key, zeros.data(), zeros.size());
        EXPECT_EQ(std::vector<uint8_t>(zeros.begin(), zeros.begin() + 8), c.head);
        EXPECT_EQ(std::vector<uint8_t>(zeros.begin() + 160, zeros.end()), c.word40);
    }
}

TEST(QnPrivateBlockCipher, KeySettingDefaultsToTheConstant) {
    EXPECT_EQ(QnGetPrivateBlockKey(), kQnPrivateBlockDefaultKey);
    QnSetPrivateBlockKey(7);
    EXPECT_EQ(QnGetPrivateBlockKey(), 7u);
    // The key is shared state that outlives the test, so it is put back for later readers. The
    // checks above use EXPECT, which does not leave the function, so this line runs even when one
    // fails.
    QnSetPrivateBlockKey(kQnPrivateBlockDefaultKey);
}

// A little-endian file: IFD0 -> private IFD (0xC634) -> enciphered block holding a sub-IFD.
struct PrivateFile {
    std::vector<uint8_t> bytes;
    uint32_t privateIfd = 0;
    uint32_t blockOffset = 0;
    uint32_t blockSize = 0;
};

constexpr uint16_t kSubArray = 0x7802;
constexpr uint16_t kSubName = 0x7770;
constexpr uint16_t kSubScalar = 0x7771;

// Lays out the header at 0, IFD0 at 8, the private IFD at 64 and the block at 256. An override of
// 0 means the true value is stored, so a stored zero cannot be requested here. The overrides
// change only the tags; blockOffset and blockSize in the result keep describing the real block.
PrivateFile MakePrivateFile(uint32_t key, int32_t cipherKind, uint32_t sizeOverride = 0,
                            uint32_t offsetOverride = 0) {
    PrivateFile f;
    ByteWriter w(f.bytes, false);
    w.PutBytes(0, "II*\0", 4);
    w.Put32(4, 8);
    f.privateIfd = 64;
    f.blockOffset = 256;

    TiffIfdWriter ifd0;
    ifd0.AddRawField(0xC634, fixture::kTypeByte, 4, f.privateIfd);
    ifd0.WriteAt(f.bytes, 8, 0);

    TiffIfdWriter sub;
    sub.AddSShorts(kSubArray, {-1, 2, -3, 4, -5, 6, -7});
    sub.AddAscii(kSubName, "AsShot");
    sub.AddShorts(kSubScalar, {1});
    // The sub-IFD is written in plain form first, because its length is known only from the end
    // position that WriteAt returns.
    const size_t end = sub.WriteAt(f.bytes, f.blockOffset, 0);
    f.blockSize = static_cast<uint32_t>(end - f.blockOffset);
    // Trailing file bytes after the block.
    f.bytes.resize(end + 32, 0xEE);
    // Covers blockSize bytes and no more; the trailing 0xEE bytes and the IFDs in front stay
    // plain.
    QnPrivateBlockCipherTransform(key, f.bytes.data() + f.blockOffset, f.blockSize);

    TiffIfdWriter priv;
    priv.AddLongs(kQnTagPrivateBlockOffset, {offsetOverride ? offsetOverride : f.blockOffset});
    priv.AddLongs(kQnTagPrivateBlockSize, {sizeOverride ? sizeOverride : f.blockSize});
    priv.AddShorts(kQnTagPrivateBlockCipherKind, {static_cast<uint16_t>(cipherKind)});
    // Four bytes fit in the entry's own value field, so the key sits inside the private IFD.
    // AWrongKeyIsNotDetectedHere patches it there.
    priv.AddRawField(kQnTagPrivateBlockKey, fixture::kTypeUndefined, 4, key);
    priv.WriteAt(f.bytes, f.privateIfd, 0);
    return f;
}

TEST(QnPrivateBlock, ReadsDeciphersAndServesTheSubIFD) {
    const PrivateFile f = MakePrivateFile(0xCAFEF00Du, 1);
    TIFFSourceAccessorMemory file(f.bytes.data(), static_cast<uint32_t>(f.bytes.size()));
    TIFF tiff;
    tiff.SetAccessor(&file);
    std::unique_ptr<ITIFFIFD> ifd0 = tiff.GetFirstIFD();
    // The four bytes stored under 0xC634 are themselves the private IFD's file offset, 64.
    std::unique_ptr<ITIFFIFD> priv = tiff.GetIFD(ifd0->GetValueOffset(0xC634), 0);
    uint32_t size = 0, offset = 0;
    std::unique_ptr<uint8_t[]> block = ReadPrivateBlock(priv.get(), &file, &size, &offset);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, f.blockSize);
    EXPECT_EQ(offset, f.blockOffset);

    QnPrivateBlockSource source(&file, block.get(), size, offset);
    tiff.SetAccessor(source.Get());
    // The sub-IFD is looked up by its offset in the file, not in the block, which is why the
    // source is given the block's offset along with its bytes.
    std::unique_ptr<ITIFFIFD> sub = tiff.GetIFD(offset, 0);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->GetEntryCount(), 3u);
    // Seven signed shorts take 14 bytes, more than an entry's four-byte value field, so this value
    // is read from elsewhere in the deciphered block.
    EXPECT_EQ(sub->GetSShort(kSubArray, 6), -7);
    EXPECT_EQ(sub->GetInteger(kSubArray, 4), -5);
    EXPECT_EQ(sub->GetInteger(kSubScalar, 0), 1);
    std::vector<uint8_t> name;
    ASSERT_TRUE(sub->GetData(kSubName, name));
    EXPECT_STREQ(reinterpret_cast<const char*>(name.data()), "AsShot");
    // The IFDs read before the switch still read the file itself.
    EXPECT_EQ(priv->GetInteger(kQnTagPrivateBlockCipherKind, 0), 1);
}

// Each case spoils one thing and leaves the rest valid; a 0 for size or offset keeps the real
// value. The size near 4 GiB matters because 256 + 0xFFFFFFFF wraps to 255 in 32 bits, which would
// pass for an end inside the file.
TEST(QnPrivateBlock, RefusesWhatCannotBeAValidBlock) {
    struct Case {
        const char* what;
        int32_t kind;
        uint32_t size;
        uint32_t offset;
        bool noIfd;
    };
    const Case cases[] = {
        {"cipher kind 2", 2, 0, 0, false},
        {"past the end of the file", 1, 0x1000, 0, false},
        {"size near 4 GiB", 1, 0xFFFFFFFFu, 0, false},
        {"offset past the end", 1, 0, 0x7FFFFFF0u, false},
        {"no private IFD", 1, 0, 0, true},
    };
    for (const Case& c : cases) {
        const PrivateFile f = MakePrivateFile(5, c.kind, c.size, c.offset);
        TIFFSourceAccessorMemory file(f.bytes.data(), static_cast<uint32_t>(f.bytes.size()));
        TIFF tiff;
        tiff.SetAccessor(&file);
        std::unique_ptr<ITIFFIFD> priv = tiff.GetIFD(f.privateIfd, 0);
        uint32_t size = 99, offset = 99;
        EXPECT_EQ(ReadPrivateBlock(c.noIfd ? nullptr : priv.get(), &file, &size, &offset), nullptr)
            << c.what;
        // The starting 99 must survive, showing that a refusal does not write the size.
        EXPECT_EQ(size, 99u);
    }
    // Zero offset or size: a private IFD without the two tags.
    std::vector<uint8_t> bytes;
    ByteWriter(bytes, false).PutBytes(0, "II*\0\x08\0\0\0", 8);
    TiffIfdWriter priv;
    // The cipher kind is the accepted one, so the refusal comes from the absent offset and size.
    priv.AddShorts(kQnTagPrivateBlockCipherKind, {1});
    priv.WriteAt(bytes, 8, 0);
    TIFFSourceAccessorMemory file(bytes.data(), static_cast<uint32_t>(bytes.size()));
    TIFF tiff;
    tiff.SetAccessor(&file);
    EXPECT_EQ(ReadPrivateBlock(tiff.GetFirstIFD().get(), &file, nullptr, nullptr), nullptr);
}

TEST(QnPrivateBlock, AWrongKeyIsNotDetectedHere) {
    PrivateFile f = MakePrivateFile(1234, 1);
    // Rewrite the stored key: the block deciphers into other bytes.
    ByteWriter w(f.bytes, false);
    // An IFD starts with a two-byte count followed by 12-byte entries, and the key is the fourth:
    // 64 + 2 + 36 = 102. Its value field lies 8 bytes further, at 110.
    const size_t keyEntry = f.privateIfd + 2 + 12 * 3;
    w.Put32(keyEntry + 8, 4321);
    TIFFSourceAccessorMemory file(f.bytes.data(), static_cast<uint32_t>(f.bytes.size()));
    TIFF tiff;
    tiff.SetAccessor(&file);
    std::unique_ptr<ITIFFIFD> priv = tiff.GetIFD(f.privateIfd, 0);
    uint32_t size = 0, offset = 0;
    std::unique_ptr<uint8_t[]> block = ReadPrivateBlock(priv.get(), &file, &size, &offset);
    // A block is still returned, because nothing in the reading step judges the deciphered
    // content; a caller notices a wrong key only when the sub-IFD makes no sense.
    ASSERT_NE(block, nullptr);
    QnPrivateBlockSource source(&file, block.get(), size, offset);
    tiff.SetAccessor(source.Get());
    std::unique_ptr<ITIFFIFD> sub = tiff.GetIFD(offset, 0);
    EXPECT_NE(sub->GetSShort(kSubArray, 6), -7);
}

}  // namespace
}  // namespace vexo_quenor
