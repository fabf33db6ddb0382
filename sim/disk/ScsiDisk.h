// A SCSI direct-access disk on an image file: INQUIRY, TEST UNIT READY,
// READ CAPACITY(10), READ and WRITE (6 and 10), REQUEST SENSE (fixed-format
// sense data of the last failure), MODE SENSE(6) and SYNCHRONIZE CACHE(10)
// (the image is synced), with faults on request.
// An image that is not writable is a write-protected disk: it is opened for
// reading only and every write is refused with DATA PROTECT.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/threads/ThreadSafety.h"
#include "platform/win98/ScsiTarget.h"

namespace sim {

class ScsiDisk : public win98::ScsiTarget {
public:
    static constexpr std::uint32_t kBlockSize = 512;

    // Opens an existing regular file whose size is a whole number of blocks:
    // for reading and writing, or for reading only when it has no write
    // permission bit or this process may not write it. Throws
    // std::runtime_error otherwise.
    explicit ScsiDisk(const std::string& imagePath);
    ~ScsiDisk() override;
    ScsiDisk(const ScsiDisk&) = delete;
    ScsiDisk& operator=(const ScsiDisk&) = delete;

    win98::ScsiOutcome execute(const UCHAR* cdb, UCHAR* data, ULONG length, bool toHost) override;

    std::uint32_t blockCount() const { return blocks_; }
    bool writeProtected() const { return writeProtected_; }
    // SYNCHRONIZE CACHE commands that synced the image.
    std::uint64_t syncs() const { return syncs_; }

    // Fault switches.
    void setMediumErrorAt(std::optional<std::uint32_t> lba);
    void setNotReady(bool notReady);
    void raiseUnitAttention();  // the next command (but INQUIRY, REQUEST SENSE) reports it once
    // The next data command fails with this whole sense byte 2 (sense key and flags).
    void failNextWith(UCHAR senseByte2);

    // Writes a sample image: blocks of a recognisable pattern (block number
    // and a byte sequence). Throws std::runtime_error on failure.
    static void makeSampleImage(const std::string& path, std::uint32_t blocks);

private:
    struct Sense {
        UCHAR byte2 = 0;  // sense key and flags
        UCHAR asc = 0;
        UCHAR ascq = 0;
        std::uint32_t information = 0;
    };
    win98::ScsiOutcome fail(UCHAR byte2, UCHAR asc, UCHAR ascq = 0, std::uint32_t info = 0)
        QV_REQUIRES(mutex_);
    win98::ScsiOutcome good(ULONG transferred) QV_REQUIRES(mutex_);
    win98::ScsiOutcome readWrite(const UCHAR* cdb, UCHAR* data, ULONG length, bool toHost)
        QV_REQUIRES(mutex_);
    win98::ScsiOutcome inquiry(const UCHAR* cdb, UCHAR* data, ULONG length) QV_REQUIRES(mutex_);
    win98::ScsiOutcome requestSense(const UCHAR* cdb, UCHAR* data, ULONG length)
        QV_REQUIRES(mutex_);
    win98::ScsiOutcome modeSense(const UCHAR* cdb, UCHAR* data, ULONG length) QV_REQUIRES(mutex_);
    win98::ScsiOutcome readCapacity(UCHAR* data, ULONG length) QV_REQUIRES(mutex_);
    win98::ScsiOutcome synchronizeCache() QV_REQUIRES(mutex_);

    int fd_ = -1;
    std::uint32_t blocks_ = 0;
    bool writeProtected_ = false;
    qvthreads::Mutex mutex_;
    Sense last_ QV_GUARDED_BY(mutex_);
    std::optional<std::uint32_t> mediumErrorLba_ QV_GUARDED_BY(mutex_);
    bool notReady_ QV_GUARDED_BY(mutex_) = false;
    bool unitAttention_ QV_GUARDED_BY(mutex_) = false;
    std::optional<UCHAR> failNext_ QV_GUARDED_BY(mutex_);
    std::atomic<std::uint64_t> syncs_{0};
};

}  // namespace sim
