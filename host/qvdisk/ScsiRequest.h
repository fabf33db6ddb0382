// One SCSI request as an upper layer of the I/O Supervisor builds it: an IOP
// with its SRB, sense buffer and data, held in memory below 4 GiB and reused
// from request to request. Data moves through a flat buffer or through a
// scatter/gather list of up to 17 pieces; the pieces lie in memory in the
// reverse of list order, with guard bytes between them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/threads/ThreadSafety.h"
#include "platform/win98/IoSupervisor.h"
#include "platform/win98/LowHeap.h"
#include "platform/win98/ios.h"
#include "platform/win98/scsi.h"

namespace qvdisk {

inline constexpr std::uint32_t kSectorSize = 512;
inline constexpr std::uint32_t kMaxTransfer = 0x10000;
inline constexpr std::size_t kMaxPieces = 17;
inline constexpr std::size_t kSenseBytes = 18;

enum class Direction { None, In, Out };

class ScsiRequest {
public:
    ScsiRequest(win98::IoSupervisor& ios, win98::LowHeap& heap);
    ~ScsiRequest();
    ScsiRequest(const ScsiRequest&) = delete;
    ScsiRequest& operator=(const ScsiRequest&) = delete;

    // A command moving bytes through a flat buffer.
    void prepare(std::span<const UCHAR> cdb, Direction direction, std::uint32_t bytes);
    // A command moving bytes through pieces of the given sizes in sectors
    // (the list's own unit); bytes is the SRB's transfer length.
    void prepareScatterGather(std::span<const UCHAR> cdb, Direction direction,
                              const std::vector<std::uint32_t>& pieceSectors);

    // Data of the last prepared layout, in transfer order.
    void putData(std::span<const UCHAR> bytes);
    void takeData(std::span<UCHAR> bytes) const;
    // True when no byte between or around the pieces changed.
    bool guardsIntact() const;

    IOP* iop() const { return iop_; }
    SCSI_REQUEST_BLOCK* srb() const;
    UCHAR* sense() const;
    BlockDev_Scatter_Gather* list() const;
    UCHAR* flatBuffer() const { return flat_; }

    int completions() const;
    // Waits until the request has completed (at least) count times; a thread
    // on a stack below 4 GiB runs the system's queued steps meanwhile.
    bool waitCompleted(int count, std::chrono::milliseconds timeout) const;
    void resetCompletions();

private:
    struct Control;
    static void onComplete(IOP* iop);
    void reset();

    win98::IoSupervisor& ios_;
    win98::LowHeap& heap_;
    IOP* iop_ = nullptr;
    Control* control_ = nullptr;
    UCHAR* flat_ = nullptr;
    UCHAR* pieces_ = nullptr;
    std::vector<std::uint32_t> pieceSectors_;  // of the prepared request; empty: flat
    std::vector<std::uint32_t> layout_;        // the pieces the guards were laid out for
    mutable qvthreads::Mutex mutex_;
    mutable std::condition_variable_any completed_;
    int completions_ QV_GUARDED_BY(mutex_) = 0;
};

}  // namespace qvdisk
