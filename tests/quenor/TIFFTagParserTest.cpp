/*
 * Tests reading TIFF directories and the byte sources beneath them. MakeTiff writes one directory
 * of 18 entries that covers in-line, out-of-line, empty and unknown-type values, and the
 * parameterized tests read it once in each byte order. The remaining tests build their own bytes
 * for bad headers, truncation, huge counts, linked directories and source bounds. Control runs one
 * way: bytes go into an accessor, the accessor is set on a TIFF, and the TIFF hands out IFD
 * objects whose getters are checked. The bytes and the accessor therefore stay alive as long as
 * the IFDs are used.
 */
#include "quenor/container/TIFFTagParser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/support/TiffIfdWriter.h"

namespace vexo_quenor::TIFFTagParser {
namespace {

using fixture::ByteWriter;
using fixture::IfdLayout;
using fixture::TiffIfdWriter;

// Tags of the synthetic IFD.
enum : uint16_t {
    // The tags run without a gap from 0x0100 to 0x0111. The truncation test loops over that range,
    // and several tests expect exactly 18 entries, so a new tag belongs at the end and changes
    // those counts.
    kShort2 = 0x0100,      // SHORT x2 in-line: 0x1234, 0xFFFE
    kShort3 = 0x0101,      // SHORT x3 out of line: 1, 2, 0xABCD
    kSShort = 0x0102,      // SSHORT x1: -2
    kLong = 0x0103,        // LONG x1: 0x89ABCDEF
    kRational = 0x0104,    // RATIONAL x1: 7/3
    kAsciiLong = 0x0105,   // ASCII x6: "hello"
    kAsciiShort = 0x0106,  // ASCII x3 in-line: "ab"
    kBytes = 0x0107,       // BYTE x3 in-line: 1, 2, 0xFF
    kSByte = 0x0108,       // SBYTE x1: -1
    kSLongs = 0x0109,      // SLONG x2: -5, 7
    kOddType = 0x010A,     // type 99 x2, field 11 22 33 44
    kShortWhole = 0x010B,  // SHORT x1 whose field bytes are 02 01 AA BB (LE order)
    kEmptyLong = 0x010C,   // LONG x0
    kUndefined = 0x010D,   // UNDEFINED x8: 0..7
    kShortPlain = 0x010E,  // SHORT x1: 0xFFFE
    kSShorts = 0x010F,     // SSHORT x3: -1, -300, 5
    kAsciiEmpty = 0x0110,  // ASCII x0
    kAsciiFour = 0x0111,   // ASCII x4 in-line "a\0bc"
};

// The first byte after the 8-byte header. Some tests write this 8 out in their offset sums, so it
// cannot change alone.
constexpr uint32_t kIfdOffset = 8;

// Writes the header, then the directory at kIfdOffset with no next link. If ifdEnd is given, it
// receives the end offset that the writer returns.
std::vector<uint8_t> MakeTiff(bool big, uint32_t* ifdEnd = nullptr) {
    std::vector<uint8_t> buf;
    ByteWriter w(buf, big);
    w.Put8(0, big ? 'M' : 'I');
    w.Put8(1, big ? 'M' : 'I');
    w.Put16(2, 42);
    w.Put32(4, kIfdOffset);
    TiffIfdWriter ifd(big);
    ifd.AddShorts(kShort2, {0x1234, 0xFFFE});
    ifd.AddShorts(kShort3, {1, 2, 0xABCD});
    ifd.AddSShorts(kSShort, {-2});
    ifd.AddLongs(kLong, {0x89ABCDEF});
    ifd.AddRationals(kRational, fixture::kTypeRational, {7, 3});
    ifd.AddAscii(kAsciiLong, "hello");
    ifd.AddAscii(kAsciiShort, "ab");
    ifd.AddBytes(kBytes, fixture::kTypeByte, {1, 2, 0xFF});
    ifd.AddBytes(kSByte, fixture::kTypeSByte, {0xFF});
    ifd.AddSLongs(kSLongs, {-5, 7});
    const uint8_t odd[4] = {0x11, 0x22, 0x33, 0x44};
    // Raw field bytes are the same in both byte orders, so the expected numbers differ instead:
    // the second short is 0x3344 in big endian and 0x4433 in little endian.
    ifd.AddRawFieldBytes(kOddType, 99, 2, odd);
    const uint8_t whole[4] = {0x02, 0x01, 0xAA, 0xBB};
    ifd.AddRawFieldBytes(kShortWhole, fixture::kTypeShort, 1, whole);
    ifd.AddLongs(kEmptyLong, {});
    ifd.AddBytes(kUndefined, fixture::kTypeUndefined, {0, 1, 2, 3, 4, 5, 6, 7});
    ifd.AddShorts(kShortPlain, {0xFFFE});
    ifd.AddSShorts(kSShorts, {-1, -300, 5});
    ifd.AddAscii(kAsciiEmpty, "", 0);
    ifd.AddBytes(kAsciiFour, fixture::kTypeAscii, {'a', 0, 'b', 'c'});
    const size_t end = ifd.WriteAt(buf, kIfdOffset, 0);
    if (ifdEnd) *ifdEnd = static_cast<uint32_t>(end);
    return buf;
}

// An ASCII entry with count 0 has no bytes; the writer's AddAscii gives count 1 for "", so
// rewrite the count to 0 here.
void ZeroCountOf(std::vector<uint8_t>& buf, bool big, uint16_t tag) {
    ByteWriter w(buf, big);
    // The entry count is decoded by hand in the file's own order: 18 is stored as 00 12 in big
    // endian and 12 00 in little endian.
    const size_t n = big ? (buf[kIfdOffset] << 8) | buf[kIfdOffset + 1]
                         : buf[kIfdOffset] | (buf[kIfdOffset + 1] << 8);
    for (size_t i = 0; i < n; ++i) {
        const size_t e = kIfdOffset + 2 + 12 * i;
        const uint16_t t = big ? (buf[e] << 8) | buf[e + 1] : buf[e] | (buf[e + 1] << 8);
        // A 12-byte entry holds the tag at 0, the type at 2, the count at 4 and the value field at
        // 8, so only the count changes.
        if (t == tag) w.Put32(e + 4, 0);
    }
}

// Gives each parameterized test a freshly built file with its first IFD already open; the
// parameter is true for big endian.
class TIFFTagParserTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        big_ = GetParam();
        bytes_ = MakeTiff(big_);
        // The bytes are finished before the accessor receives their address and the directory is
        // read.
        ZeroCountOf(bytes_, big_, kAsciiEmpty);
        source_ = std::make_unique<TIFFSourceAccessorMemory>(bytes_.data(),
                                                             static_cast<uint32_t>(bytes_.size()));
        tiff_.SetAccessor(source_.get());
        ifd_ = tiff_.GetFirstIFD();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use ifd_
        // without a check of their own.
        ASSERT_NE(ifd_, nullptr);
    }

    bool big_ = false;
    // Members are destroyed in reverse order, so the IFD and the TIFF go before the accessor, and
    // the accessor before the bytes.
    std::vector<uint8_t> bytes_;
    std::unique_ptr<TIFFSourceAccessorMemory> source_;
    TIFF tiff_;
    std::unique_ptr<ITIFFIFD> ifd_;
};

TEST_P(TIFFTagParserTest, HeaderSetsByteOrderAndEntries) {
    EXPECT_EQ(tiff_.GetEndian(), big_ ? kTIFFEndianBig : kTIFFEndianLittle);
    EXPECT_EQ(ifd_->GetEntryCount(), 18u);
}

TEST_P(TIFFTagParserTest, FixedWidthGetters) {
    struct Case {
        const char* what;
        // Signed results are cast to 32 unsigned bits, so a lost sign shows: the SBYTE 0xFF has to
        // arrive as 0xFFFFFFFF, not as 0xFF.
        uint32_t got;
        uint32_t want;
    };
    const ITIFFIFD& d = *ifd_;
    const Case cases[] = {
        {"in-line short 0", d.GetShort(kShort2, 0), 0x1234},
        {"in-line short 1", d.GetShort(kShort2, 1), 0xFFFE},
        {"out-of-line short 2", d.GetShort(kShort3, 2), 0xABCD},
        {"out-of-line short 0", d.GetShort(kShort3, 0), 1},
        {"long", d.GetLong(kLong, 0), 0x89ABCDEF},
        {"byte 2", d.GetByte(kBytes, 2), 0xFF},
        {"sbyte", static_cast<uint32_t>(d.GetSByte(kSByte, 0)), static_cast<uint32_t>(-1)},
        {"sshort", static_cast<uint32_t>(d.GetSShort(kSShort, 0)), static_cast<uint32_t>(-2)},
        {"slong 0", static_cast<uint32_t>(d.GetSLong(kSLongs, 0)), static_cast<uint32_t>(-5)},
        {"slong 1", static_cast<uint32_t>(d.GetSLong(kSLongs, 1)), 7},
        {"sshort out of line", static_cast<uint32_t>(d.GetSShort(kSShorts, 1)),
         static_cast<uint32_t>(-300)},
        {"rational numerator as long", d.GetLong(kRational, 0), 7},
        {"byte of a short picks the first byte in file order", d.GetByte(kShort2, 0),
         big_ ? 0x12u : 0x34u},
        {"absent tag", d.GetLong(0x7777, 0), 0},
        {"index at count", d.GetShort(kShort2, 2), 0},
        {"index beyond count out of line", d.GetShort(kShort3, 3), 0},
        {"empty value", d.GetLong(kEmptyLong, 0), 0},
        {"odd type is in-line", d.GetShort(kOddType, 1), big_ ? 0x3344u : 0x4433u},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST_P(TIFFTagParserTest, LongOfAOneShortTagReadsTheWholeValueField) {
    // GetLong takes all four field bytes whatever the stored type, so the padding AA BB ends up in
    // the result. A caller that wants the SHORT itself has to use GetShort or GetInteger.
    const uint32_t want = big_ ? 0x0201AABBu : 0xBBAA0102u;
    EXPECT_EQ(ifd_->GetLong(kShortWhole, 0), want);
    EXPECT_EQ(ifd_->GetShort(kShortWhole, 0), big_ ? 0x0201 : 0x0102);
}

// Here the stored type decides how the bits are read: 0xFFFE is 65534 as a SHORT but -2 as an
// SSHORT. A LONG above the signed range comes back negative. A RATIONAL gives 0 although its
// numerator is 7, and so does text.
TEST_P(TIFFTagParserTest, IntegerConversionFollowsTheType) {
    struct Case {
        uint16_t tag;
        uint32_t index;
        int32_t want;
    };
    const Case cases[] = {
        {kShortPlain, 0, 65534}, {kSShort, 0, -2},     {kLong, 0, static_cast<int32_t>(0x89ABCDEF)},
        {kBytes, 2, 255},        {kSByte, 0, -1},      {kSLongs, 0, -5},
        {kSShorts, 1, -300},     {kShort3, 2, 0xABCD}, {kRational, 0, 0},
        {kAsciiLong, 0, 0},      {kUndefined, 0, 0},   {kOddType, 0, 0},
        {kShort2, 2, 0},         {0x7777, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ifd_->GetInteger(c.tag, c.index), c.want) << std::hex << c.tag;
        EXPECT_EQ(ifd_->GetSignedInteger(c.tag, c.index), c.want) << std::hex << c.tag;
    }
}

TEST_P(TIFFTagParserTest, DataAndStrings) {
    // One vector serves all the calls, so each getter must replace its contents and not append:
    // the exact comparisons below would fail on leftovers.
    std::vector<uint8_t> out;
    ASSERT_TRUE(ifd_->GetData(kAsciiLong, out));
    // The explicit length 6 keeps the terminating zero, which belongs to the stored count.
    EXPECT_EQ(std::string(out.begin(), out.end()), std::string("hello\0", 6));

    ASSERT_TRUE(ifd_->GetData(kUndefined, out));
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));

    // In-line data stops after the first zero byte.
    ASSERT_TRUE(ifd_->GetData(kAsciiFour, out));
    // The size is still 4; what followed the zero byte is blanked, so 'b' and 'c' are lost.
    // GetString below keeps them.
    EXPECT_EQ(out, (std::vector<uint8_t>{'a', 0, 0, 0}));

    // A wider type gets room for its whole value.
    ASSERT_TRUE(ifd_->GetData(kShort3, out));
    ASSERT_EQ(out.size(), 6u);
    // The data stays in file order and is not converted to the host's: byte 4 is the first stored
    // byte of 0xABCD.
    EXPECT_EQ(out[4], big_ ? 0xAB : 0xCD);

    ASSERT_TRUE(ifd_->GetString(kAsciiFour, out));
    EXPECT_EQ(out, (std::vector<uint8_t>{'a', 0, 'b', 'c'}));
    ASSERT_TRUE(ifd_->GetString(kAsciiLong, out));
    EXPECT_EQ(out.size(), 6u);
    // One byte per element: the first byte of each short.
    ASSERT_TRUE(ifd_->GetString(kShort3, out));
    // The shorts 1, 2, 0xABCD are stored as 00 01 00 02 AB CD in big endian and as 01 00 02 00 CD
    // AB in little endian; the first byte of each pair is taken.
    EXPECT_EQ(out, big_ ? (std::vector<uint8_t>{0, 0, 0xAB}) : (std::vector<uint8_t>{1, 2, 0xCD}));

    // A present tag with count 0 succeeds with an empty result, while an absent tag fails.
    ASSERT_TRUE(ifd_->GetString(kAsciiEmpty, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(ifd_->GetString(0x7777, out));
    EXPECT_FALSE(ifd_->GetData(0x7777, out));
}

TEST_P(TIFFTagParserTest, CountsOffsetsAndPresence) {
    EXPECT_EQ(ifd_->GetCount(kShort3), 3u);
    EXPECT_EQ(ifd_->GetCount(0x7777), 0u);
    // GetCount gives 0 for an empty tag as well as for an absent one, so only HasTag tells them
    // apart.
    EXPECT_TRUE(ifd_->HasTag(kEmptyLong));
    EXPECT_FALSE(ifd_->HasTag(0x7777));
    EXPECT_EQ(ifd_->GetValueOffset(0x7777), 0u);
    // The value offset of an in-line value is its field read as a number.
    EXPECT_EQ(ifd_->GetValueOffset(kLong), 0x89ABCDEFu);
}

TEST_P(TIFFTagParserTest, BaseIsAddedToEveryValueOffset) {
    // An IFD whose offsets count from its own start, placed behind the first one.
    std::vector<uint8_t> buf = bytes_;
    const uint32_t at = static_cast<uint32_t>((buf.size() + 1) & ~size_t{1});
    TiffIfdWriter rel(big_);
    rel.AddShorts(0x9000, {10, 20, 30});
    rel.AddAscii(0xD100, "version name");
    IfdLayout layout;
    layout.absoluteOffsets = false;
    layout.sortByTag = true;
    rel.WriteAt(buf, at, 0, layout);
    TIFFSourceAccessorMemory source(buf.data(), static_cast<uint32_t>(buf.size()));
    TIFF tiff;
    tiff.SetAccessor(&source);
    // The first argument locates the IFD in the file, the second is added to the value offsets
    // stored inside it.
    std::unique_ptr<ITIFFIFD> ifd = tiff.GetIFD(at, at);
    ASSERT_NE(ifd, nullptr);
    EXPECT_EQ(ifd->GetShort(0x9000, 2), 30);
    std::vector<uint8_t> name;
    ASSERT_TRUE(ifd->GetData(0xD100, name));
    EXPECT_STREQ(reinterpret_cast<const char*>(name.data()), "version name");
    // GetValueOffset returns the offset with the base already added, so the base is taken off to
    // get the stored number: 2 for the count, 24 for two entries, 4 for the next link, 30 in all.
    const uint32_t stored = ifd->GetValueOffset(0x9000) - at;
    EXPECT_EQ(stored, 2u + 12 * 2 + 4);
    // The same IFD read without its base points elsewhere.
    std::unique_ptr<ITIFFIFD> wrong = tiff.GetIFD(at, 0);
    // With base 0, element 2 is read at file offset 30 + 4 = 34. That is the start of the first
    // directory's third entry, whose tag 0x0102 reads as 258.
    EXPECT_NE(wrong->GetShort(0x9000, 2), 30);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, TIFFTagParserTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // The returned text becomes the suffix of the test name, so a failure
                             // shows its byte order.
                             return info.param ? "BigEndian" : "LittleEndian";
                         });

TEST(TIFFTagParserHeader, OnlyIIorMMHeadersGiveAnIFD) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool ifd;
    };
    const Case cases[] = {
        {{'I', 'I', 0, 0, 8, 0, 0, 0, 0, 0}, true},  // any version word
        {{'M', 'M', 0, 7, 0, 0, 0, 8, 0, 0}, true},
        {{'I', 'M', 42, 0, 8, 0, 0, 0, 0, 0}, false},
        {{'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0}, false},
        {{'I'}, false},
        {{'I', 'I', 42}, false},  // no first-IFD offset
    };
    // The two accepted headers point at offset 8, where two zero bytes form a directory without
    // entries.
    for (const Case& c : cases) {
        TIFFSourceAccessorMemory source(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        TIFF tiff;
        tiff.SetAccessor(&source);
        EXPECT_EQ(tiff.GetFirstIFD() != nullptr, c.ifd);
    }
    // Without an accessor both calls return null.
    TIFF none;
    EXPECT_EQ(none.GetFirstIFD(), nullptr);
    EXPECT_EQ(none.GetIFD(8, 0), nullptr);
}

TEST(TIFFTagParserIFD, UnreadableEntriesGiveAnEmptyIFD) {
    std::vector<uint8_t> bytes = MakeTiff(false);
    // Cut inside the entry block: the IFD exists but holds nothing.
    for (size_t cut : {size_t{9}, size_t{10}, size_t{30}, size_t{8 + 2 + 12 * 18 - 1}}) {
        // Length 9 splits the entry count, 10 ends right after it, 30 stops inside the second
        // entry, and 225 lacks the last byte of the last one. The entry block is taken whole or
        // not at all.
        TIFFSourceAccessorMemory source(bytes.data(), static_cast<uint32_t>(cut));
        TIFF tiff;
        tiff.SetAccessor(&source);
        std::unique_ptr<ITIFFIFD> ifd = tiff.GetFirstIFD();
        ASSERT_NE(ifd, nullptr) << cut;
        EXPECT_EQ(ifd->GetEntryCount(), 0u);
        EXPECT_EQ(ifd->GetShort(kShort2, 0), 0);
        EXPECT_EQ(ifd->GetCount(kShort3), 0u);
        EXPECT_FALSE(ifd->HasTag(kLong));
    }
    // Entries readable, out-of-line values cut off: those getters fail, in-line ones still work.
    TIFFSourceAccessorMemory source(bytes.data(), 8 + 2 + 12 * 18 + 4);
    TIFF tiff;
    tiff.SetAccessor(&source);
    std::unique_ptr<ITIFFIFD> ifd = tiff.GetFirstIFD();
    // The 230 bytes hold the header, the count, 18 entries and the next link, but none of the
    // out-of-line values.
    EXPECT_EQ(ifd->GetEntryCount(), 18u);
    EXPECT_EQ(ifd->GetShort(kShort2, 1), 0xFFFE);
    // A number getter reports failure as 0, which a stored 0 would also give; GetData and
    // GetString report it through their return value.
    EXPECT_EQ(ifd->GetShort(kShort3, 2), 0);
    std::vector<uint8_t> out;
    EXPECT_FALSE(ifd->GetData(kAsciiLong, out));
    EXPECT_FALSE(ifd->GetString(kAsciiLong, out));
}

TEST(TIFFTagParserIFD, EveryTruncationReadsCleanly) {
    // Cut the file at every length: a getter either gives the full file's answer or fails.
    for (bool big : {false, true}) {
        const std::vector<uint8_t> full = MakeTiff(big);
        TIFFSourceAccessorMemory fullSource(full.data(), static_cast<uint32_t>(full.size()));
        TIFF fullTiff;
        fullTiff.SetAccessor(&fullSource);
        const std::unique_ptr<ITIFFIFD> want = fullTiff.GetFirstIFD();
        for (size_t cut = 0; cut <= full.size(); ++cut) {
            // A copy of exactly this length lets a memory checker notice a read past the cut,
            // which would go unnoticed inside the full buffer.
            const std::vector<uint8_t> bytes(full.begin(), full.begin() + cut);
            TIFFSourceAccessorMemory source(bytes.data(), static_cast<uint32_t>(bytes.size()));
            TIFF tiff;
            tiff.SetAccessor(&source);
            const std::unique_ptr<ITIFFIFD> ifd = tiff.GetFirstIFD();
            if (!ifd) {
                // Only an incomplete 8-byte header may lead to no IFD at all.
                EXPECT_LT(cut, 8u);
                continue;
            }
            for (uint16_t tag = kShort2; tag <= kAsciiFour; ++tag) {
                for (uint32_t i = 0; i < 3; ++i) {
                    const uint32_t got = ifd->GetLong(tag, i);
                    // Zero can mean failure or a stored zero, so only other values are compared
                    // with the full file.
                    if (got != 0) {
                        EXPECT_EQ(got, want->GetLong(tag, i)) << cut;
                    }
                }
                std::vector<uint8_t> data, wantData;
                if (ifd->GetData(tag, data)) {
                    ASSERT_TRUE(want->GetData(tag, wantData));
                    EXPECT_EQ(data, wantData) << cut;
                }
            }
            if (cut == full.size()) {
                // At full length all the entries must be there; otherwise a reader that always
                // failed would pass this test.
                EXPECT_EQ(ifd->GetEntryCount(), 18u);
            }
        }
    }
}

TEST(TIFFTagParserIFD, HugeCountsAreRefusedBeforeAllocating) {
    std::vector<uint8_t> buf;
    ByteWriter w(buf, false);
    w.PutBytes(0, "II*\0", 4);
    w.Put32(4, 8);
    TiffIfdWriter ifd;
    ifd.AddRawField(0x0001, fixture::kTypeUndefined, 0xFFFFFFF0u, 0x20);
    // 0x40000000 doubles of 8 bytes make 0x200000000 bytes, which is 0 in 32 bits, so the size has
    // to be computed in 64 bits to be refused.
    ifd.AddRawField(0x0002, fixture::kTypeDouble, 0x40000000u, 0x20);
    ifd.AddRawField(0x0003, 99, 0xFFFFFFFFu, 0x20);                // unit size 0: "in-line"
    ifd.AddRawField(0x0004, fixture::kTypeShort, 4, 0xFFFFFFF0u);  // offset past the end
    ifd.WriteAt(buf, 8, 0);
    TIFFSourceAccessorMemory source(buf.data(), static_cast<uint32_t>(buf.size()));
    TIFF tiff;
    tiff.SetAccessor(&source);
    std::unique_ptr<ITIFFIFD> d = tiff.GetFirstIFD();
    std::vector<uint8_t> out;
    for (uint16_t tag : {0x0001, 0x0002, 0x0003, 0x0004}) {
        EXPECT_FALSE(d->GetData(tag, out)) << tag;
        EXPECT_TRUE(out.empty());
        EXPECT_FALSE(d->GetString(tag, out)) << tag;
    }
    // Index 3 is below the count of 4, so it is the value offset that has to stop this read.
    EXPECT_EQ(d->GetShort(0x0004, 3), 0);
    // This is the last index within the count. Added to the offset 0x20 it gives 0x10000000F,
    // which in 32 bits would wrap to 0x0F, a readable place in the file.
    EXPECT_EQ(d->GetByte(0x0001, 0xFFFFFFEFu), 0);
    // An entry count that reaches past the end of the source.
    std::vector<uint8_t> many = {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0, 0};
    TIFFSourceAccessorMemory manySource(many.data(), static_cast<uint32_t>(many.size()));
    TIFF manyTiff;
    manyTiff.SetAccessor(&manySource);
    // 65535 entries of 12 bytes would need 786420 bytes, and the source has 12.
    EXPECT_EQ(manyTiff.GetFirstIFD()->GetEntryCount(), 0u);
}

TEST(TIFFTagParserIFD, ChainsStopAtLoopsAndDepth) {
    // IFDs of one entry each at 8, 32, 56, ...; each links to the next.
    auto makeChain = [](int n, int loopTo) {
        std::vector<uint8_t> buf;
        ByteWriter w(buf, true);
        w.PutBytes(0, "MM\0*", 4);
        w.Put32(4, 8);
        for (int i = 0; i < n; ++i) {
            TiffIfdWriter ifd(true);
            ifd.AddShorts(0x0100, {static_cast<uint16_t>(i)});
            // An IFD with one entry takes 2 + 12 + 4 = 18 bytes, so a spacing of 24 leaves room.
            // The last one links to 0, the end of the chain, unless loopTo names an IFD to return
            // to.
            uint32_t next = i + 1 < n ? 8 + 24 * (i + 1) : 0;
            if (i + 1 == n && loopTo >= 0) next = 8 + 24 * loopTo;
            ifd.WriteAt(buf, 8 + 24 * i, next);
        }
        return buf;
    };
    struct Case {
        int n;
        int loopTo;
        bool ok;
        size_t collected;
    };
    // Sixteen IFDs are the most a chain may have. On failure the offsets found so far are kept: 17
    // give 16, and five IFDs whose last returns to index 2 give 5.
    const Case cases[] = {
        {1, -1, true, 1}, {16, -1, true, 16}, {17, -1, false, 16},
        {1, 0, false, 1}, {5, 2, false, 5},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buf = makeChain(c.n, c.loopTo);
        TIFFSourceAccessorMemory source(buf.data(), static_cast<uint32_t>(buf.size()));
        TIFF tiff;
        tiff.SetAccessor(&source);
        std::vector<uint32_t> offsets;
        EXPECT_EQ(tiff.CollectIFDChain(8, offsets), c.ok) << c.n << " " << c.loopTo;
        EXPECT_EQ(offsets.size(), c.collected);
    }
    // A link past the end of the file.
    std::vector<uint8_t> buf = makeChain(2, -1);
    // The next link of the first IFD is at 8 + 2 + 12 = 22.
    ByteWriter(buf, true).Put32(8 + 2 + 12, 0x7FFFFFF0u);
    TIFFSourceAccessorMemory source(buf.data(), static_cast<uint32_t>(buf.size()));
    TIFF tiff;
    tiff.SetAccessor(&source);
    std::vector<uint32_t> offsets;
    EXPECT_FALSE(tiff.CollectIFDChain(8, offsets));
}

TEST(TIFFSourceAccessors, MemoryBoundsUse64BitArithmetic) {
    const uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    TIFFSourceAccessorMemory m(block, 8);
    uint8_t out[8] = {};
    EXPECT_TRUE(m.Read(out, 4, 4));
    EXPECT_EQ(out[0], 5);
    // Reading no bytes exactly at the end is allowed.
    EXPECT_TRUE(m.Read(out, 8, 0));
    EXPECT_FALSE(m.Read(out, 5, 4));
    EXPECT_FALSE(m.Read(out, 0xFFFFFFFFull, 2));  // would wrap in 32 bits
    // Here offset plus size wraps to 1 even in 64 bits, so adding the two and comparing with the
    // length is not enough.
    EXPECT_FALSE(m.Read(out, 2, 0xFFFFFFFFFFFFFFFFull));
    EXPECT_FALSE(m.Read(nullptr, 0, 1));
    TIFFSourceAccessorMemory none(nullptr, 8);
    EXPECT_FALSE(none.Read(out, 0, 1));
    // A null block counts as empty, whatever length was passed with it.
    EXPECT_EQ(none.GetSize(), 0u);
}

TEST(TIFFSourceAccessors, FileReadsExactlyOrFails) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    const char text[] = "0123456789";
    fwrite(text, 1, 10, f);
    // Moves the text out of the stdio buffer, so the size is right even if it is taken from the
    // underlying file.
    fflush(f);
    TIFFSourceAccessorFILE a(f);
    EXPECT_EQ(a.GetFile(), f);
    EXPECT_EQ(a.GetSize(), 10u);
    char out[4] = {};
    EXPECT_TRUE(a.Read(out, 6, 4));
    EXPECT_EQ(std::string(out, 4), "6789");
    EXPECT_FALSE(a.Read(out, 8, 4));
    EXPECT_FALSE(a.Read(nullptr, 0, 1));
    // Detaches the file before the test closes it. The call returns null here, not the file that
    // was set before.
    EXPECT_EQ(a.SetFile(nullptr), nullptr);
    EXPECT_FALSE(a.Read(out, 0, 1));
    fclose(f);
}

TEST(TIFFSourceAccessors, DecryptedRangeServesTheInnerBlock) {
    // File bytes 0..31 are i; the block [10, 20) is replaced by 100 + i.
    std::vector<uint8_t> file(32), block(10);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(100 + i);
    TIFFSourceAccessorMemory outer(file.data(), 32), inner(block.data(), 10);
    TIFFSourceAccessorDecrypted d(&outer, &inner, 10, 10);
    uint8_t out[4] = {};
    // Starts before the block: the file's own bytes, also the enciphered ones.
    ASSERT_TRUE(d.Read(out, 8, 4));
    EXPECT_EQ(out[0], 8);
    // The start of a read decides which source serves it: bytes 10 and 11 lie in the block, yet 11
    // comes back and not 101.
    EXPECT_EQ(out[3], 11);
    ASSERT_TRUE(d.Read(out, 10, 4));
    // Inside the block the position counts from the block's start, so file offset 10 is block byte
    // 0.
    EXPECT_EQ(out[0], 100);
    // Starts inside the block and runs past its end.
    EXPECT_FALSE(d.Read(out, 18, 4));
    ASSERT_TRUE(d.Read(out, 18, 2));
    EXPECT_EQ(out[1], 109);
    ASSERT_TRUE(d.Read(out, 20, 4));
    // Offset 20 is just past the block, so the file serves it again.
    EXPECT_EQ(out[0], 20);
    EXPECT_EQ(d.GetSize(), 32u);
}

}  // namespace
}  // namespace vexo_quenor::TIFFTagParser
