/*
 * Turns an eight-element system time into calendar fields, and those into text or local epoch
 * seconds. Fields are taken over unchecked; iso and toLocalEpoch test valid first, and display
 * builds on iso.
 */
#include "host/qvcam/CaptureTime.h"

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

bool CaptureTime::valid() const {
    // Four-digit years keep the iso text at a fixed width; second 60 admits a leap second.
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
           hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 60;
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
        return "-";
    }
    // Index 10 is the T that follows the ten characters of YYYY-MM-DD.
    text[10] = ' ';
    return text;
}

std::optional<std::time_t> CaptureTime::toLocalEpoch() const {
    if (!valid()) {
        return std::nullopt;
    }
    std::tm fields{};
    // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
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
