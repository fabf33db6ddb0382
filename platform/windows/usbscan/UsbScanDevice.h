/* qvusbscan.sys: a USB still-image device for Wine. Wine has no kernel USB
 * still-image driver; this one plays it, with the camera behind a TCP socket
 * on the loopback address speaking the socket bus of the Linux stand-in
 * (a type byte, a 32-bit little-endian length, the payload). */
#pragma once

#include <ntddk.h>

#include "platform/windows/usbscan/Ws2Imports.h"

/* The bus's message types, as the Linux stand-in and the simulators use them. */
enum { QV_BULK = 1, QV_INTERRUPT = 2, QV_CANCEL = 3, QV_DESCRIPTORS = 4 };
#define QV_HEADER_SIZE 5
#define QV_MAX_DESCRIPTORS (8 * 1024)
#define QV_MAX_INTERRUPT (64 * 1024)
#define QV_MAX_BULK (64 * 1024 * 1024)
/* Bulk-in bytes the device holds for readers before it stops reading the
 * socket: the camera then waits, as a USB device does on a host not reading. */
#define QV_MAX_BUFFERED (4 * 1024 * 1024)
#define QV_MAX_EVENTS 16
#define QV_MAX_ENDPOINTS 8

typedef struct {
    LIST_ENTRY link;
    ULONG length;
    ULONG taken;
    UCHAR bytes[1];
} QV_CHUNK;

typedef struct {
    USHORT maxPacket;
    UCHAR address;
    UCHAR attributes;
} QV_ENDPOINT;

typedef struct {
    KSPIN_LOCK lock;
    LIST_ENTRY reads;  /* pending IRP_MJ_READ, oldest first */
    LIST_ENTRY waits;  /* pending IOCTL_WAIT_ON_DEVICE_EVENT */
    LIST_ENTRY chunks; /* bulk-in transfers not yet read */
    LIST_ENTRY events; /* interrupt transfers nobody waited for yet */
    ULONG buffered;
    ULONG eventCount;
    BOOLEAN broken;  /* the camera's connection is gone */
    KEVENT drained;  /* signalled when readers took bytes */
    KMUTEX sendLock; /* one message at a time on the socket */
    QV_SOCKET socket;
    HANDLE receiver;
    UCHAR interfaceNumber;
    ULONG endpointCount;
    QV_ENDPOINT endpoints[QV_MAX_ENDPOINTS];
} QV_DEVICE;

/* Connection.c */
NTSTATUS qvConnect(QV_DEVICE* device, PUNICODE_STRING registryPath);
NTSTATUS qvSendMessage(QV_DEVICE* device, UCHAR type, const void* payload, ULONG length);
VOID NTAPI qvReceive(PVOID context);

/* Requests.c */
NTSTATUS qvQueue(QV_DEVICE* device, PLIST_ENTRY queue, PIRP irp);
/* Moves the bytes and events that wait to the requests that wait; completes them. */
VOID qvDeliver(QV_DEVICE* device);
/* Completes with STATUS_CANCELLED the requests of queue (of file, or all when NULL). */
VOID qvCancelQueue(QV_DEVICE* device, PLIST_ENTRY queue, PFILE_OBJECT file);
/* Fails every pending request: the camera has gone. */
VOID qvBreak(QV_DEVICE* device);
/* Frees the transfers nobody read; the receiver has ended. */
VOID qvFreeBuffers(QV_DEVICE* device);
