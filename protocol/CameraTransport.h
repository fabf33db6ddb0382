// The byte pipe to a camera that the framed link talks to. The slot order is
// fixed.
//
// Contract of every slot:
// - Callers: one FrameLink owns one transport and calls it only while its
//   operation holds the camera lock (CameraLock), so no two slots of one
//   transport run at the same time, except the destructor, which runs when
//   no call is in flight. Nothing in the driver calls waitForEvent today.
// - Failures are thrown as _PTPCommErrors values; a slot that returns has
//   succeeded, and its BOOL is then always TRUE. Out-values are set to 0
//   first and hold what was moved before a failure.
// - Blocking: bounded by the device's transfer timeout (3 s without a byte,
//   the USB still-image driver's) unless a slot says otherwise.
#pragma once

#include "platform/win32/types.h"
#include "protocol/WideString.h"

class CameraTransport {
public:
    // Releases the device handles (close()).
    virtual ~CameraTransport() = default;
    // Once, before any other slot: opens the device handles for portName
    // and learns the bulk packet size. Throws PTP_COMM_OPEN_FAILED for a
    // name the locale cannot express, an empty name, or a device that
    // cannot be opened. Does not block beyond the open itself.
    virtual void open(const WideString& portName) = 0;
    // Cancels what is in flight on the data pipes and closes the handles;
    // never throws, and a second call does nothing.
    virtual void close() = 0;
    // Writes all count bytes as one bulk-out transfer. Throws
    // PTP_COMM_INVALID_HANDLE when the device is gone, PTP_COMM_IO_FAILED
    // for any other failure (also before open).
    virtual BOOL write(const void* bytes, DWORD count) = 0;
    // Up to maximum bytes of one bulk-in transfer, possibly fewer or none;
    // received holds what arrived. Throws as write does; a camera silent for
    // the transfer timeout is a failure (PTP_COMM_IO_FAILED).
    virtual BOOL read(void* destination, DWORD maximum, DWORD& received) = 0;
    // Blocks without a time limit until the camera signals its interrupt
    // pipe, and copies up to size bytes of it. Throws PTP_COMM_IO_FAILED
    // when the wait fails (a cancel, a device gone, before open).
    virtual BOOL waitForEvent(void* destination, DWORD size) = 0;
    // The bulk pipe's packet size from open (64 when the device did not
    // say); never blocks, never throws.
    virtual DWORD maxPacketSize() = 0;
    // Like read, but gives up after idleMilliseconds: then it succeeds with
    // what had arrived by then, nothing when the camera was quiet (no byte is
    // lost: what comes later is for the next read). A transport that cannot
    // bound a read more tightly reads as read does.
    virtual BOOL readWithin(void* destination, DWORD maximum, DWORD& received,
                            DWORD /*idleMilliseconds*/) {
        return read(destination, maximum, received);
    }
    // Asks the camera to give up the bulk-in data it still has for this
    // transport, so that what it sends next is the answer to the next
    // command. Harmless when nothing is in flight; never throws, never
    // blocks for long.
    virtual void cancelReads() {}
};
