// One transfer of one file's bytes, shared by every reader of that file: the
// camera thread appends what the driver hands over, readers wait for the
// range they ask for. Only bytes the camera sent are ever served; a transfer
// that fails, or ends short of or past the expected size, answers EIO.
// Readers attach while they are interested; when the last one leaves before
// the end, the transfer is cancelled (its sink refuses the next data).
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/threads/ThreadSafety.h"

namespace qvcam::mount {

class PictureFetch {
public:
    // expected: the size the listing announced, or kUnknownSize when the
    // bytes end wherever the transfer ends.
    static constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};
    explicit PictureFetch(std::uint64_t expected);

    // Camera side. append throws when the transfer was cancelled, when bytes
    // come out of order or past the expected size.
    void append(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size);
    // The whole file made elsewhere, taken without a copy (nothing appended before).
    void adopt(std::vector<std::uint8_t>&& bytes);
    // Replaces bytes already in (a header corrected after the data came).
    void overwrite(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size);
    void finish(bool transferred);

    // Reader side. attach fails once the transfer was cancelled or failed.
    bool attach();
    void detach();
    // Copies up to size bytes at offset into out once they are in: the count,
    // 0 past the end, -EIO when the transfer failed before them, -EINTR when
    // stop() said so while waiting.
    ssize_t read(std::uint64_t offset, std::size_t size, char* out,
                 const std::function<bool()>& stop);

    bool broken() const;    // failed or cancelled: a new transfer is needed
    bool complete() const;  // every byte in
    bool cancelled() const;
    std::uint64_t bytes() const;  // held in memory
    std::uint64_t size() const;   // received

private:
    enum class State { Running, Complete, Failed };

    mutable qvthreads::Mutex mutex_;
    std::condition_variable_any changed_;
    std::uint64_t expected_;
    std::vector<std::uint8_t> data_ QV_GUARDED_BY(mutex_);
    State state_ QV_GUARDED_BY(mutex_) = State::Running;
    bool cancelled_ QV_GUARDED_BY(mutex_) = false;
    int readers_ QV_GUARDED_BY(mutex_) = 0;
};

}  // namespace qvcam::mount
