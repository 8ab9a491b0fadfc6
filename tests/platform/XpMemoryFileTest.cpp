/*
 * Drives a stream that keeps its bytes in one memory block, checking return codes, position, size,
 * capacity and who owns the block. A stream starts with no buffer; a write allocates one that it
 * owns, while a buffer handed in through the constructor or Attach is either borrowed or taken
 * over. The ownership state decides what resizing, Detach and destruction may do to the block.
 * Position, size and capacity are separate values, so the tests check them one by one after a
 * step. The last test replaces the clock and time zone so that timestamps can be compared as text.
 */
#include "platform/files/XpMemoryFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Capacity is the next multiple of 65536 strictly above the need: 65535 gives 65536, but 65536
// already gives 131072. Zero and negative needs still get one whole step.
TEST(XpMemoryFileTest, RoundCapacity)
{
    XpMemoryFile f;
    const struct {
        int64_t need, capacity;
    } rows[] = {{0, 65536}, {1, 65536}, {65535, 65536}, {65536, 131072}, {65537, 131072},
                {131071, 131072}, {131072, 196608}, {-5, 65536}};
    for (const auto& r : rows) EXPECT_EQ(f.RoundCapacity(r.need), r.capacity) << r.need;
}

TEST(XpMemoryFileTest, NewStream)
{
    XpMemoryFile f;
    EXPECT_EQ(f.GetSize(), 0);
    EXPECT_EQ(f.GetData(), nullptr);
    EXPECT_EQ(f.GetOwnership(), XpMemoryFile::kNoBuffer);
    uint8_t b[4];
    // The starting value 77 proves that a failing Read still resets the count to 0 instead of
    // leaving the caller's old number there.
    uint64_t done = 77;
    EXPECT_EQ(f.Read(b, 4, &done), 0x8103);
    EXPECT_EQ(done, 0u);
    // Without a buffer SetSize is refused with 0x8101; it does not allocate one. Only the write
    // path in the next test creates the first block.
    EXPECT_EQ(f.SetSize(10), 0x8101);
    EXPECT_FALSE(f.IsReadOnly());
    EXPECT_FALSE(f.IsHidden());
    EXPECT_STREQ(f.GetPath(), "");
}

TEST(XpMemoryFileTest, WritesGrowInWholeSteps)
{
    XpMemoryFile f;
    const std::vector<uint8_t> ten(10, 7);
    uint64_t done = 0;
    ASSERT_EQ(f.Write(ten.data(), ten.size(), &done), 0);
    EXPECT_EQ(done, 10u);
    EXPECT_EQ(f.GetSize(), 10);
    EXPECT_EQ(f.Tell(), 10);
    EXPECT_EQ(f.GetCapacity(), 65536);
    EXPECT_EQ(f.GetOwnership(), XpMemoryFile::kOwned);

    XpMemoryFile g;
    const std::vector<uint8_t> big(65536, 1);
    // A first write of exactly 65536 bytes already reserves two steps, because the rounding goes
    // strictly above the need.
    ASSERT_EQ(g.Write(big.data(), big.size(), nullptr), 0);
    EXPECT_EQ(g.GetCapacity(), 131072);
    // Filling the block exactly needs no growth; one byte more does.
    ASSERT_EQ(g.Write(big.data(), big.size(), nullptr), 0);
    EXPECT_EQ(g.GetCapacity(), 131072);
    EXPECT_EQ(g.GetSize(), 131072);
    // The size would become 131073, which no longer fits in 131072, so the capacity moves on to
    // 196608.
    ASSERT_EQ(g.Write(big.data(), 1, nullptr), 0);
    EXPECT_EQ(g.GetCapacity(), 196608);
}

TEST(XpMemoryFileTest, ReadWriteSeekAndSetSize)
{
    XpMemoryFile f;
    const char text[] = "abcdefghijklmnopqrst";  // 20 bytes
    ASSERT_EQ(f.Write(text, 20, nullptr), 0);

    // Opening for reading keeps content and position.
    EXPECT_EQ(f.Open(1, false), 0);
    EXPECT_EQ(f.GetSize(), 20);
    char buf[100] = {};
    uint64_t done = 5;
    // The position is still 20, right behind the last byte written, so nothing is left to read:
    // the call returns 0x8103 and clears the count.
    EXPECT_EQ(f.Read(buf, 4, &done), 0x8103);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(f.Seek(0, 0), 0);
    EXPECT_EQ(f.Read(buf, 4, &done), 0);
    EXPECT_EQ(std::string(buf, 4), "abcd");

    // A read running into the end delivers what is left.
    EXPECT_EQ(f.Seek(-10, 2), 0);
    EXPECT_EQ(f.Read(buf, 100, &done), 0);
    EXPECT_EQ(done, 10u);
    EXPECT_EQ(std::string(buf, 10), "klmnopqrst");

    EXPECT_EQ(f.Seek(-5, 2), 0);
    EXPECT_EQ(f.Tell(), 15);
    EXPECT_EQ(f.Seek(2, 1), 0);
    EXPECT_EQ(f.Tell(), 17);
    EXPECT_EQ(f.Seek(-2, 0), 0x8102);  // before the start: refused, unchanged
    // 17 - 18 would be -1, so a relative seek is checked on its resulting position, not on the
    // offset alone.
    EXPECT_EQ(f.Seek(-18, 1), 0x8102);
    EXPECT_EQ(f.Tell(), 17);

    // Shrinking moves a position that lies beyond the new end.
    EXPECT_EQ(f.Seek(15, 0), 0);
    EXPECT_EQ(f.SetSize(5), 0);
    EXPECT_EQ(f.Tell(), 5);
    EXPECT_EQ(f.GetSize(), 5);
    EXPECT_EQ(std::string(static_cast<const char*>(f.GetData()), 5), "abcde");

    // Writing beyond the end leaves a gap of zeros.
    EXPECT_EQ(f.Seek(8, 0), 0);
    EXPECT_EQ(f.Write("XY", 2, nullptr), 0);
    EXPECT_EQ(f.GetSize(), 10);
    EXPECT_EQ(std::memcmp(f.GetData(), "abcde\0\0\0XY", 10), 0);

    // Growing by SetSize gives zeros too.
    EXPECT_EQ(f.SetSize(12), 0);
    EXPECT_EQ(std::memcmp(f.GetData(), "abcde\0\0\0XY\0\0", 12), 0);
}

TEST(XpMemoryFileTest, OpenForWritingEmpties)
{
    // Flags 2 and 3 both drop the content, unlike flag 1 above, which keeps it. The block itself
    // stays, so the capacity is still 65536 afterwards.
    for (int32_t flags : {2, 3}) {
        XpMemoryFile f;
        ASSERT_EQ(f.Write("0123456789", 10, nullptr), 0);
        EXPECT_EQ(f.Open(flags, true), 0);
        EXPECT_EQ(f.GetSize(), 0);
        EXPECT_EQ(f.Tell(), 0);
        EXPECT_EQ(f.GetCapacity(), 65536);

        XpMemoryFile empty;
        // Opening a stream that has no buffer succeeds without allocating one, and it can then be
        // closed normally.
        EXPECT_EQ(empty.Open(flags, false), 0);
        EXPECT_EQ(empty.GetData(), nullptr);
        EXPECT_EQ(empty.Close(), 0);
    }
}

TEST(XpMemoryFileTest, BorrowedBufferIsNeverResizedNorFreed)
{
    // Sanitizers would flag a realloc or free of this stack buffer.
    char caller[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    {
        XpMemoryFile f(caller, 8, false);
        EXPECT_EQ(f.GetOwnership(), XpMemoryFile::kBorrowed);
        EXPECT_EQ(f.Tell(), 0);
        EXPECT_EQ(f.Write("XY", 2, nullptr), 0);  // in place, within the buffer
        EXPECT_EQ(caller[0], 'X');
        EXPECT_EQ(f.GetData(), caller);

        // From position 8 the five bytes need a size of 13, more than the 8 borrowed bytes, so the
        // content has to move before the write.
        EXPECT_EQ(f.Seek(0, 2), 0);
        EXPECT_EQ(f.Write("12345", 5, nullptr), 0);  // beyond it: an owned copy
        EXPECT_EQ(f.GetOwnership(), XpMemoryFile::kOwned);
        EXPECT_NE(f.GetData(), caller);
        EXPECT_EQ(f.GetSize(), 13);
        EXPECT_EQ(std::memcmp(f.GetData(), "XYcdefgh12345", 13), 0);
        // The caller keeps the "XY" written in place earlier, but nothing from the write that
        // caused the move.
        EXPECT_EQ(std::memcmp(caller, "XYcdefgh", 8), 0);
    }
    {
        XpMemoryFile f(caller, 8, false);
        EXPECT_EQ(f.SetSize(3), 0);  // also shrinking moves to an owned block
        EXPECT_EQ(f.GetOwnership(), XpMemoryFile::kOwned);
        EXPECT_EQ(std::memcmp(f.GetData(), "XYc", 3), 0);
    }
    {
        XpMemoryFile f(caller, 8, false);
        EXPECT_EQ(f.Open(3, false), 0);  // emptying does not touch the caller's bytes
        EXPECT_EQ(f.GetSize(), 0);
        EXPECT_EQ(caller[2], 'c');
    }
    {
        XpMemoryFile f(caller, 8, false);
        // A borrowed pointer is handed back to its owner and the stream forgets it. For an owned
        // block Detach returns null instead, as the next test shows.
        EXPECT_EQ(f.Detach(), caller);
        EXPECT_EQ(f.GetData(), nullptr);
        EXPECT_EQ(f.GetSize(), 0);
        EXPECT_EQ(f.GetCapacity(), 0);
    }
}

TEST(XpMemoryFileTest, OwnedBufferIsFreedByTheStream)
{
    // The block must come from malloc, because the stream takes it over and later reallocates and
    // frees it.
    void* block = std::malloc(16);
    ASSERT_NE(block, nullptr);
    std::memset(block, 'q', 16);
    XpMemoryFile f(block, 16, true);
    EXPECT_EQ(f.GetOwnership(), XpMemoryFile::kOwned);
    EXPECT_EQ(f.Seek(0, 2), 0);
    EXPECT_EQ(f.Write("!", 1, nullptr), 0);  // grows the owned block in place
    EXPECT_EQ(f.GetCapacity(), 65536);
    // The stream releases its own block here, so the null result tells the caller that there is
    // nothing left to free.
    EXPECT_EQ(f.Detach(), nullptr);

    // Attaching over an owned buffer releases it (the leak checker watches).
    XpMemoryFile g;
    ASSERT_EQ(g.Write("abc", 3, nullptr), 0);
    void* other = std::malloc(4);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(g.Attach(other, 4, true), 0);
    EXPECT_EQ(g.GetData(), other);
}

TEST(XpMemoryFileTest, AttachingItsOwnBlockKeepsIt)
{
    // Before, the block was freed and then adopted again: a use after free
    // on the next read and a double free at destruction.
    for (bool takeOwnership : {true, false}) {
        XpMemoryFile f;
        ASSERT_EQ(f.Write("abcdef", 6, nullptr), 0);
        void* own = f.GetData();
        // Only the size drops from 6 to 4; the capacity still describes the whole block, which is
        // why up to 65536 bytes could be attached again.
        EXPECT_EQ(f.Attach(own, 4, takeOwnership), 0);
        EXPECT_EQ(f.GetData(), own);
        EXPECT_EQ(f.GetSize(), 4);
        EXPECT_EQ(f.GetCapacity(), 65536);
        ASSERT_EQ(f.Seek(0, 0), 0);
        char text[8] = {};
        uint64_t done = 0;
        EXPECT_EQ(f.Read(text, sizeof text, &done), 0);
        EXPECT_EQ(std::string(text, done), "abcd");
        EXPECT_EQ(f.Attach(own, 65537, takeOwnership), 0x8102);  // beyond the block
        // A pointer into the middle of the block is refused even though its 3 bytes fit, since it
        // could not be passed to free.
        EXPECT_EQ(f.Attach(static_cast<char*>(own) + 1, 3, takeOwnership), 0x8102);
        EXPECT_EQ(f.GetSize(), 4);
        EXPECT_EQ(f.Detach(), nullptr);  // still owned: freed here, once
    }
}

TEST(XpMemoryFileTest, GuardedCasesAreRefused)
{
    XpMemoryFile f;
    uint64_t done = 9;
    // The null source is rejected before any allocation, so the stream still has no buffer
    // afterwards.
    EXPECT_EQ(f.Write(nullptr, 5, &done), 0x8102);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(f.GetData(), nullptr);
    EXPECT_EQ(f.Attach(nullptr, 10, false), 0x8102);
    EXPECT_EQ(f.GetData(), nullptr);
    char b[4];
    EXPECT_EQ(f.Attach(b, -1, false), 0x8102);
    EXPECT_EQ(f.GetData(), nullptr);

    ASSERT_EQ(f.Write("abcdef", 6, nullptr), 0);
    EXPECT_EQ(f.Seek(0, 0), 0);
    EXPECT_EQ(f.Read(nullptr, 3, &done), 0x8102);
    EXPECT_EQ(f.Tell(), 0);
    EXPECT_EQ(f.SetSize(-1), 0x8102);
    EXPECT_EQ(f.GetSize(), 6);

    // A position or length that cannot be represented is refused, not wrapped.
    EXPECT_EQ(f.Seek(INT64_MAX, 0), 0x8102);
    EXPECT_EQ(f.Tell(), 0);
    // This is the largest position at which rounding up by a whole step cannot overflow; one
    // further is refused on the next line.
    EXPECT_EQ(f.Seek(INT64_MAX - 65536, 0), 0);
    EXPECT_EQ(f.Seek(1, 1), 0x8102);
    EXPECT_EQ(f.Write("x", 1, &done), 0x8109);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(f.Seek(0, 0), 0);
    // The length is rejected before any byte is copied. Adding it to a position would wrap round
    // and look like a small size.
    EXPECT_EQ(f.Write("x", UINT64_MAX, &done), 0x8109);
    EXPECT_EQ(f.GetSize(), 6);
    EXPECT_EQ(f.GetCapacity(), 65536);
    EXPECT_EQ(f.SetSize(INT64_MAX), 0x8102);
    EXPECT_EQ(f.GetSize(), 6);
}

TEST(XpMemoryFileTest, NameShowsTheBuffer)
{
    XpMemoryFile f;
    const std::string before(f.GetName());
    EXPECT_EQ(before.rfind("Memory File(", 0), 0u);
    // The pointer is padded to 32 characters, so the name has 13 + 32 = 45 characters even without
    // a buffer.
    EXPECT_EQ(before.size(), std::string("Memory File()").size() + 32);
    ASSERT_EQ(f.Write("x", 1, nullptr), 0);
    char expect[64];
    std::snprintf(expect, sizeof expect, "Memory File(%32p)", f.GetData());
    EXPECT_STREQ(f.GetName(), expect);
    EXPECT_NE(before, std::string(f.GetName()));
}

time_t g_now = 1304161509;
// Stands in for the system clock; time moves only when a test changes g_now.
time_t TestClock() { return g_now; }

// Pins the time zone to UTC for one test and restores the previous one.
class UtcZone {
public:
    UtcZone()
    {
        const char* old = getenv("TZ");
        // Remembers whether TZ was set at all, so that an unset variable is removed again rather
        // than restored as an empty one.
        m_had = old != nullptr;
        if (m_had) m_old = old;
        setenv("TZ", "UTC0", 1);
        // The C library picks up a changed TZ through this call, hence the same call after
        // restoring.
        tzset();
    }
    ~UtcZone()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

TEST(XpMemoryFileTest, TimesFollowTheOperations)
{
    const UtcZone utc;
    // The clock has to be in place before the stream is constructed, because construction sets the
    // creation time.
    const XpDateTime::ClockFunction old = XpDateTime::SetClock(&TestClock);
    g_now = 1304161509;  // 2011-04-30 11:05:09
    XpMemoryFile f;
    g_now += 60;
    ASSERT_EQ(f.Write("abc", 3, nullptr), 0);
    g_now += 60;
    // A seek alone counts as an access: it moves the accessed time to 11:07:09 and leaves the
    // modified time at 11:06:09.
    ASSERT_EQ(f.Seek(0, 0), 0);

    XpDateTime c, m, a;
    EXPECT_EQ(f.GetTimes(&c, &m, &a), 0);
    EXPECT_EQ(f.GetTimes(nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(c.GetDateTimeString(), "2011:04:30  11:05:09");
    EXPECT_STREQ(m.GetDateTimeString(), "2011:04:30  11:06:09");
    EXPECT_STREQ(a.GetDateTimeString(), "2011:04:30  11:07:09");
    EXPECT_STREQ(f.GetModifiedTime().GetTimeString(), "11:06:09");

    g_now += 60;
    EXPECT_EQ(f.Open(1, false), 0);  // restarts all three
    EXPECT_STREQ(f.GetCreatedTime().GetTimeString(), "11:08:09");
    EXPECT_STREQ(f.GetModifiedTime().GetTimeString(), "11:08:09");
    EXPECT_STREQ(f.GetAccessedTime().GetTimeString(), "11:08:09");
    XpDateTime::SetClock(old);
}

}  // namespace
