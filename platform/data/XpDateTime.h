// A local wall-clock date and time held as days since 1899-12-30 00:00.
//
// The fraction of the value is the time of day. Negative values follow the
// OLE Automation convention: the integer part (toward zero) is the day and the
// absolute value of the fraction is the time of day, so -1.25 is
// 1899-12-29 06:00. Valid values run from 0100-01-01 00:00:00 (-657434) to
// 9999-12-31 23:59:59 (2958465.999988426), at a resolution of one second.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/strings/XpString.h"

class XpDateTime {
public:
    // The source of "now": returns the current time as a C time value.
    // Replaceable so that tests can pin the clock.
    using ClockFunction = time_t (*)();

    static constexpr double kMinValue = -657434.0;
    static constexpr double kMaxValue = 2958465.999988426;
    // 0100-01-01 23:59:59, the lowest value that still splits into fields.
    static constexpr double kLowestValue = -657434.999988426;

    XpDateTime() = default;
    XpDateTime(const XpDateTime&) = default;
    XpDateTime& operator=(const XpDateTime&) = default;
    explicit XpDateTime(const time_t* t);
    virtual ~XpDateTime() = default;

    // Converts through the local time zone; leaves the object unchanged when
    // the C library cannot split the time, otherwise the valid flag becomes
    // whether the fields could be built.
    XpDateTime& operator=(const time_t* t);

    static XpDateTime GetCurrentTime();
    // Installs the clock used by GetCurrentTime; null restores the system
    // clock. Returns the previous clock.
    static ClockFunction SetClock(ClockFunction clock);

    // Exact proleptic Gregorian conversions; both fail (false, outputs
    // untouched) outside the valid range.
    static bool FromFields(int year, int month, int day, int hour, int minute, int second,
                           double* out);
    static bool ToFields(double value, int* year, int* month, int* day, int* hour, int* minute,
                         int* second, int* weekday);

    bool IsValid() const { return m_valid; }
    double GetValue() const { return m_value; }

    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    bool GetDateTimeParts(int* year, int* month, int* day, int* hour, int* minute, int* second,
                          int* weekday) const;

    // Compare points in time; the valid flags are not consulted.
    bool operator==(const XpDateTime& other) const;
    bool operator<(const XpDateTime& other) const;
    bool operator>(const XpDateTime& other) const;

    // This minus other in seconds; false and 0 when either is invalid.
    bool GetDiffSeconds(const XpDateTime& other, int64_t* out) const;

    // Reads year, month, day and optionally hour, minute, second with sscanf
    // and the given format; 3 to 6 numbers are accepted, the missing ones
    // counting as 0. Fewer leave the object untouched.
    bool ParseDateTime(const char* text, const char* format);

    // Fixed text forms; empty when the value is invalid or cannot be split.
    // "YYYY:MM:DD " (with its trailing blank) and "HH:MM:SS".
    XpStringT<char> GetDateString() const;
    XpStringT<char> GetTimeString() const;
    // Date and time joined by one more blank, so two blanks separate them.
    XpStringT<char> GetDateTimeString() const;

    // Localised forms through the C library's time locale (LC_TIME): the
    // locale's date with four-digit years and its time without seconds.
    XpStringT<char> FormatLocalized() const;
    // The locale's date format (long form: its date-and-time format), with
    // every "%y" widened to "%Y".
    XpStringT<char> FormatUserDateFormat(bool longForm) const;

    // The fields as the C library's broken-down local time through mktime,
    // which decides daylight saving itself. -1 for an invalid value.
    time_t ToTimeT() const;

private:
    bool Split(int* year, int* month, int* day, int* hour, int* minute, int* second,
               int* weekday) const;
    void SetFromTm(const struct tm& tm);
    bool ToLocalTm(struct tm* tm) const;
    XpStringT<char> FormatTm(const XpStringT<char>& format) const;

    double m_value = 0.0;
    bool m_valid = false;
};
