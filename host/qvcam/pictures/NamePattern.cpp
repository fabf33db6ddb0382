/*
 * Turns a --name pattern into relative file paths. parse checks the whole pattern once and notes
 * whether it holds date or extension fields. expand then walks the same text without checks of its
 * own, so it relies on parse having accepted it or on the default pattern. When two pictures get
 * one name, separatingFields words the advice on what to add to the pattern.
 */
#include "host/qvcam/pictures/NamePattern.h"

#include <cstdio>
#include <string>

#include "host/qvcam/ExitCodes.h"

namespace qvcam {

namespace {

bool isDateField(char c) {
    return c == 'Y' || c == 'y' || c == 'm' || c == 'd' || c == 'H' || c == 'M' || c == 'S';
}

// The width digits of a %c field ("%4c"): the field's letter follows them.
std::size_t widthDigits(const std::string& text, std::size_t at) {
    std::size_t n = 0;
    while (at + n < text.size() && text[at + n] >= '0' && text[at + n] <= '9') {
        ++n;
    }
    return n;
}

// The width is a minimum, not a limit: 7 gives "07", while a longer number is written in full.
std::string twoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

}  // namespace

NamePattern NamePattern::parse(const std::string& text) {
    if (text.empty()) {
        throw usageError("--name: the pattern is empty");
    }
    if (text.front() == '/') {
        throw usageError("--name: '" + text + "' is an absolute path; names go below -o");
    }
    NamePattern pattern;
    pattern.text_ = text;
    pattern.usesDate_ = false;
    std::string component;
    // i runs one past the last character so that the last component passes the same test as those
    // before a "/". Both "a//b" and "a/" are refused for their empty component.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '/') {
            if (component.empty() || component == "." || component == "..") {
                throw usageError("--name: '" + text + "' has an empty, '.' or '..' folder");
            }
            component.clear();
            continue;
        }
        if (text[i] != '%') {
            component += text[i];
            continue;
        }
        if (i + 1 == text.size()) {
            throw usageError("--name: '" + text + "' ends with a lone '%'");
        }
        const std::size_t width = widthDigits(text, i + 1);
        if (width > 0) {
            // The length test has to come before the character after the digits is read. For "%4c"
            // at i = 0 width is 1 and text[2] is the c; i then becomes 1, and the ++i below lands
            // on the letter.
            if (width > 2 || i + 1 + width == text.size() || text[i + 1 + width] != 'c') {
                throw usageError("--name: '" + text +
                                 "': a width (one or two digits) goes only before c, as in %4c");
            }
            i += width;
        }
        const char field = text[++i];
        if (isDateField(field)) {
            pattern.usesDate_ = true;
        } else if (field == 'e') {
            pattern.usesExtension_ = true;
        } else if (field != 'n' && field != 'c' && field != '%') {
            throw usageError(std::string("--name: unknown field '%") + field + "' in '" + text +
                             "' (known: %Y %y %m %d %H %M %S %n %c %4c %e %%)");
        }
        component += "x";  // a field never makes a component empty or a dot name
    }
    return pattern;
}

std::string NamePattern::expand(const std::string& itemName, const CaptureTime& time,
                                std::size_t counter, const std::string& extension) const {
    // An invalid date is replaced as a whole, so none of its fields can reach the file name.
    const CaptureTime when = time.valid() ? time : CaptureTime{};
    std::string out;
    for (std::size_t i = 0; i < text_.size(); ++i) {
        if (text_[i] != '%') {
            out += text_[i];
            continue;
        }
        const std::size_t digits = widthDigits(text_, i + 1);
        // Without digits the width is 1, which pads nothing: counter 12 gives "12" for %c and
        // "0012" for %4c.
        const int width = digits == 0 ? 1 : std::stoi(text_.substr(i + 1, digits));
        i += digits;
        switch (text_[++i]) {
            case 'c': {
                char number[64];
                std::snprintf(number, sizeof number, "%0*zu", width, counter);
                out += number;
                break;
            }
            case 'e':
                // No dot is added here; the pattern brings its own, as in "%n.%e".
                out += extension;
                break;
            case 'y':
                // 2001 % 100 is 1, which twoDigits writes as "01".
                out += twoDigits(when.year % 100);
                break;
            case 'Y': {
                char year[16];
                std::snprintf(year, sizeof year, "%04d", when.year);
                out += year;
                break;
            }
            case 'm':
                out += twoDigits(when.month);
                break;
            case 'd':
                out += twoDigits(when.day);
                break;
            case 'H':
                out += twoDigits(when.hour);
                break;
            case 'M':
                out += twoDigits(when.minute);
                break;
            case 'S':
                out += twoDigits(when.second);
                break;
            case 'n':
                // The item name comes from the camera. Cleaned this way it cannot add folders: in
                // what %n inserts, a "/" has become "_".
                out += safeComponent(itemName);
                break;
            // Only "%%" gets here, because parse lets no other letter through.
            default:
                out += '%';
                break;
        }
    }
    return out;
}

// Offers the finest date field that differs and is not yet in the pattern. For "%Y%m%d" and two
// pictures taken at 10:05:00 and 10:06:00 the seconds are equal, so the answer is "%M (their
// minutes differ), or %n or %c".
std::string NamePattern::separatingFields(const CaptureTime& a, const CaptureTime& b) const {
    struct Field {
        char letter;
        // A pointer to member lets one loop compare each date field of both times.
        int CaptureTime::*value;
        const char* what;
    };
    static const Field fields[] = {
        {'S', &CaptureTime::second, "seconds"}, {'M', &CaptureTime::minute, "minutes"},
        {'H', &CaptureTime::hour, "hours"},     {'d', &CaptureTime::day, "days"},
        {'m', &CaptureTime::month, "months"},   {'Y', &CaptureTime::year, "years"},
    };
    std::string dated;
    if (a.valid() && b.valid()) {
        for (const Field& field : fields) {
            // %y already tells 2001 from 2002, so %Y would be no help there. It does not tell 1999
            // from 2099, and for those %Y is still offered.
            if (a.*field.value != b.*field.value && !usesField(field.letter) &&
                !(field.letter == 'Y' && usesField('y') && a.year % 100 != b.year % 100)) {
                dated = std::string("%") + field.letter + " (their " + field.what + " differ), or ";
                break;
            }
        }
    }
    // Without two valid dates, or with no date field left to offer, this part stands alone.
    return dated + "%n or %c";
}

std::string safeComponent(const std::string& name) {
    if (name.empty() || name == "." || name == "..") {
        return "_";
    }
    std::string out = name;
    for (char& c : out) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters; as unsigned they are kept, and UTF-8 names with them.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) {
            c = '_';
        }
    }
    return out;
}

}  // namespace qvcam
