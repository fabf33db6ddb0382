// The lock file that makes a bridge the only one for its device: held with
// an exclusive flock for the bridge's whole life, the holder's process id
// inside. Released by removing the file while still holding it, so a
// bridge that opened the old file notices (its file is no longer the one
// at the path) and tries again.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace usbbridge {

class BridgeLock {
public:
    enum class Outcome { Taken, HeldByOther, Failed };

    // Taken: the lock, held. HeldByOther: holder is the other bridge's
    // process id (0 when it has not written it yet).
    static std::unique_ptr<BridgeLock> take(const std::string& path, Outcome& outcome,
                                            pid_t& holder);
    ~BridgeLock();
    BridgeLock(const BridgeLock&) = delete;
    BridgeLock& operator=(const BridgeLock&) = delete;

private:
    BridgeLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_;
};

}  // namespace usbbridge
