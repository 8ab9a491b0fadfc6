#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <vector>

#include "output/batch/BfBatchNaming.h"

namespace {

TEST(BatchNaming, PatternsGiveTheirTitles)
{
    BfBatchDate date;
    date.year = 2014;
    date.month = 3;
    date.day = 5;
    date.hour = 9;
    date.minute = 8;
    date.second = 7;
    struct Case {
        int32_t pattern;
        const char* prefix;
        const char* expected;
    } cases[] = {
        {kBfBatchNameSource, "trip", "IMG_0001"},
        {kBfBatchNameDateCounter, "trip", "20140305-00007"},
        {kBfBatchNameDateTime, "trip", "20140305-090807"},
        {kBfBatchNamePrefixCounter, "trip", "trip00007"},
        {kBfBatchNamePrefixDateCounter, "trip", "trip-20140305-00007"},
        {kBfBatchNamePrefixDateTime, "trip", "trip-20140305-090807"},
        // A prefix can never name a folder.
        {kBfBatchNamePrefixCounter, "a/b:c", "a:b_c00007"},
        {99, "trip", "IMG_0001"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(
            BfMakeBatchTargetTitle(c.pattern, "/pics/IMG_0001.KPX", 7, c.prefix, date).GetBuffer(),
            c.expected)
            << c.pattern;
    }
}

TEST(BatchNaming, OutputExtensionReplacesTheLastOne)
{
    EXPECT_STREQ(BfMakeOutputName("A.KPX", 2).GetBuffer(), "A.JPG");
    EXPECT_STREQ(BfMakeOutputName("A.KPX", 3).GetBuffer(), "A.TIF");
    EXPECT_STREQ(BfMakeOutputName("A.KPX", 1).GetBuffer(), "A.KPX");
    // A '.' inside the chosen title survives.
    EXPECT_STREQ(BfMakeOutputName("my.trip.KPX", 2).GetBuffer(), "my.trip.JPG");
}

TEST(BatchNaming, RepeatsAreNumberedIgnoringCase)
{
    std::vector<XpStringT<char>> names = {"A.JPG", "a.JPG", "B.JPG", "A.JPG", "A(1).JPG"};
    BfNumberRepeatedNames(&names);
    ASSERT_EQ(names.size(), 5u);
    EXPECT_STREQ(names[0].GetBuffer(), "A.JPG");
    EXPECT_STREQ(names[1].GetBuffer(), "a(1).JPG");
    EXPECT_STREQ(names[2].GetBuffer(), "B.JPG");
    EXPECT_STREQ(names[3].GetBuffer(), "A(2).JPG");
    // Counts come from the names as given, not from the renamed ones.
    EXPECT_STREQ(names[4].GetBuffer(), "A(1).JPG");
}

TEST(BatchNaming, DateFallsBackToModificationTime)
{
    char path[] = "/tmp/batchdateXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    struct tm t = {};
    t.tm_year = 2020 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 3;
    t.tm_min = 4;
    t.tm_sec = 5;
    t.tm_isdst = -1;
    const time_t when = mktime(&t);
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path, times, 0), 0);
    BfBatchDate date;
    EXPECT_TRUE(BfGetBatchDate(path, &date));
    unlink(path);
    EXPECT_EQ(date.year, 2020);
    EXPECT_EQ(date.month, 1);
    EXPECT_EQ(date.day, 2);
    EXPECT_EQ(date.hour, 3);
    EXPECT_EQ(date.minute, 4);
    EXPECT_EQ(date.second, 5);
    EXPECT_FALSE(BfGetBatchDate("/nonexistent/file.KPX", &date));
}

}  // namespace
