/*
 * Keeps a separate last error for each thread, initially ERROR_SUCCESS.
 */
#include "platform/win32/errors.h"

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

DWORD GetLastError() {
    return lastError;
}

void SetLastError(DWORD error) {
    lastError = error;
}
