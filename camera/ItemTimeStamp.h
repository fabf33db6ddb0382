// A picture item's time stamp: the camera's capture date of the form
// YYYYMMDDThhmmss read piece by piece, or the current time when it has none.
#pragma once

#include "platform/win32/system.h"
#include "protocol/WideString.h"

// A date that names no real moment (a piece that is not all digits, a month,
// day, hour, minute or second out of its range, a year SYSTEMTIME cannot
// carry) is unknown: every element of the time stamp is 0, which no real time
// stamp is (there is no month 0), so an application can tell. The time
// pieces may be missing at the end of the text (they count 0); the date
// pieces may not. What follows the seconds is not read. No time-zone
// conversion.
SYSTEMTIME itemTimeStamp(const WideString& captureDate);

// 0 for Sunday to 6 for Saturday, in the Gregorian calendar; a month or day
// outside its range counts on from the neighbouring one (month 13 is the next
// January, day 0 the last day of the month before).
WORD dayOfWeek(long year, long month, long day);
