/*
 * Drives XpIniDict trees through their property-list form: a tree is filled by path or by literal
 * key, written to a file, a memory buffer or a pasteboard, read back, and compared by value and
 * often byte for byte. Small lookup helpers turn a path into a value and record a test failure
 * when the element is missing, so a test can go on after one bad value. Other tests feed
 * hand-written, damaged or oversized documents to the loaders and check the status code together
 * with what is left in the dictionary. Time zone, file-size limit, signal handling and the
 * installed pasteboard are process-wide, so a test that changes one puts it back for the tests
 * after it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/data/XpIniElement.h"
#include "platform/data/XpPasteboard.h"

namespace {

// Sets TZ for the life of the object and puts the earlier state back at the end. The environment
// and the C library's zone data belong to the whole process, so declare it before the first date
// conversion of a test and keep conversions out of other threads meanwhile.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz)
    {
        const char* old = getenv("TZ");
        // An unset TZ and an empty one are different settings to the C library, so the flag
        // records which it was instead of judging by an empty string.
        m_had = old != nullptr;
        // The text must be copied before setenv runs, because the pointer from getenv may no
        // longer be valid once the variable changes.
        if (old) m_old = old;
        setenv("TZ", tz, 1);
        // The C library keeps parsed zone data of its own; tzset makes it read the new TZ at once,
        // which not every conversion function does by itself.
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        // Without this second call the restored variable could sit beside zone data still parsed
        // from the test's zone.
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

// A fresh folder for one test, removed with its content when the object goes out of scope. Streams
// and files opened below it should be closed by then.
class TempDir {
public:
    TempDir()
    {
        const char* base = getenv("TMPDIR");
        // An empty TMPDIR counts like an unset one. The string has to be writable and end in the
        // six X characters, since mkdtemp replaces them in place.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/plisttest.XXXXXX";
        // The condition is evaluated first, so pattern already holds the finished name when it is
        // copied. On failure mkdtemp returns null and the path is left empty.
        m_path = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    // The quotes keep a path with blanks in one piece. rm removes symbolic links as links and also
    // takes read-only files, since their folder is writable.
    ~TempDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    const std::string& path() const { return m_path; }
    std::string operator/(const char* name) const { return m_path + "/" + name; }
    // Lists the direct children, hidden ones included, so a leftover temporary file would show.
    // The order is whatever readdir gives, so sort before comparing more than one name. A folder
    // that cannot be opened gives an empty list.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        if (DIR* dir = opendir(m_path.c_str())) {
            while (dirent* e = readdir(dir))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.push_back(e->d_name);
            closedir(dir);
        }
        return names;
    }

private:
    std::string m_path;
};

// Binary mode keeps CR and LF as stored. A file that cannot be opened yields an empty string
// without a failure, so callers that depend on the content check its size.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces earlier content. The stream closes as the function returns, so the bytes have reached
// the file before a caller loads it. Write errors are not reported here.
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Saves to memory and returns exactly GetSize bytes, without relying on a terminating zero. EXPECT
// is used because the ASSERT macros need a function that returns void.
std::string DataText(XpIniDict& dict)
{
    XpMemoryFile data;
    EXPECT_EQ(dict.SaveToData(&data), 0);
    return std::string(static_cast<const char*>(data.GetData()), static_cast<size_t>(data.GetSize()));
}

// Looks up a slash-separated path, not a literal key; for a key that itself holds a slash use
// GetEntry. A missing element or a failed read is recorded with the path, and the caller still
// gets a string to compare.
XpStringT<char> StringAt(const XpIniElement& root, const char* path)
{
    XpStringT<char> s;
    const XpIniElement* e = root.Get(path);
    EXPECT_NE(e, nullptr) << path;
    if (e) {
        EXPECT_EQ(e->GetString(&s), 0) << path;
    }
    return s;
}

int64_t IntAt(const XpIniElement& root, const char* path)
{
    // No caller expects -999, so a value that was never read also fails the caller's own
    // comparison.
    int64_t v = -999;
    const XpIniElement* e = root.Get(path);
    EXPECT_NE(e, nullptr) << path;
    if (e) {
        EXPECT_EQ(e->GetInt64(&v), 0) << path;
    }
    return v;
}

std::string BytesAt(const XpIniElement& root, const char* path)
{
    XpMemoryFile bytes;
    const XpIniElement* e = root.Get(path);
    EXPECT_NE(e, nullptr) << path;
    if (e) {
        EXPECT_EQ(e->GetMemChunk(&bytes), 0) << path;
    }
    // With no bytes the data pointer is not touched, because building a std::string from a null
    // pointer is undefined. A missing element gives the same empty result but has already been
    // recorded as a failure.
    if (bytes.GetSize() == 0) return std::string();
    return std::string(static_cast<const char*>(bytes.GetData()), static_cast<size_t>(bytes.GetSize()));
}

// Builds a tree that holds every element type, containers nested both ways.
void FillEveryType(XpIniDict& root)
{
    // Parents are added before their children throughout. A failing ASSERT returns from this
    // function alone, and the calling test continues with a partly filled tree. The caller must
    // have chosen the time zone already, because the date below is built from local time.
    ASSERT_EQ(root.Add("Bool", kXpIniTypeBool, 1), 0);
    ASSERT_EQ(root.Add("False", kXpIniTypeBool, 0), 0);
    ASSERT_EQ(root.Add("Int", kXpIniTypeInt, int64_t{1} << 40), 0);
    ASSERT_EQ(root.Add("Minus", kXpIniTypeInt, -1), 0);
    ASSERT_EQ(root.Add("Real", kXpIniTypeReal, 0), 0);
    // The initial values given to Add here are whole numbers, so the fraction is set in a second
    // step. 0.1 has no exact binary form and so shows at which precision it is kept.
    ASSERT_EQ(root.Get("Real")->SetReal(0.1), 0);
    // The literal is split after \x9F because the following e is a hexadecimal digit and would be
    // taken into the escape. The text joins multi-byte UTF-8, the characters XML escapes, CR LF, a
    // control byte and the CDATA end mark.
    const char* text = "Gr\xC3\xB6\xC3\x9F" "e & <tag> \"q\" 'a'\r\nline\ttab\x01 ]]> end";
    ASSERT_EQ(root.Add("String", kXpIniTypeString, 0), 0);
    ASSERT_EQ(root.Get("String")->SetString(text), 0);
    // A key with multi-byte characters, a blank and markup characters; its value stays an empty
    // string, which must survive as an entry.
    ASSERT_EQ(root.Add("\xE6\x97\xA5\xE6\x9C\xAC <&>", kXpIniTypeString, 0), 0);
    ASSERT_EQ(root.Add("Chunk", kXpIniTypeMemChunk, 0), 0);
    std::string bytes;
    // Since 7 is odd, the first 256 values of i * 7 modulo 256 are all different, so each byte
    // value occurs, zero included; i = 37 gives 259, stored as 3. 300 bytes also make more than a
    // single line's worth of base64.
    for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 7);
    XpMemoryFile source(bytes.data(), static_cast<int64_t>(bytes.size()), false);
    ASSERT_EQ(static_cast<XpIniMemChunk*>(root.Get("Chunk"))->SetMemChunk(&source), 0);
    ASSERT_EQ(root.Add("EmptyChunk", kXpIniTypeMemChunk, 0), 0);
    ASSERT_EQ(root.Add("Date", kXpIniTypeDate, 0), 0);
    double day = 0;
    ASSERT_TRUE(XpDateTime::FromFields(2023, 7, 14, 9, 8, 7, &day));  // summer time
    time_t t = 0;
    {
        struct tm tm = {};
        // tm_year counts from 1900 and tm_mon from 0, so this is 14 July 2023, 09:08:07 local
        // time. With tm_isdst at -1 mktime decides on summer time itself; under the Central
        // European rule used by the callers that is UTC+2, an instant of 07:08:07 UTC.
        tm.tm_year = 123, tm.tm_mon = 6, tm.tm_mday = 14, tm.tm_hour = 9, tm.tm_min = 8,
        tm.tm_sec = 7, tm.tm_isdst = -1;
        t = mktime(&tm);
    }
    XpDateTime date(&t);
    ASSERT_TRUE(date.IsValid());
    ASSERT_EQ(static_cast<XpIniDate*>(root.Get("Date"))->SetDate(&date), 0);
    ASSERT_EQ(root.Add("List", kXpIniTypeArray, 0), 0);
    // Index -1 appends to an array. The first append becomes List/0, which the next line addresses
    // by that number, so reordering these lines changes what the later paths reach.
    ASSERT_EQ(root.Add("List/-1", kXpIniTypeDict, 0), 0);
    ASSERT_EQ(root.Add("List/0/Name", kXpIniTypeString, 0), 0);
    ASSERT_EQ(root.Get("List/0/Name")->SetString("first"), 0);
    ASSERT_EQ(root.Add("List/-1", kXpIniTypeDict, 0), 0);
    ASSERT_EQ(root.Add("List/1/Count", kXpIniTypeInt, 2), 0);
    ASSERT_EQ(root.Add("List/-1", kXpIniTypeArray, 0), 0);
    // Appending works through a nested array too: this becomes List/2/0, a bool inside an array
    // inside an array.
    ASSERT_EQ(root.Add("List/2/-1", kXpIniTypeBool, 1), 0);
    ASSERT_EQ(root.Add("Section", kXpIniTypeDict, 0), 0);
    ASSERT_EQ(root.Add("Section/Inner", kXpIniTypeDict, 0), 0);
    ASSERT_EQ(root.Add("Section/Inner/Value", kXpIniTypeInt, 5), 0);
    // Empty containers are the case where nothing but the element name tells array from
    // dictionary, so both kinds are included.
    ASSERT_EQ(root.Add("Section/EmptyList", kXpIniTypeArray, 0), 0);
    ASSERT_EQ(root.Add("Section/EmptyDict", kXpIniTypeDict, 0), 0);
}

// Saves, loads, checks each value, then saves the loaded tree again. Equal values alone could hide
// a form that drifts with every save; the comparison of the two files rules that out.
TEST(XpIniDictPlistTest, EveryTypeRoundTripsAndResavesByteForByte)
{
    // A zone with daylight saving: a summer date must come back unmoved.
    ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
    TempDir dir;
    XpIniDict original;
    FillEveryType(original);
    ASSERT_EQ(original.Save((dir / "a.plist").c_str()), 0);

    XpIniDict loaded;
    // An entry that is not in the file: if Load merged into the dictionary instead of replacing
    // its content, it would still be there afterwards.
    ASSERT_EQ(loaded.Add("Stale", kXpIniTypeInt, 1), 0);
    ASSERT_EQ(loaded.Load((dir / "a.plist").c_str()), 0);
    EXPECT_EQ(loaded.Get("Stale"), nullptr);
    // GetKeys covers the top level; nested content is checked by path further down.
    EXPECT_EQ(loaded.GetKeys(), original.GetKeys());

    bool b = false;
    ASSERT_EQ(loaded.Get("Bool")->GetBool(&b), 0);
    EXPECT_TRUE(b);
    ASSERT_EQ(loaded.Get("False")->GetBool(&b), 0);
    EXPECT_FALSE(b);
    EXPECT_EQ(IntAt(loaded, "Int"), int64_t{1} << 40);
    EXPECT_EQ(IntAt(loaded, "Minus"), -1);
    EXPECT_EQ(loaded.Get("Minus")->GetType(), kXpIniTypeInt);
    double real = 0;
    ASSERT_EQ(loaded.Get("Real")->GetReal(&real), 0);
    EXPECT_EQ(real, static_cast<double>(0.1f));  // kept at single precision
    // Even a control character XML cannot hold comes back as it was.
    EXPECT_EQ(StringAt(loaded, "String"),
              "Gr\xC3\xB6\xC3\x9F" "e & <tag> \"q\" 'a'\r\nline\ttab\x01 ]]> end");
    EXPECT_EQ(StringAt(loaded, "\xE6\x97\xA5\xE6\x9C\xAC <&>"), "");
    EXPECT_EQ(BytesAt(loaded, "Chunk"), BytesAt(original, "Chunk"));
    EXPECT_EQ(BytesAt(loaded, "EmptyChunk"), "");
    XpDateTime a, c;
    original.Get("Date")->GetDate(&a);
    ASSERT_EQ(loaded.Get("Date")->GetDate(&c), 0);
    EXPECT_TRUE(c.IsValid());
    // Both strings come from the date type, so the comparison covers the instant as that type
    // shows it, not the spelling in the file.
    EXPECT_EQ(c.GetDateTimeString(), a.GetDateTimeString());
    EXPECT_EQ(loaded.Get("List")->Count(), 3);
    EXPECT_EQ(StringAt(loaded, "List/0/Name"), "first");
    EXPECT_EQ(IntAt(loaded, "List/1/Count"), 2);
    // The bool appended through index -1 is now reached by its real position.
    EXPECT_EQ(loaded.Get("List/2/0")->GetType(), kXpIniTypeBool);
    EXPECT_EQ(IntAt(loaded, "Section/Inner/Value"), 5);
    EXPECT_EQ(loaded.Get("Section/EmptyList")->GetType(), kXpIniTypeArray);
    EXPECT_EQ(loaded.Get("Section/EmptyDict")->GetType(), kXpIniTypeDict);

    ASSERT_EQ(loaded.Save((dir / "b.plist").c_str()), 0);
    EXPECT_EQ(ReadFile(dir / "b.plist"), ReadFile(dir / "a.plist"));
    // Only the two documents: no temporary file is left behind.
    EXPECT_EQ(dir.Entries().size(), 2u);
}

TEST(XpIniDictPlistTest, WrittenFormOfScalars)
{
    ScopedTimeZone tz("UTC0");
    XpIniDict dict;
    // Seven is a true value other than 1; it must be written as a plain true element, as checked
    // below.
    ASSERT_EQ(dict.Add("b", kXpIniTypeBool, 7), 0);
    ASSERT_EQ(dict.Add("i", kXpIniTypeInt, -1), 0);
    ASSERT_EQ(dict.Add("r", kXpIniTypeReal, 0), 0);
    dict.Get("r")->SetReal(0.1);
    ASSERT_EQ(dict.Add("d", kXpIniTypeDate, 0), 0);
    // 1700000000 seconds after the epoch is 2023-11-14 22:13:20 UTC, the text expected below.
    time_t t = 1700000000;
    XpDateTime date(&t);
    static_cast<XpIniDate*>(dict.Get("d"))->SetDate(&date);
    ASSERT_EQ(dict.Add("m", kXpIniTypeMemChunk, 0), 0);
    // Three bytes fill one base64 group exactly: Man becomes TWFu with no padding.
    XpMemoryFile src(const_cast<char*>("Man"), 3, false);
    static_cast<XpIniMemChunk*>(dict.Get("m"))->SetMemChunk(&src);
    // Added but never given a date, so it holds no instant to write.
    ASSERT_EQ(dict.Add("invalid date", kXpIniTypeDate, 0), 0);

    // The checks look for fragments, not for the whole text, so an unrelated entry can be added
    // without rewriting them.
    const std::string text = DataText(dict);
    EXPECT_NE(text.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), std::string::npos);
    EXPECT_NE(text.find("<plist version=\"1.0\">"), std::string::npos);
    // The line break and single tab belong to the expected layout: key and value stand on lines of
    // their own, indented by one level.
    EXPECT_NE(text.find("<key>b</key>\n\t<true/>"), std::string::npos);
    EXPECT_NE(text.find("<integer>-1</integer>"), std::string::npos);
    // The single-precision value nearest 0.1, widened to double, is slightly above it. Seventeen
    // significant digits are enough for a double to read back unchanged.
    EXPECT_NE(text.find("<real>0.10000000149011612</real>"), std::string::npos);
    EXPECT_NE(text.find("<date>2023-11-14T22:13:20Z</date>"), std::string::npos);
    EXPECT_NE(text.find("<data>TWFu</data>"), std::string::npos);
    // A date without an instant maps to nothing and its entry is left out.
    EXPECT_EQ(text.find("invalid date"), std::string::npos);
    // Keys in ascending byte order.
    EXPECT_LT(text.find("<key>b</key>"), text.find("<key>d</key>"));
    EXPECT_LT(text.find("<key>d</key>"), text.find("<key>i</key>"));
}

// The expected values mirror the sample file, so the two must change together. The test for
// malformed documents cuts pieces out of the same file.
TEST(XpIniDictPlistTest, ReadsPythonPlistlibOutput)
{
    ScopedTimeZone tz("UTC0");
    XpIniDict dict;
    const std::string path = std::string(TAVRIN_SOURCE_DIR) + "/tests/data/platform/plistlib_sample.plist";
    ASSERT_EQ(dict.Load(path.c_str()), 0);
    EXPECT_EQ(StringAt(dict, "Name"), "Tom & Jerry <\"quoted\"> 'single'");
    EXPECT_EQ(IntAt(dict, "Gr\xC3\xB6\xC3\x9F" "e"), 42);
    EXPECT_EQ(StringAt(dict, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"),
              "\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88");
    EXPECT_EQ(IntAt(dict, "Negative"), -7);
    EXPECT_EQ(IntAt(dict, "Big"), int64_t{1} << 40);
    double r = 0;
    ASSERT_EQ(dict.Get("Ratio")->GetReal(&r), 0);
    EXPECT_EQ(r, 0.25);
    bool b = false;
    ASSERT_EQ(dict.Get("Flag")->GetBool(&b), 0);
    EXPECT_TRUE(b);
    ASSERT_EQ(dict.Get("Off")->GetBool(&b), 0);
    EXPECT_FALSE(b);
    std::string blob;
    // Bytes 0 to 199, zero among them, so a reader that treated the data as a C string would stop
    // at once.
    for (int i = 0; i < 200; ++i) blob += static_cast<char>(i);
    EXPECT_EQ(BytesAt(dict, "Blob"), blob);
    EXPECT_EQ(BytesAt(dict, "Empty"), "");
    XpDateTime when;
    ASSERT_EQ(dict.Get("When")->GetDate(&when), 0);
    // The date type prints colons between the date parts and two blanks before the time.
    EXPECT_EQ(when.GetDateTimeString(), "2021:06:15  12:30:45");
    EXPECT_EQ(dict.Get("List")->Count(), 4);
    EXPECT_EQ(IntAt(dict, "List/0"), 1);
    EXPECT_EQ(StringAt(dict, "List/1"), "two");
    // Paths mix array positions and keys freely: List/2 is an array, its item 1 a dictionary,
    // whose entry deep is an array again.
    ASSERT_EQ(dict.Get("List/2/0")->GetReal(&r), 0);
    EXPECT_EQ(r, 3.5);
    ASSERT_EQ(dict.Get("List/2/1/deep/0")->GetBool(&b), 0);
    EXPECT_TRUE(b);
    // The length is given because the literal starts with a zero byte and would otherwise make an
    // empty string.
    EXPECT_EQ(BytesAt(dict, "List/2/1/deep/1"), std::string("\x00\xff", 2));
    EXPECT_EQ(dict.Get("List/3")->GetType(), kXpIniTypeDict);
    EXPECT_EQ(StringAt(dict, "Section/Inner/Key"), "value");
    EXPECT_EQ(IntAt(dict, "Section/Inner/Count"), 3);
    EXPECT_EQ(dict.Get("Section/Items")->Count(), 0);
}

TEST(XpIniDictPlistTest, ReadsOtherWritersForms)
{
    // No declaration, no DOCTYPE, CRLF lines, comments, CDATA, character
    // references, hexadecimal integers, reals in other spellings, a date
    // without seconds and a key given twice (the later one stands).
    const std::string text =
        "<plist version=\"1.0\">\r\n<!-- written by hand -->\r\n<dict>\r\n"
        "<key>cdata</key><string><![CDATA[a<b>&c]]></string>\r\n"
        "<key>refs</key><string>&#x41;&#66;&quot;&apos;</string>\r\n"
        "<key>blank</key><string>  </string>\r\n"
        "<key>empty</key><string/>\r\n"
        "<key>hex</key><integer> 0x1F </integer>\r\n"
        "<key>exp</key><real>1e3</real>\r\n"
        "<key>inf</key><real>-infinity</real>\r\n"
        "<key>date</key><date>2020-02-29T10:20Z</date>\r\n"
        "<key>dup</key><integer>1</integer><key>dup</key><string>two</string>\r\n"
        "</dict></plist>";
    ScopedTimeZone tz("UTC0");
    XpIniDict dict;
    // The text is declared before the memory file and so outlives it, which holds whether or not
    // the constructor copies the bytes.
    XpMemoryFile data(const_cast<char*>(text.data()), static_cast<int64_t>(text.size()), false);
    ASSERT_EQ(dict.LoadFromData(&data), 0);
    EXPECT_EQ(StringAt(dict, "cdata"), "a<b>&c");
    // A hexadecimal reference (0x41 is A), a decimal one (66 is B) and two named ones, in one
    // string.
    EXPECT_EQ(StringAt(dict, "refs"), "AB\"'");
    // Blanks are content in a string, while the blanks around the hexadecimal integer are skipped.
    EXPECT_EQ(StringAt(dict, "blank"), "  ");
    EXPECT_EQ(StringAt(dict, "empty"), "");
    // 0x1F is 16 + 15 = 31.
    EXPECT_EQ(IntAt(dict, "hex"), 31);
    double r = 0;
    ASSERT_EQ(dict.Get("exp")->GetReal(&r), 0);
    EXPECT_EQ(r, 1000.0);
    ASSERT_EQ(dict.Get("inf")->GetReal(&r), 0);
    // isinf is true for either sign, so the sign needs its own check.
    EXPECT_TRUE(std::isinf(r) && r < 0);
    XpDateTime date;
    ASSERT_EQ(dict.Get("date")->GetDate(&date), 0);
    // The missing seconds read as 00. 29 February is valid here because 2020 is a leap year.
    EXPECT_EQ(date.GetDateTimeString(), "2020:02:29  10:20:00");
    // The second value also has another type, so the later entry must replace the element and not
    // just its number.
    EXPECT_EQ(StringAt(dict, "dup"), "two");
}

TEST(XpIniDictPlistTest, EntitiesAndForbiddenReferencesAreRefused)
{
    // The declarations build b from ten copies of a ten-character entity, 100 characters in all,
    // and let f name a file outside the document. Neither may end up in a value.
    const std::string entities =
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY f SYSTEM \"file:///etc/passwd\">]>"
        "<plist><dict><key>k</key><string>";
    TempDir dir;
    // Declared in the document type, whether used or not.
    for (const char* text : {"&b;&f;", "plain"}) {
        const std::string document = entities + text + "</string></dict></plist>";
        XpIniDict dict;
        XpMemoryFile data(const_cast<char*>(document.data()), static_cast<int64_t>(document.size()), false);
        // The same text gives different codes by source: 0x8105 from memory, 0x8504 from a file
        // that exists but holds no usable dictionary.
        EXPECT_EQ(dict.LoadFromData(&data), 0x8105) << text;
        WriteFile(dir / "e.plist", document);
        EXPECT_EQ(dict.Load((dir / "e.plist").c_str()), 0x8504) << text;
        EXPECT_EQ(dict.Count(), 0);
    }
    // References to characters XML does not allow, and unknown entities.
    for (const char* text : {"a&#0;b", "&#x0;", "&#00000;", "&#1;", "&#xFFFE;", "&#xD800;", "&#x110000;", "&nbsp;",
                             "&#;", "&#x;", "&#-1;", "& lt;", "&lt"}) {
        // The cases are character zero in several spellings, a control character, a non-character,
        // a surrogate, a value above 0x10FFFF, an undeclared name, references without digits, a
        // minus sign, a blank after the ampersand and a missing semicolon.
        const std::string document = std::string("<plist><dict><key>k</key><string>") + text +
                                     "</string></dict></plist>";
        XpIniDict dict;
        XpMemoryFile data(const_cast<char*>(document.data()), static_cast<int64_t>(document.size()), false);
        EXPECT_EQ(dict.LoadFromData(&data), 0x8105) << text;
        // In a key as well.
        const std::string inKey = std::string("<plist><dict><key>") + text + "</key><true/></dict></plist>";
        XpMemoryFile keyData(const_cast<char*>(inKey.data()), static_cast<int64_t>(inKey.size()), false);
        // The dictionary was refused a load just before and is used again, so a failed load must
        // leave it ready for another.
        EXPECT_EQ(dict.LoadFromData(&keyData), 0x8105) << text;
    }
    // The references XML allows still read.
    const std::string good = "<plist><dict><key>&#x2F;k&amp;</key><string>&#9;&#xA;&#13;&#x10FFFF;&#xFFFD;</string>"
                             "</dict></plist>";
    XpIniDict dict;
    XpMemoryFile data(const_cast<char*>(good.data()), static_cast<int64_t>(good.size()), false);
    ASSERT_EQ(dict.LoadFromData(&data), 0);
    // The reference &#x2F; is a slash, so the key is /k&. GetEntry takes a key as it stands, where
    // Get would split it at the slash.
    const XpIniElement* e = dict.GetEntry("/k&");
    ASSERT_NE(e, nullptr);
    XpStringT<char> value;
    ASSERT_EQ(e->GetString(&value), 0);
    // Carriage return given as a reference stays a carriage return; XML turns just literal line
    // ends into LF. U+10FFFF, the highest code point, takes the four bytes F4 8F BF BF.
    EXPECT_EQ(value, "\t\n\r\xF4\x8F\xBF\xBF\xEF\xBF\xBD");
}

TEST(XpIniDictPlistTest, MalformedDocumentsAreRefusedAndLeaveTheDictionaryEmpty)
{
    const std::string sample =
        ReadFile(std::string(TAVRIN_SOURCE_DIR) + "/tests/data/platform/plistlib_sample.plist");
    // A missing sample reads as an empty string, and sample.size() - 10 below would then wrap to a
    // huge number. This also keeps the four cuts apart and inside the text.
    ASSERT_GT(sample.size(), 500u);
    // Positions matter: the document with an array as its root must stay at index 2, which the
    // status check in the loop names. Add new cases after it.
    std::vector<std::string> cases = {
        "",
        "not xml at all",
        "<plist version=\"1.0\"><array><integer>1</integer></array></plist>",  // root is an array
        "<plist><dict><key>a</key></dict></plist>",                            // key without value
        "<plist><dict><integer>1</integer></dict></plist>",                    // value without key
        "<plist><dict><key>a</key><integer>12x</integer></dict></plist>",
        "<plist><dict><key>a</key><integer></integer></dict></plist>",
        "<plist><dict><key>a</key><integer>99999999999999999999</integer></dict></plist>",
        "<plist><dict><key>a</key><real>one</real></dict></plist>",
        "<plist><dict><key>a</key><data>AB$=</data></dict></plist>",
        "<plist><dict><key>a</key><date>2021-13-01T00:00:00Z</date></dict></plist>",
        "<plist><dict><key>a</key><date>2021-02-29T00:00:00Z</date></dict></plist>",
        "<plist><dict><key>a</key><frobnicate/></dict></plist>",
        "<plist><dict><key>a</key><string>x<b/></string></dict></plist>",
        "<plist><dict/><dict/></plist>",
        "<plist><dict>stray text</dict></plist>",
        "<plist><dict><key>a</key><string>unterminated</dict></plist>",
    };
    // Truncations of a real document, cut at several places.
    for (size_t cut : {size_t{10}, size_t{100}, sample.size() / 2, sample.size() - 10})
        cases.push_back(sample.substr(0, cut));
    // Nesting far deeper than any settings document.
    std::string deep = "<plist><dict><key>a</key>";
    // The arrays are opened and closed in equal number, so the document is well formed and its
    // depth is the reason to refuse it.
    for (int i = 0; i < 2000; ++i) deep += "<array>";
    for (int i = 0; i < 2000; ++i) deep += "</array>";
    cases.push_back(deep + "</dict></plist>");

    TempDir dir;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string path = dir / "bad.plist";
        WriteFile(path, cases[i]);
        XpIniDict dict;
        // The entry makes the later count of 0 meaningful: a refused load has to empty the
        // dictionary, not leave the earlier content.
        ASSERT_EQ(dict.Add("Before", kXpIniTypeInt, 1), 0);
        EXPECT_EQ(dict.Load(path.c_str()), 0x8504) << "case " << i;
        EXPECT_EQ(dict.Count(), 0) << "case " << i;

        // Filled again, because the load from memory is a separate path and must empty the
        // dictionary as well.
        ASSERT_EQ(dict.Add("Before", kXpIniTypeInt, 1), 0);
        XpMemoryFile data(const_cast<char*>(cases[i].data()), static_cast<int64_t>(cases[i].size()), false);
        const int32_t status = dict.LoadFromData(&data);
        // Unparsable data is 0x8105; data that parses into another root 0x8504.
        EXPECT_TRUE(status == 0x8105 || (i == 2 && status == 0x8504)) << "case " << i << " " << status;
        EXPECT_EQ(dict.Count(), 0) << "case " << i;
    }
}

TEST(XpIniDictPlistTest, MissingFileAndFolderAsDocument)
{
    TempDir dir;
    XpIniDict dict;
    ASSERT_EQ(dict.Add("Before", kXpIniTypeInt, 1), 0);
    // Absence and damage have different codes: 0x8105 for a file that is not there, 0x8504 below
    // for something that exists without being a document.
    EXPECT_EQ(dict.Load((dir / "missing.plist").c_str()), 0x8105);
    EXPECT_EQ(dict.Count(), 0);
    ASSERT_EQ(dict.Add("Before", kXpIniTypeInt, 1), 0);
    EXPECT_EQ(dict.Load(dir.path().c_str()), 0x8504);  // exists, holds no dictionary
    EXPECT_EQ(dict.Count(), 0);
    // A null path is answered like a missing file, without a crash.
    EXPECT_EQ(dict.Load(nullptr), 0x8105);
}

TEST(XpIniDictPlistTest, KeysHoldingSlashesAreReadAsTheyStand)
{
    // A dictionary keyed by file paths, and a key "a/b" beside "a": each is
    // its own entry, nothing is lost and "a" neither grows nor changes.
    const std::string text =
        "<plist><dict>"
        "<key>/home/ann/Pictures/IMG_0001.JPG</key><integer>5</integer>"
        "<key>/home/ann/Pictures/IMG_0002.JPG</key><integer>3</integer>"
        "<key>a</key><dict><key>b</key><integer>1</integer></dict>"
        "<key>a/b</key><integer>2</integer>"
        "<key>a/c</key><integer>4</integer>"
        "<key>z/</key><string>end</string>"
        "</dict></plist>";
    XpIniDict dict;
    XpMemoryFile data(const_cast<char*>(text.data()), static_cast<int64_t>(text.size()), false);
    ASSERT_EQ(dict.LoadFromData(&data), 0);
    // Six keys in the text, six entries: reading a/b as a path would have put it inside a and left
    // fewer.
    EXPECT_EQ(dict.Count(), 6);
    int64_t v = 0;
    ASSERT_NE(dict.GetEntry("/home/ann/Pictures/IMG_0001.JPG"), nullptr);
    // GetEntry matches the whole key, slashes included.
    ASSERT_EQ(dict.GetEntry("/home/ann/Pictures/IMG_0002.JPG")->GetInt64(&v), 0);
    EXPECT_EQ(v, 3);
    ASSERT_EQ(dict.GetEntry("a/b")->GetInt64(&v), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(IntAt(dict, "a/b"), 1);  // a path still reaches into "a"
    // The key a/c has become an entry of its own as well, so the dictionary under a still holds b
    // alone.
    EXPECT_EQ(dict.Get("a")->Count(), 1);
    ASSERT_NE(dict.GetEntry("z/"), nullptr);

    // Written back with every key, and read again to the same document.
    const std::string saved = DataText(dict);
    XpIniDict again;
    XpMemoryFile savedData(const_cast<char*>(saved.data()), static_cast<int64_t>(saved.size()), false);
    ASSERT_EQ(again.LoadFromData(&savedData), 0);
    EXPECT_EQ(again.GetKeys(), dict.GetKeys());
    // Saving once more gives the same text, so reading lost or reordered nothing.
    EXPECT_EQ(DataText(again), saved);
}

TEST(XpIniDictPlistTest, TextThatIsNotUtf8RefusesTheWholeDocument)
{
    // A byte that is no UTF-8 in a value or a key (bytes that are no text
    // come only in the escaped form): the document is damaged, and nothing of
    // it is read, so that its reader can tell damage from a short read.
    for (const char* body : {"<key>t</key><string>\xC3\x28</string>", "<key>caf\xE9</key><integer>3</integer>",
                             "<key>t</key><string><![CDATA[\xFF]]></string>"}) {
        SCOPED_TRACE(body);
        // Sound entries stand on both sides of the damaged one, so a reader that kept what came
        // before it, or went on after it, would be seen in the count. C3 needs a continuation byte
        // and 28 is none; E9 opens a longer sequence; FF never occurs in UTF-8.
        const std::string bad = std::string("<plist><dict><key>a</key><integer>1</integer>") + body +
                                "<key>z</key><integer>2</integer></dict></plist>";
        XpIniDict dict;
        XpMemoryFile badData(const_cast<char*>(bad.data()), static_cast<int64_t>(bad.size()), false);
        EXPECT_EQ(dict.LoadFromData(&badData), kXpFileErrNotFound);
        EXPECT_EQ(dict.Count(), 0);
    }
}

// Runs a shell command; its exit status, or -1 when it could not run.
int RunShell(const std::string& command)
{
    // system returns a wait status, not an exit code, so it has to be taken apart. A command ended
    // by a signal also gives -1 here.
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveTool(const char* name) { return RunShell(std::string("command -v ") + name + " >/dev/null 2>&1") == 0; }

TEST(XpIniDictPlistTest, EveryWrittenFileReadsInOtherPrograms)
{
    const bool xmllint = HaveTool("xmllint");
    // An interpreter without the module does not count, so the import is tried once. The
    // right-hand side runs just when python3 exists.
    const bool python = HaveTool("python3") && RunShell("python3 -c 'import plistlib' 2>/dev/null") == 0;
    // One of the two tools is enough to run; the parts below are each guarded by their own flag.
    if (!xmllint && !python)
        GTEST_SKIP() << "neither xmllint nor python3 with plistlib is installed";

    // Every control character, the two non-characters U+FFFE and U+FFFF,
    // in values and in keys, beside the text XML escapes.
    std::string awkward = "<&>\"' ]]>";
    // Zero is left out because the text is handed over as a C string, which it would end.
    for (int c = 1; c < 0x20; ++c) awkward += static_cast<char>(c);
    awkward += "\xEF\xBF\xBE|\xEF\xBF\xBF|\xEF\xBF\xBD|\xF0\x9F\x93\xB7";
    // Other readers see the escaped form: the bytes XML cannot hold as %XX.
    std::string expected = "<&>\"' ]]>";
    for (int c = 1; c < 0x20; ++c) {
        // Room for the percent sign, two digits and the terminating zero: character 7 becomes %07.
        // Tab, line feed and carriage return are allowed in XML and stay as they are.
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", c);
        expected += (c == '\t' || c == '\n' || c == '\r') ? std::string(1, static_cast<char>(c)) : escape;
    }
    // U+FFFE and U+FFFF are escaped byte by byte, while U+FFFD beside them and the four-byte
    // character are valid XML text. The source text holds no percent sign, so none needs escaping
    // here.
    expected += "%EF%BF%BE|%EF%BF%BF|\xEF\xBF\xBD|\xF0\x9F\x93\xB7";

    ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
    XpIniDict dict;
    FillEveryType(dict);
    ASSERT_EQ(dict.Add("Awkward", kXpIniTypeString, 0), 0);
    ASSERT_EQ(dict.Get("Awkward")->SetString(awkward.c_str()), 0);
    // AddEntry takes the key literally. The next key needs that, since Add would read its slashes
    // as a path.
    ASSERT_EQ(dict.AddEntry(("key " + awkward).c_str(), kXpIniTypeInt, 7), 0);
    ASSERT_EQ(dict.AddEntry("/photos/a.jpg", kXpIniTypeBool, 1), 0);
    ASSERT_EQ(dict.Add("Reals", kXpIniTypeArray, 0), 0);
    for (double r : {0.0, -1.5, 1e30, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        ASSERT_EQ(dict.Add("Reals/-1", kXpIniTypeReal, 0), 0);
        // Index -1 has just appended the element, so it is the last one, at Count() - 1.
        ASSERT_EQ(dict.Get("Reals")->GetAt(dict.Get("Reals")->Count() - 1)->SetReal(r), 0);
    }
    TempDir dir;
    const std::string path = dir / "awkward.plist";
    ASSERT_EQ(dict.Save(path.c_str()), 0);

    if (xmllint) {
        EXPECT_EQ(RunShell("xmllint --noout '" + path + "' 2>/dev/null"), 0) << ReadFile(path);
    }
    if (python) {
        // plistlib reads it, and sees the escaped text.
        WriteFile(dir / "expected.txt", expected);
        // Both files are opened in binary so that Python does not convert line ends. A mismatch
        // exits with 3, while an uncaught exception exits with 1, which keeps wrong content apart
        // from a document that could not be read. The expected text travels in a file and so needs
        // no shell quoting.
        const std::string script =
            "import plistlib, sys\n"
            "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
            "want = open(sys.argv[2], 'rb').read().decode('utf-8')\n"
            "ok = d['Awkward'] == want and d['key ' + want] == 7 and d['/photos/a.jpg'] is True\n"
            "ok = ok and d['Section']['Inner']['Value'] == 5 and len(d['Chunk']) == 300\n"
            "sys.exit(0 if ok else 3)\n";
        WriteFile(dir / "check.py", script);
        EXPECT_EQ(RunShell("python3 '" + (dir / "check.py") + "' '" + path + "' '" + (dir / "expected.txt") + "'"), 0)
            << ReadFile(path);
    }
    XpIniDict loaded;
    ASSERT_EQ(loaded.Load(path.c_str()), 0);
    EXPECT_EQ(StringAt(loaded, "Awkward"), awkward.c_str());
    EXPECT_NE(loaded.GetEntry(("key " + awkward).c_str()), nullptr);
}

TEST(XpIniDictPlistTest, DatesAreUtcInstantsInEveryTimeZone)
{
    // 00:30 and 01:30 UTC on 27 October 2024 are both 02:30 on Berlin's
    // clocks (the hour repeated as summer time ends); each keeps its instant.
    const std::string text =
        "<plist><dict>"
        "<key>first</key><date>2024-10-27T00:30:00Z</date>"
        "<key>second</key><date>2024-10-27T01:30:00Z</date>"
        "<key>spring</key><date>2024-03-31T01:30:00Z</date>"
        "<key>winter</key><date>1970-01-01T00:00:00Z</date>"
        "</dict></plist>";
    // The second zone spells out the Central European rule: changes on the last Sunday of March
    // and of October, the latter at 03:00. It needs no installed zone data, unlike the two named
    // zones.
    for (const char* zone : {"Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3", "America/New_York", "UTC0"}) {
        SCOPED_TRACE(zone);
        ScopedTimeZone tz(zone);
        XpIniDict dict;
        XpMemoryFile data(const_cast<char*>(text.data()), static_cast<int64_t>(text.size()), false);
        ASSERT_EQ(dict.LoadFromData(&data), 0);
        XpDateTime first, second;
        ASSERT_EQ(dict.Get("first")->GetDate(&first), 0);
        ASSERT_EQ(dict.Get("second")->GetDate(&second), 0);
        // The string shows UTC in each zone. Had the instant passed through local clock time, the
        // first two dates would have come out equal in Berlin.
        EXPECT_EQ(first.GetDateTimeString(), "2024:10:27  00:30:00");
        EXPECT_EQ(second.GetDateTimeString(), "2024:10:27  01:30:00");
        // The saved text is searched for the original spellings. The last one is time zero, which
        // code taking zero for no date would lose.
        const std::string saved = DataText(dict);
        for (const char* date : {"2024-10-27T00:30:00Z", "2024-10-27T01:30:00Z", "2024-03-31T01:30:00Z",
                                 "1970-01-01T00:00:00Z"})
            EXPECT_NE(saved.find(date), std::string::npos) << date << "\n" << saved;
    }
}

TEST(XpIniDictPlistTest, DatesTheDateTypeCannotHoldAreKeptThroughASave)
{
    // Other programs write 0001-01-01 for "long ago"; the date type starts at
    // the year 100 and ends with 9999. Such a date reads as invalid, and the
    // next save writes it back instead of leaving its key out.
    const struct {
        const char* read;
        const char* written;
    } kCases[] = {
        {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
        {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
        {"0001-01Z", "0001-01-01T00:00:00Z"},
        {"0099-12-31T23:59:59Z", "0099-12-31T23:59:59Z"},
        {"9999-12-31T23:59:60Z", "9999-12-31T23:59:60Z"},
    };
    std::string body;
    for (size_t i = 0; i < std::size(kCases); ++i)
        body += "<key>d" + std::to_string(i) + "</key><date>" + kCases[i].read + "</date>";
    // The extra entry is the first date the type can hold, one second after the case
    // 0099-12-31T23:59:59Z, so the lower limit is tested from both sides.
    const std::string text = "<plist><dict>" + body + "<key>held</key><date>0100-01-01T00:00:00Z</date></dict></plist>";
    TempDir dir;
    const std::string path = dir / "dates.plist";
    WriteFile(path, text);
    XpIniDict dict;
    ASSERT_EQ(dict.Load(path.c_str()), 0);
    XpDateTime held;
    ASSERT_EQ(dict.Get("held")->GetDate(&held), 0);
    EXPECT_EQ(held.GetDateTimeString(), "0100:01:01  00:00:00");
    for (size_t i = 0; i < std::size(kCases); ++i) {
        XpDateTime date;
        // Reading succeeds although the date is invalid, so the status alone does not tell;
        // callers have to ask IsValid.
        ASSERT_EQ(dict.Get(("d" + std::to_string(i)).c_str())->GetDate(&date), 0);
        EXPECT_FALSE(date.IsValid()) << kCases[i].read;
    }
    ASSERT_EQ(dict.Save(path.c_str()), 0);
    const std::string saved = ReadFile(path);
    // Key and date are searched as one piece, so a date written under another entry's key would
    // not pass.
    for (size_t i = 0; i < std::size(kCases); ++i)
        EXPECT_NE(saved.find("<key>d" + std::to_string(i) + "</key>\n\t<date>" + kCases[i].written + "</date>"),
                  std::string::npos)
            << kCases[i].read << "\n" << saved;
    XpIniDict again;
    ASSERT_EQ(again.Load(path.c_str()), 0);
    EXPECT_EQ(again.GetKeys(), dict.GetKeys());
    // The file and the save to memory must hold the same bytes.
    EXPECT_EQ(DataText(again), saved);
    // A date set over it replaces it; an invalid date set by the program
    // still has nothing to write.
    XpDateTime day;
    // No zone is set in this test: the six fields are expected to be taken as UTC, whatever TZ
    // holds.
    ASSERT_TRUE(day.ParseDateTime("2024 5 6 7 8 9", "%d %d %d %d %d %d"));
    ASSERT_EQ(static_cast<XpIniDate*>(again.Get("d1"))->SetDate(&day), 0);
    // Made without a value, so it is invalid. Setting it must also drop the text kept from the
    // file; otherwise d2 would be written again.
    const XpDateTime none;
    ASSERT_EQ(static_cast<XpIniDate*>(again.Get("d2"))->SetDate(&none), 0);
    const std::string resaved = DataText(again);
    EXPECT_NE(resaved.find("<key>d1</key>\n\t<date>2024-05-06T07:08:09Z</date>"), std::string::npos) << resaved;
    EXPECT_EQ(resaved.find("<key>d2</key>"), std::string::npos) << resaved;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC defines these macros when the address or thread sanitizer is on.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The largest document the reader takes, made of the smallest items: the
// parse tree and the elements must not both be held whole. The peak is
// measured in a child process; under the sanitizers, whose allocators keep
// freed memory back, a smaller document is only checked for its content.
TEST(XpIniDictPlistTest, LargeDocumentsOfTinyItemsStayWithinMemory)
{
    // The plain run uses 64 bytes less than 32 MiB, the sanitized one 4 MiB. In the plain run the
    // first half alone holds about 2.4 million seven-byte items.
    const size_t size = kSanitized ? (size_t{4} << 20) : (size_t{32} << 20) - 64;
    std::string document = "<plist><dict><key>list</key><array>";
    long items = 0;
    while (document.size() < size / 2) {
        document += "<true/>";
        ++items;
    }
    document += "</array>";
    // Starts at 1 for the entry list, so after the loop it equals the number of entries. Names run
    // on in hexadecimal from 1 and never meet list.
    long keys = 1;
    char entry[48];
    // The margin of 48 + 16 bytes leaves room for one more entry of at most 47 characters and the
    // 15 characters that close the document, so the result stays below size.
    while (document.size() + sizeof entry + 16 < size)
        document.append(entry, static_cast<size_t>(std::snprintf(entry, sizeof entry, "<key>%lx</key><false/>", keys++)));
    document += "</dict></plist>";
    TempDir dir;
    const std::string path = dir / "large.plist";
    WriteFile(path, document);
    // WriteFile reports no errors; a full disk would otherwise look like a fault of the reader.
    ASSERT_EQ(ReadFile(path).size(), document.size());
    document = std::string();

    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child sends plain numbers back and makes no test assertions, since a failure recorded in
    // its copy of the test state would be lost to the parent.
    if (child == 0) {
        struct rusage before = {};
        // The value is a high-water mark that never falls, so the growth is the difference of two
        // readings. A separate process keeps the peaks of earlier tests out of it.
        getrusage(RUSAGE_SELF, &before);
        long result[3] = {0, 0, 0};
        {
            XpIniDict dict;
            result[0] = dict.Load(path.c_str());
            const XpIniElement* list = dict.GetEntry("list");
            // Packs two counts into one number: 700000 entries and 2400000 items would give
            // 700002400000000. The item count stays far below 1000000000, so the two cannot
            // overlap. A missing list counts as -1.
            result[1] = dict.Count() * 1000000000L + (list ? list->Count() : -1);
            struct rusage after = {};
            getrusage(RUSAGE_SELF, &after);
            // Linux reports this value in kilobytes.
            result[2] = (after.ru_maxrss - before.ru_maxrss) / 1024;  // MB
        }
        // Three longs are far less than a pipe takes in one piece, so the write is either whole or
        // failed.
        const bool sent = write(report[1], result, sizeof result) == static_cast<ssize_t>(sizeof result);
        // _exit skips exit handlers and does not flush stdio buffers inherited from the parent,
        // which would print their content twice.
        _exit(sent ? 0 : 1);
    }
    // The parent must give up its own write end: as long as one is open, the read below would wait
    // for ever if the child died without writing.
    close(report[1]);
    long result[3] = {-1, -1, -1};
    // If the child ended early this returns 0 bytes, which the size check catches after the child
    // has been reaped.
    const ssize_t got = read(report[0], result, sizeof result);
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof result));
    EXPECT_EQ(result[0], 0);
    EXPECT_EQ(result[1], keys * 1000000000L + items);
    RecordProperty("peak_growth_mb", static_cast<int>(result[2]));
    std::printf("%zu-byte document: peak grew by %ld MB\n", size, result[2]);
    if (!kSanitized) {
        EXPECT_LT(result[2], 400);
    }
}

TEST(XpIniDictPlistTest, SaveFailuresAreClassifiedAndCreateNothing)
{
    TempDir dir;
    XpIniDict dict;
    ASSERT_EQ(dict.Add("a", kXpIniTypeInt, 1), 0);
    // The parent folder is missing; the save must report that and not create it.
    EXPECT_EQ(dict.Save((dir / "no-such-folder/a.plist").c_str()), 0x8111);
    EXPECT_TRUE(dir.Entries().empty());

    WriteFile(dir / "file", "x");
    // Here a regular file stands where a folder is needed. The test fixes that the save fails and
    // the file stays intact, not which code is returned.
    EXPECT_NE(dict.Save((dir / "file/a.plist").c_str()), 0);
    EXPECT_EQ(ReadFile(dir / "file"), "x");

    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    // The target itself is a folder and must not be replaced. The count of two at the end also
    // shows that no temporary file remains.
    EXPECT_NE(dict.Save((dir / "folder").c_str()), 0);
    struct stat st = {};
    ASSERT_EQ(stat((dir / "folder").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(dir.Entries().size(), 2u);
}

TEST(XpIniDictPlistTest, FailedSaveLeavesThePreviousFileByteForByte)
{
    TempDir dir;
    const std::string path = dir / "config.plist";
    XpIniDict small;
    ASSERT_EQ(small.Add("a", kXpIniTypeInt, 1), 0);
    ASSERT_EQ(small.Save(path.c_str()), 0);
    const std::string before = ReadFile(path);

    XpIniDict large;
    ASSERT_EQ(large.Add("text", kXpIniTypeString, 0), 0);
    ASSERT_EQ(large.Get("text")->SetString(std::string(8192, 'x').c_str()), 0);
    // A file-size limit makes the write fail for every user, root included.
    struct rlimit old = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Exceeding the size limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with an error the save can report.
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old;
    // Just the soft limit is lowered, because an unprivileged process may raise it again up to the
    // unchanged hard limit. 1024 bytes are too few for the 8192 characters of text.
    limit.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The status is kept and checked after both settings are restored. A failing assertion in
    // between would leave the test with the limit still in force.
    const int32_t status = large.Save(path.c_str());
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(status, 0x8500);  // the location is writable, the document is not
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"config.plist"});
}

TEST(XpIniDictPlistTest, SavingWritesThroughLinksAndLeavesReadOnlyFilesAlone)
{
    TempDir dir;
    XpIniDict dict;
    ASSERT_EQ(dict.Add("value", kXpIniTypeInt, 7), 0);
    ASSERT_EQ(mkdir((dir / "real").c_str(), 0700), 0);

    // A link to a file, and a link to a link to a file not made yet: the file
    // is written, the links stay links.
    ASSERT_EQ(symlink("real/a.plist", (dir / "a.plist").c_str()), 0);
    ASSERT_EQ(symlink((dir / "real/b.plist").c_str(), (dir / "real/b-link").c_str()), 0);
    // Saving to b.plist has to pass two links, the second with an absolute target, and create
    // real/b.plist at the end of the chain.
    ASSERT_EQ(symlink("real/b-link", (dir / "b.plist").c_str()), 0);
    // The temporary stream is closed at the end of the statement, so the old content is in the
    // file before the save.
    std::ofstream(dir / "real/a.plist") << "old";
    for (const char* name : {"a.plist", "b.plist"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(dict.Save((dir / name).c_str()), 0);
        struct stat st = {};
        // lstat examines the link itself; stat would follow it and report the file behind it.
        ASSERT_EQ(lstat((dir / name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        XpIniDict read;
        ASSERT_EQ(read.Load((dir / name).c_str()), 0);
        int64_t value = 0;
        EXPECT_EQ(read.Get("value")->GetInt64(&value), 0);
        EXPECT_EQ(value, 7);
    }
    // Both were written from the same dictionary, so equal bytes show that the second file was
    // made at the end of its chain.
    EXPECT_EQ(ReadFile(dir / "real/b.plist"), ReadFile(dir / "real/a.plist"));

    // A file its owner made read-only is refused, for the superuser too.
    ASSERT_EQ(chmod((dir / "real/a.plist").c_str(), 0444), 0);
    const std::string before = ReadFile(dir / "real/a.plist");
    // With a changed value, a write that slipped through would alter the bytes compared below.
    ASSERT_EQ(dict.Get("value")->SetInt(8), 0);
    // Refused through the link and by the direct path, with the same code.
    EXPECT_EQ(dict.Save((dir / "a.plist").c_str()), 0x8108);
    EXPECT_EQ(dict.Save((dir / "real/a.plist").c_str()), 0x8108);
    EXPECT_EQ(ReadFile(dir / "real/a.plist"), before);
    std::vector<std::string> entries = dir.Entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"a.plist", "b.plist", "real"}));
    std::vector<std::string> real;
    // Entries lists the top folder alone, so the folder with the real files is read here;
    // leftovers beside a link's target would show in it.
    if (DIR* folder = opendir((dir / "real").c_str())) {
        while (dirent* e = readdir(folder))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) real.push_back(e->d_name);
        closedir(folder);
    }
    std::sort(real.begin(), real.end());
    EXPECT_EQ(real, (std::vector<std::string>{"a.plist", "b-link", "b.plist"}));
}

// A pasteboard held in a map from type name to bytes. A type can be present with no bytes, which
// is how declaring without data is represented.
class MemoryPasteboard : public XpPasteboard {
public:
    // Returns the first type in the caller's order that is present, even one without data yet; an
    // empty string means none matched.
    XpStringT<char> AvailableType(const std::vector<XpStringT<char>>& types) override
    {
        for (const auto& t : types)
            if (m_items.count(std::string(t.GetBuffer()))) return t;
        return XpStringT<char>();
    }
    // Fails for an unknown type and equally for one that was declared but holds no bytes.
    bool GetData(const XpStringT<char>& type, XpMemoryFile* out) override
    {
        auto it = m_items.find(std::string(type.GetBuffer()));
        if (it == m_items.end() || it->second.empty()) return false;
        (void)out->Detach();
        return out->Write(it->second.data(), it->second.size(), nullptr) == 0;
    }
    void DeclareType(const XpStringT<char>& type) override
    {
        m_items.clear();
        // The index expression alone creates the empty entry. The clearing before it means a new
        // declaration discards what earlier types held.
        m_items[std::string(type.GetBuffer())];
    }
    bool SetData(const XpStringT<char>& type, const void* bytes, uint64_t size) override
    {
        // Stored by length, so the bytes may include zeros. A type that was not declared before is
        // added.
        m_items[std::string(type.GetBuffer())].assign(static_cast<const char*>(bytes), size);
        return true;
    }
    std::map<std::string, std::string> m_items;
};

TEST(XpIniDictPlistTest, PasteboardCarriesTheDocument)
{
    const char* type = "Vexo Raw Format Development Parameters";
    XpIniDict dict;
    ASSERT_EQ(dict.Add("a", kXpIniTypeInt, 1), 0);
    // Depends on no pasteboard being installed by an earlier test, which is why this one removes
    // its own at the end.
    EXPECT_EQ(dict.SaveToPasteboard(type), 0x8000);  // no pasteboard installed
    EXPECT_EQ(dict.LoadFromPasteboard(type), 0x8000);
    EXPECT_EQ(dict.Count(), 1);

    MemoryPasteboard board;
    XpSetGeneralPasteboard(&board);
    ASSERT_EQ(dict.SaveToPasteboard(type), 0);
    EXPECT_NE(board.m_items[type].find("<integer>1</integer>"), std::string::npos);

    XpIniDict other;
    ASSERT_EQ(other.Add("keep", kXpIniTypeInt, 2), 0);
    // A failed load from the pasteboard leaves the dictionary as it was, unlike a failed load from
    // a file or from memory, which empties it.
    EXPECT_EQ(other.LoadFromPasteboard("Another Type"), 0x8000);
    EXPECT_EQ(IntAt(other, "keep"), 2);
    ASSERT_EQ(other.LoadFromPasteboard(type), 0);
    EXPECT_EQ(other.Get("keep"), nullptr);
    EXPECT_EQ(IntAt(other, "a"), 1);

    // The type stays listed while its bytes are gone, so the failure now comes from fetching the
    // data and not from finding the type.
    board.m_items[type].clear();  // the type without data
    EXPECT_EQ(other.LoadFromPasteboard(type), 0x8000);
    EXPECT_EQ(IntAt(other, "a"), 1);
    // The board is a local object, so the installed pointer must be taken back before it is
    // destroyed.
    XpSetGeneralPasteboard(nullptr);
}

}  // namespace

TEST(XpIniDictPlistTest, NamesThatAreNotXmlTextKeepTheirBytes)
{
    // Keys and strings are often file names, and a file name is bytes: a
    // Latin-1 name, a cut sequence, a control character. They come back byte
    // for byte from a file XML readers still take; text XML can hold stays
    // plain text.
    const struct {
        const char* bytes;
        // True when the saved file must carry the name in percent form, because its bytes are not
        // valid UTF-8 or include a character XML forbids.
        bool escaped;
    } kCases[] = {
        {"caf\xE9.jpg", true},
        {"Portr\xE4t <\xC3\xA4> \xE6\x97 \xC0\xAF end\xC3", true},
        {"bell\x07 100% tab\tnewline\n", true},
        {"\xEF\xBF\xBE non-character", true},
        {"caf\xC3\xA9 & <cr>\r", false},
        {"12:30 100%", false},
    };
    TempDir dir;
    XpIniDict dict;
    for (const auto& c : kCases) {
        // The same bytes serve as key and as value, so both ways of writing text are covered by
        // one case.
        ASSERT_EQ(dict.AddEntry(c.bytes, kXpIniTypeString, 0), 0);
        ASSERT_EQ(dict.GetEntry(c.bytes)->SetString(c.bytes), 0);
    }
    const std::string path = dir / "a.plist";
    ASSERT_EQ(dict.Save(path.c_str()), 0);
    const std::string written = ReadFile(path);
    EXPECT_EQ(written.find('%') != std::string::npos, true);
    if (HaveTool("xmllint")) {
        EXPECT_EQ(RunShell("xmllint --noout '" + path + "' 2>/dev/null"), 0) << written;
    }
    // The single byte E9 becomes %E9, and the attribute on the key tells a reader to undo it. The
    // next check is the counterpart: without the attribute a percent sign is plain text.
    EXPECT_NE(written.find("<key escaped=\"percent\">caf%E9.jpg</key>"), std::string::npos) << written;
    EXPECT_NE(written.find("<key>12:30 100%</key>"), std::string::npos) << written;

    XpIniDict loaded;
    ASSERT_EQ(loaded.Load(path.c_str()), 0);
    EXPECT_EQ(loaded.GetKeys(), dict.GetKeys());
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(StringAt(loaded, c.bytes), c.bytes);
        // The raw key is expected in the file when it is neither percent-escaped nor contains a
        // character written as a reference. For 12:30 100% that holds; the name with the ampersand
        // and carriage return is unescaped yet does not appear literally.
        EXPECT_EQ(written.find(std::string("<key>") + c.bytes) != std::string::npos, !c.escaped &&
                  std::string(c.bytes).find_first_of("&<\r") == std::string::npos);
    }
    // Saving what was read writes the same file.
    ASSERT_EQ(loaded.Save((dir / "b.plist").c_str()), 0);
    EXPECT_EQ(ReadFile(dir / "b.plist"), written);
}

TEST(XpIniDictPlistTest, EscapedTextIsCheckedAndPlainTextReadsAsBefore)
{
    // Wraps the entries in a complete document, loads it and returns the status. The text lives
    // just for the call.
    const auto load = [](const std::string& body, XpIniDict* dict) {
        const std::string doc = "<plist version=\"1.0\"><dict>" + body + "</dict></plist>";
        XpMemoryFile data(const_cast<char*>(doc.data()), static_cast<int64_t>(doc.size()), false);
        return dict->LoadFromData(&data);
    };
    XpIniDict dict;
    // Files written before keep their meaning: a '%' in plain text is a '%',
    // and a U+FFFD is a U+FFFD.
    ASSERT_EQ(load("<key>a%E9</key><string>caf\xEF\xBF\xBD</string>", &dict), 0);
    EXPECT_EQ(StringAt(dict, "a%E9"), "caf\xEF\xBF\xBD");
    // Hexadecimal digits are accepted in either case, and %25 stands for the percent sign itself.
    // The second load replaces what the first one put into the dictionary.
    ASSERT_EQ(load("<key escaped=\"percent\">a%e9%25</key><string escaped=\"percent\">%0A%C3%A9</string>", &dict), 0);
    EXPECT_EQ(StringAt(dict, "a\xE9%"), "\n\xC3\xA9");
    // Malformed escapes, a NUL and an unknown form are refused, not guessed.
    for (const char* bad : {"<key escaped=\"percent\">a%E</key><string/>",
                            "<key escaped=\"percent\">a%G1</key><string/>",
                            "<key escaped=\"percent\">a%00</key><string/>",
                            "<key>a</key><string escaped=\"percent\">%+1</string>",
                            "<key escaped=\"base64\">YQ==</key><string/>"}) {
        // The list covers a missing digit, a digit outside hexadecimal, a zero byte, a sign that a
        // lenient number parser would accept, and an attribute value other than percent.
        SCOPED_TRACE(bad);
        XpIniDict refused;
        EXPECT_NE(load(bad, &refused), 0);
        EXPECT_TRUE(refused.GetKeys().empty());
    }
}

TEST(XpIniDictPlistTest, SkippingLoadLeavesOutOnlyTheEntriesWithMalformedEscapes)
{
    // Load refuses each document; the skipping load takes a malformed key as
    // the bytes its text holds (keys are names of files, which are bytes),
    // and takes the document without the innermost entry whose value holds
    // malformed text. Faults of another kind refuse the document either way.
    const std::string good =
        "<key>a</key><integer>1</integer><key escaped=\"percent\">caf%E9</key><integer>2</integer>";
    // Each case is tried with both loads. The entries a and caf\xE9 are sound and must survive
    // wherever the skipping load succeeds.
    const struct {
        std::string body;
        // In ascending byte order, as GetKeys returns them, not in document order: the first case
        // has b%E in front of a, yet a is listed first.
        std::vector<std::string> keys;  // empty: refused by both loads
        const char* gone;              // the path left out
    } kCases[] = {
        {"<key escaped=\"percent\">b%E</key><integer>3</integer>" + good, {"a", "b%E", "caf\xE9"}, nullptr},
        {good + "<key escaped=\"percent\">b%00</key><dict><key>x</key><integer>1</integer></dict>",
         {"a", "b%00", "caf\xE9"},
         nullptr},
        {good + "<key escaped=\"base64\">Yg==</key><integer>3</integer>", {"Yg==", "a", "caf\xE9"}, nullptr},
        {good + "<key>b</key><string escaped=\"percent\">%G1</string>", {"a", "caf\xE9"}, "b"},
        // Inside a dictionary: only its entry; inside an array: the entry
        // that holds the array.
        {good + "<key>d</key><dict><key>in</key><integer>1</integer><key>l</key><array><string>x</string>"
                "<string escaped=\"percent\">%zz</string></array></dict>",
         {"a", "caf\xE9", "d"},
         nullptr},
        {good + "<key>l</key><array><string>x</string><string escaped=\"percent\">%zz</string></array>",
         {"a", "caf\xE9"},
         "l"},
        // Text that is not UTF-8 is malformed in the same way; as a key it
        // is the bytes it holds.
        {good + "<key>b\xE9</key><integer>3</integer>", {"a", "b\xE9", "caf\xE9"}, nullptr},
        {good + "<key>r&amp;d\xE9%</key><integer>3</integer>", {"a", "caf\xE9", "r&d\xE9%"}, nullptr},
        {good + "<key>b</key><string>x\xFFy</string>", {"a", "caf\xE9"}, "b"},
        {good + "<key escaped=\"percent\">b%E</key><integer>x</integer>", {}, nullptr},
        {good + "<key escaped=\"percent\">b%E</key>", {}, nullptr},
    };
    TempDir dir;
    const std::string path = dir / "TAVLabelInfo.xml";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.body);
        // Rewritten for each case, because the end of the loop saves over the same path.
        WriteFile(path, "<plist version=\"1.0\"><dict>" + c.body + "</dict></plist>");
        XpIniDict strict;
        // Strict loading refuses the whole document over a single malformed name or value.
        EXPECT_EQ(strict.Load(path.c_str()), kXpIniErrBadDocument);
        EXPECT_EQ(strict.Count(), 0);
        XpIniDict dict;
        if (c.keys.empty()) {
            EXPECT_EQ(dict.LoadSkippingMalformedNames(path.c_str()), kXpIniErrBadDocument);
            EXPECT_EQ(dict.Count(), 0);
            continue;
        }
        ASSERT_EQ(dict.LoadSkippingMalformedNames(path.c_str()), 0);
        std::vector<std::string> keys;
        // Copied into std::string so that the list can be compared with the expected one.
        for (const XpStringT<char>& key : dict.GetKeys()) keys.push_back(key.GetBuffer());
        EXPECT_EQ(keys, c.keys);
        int32_t value = 0;
        ASSERT_NE(dict.Get("a"), nullptr);
        EXPECT_EQ(dict.Get("a")->GetInt32(&value), 0);
        EXPECT_EQ(value, 1);
        if (c.gone) {
            EXPECT_EQ(dict.Get(c.gone), nullptr);
        }
        // For the case with a nested dictionary: the malformed string sits in the array l, so l is
        // dropped from d while in stays, leaving one entry.
        if (dict.Get("d")) {
            EXPECT_EQ(dict.Get("d")->Count(), 1);
            EXPECT_NE(dict.Get("d/in"), nullptr);
        }
        // Written again, it reads with either load.
        ASSERT_EQ(dict.Save(path.c_str()), 0);
        // The strict load now accepts the file, because the save has written the kept names in
        // well-formed text.
        XpIniDict again;
        ASSERT_EQ(again.Load(path.c_str()), 0);
        EXPECT_EQ(again.GetKeys(), dict.GetKeys());
    }
}

TEST(XpIniDictPlistTest, AFifoInADocumentsPlaceIsRefusedWithoutWaiting)
{
    // A settings or label file that is a FIFO. The test holds it open both
    // ways, so no open can block; the load must refuse it as no document.
    TempDir dir;
    const std::string fifo = dir / "TAVLabelInfo.xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // On Linux, opening a FIFO for reading and writing does not wait for a partner. Since a writer
    // then exists but no data does, a blocking read would wait too, so the load has to turn the
    // FIFO down without waiting for content.
    const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    XpIniDict dict;
    // The test hangs if the load waits; otherwise the code is the one a damaged document gives.
    EXPECT_EQ(dict.Load(fifo.c_str()), kXpIniErrBadDocument);
    ::close(held);
}
