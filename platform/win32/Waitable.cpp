#include "platform/win32/Waitable.h"

#include "platform/win32/HandleTable.h"
#include "platform/win32/errors.h"

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    // The lookup's reference keeps the object alive while we wait, even if
    // another thread closes the handle meanwhile.
    const auto object = win32::HandleTable::instance().lookupAs<win32::Waitable>(handle);
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return object->wait(milliseconds);
}
