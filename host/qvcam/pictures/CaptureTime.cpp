#include "host/qvcam/pictures/CaptureTime.h"

#include <cstdio>

namespace qvcam {

std::optional<CaptureTime> CaptureTime::fromSystemTime(const std::uint16_t* elements,
                                                       std::size_t count) {
    if (elements == nullptr || count != 8) {
        return std::nullopt;
    }
    // Element 2 is the day of the week, 7 the milliseconds: neither is kept.
    return CaptureTime{elements[0], elements[1], elements[3],
                       elements[4], elements[5], elements[6]};
}

namespace {

bool leapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysIn(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : days[month - 1];
}

}  // namespace

// A day that exists, at a time of day that exists, not before digital
// cameras (a clock that was never set can give year 0 or 20).
bool CaptureTime::valid() const {
    return year >= kEarliestYear && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= daysIn(year, month) && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 &&
           second >= 0 && second <= 59;
}

std::string CaptureTime::iso() const {
    if (!valid()) {
        return "";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour,
                  minute, second);
    return text;
}

std::string CaptureTime::display() const {
    std::string text = iso();
    if (text.empty()) {
        return "unknown";
    }
    text[10] = ' ';
    return text;
}

std::optional<std::time_t> CaptureTime::toLocalEpoch() const {
    if (!valid()) {
        return std::nullopt;
    }
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;  // the camera's clock says nothing of summer time
    const std::time_t seconds = std::mktime(&fields);
    if (seconds == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    return seconds;
}

}  // namespace qvcam
