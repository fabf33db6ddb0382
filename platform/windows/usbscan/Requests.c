/* Pending requests: reads wait for bulk-in bytes, event waits for interrupt
 * transfers; either ends early by cancel (CancelIoEx, IOCTL_CANCEL_IO, the
 * handle's close). Requests are completed outside the lock. */
#include "platform/windows/usbscan/UsbScanDevice.h"

/* Parks IRPs on the device's queues and pairs them with received chunks, all under the device
   lock. qvQueue adds a request and at once calls qvDeliver, since data may already be waiting.
   Whoever clears an IRP's cancel routine owns its completion: takeRequest claims it that way for
   delivery or for endQueue, while a request already being cancelled is left to this routine, which
   unlinks and completes it. */
static VOID NTAPI cancelRoutine(PDEVICE_OBJECT object, PIRP irp) {
    QV_DEVICE* device = (QV_DEVICE*)object->DeviceExtension;
    KIRQL irql;
    IoReleaseCancelSpinLock(irp->CancelIrql);
    KeAcquireSpinLock(&device->lock, &irql);
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&device->lock, irql);
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS qvQueue(QV_DEVICE* device, PLIST_ENTRY queue, PIRP irp) {
    KIRQL irql;
    KeAcquireSpinLock(&device->lock, &irql);
    /* Tested under the lock that qvBreak sets it under, so no request can join a queue after
       qvBreak has emptied it. */
    if (device->broken) {
        KeReleaseSpinLock(&device->lock, irql);
        irp->IoStatus.Status = STATUS_DEVICE_NOT_CONNECTED;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    IoSetCancelRoutine(irp, cancelRoutine);
    /* The IRP may have been cancelled before the routine was set. If the routine comes back
       non-NULL, it will not run and the request is completed here. If NULL comes back, the routine
       is already running and waits for the lock, so the IRP must still be queued below for it to
       unlink. */
    if (irp->Cancel && IoSetCancelRoutine(irp, NULL) != NULL) {
        KeReleaseSpinLock(&device->lock, irql);
        irp->IoStatus.Status = STATUS_CANCELLED;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_CANCELLED;
    }
    /* Marked before the lock is released: from then on another thread may complete the IRP, so it
       is not touched again here. */
    IoMarkIrpPending(irp);
    InsertTailList(queue, &irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&device->lock, irql);
    qvDeliver(device);
    return STATUS_PENDING;
}

/* The oldest request of queue whose cancel routine this took back, off the
 * list; NULL when none. One being cancelled stays for its cancel routine. */
static PIRP takeRequest(PLIST_ENTRY queue, PFILE_OBJECT file) {
    PLIST_ENTRY entry;
    for (entry = queue->Flink; entry != queue; entry = entry->Flink) {
        PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
        if (file != NULL && IoGetCurrentIrpStackLocation(irp)->FileObject != file) {
            continue;
        }
        if (IoSetCancelRoutine(irp, NULL) != NULL) {
            RemoveEntryList(entry);
            return irp;
        }
    }
    return NULL;
}

/* Reads and device controls keep their buffer length in different members of the stack location's
   union. */
static ULONG requestLength(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    return stack->MajorFunction == IRP_MJ_READ
               ? stack->Parameters.Read.Length
               : stack->Parameters.DeviceIoControl.OutputBufferLength;
}

/* Moves up to the request's length of the chunk into it: one transfer fills
 * at most one request, as a USB transfer ends at its short packet. */
static VOID fill(PIRP irp, QV_CHUNK* chunk) {
    /* With a 700-byte chunk and 512-byte reads, the first read gets 512 and the next 188. A
       zero-length chunk completes a request with 0 bytes. */
    ULONG length = requestLength(irp);
    ULONG left = chunk->length - chunk->taken;
    ULONG moved = length < left ? length : left;
    if (moved != 0) {
        RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, chunk->bytes + chunk->taken, moved);
    }
    chunk->taken += moved;
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = moved;
}

VOID qvDeliver(QV_DEVICE* device) {
    LIST_ENTRY done;
    KIRQL irql;
    BOOLEAN drained = FALSE;
    InitializeListHead(&done);
    KeAcquireSpinLock(&device->lock, &irql);
    while (!IsListEmpty(&device->chunks) && !IsListEmpty(&device->reads)) {
        QV_CHUNK* chunk = CONTAINING_RECORD(device->chunks.Flink, QV_CHUNK, link);
        PIRP irp = takeRequest(&device->reads, NULL);
        /* Every queued read is being cancelled, so the chunk stays for a later one. */
        if (irp == NULL) {
            break;
        }
        fill(irp, chunk);
        device->buffered -= (ULONG)irp->IoStatus.Information;
        /* The list entry is free again once the IRP is off its queue, so it links the local list
           without allocating. */
        InsertTailList(&done, &irp->Tail.Overlay.ListEntry);
        if (chunk->taken == chunk->length) {
            RemoveEntryList(&chunk->link);
            ExFreePool(chunk);
        }
        drained = TRUE;
    }
    while (!IsListEmpty(&device->events) && !IsListEmpty(&device->waits)) {
        QV_CHUNK* event = CONTAINING_RECORD(device->events.Flink, QV_CHUNK, link);
        PIRP irp = takeRequest(&device->waits, NULL);
        if (irp == NULL) {
            break;
        }
        fill(irp, event);
        /* Unlike a bulk chunk, an event is used up by one wait, even if the buffer took only part
           of it. */
        RemoveEntryList(&event->link);
        ExFreePool(event);
        device->eventCount--;
        InsertTailList(&done, &irp->Tail.Overlay.ListEntry);
    }
    KeReleaseSpinLock(&device->lock, irql);
    if (drained) {
        KeSetEvent(&device->drained, IO_NO_INCREMENT, FALSE);
    }
    while (!IsListEmpty(&done)) {
        /* Unlinked before completion, after which the IRP's memory may be gone. */
        PLIST_ENTRY entry = RemoveHeadList(&done);
        IoCompleteRequest(CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry), IO_NO_INCREMENT);
    }
}

/* Claims all matching requests under one hold of the lock, then completes them with the given
   status; a NULL file matches every request. */
static VOID endQueue(QV_DEVICE* device, PLIST_ENTRY queue, PFILE_OBJECT file, NTSTATUS status) {
    LIST_ENTRY done;
    KIRQL irql;
    PIRP irp;
    InitializeListHead(&done);
    KeAcquireSpinLock(&device->lock, &irql);
    while ((irp = takeRequest(queue, file)) != NULL) {
        InsertTailList(&done, &irp->Tail.Overlay.ListEntry);
    }
    KeReleaseSpinLock(&device->lock, irql);
    while (!IsListEmpty(&done)) {
        PLIST_ENTRY entry = RemoveHeadList(&done);
        irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
        irp->IoStatus.Status = status;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
}

VOID qvCancelQueue(QV_DEVICE* device, PLIST_ENTRY queue, PFILE_OBJECT file) {
    endQueue(device, queue, file, STATUS_CANCELLED);
}

VOID qvBreak(QV_DEVICE* device) {
    KIRQL irql;
    KeAcquireSpinLock(&device->lock, &irql);
    /* Set before the queues are emptied: a request queued earlier is ended below, a later one is
       refused by qvQueue. */
    device->broken = TRUE;
    KeReleaseSpinLock(&device->lock, irql);
    endQueue(device, &device->reads, NULL, STATUS_DEVICE_NOT_CONNECTED);
    endQueue(device, &device->waits, NULL, STATUS_DEVICE_NOT_CONNECTED);
    /* Wakes a thread waiting for readers to take bytes, as none will now. */
    KeSetEvent(&device->drained, IO_NO_INCREMENT, FALSE);
}

/* Takes no lock, so nothing else may be using the two lists by now. */
VOID qvFreeBuffers(QV_DEVICE* device) {
    while (!IsListEmpty(&device->chunks)) {
        ExFreePool(CONTAINING_RECORD(RemoveHeadList(&device->chunks), QV_CHUNK, link));
    }
    while (!IsListEmpty(&device->events)) {
        ExFreePool(CONTAINING_RECORD(RemoveHeadList(&device->events), QV_CHUNK, link));
    }
    device->buffered = 0;
    device->eventCount = 0;
}
