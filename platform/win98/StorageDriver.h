// The outside WDM storage driver of the stand-in: owns the device
// "\DosDevices\qvi_bmsA000", takes storage commands (internal device control
// 0x5342202B with a 26-byte command block), runs their CDB on a SCSI target
// and completes each from its own thread. Fault switches make it misbehave
// the ways a real one can.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/threads/ThreadSafety.h"
#include "platform/win98/ContextThread.h"
#include "platform/win98/NtKernel.h"
#include "platform/win98/ScsiTarget.h"
#include "platform/win98/storage.h"

namespace win98 {

class StorageDriver {
public:
    StorageDriver(NtKernel& kernel, ScsiTarget& target);
    ~StorageDriver();
    StorageDriver(const StorageDriver&) = delete;
    StorageDriver& operator=(const StorageDriver&) = delete;

    // Fault switches.
    void setDeviceGone(bool gone) { deviceGone_ = gone; }      // STATUS_PORT_DISCONNECTED
    void setRefuseOpen(bool refuse) { refuseOpen_ = refuse; }  // opens get STATUS_ACCESS_DENIED
    void setFinalStatus(NTSTATUS status) { finalStatus_ = status; }  // 0: the real outcome
    // The final status of the next command only (0: the real outcome).
    void setNextFinalStatus(NTSTATUS status) { nextFinalStatus_ = status; }
    // Commands complete inside the call that sends them, which then returns
    // their final status instead of STATUS_PENDING.
    void setCompleteInline(bool completeInline) { completeInline_ = completeInline; }
    // While holding, commands are taken but not completed until released.
    void setHoldCompletions(bool hold);
    bool waitHeld(std::size_t count, std::chrono::milliseconds timeout);
    void releaseHeld();

    struct Command {
        UCHAR cdb[STORAGE_CDB_LENGTH];
        ULONG transferLength;
        ULONG outputBufferLength;
        UCHAR direction;
        ULONG dataBuffer;
        NTSTATUS status;
        // How the command came: its IRP, the IRP's buffer fields, the block's
        // address and the caller's completion control bits.
        ULONG irp;
        ULONG userBuffer;
        ULONG systemBuffer;
        ULONG commandBlock;
        UCHAR control;
        bool fromWorkQueue;  // sent from a kernel worker thread
    };
    std::vector<Command> commands() const;
    // Forgets the commands seen so far; a long-running caller's log stays small.
    void clearCommands();
    std::size_t maxInFlight() const { return maxInFlight_; }
    bool waitIdle(std::chrono::milliseconds timeout) { return completion_.waitIdle(timeout); }
    ContextThread& completionContext() { return completion_; }

private:
    static NTSTATUS dispatchCreate(DEVICE_OBJECT* device, IRP* irp);
    static NTSTATUS dispatchInternalControl(DEVICE_OBJECT* device, IRP* irp);
    static StorageDriver& of(DEVICE_OBJECT* device);
    struct Arrival {
        IRP* irp;
        bool fromWorkQueue;
    };
    NTSTATUS execute(Arrival arrival);
    void complete(IRP* irp, NTSTATUS status, ULONG information);

    NtKernel& kernel_;
    ScsiTarget& target_;
    std::atomic<bool> deviceGone_{false};
    std::atomic<bool> refuseOpen_{false};
    std::atomic<NTSTATUS> finalStatus_{0};
    std::atomic<NTSTATUS> nextFinalStatus_{0};
    std::atomic<bool> completeInline_{false};
    std::atomic<std::size_t> inFlight_{0};
    std::atomic<std::size_t> maxInFlight_{0};
    mutable qvthreads::Mutex mutex_;
    std::condition_variable_any heldChanged_;
    bool holding_ QV_GUARDED_BY(mutex_) = false;
    std::deque<Arrival> held_ QV_GUARDED_BY(mutex_);
    std::vector<Command> commands_ QV_GUARDED_BY(mutex_);
    ContextThread completion_{"storage-completion"};
};

}  // namespace win98
