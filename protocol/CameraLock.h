// Holds one camera's named mutex for the length of an operation: every
// thread of every process that talks to the camera holds it first.
#pragma once

#include "platform/win32/types.h"
#include "protocol/KernelHandle.h"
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

    // A handle on the camera's mutex, not holding it: while one is open
    // anywhere the mutex lives on, so a holder's death is told to the next
    // one (a mutex whose last handle goes is forgotten, death and all). No
    // handle when the camera has no record or the mutex cannot be had;
    // never throws.
    static KernelHandle keepAlive(const WideString& portName);

private:
    // The camera's mutex, opened or created; throws 0x2002.
    static HANDLE openMutex(const WideString& portName);

    HANDLE mutex_ = nullptr;
    bool tookOver_ = false;
};
