/*
 * Turns the text of a date option into a bound and compares pictures' dates with it. Both
 * factories go through parse, which fills a coarse upper bound up to its last second. The
 * comparisons can therefore work on complete dates, to the second, with the bound itself included.
 */
#include "host/qvcam/pictures/DateBound.h"

#include <cstdio>
#include <tuple>

#include "host/qvcam/ExitCodes.h"

namespace qvcam {

namespace {

// Tuples compare field by field from the left, so year first and second last gives the order of
// time.
auto key(const CaptureTime& t) {
    return std::make_tuple(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Digits at text[at..at+count), or -1.
int digits(const std::string& text, std::size_t at, std::size_t count) {
    // A text too short for the field gives -1, so parse may ask for fields before it has checked
    // the length.
    if (at + count > text.size()) {
        return -1;
    }
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

CaptureTime DateBound::parse(const char* option, const std::string& text, bool upper) {
    // YYYY-MM-DD, then " HH:MM", then ":SS".
    CaptureTime t;
    t.year = digits(text, 0, 4);
    t.month = digits(text, 5, 2);
    t.day = digits(text, 8, 2);
    bool good = text.size() >= 10 && text[4] == '-' && text[7] == '-';
    std::size_t fields = 3;
    if (good && text.size() > 10) {
        good = text.size() >= 16 && (text[10] == ' ' || text[10] == 'T') && text[13] == ':';
        t.hour = digits(text, 11, 2);
        t.minute = digits(text, 14, 2);
        fields = 5;
        if (good && text.size() > 16) {
            good = text.size() == 19 && text[16] == ':';
            t.second = digits(text, 17, 2);
            fields = 6;
        }
    }
    // A malformed field is -1 by now, which valid refuses, so the results of digits need no test
    // of their own.
    if (!good || !t.valid()) {
        throw usageError(std::string(option) + ": '" + text +
                         "' is not a date: give YYYY-MM-DD or 'YYYY-MM-DD HH:MM[:SS]' (local "
                         "time)");
    }
    // An until of 2001-07-12 becomes 23:59:59 that day, and 2001-07-12 21:39 becomes 21:39:59. A
    // lower bound keeps the zeros the fields began with, the start of its day or minute.
    if (upper && fields == 3) {
        t.hour = 23;
        t.minute = 59;
        t.second = 59;
    } else if (upper && fields == 5) {
        t.second = 59;
    }
    return t;
}

DateBound DateBound::since(const std::string& text) {
    DateBound bound;
    bound.at_ = parse("--since", text, false);
    return bound;
}

DateBound DateBound::until(const std::string& text) {
    DateBound bound;
    bound.at_ = parse("--until", text, true);
    bound.upper_ = true;
    return bound;
}

bool DateBound::admits(const CaptureTime& time) const {
    if (!time.valid()) {
        return false;
    }
    return upper_ ? key(time) <= key(at_) : key(time) >= key(at_);
}

// Equal bounds are not disjoint: that one second satisfies both.
bool DateBound::disjoint(const DateBound& since, const DateBound& until) {
    return key(since.at_) > key(until.at_);
}

}  // namespace qvcam
