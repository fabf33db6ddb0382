/*
 * Reads whole sectors straight from an image file, so tests can compare them with what the driver
 * delivered.
 */
#include "tests/diskport/DiskFixture.h"

#include <fcntl.h>

namespace qvdisk::testing {

std::vector<UCHAR> readImage(const std::string& path, std::uint32_t lba, std::uint32_t blocks) {
    std::vector<UCHAR> bytes(std::size_t(blocks) * kSectorSize);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A short read counts as a failure too; the function still goes on to close the descriptor and
    // return the full-size buffer.
    if (fd < 0 || pread(fd, bytes.data(), bytes.size(), off_t(lba) * kSectorSize) !=
                      static_cast<ssize_t>(bytes.size())) {
        ADD_FAILURE() << "cannot read " << path;
    }
    if (fd >= 0) {
        close(fd);
    }
    return bytes;
}

}  // namespace qvdisk::testing
