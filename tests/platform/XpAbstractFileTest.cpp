/*
 * Exercises byte-order handling, typed reads and writes, failing time stamps and path storage of
 * the common file interface, mostly through an in-memory file. Typed values are written and then
 * checked either as raw bytes or by seeking back to the start and reading them again. A byte order
 * set on a file stays with it and decides how later calls with order 3 behave, so the loops build
 * a fresh file for each order. Status 0 means success, and the failing calls are checked for their
 * exact codes.
 */
#include "platform/files/XpAbstractFile.h"
#include "platform/files/XpMemoryFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <vector>

namespace {

// Copies the contents so they can be compared with an expected vector; a null data pointer gives
// an empty vector instead of being used as a range.
std::vector<uint8_t> Bytes(const XpMemoryFile& f)
{
    const auto* p = static_cast<const uint8_t*>(f.GetData());
    return p ? std::vector<uint8_t>(p, p + f.GetSize()) : std::vector<uint8_t>();
}

TEST(XpAbstractFileTest, HostOrderComesFromTheMachine)
{
    XpMemoryFile f;
    EXPECT_EQ(f.GetHostByteOrder(),
              std::endian::native == std::endian::little ? kXpByteOrderLittle : kXpByteOrderBig);
    EXPECT_EQ(f.GetByteOrder(), kXpByteOrderNotSet);
    EXPECT_TRUE(f.IsFile());
    EXPECT_FALSE(f.IsDirectory());
}

TEST(XpAbstractFileTest, SetByteOrder)
{
    XpMemoryFile f;
    EXPECT_EQ(f.SetByteOrder(2), 0);
    EXPECT_EQ(f.GetByteOrder(), 2);
    // Order 3 is accepted but means "keep", so the stored order is still 2 afterwards.
    EXPECT_EQ(f.SetByteOrder(3), 0);
    EXPECT_EQ(f.GetByteOrder(), 2);
    // An order of 7 or 0 is refused and leaves 2 in place, so a file cannot be put back to "not
    // set" this way.
    EXPECT_EQ(f.SetByteOrder(7), 0x8000);
    EXPECT_EQ(f.SetByteOrder(0), 0x8000);
    EXPECT_EQ(f.GetByteOrder(), 2);
    EXPECT_EQ(f.SetByteOrder(1), 0);
    EXPECT_EQ(f.GetByteOrder(), 1);
}

// The bytes a value is stored as, per order argument given to a stream whose
// order was never set: 0, 3 and invalid orders keep "not set", which is big
// endian.
TEST(XpAbstractFileTest, TypedWritesLayOutBytesPerOrder)
{
    const struct {
        int32_t order;
        bool little;
    } orders[] = {{0, false}, {1, false}, {2, true}, {3, false}, {7, false}};
    for (const auto& o : orders) {
        XpMemoryFile f;
        // The values are chosen so that big endian gives the run 1 to 14 over 2 + 4 + 8 bytes.
        ASSERT_EQ(f.WriteUInt16(0x0102, o.order), 0);
        ASSERT_EQ(f.WriteInt32(0x03040506, o.order), 0);
        ASSERT_EQ(f.WriteUInt64(0x0708090A0B0C0D0EULL, o.order), 0);
        ASSERT_EQ(f.WriteUInt8(0x0F), 0);
        std::vector<uint8_t> expect = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
        if (o.little) {
            // Little endian reverses each value within its own span, not the whole buffer: 2 1,
            // then 6 5 4 3, then 14 down to 7.
            std::reverse(expect.begin(), expect.begin() + 2);
            std::reverse(expect.begin() + 2, expect.begin() + 6);
            std::reverse(expect.begin() + 6, expect.end());
        }
        // A single byte has no order, so it is appended after the reversals.
        expect.push_back(15);
        EXPECT_EQ(Bytes(f), expect) << "order " << o.order;
    }
}

TEST(XpAbstractFileTest, TypedValuesRoundTripInEveryOrder)
{
    // Order 9 is invalid, yet typed calls accept it where SetByteOrder would return an error.
    for (int32_t order : {0, 1, 2, 3, 9}) {
        XpMemoryFile f;
        if (order == 3) f.SetByteOrder(2);  // "keep" keeps an explicit little-endian order
        ASSERT_EQ(f.WriteInt8(-5), 0);
        ASSERT_EQ(f.WriteUInt8(250), 0);
        // Negative values and unsigned ones with the top bit set, such as 54321, would reveal a
        // wrong sign extension on the way back.
        ASSERT_EQ(f.WriteInt16(-12345, order), 0);
        ASSERT_EQ(f.WriteUInt16(54321, order), 0);
        ASSERT_EQ(f.WriteInt32(-123456789, order), 0);
        ASSERT_EQ(f.WriteUInt32(0xDEADBEEFu, order), 0);
        ASSERT_EQ(f.WriteInt64(-1234567890123456789LL, order), 0);
        ASSERT_EQ(f.WriteUInt64(0xFEDCBA9876543210ULL, order), 0);
        // The reads below must follow the writes in the same sequence and widths, since the file
        // holds no type information.
        ASSERT_EQ(f.Seek(0, 0), 0);

        int8_t i8 = 0;
        uint8_t u8 = 0;
        int16_t i16 = 0;
        uint16_t u16 = 0;
        int32_t i32 = 0;
        uint32_t u32 = 0;
        int64_t i64 = 0;
        uint64_t u64 = 0;
        EXPECT_EQ(f.ReadInt8(&i8), 0);
        EXPECT_EQ(f.ReadUInt8(&u8), 0);
        EXPECT_EQ(f.ReadInt16(&i16, order), 0);
        EXPECT_EQ(f.ReadUInt16(&u16, order), 0);
        EXPECT_EQ(f.ReadInt32(&i32, order), 0);
        EXPECT_EQ(f.ReadUInt32(&u32, order), 0);
        EXPECT_EQ(f.ReadInt64(&i64, order), 0);
        EXPECT_EQ(f.ReadUInt64(&u64, order), 0);
        EXPECT_EQ(i8, -5) << order;
        EXPECT_EQ(u8, 250) << order;
        EXPECT_EQ(i16, -12345) << order;
        EXPECT_EQ(u16, 54321) << order;
        EXPECT_EQ(i32, -123456789) << order;
        EXPECT_EQ(u32, 0xDEADBEEFu) << order;
        EXPECT_EQ(i64, -1234567890123456789LL) << order;
        EXPECT_EQ(u64, 0xFEDCBA9876543210ULL) << order;
    }
}

TEST(XpAbstractFileTest, ReadingTheSameBytesInBothOrders)
{
    uint8_t data[4] = {0x12, 0x34, 0x56, 0x78};
    XpMemoryFile f(data, 4, false);
    int32_t v = 0;
    EXPECT_EQ(f.ReadInt32(&v, 3), 0);
    EXPECT_EQ(v, 0x12345678);
    EXPECT_EQ(f.Seek(0, 0), 0);
    // The same argument 3 now follows the stored order, so the bytes 12 34 56 78 read as
    // 0x78563412.
    EXPECT_EQ(f.SetByteOrder(2), 0);
    EXPECT_EQ(f.ReadInt32(&v, 3), 0);
    EXPECT_EQ(v, 0x78563412);

    int16_t a = 0, b = 0;
    EXPECT_EQ(f.Seek(0, 0), 0);
    // An invalid order falls back to the stored one just as 3 does, and neither call changes what
    // is stored.
    EXPECT_EQ(f.ReadInt16(&a, 7), 0);
    EXPECT_EQ(f.Seek(0, 0), 0);
    EXPECT_EQ(f.ReadInt16(&b, 3), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(f.GetByteOrder(), 2);
}

TEST(XpAbstractFileTest, ShortTypedReadReportsEndAndKeepsDestination)
{
    uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    XpMemoryFile f(data, 6, false);
    uint32_t u32 = 0xAABBCCDD;
    EXPECT_EQ(f.ReadUInt32(&u32, 1), 0);
    EXPECT_EQ(u32, 0x01020304u);
    // Two bytes left: not a whole value.
    u32 = 0xAABBCCDD;
    EXPECT_EQ(f.ReadUInt32(&u32, 1), 0x8103);
    EXPECT_EQ(u32, 0xAABBCCDDu);
    // Nothing left.
    uint64_t u64 = 42;
    EXPECT_EQ(f.ReadUInt64(&u64, 2), 0x8103);
    EXPECT_EQ(u64, 42u);
    uint8_t u8 = 9;
    // Even one byte fails here, so the short reads above used up the two trailing bytes instead of
    // leaving the position at 4.
    EXPECT_EQ(f.ReadUInt8(&u8), 0x8103);
    EXPECT_EQ(u8, 9);
}

// A file object whose time stamps cannot be read.
class NoTimesObject : public XpAbstractFSObj {
public:
    XpStringT<char> GetName() const override { return "x"; }
    int64_t GetSize() const override { return -1; }
    int32_t GetTimes(XpDateTime* c, XpDateTime* m, XpDateTime* a) const override
    {
        // Scribbles over what it was given before failing.
        for (XpDateTime* t : {c, m, a})
            if (t) t->ParseDateTime("2011:04:30", "%d:%d:%d");
        // The dates are valid by now, so the getters have to go by this code and discard what was
        // filled in.
        return kXpFileErrNotFound;
    }
    bool IsReadOnly() const override { return false; }
    bool IsHidden() const override { return false; }
    bool IsFile() const override { return true; }
    bool IsDirectory() const override { return false; }
};

TEST(XpAbstractFileTest, FailedTimesGiveInvalidDates)
{
    NoTimesObject o;
    EXPECT_FALSE(o.GetCreatedTime().IsValid());
    EXPECT_FALSE(o.GetModifiedTime().IsValid());
    EXPECT_FALSE(o.GetAccessedTime().IsValid());
    EXPECT_EQ(o.SetTimes(nullptr, nullptr, nullptr), 0x8116);
    XpMemoryFile f;
    EXPECT_EQ(f.SetTimes(nullptr, nullptr, nullptr), 0x8116);
}

TEST(XpAbstractFileTest, PathIsStoredAsGiven)
{
    NoTimesObject o;
    EXPECT_STREQ(o.GetPath(), "");
    // Nothing has to exist at the path, and both dots come back untouched.
    EXPECT_EQ(o.SetPath("/no/such/place/photo.old.jpg"), 0);
    EXPECT_STREQ(o.GetPath(), "/no/such/place/photo.old.jpg");
}

}  // namespace
