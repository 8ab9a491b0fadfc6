/*
 * Checks the escaping of paths and the reading and changing of query values in a URL text. A path
 * is encoded first, which also escapes its question marks and ampersands, and the query is then
 * appended in plain form. The helpers can therefore split the text at those separators without
 * meeting one that belongs to the path.
 */
#include "platform/data/XpUrl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(XpUrlTest, EncodeAndDecode)
{
    EXPECT_EQ(XpUrlEncode("a b/c"), "a%20b%2Fc");
    EXPECT_EQ(XpUrlEncode("%"), "%25");
    EXPECT_EQ(XpUrlEncode(" <>#%\"{}|\\^[]`;/?:@&=+$,"),
              "%20%3C%3E%23%25%22%7B%7D%7C%5C%5E%5B%5D%60%3B%2F%3F%3A%40%26%3D%2B%24%2C");
    // Bytes above 0x7F, the tab and these punctuation marks pass through unescaped.
    EXPECT_EQ(XpUrlEncode("Gr\xC3\xB6\xC3\x9F" "e\t~-_.!*'()"), "Gr\xC3\xB6\xC3\x9F" "e\t~-_.!*'()");

    EXPECT_EQ(XpUrlDecode("%41%4a"), "AJ");
    // A character that is no hex digit counts as zero here, so "%G1" gives 0 * 16 + 1. An escape
    // cut short by the end of the text is kept as written.
    EXPECT_EQ(XpUrlDecode("%G1"), "\x01");
    EXPECT_EQ(XpUrlDecode("100%"), "100%");
    EXPECT_EQ(XpUrlDecode("a%4"), "a%4");
    EXPECT_EQ(XpUrlDecode("a+b"), "a+b");
    // An escaped zero byte is left out, so the decoded text does not end early at it.
    EXPECT_EQ(XpUrlDecode("a%00b"), "ab");
    const char* path = "/home/user/My Photos/IMG 0001.KPX";
    EXPECT_EQ(XpUrlDecode(XpUrlEncode(path)), path);
}

TEST(XpUrlTest, QueryHelpers)
{
    XpStringT<char> url = XpUrlEncode("/home/a b.kpx");
    // The first value is introduced by "?", a further one by "&". Setting a name that is already
    // there replaces its value in place.
    url = XpUrlSetQueryValue(url, "Command", "2");
    EXPECT_EQ(url, "%2Fhome%2Fa%20b.kpx?Command=2");
    url = XpUrlSetQueryValue(url, "Command", "3");
    EXPECT_EQ(url, "%2Fhome%2Fa%20b.kpx?Command=3");
    url = XpUrlSetQueryValue(url, "Version", "-1");
    EXPECT_EQ(url, "%2Fhome%2Fa%20b.kpx?Command=3&Version=-1");
    url = XpUrlSetQueryValue(url, "Command", "12");  // keeps its place
    EXPECT_EQ(url, "%2Fhome%2Fa%20b.kpx?Command=12&Version=-1");
    EXPECT_EQ(XpUrlGetQueryValue(url, "Command"), "12");
    EXPECT_EQ(XpUrlGetQueryValue(url, "Version"), "-1");
    EXPECT_EQ(XpUrlGetQueryValue(url, "Missing"), "");
    EXPECT_EQ(XpUrlStripQuery(url), "%2Fhome%2Fa%20b.kpx");

    // A name must match from its beginning right after a separator, so xCommand is not taken for
    // Command, either when reading or when setting.
    EXPECT_EQ(XpUrlGetQueryValue("p?xCommand=5", "Command"), "");
    EXPECT_EQ(XpUrlGetQueryValue("p?xCommand=5&Command=6", "Command"), "6");
    EXPECT_EQ(XpUrlGetQueryValue("p?Command", "Command"), "");
    EXPECT_EQ(XpUrlGetQueryValue("p?Command=", "Command"), "");
    EXPECT_EQ(XpUrlGetQueryValue("Command=1", "Command"), "");  // no query part
    EXPECT_EQ(XpUrlSetQueryValue("p?xCommand=5", "Command", "1"), "p?xCommand=5&Command=1");
    EXPECT_EQ(XpUrlStripQuery("no query"), "no query");
    EXPECT_STREQ(kXpCacheMaxSizeKey, "CacheMaxSize");
    EXPECT_STREQ(kXpCacheDirectoryKey, "CacheDirectory");
    EXPECT_STREQ(kXpCacheFolderName, "Cache");
}

}  // namespace
