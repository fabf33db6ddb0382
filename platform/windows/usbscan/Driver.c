/* The driver's entry, its device object (\\.\Usbscan0) and its dispatch
 * routines. */
#include "platform/windows/usbscan/UsbScanDevice.h"

#include <usbscan.h>

/* Sets up a single scanner device backed by the camera connection and answers the I/O requests
   made to it. DriverEntry creates the device object, initialises the shared state in its
   extension, connects, starts the receiver thread and publishes the name before it fills in the
   dispatch table. Writes go straight to the camera and are completed on the spot, while reads and
   event waits are handed to queues in the extension that the receiver thread works with too.
   Unloading takes this apart in an order that lets the thread end before the memory and socket it
   uses go away. */
DRIVER_INITIALIZE DriverEntry;
NTSYSAPI NTSTATUS NTAPI ZwWaitForSingleObject(HANDLE handle, BOOLEAN alertable,
                                              PLARGE_INTEGER timeout);

/* The status is returned from the parameter and not from the IRP, because the IRP may already be
   freed once IoCompleteRequest has been called. Callers must not touch it afterwards either. */
static NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

/* Every handle is the device's: reads on its bulk-in, writes on its bulk-out,
 * events from its interrupt-in, as the camera driver opens it. */
static NTSTATUS NTAPI dispatchCreate(PDEVICE_OBJECT object, PIRP irp) {
    PUNICODE_STRING name = &IoGetCurrentIrpStackLocation(irp)->FileObject->FileName;
    (void)object;
    if (name->Length != 0 && !(name->Length == sizeof(WCHAR) && name->Buffer[0] == L'\\')) {
        return complete(irp, STATUS_OBJECT_NAME_NOT_FOUND, 0);
    }
    return complete(irp, STATUS_SUCCESS, 0);
}

/* A handle's end takes its pending requests with it. */
static NTSTATUS NTAPI dispatchCleanup(PDEVICE_OBJECT object, PIRP irp) {
    QV_DEVICE* device = (QV_DEVICE*)object->DeviceExtension;
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    /* The file object names the handle that is ending; cancelIo passes NULL in its place. */
    qvCancelQueue(device, &device->reads, file);
    qvCancelQueue(device, &device->waits, file);
    return complete(irp, STATUS_SUCCESS, 0);
}

/* The IRP is not completed here: from this call on it belongs to qvQueue, whose status is passed
   on as it is. */
static NTSTATUS NTAPI dispatchRead(PDEVICE_OBJECT object, PIRP irp) {
    QV_DEVICE* device = (QV_DEVICE*)object->DeviceExtension;
    return qvQueue(device, &device->reads, irp);
}

static NTSTATUS NTAPI dispatchWrite(PDEVICE_OBJECT object, PIRP irp) {
    QV_DEVICE* device = (QV_DEVICE*)object->DeviceExtension;
    ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Write.Length;
    /* Sends on the caller's thread, so the write is complete when this returns. SystemBuffer is
       the I/O manager's copy of the data, which DO_BUFFERED_IO provides. A write of no bytes still
       sends a header, and its buffer is not read. */
    NTSTATUS status = qvSendMessage(device, QV_BULK, irp->AssociatedIrp.SystemBuffer, length);
    return complete(irp, status, NT_SUCCESS(status) ? length : 0);
}

static NTSTATUS pipeConfiguration(QV_DEVICE* device, PIRP irp, ULONG outLength) {
    PUSBSCAN_PIPE_CONFIGURATION out = (PUSBSCAN_PIPE_CONFIGURATION)irp->AssociatedIrp.SystemBuffer;
    ULONG i;
    if (outLength < (ULONG)sizeof *out) {
        return complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    }
    /* The I/O manager copies the whole structure back to the caller, so entries beyond the last
       endpoint must be zero and not whatever the buffer held before. */
    RtlZeroMemory(out, sizeof *out);
    out->NumberOfPipes = device->endpointCount;
    for (i = 0; i < device->endpointCount; ++i) {
        static const RAW_PIPE_TYPE types[4] = {USBSCAN_PIPE_CONTROL, USBSCAN_PIPE_ISOCHRONOUS,
                                               USBSCAN_PIPE_BULK, USBSCAN_PIPE_INTERRUPT};
        out->PipeInfo[i].MaximumPacketSize = device->endpoints[i].maxPacket;
        out->PipeInfo[i].EndpointAddress = device->endpoints[i].address;
        /* The interface's number, the byte mingw-w64 names Interval. */
        out->PipeInfo[i].Interval = device->interfaceNumber;
        /* The low two bits of the attributes are the USB transfer type, in the order of the table:
           attributes 0x02 select USBSCAN_PIPE_BULK. The mask also keeps the index within the four
           entries. */
        out->PipeInfo[i].PipeType = types[device->endpoints[i].attributes & 3];
    }
    return complete(irp, STATUS_SUCCESS, sizeof *out);
}

static NTSTATUS cancelIo(QV_DEVICE* device, PIRP irp, ULONG inLength) {
    ULONG pipe;
    if (inLength < sizeof pipe) {
        return complete(irp, STATUS_INVALID_PARAMETER, 0);
    }
    pipe = *(const ULONG*)irp->AssociatedIrp.SystemBuffer;
    /* ALL_PIPE is the highest of the pipe values, so this refuses everything outside them. */
    if (pipe > ALL_PIPE) {
        return complete(irp, STATUS_INVALID_PARAMETER, 0);
    }
    /* The write pipe has no queue to cancel, since dispatchWrite finishes each write itself; for
       it, only the message to the camera below applies. */
    if (pipe == READ_DATA_PIPE || pipe == ALL_PIPE) {
        qvCancelQueue(device, &device->reads, NULL);
    }
    if (pipe == EVENT_PIPE || pipe == ALL_PIPE) {
        qvCancelQueue(device, &device->waits, NULL);
    }
    /* The data pipes' transfers in flight on the camera's side too. */
    if (pipe != EVENT_PIPE) {
        qvSendMessage(device, QV_CANCEL, NULL, 0);
    }
    return complete(irp, STATUS_SUCCESS, 0);
}

/* Each branch either completes the IRP or hands it to a queue, so an unknown code must be
   completed here too, or its caller would wait for ever. */
static NTSTATUS NTAPI dispatchControl(PDEVICE_OBJECT object, PIRP irp) {
    QV_DEVICE* device = (QV_DEVICE*)object->DeviceExtension;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_GET_PIPE_CONFIGURATION:
            return pipeConfiguration(device, irp,
                                     stack->Parameters.DeviceIoControl.OutputBufferLength);
        case IOCTL_WAIT_ON_DEVICE_EVENT:
            return qvQueue(device, &device->waits, irp);
        case IOCTL_CANCEL_IO:
            return cancelIo(device, irp, stack->Parameters.DeviceIoControl.InputBufferLength);
        default:
            return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

/* The one device object, kept here because driverUnload is given only the driver object. */
static PDEVICE_OBJECT theDevice;

static VOID NTAPI driverUnload(PDRIVER_OBJECT driver) {
    UNICODE_STRING link;
    QV_DEVICE* device = (QV_DEVICE*)theDevice->DeviceExtension;
    (void)driver;
    RtlInitUnicodeString(&link, L"\\DosDevices\\Usbscan0");
    IoDeleteSymbolicLink(&link);
    /* Broken first: a receiver waiting for readers to drain goes on, and
     * ends at the socket's end. */
    qvBreak(device);
    /* Makes a recv that the receiver is blocked in return, which ends its loop; closing the socket
       has to wait until the thread no longer uses it. */
    shutdown(device->socket, QV_SD_BOTH);
    if (device->receiver != NULL) {
        /* The thread works on the device extension, which IoDeleteDevice frees, so its end is
           awaited before anything it touches is released. */
        ZwWaitForSingleObject(device->receiver, FALSE, NULL);
        ZwClose(device->receiver);
    }
    closesocket(device->socket);
    qvFreeBuffers(device);
    IoDeleteDevice(theDevice);
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    UNICODE_STRING name, link;
    QV_DEVICE* device;
    NTSTATUS status;
    RtlInitUnicodeString(&name, L"\\Device\\Usbscan0");
    RtlInitUnicodeString(&link, L"\\DosDevices\\Usbscan0");
    status = IoCreateDevice(driver, sizeof(QV_DEVICE), &name, FILE_DEVICE_USB_SCAN, 0, FALSE,
                            &theDevice);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    /* Has the I/O manager pass read and write data through SystemBuffer, as dispatchWrite expects. */
    theDevice->Flags |= DO_BUFFERED_IO;
    device = (QV_DEVICE*)theDevice->DeviceExtension;
    /* Zeroing gives receiver its NULL, which later tells whether a thread was started, and lets
       endpointCount start at 0. The lock, lists and events must follow before the thread is
       created, since it uses them at once. */
    RtlZeroMemory(device, sizeof *device);
    KeInitializeSpinLock(&device->lock);
    InitializeListHead(&device->reads);
    InitializeListHead(&device->waits);
    InitializeListHead(&device->chunks);
    InitializeListHead(&device->events);
    KeInitializeEvent(&device->drained, NotificationEvent, FALSE);
    KeInitializeMutex(&device->sendLock, 0);
    /* Set before qvConnect, which can fail without having opened a socket; the cleanup below
       compares with this value. */
    device->socket = QV_INVALID_SOCKET;
    status = qvConnect(device, registryPath);
    /* Each step runs only if the one before it succeeded, and the first failure falls through to
       the shared cleanup. */
    if (NT_SUCCESS(status)) {
        status = PsCreateSystemThread(&device->receiver, THREAD_ALL_ACCESS, NULL, NULL, NULL,
                                      qvReceive, device);
    }
    if (NT_SUCCESS(status)) {
        status = IoCreateSymbolicLink(&link, &name);
    }
    if (!NT_SUCCESS(status)) {
        /* A receiver exists here only if the symbolic link was the step that failed. It still uses
           the socket and the extension, so it is waited for before they go. */
        if (device->receiver != NULL) {
            shutdown(device->socket, QV_SD_BOTH);
            ZwWaitForSingleObject(device->receiver, FALSE, NULL);
            ZwClose(device->receiver);
        }
        if (device->socket != QV_INVALID_SOCKET) {
            closesocket(device->socket);
        }
        qvFreeBuffers(device);
        IoDeleteDevice(theDevice);
        return status;
    }
    driver->MajorFunction[IRP_MJ_CREATE] = dispatchCreate;
    driver->MajorFunction[IRP_MJ_CLEANUP] = dispatchCleanup;
    /* Cleanup arrives when the last handle is closed, close when the last reference to the file
       object is gone; the same routine serves both, and by the second the queues normally hold
       nothing of that file. */
    driver->MajorFunction[IRP_MJ_CLOSE] = dispatchCleanup;
    driver->MajorFunction[IRP_MJ_READ] = dispatchRead;
    driver->MajorFunction[IRP_MJ_WRITE] = dispatchWrite;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatchControl;
    driver->DriverUnload = driverUnload;
    return STATUS_SUCCESS;
}
