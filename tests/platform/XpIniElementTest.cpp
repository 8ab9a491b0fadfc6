/*
 * Checks the ini element types through the status codes and values they give back. Leaves are made
 * alone by XpIniCreateElement or inside an XpIniDict, whose '/'-separated paths lead on into
 * nested dictionaries and arrays. 0 is success, 0x8501 a call the element's type does not support,
 * 0x8502 a key or position that is not there, 0x8507 an unknown type, 0x8508 a key in use and
 * 0x8509 an integer too wide for 32 bits. No state is shared between tests, but steps inside one
 * build on each other: later paths and positions depend on what was added or removed before.
 */
#include "platform/data/XpIniElement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A scalar's type and its one supported getter, to check that every other
// getter answers 0x8501.
void ExpectOnlyGetter(const XpIniElement* e, int32_t type)
{
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetType(), type);
    // Only the status of each getter is looked at, never the value, so these locals can stay
    // uninitialised.
    bool b;
    int32_t i32;
    int64_t i64;
    double d;
    XpStringT<char> s;
    XpDateTime dt;
    XpMemoryFile mf;
    // Comparing two booleans makes each line fail in both directions: when an unsupported getter
    // answers something other than 0x8501, and when the supported one answers 0x8501. An int
    // element is the one type with two supported getters, GetInt32 and GetInt64.
    EXPECT_EQ(e->GetBool(&b) == 0x8501, type != kXpIniTypeBool);
    EXPECT_EQ(e->GetInt32(&i32) == 0x8501, type != kXpIniTypeInt);
    EXPECT_EQ(e->GetInt64(&i64) == 0x8501, type != kXpIniTypeInt);
    EXPECT_EQ(e->GetReal(&d) == 0x8501, type != kXpIniTypeReal);
    EXPECT_EQ(e->GetString(&s) == 0x8501, type != kXpIniTypeString);
    EXPECT_EQ(e->GetDate(&dt) == 0x8501, type != kXpIniTypeDate);
    EXPECT_EQ(e->GetMemChunk(&mf) == 0x8501, type != kXpIniTypeMemChunk);
}

TEST(XpIniElementTest, CreateEveryType)
{
    // Types 0 to 5 are leaves: they hold no children, and the calls that would add, remove or load
    // some are refused, not ignored.
    for (int32_t type = 0; type <= 5; ++type) {
        XpIniElement* e = nullptr;
        ASSERT_EQ(XpIniCreateElement(type, &e, 1), 0);
        ExpectOnlyGetter(e, type);
        EXPECT_EQ(e->Count(), 0);
        EXPECT_EQ(e->Get("x"), nullptr);
        EXPECT_EQ(e->Add("x", 1, 0), 0x8501);
        EXPECT_EQ(e->Remove("x"), 0x8501);
        EXPECT_EQ(e->InsertAt(0, 1, 0), 0x8501);
        EXPECT_EQ(e->RemoveAt(0), 0x8501);
        EXPECT_EQ(e->Load("/nonexistent"), 0x8501);
        // The element has no parent container to free it, so the caller has to.
        delete e;
    }
    // The junk pointer is never dereferenced. It only has to be non-null, so that the null checked
    // below must have been written by the failing call.
    XpIniElement* e = reinterpret_cast<XpIniElement*>(1);
    EXPECT_EQ(XpIniCreateElement(8, &e, 0), 0x8507);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(XpIniCreateElement(-1, &e, 0), 0x8507);
}

TEST(XpIniElementTest, ScalarValues)
{
    XpIniDict root;
    // Taken as a whole this value is non-zero, so the false read back below shows that the upper
    // half is dropped before the test for zero.
    ASSERT_EQ(root.Add("b", kXpIniTypeBool, 0x100000000LL), 0);  // low 32 bits are 0
    ASSERT_EQ(root.Add("i", kXpIniTypeInt, 2147483648LL), 0);
    ASSERT_EQ(root.Add("r", kXpIniTypeReal, 42), 0);
    ASSERT_EQ(root.Add("s", kXpIniTypeString, 12345), 0);
    ASSERT_EQ(root.Add("d", kXpIniTypeDate, 0), 0);

    // Starts as the opposite of the expected result, so a getter that returned 0 without writing
    // would be noticed.
    bool b = true;
    EXPECT_EQ(root.Get("b")->GetBool(&b), 0);
    EXPECT_FALSE(b);
    // SetBool is reached through the concrete type; the cast is valid because "b" was added as
    // kXpIniTypeBool.
    EXPECT_EQ(static_cast<XpIniBool*>(root.Get("b"))->SetBool(true), 0);
    EXPECT_EQ(root.Get("b")->GetBool(&b), 0);
    EXPECT_TRUE(b);

    int32_t i32 = 0;
    // On 0x8509 the output is still written, with the low 32 bits and not a clamped value:
    // 2147483648 is 0x80000000, which reads as INT32_MIN. Likewise -2147483649 ends in 0x7FFFFFFF
    // and reads as INT32_MAX below.
    EXPECT_EQ(root.Get("i")->GetInt32(&i32), 0x8509);
    EXPECT_EQ(i32, INT32_MIN);
    EXPECT_EQ(root.Get("i")->SetInt(-5), 0);
    EXPECT_EQ(root.Get("i")->GetInt32(&i32), 0);
    EXPECT_EQ(i32, -5);
    EXPECT_EQ(root.Get("i")->SetInt(-2147483649LL), 0);
    EXPECT_EQ(root.Get("i")->GetInt32(&i32), 0x8509);
    EXPECT_EQ(i32, INT32_MAX);
    int64_t i64 = 0;
    // The element keeps all 64 bits; the narrow read before this did not change what is stored.
    EXPECT_EQ(root.Get("i")->GetInt64(&i64), 0);
    EXPECT_EQ(i64, -2147483649LL);
    double d = 1;
    EXPECT_EQ(root.Get("i")->GetReal(&d), 0x8501);  // no conversion
    EXPECT_EQ(root.Get("i")->SetReal(1.5), 0x8501);

    EXPECT_EQ(root.Get("r")->GetReal(&d), 0);
    EXPECT_EQ(d, 0.0);  // the initial value is ignored
    EXPECT_EQ(root.Get("r")->SetReal(2.25), 0);
    EXPECT_EQ(root.Get("r")->GetReal(&d), 0);
    EXPECT_EQ(d, 2.25);

    // A string starts empty whatever integer comes along; its text comes
    // through its own setter.
    XpStringT<char> s("old");
    EXPECT_EQ(root.Get("s")->GetString(&s), 0);
    EXPECT_STREQ(s, "");
    EXPECT_EQ(root.Get("s")->SetString("Histogram"), 0);
    EXPECT_EQ(root.Get("s")->GetString(&s), 0);
    EXPECT_STREQ(s, "Histogram");
    // Null text is accepted and stored as the empty string, replacing the earlier text.
    EXPECT_EQ(root.Get("s")->SetString(nullptr), 0);
    EXPECT_EQ(root.Get("s")->GetString(&s), 0);
    EXPECT_STREQ(s, "");
    EXPECT_EQ(root.Get("s")->SetInt(1), 0x8501);

    XpDateTime dt;
    ASSERT_TRUE(dt.ParseDateTime("2011:04:30 13:05:09", "%d:%d:%d %d:%d:%d"));
    XpDateTime got;
    // A valid date goes in first, so that the invalid state and the 0.0 below must come from the
    // element that has no date yet.
    ASSERT_TRUE(got.ParseDateTime("2000:01:01", "%d:%d:%d"));
    EXPECT_EQ(root.Get("d")->GetDate(&got), 0);
    EXPECT_FALSE(got.IsValid());
    EXPECT_EQ(got.GetValue(), 0.0);
    EXPECT_EQ(static_cast<XpIniDate*>(root.Get("d"))->SetDate(&dt), 0);
    EXPECT_EQ(root.Get("d")->GetDate(&got), 0);
    EXPECT_TRUE(got.IsValid());
    EXPECT_EQ(got.GetValue(), dt.GetValue());
}

TEST(XpIniElementTest, MemChunkCopiesBytesInAndOut)
{
    XpIniDict root;
    ASSERT_EQ(root.Add("m", kXpIniTypeMemChunk, 0), 0);
    auto* chunk = static_cast<XpIniMemChunk*>(root.Get("m"));

    XpMemoryFile out;
    ASSERT_EQ(out.Write("stale", 5, nullptr), 0);
    EXPECT_EQ(chunk->GetMemChunk(&out), 0);  // an empty chunk empties the target
    EXPECT_EQ(out.GetSize(), 0);

    // The zero byte at index 3 would cut the data to three bytes if it were handled as a C string.
    // The length is given as 5 because the array also holds the literal's terminator.
    char bytes[] = "\x01\x02\x03\x00\x05";
    XpMemoryFile src(bytes, 5, false);
    EXPECT_EQ(chunk->SetMemChunk(&src), 0);
    EXPECT_EQ(chunk->GetMemChunk(&out), 0);
    ASSERT_EQ(out.GetSize(), 5);
    EXPECT_EQ(std::memcmp(out.GetData(), bytes, 5), 0);

    // Two bytes after five: a copy that overwrote without shortening would leave a size of 5.
    XpMemoryFile shorter;
    ASSERT_EQ(shorter.Write("zz", 2, nullptr), 0);
    EXPECT_EQ(chunk->SetMemChunk(&shorter), 0);
    EXPECT_EQ(chunk->GetMemChunk(&out), 0);
    ASSERT_EQ(out.GetSize(), 2);
    EXPECT_EQ(std::memcmp(out.GetData(), "zz", 2), 0);
    EXPECT_EQ(std::memcmp(bytes, "\x01\x02\x03\x00\x05", 5), 0);  // the source is only read
}

TEST(XpIniElementTest, DictionaryPaths)
{
    XpIniDict root;
    EXPECT_FALSE(root.IsCreated());
    // Parents come first, because Add makes just the last step of its path.
    ASSERT_EQ(root.Add("Strings", kXpIniTypeDict, 0), 0);
    ASSERT_EQ(root.Add("Strings/PaletteTitle", kXpIniTypeDict, 0), 0);
    ASSERT_EQ(root.Add("Strings/PaletteTitle/Histogram", kXpIniTypeString, 0), 0);
    ASSERT_EQ(root.Get("Strings/PaletteTitle/Histogram")->SetString("Histogram"), 0);
    // No intermediate containers are made.
    EXPECT_EQ(root.Add("Missing/Key", kXpIniTypeInt, 1), 0x8502);
    EXPECT_EQ(root.Get("Missing"), nullptr);
    // A path through a scalar gets the scalar's answer.
    EXPECT_EQ(root.Add("Strings/PaletteTitle/Histogram/x", kXpIniTypeInt, 1), 0x8501);
    EXPECT_EQ(root.Get("Strings/PaletteTitle/Histogram/x"), nullptr);
    EXPECT_EQ(root.Remove("Strings/PaletteTitle/Histogram/x"), 0x8501);

    // An existing key stays as it was.
    EXPECT_EQ(root.Add("Strings/PaletteTitle/Histogram", kXpIniTypeInt, 7), 0x8508);
    EXPECT_EQ(root.Get("Strings/PaletteTitle/Histogram")->GetType(), kXpIniTypeString);

    // Empty steps are empty keys.
    EXPECT_EQ(root.Get(""), nullptr);
    // The leading '/' makes the first step an empty key, which the root does not have yet.
    EXPECT_EQ(root.Get("/Strings"), nullptr);
    ASSERT_EQ(root.Add("", kXpIniTypeInt, 3), 0);
    EXPECT_NE(root.Get(""), nullptr);
    // The empty key was added to the root, while this path looks for one inside Strings.
    EXPECT_EQ(root.Get("Strings/"), nullptr);

    // GetAt does not index a dictionary.
    EXPECT_EQ(root.GetAt(0), nullptr);
    // Counts direct children only: "Strings" and the empty key. The refused calls above added
    // nothing.
    EXPECT_EQ(root.Count(), 2);

    EXPECT_EQ(root.Remove("Strings/PaletteTitle/Nothing"), 0x8502);
    EXPECT_EQ(root.Remove("Nothing/Histogram"), 0x8502);
    EXPECT_EQ(root.Remove("Strings/PaletteTitle"), 0);  // with its subtree
    EXPECT_EQ(root.Get("Strings/PaletteTitle/Histogram"), nullptr);
    // Removing the last step leaves its parent in place, now empty.
    EXPECT_EQ(root.Get("Strings")->Count(), 0);
}

TEST(XpIniElementTest, KeysAreByteOrdered)
{
    XpIniDict root;
    // "a b" sorts before "ab" because a space (0x20) is below 'b' (0x62). The key starting with
    // 0xC3 must come last, which holds only if bytes compare as unsigned; as signed chars it would
    // be negative and come first.
    for (const char* k : {"b", "B", "a", "\xC3\xA9t\xC3\xA9", "A", "ab", "a b"})
        ASSERT_EQ(root.Add(k, kXpIniTypeBool, 1), 0);
    std::vector<std::string> keys;
    for (const XpStringT<char>& k : root.GetKeys()) keys.emplace_back(k.GetBuffer());
    EXPECT_EQ(keys, (std::vector<std::string>{"A", "B", "a", "a b", "ab", "b",
                                              "\xC3\xA9t\xC3\xA9"}));
    root.RemoveAll();
    EXPECT_EQ(root.Count(), 0);
    EXPECT_TRUE(root.GetKeys().empty());
}

TEST(XpIniElementTest, StoredKeysDoNotFollowTheCallersString)
{
    XpIniDict root;
    XpStringT<char> key("abc");
    ASSERT_EQ(root.Add(key, kXpIniTypeInt, 1), 0);
    // If the dictionary shared this buffer, its key would now read "zbc" and the two lookups below
    // would swap their results.
    key.GetBuffer()[0] = 'z';  // a write through the buffer of the caller's string
    EXPECT_NE(root.Get("abc"), nullptr);
    EXPECT_EQ(root.Get("zbc"), nullptr);
}

TEST(XpIniElementTest, ArrayPositions)
{
    XpIniDict root;
    ASSERT_EQ(root.Add("list", kXpIniTypeArray, 0), 0);
    XpIniElement* list = root.Get("list");
    ASSERT_NE(list, nullptr);
    // Position -1 appends, so the list becomes 0, 1, 2, 3; inserting at 0 each time would have
    // reversed it.
    for (int64_t v = 0; v < 4; ++v) ASSERT_EQ(root.Add("list/-1", kXpIniTypeInt, v), 0);
    EXPECT_EQ(list->Count(), 4);

    // A step without digits reads as 0: inserted in front.
    ASSERT_EQ(root.Add("list/x", kXpIniTypeInt, 100), 0);
    // A trailing '/' is an empty step: position 0.
    int64_t v = -1;
    ASSERT_EQ(root.Get("list/")->GetInt64(&v), 0);
    EXPECT_EQ(v, 100);
    ASSERT_EQ(root.Get("list/ +2")->GetInt64(&v), 0);  // atoi: blanks and a sign
    // With 100 in front the list is 100, 0, 1, 2, 3, so position 2 holds 1.
    EXPECT_EQ(v, 1);

    EXPECT_EQ(list->InsertAt(list->Count(), kXpIniTypeInt, 200), 0);  // appends
    // Of the negative positions tried, -1 means append and -2 is refused. Count() + 1 is refused
    // too, as it would leave a gap.
    EXPECT_EQ(list->InsertAt(-2, kXpIniTypeInt, 0), 0x8502);
    EXPECT_EQ(list->InsertAt(list->Count() + 1, kXpIniTypeInt, 0), 0x8502);
    EXPECT_EQ(list->InsertAt(0, 99, 0), 0x8507);
    EXPECT_EQ(list->Count(), 6);
    EXPECT_EQ(root.Get("list/99999999999999999999"), nullptr);
    // -1 names the end when adding, but there is no item there to read.
    EXPECT_EQ(root.Get("list/-1"), nullptr);
    EXPECT_EQ(list->GetAt(6), nullptr);

    // Removing shifts later items down.
    ASSERT_EQ(root.Get("list/3")->GetInt64(&v), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(root.Remove("list/2"), 0);
    ASSERT_EQ(root.Get("list/2")->GetInt64(&v), 0);
    // Before the removal the list was 100, 0, 1, 2, 3, 200. Taking out position 2 drops the 1, so
    // the 2 moves from position 3 to 2 and five items remain.
    EXPECT_EQ(v, 2);
    EXPECT_EQ(list->RemoveAt(5), 0x8502);
    EXPECT_EQ(list->RemoveAt(-1), 0x8502);

    // Containers inside arrays are reached by position.
    ASSERT_EQ(list->InsertAt(-1, kXpIniTypeDict, 0), 0);
    // The dictionary appended to five items sits at position 5.
    ASSERT_EQ(root.Add("list/5/name", kXpIniTypeString, 0), 0);
    EXPECT_NE(root.Get("list/5/name"), nullptr);
    EXPECT_EQ(root.Add("list/9/name", kXpIniTypeString, 0), 0x8502);
    EXPECT_EQ(root.Remove("list/5/name"), 0);
    EXPECT_EQ(root.Remove("list/9/name"), 0x8502);
}

TEST(XpIniElementTest, CreateAndDelete)
{
    XpIniDict* root = XpIniDict::Create();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->IsCreated());
    ASSERT_EQ(root->Add("child", kXpIniTypeDict, 0), 0);
    auto* child = static_cast<XpIniDict*>(root->Get("child"));
    EXPECT_FALSE(child->IsCreated());
    // Delete frees only what Create made. A child belongs to its parent, and freeing it here would
    // leave the root with a dangling entry.
    XpIniDict::Delete(child);  // not made by Create: stays in its parent
    EXPECT_EQ(root->Get("child"), child);
    EXPECT_EQ(root->Count(), 1);
    XpIniDict::Delete(nullptr);
    XpIniDict local;
    XpIniDict::Delete(&local);  // left alone
    XpIniDict::Delete(root);    // the leak checker confirms the tree is gone
}

// A key containing '/' cannot be reached: the path splits it.
TEST(XpIniElementTest, SlashInAKeyIsAlwaysASeparator)
{
    XpIniDict root;
    ASSERT_EQ(root.Add("a", kXpIniTypeDict, 0), 0);
    ASSERT_EQ(root.Add("a/b", kXpIniTypeInt, 1), 0);
    // The new key went into "a" as "b"; had the path been taken as one key, the root would count
    // 2.
    EXPECT_EQ(root.Get("a")->Count(), 1);
    EXPECT_EQ(root.Count(), 1);
}

}  // namespace
