// File names of downloaded pictures from a pattern: %Y %m %d %H %M %S (the
// capture date), %n (the picture's item name) and %% (a percent sign). A "/"
// in the pattern makes folders below the output folder.
#pragma once

#include <string>

#include "host/qvcam/CaptureTime.h"

namespace qvcam {

class NamePattern {
public:
    // The default: the item name alone.
    NamePattern() = default;
    // Throws a usage ToolError naming the fault: an unknown field, a "%" at
    // the end, an empty pattern, an absolute path, or a "." or ".." folder.
    static NamePattern parse(const std::string& text);

    bool usesDate() const { return usesDate_; }
    // The relative path, without extension. Date fields of a picture without
    // a valid date expand to zeros.
    std::string expand(const std::string& itemName, const CaptureTime& time) const;

private:
    std::string text_ = "%n";
    bool usesDate_ = false;
};

// A camera-given name made safe as one path component: "/", "\" and control
// characters become "_", and an empty, "." or ".." name becomes "_".
std::string safeComponent(const std::string& name);

}  // namespace qvcam
