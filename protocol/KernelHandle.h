// Owns one kernel handle and closes it when dropped.
#pragma once

#include <utility>

#include "platform/trace/Trace.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/types.h"

// A move-only holder: a handle comes in through the explicit constructor or reset, and a move
// leaves null in the source so that two holders do not close the same one. The destructor and move
// assignment both close through reset, which keeps that rule in one place.
class KernelHandle {
public:
    KernelHandle() = default;
    explicit KernelHandle(HANDLE handle) : handle_(handle) {
        TRACE_SCOPE("KernelHandle", "KernelHandle");
    }
    ~KernelHandle() {
        TRACE_SCOPE("KernelHandle", "~KernelHandle");
        reset();
    }
    KernelHandle(const KernelHandle&) = delete;
    KernelHandle& operator=(const KernelHandle&) = delete;
    KernelHandle(KernelHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {
        TRACE_SCOPE("KernelHandle", "KernelHandle");
    }
    KernelHandle& operator=(KernelHandle&& other) noexcept {
        TRACE_SCOPE("KernelHandle", "operator=");
        if (this != &other) {
            reset(std::exchange(other.handle_, nullptr));
        }
        return *this;
    }

    // CreateFileA reports failure as INVALID_HANDLE_VALUE; both it and null
    // mean no handle.
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    void reset(HANDLE handle = nullptr) {
        TRACE_SCOPE("KernelHandle", "reset");
        // Null and INVALID_HANDLE_VALUE pass without a close. The new handle must differ from the
        // one held, which is closed before the new value is stored.
        if (valid()) {
            CloseHandle(handle_);
        }
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};
