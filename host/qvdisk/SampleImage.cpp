/*
 * Creates a uniquely named temporary file, has the simulated disk's code make the sample image at
 * that path, and deletes it in the destructor.
 */
#include "host/qvdisk/SampleImage.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "sim/disk/ScsiDisk.h"

namespace qvdisk {

SampleImage::SampleImage() {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/qvdisk-sample-XXXXXX";
    // mkstemp replaces the XXXXXX in place, so it gets a writable, null-terminated copy, from
    // which path_ then takes the real name.
    std::vector<char> name(path_.begin(), path_.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        throw std::runtime_error("cannot create a sample image: " +
                                 std::string(std::strerror(errno)));
    }
    close(fd);
    path_ = name.data();
    sim::ScsiDisk::makeSampleImage(path_, kBlocks);
}

SampleImage::~SampleImage() {
    unlink(path_.c_str());
}

}  // namespace qvdisk
