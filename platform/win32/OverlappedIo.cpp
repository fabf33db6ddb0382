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

DWORD IoCall::run(FileObject& device, IoRequest& request, DWORD& moved) const {
    switch (kind) {
        case Kind::Read:
            return device.read(output, outputSize, moved, request);
        case Kind::Write:
            return device.write(input, inputSize, moved, request);
        case Kind::Control:
            break;
    }
    return device.ioControl(code, input, inputSize, output, outputSize, moved, request);
}

void PendingIoList::add(const std::shared_ptr<PendingIo>& operation) {
    qvthreads::MutexLock guard(mutex_);
    operations_.push_back(operation);
}

void PendingIoList::complete(const std::shared_ptr<PendingIo>& operation) {
    {
        qvthreads::MutexLock guard(mutex_);
        operations_.remove(operation);
        storeResult(operation->overlapped, statusFromError(operation->status), operation->moved);
    }
    completed_.notify_all();
    if (operation->event != nullptr) {
        operation->event->set();
    }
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

BOOL runIo(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD count, const IoCall& call) {
    if (count != nullptr) {
        *count = 0;
    }
    HandleTable& table = HandleTable::instance();
    auto device = table.lookupAs<FileObject>(handle);
    if (device == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The event is looked up once, for the whole call; one that names no
    // event fails the call before it begins, as the kernel refuses it.
    std::shared_ptr<Event> event;
    if (overlapped != nullptr && overlapped->hEvent != nullptr) {
        event = table.lookupAs<Event>(overlapped->hEvent);
        if (event == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    if (overlapped == nullptr || !device->overlapped()) {
        IoRequest request(true);
        DWORD moved = 0;
        const DWORD status = call.run(*device, request, moved);
        if (overlapped != nullptr) {
            storeResult(overlapped, statusFromError(status), moved);
            if (event != nullptr) {
                event->set();
            }
        }
        return report(status, moved, count);
    }

    storeResult(overlapped, STATUS_PENDING, 0);
    {
        // What needs no wait is done at once, as a device completes a request
        // it can satisfy at once. The attempt never waits, so there is nothing
        // for a cancel to find yet. Its event ends set, as a reset when the
        // call began and a set at its end would leave it.
        IoRequest attempt(false);
        DWORD moved = 0;
        const DWORD status = call.run(*device, attempt, moved);
        if (status != ERROR_IO_PENDING) {
            storeResult(overlapped, statusFromError(status), moved);
            if (event != nullptr) {
                event->set();
            }
            return report(status, moved, count);
        }
    }
    if (event != nullptr) {
        event->reset();
    }
    // The device reference moves into the operation: one per operation, so
    // that a close of the handle shows (and cancels it).
    auto pending =
        std::make_shared<PendingIo>(overlapped, std::move(event), std::move(device), call);
    // Listed before the worker begins it, so CancelIoEx finds it from now on.
    pending->device->pendingIo().add(pending);
    runOnIoWorker([pending]() {
        pending->status =
            pending->request.cancelled()
                ? ERROR_OPERATION_ABORTED
                : pending->call.run(*pending->device, pending->request, pending->moved);
        return std::function<void()>([pending] { pending->device->pendingIo().complete(pending); });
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
