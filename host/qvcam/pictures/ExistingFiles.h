// What already lies where a picture is to be written. A file there is the
// picture only when that is shown: by its size and modification time (qvcam
// gives each file the capture date) for --skip-existing, or by its bytes
// against the picture just fetched before it would be replaced. Any other
// file is kept unless --force is given.
#pragma once

#include <string>

#include "host/qvcam/camera/CameraConnection.h"

namespace qvcam {

// True when anything (a file, a folder, a link) has this name.
bool somethingAt(const std::string& path);
// True when a folder (not a link to one) has this name.
bool folderAt(const std::string& path);

// True when path is a regular file (not a link) with the picture's size (a
// complete bitmap of its pixels for BMP) and the capture date as its
// modification time. Never true for a picture without a known date.
bool looksLikePicture(const std::string& path, const Picture& picture, TransferFormat format);

// True when both are regular files (not links) with the same bytes.
bool sameContents(const std::string& path, const std::string& other);

}  // namespace qvcam
