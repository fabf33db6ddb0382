// The request path: an SRB request goes from the request context through a
// VMM global event and a kernel work item to the storage driver, and back the
// same way; one request at a time, later ones held back in arrival order.
#include "diskport/RequestRoutine.h"

#include <algorithm>
#include <cstring>

#include "diskport/KernelStubs.h"
#include "diskport/PortState.h"
#include "diskport/RequestStatus.h"
#include "diskport/Sections.h"
#include "diskport/StorageLink.h"
#include "platform/trace/Trace.h"
#include "platform/win98/LinearAddress.h"
#include "platform/win98/ntkern.h"
#include "platform/win98/scsi.h"
#include "platform/win98/vmm.h"

using win98::fromLinear;
using win98::toLinear;

namespace qvdskpd {

namespace {

constexpr ULONG kSectorSize = 512;
constexpr ULONG kPageSize = 4096;
constexpr ULONG kMaxTransfer = 0x10000;  // DCB_max_xfer_len

// Tells complete() how to read a nonzero code: FromDevice means an NTSTATUS, to be judged with the
// sense buffer, AtOnce an SRB status byte chosen by this driver.
enum class Answer { FromDevice, AtOnce };

QV_LOCKED_CODE SCSI_REQUEST_BLOCK* srbOf(IOP* iop) {
    return fromLinear<SCSI_REQUEST_BLOCK>(iop->IOP_srb);
}

// Transfer counts, in the IOR and in the list's pieces, are bytes for IORF_CHAR_COMMAND and
// sectors otherwise: a count of 8 means 8 bytes or 4096.
QV_LOCKED_CODE ULONG unitOf(const IOR& ior) {
    return (ior.IOR_flags & IORF_CHAR_COMMAND) != 0 ? 1 : kSectorSize;
}

// The callback pointer stands one past the entry to call. It is stepped back and stored before the
// call, so a callback that completes the IOP further finds the entry below its own.
QV_LOCKED_CODE void completeIop(IOP* iop) {
    auto* entry = fromLinear<IOP_callback_entry>(iop->IOP_callback_ptr) - 1;
    iop->IOP_callback_ptr = toLinear(entry);
    fromLinear<IopRoutine>(entry->IOP_CB_address)(iop);
}

// Moves the IOP to the next call-down entry before calling it, since the routine called works out
// its own successor from IOP_calldown_ptr.
QV_LOCKED_CODE void passDown(IOP* iop) {
    const ULONG next = fromLinear<DCB_cd_entry>(iop->IOP_calldown_ptr)->DCB_cd_next;
    iop->IOP_calldown_ptr = next;
    fromLinear<IopRoutine>(fromLinear<DCB_cd_entry>(next)->DCB_cd_io_address)(iop);
}

// The sense key sits in byte 2, so a buffer shorter than three bytes is of no use.
QV_LOCKED_CODE bool senseByteAvailable(const SCSI_REQUEST_BLOCK* srb) {
    return srb->SenseInfoBuffer != 0 && srb->SenseInfoBufferLength >= 3;
}

// The bytes a scatter/gather request moves, when its list describes exactly
// that many; false for a list that would overrun the bounce buffer, falls
// short of the transfer or is not ended within it.
QV_LOCKED_CODE bool scatterGatherBytes(const IOR& ior, ULONG& bytes) {
    // The sums are 64 bits wide: 0x800000 sectors make 0x100000000 bytes, which would wrap to 0 in
    // a ULONG and pass the size check.
    const std::uint64_t unit = unitOf(ior);
    const std::uint64_t total = ior.IOR_xfer_count * unit;
    if (total > kMaxTransfer || ior.IOR_buffer_ptr == 0) {
        return false;
    }
    std::uint64_t covered = 0;
    // A piece with count 0 ends the list. Every other piece adds at least one unit, so a list
    // without an end is left as soon as it exceeds the total. For 8 sectors, pieces of 5 and 3
    // give 2560 and then 4096, which matches.
    for (const auto* piece = fromLinear<const BlockDev_Scatter_Gather>(ior.IOR_buffer_ptr);
         piece->BD_SG_Count != 0; ++piece) {
        covered += piece->BD_SG_Count * unit;
        if (covered > total || piece->BD_SG_Buffer_Ptr == 0) {
            return false;
        }
    }
    if (covered != total) {
        return false;
    }
    bytes = static_cast<ULONG>(total);
    return true;
}

// Copies between the bounce buffer and the list's pieces, in list order.
QV_LOCKED_CODE void gather(const IOR& ior, ULONG bounce, ULONG bytes) {
    auto* to = fromLinear<UCHAR>(bounce);
    ULONG done = 0;
    for (const auto* piece = fromLinear<const BlockDev_Scatter_Gather>(ior.IOR_buffer_ptr);
         piece->BD_SG_Count != 0 && done < bytes; ++piece) {
        // The last piece is clipped to what is left, so the copy never passes the given byte
        // count.
        const ULONG length = std::min(piece->BD_SG_Count * unitOf(ior), bytes - done);
        std::memcpy(to + done, fromLinear<const UCHAR>(piece->BD_SG_Buffer_Ptr), length);
        done += length;
    }
}

QV_LOCKED_CODE void scatter(const IOR& ior, ULONG bounce, ULONG bytes) {
    const auto* from = fromLinear<const UCHAR>(bounce);
    ULONG done = 0;
    for (const auto* piece = fromLinear<const BlockDev_Scatter_Gather>(ior.IOR_buffer_ptr);
         piece->BD_SG_Count != 0 && done < bytes; ++piece) {
        const ULONG length = std::min(piece->BD_SG_Count * unitOf(ior), bytes - done);
        std::memcpy(fromLinear<UCHAR>(piece->BD_SG_Buffer_Ptr), from + done, length);
        done += length;
    }
}

// Second hop of defer(): runs as the global event's callback and passes the work item on to a
// kernel worker thread.
QV_LOCKED_CODE void queueWorkItemEvent(ULONG item) {
    _NtKernQueueWorkItem(fromLinear<WORK_QUEUE_ITEM>(item), DelayedWorkQueue);
}

// Hands the request record to step in a kernel worker thread, by way of a
// VMM global event.
QV_LOCKED_CODE void defer(WORKER_THREAD_ROUTINE* step) {
    auto* item = fromLinear<WORK_QUEUE_ITEM>(g_port.workItem);
    // All steps share one work item and one record, so only one step may be waiting at a time. The
    // request path keeps to this because each step or IRP completion leads to one next step at
    // most.
    item->WorkerRoutine = toLinear(step);
    item->Parameter = toLinear(&g_port.record);
    item->List.Flink = 0;
    Schedule_Global_Event(&queueWorkItemEvent, g_port.workItem);
}

bool startRequest(IOP* iop);

// The request's own time starts now: a fresh time-out mark and a full timer,
// whatever it spent waiting behind others.
QV_LOCKED_CODE void makeCurrent(IOP* iop) {
    iopTimer(iop).store(iop->IOP_timer_orig);
    g_port.timeoutExtended = 0;
    g_port.currentRequest = toLinear(iop);
}

// The request in flight has left the driver: start the next one held back.
QV_LOCKED_CODE void startNextHeld() {
    for (IOP* next = g_port.held.next(&makeCurrent); next != nullptr;
         next = g_port.held.next(&makeCurrent)) {
        if (startRequest(next)) {
            return;
        }
    }
}

QV_LOCKED_CODE void completionEvent(ULONG iopAddress) {
    auto* iop = fromLinear<IOP>(iopAddress);
    // Read before the callback: the IOP belongs to its owner once completed.
    auto* dcb = fromLinear<DCB>(iop->IOP_physical_dcb);
    completeIop(iop);
    // Busy is cleared before the next request starts, because startRequest sets it again; the
    // other order would wipe the flag of a new request on the same DCB.
    dcb->DCB_device_flags &= ~DCB_DEV_BUSY;
    startNextHeld();
}

// Ends a request, whether the device or the driver itself answered: sets its status, releases the
// bounce buffer and leaves the owner's callback to completionEvent. A code of 0 leaves IOR_status
// at the IORS_SUCCESS that requestRoutine stored.
QV_LOCKED_CODE void complete(IOP* iop, NTSTATUS code, Answer answer) {
    TRACE_SCOPE("QVDSKPD", "complete");
    SCSI_REQUEST_BLOCK* srb = srbOf(iop);
    if (code == 0) {
        srb->ScsiStatus = SCSISTAT_GOOD;
        srb->SrbStatus = SRB_STATUS_SUCCESS;
    } else {
        MappedStatus mapped{};
        if (answer == Answer::AtOnce) {
            mapped = statusOfImmediateAnswer(static_cast<UCHAR>(code));
        } else if (senseByteAvailable(srb)) {
            mapped = statusFromSense(fromLinear<const UCHAR>(srb->SenseInfoBuffer)[2], code);
        } else {
            mapped = statusWithoutSense();
        }
        iop->IOP_ior.IOR_status = mapped.iorStatus;
        // A mapped value of 0 keeps the SRB status already there, such as SRB_STATUS_INVALID_LUN
        // from answerAtOnce.
        if (mapped.srbStatus != 0) {
            srb->SrbStatus = mapped.srbStatus;
        }
    }
    TRACE("code %#x IOR_status %#x SrbStatus %#x", static_cast<unsigned>(code),
          iop->IOP_ior.IOR_status, srb->SrbStatus);
    // The data has been copied out by now: commandCompletion does so before it defers the step
    // that leads here.
    if (g_port.bounceBuffer != 0) {
        _PageFree(g_port.bounceBuffer, 0);
        g_port.bounceBuffer = 0;
    }
    // startRequest put the bounce buffer or the IOR's buffer in this field; the owner gets its own
    // pointer back.
    srb->DataBuffer = g_port.savedDataBuffer;
    // Cleared before the completion event is scheduled: once it runs, the
    // next request may already be current.
    g_port.currentRequest = 0;
    Schedule_Global_Event(&completionEvent, toLinear(iop));
}

// Completes with the status of the original command, also after a sense fetch, whose own result is
// kept apart in senseStatus.
QV_LOCKED_CODE void finishStep(ULONG recordAddress) {
    auto* record = fromLinear<RequestRecord>(recordAddress);
    complete(fromLinear<IOP>(record->iop), record->dataStatus, Answer::FromDevice);
}

QV_LOCKED_CODE void senseFinishingStep(ULONG recordAddress) {
    auto* record = fromLinear<RequestRecord>(recordAddress);
    if (record->senseStatus == STATUS_SUCCESS) {
        // fetchSenseStep left SrbStatus at SRB_STATUS_SUCCESS (0x01), so the flag's bit is clear
        // and adding 0x80 gives 0x81. That holds only because the addition is made once per
        // request.
        fromLinear<SCSI_REQUEST_BLOCK>(record->srb)->SrbStatus += SRB_STATUS_AUTOSENSE_VALID;
    }
    finishStep(recordAddress);
}

// Completion routines may run at raised IRQL, so this one only notes the status and defers the
// rest. STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager from going on with the IRP, which
// the driver keeps for reuse.
QV_LOCKED_CODE NTSTATUS senseCompletion(DEVICE_OBJECT*, IRP* irp, ULONG recordAddress) {
    fromLinear<RequestRecord>(recordAddress)->senseStatus = irp->IoStatus.Status;
    defer(&senseFinishingStep);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Runs after a failed command and asks the device why, on IRP B. The shared command block is
// overwritten here, so the original command can no longer be read from it.
QV_LOCKED_CODE void fetchSenseStep(ULONG recordAddress) {
    TRACE_SCOPE("QVDSKPD", "fetchSense");
    auto* record = fromLinear<RequestRecord>(recordAddress);
    auto* srb = fromLinear<SCSI_REQUEST_BLOCK>(record->srb);
    srb->ScsiStatus = SCSISTAT_CHECK_CONDITION;
    srb->SrbStatus = SRB_STATUS_SUCCESS;
    STORAGE_COMMAND_BLOCK& block = g_port.commandBlock;
    std::memset(&block, 0, sizeof block);
    block.Cdb[0] = SCSIOP_REQUEST_SENSE;
    // REQUEST SENSE carries its allocation length in CDB byte 4; using the buffer's own length,
    // say 18, keeps the device from returning more than fits.
    block.Cdb[4] = srb->SenseInfoBufferLength;
    block.CdbLength = STORAGE_CDB_LENGTH;
    block.TransferLength = srb->SenseInfoBufferLength;
    block.Direction = STORAGE_DIRECTION_IN;
    block.DataBuffer = srb->SenseInfoBuffer;
    auto* irp = fromLinear<IRP>(g_port.irpB);
    setUpStorageCommand(irp, &block, srb->SenseInfoBufferLength, &senseCompletion, recordAddress);
    IofCallDriver(fromLinear<DEVICE_OBJECT>(g_port.deviceObject), irp);
}

QV_LOCKED_CODE NTSTATUS commandCompletion(DEVICE_OBJECT*, IRP* irp, ULONG recordAddress) {
    auto* record = fromLinear<RequestRecord>(recordAddress);
    auto* iop = fromLinear<IOP>(record->iop);
    auto* srb = fromLinear<SCSI_REQUEST_BLOCK>(record->srb);
    const IOR& ior = iop->IOP_ior;
    // Data read through the bounce buffer goes back to the pieces here, while the buffer still
    // exists. The copy does not depend on the command's status; the buffer was allocated zeroed,
    // so bytes the device did not write arrive as zeros. The product cannot overflow, as
    // scatterGatherBytes has limited it to 0x10000.
    if ((ior.IOR_flags & IORF_SCATTER_GATHER) != 0 && (srb->SrbFlags & SRB_FLAGS_DATA_OUT) == 0) {
        scatter(ior, g_port.bounceBuffer, ior.IOR_xfer_count * unitOf(ior));
    }
    record->dataStatus = irp->IoStatus.Status;
    // Without room for a sense key there is nothing REQUEST SENSE could tell.
    if (record->dataStatus < 0 && senseByteAvailable(srb)) {
        defer(&fetchSenseStep);
    } else {
        defer(&finishStep);
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

QV_LOCKED_CODE void sendCommandStep(ULONG recordAddress) {
    TRACE_SCOPE("QVDSKPD", "sendCommand");
    auto* record = fromLinear<RequestRecord>(recordAddress);
    auto* irp = fromLinear<IRP>(g_port.irpA);
    irp->RequestorMode = KernelMode;
    irp->UserBuffer = record->dataBuffer;
    irp->AssociatedIrp.SystemBuffer = record->commandBlock;
    setUpStorageCommand(irp, fromLinear<STORAGE_COMMAND_BLOCK>(record->commandBlock),
                        record->transferLength, &commandCompletion, recordAddress);
    // The completion routine may run before this call returns, so nothing after it may touch the
    // record or the IRP.
    IofCallDriver(fromLinear<DEVICE_OBJECT>(g_port.deviceObject), irp);
}

// SRB_STATUS_SUCCESS is 1 but complete() takes 0 for success, hence the translation. The request
// still finishes through completionEvent, so the driver stays occupied until that has run.
QV_LOCKED_CODE void answerAtOnce(IOP* iop, UCHAR srbStatus) {
    srbOf(iop)->SrbStatus = srbStatus;
    complete(iop, srbStatus == SRB_STATUS_SUCCESS ? 0 : srbStatus, Answer::AtOnce);
}

// Checks the address and length, then fills the command block and the record and defers the send.
// Accepted are targets 0 to deviceCount - 1, with LUN 0 on path 0; with two devices, target 2 is
// refused.
QV_LOCKED_CODE void executeScsi(IOP* iop, SCSI_REQUEST_BLOCK* srb, ULONG bounceBytes) {
    const IOR& ior = iop->IOP_ior;
    if (!linkReady()) {
        answerAtOnce(iop, SRB_STATUS_INVALID_TARGET_ID);
        return;
    }
    if (srb->TargetId >= g_port.deviceCount) {
        answerAtOnce(iop, SRB_STATUS_INVALID_TARGET_ID);
        return;
    }
    if (srb->Lun != 0) {
        answerAtOnce(iop, SRB_STATUS_INVALID_LUN);
        return;
    }
    if (srb->PathId != 0) {
        answerAtOnce(iop, SRB_STATUS_INVALID_PATH_ID);
        return;
    }
    ULONG transferLength = srb->DataTransferLength;
    // With Cdb[4] at 255 and a 36-byte buffer the transfer is 36 bytes; with Cdb[4] at 5 it is 5.
    if (srb->Cdb[0] == SCSIOP_INQUIRY) {
        // The allocation length, but never more than the buffer holds.
        transferLength = std::min<ULONG>(srb->Cdb[4], srb->DataTransferLength);
    }
    // The SRB's length is independent of the IOR's count from which the bounce buffer was sized,
    // so a longer transfer must be refused or it would run past the list's data.
    if ((ior.IOR_flags & IORF_SCATTER_GATHER) != 0 && transferLength > bounceBytes) {
        answerAtOnce(iop, SRB_STATUS_INVALID_REQUEST);
        return;
    }
    STORAGE_COMMAND_BLOCK& block = g_port.commandBlock;
    std::memset(block.Cdb, 0, sizeof block.Cdb);
    // A short CDB is padded by the zeros above and a long one is cut, since the block always
    // states STORAGE_CDB_LENGTH.
    std::memcpy(block.Cdb, srb->Cdb, std::min<ULONG>(srb->CdbLength, STORAGE_CDB_LENGTH));
    block.CdbLength = STORAGE_CDB_LENGTH;
    block.TransferLength = transferLength;
    // Direction 0 covers both writes and commands without data.
    block.Direction = (srb->SrbFlags & SRB_FLAGS_DATA_IN) != 0 ? STORAGE_DIRECTION_IN : 0;
    block.DataBuffer = srb->DataBuffer;
    block.Reserved = 0;

    // The record lives in g_port and not on the stack because the deferred steps read it after
    // this function has returned.
    RequestRecord& record = g_port.record;
    record.controlCode = IOCTL_STORAGE_SCSI_COMMAND;
    record.commandBlock = toLinear(&block);
    record.commandBlockLength = sizeof block;
    record.dataBuffer = srb->DataBuffer;
    record.transferLength = transferLength;
    record.iop = toLinear(iop);
    record.srb = toLinear(srb);
    record.workItem = g_port.workItem;
    defer(&sendCommandStep);
}

// Starts the current request; false when it was completed on the spot and
// the driver is free for the next.
QV_LOCKED_CODE bool startRequest(IOP* iop) {
    TRACE_SCOPE("QVDSKPD", "startSrb");
    auto* dcb = fromLinear<DCB>(iop->IOP_physical_dcb);
    dcb->DCB_device_flags |= DCB_DEV_BUSY;

    IOR& ior = iop->IOP_ior;
    SCSI_REQUEST_BLOCK* srb = srbOf(iop);
    // Saved and cleared before any answer can be given: complete() restores the one and frees the
    // other, and must not see values of the previous request.
    g_port.savedDataBuffer = srb->DataBuffer;
    g_port.bounceBuffer = 0;
    ULONG bounceBytes = 0;
    if ((ior.IOR_flags & IORF_SCATTER_GATHER) != 0) {
        if (!scatterGatherBytes(ior, bounceBytes)) {
            answerAtOnce(iop, SRB_STATUS_INVALID_REQUEST);
            // True although the request was refused: its completion event is pending and will
            // start the next one.
            return true;
        }
        // The added page covers the remainder and keeps the count above zero: 0 or 512 bytes take
        // 1 page, 4096 take 2 and 0x10000 take 17.
        const ULONG bounce = _PageAllocate(bounceBytes / kPageSize + 1, PG_SYS, 0, 0, 0, 0, nullptr,
                                           PAGELOCKED | PAGEZEROINIT);
        // Without memory the IOP is completed directly, with no event to follow, so the caller has
        // to start the next request. The DCB address was read earlier because the IOP must not be
        // touched after its callback.
        if (bounce == 0) {
            ior.IOR_status = IORS_MEMORY_ERROR;
            g_port.currentRequest = 0;
            completeIop(iop);
            dcb->DCB_device_flags &= ~DCB_DEV_BUSY;
            return false;
        }
        g_port.bounceBuffer = bounce;
        srb->DataBuffer = bounce;
        if ((srb->SrbFlags & SRB_FLAGS_DATA_OUT) != 0) {
            gather(ior, bounce, bounceBytes);
        }
    } else {
        srb->DataBuffer = ior.IOR_buffer_ptr;
    }

    srb->SrbStatus = SRB_STATUS_PENDING;
    // Only EXECUTE_SCSI reaches the storage driver. An abort is always reported as failed and a
    // bus reset as done, without any command being sent.
    switch (srb->Function) {
        case SRB_FUNCTION_EXECUTE_SCSI:
            executeScsi(iop, srb, bounceBytes);
            break;
        case SRB_FUNCTION_ABORT_COMMAND:
            answerAtOnce(iop, SRB_STATUS_ABORT_FAILED);
            break;
        case SRB_FUNCTION_RESET_BUS:
            answerAtOnce(iop, SRB_STATUS_SUCCESS);
            break;
        default:
            answerAtOnce(iop, SRB_STATUS_INVALID_REQUEST);
            break;
    }
    return true;
}

}  // namespace

// Requests without an SRB that the port driver completes itself. Global
// data, so locked like the rest of it.
QV_LOCKED_DATA USHORT g_funcAnsweredAtOnce[2] = {34, 35};

QV_LOCKED_CODE void requestRoutine(IOP* iop) {
    TRACE_SCOPE("QVDSKPD", "request");
    IOR& ior = iop->IOP_ior;
    ior.IOR_status = IORS_SUCCESS;
    if ((ior.IOR_flags & IORF_SRB_VALID) == 0) {
        if (ior.IOR_func == g_funcAnsweredAtOnce[0] || ior.IOR_func == g_funcAnsweredAtOnce[1]) {
            completeIop(iop);
        } else {
            passDown(iop);
        }
        return;
    }
    // A request that is not admitted is now queued; startNextHeld picks it up when those before it
    // are finished.
    if (g_port.held.admit(iop)) {
        makeCurrent(iop);
        // False means the request is already completed while the queue still counts it as in
        // flight. Without this call the driver would never be marked free and later requests would
        // be held for good.
        if (!startRequest(iop)) {
            startNextHeld();
        }
    }
}

// Returns true when the caller may start the request now, otherwise appends it to the list. The
// list is linked through the IOPs' own IOR_private_port, so holding a request back needs no
// memory.
QV_LOCKED_CODE bool HoldBackQueue::admit(IOP* iop) {
    TRACE_SCOPE("HoldBackQueue", "admit");
    qvthreads::MutexLock lock(mutex_);
    if (!inFlight_) {
        inFlight_ = true;
        return true;
    }
    // The new tail must end the list, as next() and holds() walk until a zero link.
    iop->IOP_ior.IOR_private_port = 0;
    if (tail_ != 0) {
        fromLinear<IOP>(tail_)->IOP_ior.IOR_private_port = toLinear(iop);
    } else {
        head_ = toLinear(iop);
    }
    tail_ = toLinear(iop);
    return false;
}

// Takes the oldest held request. inFlight_ stays true when one is returned, so a request arriving
// in between is queued behind and cannot overtake.
QV_LOCKED_CODE IOP* HoldBackQueue::next(void (*makeCurrent)(IOP*)) {
    TRACE_SCOPE("HoldBackQueue", "next");
    qvthreads::MutexLock lock(mutex_);
    if (head_ == 0) {
        // Cleared under the same lock as the check for an empty list; otherwise admit() could
        // queue a request just before the flag drops, and nothing would start it.
        inFlight_ = false;
        return nullptr;
    }
    auto* iop = fromLinear<IOP>(head_);
    // Made current before it is unlinked and within the lock, so holds() cannot miss a request
    // that has not yet become current.
    makeCurrent(iop);
    head_ = iop->IOP_ior.IOR_private_port;
    // An emptied list needs its tail cleared too, or admit() would link the next request to an IOP
    // that has left the queue.
    if (head_ == 0) {
        tail_ = 0;
    }
    return iop;
}

// Looks only at waiting requests; the one in flight is not in the list and gives false.
QV_LOCKED_CODE bool HoldBackQueue::holds(ULONG iop) {
    TRACE_SCOPE("HoldBackQueue", "holds");
    qvthreads::MutexLock lock(mutex_);
    for (ULONG at = head_; at != 0; at = fromLinear<IOP>(at)->IOP_ior.IOR_private_port) {
        if (at == iop) {
            return true;
        }
    }
    return false;
}

// Forgets the held requests without completing them and marks the driver free.
QV_LOCKED_CODE void HoldBackQueue::reset() {
    TRACE_SCOPE("HoldBackQueue", "reset");
    qvthreads::MutexLock lock(mutex_);
    inFlight_ = false;
    head_ = 0;
    tail_ = 0;
}

}  // namespace qvdskpd
