// The process's handle table: maps HANDLE values to kernel objects.
#pragma once

#ifdef _WIN32
// Windows itself provides all of this.
#include "platform/windows/Win32.h"
#else
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "platform/win32/KernelObject.h"

namespace win32 {

class HandleTable {
public:
    static HandleTable& instance();

    HANDLE insert(std::shared_ptr<KernelObject> object);
    // The object behind handle, or nullptr for a handle that is not open.
    std::shared_ptr<KernelObject> lookup(HANDLE handle) const;
    // The object behind handle when it is a T (by its kind tag), else nullptr.
    template <class T>
    std::shared_ptr<T> lookupAs(HANDLE handle) const {
        std::shared_ptr<KernelObject> object = lookup(handle);
        if (object == nullptr || !object->is(T::kKind)) {
            return nullptr;
        }
        return std::static_pointer_cast<T>(std::move(object));
    }
    // Drops the handle's reference; false for a handle that is not open.
    bool remove(HANDLE handle);
    // Handles open now, for leak checks of whole sessions.
    long openCount() const;

private:
    HandleTable() = default;

    mutable std::shared_mutex mutex_;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject> > objects_;
    // Handle values are multiples of four and never reused, so a stale handle
    // can never reach a newer object.
    std::uintptr_t next_ = 4;
};

}  // namespace win32

BOOL CloseHandle(HANDLE handle);

#endif  // _WIN32
