/*
 * Owns the process-wide map from handle values to kernel objects. Lookups share the lock, while
 * inserting and removing take it exclusively. Closing a handle drops just the table's reference,
 * so the object lives on while others hold it.
 */
#include "platform/win32/HandleTable.h"

#include <mutex>

#include "platform/win32/errors.h"

namespace win32 {

HandleTable& HandleTable::instance() {
    static HandleTable table;
    return table;
}

HANDLE HandleTable::insert(std::shared_ptr<KernelObject> object) {
    std::unique_lock<std::shared_mutex> guard(mutex_);
    // Values run 4, 8, 12 and so on, which leaves the null handle free to mean failure.
    const std::uintptr_t value = next_;
    next_ += 4;
    objects_.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> HandleTable::lookup(HANDLE handle) const {
    std::shared_lock<std::shared_mutex> guard(mutex_);
    const auto found = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    // The pointer is copied under the lock, so a concurrent close cannot destroy the object the
    // caller receives.
    return found == objects_.end() ? nullptr : found->second;
}

bool HandleTable::remove(HANDLE handle) {
    std::shared_ptr<KernelObject> object;  // released outside the lock
    std::unique_lock<std::shared_mutex> guard(mutex_);
    const auto found = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == objects_.end()) {
        return false;
    }
    object = std::move(found->second);
    objects_.erase(found);
    // Dropping the last reference runs the object's destructor, which must not hold up or re-enter
    // the locked table.
    guard.unlock();
    return true;
}

long HandleTable::openCount() const {
    std::shared_lock<std::shared_mutex> guard(mutex_);
    return static_cast<long>(objects_.size());
}

}  // namespace win32

BOOL CloseHandle(HANDLE handle) {
    if (!win32::HandleTable::instance().remove(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
