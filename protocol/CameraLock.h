// Holds one camera's named mutex for the length of an operation: every
// thread of every process that talks to the camera holds it first.
#pragma once

#include "platform/win32/types.h"
#include "protocol/WideString.h"

class CameraLock {
public:
    // An empty port name locks nothing. Throws 0x2002, without waiting, when
    // the camera has no record in the registry or its mutex cannot be had.
    explicit CameraLock(const WideString& portName);
    virtual ~CameraLock();
    CameraLock(const CameraLock&) = delete;
    CameraLock& operator=(const CameraLock&) = delete;

    // Whether the lock was taken over from a thread that ended holding it
    // (a process killed part way): what it left on the wire is unknown.
    bool tookOver() const { return tookOver_; }

private:
    HANDLE mutex_ = nullptr;
    bool tookOver_ = false;
};
