/*
 * Examines what a path already holds, to tell whether it is a given picture or a copy of another
 * file. Names are looked up without following a link at the end, so a link counts as something
 * present but never as a picture or an equal file. Errors on the way to a match give false, the
 * same answer as a difference.
 */
#include "host/qvcam/pictures/ExistingFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "host/qvcam/pictures/FileSinks.h"

namespace qvcam {

namespace {

// Closes the descriptor on each way out of sameContents; a failed open stays as a negative value
// for the caller to test.
class Fd {
public:
    explicit Fd(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool regularFile(const std::string& path, struct stat& info) {
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Reads up to size bytes; fewer only at the end of the file. -1 on error.
ssize_t readFully(int fd, char* bytes, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, bytes + got, size - got);
        // A signal that arrived before any byte was read is no error: the read is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

bool somethingAt(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool folderAt(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool looksLikePicture(const std::string& path, const Picture& picture, TransferFormat format) {
    const std::optional<std::time_t> taken = picture.time.toLocalEpoch();
    struct stat info {};
    // Whole seconds are compared, as a capture date has nothing finer; a fraction in the file's
    // time is ignored.
    if (!taken || !regularFile(path, info) || info.st_mtim.tv_sec != *taken) {
        return false;
    }
    // For a bitmap the file is checked against the picture's width and height; picture.size plays
    // no part.
    if (format == TransferFormat::Bmp) {
        return completeBmpFile(path, picture.width, picture.height);
    }
    return static_cast<std::uint64_t>(info.st_size) == picture.size;
}

bool sameContents(const std::string& path, const std::string& other) {
    struct stat a {};
    struct stat b {};
    if (!regularFile(path, a) || !regularFile(other, b) || a.st_size != b.st_size) {
        return false;
    }
    const Fd first(path);
    const Fd second(other);
    if (first.get() < 0 || second.get() < 0) {
        return false;
    }
    char left[65536];
    char right[65536];
    for (;;) {
        const ssize_t n = readFully(first.get(), left, sizeof left);
        const ssize_t m = readFully(second.get(), right, sizeof right);
        // Both blocks are filled as far as the files go, so differing counts mean differing
        // lengths. The test for a negative n comes first, since memcmp would take it as a huge
        // size. Two equal files of 70000 bytes compare 65536, then 4464, then 0 bytes.
        if (n < 0 || n != m || std::memcmp(left, right, static_cast<std::size_t>(n)) != 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
    }
}

}  // namespace qvcam
