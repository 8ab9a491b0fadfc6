#include "platform/data/XpDateTime.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <langinfo.h>
#include <memory>

namespace {

constexpr int kDaysBeforeMonth[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Day number of 1899-12-30 counted from 0000-01-01 of the proleptic calendar.
constexpr int64_t kEpochFromYearZero = 693959;
constexpr double kHalfSecond = 0.5 / 86400.0;

std::atomic<XpDateTime::ClockFunction> g_clock{nullptr};

bool IsLeap(int64_t year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Days from 0000-01-01 to 1 January of the year (year 0 is a leap year).
int64_t DaysBeforeYear(int64_t year)
{
    return year * 365 + year / 4 - year / 100 + year / 400 + 1 - (IsLeap(year) ? 1 : 0);
}

bool InRange(double value)
{
    // Every value FromFields can build splits again, the times of the first
    // day included. Written so that NaN is out of range too.
    return value >= XpDateTime::kLowestValue && value <= XpDateTime::kMaxValue;
}

// The seconds of the day, rounded to the nearest second, counted forward from
// the day's start for negative values too. Not reduced modulo a day, so a
// time within half a second of midnight gives 86400.
int64_t RoundedSecondsOfDay(double value)
{
    const double r = std::fabs(value + (value >= 0 ? kHalfSecond : -kHalfSecond));
    const double whole = std::fabs(std::trunc(value));
    double secs = std::floor((r - whole) * 86400.0);
    if (secs < 0) secs = 0;
    return static_cast<int64_t>(secs);
}

}  // namespace

XpDateTime::XpDateTime(const time_t* t)
{
    *this = t;
}

XpDateTime& XpDateTime::operator=(const time_t* t)
{
    struct tm tm {};
    if (t && localtime_r(t, &tm)) SetFromTm(tm);
    return *this;
}

void XpDateTime::SetFromTm(const struct tm& tm)
{
    double v = 0;
    m_valid = FromFields(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                         tm.tm_sec, &v);
    if (m_valid) m_value = v;
}

XpDateTime::ClockFunction XpDateTime::SetClock(ClockFunction clock)
{
    return g_clock.exchange(clock);
}

XpDateTime XpDateTime::GetCurrentTime()
{
    const ClockFunction clock = g_clock.load();
    const time_t now = clock ? clock() : time(nullptr);
    return XpDateTime(&now);
}

bool XpDateTime::FromFields(int year, int month, int day, int hour, int minute, int second,
                            double* out)
{
    if (year < 100 || year > 9999 || month < 1 || month > 12) return false;
    const bool leap = IsLeap(year);
    if (day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
        second > 59)
        return false;
    const int monthDays = kDaysInMonth[month - 1] + ((leap && month == 2) ? 1 : 0);
    if (day > monthDays) return false;

    int64_t n = int64_t{year} * 365 + year / 4 - year / 100 + year / 400 +
                kDaysBeforeMonth[month - 1] + day;
    if (month <= 2 && leap) --n;
    n -= kEpochFromYearZero;
    const double t = (hour * 3600 + minute * 60 + second) / 86400.0;
    if (out) *out = n >= 0 ? static_cast<double>(n) + t : static_cast<double>(n) - t;
    return true;
}

bool XpDateTime::ToFields(double value, int* year, int* month, int* day, int* hour, int* minute,
                          int* second, int* weekday)
{
    if (!InRange(value)) return false;

    // The time of day is rounded to the nearest second and wraps at midnight;
    // the day comes from the unrounded value, so 23:59:59.8 shows as 00:00:00
    // of the same day.
    int64_t s = RoundedSecondsOfDay(value) % 86400;
    const int64_t d = static_cast<int64_t>(std::trunc(value));
    const int64_t a = d + kEpochFromYearZero;  // days since 0000-01-01, never negative here

    // Largest year whose 1 January is not after day a.
    int64_t y = a * 400 / 146097;
    while (y > 0 && DaysBeforeYear(y) > a) --y;
    while (DaysBeforeYear(y + 1) <= a) ++y;
    int64_t doy = a - DaysBeforeYear(y);  // 0-based day of the year

    int m = 0;
    int64_t dom = 0;
    if (IsLeap(y) && doy == 59) {
        m = 2;
        dom = 29;
    } else {
        if (IsLeap(y) && doy > 59) --doy;
        m = static_cast<int>((doy + 1) / 32 + 1);
        while (m < 12 && doy >= kDaysBeforeMonth[m]) ++m;
        dom = doy - kDaysBeforeMonth[m - 1] + 1;
    }

    if (year) *year = static_cast<int>(y);
    if (month) *month = m;
    if (day) *day = static_cast<int>(dom);
    if (hour) *hour = static_cast<int>(s / 3600);
    if (minute) *minute = static_cast<int>((s / 60) % 60);
    if (second) *second = static_cast<int>(s % 60);
    if (weekday) *weekday = static_cast<int>((d + 693958) % 7);
    return true;
}

bool XpDateTime::Split(int* year, int* month, int* day, int* hour, int* minute, int* second,
                       int* weekday) const
{
    return m_valid && ToFields(m_value, year, month, day, hour, minute, second, weekday);
}

int XpDateTime::GetYear() const
{
    int v = 0;
    return Split(&v, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) ? v : -1;
}

int XpDateTime::GetMonth() const
{
    int v = 0;
    return Split(nullptr, &v, nullptr, nullptr, nullptr, nullptr, nullptr) ? v : -1;
}

int XpDateTime::GetDay() const
{
    int v = 0;
    return Split(nullptr, nullptr, &v, nullptr, nullptr, nullptr, nullptr) ? v : -1;
}

int XpDateTime::GetHour() const
{
    int v = 0;
    return Split(nullptr, nullptr, nullptr, &v, nullptr, nullptr, nullptr) ? v : -1;
}

int XpDateTime::GetMinute() const
{
    int v = 0;
    return Split(nullptr, nullptr, nullptr, nullptr, &v, nullptr, nullptr) ? v : -1;
}

int XpDateTime::GetSecond() const
{
    int v = 0;
    return Split(nullptr, nullptr, nullptr, nullptr, nullptr, &v, nullptr) ? v : -1;
}

bool XpDateTime::GetDateTimeParts(int* year, int* month, int* day, int* hour, int* minute,
                                  int* second, int* weekday) const
{
    return Split(year, month, day, hour, minute, second, weekday);
}

namespace {
// A negative value counts its time of day forward from the start of its day
// (toward later instants), so its position on a straight time line is the
// day plus the absolute fraction.
double ComparisonKey(double v)
{
    return v >= 0 ? v : 2 * std::ceil(v) - v;
}
}  // namespace

bool XpDateTime::operator==(const XpDateTime& other) const
{
    return ComparisonKey(m_value) == ComparisonKey(other.m_value);
}

bool XpDateTime::operator<(const XpDateTime& other) const
{
    return ComparisonKey(m_value) < ComparisonKey(other.m_value);
}

bool XpDateTime::operator>(const XpDateTime& other) const
{
    return ComparisonKey(m_value) > ComparisonKey(other.m_value);
}

bool XpDateTime::GetDiffSeconds(const XpDateTime& other, int64_t* out) const
{
    if (!m_valid || !other.m_valid || !InRange(m_value) || !InRange(other.m_value)) {
        if (out) *out = 0;
        return false;
    }
    // Seconds of the day are not wrapped at midnight here, so two instants a
    // fraction of a second apart across midnight differ by 0 or 1 second, not
    // by a day.
    const int64_t d1 = static_cast<int64_t>(std::trunc(m_value));
    const int64_t d2 = static_cast<int64_t>(std::trunc(other.m_value));
    const int64_t s1 = RoundedSecondsOfDay(m_value);
    const int64_t s2 = RoundedSecondsOfDay(other.m_value);
    if (out) *out = (d1 - d2) * 86400 + (s1 - s2);
    return true;
}

bool XpDateTime::ParseDateTime(const char* text, const char* format)
{
    if (!text || !format) return false;
    int f[6] = {0, 0, 0, 0, 0, 0};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int count = std::sscanf(text, format, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
#pragma GCC diagnostic pop
    if (count < 3 || count > 6) return false;
    for (int i = count; i < 6; ++i) f[i] = 0;
    double v = 0;
    m_valid = FromFields(f[0], f[1], f[2], f[3], f[4], f[5], &v);
    if (m_valid) m_value = v;
    return m_valid;
}

XpStringT<char> XpDateTime::GetDateString() const
{
    XpStringT<char> text;
    int y, mo, d;
    if (Split(&y, &mo, &d, nullptr, nullptr, nullptr, nullptr))
        text.Format("%04d:%02d:%02d ", y, mo, d);
    return text;
}

XpStringT<char> XpDateTime::GetTimeString() const
{
    XpStringT<char> text;
    int h, mi, s;
    if (Split(nullptr, nullptr, nullptr, &h, &mi, &s, nullptr))
        text.Format("%02d:%02d:%02d", h, mi, s);
    return text;
}

XpStringT<char> XpDateTime::GetDateTimeString() const
{
    return GetDateString() + " " + GetTimeString();
}

bool XpDateTime::ToLocalTm(struct tm* tm) const
{
    int y, mo, d, h, mi, s, wd;
    if (!Split(&y, &mo, &d, &h, &mi, &s, &wd)) return false;
    *tm = {};
    tm->tm_year = y - 1900;
    tm->tm_mon = mo - 1;
    tm->tm_mday = d;
    tm->tm_hour = h;
    tm->tm_min = mi;
    tm->tm_sec = s;
    tm->tm_wday = wd;
    tm->tm_yday = kDaysBeforeMonth[mo - 1] + d - 1 + ((mo > 2 && IsLeap(y)) ? 1 : 0);
    tm->tm_isdst = -1;
    // Ask the time zone about this wall-clock time for the zone name and
    // daylight-saving flag, keeping the fields as they are even in a gap.
    struct tm zone = *tm;
    if (mktime(&zone) != static_cast<time_t>(-1)) {
        tm->tm_isdst = zone.tm_isdst;
        tm->tm_gmtoff = zone.tm_gmtoff;
        tm->tm_zone = zone.tm_zone;
    } else {
        tm->tm_isdst = 0;
    }
    return true;
}

XpStringT<char> XpDateTime::FormatTm(const XpStringT<char>& format) const
{
    XpStringT<char> text;
    struct tm tm;
    if (format.IsEmpty() || !ToLocalTm(&tm)) return text;
    // strftime answers 0 both for "too small" and for an empty result; a
    // bounded number of larger attempts settles it.
    for (size_t size = 256; size <= 16384; size *= 4) {
        std::unique_ptr<char[]> buffer(new char[size]);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        const size_t n = strftime(buffer.get(), size, format, &tm);
#pragma GCC diagnostic pop
        if (n > 0) {
            text = buffer.get();
            break;
        }
    }
    return text;
}

namespace {

XpStringT<char> WideYears(const char* format)
{
    XpStringT<char> f(format);
    f.Replace("%y", "%Y");
    return f;
}

// The locale's time format without its seconds.
XpStringT<char> ShortTimeFormat()
{
    XpStringT<char> f(nl_langinfo(T_FMT));
    if (f == "%T") f = "%H:%M:%S";
    if (f == "%r") f = nl_langinfo(T_FMT_AMPM);
    f.Replace(":%S", "");
    f.Replace(".%S", "");
    if (f.IsEmpty()) f = "%H:%M";
    return f;
}

}  // namespace

XpStringT<char> XpDateTime::FormatLocalized() const
{
    return FormatTm(WideYears(nl_langinfo(D_FMT)) + " " + ShortTimeFormat());
}

XpStringT<char> XpDateTime::FormatUserDateFormat(bool longForm) const
{
    return FormatTm(WideYears(nl_langinfo(longForm ? D_T_FMT : D_FMT)));
}

time_t XpDateTime::ToTimeT() const
{
    int y, mo, d, h, mi, s, wd;
    if (!Split(&y, &mo, &d, &h, &mi, &s, &wd)) return static_cast<time_t>(-1);
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_wday = wd;
    tm.tm_yday = 0;
    // Let the system decide whether daylight saving applies to this wall-clock
    // time, as localtime does in the other direction, so a round trip through
    // a summer date keeps its hour.
    tm.tm_isdst = -1;
    return mktime(&tm);
}
