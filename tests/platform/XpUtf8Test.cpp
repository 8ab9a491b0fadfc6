#include "platform/strings/XpUtf8.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(XpUtf8, WellFormedTextOnly)
{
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

}  // namespace
