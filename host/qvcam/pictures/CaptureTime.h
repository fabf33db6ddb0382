// A picture's capture date as the driver reports it (WIA's item time stamp:
// year, month, day of week, day, hour, minute, second, milliseconds), read as
// the camera's local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace qvcam {

struct CaptureTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;

    // From the eight 16-bit elements of the time stamp; nullopt unless there
    // are eight.
    static std::optional<CaptureTime> fromSystemTime(const std::uint16_t* elements,
                                                     std::size_t count);
    // The earliest year taken as a real capture date.
    static constexpr int kEarliestYear = 1970;

    // A date that exists, from kEarliestYear on; any other date is unknown.
    bool valid() const;
    // "2001-07-12T21:39:00"; empty when not valid.
    std::string iso() const;
    // "2001-07-12 21:39:00"; "unknown" when not valid.
    std::string display() const;
    // Seconds since the epoch, the date taken as local time.
    std::optional<std::time_t> toLocalEpoch() const;
};

}  // namespace qvcam
