/*
 * Shares one PictureFetch among all readers of a key and bounds the memory of finished ones.
 * attach finds or starts a fetch, and settled counts it once it has ended. Under one mutex,
 * entries_ and recent_ hold the same keys, and held_ is the sum of the entries' counted bytes.
 */
#include "host/qvcam/mount/PictureCache.h"

namespace qvcam::mount {

std::shared_ptr<PictureFetch> PictureCache::attach(const std::string& key, std::uint64_t expected,
                                                   const Start& start) {
    qvthreads::MutexLock lock(mutex_);
    auto found = entries_.find(key);
    if (found != entries_.end()) {
        Entry& entry = found->second;
        // Refused when the fetch failed or was cancelled; the entry is then replaced below.
        if (entry.fetch->attach()) {
            recent_.splice(recent_.begin(), recent_, entry.place);
            return entry.fetch;
        }
        held_ -= entry.counted;
        recent_.erase(entry.place);
        entries_.erase(found);
    }
    auto fetch = std::make_shared<PictureFetch>(expected);
    fetch->attach();
    recent_.push_front(key);
    entries_.emplace(key, Entry{fetch, recent_.begin(), 0});
    // Runs under the lock with the entry already in place, so a second reader finds this fetch
    // instead of starting another.
    start(fetch);
    return fetch;
}

void PictureCache::settled(const std::string& key, const std::shared_ptr<PictureFetch>& fetch) {
    qvthreads::MutexLock lock(mutex_);
    auto found = entries_.find(key);
    // The key may meanwhile belong to a newer fetch, which the end of an older one must not touch.
    if (found == entries_.end() || found->second.fetch != fetch) {
        return;
    }
    Entry& entry = found->second;
    if (!fetch->complete()) {
        recent_.erase(entry.place);
        entries_.erase(found);
        return;
    }
    if (fetch->bytes() > bound_) {
        // Kept by its readers alone: the others stay.
        recent_.erase(entry.place);
        entries_.erase(found);
        return;
    }
    entry.counted = fetch->bytes();
    held_ += entry.counted;
    evict();
}

void PictureCache::forget(const std::string& key) {
    qvthreads::MutexLock lock(mutex_);
    auto found = entries_.find(key);
    if (found != entries_.end()) {
        held_ -= found->second.counted;
        recent_.erase(found->second.place);
        entries_.erase(found);
    }
}

bool PictureCache::holds(const std::string& key) const {
    qvthreads::MutexLock lock(mutex_);
    const auto found = entries_.find(key);
    return found != entries_.end() && found->second.fetch->complete();
}

std::uint64_t PictureCache::heldBytes() const {
    qvthreads::MutexLock lock(mutex_);
    return held_;
}

void PictureCache::evict() {
    auto at = recent_.end();
    // Walks from the least recently used end. With a bound of 100 and 130 held, a running fetch is
    // passed over and a 40-byte file dropped, leaving 90.
    while (held_ > bound_ && at != recent_.begin()) {
        --at;
        auto found = entries_.find(*at);
        if (found->second.counted == 0) {
            continue;  // still running: not counted, not dropped
        }
        held_ -= found->second.counted;
        entries_.erase(found);
        at = recent_.erase(at);
    }
}

}  // namespace qvcam::mount
