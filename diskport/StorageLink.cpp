/*
 * Connects the driver to the storage driver and prepares commands for it. openStorageLink comes
 * first and leaves the device object, two IRPs, an event and a work item in g_port, which the
 * other functions and the request path rely on. setUpStorageCommand only fills an IRP; the caller
 * sends it. The synchronous command uses IRP A, as the request path does, so the two must not
 * overlap.
 */
#include "diskport/StorageLink.h"

#include "diskport/KernelStubs.h"
#include "diskport/PortState.h"
#include "diskport/Sections.h"
#include "platform/trace/Trace.h"
#include "platform/win98/LinearAddress.h"

using win98::fromLinear;
using win98::toLinear;

namespace qvdskpd {

QV_LOCKED_DATA char g_storageDeviceName[sizeof STORAGE_DEVICE_NAME] = "\\DosDevices\\qvi_bmsA000";

namespace {

// Wakes sendSynchronousCommand and keeps the IRP from being completed further, so its status can
// still be read and it can be used again.
QV_LOCKED_CODE NTSTATUS signalCompletion(DEVICE_OBJECT*, IRP*, ULONG context) {
    KeSetEvent(fromLinear<KEVENT>(context), 0, 0);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

QV_PAGEABLE_CODE NTSTATUS openStorageLink() {
    TRACE_SCOPE("QVDSKPD", "openStorageLink");
    ANSI_STRING ansiName;
    UNICODE_STRING name;
    RtlInitAnsiString(&ansiName, g_storageDeviceName);
    // The last argument makes the call allocate the Unicode buffer, which is why it is freed once
    // the open has returned.
    NTSTATUS status = RtlAnsiStringToUnicodeString(&name, &ansiName, 1);
    if (!NT_SUCCESS(status)) {
        return STATUS_SUCCESS;  // no name, no link
    }
    status = IoGetDeviceObjectPointer(&name, FILE_READ_DATA | FILE_WRITE_DATA, &g_port.fileObject,
                                      &g_port.deviceObject);
    RtlFreeUnicodeString(&name);
    TRACE("open status %#x", static_cast<unsigned>(status));
    if (status != STATUS_SUCCESS) {
        return STATUS_SUCCESS;  // the link stays absent
    }
    g_port.linkPresent = 1;
    // An IRP needs a stack location for each driver it passes through, so the count comes from the
    // device opened.
    const CCHAR stackSize = fromLinear<DEVICE_OBJECT>(g_port.deviceObject)->StackSize;
    g_port.irpA = toLinear(IoAllocateIrp(stackSize, 0));
    if (g_port.irpA == 0) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    g_port.irpB = toLinear(IoAllocateIrp(stackSize, 0));
    if (g_port.irpB == 0) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* event = static_cast<KEVENT*>(ExAllocatePoolWithTag(NonPagedPool, 16, POOL_TAG_WDM));
    if (event == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KeInitializeEvent(event, SynchronizationEvent, 0);
    g_port.event = toLinear(event);
    g_port.workItem = toLinear(ExAllocatePoolWithTag(NonPagedPool, 16, POOL_TAG_WDM));
    if (g_port.workItem == 0) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

// Has to be called before each send, because a stack location does not keep its contents once an
// IRP has completed. The three control flags make the completion routine run on success, error and
// cancellation alike; a waiting caller depends on that.
QV_LOCKED_CODE void setUpStorageCommand(IRP* irp, STORAGE_COMMAND_BLOCK* block, ULONG outputLength,
                                        IO_COMPLETION_ROUTINE* completion, ULONG context) {
    TRACE_SCOPE("QVDSKPD", "setUpStorageCommand");
    irp->RequestorMode = KernelMode;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_STORAGE_SCSI_COMMAND;
    next->Parameters.DeviceIoControl.Type3InputBuffer = toLinear(block);
    next->Parameters.DeviceIoControl.InputBufferLength = sizeof(STORAGE_COMMAND_BLOCK);
    next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    next->DeviceObject = g_port.deviceObject;
    next->CompletionRoutine = toLinear(completion);
    next->Context = context;
    next->Control = SL_INVOKE_ON_SUCCESS | SL_INVOKE_ON_ERROR | SL_INVOKE_ON_CANCEL;
}

QV_PAGEABLE_CODE NTSTATUS sendSynchronousCommand(ULONG, STORAGE_COMMAND_BLOCK* block, ULONG,
                                                 ULONG transferLength) {
    TRACE_SCOPE("QVDSKPD", "sendSynchronousCommand");
    auto* irp = fromLinear<IRP>(g_port.irpA);
    auto* event = fromLinear<KEVENT>(g_port.event);
    setUpStorageCommand(irp, block, transferLength, &signalCompletion, g_port.event);
    // A command that finishes without STATUS_PENDING leaves the event signalled with nobody
    // waiting. Unless cleared before the next send, that old signal would end the next wait too
    // early.
    KeClearEvent(event);
    if (IofCallDriver(fromLinear<DEVICE_OBJECT>(g_port.deviceObject), irp) == STATUS_PENDING) {
        KeWaitForSingleObject(event, Executive, KernelMode, 0, nullptr);
    }
    return irp->IoStatus.Status;
}

}  // namespace qvdskpd
