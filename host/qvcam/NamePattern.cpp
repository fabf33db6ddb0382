/*
 * Turns a name pattern into a relative path for each picture. parse() does all the checking once,
 * and expand() relies on it: it reads the character after a "%" without a bounds test and takes an
 * unlisted field for "%%". Folders come only from slashes in the pattern, because the camera's
 * item name passes through safeComponent() first.
 */
#include "host/qvcam/NamePattern.h"

#include <cstdio>

#include "host/qvcam/Outcome.h"

namespace qvcam {

namespace {

bool isDateField(char c) {
    return c == 'Y' || c == 'm' || c == 'd' || c == 'H' || c == 'M' || c == 'S';
}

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
    // Runs one step past the end, so that the end closes the last component just as a "/" does.
    // This also refuses "a//b" and a trailing "/", which leave an empty component.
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
        // Steps over the field letter, so that in "%%n" the second "%" does not begin a field of
        // its own.
        const char field = text[++i];
        if (isDateField(field)) {
            pattern.usesDate_ = true;
        } else if (field != 'n' && field != '%') {
            throw usageError(std::string("--name: unknown field '%") + field + "' in '" + text +
                             "' (known: %Y %m %d %H %M %S %n %%)");
        }
        // For "%Y/%n" the component is "x" at the slash and "x" again at the end, and both pass.
        component += "x";  // a field never makes a component empty or a dot name
    }
    return pattern;
}

std::string NamePattern::expand(const std::string& itemName, const CaptureTime& time) const {
    const CaptureTime when = time.valid() ? time : CaptureTime{};
    std::string out;
    for (std::size_t i = 0; i < text_.size(); ++i) {
        if (text_[i] != '%') {
            out += text_[i];
            continue;
        }
        // The index stays in range because parse() refuses a pattern ending in a lone "%", and the
        // default pattern is "%n".
        switch (text_[++i]) {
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
                // An item name "a/b" becomes "a_b", so the camera cannot add a folder level or
                // climb out with "..".
                out += safeComponent(itemName);
                break;
            default:
                out += '%';
                break;
        }
    }
    return out;
}

std::string safeComponent(const std::string& name) {
    if (name.empty() || name == "." || name == "..") {
        return "_";
    }
    std::string out = name;
    for (char& c : out) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters; the cast keeps UTF-8 names whole.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) {
            c = '_';
        }
    }
    return out;
}

}  // namespace qvcam
