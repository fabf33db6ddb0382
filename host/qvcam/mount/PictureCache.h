// The files fetched from the camera, by key: a transfer still running is
// found here by every reader that asks (one transfer for all of them);
// finished ones stay while the bytes held stay within the bound, the least
// recently used going first. A file larger than the bound is not kept, but
// its open readers still hold it.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "host/qvcam/mount/PictureFetch.h"
#include "platform/threads/ThreadSafety.h"

namespace qvcam::mount {

class PictureCache {
public:
    using Start = std::function<void(const std::shared_ptr<PictureFetch>&)>;

    explicit PictureCache(std::uint64_t boundBytes) : bound_(boundBytes) {}

    // The fetch of key, attached for the caller: the one running or kept, or
    // a new one handed to start when there is none or it broke.
    std::shared_ptr<PictureFetch> attach(const std::string& key, std::uint64_t expected,
                                         const Start& start);
    // Called when the fetch of key ended: kept and counted when complete,
    // dropped when it failed.
    void settled(const std::string& key, const std::shared_ptr<PictureFetch>& fetch);
    void forget(const std::string& key);
    // A finished file of key is kept.
    bool holds(const std::string& key) const;

    std::uint64_t heldBytes() const;
    std::uint64_t bound() const { return bound_; }

private:
    struct Entry {
        std::shared_ptr<PictureFetch> fetch;
        std::list<std::string>::iterator place;
        std::uint64_t counted = 0;
    };

    void evict() QV_REQUIRES(mutex_);

    const std::uint64_t bound_;
    mutable qvthreads::Mutex mutex_;
    std::list<std::string> recent_ QV_GUARDED_BY(mutex_);  // most recently used first
    std::map<std::string, Entry> entries_ QV_GUARDED_BY(mutex_);
    std::uint64_t held_ QV_GUARDED_BY(mutex_) = 0;
};

}  // namespace qvcam::mount
