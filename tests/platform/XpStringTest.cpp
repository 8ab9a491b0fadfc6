/*
 * Covers a string class whose copies share one reference-counted body until one of them changes
 * its text. Table-driven tests pin down slicing, searching, replacing and capacity at their edges,
 * and others check formatting, comparison and wide text to UTF-8. Many cases look at body pointers
 * and reference counts as well as characters, because sharing is part of the expected behaviour.
 * Several pass a string's own buffer back to it, where old text must stay readable until it has
 * been copied.
 */
#include "platform/strings/XpString.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using Str = XpStringT<char>;

// The lambdas capture nothing, so they convert to the plain function pointer op.
struct SliceCase {
    const char* name;
    Str (*op)(const Str&);
    const char* expected;
    bool sharesSource;  // the result holds the source's body
};

TEST(XpString, SlicesAtTheEnds)
{
    // A start at or past the end returns the whole string, not an empty one. A negative start
    // counts as 0 without shortening the count, so Mid(-3, 2) gives "he". Results covering the
    // full text share the source's body.
    const SliceCase cases[] = {
        {"Mid start = length", [](const Str& s) { return s.Mid(5, 2); }, "hello", true},
        {"Mid start past end", [](const Str& s) { return s.Mid(9, 1); }, "hello", true},
        {"Mid negative start", [](const Str& s) { return s.Mid(-3, 2); }, "he", false},
        {"Mid negative count", [](const Str& s) { return s.Mid(1, -1); }, "", false},
        {"Mid count past end", [](const Str& s) { return s.Mid(3, 10); }, "lo", false},
        {"Mid inner", [](const Str& s) { return s.Mid(1, 3); }, "ell", false},
        {"Mid start 0 long count", [](const Str& s) { return s.Mid(0, 99); }, "hello", true},
        {"Left -1", [](const Str& s) { return s.Left(-1); }, "", false},
        {"Left 0", [](const Str& s) { return s.Left(0); }, "", false},
        {"Left 2", [](const Str& s) { return s.Left(2); }, "he", false},
        {"Left full", [](const Str& s) { return s.Left(5); }, "hello", true},
        {"Left past", [](const Str& s) { return s.Left(50); }, "hello", true},
        {"Right 0", [](const Str& s) { return s.Right(0); }, "", false},
        {"Right -4", [](const Str& s) { return s.Right(-4); }, "", false},
        {"Right 2", [](const Str& s) { return s.Right(2); }, "lo", false},
        {"Right full", [](const Str& s) { return s.Right(5); }, "hello", true},
    };
    const Str source("hello");
    for (const SliceCase& c : cases) {
        const Str result = c.op(source);
        EXPECT_STREQ(result.GetBuffer(), c.expected) << c.name;
        EXPECT_EQ(result.Length(), static_cast<long>(strlen(c.expected))) << c.name;
        EXPECT_EQ(result.GetStringBuffer() == source.GetStringBuffer(), c.sharesSource) << c.name;
    }
    EXPECT_STREQ(source.GetBuffer(), "hello");
}

TEST(XpString, FindAtTheEnds)
{
    const Str s("a/b/c");
    // Results are zero-based positions, with -1 for absent. The terminator can be found, so a zero
    // character in this five-character text is at 5.
    struct { long got; long expected; const char* name; } cases[] = {
        {s.Find('\0'), 5, "zero character finds the terminator"},
        {s.Find(""), 0, "empty text at 0"},
        {s.Find("", 3), 3, "empty text returns the start"},
        {s.Find('/'), 1, "first slash"},
        {s.Find('/', 2), 3, "slash after start"},
        {s.Find('a', 1), -1, "absent after start"},
        {s.Find("b/c"), 2, "text"},
        {s.Find("c", 4), 4, "text at the last position"},
        {s.Find("c/"), -1, "absent text"},
        {s.ReverseFind('/'), 3, "last slash"},
        {s.ReverseFind('x'), -1, "absent reverse"},
        {s.ReverseFind('a'), 0, "reverse at the start"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(XpString, ReplaceCases)
{
    // Matching runs left to right without overlap, so "aaa" with "aa" replaced gives "ba" and a
    // count of 1. Inserted text is not searched again, or "/" to "//" would not end. A null
    // replacement deletes the matches, and an empty search text changes nothing.
    struct { const char* text; const char* from; const char* to; const char* expected; int count; } cases[] = {
        {"abab", "ab", "xyz", "xyzxyz", 2},
        {"aaa", "aa", "b", "ba", 1},
        {"hello", "xy", "z", "hello", 0},
        {"a-b-c-", "-", nullptr, "abc", 3},
        {"aaaaaaaaaa/b/c", "/", ":", "aaaaaaaaaa:b:c", 2},
        {"/x/", "/", "//", "//x//", 2},
        {"abc", "abc", "", "", 1},
        {"", "a", "b", "", 0},
        {"ab", "", "x", "ab", 0},
        {"aXbXc", "X", "a long replacement text", "aa long replacement textba long replacement textc", 2},
    };
    for (const auto& c : cases) {
        Str s(c.text);
        EXPECT_EQ(s.Replace(c.from, c.to), c.count) << c.text << " " << c.from;
        EXPECT_STREQ(s.GetBuffer(), c.expected) << c.text << " " << c.from;
        EXPECT_EQ(s.Length(), static_cast<long>(strlen(c.expected)));
    }
}

TEST(XpString, ReplaceLeavesOtherHoldersAlone)
{
    Str a("x.y.z");
    Str b(a);
    // b shares a's body at this point, so Replace must move b to its own before writing.
    EXPECT_EQ(b.Replace(".", "/"), 2);
    EXPECT_STREQ(a.GetBuffer(), "x.y.z");
    EXPECT_STREQ(b.GetBuffer(), "x/y/z");
}

TEST(XpString, FormatAroundTheStackBuffer)
{
    // Lengths fall on both sides of 256 and 512 and reach far beyond, so short and long results
    // must both come out whole and replace "old".
    for (int length : {0, 1, 255, 256, 257, 511, 512, 2000, 40000, 100000}) {
        const std::string expected(static_cast<size_t>(length), 'q');
        Str s("old");
        s.Format("%s", expected.c_str());
        EXPECT_EQ(s.Length(), length);
        EXPECT_EQ(std::string(s.GetBuffer()), expected) << length;
    }
    Str s;
    s.Format("%d-%s-%.2f", 42, "x", 1.5);
    EXPECT_STREQ(s, "42-x-1.50");
    s.AppendFormat("/%03d", 7);
    EXPECT_STREQ(s, "42-x-1.50/007");
    const std::string longTail(3000, 'z');
    s.AppendFormat("%s", longTail.c_str());
    // The 13 characters are "42-x-1.50" (9) and "/007" (4), which appending must keep.
    EXPECT_EQ(s.Length(), 13 + 3000);
    EXPECT_EQ(std::string(s.GetBuffer()).substr(0, 13), "42-x-1.50/007");
}

TEST(XpString, FormatMayUseTheStringItself)
{
    Str s("abc");
    // Both arguments point into the string's own body, so the result must be complete before that
    // text is overwritten or released.
    s.Format("%s%s", s.GetBuffer(), s.GetBuffer());
    EXPECT_STREQ(s, "abcabc");
}

TEST(XpString, CapacityGrowsInStepsAndShrinksOnlyWhenLarge)
{
    // Capacity is the need plus one for the terminator, rounded up to a multiple of 64: 63 gives
    // 64, 64 gives 128 and 300 gives 320. A start of 200 means 256. In these rows a body shrinks
    // when the new size is below half the current one, so 256 drops to 64 but not to 128.
    struct { long start; long need; int32_t capacity; } cases[] = {
        {0, 0, 64}, {0, 63, 64}, {0, 64, 128}, {0, 127, 128}, {0, 128, 192},
        {200, 100, 256},  // 256 with need 100 keeps 256
        {200, 60, 64},    // 256 with need 60 shrinks
        {100, 10, 128},   // 128 never shrinks
        {200, 127, 256},  // 128 is half of 256: keeps
        {200, 300, 320},
    };
    for (const auto& c : cases) {
        const std::string text(static_cast<size_t>(c.start), 'c');
        _XpStringBuffer<char> buffer(text.c_str());
        buffer.allocBuffer(c.need);
        EXPECT_EQ(buffer.Capacity(), c.capacity) << c.start << " " << c.need;
    }

    Str s;
    s = std::string(63, 'a').c_str();
    EXPECT_EQ(s.GetStringBuffer()->Capacity(), 64);
    // The 63 characters and terminator fill 64 exactly, so one more character needs the next step.
    s.Append("b");
    EXPECT_EQ(s.GetStringBuffer()->Capacity(), 128);
    s = std::string(300, 'a').c_str();
    EXPECT_EQ(s.GetStringBuffer()->Capacity(), 320);
    s = "short";
    EXPECT_EQ(s.GetStringBuffer()->Capacity(), 64);
    EXPECT_STREQ(s, "short");
}

TEST(XpString, AppendOwnCharactersDoubles)
{
    Str s("abcdefgh");
    // The first appended character lands on the terminator that also ends the source, so the
    // length must be taken before copying.
    s.Append(s.GetBuffer());
    EXPECT_STREQ(s, "abcdefghabcdefgh");

    // Large enough that the body must move while its own text is appended.
    const std::string big(100, 'k');
    Str t(big.c_str());
    // 100 characters occupy a capacity of 128, while 201 with the terminator need 256.
    t += t.GetBuffer();
    EXPECT_EQ(std::string(t.GetBuffer()), big + big);

    // Shared body: the copy keeps its text.
    Str u("xy");
    Str v(u);
    u.Append(u.GetBuffer());
    EXPECT_STREQ(u, "xyxy");
    EXPECT_STREQ(v, "xy");

    _XpStringBuffer<char> buffer("0123456789");
    // The source starts inside the buffer, so its position must survive any move; "56789" is added
    // once.
    buffer.Append(buffer.Data() + 5);
    EXPECT_STREQ(buffer.Data(), "012345678956789");
}

TEST(XpString, AssignFromOwnTail)
{
    Str s(std::string(300, 'a').append("tail").c_str());
    // The new text lies inside the body being replaced. Five characters with the terminator would
    // fit in 64 where 305 needed 320, so the tail must be copied before the old storage goes.
    s = s.GetBuffer() + 300;
    EXPECT_STREQ(s, "tail");
}

TEST(XpString, CopiesShareUntilOneWrites)
{
    Str a("shared text");
    Str b(a);
    Str c;
    c = a;
    EXPECT_EQ(a.GetStringBuffer(), b.GetStringBuffer());
    EXPECT_EQ(a.GetStringBuffer(), c.GetStringBuffer());
    EXPECT_EQ(a.GetStringBuffer()->RefCount(), 3);

    // A write through the body is seen by every holder.
    a.GetBuffer()[0] = 'S';
    EXPECT_STREQ(b, "Shared text");

    // A writer gets its own body; the others keep theirs.
    b.Append("!");
    EXPECT_NE(a.GetStringBuffer(), b.GetStringBuffer());
    EXPECT_STREQ(a, "Shared text");
    EXPECT_STREQ(b, "Shared text!");
    // With b gone to its own body, a and c remain.
    EXPECT_EQ(a.GetStringBuffer()->RefCount(), 2);

    // Assigning to itself or to a holder of the same body changes nothing.
    const _XpStringBuffer<char>* body = a.GetStringBuffer();
    a = a;
    a = c;
    EXPECT_EQ(a.GetStringBuffer(), body);
    EXPECT_EQ(body->RefCount(), 2);

    Str d(a);
    // Assigning plain text detaches d rather than writing into the body it shares with a and c.
    d = "other";
    EXPECT_STREQ(a, "Shared text");
    EXPECT_STREQ(d, "other");
}

TEST(XpString, DefaultStringsSharePerThread)
{
    // Other empty strings of this thread (statics of whatever the program
    // links) share the body too, so count from the first one.
    Str a;
    const auto base = a.GetStringBuffer()->RefCount();
    Str b;
    EXPECT_EQ(a.GetStringBuffer(), b.GetStringBuffer());
    EXPECT_EQ(a.GetStringBuffer()->RefCount(), base + 1);
    EXPECT_TRUE(a.IsEmpty());

    // Kept for an address comparison alone; the other thread's strings are gone by then, so it
    // must not be dereferenced.
    const _XpStringBuffer<char>* other = nullptr;
    std::thread([&] {
        Str c;
        Str d;
        EXPECT_EQ(c.GetStringBuffer(), d.GetStringBuffer());
        other = c.GetStringBuffer();
    }).join();
    EXPECT_NE(other, a.GetStringBuffer());

    a.Append("x");
    EXPECT_STREQ(a, "x");
    EXPECT_STREQ(b, "");
    // The count was base + 1 with a and b; a left when it was appended to, so it is back to base.
    EXPECT_EQ(b.GetStringBuffer()->RefCount(), base);
}

TEST(XpString, ComparisonsAndJoins)
{
    const Str a("abc");
    const Str b("abd");
    EXPECT_TRUE(a == "abc");
    EXPECT_TRUE("abc" == a);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a != "abcd");
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    // As an unsigned byte 0xe9 is 233, above 'z' at 122; as a signed char it would be negative and
    // sort first.
    EXPECT_TRUE(Str("a\xe9") > Str("az") || Str("az") < Str("a\xe9"));  // unsigned bytes
    EXPECT_LT(a.Compare("abd"), 0);
    EXPECT_EQ(a.CompareNoCase("ABC"), 0);
    EXPECT_STREQ(a + b, "abcabd");
    EXPECT_STREQ(a + "/x", "abc/x");
    EXPECT_STREQ("x/" + a, "x/abc");
    EXPECT_EQ((a + "").GetStringBuffer()->Length(), 3);
    EXPECT_STREQ(XpGetNativePath(a), "abc");
    // The path comes back unchanged here and still shares the argument's body.
    EXPECT_EQ(XpGetNativePath(a).GetStringBuffer(), a.GetStringBuffer());
    // Null text counts as empty in construction, appending and assignment.
    Str n(nullptr);
    EXPECT_TRUE(n.IsEmpty());
    n.Append(nullptr);
    n = static_cast<const char*>(nullptr);
    EXPECT_STREQ(n, "");
}

TEST(XpString, WideConvertsToUtf8)
{
    XpStringT<wchar_t> w(L"a\u00e9\u20ac\U0001F600z");
    // Five units, one per character, which relies on a 32-bit wchar_t; with 16-bit units U+1F600
    // would take two. In UTF-8 the characters take 1, 2, 3, 4 and 1 bytes.
    EXPECT_EQ(w.Length(), 5);
    EXPECT_STREQ(w.GetAnsiString(), "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z");

    XpStringT<wchar_t> copy(w);
    EXPECT_EQ(copy.GetStringBuffer(), w.GetStringBuffer());
    copy.copy(L"x");
    EXPECT_EQ(w.Length(), 5);
    EXPECT_STREQ(copy.GetAnsiString(), "x");

    // A lone surrogate and a value past the last code point, 0x10FFFF, each become U+FFFD, written
    // as the bytes ef bf bd.
    const wchar_t bad[] = {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000), 0};
    XpStringT<wchar_t> b(bad);
    EXPECT_STREQ(b.GetAnsiString(), "\xef\xbf\xbd\xef\xbf\xbd");

    XpStringT<wchar_t> e1;
    XpStringT<wchar_t> e2;
    EXPECT_EQ(e1.GetStringBuffer(), e2.GetStringBuffer());
    EXPECT_STREQ(e1.GetAnsiString(), "");
}

TEST(XpString, SharedBodiesAcrossThreads)
{
    // Copies of one body made, written and dropped on several threads.
    const Str source(std::string(100, 'p').c_str());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&source, t] {
            for (int i = 0; i < 2000; ++i) {
                Str copy(source);
                // Roughly a third of the rounds write, which forces the copy off the shared body
                // while other threads are still counting on it. The source itself is not written
                // by any thread.
                if (i % 3 == t % 3)
                    copy.Append("w");
                Str another;
                another = copy;
                EXPECT_EQ(another.GetBuffer()[0], 'p');
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // With the threads joined and their copies destroyed, a lost or doubled count update would
    // leave something other than 1.
    EXPECT_EQ(source.GetStringBuffer()->RefCount(), 1);
}

} // namespace
