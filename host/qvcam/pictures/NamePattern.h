// File names of downloaded pictures from a pattern: %Y %y %m %d %H %M %S
// (the capture date; %y the year's last two digits), %n (the picture's item
// name), %c (a counter of the run's pictures from 1; %4c zero-padded to four
// digits), %e (the file's extension, jpg or bmp) and %% (a percent sign). A
// "/" in the pattern makes folders below the output folder. The extension
// is added after the pattern unless it holds %e.
#pragma once

#include <string>

#include "host/qvcam/pictures/CaptureTime.h"

namespace qvcam {

class NamePattern {
public:
    // The default: the item name alone.
    NamePattern() = default;
    // Throws a usage ToolError naming the fault: an unknown field, a "%" at
    // the end, an empty pattern, an absolute path, or a "." or ".." folder.
    static NamePattern parse(const std::string& text);

    bool usesDate() const { return usesDate_; }
    bool usesField(char field) const { return text_.find(std::string("%") + field) != npos(); }
    // True when the pattern holds %e: the file name needs no extension added.
    bool usesExtension() const { return usesExtension_; }
    // The relative path (without extension unless %e is used). counter is the picture's place in
    // the run, from 1. Date fields of a picture without a valid date expand to zeros.
    std::string expand(const std::string& itemName, const CaptureTime& time,
                       std::size_t counter = 1, const std::string& extension = "jpg") const;

    // For two pictures the pattern gives one name: fields that would tell
    // them apart, e.g. "%S (their seconds differ), or %n or %c".
    std::string separatingFields(const CaptureTime& a, const CaptureTime& b) const;

private:
    static constexpr std::size_t npos() { return std::string::npos; }

    std::string text_ = "%n";
    bool usesDate_ = false;
    bool usesExtension_ = false;
};

// A camera-given name made safe as one path component: "/", "\" and control
// characters become "_", and an empty, "." or ".." name becomes "_".
std::string safeComponent(const std::string& name);

}  // namespace qvcam
