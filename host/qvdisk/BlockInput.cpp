/*
 * The constructor opens the file and proves its type and size before any block is handed out, and
 * read then walks it front to back, keeping its own position.
 */
#include "host/qvdisk/BlockInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/qvdisk/ScsiRequest.h"
#include "platform/trace/Trace.h"

namespace qvdisk {

BlockInput::BlockInput(const std::string& path) : path_(path) {
    TRACE_SCOPE("BlockInput", "open");
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging, so that the type check
    // below can reject it.
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        throw InputError("cannot read " + path + ": " + std::strerror(errno));
    }
    struct stat info {};
    if (fstat(fd_, &info) != 0) {
        // The text is taken before close, which may change errno. A throwing constructor gets no
        // destructor call, so each failure path closes fd_ itself.
        const std::string reason = std::strerror(errno);
        close(fd_);
        throw InputError("cannot read " + path + ": " + reason);
    }
    if (S_ISDIR(info.st_mode)) {
        close(fd_);
        throw InputError(path + " is a directory, not a file of blocks");
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd_);
        throw InputError(path + " is not a regular file: its size must be known before writing");
    }
    // 1024 bytes make two blocks; 1000 bytes or an empty file are refused.
    if (info.st_size == 0 || info.st_size % kSectorSize != 0) {
        close(fd_);
        throw InputError(path + " is not a whole number of " + std::to_string(kSectorSize) +
                         "-byte blocks");
    }
    blocks_ = static_cast<std::uint64_t>(info.st_size) / kSectorSize;
}

BlockInput::~BlockInput() {
    close(fd_);
}

void BlockInput::read(std::span<UCHAR> out) {
    TRACE_SCOPE("BlockInput", "read");
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got =
            pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset_ + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw InputError("cannot read " + path_ + ": " + std::strerror(errno));
        }
        if (got == 0) {
            throw InputError(path_ + " ended early, at block " +
                             std::to_string((offset_ + done) / kSectorSize));
        }
        done += static_cast<std::size_t>(got);
    }
    // The position moves only once out is full, so a read that throws leaves it where it was.
    offset_ += done;
}

}  // namespace qvdisk
