/*
 * Checks four views of UTF-8: whether a whole text is well formed, which character comes first,
 * how long a lead byte says its sequence is, and whether the first character may stand in XML. A
 * length of 0 means that no acceptable character begins there. Callers can therefore not step
 * forward by the returned length without testing it first.
 */
#include "platform/strings/XpUtf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(XpUtf8, WellFormedTextOnly)
{
    // Among the refused rows, C0 AF and E0 80 AF are overlong spellings of the slash, ED A0 80
    // encodes the surrogate D800, and F4 90 80 80 would be 0x110000, one past the last code point.
    const struct {
        const char* bytes;
        bool valid;
    } table[] = {{"plain", true},           {"\xC3\xA9", true},        {"\xE6\x97\xA5", true},
                 {"\xF0\x9F\x98\x80", true}, {"\xC3", false},          {"\xE6\x97", false},
                 {"\xC0\xAF", false},       {"\xE0\x80\xAF", false},   {"\xED\xA0\x80", false},
                 {"\xF4\x90\x80\x80", false}, {"\xFF", false},         {"\x80", false}};
    for (const auto& row : table)
        EXPECT_EQ(XpIsValidUtf8(row.bytes, std::strlen(row.bytes)), row.valid) << row.bytes;
}

// The first character and its length; 0 where the bytes begin with none.
TEST(XpUtf8, DecodesTheFirstCharacter)
{
    const struct {
        // A std::string carries its own length, so the row with a single zero byte is a real
        // character of length 1 and differs from the empty row.
        std::string bytes;
        size_t length;
        uint32_t codePoint;
    } table[] = {{"a\xC3\xA9", 1, 'a'},
                 {"\xC3\xA9t", 2, 0xE9},
                 {"\xEF\xBB\xBFx", 3, 0xFEFF},
                 {"\xF0\x9F\x98\x80", 4, 0x1F600},
                 {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
                 {std::string(1, '\0'), 1, 0},
                 {"", 0, 0},
                 {"\xE9t\xE9", 0, 0},
                 {"\xE6\x97", 0, 0},
                 {"\xC0\xAF", 0, 0},
                 {"\xED\xB3\xA9", 0, 0},
                 {"\xF4\x90\x80\x80", 0, 0},
                 {"\x80", 0, 0}};
    for (const auto& row : table) {
        uint32_t codePoint = 0;
        EXPECT_EQ(XpDecodeUtf8(row.bytes.data(), row.bytes.size(), &codePoint), row.length) << row.bytes;
        // The code point is compared only where a character was found. Nothing is expected of it
        // after a length of 0.
        if (row.length != 0) {
            EXPECT_EQ(codePoint, row.codePoint) << row.bytes;
        }
    }
    // Only the bytes given are read: a character cut by the length is none.
    uint32_t codePoint = 0;
    EXPECT_EQ(XpDecodeUtf8("\xC3\xA9", 1, &codePoint), 0u);
}

// The lengths a lead byte promises, and the characters XML 1.0 allows.
TEST(XpUtf8, LeadBytesAndXmlCharacters)
{
    // 80 to BF only continue a sequence, C0 and C1 could start only overlong forms, and F5 upwards
    // would pass 0x10FFFF, so all of these give 0.
    const struct {
        unsigned char lead;
        size_t length;
    } leads[] = {{'a', 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 0}, {0xC1, 0}, {0xC2, 2},
                 {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF4, 4}, {0xF5, 0}, {0xFF, 0}};
    for (const auto& row : leads)
        EXPECT_EQ(XpUtf8SequenceLength(row.lead), row.length) << int(row.lead);

    // Below 0x20 XML allows only tab, line feed and carriage return. FFFE and FFFF are well-formed
    // UTF-8 but still not XML characters, whereas 7F and 85 are allowed.
    const struct {
        std::string bytes;
        size_t length;
    } table[] = {{"a", 1},
                 {"\t", 1},
                 {"\n", 1},
                 {"\r", 1},
                 {"\x7F", 1},
                 {std::string(1, '\0'), 0},
                 {"\x01", 0},
                 {"\x1F", 0},
                 {"\xC2\x85", 2},
                 {"\xE2\x82\xAC", 3},
                 {"\xEF\xBF\xBD", 3},
                 {"\xEF\xBF\xBE", 0},
                 {"\xEF\xBF\xBF", 0},
                 {"\xF0\x9F\x93\xB7", 4},
                 {"\xED\xA0\x80", 0},
                 {"\xE2\x82", 0},
                 {"\xC3", 0},
                 {"", 0}};
    for (const auto& row : table)
        EXPECT_EQ(XpXmlCharLength(row.bytes.data(), row.bytes.size()), row.length) << row.bytes;
}

}  // namespace
