/*
 * Registers a driver with one named device in the NtKernel and answers the IRPs sent to it. Opens
 * are answered at once. A command is checked in dispatchInternalControl, then executed inline,
 * parked in held_ or posted to the completion thread; execute runs it on the target, logs it and
 * completes its IRP. The mutex guards the hold flag, the parked commands and the log, while the
 * other switches and counters are atomics.
 */
#include "platform/win98/StorageDriver.h"

#include <cstring>
#include <stdexcept>

#include "platform/trace/Trace.h"
#include "platform/win98/LinearAddress.h"
#include "platform/win98/scsi.h"

namespace win98 {

StorageDriver::StorageDriver(NtKernel& kernel, ScsiTarget& target)
    : kernel_(kernel), target_(target) {
    DRIVER_OBJECT* driver = kernel_.createDriver();
    if (driver == nullptr) {
        throw std::runtime_error("no memory for the storage driver");
    }
    driver->MajorFunction[IRP_MJ_CREATE] = toLinear(&StorageDriver::dispatchCreate);
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] =
        toLinear(&StorageDriver::dispatchInternalControl);
    DEVICE_OBJECT* device = kernel_.createDevice(driver, STORAGE_DEVICE_NAME, 1, sizeof(void*));
    if (device == nullptr) {
        throw std::runtime_error("no memory for the storage device");
    }
    // The extension stores a full native pointer, not a linear address, because this object may
    // lie above 4 GiB. The static dispatch routines get back to it through of().
    StorageDriver* self = this;
    std::memcpy(fromLinear<void>(device->DeviceExtension), &self, sizeof self);
}

// Parked commands are posted first, as their senders still wait for completion; the wait for the
// thread to go idle is limited to 10 seconds.
StorageDriver::~StorageDriver() {
    releaseHeld();
    completion_.waitIdle(std::chrono::seconds(10));
}

StorageDriver& StorageDriver::of(DEVICE_OBJECT* device) {
    StorageDriver* self = nullptr;
    std::memcpy(&self, fromLinear<void>(device->DeviceExtension), sizeof self);
    return *self;
}

NTSTATUS StorageDriver::dispatchCreate(DEVICE_OBJECT* device, IRP* irp) {
    StorageDriver& self = of(device);
    const ACCESS_MASK access = IoGetCurrentIrpStackLocation(irp)->Parameters.Others[0];
    NTSTATUS status = STATUS_SUCCESS;
    // Any access bit besides read and write data is refused; a mask of 0 passes.
    if (self.refuseOpen_ || (access & ~(FILE_READ_DATA | FILE_WRITE_DATA)) != 0) {
        status = STATUS_ACCESS_DENIED;
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    self.kernel_.ioCompleteRequest(irp);
    return status;
}

NTSTATUS StorageDriver::dispatchInternalControl(DEVICE_OBJECT* device, IRP* irp) {
    StorageDriver& self = of(device);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    const auto& control = stack->Parameters.DeviceIoControl;
    // A malformed request is completed here, so it never appears in the log or the in-flight
    // count.
    if (control.IoControlCode != IOCTL_STORAGE_SCSI_COMMAND ||
        control.InputBufferLength != sizeof(STORAGE_COMMAND_BLOCK) ||
        control.Type3InputBuffer == 0) {
        self.complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const std::size_t now = ++self.inFlight_;
    std::size_t seen = self.maxInFlight_.load();
    // Raises the maximum without a lock. If seen is 3 and now is 4, it stores 4; if another thread
    // stored 5 meanwhile, seen is reloaded as 5 and the loop ends.
    while (now > seen && !self.maxInFlight_.compare_exchange_weak(seen, now)) {
    }
    // The sending thread must be tested here, since execute may run on the completion thread.
    const Arrival arrival{irp, self.kernel_.onWorkQueue()};
    if (self.completeInline_) {
        return self.execute(arrival);
    }
    // Must come before the command is parked or posted: from then on another thread may complete
    // the IRP, which clears this location.
    stack->Control |= SL_PENDING_RETURNED;
    {
        qvthreads::MutexLock lock(self.mutex_);
        if (self.holding_) {
            self.held_.push_back(arrival);
            self.heldChanged_.notify_all();
            return STATUS_PENDING;
        }
    }
    self.completion_.post([&self, arrival] { self.execute(arrival); });
    return STATUS_PENDING;
}

NTSTATUS StorageDriver::execute(Arrival arrival) {
    TRACE_SCOPE("StorageDriver", "execute");
    IRP* irp = arrival.irp;
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    STORAGE_COMMAND_BLOCK block;
    std::memcpy(&block, fromLinear<void>(stack->Parameters.DeviceIoControl.Type3InputBuffer),
                sizeof block);
    // The log entry is filled before completion, which wipes the stack location and lets the
    // sender free the IRP.
    Command record{};
    std::memcpy(record.cdb, block.Cdb, sizeof record.cdb);
    record.transferLength = block.TransferLength;
    record.outputBufferLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    record.direction = block.Direction;
    record.dataBuffer = block.DataBuffer;
    record.irp = toLinear(irp);
    record.userBuffer = irp->UserBuffer;
    record.systemBuffer = irp->AssociatedIrp.SystemBuffer;
    record.commandBlock = stack->Parameters.DeviceIoControl.Type3InputBuffer;
    record.control = stack->Control;
    record.fromWorkQueue = arrival.fromWorkQueue;

    NTSTATUS status = STATUS_SUCCESS;
    ULONG moved = 0;
    // Both statements of the length must agree, and a null buffer is accepted only for length 0. A
    // command that fails here does not reach the target.
    if (block.CdbLength != STORAGE_CDB_LENGTH ||
        block.TransferLength != record.outputBufferLength ||
        (block.TransferLength != 0 && block.DataBuffer == 0)) {
        status = STATUS_INVALID_PARAMETER;
    } else if (deviceGone_) {
        status = STATUS_PORT_DISCONNECTED;
    } else {
        const ScsiOutcome outcome =
            target_.execute(block.Cdb, fromLinear<UCHAR>(block.DataBuffer), block.TransferLength,
                            block.Direction == STORAGE_DIRECTION_IN);
        status = outcome.scsiStatus == SCSISTAT_GOOD ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
        moved = outcome.transferred;
    }
    // The forced statuses apply after the target has run, so data may have moved although the
    // command reports failure. The one-shot status wins over the standing one, and the exchange
    // lets just one command consume it.
    if (finalStatus_ != 0) {
        status = finalStatus_;
    }
    if (const NTSTATUS next = nextFinalStatus_.exchange(0); next != 0) {
        status = next;
    }
    record.status = status;
    TRACE("cdb %02x length %u status %#x", record.cdb[0], record.transferLength,
          static_cast<unsigned>(status));
    {
        // Logging and the countdown come before completion, so a sender woken by it finds its
        // command in the log and its next command is not counted as overlapping.
        qvthreads::MutexLock lock(mutex_);
        commands_.push_back(record);
    }
    --inFlight_;
    complete(irp, status, moved);
    return status;
}

void StorageDriver::complete(IRP* irp, NTSTATUS status, ULONG information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    kernel_.ioCompleteRequest(irp);
}

void StorageDriver::setHoldCompletions(bool hold) {
    TRACE_SCOPE("StorageDriver", "setHoldCompletions");
    {
        qvthreads::MutexLock lock(mutex_);
        holding_ = hold;
    }
    // The flag is cleared before the queue is emptied. A command arriving meanwhile either was
    // parked in time to be released or sees the flag cleared and is posted directly.
    if (!hold) {
        releaseHeld();
    }
}

// Returns false if fewer than count commands are parked when the time runs out.
bool StorageDriver::waitHeld(std::size_t count, std::chrono::milliseconds timeout) {
    TRACE_SCOPE("StorageDriver", "waitHeld");
    qvthreads::MutexLock lock(mutex_);
    return heldChanged_.wait_for(lock, timeout,
                                 [&]() QV_REQUIRES(mutex_) { return held_.size() >= count; });
}

// Leaves the hold flag alone: called by itself, it posts the parked commands in order of arrival
// while later ones are still held.
void StorageDriver::releaseHeld() {
    TRACE_SCOPE("StorageDriver", "releaseHeld");
    std::deque<Arrival> released;
    {
        qvthreads::MutexLock lock(mutex_);
        released.swap(held_);
    }
    for (const Arrival& arrival : released) {
        completion_.post([this, arrival] { execute(arrival); });
    }
}

// Returns a copy, so the caller can read it while new commands are being logged.
std::vector<StorageDriver::Command> StorageDriver::commands() const {
    qvthreads::MutexLock lock(mutex_);
    return commands_;
}

// Clears only the log; the recorded in-flight maximum stays.
void StorageDriver::clearCommands() {
    qvthreads::MutexLock lock(mutex_);
    commands_.clear();
}

}  // namespace win98
