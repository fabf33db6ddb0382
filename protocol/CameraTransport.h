// The byte pipe to a camera that the framed link talks to. Failures are
// thrown as _PTPCommErrors values; the slot order is fixed.
#pragma once

#include "platform/win32/types.h"
#include "protocol/WideString.h"

class CameraTransport {
public:
    virtual ~CameraTransport() = default;
    virtual void open(const WideString& portName) = 0;
    virtual void close() = 0;
    // Nonzero on success.
    virtual BOOL write(const void* bytes, DWORD count) = 0;
    // Up to maximum bytes, possibly fewer or none; nonzero on success.
    virtual BOOL read(void* destination, DWORD maximum, DWORD& received) = 0;
    // Blocks until the camera signals its interrupt pipe; nonzero on success.
    virtual BOOL waitForEvent(void* destination, DWORD size) = 0;
    virtual DWORD maxPacketSize() = 0;
    // Like read, but gives up after idleMilliseconds without a byte: then it
    // succeeds with nothing received. A transport that cannot bound a read
    // more tightly reads as read does.
    virtual BOOL readWithin(void* destination, DWORD maximum, DWORD& received,
                            DWORD /*idleMilliseconds*/) {
        return read(destination, maximum, received);
    }
    // Asks the camera to give up the bulk-in data it still has for this
    // transport, so that what it sends next is the answer to the next
    // command. Harmless when nothing is in flight.
    virtual void cancelReads() {}
};
