// A disk image held for one run of qvdisk, locked as qemu locks its images:
// an open file description lock on the whole file, exclusive for a user that
// writes, shared for one that only reads. So two writers, or a writer and a
// reader, never use one image at once, while readers share it; the lock goes
// with the descriptor, whichever way the process ends.
#pragma once

#include <string>

namespace qvdisk {

class ImageLock {
public:
    // Throws qvtool::ToolError naming the image when it cannot be opened,
    // is empty, or is in use in a way that conflicts.
    ImageLock(const std::string& path, bool writer);
    ~ImageLock();
    ImageLock(const ImageLock&) = delete;
    ImageLock& operator=(const ImageLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace qvdisk
