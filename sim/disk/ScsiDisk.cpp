/*
 * Answers SCSI commands from a disk image file, with faults that can be switched on from outside.
 * execute takes the mutex for the whole command, deals with sense and inquiry requests first, then
 * with pending fault states, and then passes the command to its handler. The handlers take no lock
 * themselves and count on the one execute holds. A failure goes through fail, which stores the
 * sense data in last_ and returns a check condition; the host then fetches that data with REQUEST
 * SENSE, which clears it. A command that succeeds leaves earlier sense data in place.
 */
#include "sim/disk/ScsiDisk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/trace/Trace.h"
#include "platform/win98/scsi.h"

namespace sim {

namespace {

constexpr UCHAR kAscInvalidOpcode = 0x20;
constexpr UCHAR kAscLbaOutOfRange = 0x21;
constexpr UCHAR kAscInvalidField = 0x24;
constexpr UCHAR kAscNotReady = 0x04;
constexpr UCHAR kAscUnrecoveredRead = 0x11;
constexpr UCHAR kAscWriteError = 0x0C;
constexpr UCHAR kAscMediumChanged = 0x28;
constexpr UCHAR kAscWriteProtected = 0x27;
constexpr UCHAR kModeWriteProtect = 0x80;  // device-specific parameter: WP
constexpr ULONG kSenseLength = 18;

// The casts widen each byte before the shift; as a plain int, a top byte of 0x80 or more would
// reach the sign bit.
std::uint32_t be32(const UCHAR* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void putBe32(UCHAR* p, std::uint32_t v) {
    p[0] = UCHAR(v >> 24);
    p[1] = UCHAR(v >> 16);
    p[2] = UCHAR(v >> 8);
    p[3] = UCHAR(v);
}

// One call may move fewer bytes than asked, so the loop goes on from where it stopped. A result of
// 0, such as a read past the end of the file, fails too and cannot loop forever. The offset is
// passed each time, so the descriptor's own position plays no part.
bool fullIo(bool write, int fd, UCHAR* data, std::size_t length, off_t offset) {
    while (length > 0) {
        const ssize_t done =
            write ? pwrite(fd, data, length, offset) : pread(fd, data, length, offset);
        if (done <= 0) {
            return false;
        }
        data += done;
        length -= static_cast<std::size_t>(done);
        offset += done;
    }
    return true;
}

}  // namespace

ScsiDisk::ScsiDisk(const std::string& imagePath) {
    struct stat info {};
    // Without any write permission bit the image is write-protected, also
    // for a user whom permissions do not bind.
    writeProtected_ = stat(imagePath.c_str(), &info) == 0 && (info.st_mode & 0222) == 0;
    fd_ = open(imagePath.c_str(), (writeProtected_ ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    // Only a refusal to write leads to a second, read-only try; other errors, such as a missing
    // file, are reported below.
    if (fd_ < 0 && !writeProtected_ && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        writeProtected_ = true;
        fd_ = open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd_ < 0) {
        throw std::runtime_error("cannot open disk image " + imagePath + ": " +
                                 std::strerror(errno));
    }
    // Asks about the open descriptor, not the path, so the checks apply to the very file that will
    // be used. Each failure closes it by hand, since the destructor does not run after a throw.
    if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd_);
        throw std::runtime_error("disk image " + imagePath + " is not a regular file");
    }
    // The block count must fit 32 bits. An empty image is refused, as readCapacity reports blocks_
    // - 1, which would wrap.
    if (info.st_size % kBlockSize != 0 || info.st_size == 0 ||
        info.st_size / kBlockSize > 0xFFFFFFFFll) {
        close(fd_);
        throw std::runtime_error("disk image " + imagePath +
                                 " is not a whole number of 512-byte blocks");
    }
    blocks_ = static_cast<std::uint32_t>(info.st_size / kBlockSize);
}

ScsiDisk::~ScsiDisk() {
    close(fd_);
}

// The bad block stays bad for every read and write that covers it until another value, or nullopt,
// is set.
void ScsiDisk::setMediumErrorAt(std::optional<std::uint32_t> lba) {
    TRACE_SCOPE("ScsiDisk", "setMediumErrorAt");
    qvthreads::MutexLock lock(mutex_);
    mediumErrorLba_ = lba;
}

void ScsiDisk::setNotReady(bool notReady) {
    TRACE_SCOPE("ScsiDisk", "setNotReady");
    qvthreads::MutexLock lock(mutex_);
    notReady_ = notReady;
}

// Lasts for one report: the next command other than REQUEST SENSE or INQUIRY fails with it and
// clears it.
void ScsiDisk::raiseUnitAttention() {
    TRACE_SCOPE("ScsiDisk", "raiseUnitAttention");
    qvthreads::MutexLock lock(mutex_);
    unitAttention_ = true;
}

// The value is used as the whole of sense byte 2, and waits for the next read or write; other
// commands do not use it up.
void ScsiDisk::failNextWith(UCHAR senseByte2) {
    TRACE_SCOPE("ScsiDisk", "failNextWith");
    qvthreads::MutexLock lock(mutex_);
    failNext_ = senseByte2;
}

win98::ScsiOutcome ScsiDisk::fail(UCHAR byte2, UCHAR asc, UCHAR ascq, std::uint32_t info) {
    last_ = Sense{byte2, asc, ascq, info};
    return {SCSISTAT_CHECK_CONDITION, 0};
}

win98::ScsiOutcome ScsiDisk::good(ULONG transferred) {
    return {SCSISTAT_GOOD, transferred};
}

win98::ScsiOutcome ScsiDisk::execute(const UCHAR* cdb, UCHAR* data, ULONG length, bool toHost) {
    TRACE_SCOPE("ScsiDisk", "execute");
    qvthreads::MutexLock lock(mutex_);
    const UCHAR opcode = cdb[0];
    // Comes ahead of the fault states, so that the sense data of the last failure can be fetched
    // and is not replaced by a new failure. INQUIRY likewise works in any state.
    if (opcode == SCSIOP_REQUEST_SENSE) {
        return requestSense(cdb, data, length);
    }
    if (opcode == SCSIOP_INQUIRY) {
        return inquiry(cdb, data, length);
    }
    // With both states set, the first command reports the unit attention and the next one not
    // ready.
    if (unitAttention_) {
        unitAttention_ = false;
        return fail(SCSI_SENSE_UNIT_ATTENTION, kAscMediumChanged);
    }
    if (notReady_) {
        return fail(SCSI_SENSE_NOT_READY, kAscNotReady, 0x02);
    }
    switch (opcode) {
        case SCSIOP_TEST_UNIT_READY:
            return good(0);
        case SCSIOP_READ_CAPACITY:
            return readCapacity(data, length);
        case SCSIOP_MODE_SENSE:
            return modeSense(cdb, data, length);
        case SCSIOP_SYNCHRONIZE_CACHE:
            return synchronizeCache();
        case SCSIOP_READ6:
        case SCSIOP_READ:
        case SCSIOP_WRITE6:
        case SCSIOP_WRITE:
            // Taken before the transfer is checked, so even a request outside the disk uses up the
            // armed failure.
            if (failNext_) {
                const UCHAR byte2 = *failNext_;
                failNext_.reset();
                return fail(byte2, 0);
            }
            return readWrite(cdb, data, length, toHost);
        default:
            return fail(SCSI_SENSE_ILLEGAL_REQUEST, kAscInvalidOpcode);
    }
}

win98::ScsiOutcome ScsiDisk::readWrite(const UCHAR* cdb, UCHAR* data, ULONG length, bool toHost) {
    const bool write = cdb[0] == SCSIOP_WRITE6 || cdb[0] == SCSIOP_WRITE;
    std::uint32_t lba = 0;
    std::uint32_t count = 0;
    if (cdb[0] == SCSIOP_READ6 || cdb[0] == SCSIOP_WRITE6) {
        // The 6-byte form has a 21-bit address, and its count of 0 means 256 blocks: bytes 01 02
        // 03 00 after the opcode mean block 66051 and 256 blocks. In the 10-byte form below, a
        // count of 0 moves nothing.
        lba = (std::uint32_t(cdb[1] & 0x1F) << 16) | (std::uint32_t(cdb[2]) << 8) | cdb[3];
        count = cdb[4] == 0 ? 256 : cdb[4];
    } else {
        lba = be32(cdb + 2);
        count = (std::uint32_t(cdb[7]) << 8) | cdb[8];
    }
    // Added in 64 bits, since 0xFFFFFFFF plus 1 would wrap to 0 in 32 bits and pass.
    if (std::uint64_t(lba) + count > blocks_) {
        return fail(SCSI_SENSE_ILLEGAL_REQUEST, kAscLbaOutOfRange);
    }
    const std::uint64_t bytes = std::uint64_t(count) * kBlockSize;
    // The data must fit the buffer exactly as given, in the right direction.
    if (bytes != length || toHost == write || (bytes != 0 && data == nullptr)) {
        return fail(SCSI_SENSE_ILLEGAL_REQUEST, kAscInvalidField);
    }
    if (write && writeProtected_) {
        return fail(SCSI_SENSE_DATA_PROTECT, kAscWriteProtected);
    }
    std::uint32_t intact = count;  // blocks before the bad one move
    // The sum cannot wrap here, because the range check above holds it to blocks_. For 8 blocks
    // from 100 with block 103 bad, intact is 3: blocks 100 to 102 move, then the command fails
    // with 103 in the information field.
    if (mediumErrorLba_ && *mediumErrorLba_ >= lba && *mediumErrorLba_ < lba + count) {
        intact = *mediumErrorLba_ - lba;
    }
    if (!fullIo(write, fd_, data, std::size_t(intact) * kBlockSize, off_t(lba) * kBlockSize)) {
        return fail(SCSI_SENSE_HARDWARE_ERROR, 0x44);
    }
    if (intact != count) {
        return fail(SCSI_SENSE_MEDIUM_ERROR, write ? kAscWriteError : kAscUnrecoveredRead, 0,
                    *mediumErrorLba_);
    }
    return good(static_cast<ULONG>(bytes));
}

win98::ScsiOutcome ScsiDisk::synchronizeCache() {
    // Whatever the range asked for, the whole image goes to stable storage.
    if (fdatasync(fd_) != 0) {
        return fail(SCSI_SENSE_HARDWARE_ERROR, 0x44);
    }
    // Counts successful syncs only.
    ++syncs_;
    return good(0);
}

win98::ScsiOutcome ScsiDisk::inquiry(const UCHAR* cdb, UCHAR* data, ULONG length) {
    if ((cdb[1] & 0x01) != 0) {  // vital product data pages are not offered
        return fail(SCSI_SENSE_ILLEGAL_REQUEST, kAscInvalidField);
    }
    UCHAR answer[36] = {};
    answer[0] = 0x00;  // direct-access device
    answer[2] = 0x05;  // SPC-3
    answer[3] = 0x02;  // response data format
    // The additional length leaves out the first five bytes, so 36 bytes give 31.
    answer[4] = sizeof answer - 5;
    std::memcpy(answer + 8, "QVSIM   ", 8);
    std::memcpy(answer + 16, "Image Disk      ", 16);
    std::memcpy(answer + 32, "1.0 ", 4);
    // A short buffer or allocation length cuts the answer and is not an error.
    const ULONG moved = std::min<ULONG>({length, cdb[4], sizeof answer});
    std::memcpy(data, answer, moved);
    return good(moved);
}

win98::ScsiOutcome ScsiDisk::requestSense(const UCHAR* cdb, UCHAR* data, ULONG length) {
    UCHAR sense[kSenseLength] = {};
    sense[0] = 0x70;  // current error, fixed format
    sense[2] = last_.byte2;
    if (last_.information != 0) {
        sense[0] |= 0x80;  // information field valid
        putBe32(sense + 3, last_.information);
    }
    // Counts the bytes after this one, 10 of the 18.
    sense[7] = kSenseLength - 8;
    sense[12] = last_.asc;
    sense[13] = last_.ascq;
    const ULONG moved = std::min<ULONG>({length, cdb[4], kSenseLength});
    if (moved != 0 && data == nullptr) {
        return fail(SCSI_SENSE_ILLEGAL_REQUEST, kAscInvalidField);
    }
    std::memcpy(data, sense, moved);
    // Sense data is handed over once; a second request finds it empty.
    last_ = Sense{};
    return good(moved);
}

win98::ScsiOutcome ScsiDisk::modeSense(const UCHAR* cdb, UCHAR* data, ULONG length) {
    // The mask drops the two page control bits. Page codes 0x3F and 0 are accepted, but the answer
    // holds only the header and the optional block descriptor, with no pages.
    const UCHAR page = cdb[2] & 0x3F;
    if (page != 0x3F && page != 0x00) {
        return fail(SCSI_SENSE_ILLEGAL_REQUEST, kAscInvalidField);
    }
    // A set bit 3 asks for no block descriptor, which shortens the answer from 12 bytes to 4.
    const bool blockDescriptor = (cdb[1] & 0x08) == 0;
    std::vector<UCHAR> answer(4 + (blockDescriptor ? 8 : 0), 0);
    // The length byte does not count itself: 11 with the descriptor, 3 without.
    answer[0] = static_cast<UCHAR>(answer.size() - 1);
    answer[2] = writeProtected_ ? kModeWriteProtect : 0;
    if (blockDescriptor) {
        answer[3] = 8;
        // The descriptor has three bytes for the block count, so a larger disk shows the highest
        // value they hold.
        const std::uint32_t blocks = std::min<std::uint32_t>(blocks_, 0xFFFFFF);
        answer[5] = UCHAR(blocks >> 16);
        answer[6] = UCHAR(blocks >> 8);
        answer[7] = UCHAR(blocks);
        answer[10] = UCHAR(kBlockSize >> 8);
        answer[11] = UCHAR(kBlockSize);
    }
    const ULONG moved = std::min<ULONG>({length, cdb[4], ULONG(answer.size())});
    std::memcpy(data, answer.data(), moved);
    return good(moved);
}

win98::ScsiOutcome ScsiDisk::readCapacity(UCHAR* data, ULONG length) {
    if (length < 8) {
        return fail(SCSI_SENSE_ILLEGAL_REQUEST, kAscInvalidField);
    }
    // The answer is the last block's address, not the count: 2048 blocks give 2047.
    putBe32(data, blocks_ - 1);
    putBe32(data + 4, kBlockSize);
    return good(8);
}

// Replaces an existing file at the path. With blocks 0 it leaves an empty file, which the
// constructor refuses.
void ScsiDisk::makeSampleImage(const std::string& path, std::uint32_t blocks) {
    TRACE_SCOPE("ScsiDisk", "makeSampleImage");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    }
    std::vector<UCHAR> block(kBlockSize);
    bool ok = true;
    for (std::uint32_t lba = 0; lba < blocks && ok; ++lba) {
        for (std::uint32_t i = 0; i < kBlockSize; ++i) {
            // The pattern alone repeats every 256 blocks, as only its low byte is kept. The
            // block's own number, written over the first four bytes below, makes each block
            // different: block 258 begins 00 00 01 02.
            block[i] = static_cast<UCHAR>((lba * 7 + i * 13) ^ (i >> 3));
        }
        putBe32(block.data(), lba);
        ok = fullIo(true, fd, block.data(), block.size(), off_t(lba) * kBlockSize);
    }
    // Closed before the check, so the descriptor is released on failure as well.
    close(fd);
    if (!ok) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace sim
