/*
 * Opens the image, checks that it is a regular file with content and locks it without waiting for
 * a holder to let go. Each failure after the open closes the descriptor by hand, since the
 * destructor does not run when the constructor throws.
 */
#include "host/qvdisk/ImageLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/common/ToolError.h"

namespace qvdisk {

ImageLock::ImageLock(const std::string& path, bool writer) {
    // A write lock needs a descriptor open for writing; an image the user may
    // not write is served write-protected, so a shared lock is all it needs.
    fd_ = writer ? open(path.c_str(), O_RDWR | O_CLOEXEC) : -1;
    if (fd_ < 0 && writer && (errno == EACCES || errno == EROFS)) {
        writer = false;
    }
    if (fd_ < 0) {
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd_ < 0) {
        throw qvtool::failure("cannot open disk image " + path + ": " + std::strerror(errno));
    }
    struct stat info {};
    if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd_);
        throw qvtool::failure("disk image " + path + " is not a regular file");
    }
    if (info.st_size == 0) {
        close(fd_);
        throw qvtool::failure("disk image " + path + " is empty");
    }
    // The zeroed l_start and l_len cover the file from its start to its end, however far it grows;
    // open file description locks also require l_pid to be 0.
    struct flock lock {};
    lock.l_type = writer ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd_, F_OFD_SETLK, &lock) == 0) {
        return;
    }
    // Saved at once, as the query and close below may change errno.
    const int error = errno;
    struct flock holder = lock;
    // The holder may have let go since the attempt; the query then reports F_UNLCK and known is
    // false.
    const bool known = fcntl(fd_, F_OFD_GETLK, &holder) == 0 && holder.l_type != F_UNLCK;
    close(fd_);
    if (error != EAGAIN && error != EACCES) {
        throw qvtool::failure("cannot lock disk image " + path + ": " + std::strerror(error));
    }
    const char* how = known && holder.l_type == F_RDLCK ? "read" : "written";
    throw qvtool::failure("disk image " + path + " is in use: another program has it open to be " +
                          how);
}

ImageLock::~ImageLock() {
    close(fd_);
}

}  // namespace qvdisk
