// A capture date bound for --since and --until, in the camera's local time
// as the pictures' dates are: "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or
// "YYYY-MM-DD HH:MM:SS" (a "T" may stand for the space). A bound given to
// the day or the minute counts whole: --until 2001-07-12 takes the whole
// 12th.
#pragma once

#include <optional>
#include <string>

#include "host/qvcam/pictures/CaptureTime.h"

namespace qvcam {

class DateBound {
public:
    // Throws a usage ToolError naming the option for a malformed or
    // impossible date.
    static DateBound since(const std::string& text);
    static DateBound until(const std::string& text);

    // A picture without a valid date is never within a bound.
    bool admits(const CaptureTime& time) const;
    // True when no date is at or after since and at or before until.
    static bool disjoint(const DateBound& since, const DateBound& until);

private:
    static CaptureTime parse(const char* option, const std::string& text, bool upper);

    CaptureTime at_;
    bool upper_ = false;
};

}  // namespace qvcam
