/*
 * Checks how a date-time converts between calendar fields, a day count held in a double, text and
 * time_t. The count starts at 1899-12-30, and its fraction is the time of day measured away from
 * zero, so before that date a later time has a smaller number. Much of the code checks that
 * splitting, comparing and subtracting respect this. Outputs are filled with marker values first,
 * to show whether a failed call wrote to them. Time zone and clock are process-wide, so the tests
 * that change them put them back.
 */
#include "platform/data/XpDateTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Fields {
    int y, mo, d, h, mi, s, wd;
};

// Fills each field with -9 before the call, so a caller can tell fields left untouched by a failed
// split from real results.
Fields Split(double v, bool* ok = nullptr)
{
    Fields f{-9, -9, -9, -9, -9, -9, -9};
    const bool r = XpDateTime::ToFields(v, &f.y, &f.mo, &f.d, &f.h, &f.mi, &f.s, &f.wd);
    if (ok) *ok = r;
    return f;
}

XpDateTime Parse(const char* text)
{
    XpDateTime dt;
    // EXPECT is needed because ASSERT returns without a value and works only in void functions; on
    // failure the text is printed and the object is still returned.
    EXPECT_TRUE(dt.ParseDateTime(text, "%04d:%02d:%02d %02d:%02d:%02d")) << text;
    return dt;
}

// Day number of a civil date counted from 1899-12-30, by the standard library.
long OracleDay(int y, int m, int d)
{
    using namespace std::chrono;
    const sys_days sd{year{y} / month{static_cast<unsigned>(m)} / day{static_cast<unsigned>(d)}};
    // The library counts from 1970-01-01, which is day 25569 when 1899-12-30 is day 0.
    return static_cast<long>(sd.time_since_epoch().count()) + 25569;
}

TEST(XpDateTimeTest, FromFieldsKnownValues)
{
    double v = 99;
    ASSERT_TRUE(XpDateTime::FromFields(1899, 12, 30, 0, 0, 0, &v));
    EXPECT_EQ(v, 0.0);
    // This is day -1 at a quarter of a day, and the fraction is subtracted: -1 - 0.25 = -1.25, not
    // -0.75.
    ASSERT_TRUE(XpDateTime::FromFields(1899, 12, 29, 6, 0, 0, &v));
    EXPECT_EQ(v, -1.25);
    ASSERT_TRUE(XpDateTime::FromFields(1900, 1, 1, 12, 0, 0, &v));
    EXPECT_EQ(v, 2.5);
    ASSERT_TRUE(XpDateTime::FromFields(100, 1, 1, 0, 0, 0, &v));
    EXPECT_EQ(v, XpDateTime::kMinValue);
    ASSERT_TRUE(XpDateTime::FromFields(9999, 12, 31, 23, 59, 59, &v));
    // The tolerance is a billionth of a day, under a tenth of a millisecond.
    EXPECT_NEAR(v, XpDateTime::kMaxValue, 1e-9);
    // 2000 is a leap year because 400 divides it; 1900 and 2100, rejected in the next test, are
    // not.
    EXPECT_TRUE(XpDateTime::FromFields(2000, 2, 29, 0, 0, 0, &v));
}

TEST(XpDateTimeTest, FromFieldsRejectsAndLeavesOutput)
{
    // Each row has one field out of range, or a day its month lacks, so a dropped check shows up
    // as its own failing row.
    const struct {
        int y, mo, d, h, mi, s;
    } bad[] = {
        {1900, 2, 29, 0, 0, 0}, {2100, 2, 29, 0, 0, 0}, {99, 12, 31, 0, 0, 0},
        {10000, 1, 1, 0, 0, 0}, {2000, 1, 1, 24, 0, 0}, {2000, 1, 1, 0, 60, 0},
        {2000, 1, 1, 0, 0, 60}, {2000, 1, 1, -1, 0, 0}, {2000, 1, 1, 0, -1, 0},
        {2000, 1, 1, 0, 0, -1}, {2000, 0, 1, 0, 0, 0},  {2000, 13, 1, 0, 0, 0},
        {2000, 4, 31, 0, 0, 0}, {2000, 1, 0, 0, 0, 0},
    };
    for (const auto& b : bad) {
        double v = 123.0;
        EXPECT_FALSE(XpDateTime::FromFields(b.y, b.mo, b.d, b.h, b.mi, b.s, &v))
            << b.y << "-" << b.mo << "-" << b.d << " " << b.h << ":" << b.mi << ":" << b.s;
        EXPECT_EQ(v, 123.0);
    }
}

TEST(XpDateTimeTest, ToFieldsEdgeValues)
{
    bool ok = false;
    // The day is the part before the point and the time is the size of the fraction: day -1, 0.25
    // = 06:00. Rounding down instead would give day -2, one date too early.
    Fields f = Split(-1.25, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::vector<int>({f.y, f.mo, f.d, f.h, f.mi, f.s}),
              std::vector<int>({1899, 12, 29, 6, 0, 0}));

    f = Split(XpDateTime::kMinValue, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::vector<int>({f.y, f.mo, f.d, f.h, f.mi, f.s}),
              std::vector<int>({100, 1, 1, 0, 0, 0}));

    f = Split(XpDateTime::kMaxValue, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::vector<int>({f.y, f.mo, f.d, f.h, f.mi, f.s}),
              std::vector<int>({9999, 12, 31, 23, 59, 59}));

    f = Split(0.0, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(f.wd, 6);  // 1899-12-30 was a Saturday

    // Within half a second of midnight: rounds to 00:00:00 of the same day.
    double v = 0;
    ASSERT_TRUE(XpDateTime::FromFields(2011, 4, 30, 23, 59, 59, &v));
    // 23:59:59.8 rounds up to 86400 seconds, which wraps to 00:00:00 while the date stays 30 April
    // and does not move to 1 May.
    f = Split(v + 0.8 / 86400.0, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::vector<int>({f.y, f.mo, f.d, f.h, f.mi, f.s}),
              std::vector<int>({2011, 4, 30, 0, 0, 0}));

    // The first day's times are negative and lie below its day number; they
    // split too, since FromFields builds them.
    f = Split(XpDateTime::kMinValue - 0.25, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::vector<int>({f.y, f.mo, f.d, f.h, f.mi, f.s}),
              std::vector<int>({100, 1, 1, 6, 0, 0}));
    // The last second of the first day is the most negative value FromFields can build, and it
    // must still split.
    ASSERT_TRUE(XpDateTime::FromFields(100, 1, 1, 23, 59, 59, &v));
    EXPECT_EQ(Split(v, &ok).s, 59);
    EXPECT_TRUE(ok);

    // The first two lie about a tenth of a second outside the range; NaN and the huge values must
    // be refused before they reach an integer conversion. The year stays -9 each time.
    for (double outside : {XpDateTime::kLowestValue - 1e-6, XpDateTime::kMaxValue + 1e-6,
                           std::nan(""), 1e300, -1e300}) {
        f = Split(outside, &ok);
        EXPECT_FALSE(ok) << outside;
        EXPECT_EQ(f.y, -9);
    }
}

// Every day of the valid range, against the standard library's civil calendar,
// with a time of day that walks through the day.
TEST(XpDateTimeTest, RoundTripOverWholeRange)
{
    const long first = static_cast<long>(XpDateTime::kMinValue);
    // The cast drops the time of the last day, leaving its whole day number.
    const long last = static_cast<long>(XpDateTime::kMaxValue);
    int failures = 0;
    int prevWeekday = -1;
    // Stops after five failures, so one systematic error does not print millions of messages.
    for (long day = first; day <= last && failures < 5; ++day) {
        // 7919 shares no factor with 86400, so the time moves on by 2:11:59 a day and meets every
        // second before repeating. The remainder of a negative day is negative, hence the added
        // 86400: day -1 gives -7919, then 78481.
        const int secs = static_cast<int>((day * 7919L % 86400 + 86400) % 86400);
        const double frac = secs / 86400.0;
        // The fraction has to point away from zero, so it is subtracted for negative days.
        const double value = day >= 0 ? day + frac : day - frac;
        bool ok = false;
        const Fields f = Split(value, &ok);
        double back = 0;
        const bool ok2 =
            ok && XpDateTime::FromFields(f.y, f.mo, f.d, f.h, f.mi, f.s, &back);
        // The value must come back bit for bit, with no tolerance. Weekdays are only checked to
        // follow one another; the Saturday in ToFieldsEdgeValues fixes where the cycle starts.
        const bool good = ok2 && back == value && f.h * 3600 + f.mi * 60 + f.s == secs &&
                          OracleDay(f.y, f.mo, f.d) == day &&
                          (prevWeekday < 0 || f.wd == (prevWeekday + 1) % 7);
        if (!good) {
            ++failures;
            ADD_FAILURE() << "day " << day << " value " << value << " -> " << f.y << "-" << f.mo
                          << "-" << f.d << " " << f.h << ":" << f.mi << ":" << f.s;
        }
        // After a failed split this is -9, which skips the next day's weekday check rather than
        // reporting a second failure.
        prevWeekday = f.wd;
    }
    EXPECT_EQ(failures, 0);
}

TEST(XpDateTimeTest, ComparisonOrdersNegativeValuesByTime)
{
    // In time order; several lie before the epoch, where values are negative.
    const char* ordered[] = {
        "0100:01:01 00:00:00", "1899:12:28 00:00:00", "1899:12:28 23:00:00",
        "1899:12:29 00:00:00", "1899:12:29 06:00:00", "1899:12:29 18:00:00",
        "1899:12:30 00:00:00", "1899:12:30 06:00:00", "1899:12:31 00:00:00",
        "2011:04:30 13:05:09", "9999:12:31 23:59:59",
    };
    std::vector<XpDateTime> v;
    for (const char* t : ordered) v.push_back(Parse(t));
    for (size_t i = 0; i < v.size(); ++i) {
        for (size_t j = 0; j < v.size(); ++j) {
            // Comparing the raw numbers would fail here: 06:00 on 1899-12-29 is -1.25 and midnight
            // of that day is -1.0, although midnight comes first.
            EXPECT_EQ(v[i] < v[j], i < j) << ordered[i] << " vs " << ordered[j];
            EXPECT_EQ(v[i] > v[j], i > j) << ordered[i] << " vs " << ordered[j];
            EXPECT_EQ(v[i] == v[j], i == j) << ordered[i] << " vs " << ordered[j];
        }
    }
    // Validity is not consulted.
    EXPECT_TRUE(XpDateTime() == Parse("1899:12:30 00:00:00"));
}

TEST(XpDateTimeTest, DiffSeconds)
{
    int64_t d = 7;
    EXPECT_TRUE(Parse("1899:12:29 06:00:00").GetDiffSeconds(Parse("1899:12:30 00:00:00"), &d));
    // The result is this time minus the argument: 18 hours before midnight is -64800. Subtracting
    // the raw values, -1.25 - 0, would give -108000.
    EXPECT_EQ(d, -64800);
    EXPECT_TRUE(Parse("1899:12:28 23:00:00").GetDiffSeconds(Parse("1899:12:29 18:00:00"), &d));
    EXPECT_EQ(d, -68400);
    EXPECT_TRUE(Parse("2011:04:30 13:05:09").GetDiffSeconds(Parse("2011:04:29 13:05:08"), &d));
    EXPECT_EQ(d, 86401);

    d = 7;
    EXPECT_FALSE(XpDateTime().GetDiffSeconds(Parse("2011:04:30 13:05:09"), &d));
    // Unlike FromFields, a failed difference overwrites the output, with 0.
    EXPECT_EQ(d, 0);
    d = 7;
    EXPECT_FALSE(Parse("2011:04:30 13:05:09").GetDiffSeconds(XpDateTime(), &d));
    EXPECT_EQ(d, 0);
}

TEST(XpDateTimeTest, ParseDateTime)
{
    XpDateTime dt;
    // Three numbers are enough for a six-number format; the missing time becomes 00:00:00.
    EXPECT_TRUE(dt.ParseDateTime("2011:04:30", "%04d:%02d:%02d %02d:%02d:%02d"));
    EXPECT_TRUE(dt.IsValid());
    int y, mo, da, h, mi, s, wd;
    ASSERT_TRUE(dt.GetDateTimeParts(&y, &mo, &da, &h, &mi, &s, &wd));
    EXPECT_EQ(std::vector<int>({y, mo, da, h, mi, s, wd}),
              std::vector<int>({2011, 4, 30, 0, 0, 0, 6}));

    const double before = dt.GetValue();
    // With only two numbers the parse gives up before touching the object, so validity and value
    // both survive.
    EXPECT_FALSE(dt.ParseDateTime("2011:04", "%04d:%02d:%02d %02d:%02d:%02d"));
    EXPECT_TRUE(dt.IsValid());
    EXPECT_EQ(dt.GetValue(), before);

    // Enough numbers but not a date: invalid, value unchanged.
    EXPECT_FALSE(dt.ParseDateTime("2011:13:01", "%04d:%02d:%02d %02d:%02d:%02d"));
    EXPECT_FALSE(dt.IsValid());
    EXPECT_EQ(dt.GetValue(), before);
    // The getters go by validity, not by the kept value, and so return -1.
    EXPECT_EQ(dt.GetYear(), -1);

    // With no separators, the widths in the format divide the digits: four for the year, then two
    // for each other field.
    EXPECT_TRUE(dt.ParseDateTime("20110430130509", "%04d%02d%02d%02d%02d%02d"));
    EXPECT_EQ(std::vector<int>({dt.GetYear(), dt.GetMonth(), dt.GetDay(), dt.GetHour(),
                                dt.GetMinute(), dt.GetSecond()}),
              std::vector<int>({2011, 4, 30, 13, 5, 9}));
    EXPECT_FALSE(dt.ParseDateTime(nullptr, "%d"));

    // A metadata date-time with the zone letter some cameras and tools write
    // after it reads as the date-time before it.
    EXPECT_TRUE(dt.ParseDateTime("2013:07:05 03:18:27Z", "%04d:%02d:%02d %02d:%02d:%02d"));
    EXPECT_STREQ(dt.GetDateTimeString(), "2013:07:05  03:18:27");
}

TEST(XpDateTimeTest, GettersOfInvalidValue)
{
    const XpDateTime dt;
    EXPECT_FALSE(dt.IsValid());
    EXPECT_EQ(dt.GetValue(), 0.0);
    EXPECT_EQ(dt.GetYear(), -1);
    EXPECT_EQ(dt.GetSecond(), -1);
    int y = 5;
    // Null outputs are accepted, and the one real output keeps its 5.
    EXPECT_FALSE(dt.GetDateTimeParts(&y, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(y, 5);
    EXPECT_EQ(dt.ToTimeT(), static_cast<time_t>(-1));
}

TEST(XpDateTimeTest, FixedTextForms)
{
    const XpDateTime dt = Parse("2011:04:30 13:05:09");
    EXPECT_STREQ(dt.GetDateString(), "2011:04:30 ");
    EXPECT_STREQ(dt.GetTimeString(), "13:05:09");
    // The date text ends in a space of its own and another joins it to the time, hence two spaces
    // here and a lone one for an invalid object.
    EXPECT_STREQ(dt.GetDateTimeString(), "2011:04:30  13:05:09");
    EXPECT_STREQ(Parse("0100:01:01 00:00:00").GetDateTimeString(), "0100:01:01  00:00:00");

    const XpDateTime invalid;
    EXPECT_STREQ(invalid.GetDateString(), "");
    EXPECT_STREQ(invalid.GetTimeString(), "");
    EXPECT_STREQ(invalid.GetDateTimeString(), " ");
}

TEST(XpDateTimeTest, LocalisedFormsInTheCLocale)
{
    // The localised forms depend on this process-wide setting, so it is fixed before any text is
    // compared.
    ASSERT_NE(setlocale(LC_TIME, "C"), nullptr);
    const XpDateTime dt = Parse("2011:04:30 13:05:09");
    EXPECT_STREQ(dt.FormatLocalized(), "04/30/2011 13:05");
    EXPECT_STREQ(dt.FormatUserDateFormat(false), "04/30/2011");
    EXPECT_STREQ(dt.FormatUserDateFormat(true), "Sat Apr 30 13:05:09 2011");
    EXPECT_STREQ(Parse("1899:12:29 06:00:00").FormatUserDateFormat(true),
                 "Fri Dec 29 06:00:00 1899");

    const XpDateTime invalid;
    EXPECT_STREQ(invalid.FormatLocalized(), "");
    EXPECT_STREQ(invalid.FormatUserDateFormat(false), "");
    EXPECT_STREQ(invalid.FormatUserDateFormat(true), "");
}

// Switches the process to a time zone with daylight saving for one test.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz)
    {
        const char* old = getenv("TZ");
        // Remembers whether the variable existed, because an unset TZ and an empty one are
        // different states to restore.
        m_had = old != nullptr;
        // Copied into a string because the pointer from getenv may stop being valid once setenv
        // changes the variable.
        if (m_had) m_old = old;
        setenv("TZ", tz, 1);
        // Makes the C library take up the new zone at once.
        tzset();
    }
    ~ScopedTimeZone()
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

TEST(XpDateTimeTest, TimeTRoundTripKeepsWallClockInSummerAndWinter)
{
    // One hour ahead of UTC, two from the last Sunday in March to the last Sunday in October.
    ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
    // In order: a summer instant, a winter one, the start of 2100, which is past the 32-bit limit,
    // and the epoch itself.
    for (time_t t : {time_t{1304161509}, time_t{1293840000}, time_t{4102444800}, time_t{0}}) {
        const XpDateTime dt(&t);
        ASSERT_TRUE(dt.IsValid());
        EXPECT_EQ(dt.ToTimeT(), t);
    }
    static_assert(sizeof(time_t) == 8);
}

time_t FixedClock() { return 1304161509; }  // 2011-04-30 11:05:09 UTC

TEST(XpDateTimeTest, CurrentTimeComesFromTheInstalledClock)
{
    // With a zero offset the local fields equal the UTC time of the fixed clock.
    ScopedTimeZone tz("UTC0");
    const XpDateTime::ClockFunction old = XpDateTime::SetClock(&FixedClock);
    const XpDateTime now = XpDateTime::GetCurrentTime();
    // Put back before the first ASSERT, which would leave the function early and keep the fixed
    // clock for later tests.
    XpDateTime::SetClock(old);
    ASSERT_TRUE(now.IsValid());
    EXPECT_EQ(std::vector<int>({now.GetYear(), now.GetMonth(), now.GetDay(), now.GetHour(),
                                now.GetMinute(), now.GetSecond()}),
              std::vector<int>({2011, 4, 30, 11, 5, 9}));
    EXPECT_TRUE(XpDateTime::GetCurrentTime().IsValid());
}

TEST(XpDateTimeTest, AssignFromTimeT)
{
    ScopedTimeZone tz("UTC0");
    XpDateTime dt;
    const time_t t = 0;
    dt = &t;
    EXPECT_TRUE(dt.IsValid());
    EXPECT_EQ(dt.GetYear(), 1970);
    const time_t* none = nullptr;
    dt = none;  // nothing to convert: unchanged
    EXPECT_TRUE(dt.IsValid());
    EXPECT_EQ(dt.GetYear(), 1970);
    // The cast comes first so that the product, about 12.6 trillion seconds, is computed in time_t
    // and does not overflow int.
    const time_t far = static_cast<time_t>(400000) * 365 * 86400;  // beyond year 9999
    dt = &far;
    EXPECT_FALSE(dt.IsValid());
    // Only validity is lost; the number is still that of 1970-01-01 from the first assignment.
    EXPECT_EQ(dt.GetValue(), 25569.0);
}

}  // namespace
