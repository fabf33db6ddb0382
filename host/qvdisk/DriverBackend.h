// The SCSI side of `qvdisk serve`: an NBD export whose every read, write and
// flush goes to QVDSKPD as SRB requests through the I/O Supervisor stand-in.
// A request is cut into SRBs of at most 64 KiB on flat buffers; up to
// kDepth of them are in flight at once and the driver's held-back queue
// orders them. A flush (and a write with FUA, after its data) is a
// SYNCHRONIZE CACHE, which the storage stand-in answers once the image is
// synced. Driver outcomes become NBD errors: write-protected EPERM, an
// invalid command EINVAL, anything else (a medium error, no completion) EIO.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

#include "host/qvdisk/DiskHost.h"
#include "host/qvdisk/nbd/BlockBackend.h"
#include "platform/threads/ThreadSafety.h"

namespace qvdisk {

class DriverBackend : public nbd::BlockBackend {
public:
    static constexpr std::size_t kRequests = 16;  // SRB requests shared by every client
    static constexpr std::size_t kDepth = 4;      // in flight for one NBD request

    // host: brought up already; it must outlive the backend.
    explicit DriverBackend(DiskHost& host);
    ~DriverBackend() override;
    DriverBackend(const DriverBackend&) = delete;
    DriverBackend& operator=(const DriverBackend&) = delete;

    // The export as the disk describes itself: READ CAPACITY for the size and
    // block size, MODE SENSE for write protection. Throws std::runtime_error
    // when the disk does not answer.
    nbd::Export describe(const std::string& name, bool readOnly);

    // Workers get stacks below 4 GiB, as every context of the disk world has:
    // waiting for the driver, they may run its queued steps themselves.
    std::unique_ptr<nbd::Worker> startWorker(std::function<void()> body) override;

    std::uint32_t read(std::uint64_t offset, std::span<std::uint8_t> out) override;
    std::uint32_t write(std::uint64_t offset, std::span<const std::uint8_t> in, bool fua) override;
    std::uint32_t flush() override;

    static std::uint32_t errorOf(const Outcome& outcome);

private:
    class Lease;
    ScsiRequest* acquire(bool wait);
    void release(ScsiRequest* request);
    // A request that never completed stays with the driver: kept aside, never reused.
    void retire(ScsiRequest* request);
    std::uint32_t transfer(bool write, std::uint64_t offset, std::uint8_t* data,
                           std::size_t length);
    void forgetCommands(std::size_t sent);
    Outcome runOne(std::span<const UCHAR> cdb, Direction direction, std::uint32_t bytes,
                   std::vector<UCHAR>* answer);

    DiskHost& host_;
    std::uint32_t blockSize_ = kSectorSize;
    qvthreads::Mutex mutex_;
    std::condition_variable_any freed_;
    std::vector<std::unique_ptr<ScsiRequest>> owned_ QV_GUARDED_BY(mutex_);
    std::vector<ScsiRequest*> free_ QV_GUARDED_BY(mutex_);
    static constexpr std::size_t kForgetEvery = 4096;
    std::atomic<std::size_t> sent_{0};
    // Transfers in the driver at once, each with its depth: every thread
    // waiting there contends for the disk world's board, so with many
    // clients a few deep transfers go faster than many shallow ones.
    static constexpr std::ptrdiff_t kTransfers = 2;
    std::counting_semaphore<kTransfers> transfers_{kTransfers};
};

}  // namespace qvdisk
