#include "protocol/CameraLock.h"

#include <string>

#include "platform/trace/Trace.h"
#include "platform/win32/windows.h"
#include "protocol/CameraHandleRegistry.h"
#include "protocol/PtpCommErrors.h"

HANDLE CameraLock::openMutex(const WideString& portName) {
    bool tableFound = false;
    const std::string name =
        CameraHandleRegistry::findMutexName(CameraHandleRegistry::narrowName(portName), tableFound);
    if (name.empty()) {
        TRACE(tableFound ? "camera not registered" : "no camera table");
        throw PTP_COMM_GENERAL_ERROR;
    }
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, TRUE, name.c_str());
    if (mutex == nullptr) {
        mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    }
    if (mutex == nullptr) {
        // Talking to the camera unlocked could interleave with another
        // process's exchange: refuse instead.
        TRACE("cannot open or create %s, error %u", name.c_str(),
              static_cast<unsigned>(GetLastError()));
        throw PTP_COMM_GENERAL_ERROR;
    }
    return mutex;
}

KernelHandle CameraLock::keepAlive(const WideString& portName) {
    TRACE_SCOPE("CameraLock", "keepAlive");
    if (portName.isEmpty()) {
        return KernelHandle();
    }
    try {
        return KernelHandle(openMutex(portName));
    } catch (_PTPCommErrors) {
        return KernelHandle();  // each lock still opens its own
    }
}

CameraLock::CameraLock(const WideString& portName) {
    TRACE_SCOPE("CameraLock", "CameraLock");
    if (portName.isEmpty()) {
        return;
    }
    HANDLE mutex = openMutex(portName);
    const DWORD result = WaitForSingleObject(mutex, INFINITE);
    if (result == WAIT_FAILED) {
        CloseHandle(mutex);
        throw PTP_COMM_GENERAL_ERROR;
    }
    if (result == WAIT_ABANDONED) {
        TRACE("lock of a thread that ended taken over");
        tookOver_ = true;
    }
    mutex_ = mutex;
}

CameraLock::~CameraLock() {
    TRACE_SCOPE("CameraLock", "~CameraLock");
    if (mutex_ != nullptr) {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }
}
