#include "camera/ItemTimeStamp.h"

#include <cstdlib>

namespace {

// The number of a piece of the date, as atol reads its ANSI form.
long piece(const WideString& date, std::uint32_t start, std::uint32_t count) {
    return std::atol(date.mid(start, count).narrow());
}

long long floorDivide(long long value, long long divisor) {
    return value / divisor - (value % divisor < 0 ? 1 : 0);
}

// Days from 1970-01-01 to the first of a month (1..12) of the Gregorian
// calendar, by the era arithmetic of proleptic dates.
long long daysToFirst(long long year, long long month) {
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
    return static_cast<WORD>(weekday < 0 ? weekday + 7 : weekday);
}

SYSTEMTIME itemTimeStamp(const WideString& captureDate) {
    SYSTEMTIME time{};
    if (captureDate.isEmpty()) {
        GetSystemTime(&time);
        return time;
    }
    const long year = piece(captureDate, 0, 4);
    const long month = piece(captureDate, 4, 2);
    const long day = piece(captureDate, 6, 2);
    time.wYear = static_cast<WORD>(year);
    time.wMonth = static_cast<WORD>(month);
    time.wDay = static_cast<WORD>(day);
    time.wHour = static_cast<WORD>(piece(captureDate, 9, 2));
    time.wMinute = static_cast<WORD>(piece(captureDate, 11, 2));
    time.wSecond = static_cast<WORD>(piece(captureDate, 13, 2));
    time.wMilliseconds = 0;
    time.wDayOfWeek = dayOfWeek(year, month, day);
    return time;
}
