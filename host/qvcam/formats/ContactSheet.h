// index.html beside the thumbnails, one page for qvcam thumbs and the
// mount's folder: titled with the camera's name, each thumbnail at its own
// size linking to its picture, with the picture's name, size on the camera,
// capture date and dimensions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvcam {

struct SheetEntry {
    std::string image;  // the thumbnail's file name, relative to the sheet
    int thumbWidth = 0;
    int thumbHeight = 0;
    std::string name;
    std::uint64_t size = 0;
    std::string date;  // as displayed
    int width = 0;
    int height = 0;
    std::string link;  // the picture's file, relative to the sheet
};

std::string contactSheet(const std::string& title, const std::vector<SheetEntry>& entries);

// text with &, <, >, " and ' escaped for HTML text and attribute values.
std::string htmlEscape(const std::string& text);

// The path as a relative URL: every byte outside the unreserved set and "/"
// percent-encoded.
std::string urlPath(const std::string& path);

}  // namespace qvcam
