// Who owns a partial file: its writer holds an open file description lock on
// it from just after creating it until it is renamed into place or removed.
// The kernel drops that lock when the writer's last descriptor of the file
// closes, which happens however the writer dies, reaped or not; so the lock
// tells a live writer where a process id cannot (a zombie nobody reaps, an id
// used again by another process).
#pragma once

#include <sys/types.h>

#include <string>

namespace qvcam {

// The writer's side: held for the partial file's whole life.
class PartialFileLock {
public:
    PartialFileLock() = default;
    ~PartialFileLock() { release(); }
    PartialFileLock(const PartialFileLock&) = delete;
    PartialFileLock& operator=(const PartialFileLock&) = delete;

    // Locks the file just created and open for writing at fd, through a
    // descriptor of its own that outlives fd (the lock must last until the
    // file has its final name). 0 when the file is this writer's; EAGAIN
    // when another run's cleaning took it first (the name is to be given
    // up); another errno when there is no descriptor for the lock. On a file
    // system without these locks the file stays unlocked and is told by its
    // process id alone.
    int claim(int fd);
    void release() noexcept;

private:
    int fd_ = -1;
};

// The cleaner's side: removes name in the folder dirFd when it is a regular
// file that no writer holds, under a lock of its own so that no writer can
// claim it meanwhile. writer is the process its name gives. A file that
// cannot be locked (the file system has no such locks, or it cannot be
// read) goes only when that process no longer lives. Kept either way: the
// file of a live process of another user, since an older writer of another
// user may not lock. A zombie does not live. True when it was removed.
bool removeAbandoned(int dirFd, const std::string& name, pid_t writer);

}  // namespace qvcam
