/*
 * Checks how a batch names its output. A title is made from a pattern, counter, prefix and date,
 * the extension is swapped for the output type's, and names that repeat within a batch are
 * numbered apart. These steps are tested on plain strings; the date lookup is tested on a
 * temporary file whose modification time is set by hand.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <strings.h>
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
    // The counter 7 is padded to five digits, 00007. In a prefix ':' becomes '_' and '/' becomes
    // ':', so "a/b:c" gives "a:b_c"; replacing '/' first and ':' afterwards would turn both into
    // '_'. An unknown pattern such as 99 falls back to the source's title.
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
    // The second argument is the output type: 1 gives KPX, 2 JPG and 3 TIF.
    EXPECT_STREQ(BfMakeOutputName("A.KPX", 2).GetBuffer(), "A.JPG");
    EXPECT_STREQ(BfMakeOutputName("A.KPX", 3).GetBuffer(), "A.TIF");
    EXPECT_STREQ(BfMakeOutputName("A.KPX", 1).GetBuffer(), "A.KPX");
    // A '.' inside the chosen title survives.
    EXPECT_STREQ(BfMakeOutputName("my.trip.KPX", 2).GetBuffer(), "my.trip.JPG");
    // The output type's extension is always the upper-case one, whatever the
    // case of the source's: a lower-case name does not make a ".jpg".
    EXPECT_STREQ(BfMakeOutputName("vx_0002.kpx", 2).GetBuffer(), "vx_0002.JPG");
    EXPECT_STREQ(BfMakeOutputName("VX_0002.Kpx", 3).GetBuffer(), "VX_0002.TIF");
    EXPECT_STREQ(BfMakeOutputName("vx_0002.qm2", 1).GetBuffer(), "vx_0002.KPX");
}

TEST(BatchNaming, RepeatsAreNumberedIgnoringCaseAndNeverShareAName)
{
    // In the second case the repeated A.JPG would become A(1).JPG, but that name is given later in
    // the list, so it moves on to A(2).JPG. In the last case A(1).JPG is itself repeated, and its
    // number goes after the whole title: A(1)(1).JPG.
    struct Case {
        std::vector<const char*> given;
        std::vector<const char*> numbered;
    } cases[] = {
        {{"A.JPG", "a.JPG", "B.JPG", "A.JPG"}, {"A.JPG", "a(1).JPG", "B.JPG", "A(2).JPG"}},
        // A name as given keeps it; the repeats that would take it count on.
        {{"A.JPG", "A.JPG", "A(1).JPG"}, {"A.JPG", "A(2).JPG", "A(1).JPG"}},
        {{"A.JPG", "a.JPG", "B.JPG", "A.JPG", "A(1).JPG"}, {"A.JPG", "a(2).JPG", "B.JPG", "A(3).JPG", "A(1).JPG"}},
        {{"A(1).JPG", "A.JPG", "A.JPG", "A(1).JPG"}, {"A(1).JPG", "A.JPG", "A(2).JPG", "A(1)(1).JPG"}},
    };
    for (const Case& c : cases) {
        std::vector<XpStringT<char>> names(c.given.begin(), c.given.end());
        BfNumberRepeatedNames(&names);
        ASSERT_EQ(names.size(), c.numbered.size());
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_STREQ(names[i].GetBuffer(), c.numbered[i]) << c.given.size() << " names, #" << i;
            // Compares each name with all earlier ones, ignoring case, so names that differ only
            // in case count as a clash.
            for (size_t k = 0; k < i; ++k)
                EXPECT_NE(strcasecmp(names[i].GetBuffer(), names[k].GetBuffer()), 0) << names[i].GetBuffer();
        }
    }
}

TEST(BatchNaming, DateFallsBackToModificationTime)
{
    // mkstemp leaves an empty file, which holds no date of its own, so the answer has to come from
    // the file system.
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
    // The time is built from local fields, and the lookup is expected to give the same local
    // fields back.
    const time_t when = mktime(&t);
    // utimensat takes the access time first and the modification time second; both are set alike.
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
