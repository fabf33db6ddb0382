/*
 * Writes a file under a temporary name beside the final one and puts it in place with a rename;
 * helpers make, check and flush folders. The constructor opens and claims the temporary file,
 * append, writeAt and resize fill it, and commit or commitAs seals and names it. A failed write or
 * seal goes through fail, which calls discard before it throws; the destructor calls discard too.
 * The path is also registered with the interruption code, so that a stop signal can remove the
 * file.
 */
#include "host/qvcam/os/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host/qvcam/ExitCodes.h"
#include "host/qvcam/os/Interruption.h"
#include "host/qvcam/os/posix/PartialFileLock.h"

namespace qvcam {

namespace {

std::string errorText(int error) {
    return std::strerror(error);
}

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name no other writer picks: pid, a per-process counter, the clock.
std::string temporaryName(const std::string& finalPath) {
    static std::atomic<unsigned> counter{0};
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".qvcam-%d-%u-%lx.part", static_cast<int>(::getpid()),
                  counter.fetch_add(1), static_cast<unsigned long>(now.tv_nsec));
    // The name stays in the final folder because a rename cannot cross file systems. For
    // photos/a.jpg it is photos/.a.jpg.qvcam-123-0-1f.part with pid 123, counter 0 and 31
    // nanoseconds; a bare a.jpg gets no folder prefix, while ./a.jpg keeps its ./ in front.
    const std::string folder = parentFolder(finalPath);
    return (folder == "." && finalPath.find('/') == std::string::npos ? "" : folder + "/") + "." +
           baseName(finalPath) + suffix;
}

}  // namespace

struct AtomicFile::Platform {
    int fd = -1;
    PartialFileLock owner;  // until the file has its final name or is gone
    int watchSlot = -1;
};

AtomicFile::AtomicFile(std::string finalPath)
    : finalPath_(std::move(finalPath)), os_(std::make_unique<Platform>()) {
    // Runs until a descriptor is both open and claimed. A name that is taken, or claimed by
    // another run, leads to a new one; another error, or a collision on attempt 16 (the 17th try),
    // throws.
    for (int attempt = 0; os_->fd < 0; ++attempt) {
        temporaryPath_ = temporaryName(finalPath_);
        // Registered before it exists, so that no moment leaves it unwatched.
        os_->watchSlot = interruption::watchFile(temporaryPath_);
        os_->fd = ::open(temporaryPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (os_->fd >= 0) {
            if (const int claim = os_->owner.claim(os_->fd); claim != 0) {
                // Another run's cleaning took it first: another name is tried.
                ::close(std::exchange(os_->fd, -1));
                ::unlink(temporaryPath_.c_str());
                // Set after close and unlink, which may change errno. EAGAIN from the claim
                // becomes EEXIST so that the check below tries another name.
                errno = claim == EAGAIN ? EEXIST : claim;
            }
        }
        if (os_->fd < 0) {
            const int error = errno;
            interruption::unwatchFile(os_->watchSlot);
            os_->watchSlot = -1;
            if (error != EEXIST || attempt == 16) {
                throw failure(finalPath_ + ": cannot create: " + errorText(error));
            }
        }
    }
}

AtomicFile::~AtomicFile() {
    discard();
}

// Can run twice, as when fail is followed by the destructor: the descriptor and the slot are then
// -1, and a second unlink finds nothing. The unlink comes before unwatchFile so that a signal
// between them still finds the path registered.
void AtomicFile::discard() noexcept {
    if (os_->fd >= 0) {
        ::close(os_->fd);
        os_->fd = -1;
    }
    if (!committed_ && !temporaryPath_.empty()) {
        ::unlink(temporaryPath_.c_str());
    }
    os_->owner.release();
    interruption::unwatchFile(os_->watchSlot);
    os_->watchSlot = -1;
}

// Takes the error as a number because the calls in discard can overwrite errno before the message
// is built.
void AtomicFile::fail(const char* what, int error) {
    discard();
    throw failure(finalPath_ + ": " + what + ": " + errorText(error) +
                  "; the partial file is removed");
}

void AtomicFile::append(const void* bytes, std::size_t size) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(os_->fd, at, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail("cannot write", n < 0 ? errno : ENOSPC);
        }
        at += n;
        size -= static_cast<std::size_t>(n);
    }
}

// pwrite leaves the file position alone, so a correction in the middle does not move the place
// where the next append goes.
void AtomicFile::writeAt(const void* bytes, std::size_t size, std::uint64_t offset) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::pwrite(os_->fd, at, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail("cannot write", n < 0 ? errno : ENOSPC);
        }
        at += n;
        offset += n;
        size -= static_cast<std::size_t>(n);
    }
}

void AtomicFile::resize(std::uint64_t size) {
    if (::ftruncate(os_->fd, static_cast<off_t>(size)) != 0) {
        fail("cannot write", errno);
    }
}

namespace {

// rename() that never replaces: false when something is at to.
bool renameNew(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    // Other errors leave errno as renameat2 set it; commitAs reads it to tell a taken name
    // (EEXIST) from a real failure. The same holds for a link that fails below.
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without the flag: a hard link fails on an existing name.
    if (::link(from, to) == 0) {
        ::unlink(from);
        return true;
    }
    return false;
}

}  // namespace

namespace {

void syncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        throw failure(path + ": cannot flush to the disk: " + errorText(errno));
    }
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0) {
        throw failure(path + ": cannot flush to the disk: " + errorText(error));
    }
}

void syncFolderOf(const std::string& path) {
    syncPath(parentFolder(path), O_RDONLY | O_DIRECTORY);
}

}  // namespace

void syncToDisk(const std::string& path) {
    syncPath(path, O_RDONLY);
    syncFolderOf(path);
}

bool AtomicFile::commit(std::optional<std::time_t> modified, bool replace, bool durable) {
    if (!commitAs(finalPath_, modified, replace, durable)) {
        discard();
        return false;
    }
    return true;
}

// The contents must be complete before the first call, which closes the descriptor. A call after a
// refused name goes straight to the rename, so the modification time and the flush of the bytes
// follow the first call's arguments.
bool AtomicFile::commitAs(const std::string& path, std::optional<std::time_t> modified,
                          bool replace, bool durable) {
    if (os_->fd >= 0) {  // sealed once; a name refused leaves it sealed for the next
        if (modified) {
            // Set after the last write, since a write would move the modification time again. The
            // access time becomes now.
            const timespec times[2] = {{0, UTIME_NOW}, {*modified, 0}};
            if (::futimens(os_->fd, times) != 0) {
                fail("cannot set the modification time", errno);
            }
        }
        // Comes before the rename, so that the final name does not reach the disk ahead of the
        // bytes; it also covers the time set above.
        if (durable && ::fsync(os_->fd) != 0) {
            fail("cannot flush to the disk", errno);
        }
        // Taken out first so that discard, called by fail, does not close the same number twice.
        const int fd = std::exchange(os_->fd, -1);
        if (::close(fd) != 0) {
            fail("cannot write", errno);
        }
    }
    if (!replace) {
        if (!renameNew(temporaryPath_.c_str(), path.c_str())) {
            const int error = errno;
            if (error != EEXIST) {
                fail("cannot rename into place", error);
            }
            return false;
        }
    } else if (::rename(temporaryPath_.c_str(), path.c_str()) != 0) {
        fail("cannot rename into place", errno);
    }
    // From here discard no longer unlinks. A folder flush that fails below still throws, with the
    // file already under its final name.
    committed_ = true;
    os_->owner.release();
    interruption::unwatchFile(os_->watchSlot);
    os_->watchSlot = -1;
    if (durable) {
        syncFolderOf(path);
    }
    return true;
}

std::vector<std::string> makeFolders(const std::string& dir) {
    std::vector<std::string> made;
    try {
        std::string path;
        std::size_t start = 0;
        // Makes the prefixes in turn: for a/b, end is 1 then 3, giving a and a/b, and start 4 then
        // passes the size and ends the loop. A trailing slash gives the same folder once more,
        // which mkdir answers with EEXIST.
        while (start <= dir.size()) {
            const auto slash = dir.find('/', start);
            const std::size_t end = slash == std::string::npos ? dir.size() : slash;
            path = dir.substr(0, end);
            start = end + 1;
            if (path.empty()) {
                continue;  // the root of an absolute path
            }
            if (::mkdir(path.c_str(), 0777) == 0) {
                made.push_back(path);
            } else if (errno != EEXIST) {
                throw failure(path + ": cannot make the folder: " + errorText(errno));
            }
            struct stat info {};
            if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                throw failure(path + ": not a folder");
            }
        }
    } catch (const ToolError&) {
        removeEmptyFolders(made);  // a path too long or too deep leaves nothing behind
        throw;
    }
    return made;
}

void removeEmptyFolders(const std::vector<std::string>& folders) noexcept {
    for (auto at = folders.rbegin(); at != folders.rend(); ++at) {
        ::rmdir(at->c_str());  // fails, and leaves it, when anything went in
    }
}

namespace {

// Files can be made in dir: the permissions, and a read-only file system.
void checkCanMakeFilesIn(const std::string& dir) {
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        throw failure(dir + ": cannot write files into this folder: " + errorText(errno));
    }
}

}  // namespace

void checkWritableFolder(const std::string& dir) {
    makeFolders(dir);
    checkCanMakeFilesIn(dir);
}

void checkFolderCanBeWritten(const std::string& dir) {
    // The folders are made only when a file goes in, so that a run that ends
    // before (a usage error, no camera) leaves none behind.
    std::string existing = dir.empty() ? "." : dir;
    struct stat info {};
    // Climbs to the nearest path that exists: new/sub, then new, then the current folder. ENOTDIR
    // climbs too, so f/x with f a plain file stops at f and is reported as not a folder.
    while (::stat(existing.c_str(), &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            throw failure(existing + ": " + errorText(errno));
        }
        const std::string above = parentFolder(existing);
        if (above == existing) {
            break;
        }
        existing = above;
    }
    if (!S_ISDIR(info.st_mode)) {
        throw failure(existing + ": not a folder");
    }
    checkCanMakeFilesIn(existing);
    // A folder still to make whose name the file system cannot hold.
    const long longest = ::pathconf(existing.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 when there is no limit or it cannot tell, and the loop is then skipped.
    // With a limit of 255, a part of 256 bytes throws. min turns the npos of the last part into
    // the end of the string.
    for (std::size_t start = 0; longest > 0 && start < dir.size();) {
        const std::size_t end = std::min(dir.find('/', start), dir.size());
        if (end - start > static_cast<std::size_t>(longest)) {
            throw failure(dir + ": " + errorText(ENAMETOOLONG));
        }
        start = end + 1;
    }
}

std::optional<std::uint64_t> regularFileSize(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

// a/b gives a, /a gives /, / gives itself and a gives the dot.
std::string parentFolder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace qvcam
