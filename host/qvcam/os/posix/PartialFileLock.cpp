#include "host/qvcam/os/posix/PartialFileLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace qvcam {

namespace {

// An open file description lock on the whole file, without waiting.
int lockWhole(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

bool heldByAnother(int error) {
    return error == EAGAIN || error == EACCES;
}

// A process that has died but is not yet reaped.
bool zombie(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return false;
    }
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() &&
           (text[close + 2] == 'Z' || text[close + 2] == 'X');
}

struct Life {
    bool lives = false;
    bool otherUser = false;  // this process may not signal it
};

Life lifeOf(pid_t pid) {
    if (::kill(pid, 0) == 0) {
        return {!zombie(pid), false};
    }
    if (errno == EPERM) {
        return {!zombie(pid), true};
    }
    return {};
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int PartialFileLock::claim(int fd) {
    release();
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) {
        return errno;
    }
    const int error = lockWhole(fd_, F_WRLCK);
    if (heldByAnother(error)) {
        release();
        return EAGAIN;
    }
    if (error != 0) {
        release();  // no such locks here
        return 0;
    }
    // A cleaner that locked and removed it before this lock: the name is gone.
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || info.st_nlink == 0) {
        release();
        return EAGAIN;
    }
    return 0;
}

void PartialFileLock::release() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool removeAbandoned(int dirFd, const std::string& name, pid_t writer) {
    struct stat named {};
    if (::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(named.st_mode)) {
        return false;
    }
    const FdCloser file{
        ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    struct stat opened {};
    bool locked = false;
    if (file.fd >= 0) {
        if (::fstat(file.fd, &opened) != 0 || !sameFile(named, opened)) {
            return false;
        }
        const int error = lockWhole(file.fd, F_RDLCK);
        if (heldByAnother(error)) {
            return false;  // its writer is at work
        }
        locked = error == 0;
    }
    const Life life = lifeOf(writer);
    if (life.lives && (life.otherUser || !locked)) {
        return false;
    }
    // Still the file looked at: the name is not another's by now.
    struct stat again {};
    if (::fstatat(dirFd, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(named, again)) {
        return false;
    }
    return ::unlinkat(dirFd, name.c_str(), 0) == 0;
}

}  // namespace qvcam
