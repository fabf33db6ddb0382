// A picture item's time stamp: the camera's capture date of the form
// YYYYMMDDThhmmss read piece by piece, or the current time when it has none.
#pragma once

#include "platform/win32/system.h"
#include "protocol/WideString.h"

// Each piece is read as a decimal number (leading digits; anything else, or a
// piece past the end of the text, gives 0). No time-zone conversion.
SYSTEMTIME itemTimeStamp(const WideString& captureDate);

// 0 for Sunday to 6 for Saturday, in the Gregorian calendar; a month or day
// outside its range counts on from the neighbouring one (month 13 is the next
// January, day 0 the last day of the month before).
WORD dayOfWeek(long year, long month, long day);
