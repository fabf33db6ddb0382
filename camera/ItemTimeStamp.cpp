#include "camera/ItemTimeStamp.h"

#include <string>

namespace {

constexpr long kFirstYear = 1601;  // the range SYSTEMTIME converts to file times
constexpr long kLastYear = 30827;

// The number of count characters from start, or -1 unless they are all
// decimal digits. Past the end of the text: missing (-1 too) unless
// mayBeMissing, which reads it as 0.
long piece(const WideText& date, std::size_t start, std::size_t count, bool mayBeMissing) {
    if (start >= date.size()) {
        return mayBeMissing ? 0 : -1;
    }
    if (date.size() - start < count) {
        return -1;
    }
    long value = 0;
    for (std::size_t i = start; i < start + count; ++i) {
        if (date[i] < QV_WIDE('0') || date[i] > QV_WIDE('9')) {
            return -1;
        }
        value = value * 10 + (date[i] - QV_WIDE('0'));
    }
    return value;
}

bool leapYear(long year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

long daysIn(long year, long month) {
    static constexpr long kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

// Rounds down for a positive divisor, where plain division rounds toward zero: -1 by 12 gives 0 -
// 1 = -1, which puts month 0 in the year before.
long long floorDivide(long long value, long long divisor) {
    return value / divisor - (value % divisor < 0 ? 1 : 0);
}

// Days from 1970-01-01 to the first of a month (1..12) of the Gregorian
// calendar, by the era arithmetic of proleptic dates.
long long daysToFirst(long long year, long long month) {
    // Years are counted from March, so a leap day comes last. January 1970 counts as 1969: era 4,
    // year 369, day 306, giving 584388 + 135080 - 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    const long long era = floorDivide(year, 400);
    const long long yearOfEra = year - era * 400;
    const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

WORD dayOfWeek(long year, long month, long day) {
    const long long months = static_cast<long long>(month) - 1;
    const long long days =
        daysToFirst(year + floorDivide(months, 12), months - floorDivide(months, 12) * 12 + 1) +
        (static_cast<long long>(day) - 1);
    const long long weekday = (days + 4) % 7;  // 1970-01-01 was a Thursday
    // The remainder takes the sign of days, so a date before 1970 can give -6 to -1.
    return static_cast<WORD>(weekday < 0 ? weekday + 7 : weekday);
}

SYSTEMTIME itemTimeStamp(const WideString& captureDate) {
    SYSTEMTIME time{};
    if (captureDate.isEmpty()) {
        GetSystemTime(&time);
        return time;
    }
    const WideText date(captureDate.text());
    const long year = piece(date, 0, 4, false);
    const long month = piece(date, 4, 2, false);
    const long day = piece(date, 6, 2, false);
    const long hour = piece(date, 9, 2, true);
    const long minute = piece(date, 11, 2, true);
    const long second = piece(date, 13, 2, true);
    const bool separated = date.size() <= 8 || date[8] == QV_WIDE('T');
    if (!separated || year < kFirstYear || year > kLastYear || month < 1 || month > 12 || day < 1 ||
        day > daysIn(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59) {
        return SYSTEMTIME{};  // unknown
    }
    time.wYear = static_cast<WORD>(year);
    time.wMonth = static_cast<WORD>(month);
    time.wDay = static_cast<WORD>(day);
    time.wHour = static_cast<WORD>(hour);
    time.wMinute = static_cast<WORD>(minute);
    time.wSecond = static_cast<WORD>(second);
    time.wMilliseconds = 0;
    time.wDayOfWeek = dayOfWeek(year, month, day);
    return time;
}
