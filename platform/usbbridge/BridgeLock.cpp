/*
 * Takes an exclusive flock without waiting, then makes sure the path still names the locked file
 * before writing the process id into it. The resulting object owns the descriptor, and with it the
 * lock, until it is destroyed.
 */
#include "platform/usbbridge/BridgeLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace usbbridge {
namespace {

pid_t readHolder(int fd) {
    char text[24] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    return n > 0 ? static_cast<pid_t>(std::strtol(text, nullptr, 10)) : 0;
}

// Equal device and inode numbers mean the same file. A path that is missing counts as another
// place, and lstat does not follow a symbolic link.
bool samePlace(int fd, const std::string& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

std::unique_ptr<BridgeLock> BridgeLock::take(const std::string& path, Outcome& outcome,
                                             pid_t& holder) {
    holder = 0;
    // A few rounds at most: each retry means a holder removed its file.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            outcome = Outcome::Failed;
            return nullptr;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Saved at once, because reading the holder and closing fd may change errno.
            const int error = errno;
            holder = readHolder(fd);
            ::close(fd);
            outcome = error == EWOULDBLOCK ? Outcome::HeldByOther : Outcome::Failed;
            return nullptr;
        }
        if (!samePlace(fd, path)) {
            ::close(fd);  // removed by the holder that just left
            continue;
        }
        const std::string pid = std::to_string(::getpid()) + "\n";
        // Emptied first, or a shorter id would leave the tail of a longer one behind it: 123
        // written over 45678 would be followed by a stray 8.
        if (::ftruncate(fd, 0) != 0 ||
            ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
            ::unlink(path.c_str());
            ::close(fd);
            outcome = Outcome::Failed;
            return nullptr;
        }
        outcome = Outcome::Taken;
        return std::unique_ptr<BridgeLock>(new BridgeLock(path, fd));
    }
    outcome = Outcome::Failed;
    return nullptr;
}

// The name goes while the lock is still held. After the close another bridge could own the file at
// this path, and the unlink would remove that one.
BridgeLock::~BridgeLock() {
    ::unlink(path_.c_str());
    ::close(fd_);
}

}  // namespace usbbridge
