#include "platform/win32/OverlappedIo.h"

#include <algorithm>
#include <atomic>

#include "platform/win32/Event.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/IoWorkers.h"
#include "platform/win32/errors.h"

namespace win32 {
namespace {

constexpr ULONG_PTR kStatusSuccess = 0;
constexpr ULONG_PTR kStatusCancelled = 0xC0000120;
constexpr ULONG_PTR kWin32Facility = 0xC0070000;

// Internal is read while another thread completes the operation.
ULONG_PTR loadStatus(const OVERLAPPED* overlapped) {
    return std::atomic_ref<ULONG_PTR>(const_cast<ULONG_PTR&>(overlapped->Internal))
        .load(std::memory_order_acquire);
}

void storeResult(OVERLAPPED* overlapped, ULONG_PTR status, DWORD moved) {
    std::atomic_ref<ULONG_PTR>(overlapped->InternalHigh).store(moved, std::memory_order_relaxed);
    std::atomic_ref<ULONG_PTR>(overlapped->Internal).store(status, std::memory_order_release);
}

void signal(HANDLE event) {
    if (event != nullptr) {
        SetEvent(event);
    }
}

BOOL report(DWORD status, DWORD moved, LPDWORD count) {
    if (count != nullptr) {
        *count = moved;
    }
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

ULONG_PTR statusFromError(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS:
            return kStatusSuccess;
        case ERROR_OPERATION_ABORTED:
            return kStatusCancelled;
        default:
            return kWin32Facility | (error & 0xFFFF);
    }
}

DWORD errorFromStatus(ULONG_PTR status) {
    if (status == kStatusSuccess) {
        return ERROR_SUCCESS;
    }
    if (status == kStatusCancelled) {
        return ERROR_OPERATION_ABORTED;
    }
    if ((status & 0xFFFF0000) == kWin32Facility) {
        return static_cast<DWORD>(status & 0xFFFF);
    }
    return ERROR_GEN_FAILURE;
}

void PendingIoList::add(const std::shared_ptr<PendingIo>& operation) {
    qvthreads::MutexLock guard(mutex_);
    operations_.push_back(operation);
}

void PendingIoList::complete(const std::shared_ptr<PendingIo>& operation, DWORD status,
                             DWORD moved) {
    {
        qvthreads::MutexLock guard(mutex_);
        operations_.remove(operation);
        storeResult(operation->overlapped, statusFromError(status), moved);
    }
    completed_.notify_all();
    signal(operation->event);
}

bool PendingIoList::cancel(const OVERLAPPED* overlapped) {
    qvthreads::MutexLock guard(mutex_);
    bool found = false;
    for (const auto& operation : operations_) {
        if (overlapped == nullptr || operation->overlapped == overlapped) {
            operation->request.cancel();
            found = true;
        }
    }
    return found;
}

void PendingIoList::cancelThisThreads() {
    qvthreads::MutexLock guard(mutex_);
    for (const auto& operation : operations_) {
        if (operation->issuer == std::this_thread::get_id()) {
            operation->request.cancel();
        }
    }
}

void PendingIoList::waitFor(const OVERLAPPED* overlapped) {
    qvthreads::MutexLock guard(mutex_);
    completed_.wait(guard, [overlapped] { return loadStatus(overlapped) != STATUS_PENDING; });
}

BOOL runIo(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD count, const IoOperation& operation) {
    if (count != nullptr) {
        *count = 0;
    }
    auto device = HandleTable::instance().lookupAs<FileObject>(handle);
    if (device == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (overlapped == nullptr || !device->overlapped()) {
        IoRequest request(true);
        DWORD moved = 0;
        const DWORD status = operation(*device, request, moved);
        if (overlapped != nullptr) {
            storeResult(overlapped, statusFromError(status), moved);
            signal(overlapped->hEvent);
        }
        return report(status, moved, count);
    }

    const HANDLE event = overlapped->hEvent;
    if (event != nullptr) {
        ResetEvent(event);
    }
    storeResult(overlapped, STATUS_PENDING, 0);
    // Listed before it begins, so CancelIoEx finds it from the start.
    auto pending = std::make_shared<PendingIo>(overlapped, event);
    device->pendingIo().add(pending);
    {
        // What needs no wait is done at once, as a device completes a request
        // it can satisfy at once.
        IoRequest attempt(false);
        DWORD moved = 0;
        const DWORD status = operation(*device, attempt, moved);
        if (status != ERROR_IO_PENDING) {
            device->pendingIo().complete(pending, status, moved);
            return report(status, moved, count);
        }
    }
    // One reference to the device at a time, so that a close of the handle
    // shows (and cancels the operation).
    runOnIoWorker([device = std::move(device), pending, operation]() mutable {
        DWORD moved = 0;
        const DWORD status = pending->request.cancelled()
                                 ? ERROR_OPERATION_ABORTED
                                 : operation(*device, pending->request, moved);
        return std::function<void()>([device = std::move(device), pending, status, moved] {
            device->pendingIo().complete(pending, status, moved);
        });
    });
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

}  // namespace win32

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred,
                         BOOL wait) {
    if (overlapped == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (win32::loadStatus(overlapped) == STATUS_PENDING) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        if (overlapped->hEvent != nullptr) {
            WaitForSingleObject(overlapped->hEvent, INFINITE);
        }
        if (win32::loadStatus(overlapped) == STATUS_PENDING) {
            // No event (Windows waits on the file then), or one another
            // operation shares: wait for this operation itself.
            const auto device = win32::HandleTable::instance().lookupAs<win32::FileObject>(file);
            if (device == nullptr) {
                SetLastError(ERROR_INVALID_HANDLE);
                return FALSE;
            }
            device->pendingIo().waitFor(overlapped);
        }
    }
    const DWORD moved = static_cast<DWORD>(overlapped->InternalHigh);
    return win32::report(win32::errorFromStatus(win32::loadStatus(overlapped)), moved,
                         bytesTransferred);
}

BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
    const auto device = win32::HandleTable::instance().lookupAs<win32::FileObject>(file);
    if (device == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!device->pendingIo().cancel(overlapped)) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

BOOL CancelIo(HANDLE file) {
    const auto device = win32::HandleTable::instance().lookupAs<win32::FileObject>(file);
    if (device == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    device->pendingIo().cancelThisThreads();
    return TRUE;
}
