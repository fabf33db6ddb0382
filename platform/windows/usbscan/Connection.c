/* The device's camera: a TCP connection to the address in the service key's
 * CameraAddress value ("127.0.0.1:PORT"), its Descriptors message, and the
 * thread that reads its bulk-in and interrupt transfers. */
#include "platform/windows/usbscan/UsbScanDevice.h"

/* Connects the driver to the camera over TCP, learns its endpoints, sends messages to it and takes
   in what it sends. Every message is a header with a type byte and a 32-bit length, followed by
   that many payload bytes. qvConnect must succeed first: it reads the address from the registry,
   opens the socket and turns the first message into the endpoint table. After that qvReceive runs
   on its own thread and reads the socket alone, queuing payloads under the device's spin lock,
   while qvSendMessage may be called from other threads and is serialised by a mutex. */
#define QV_TAG 0x63737651u /* "Qvsc" */

/* TCP is a byte stream, so one recv may return less than was asked for; the loop goes on until the
   whole length has arrived. A return of 0 (the peer closed) fails just like an error, and a length
   of 0 succeeds without touching the socket. */
static BOOLEAN receiveAll(QV_SOCKET s, void* bytes, ULONG length) {
    char* at = (char*)bytes;
    /* Each call is capped at 0x10000000 bytes because recv takes an int, which a large ULONG would
       turn negative. */
    while (length != 0) {
        int chunk = length > 0x10000000 ? 0x10000000 : (int)length;
        int n = recv(s, at, chunk, 0);
        if (n <= 0) {
            return FALSE;
        }
        at += n;
        length -= (ULONG)n;
    }
    return TRUE;
}

static BOOLEAN sendAll(QV_SOCKET s, const void* bytes, ULONG length) {
    const char* at = (const char*)bytes;
    while (length != 0) {
        int chunk = length > 0x10000000 ? 0x10000000 : (int)length;
        int n = send(s, at, chunk, 0);
        if (n <= 0) {
            return FALSE;
        }
        at += n;
        length -= (ULONG)n;
    }
    return TRUE;
}

/* The length is put together byte by byte, lowest first: the bytes 00 02 00 00 after the type give
   0x200, or 512. On failure neither output is written. */
static BOOLEAN receiveHeader(QV_SOCKET s, UCHAR* type, ULONG* length) {
    UCHAR header[QV_HEADER_SIZE];
    if (!receiveAll(s, header, sizeof header)) {
        return FALSE;
    }
    *type = header[0];
    *length =
        (ULONG)header[1] | (ULONG)header[2] << 8 | (ULONG)header[3] << 16 | (ULONG)header[4] << 24;
    return TRUE;
}

NTSTATUS qvSendMessage(QV_DEVICE* device, UCHAR type, const void* payload, ULONG length) {
    UCHAR header[QV_HEADER_SIZE] = {type, (UCHAR)length, (UCHAR)(length >> 8),
                                    (UCHAR)(length >> 16), (UCHAR)(length >> 24)};
    BOOLEAN sent;
    /* The lock is held across header and payload, so that two threads sending at once cannot mix
       their bytes within the stream. The wait has no time-out, so callers must be at an IRQL where
       blocking is allowed. */
    KeWaitForSingleObject(&device->sendLock, Executive, KernelMode, FALSE, NULL);
    sent = sendAll(device->socket, header, sizeof header) &&
           (length == 0 || sendAll(device->socket, payload, length));
    KeReleaseMutex(&device->sendLock, FALSE);
    return sent ? STATUS_SUCCESS : STATUS_DEVICE_NOT_CONNECTED;
}

/* "a.b.c.d:port" of the wide text, in network order; FALSE when it is not one. */
static BOOLEAN parseAddress(const WCHAR* text, ULONG chars, QV_SOCKADDR_IN* address) {
    /* Four address numbers and the port, with part as the index. A dot is accepted only while part
       is below 3 and a colon only at 3, so part stops at 4 and stays inside the array. */
    ULONG parts[5] = {0};
    ULONG part = 0, digits = 0, i;
    for (i = 0; i < chars && text[i] != 0; ++i) {
        WCHAR c = text[i];
        if (c >= L'0' && c <= L'9') {
            parts[part] = parts[part] * 10 + (ULONG)(c - L'0');
            /* Five digits reach at most 99999, so the multiplication above cannot overflow; the
               real ranges are checked after the loop. */
            if (++digits > 5) {
                return FALSE;
            }
        } else if ((c == L'.' && part < 3) || (c == L':' && part == 3)) {
            /* An empty number, as in "1..2.3:80", is refused here; an empty port is caught after
               the loop. */
            if (digits == 0) {
                return FALSE;
            }
            ++part;
            digits = 0;
        } else {
            return FALSE;
        }
    }
    if (part != 4 || digits == 0 || parts[4] == 0 || parts[4] > 65535) {
        return FALSE;
    }
    for (i = 0; i < 4; ++i) {
        if (parts[i] > 255) {
            return FALSE;
        }
    }
    RtlZeroMemory(address, sizeof *address);
    address->sin_family = QV_AF_INET;
    /* The port's two bytes are swapped into network order: 8080 is 0x1F90 and becomes 0x901F. */
    address->sin_port = (USHORT)((parts[4] >> 8) | (parts[4] & 0xFF) << 8);
    address->sin_addr = parts[0] | parts[1] << 8 | parts[2] << 16 | parts[3] << 24;
    return TRUE;
}

static NTSTATUS readAddress(PUNICODE_STRING registryPath, QV_SOCKADDR_IN* address) {
    OBJECT_ATTRIBUTES attributes;
    UNICODE_STRING name;
    HANDLE key;
    UCHAR storage[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 128];
    PKEY_VALUE_PARTIAL_INFORMATION value = (PKEY_VALUE_PARTIAL_INFORMATION)storage;
    ULONG returned = 0;
    NTSTATUS status;
    InitializeObjectAttributes(&attributes, registryPath, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               NULL, NULL);
    status = ZwOpenKey(&key, KEY_READ, &attributes);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    RtlInitUnicodeString(&name, L"CameraAddress");
    status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, value, sizeof storage - 2,
                             &returned);
    ZwClose(key);
    /* A value too long for the buffer comes back as STATUS_BUFFER_OVERFLOW, which NT_SUCCESS
       counts as failure, so a cut-off address is not parsed. */
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (value->Type != REG_SZ ||
        !parseAddress((const WCHAR*)value->Data, value->DataLength / sizeof(WCHAR), address)) {
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

/* Endpoints from the standard descriptors: an interface descriptor (type 4)
 * gives the interface number, each endpoint descriptor (type 5) a pipe. */
static VOID readDescriptors(QV_DEVICE* device, const UCHAR* bytes, ULONG length) {
    ULONG at = 0;
    /* Each descriptor starts with its own length and type. A length below 2 would stall or misread
       the walk, and one that runs past the end would read outside the buffer, so either ends it;
       the endpoints found until then are kept. */
    while (at + 2 <= length && bytes[at] >= 2 && at + bytes[at] <= length) {
        const UCHAR* d = bytes + at;
        if (d[1] == 4 && d[0] >= 3) {
            device->interfaceNumber = d[2];
        } else if (d[1] == 5 && d[0] >= 7 && device->endpointCount < QV_MAX_ENDPOINTS) {
            QV_ENDPOINT* e = &device->endpoints[device->endpointCount++];
            /* For example 07 05 81 02 00 02 00 gives address 0x81, attributes 2 (bulk) and a
               packet size of 0x0200, or 512. */
            e->address = d[2];
            e->attributes = d[3];
            e->maxPacket = (USHORT)(d[4] | d[5] << 8);
        }
        at += d[0];
    }
}

/* Whenever this fails, device->socket holds QV_INVALID_SOCKET, which DriverEntry's cleanup relies
   on to avoid closing a socket twice. */
NTSTATUS qvConnect(QV_DEVICE* device, PUNICODE_STRING registryPath) {
    QV_SOCKADDR_IN address;
    UCHAR wsa[1024];
    UCHAR* descriptors;
    UCHAR type;
    ULONG length;
    const int on = 1;
    NTSTATUS status = readAddress(registryPath, &address);
    if (!NT_SUCCESS(status)) {
        DbgPrint("qvusbscan: no CameraAddress \"IPV4:PORT\" in the service key (%08lx)\n",
                 (unsigned long)status);
        return status;
    }
    if (WSAStartup(0x0202, wsa) != 0) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    device->socket = socket(QV_AF_INET, QV_SOCK_STREAM, QV_IPPROTO_TCP);
    if (device->socket == QV_INVALID_SOCKET) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    /* Header and payload go out in separate sends; without this option Nagle's algorithm could
       hold back the second small one until the first is acknowledged. */
    setsockopt(device->socket, QV_IPPROTO_TCP, QV_TCP_NODELAY, (const char*)&on, sizeof on);
    if (connect(device->socket, &address, sizeof address) != 0) {
        DbgPrint("qvusbscan: the camera does not answer\n");
        closesocket(device->socket);
        device->socket = QV_INVALID_SOCKET;
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    /* The camera's first message. */
    if (!receiveHeader(device->socket, &type, &length) || type != QV_DESCRIPTORS ||
        length > QV_MAX_DESCRIPTORS) {
        closesocket(device->socket);
        device->socket = QV_INVALID_SOCKET;
        return STATUS_DEVICE_PROTOCOL_ERROR;
    }
    /* The extra byte keeps the allocation from being of size zero when the message is empty. */
    descriptors = ExAllocatePoolWithTag(NonPagedPool, length + 1, QV_TAG);
    if (descriptors == NULL || !receiveAll(device->socket, descriptors, length)) {
        if (descriptors != NULL) {
            ExFreePool(descriptors);
        }
        closesocket(device->socket);
        device->socket = QV_INVALID_SOCKET;
        return STATUS_DEVICE_PROTOCOL_ERROR;
    }
    readDescriptors(device, descriptors, length);
    ExFreePool(descriptors);
    return STATUS_SUCCESS;
}

/* Discards a payload in pieces, so 1300 bytes are read as 512, 512 and 276. A failed read needs no
   report, as the receiver's next header read meets the same dead connection. */
static VOID skip(QV_SOCKET s, ULONG length) {
    UCHAR scratch[512];
    while (length != 0) {
        ULONG n = length < sizeof scratch ? length : sizeof scratch;
        if (!receiveAll(s, scratch, n)) {
            return;
        }
        length -= n;
    }
}

VOID NTAPI qvReceive(PVOID context) {
    QV_DEVICE* device = (QV_DEVICE*)context;
    UCHAR type;
    ULONG length;
    while (receiveHeader(device->socket, &type, &length)) {
        QV_CHUNK* chunk;
        KIRQL irql;
        BOOLEAN full;
        /* The length comes from the wire, so it is held against the limit for its type before any
           memory is allocated for it. */
        if ((type != QV_BULK && type != QV_INTERRUPT) ||
            length > (type == QV_BULK ? QV_MAX_BULK : QV_MAX_INTERRUPT)) {
            /* A message this side never takes: read past it. */
            skip(device->socket, length);
            continue;
        }
        chunk =
            ExAllocatePoolWithTag(NonPagedPool, FIELD_OFFSET(QV_CHUNK, bytes) + length + 1, QV_TAG);
        if (chunk == NULL) {
            break;
        }
        chunk->length = length;
        chunk->taken = 0;
        /* The payload is read before the spin lock is taken, because recv may block and a thread
           holding a spin lock runs at DISPATCH_LEVEL, where it must not wait. */
        if (!receiveAll(device->socket, chunk->bytes, length)) {
            ExFreePool(chunk);
            break;
        }
        KeAcquireSpinLock(&device->lock, &irql);
        if (type == QV_BULK) {
            InsertTailList(&device->chunks, &chunk->link);
            /* Only bulk bytes count here, so queued events never hold up the connection; they are
               bounded by their number instead. */
            device->buffered += length;
        } else if (device->eventCount < QV_MAX_EVENTS) {
            InsertTailList(&device->events, &chunk->link);
            device->eventCount++;
        } else {
            /* Nobody waits for events: the oldest one goes. */
            PLIST_ENTRY oldest = RemoveHeadList(&device->events);
            ExFreePool(CONTAINING_RECORD(oldest, QV_CHUNK, link));
            /* One event leaves and one enters, so eventCount stays as it is. */
            InsertTailList(&device->events, &chunk->link);
        }
        KeReleaseSpinLock(&device->lock, irql);
        qvDeliver(device);
        /* Too much unread: the camera waits until readers take bytes. */
        for (;;) {
            /* While this loop waits, nothing is read from the socket, and TCP flow control then
               slows the camera down. The event is cleared under the lock that guards the test;
               being a notification event, it stays signalled if it is set between the release and
               the wait, so that wait returns at once. The test is repeated after each wake-up, and
               a broken device ends the wait whatever is buffered. */
            KeAcquireSpinLock(&device->lock, &irql);
            full = device->buffered > QV_MAX_BUFFERED && !device->broken;
            if (full) {
                KeClearEvent(&device->drained);
            }
            KeReleaseSpinLock(&device->lock, irql);
            if (!full) {
                break;
            }
            KeWaitForSingleObject(&device->drained, Executive, KernelMode, FALSE, NULL);
        }
    }
    DbgPrint("qvusbscan: the camera's connection ended\n");
    /* Reached on a closed or failed connection, and also when no memory was left for a chunk. */
    qvBreak(device);
    PsTerminateSystemThread(STATUS_SUCCESS);
}
