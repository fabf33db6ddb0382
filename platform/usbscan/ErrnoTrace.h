// The cause behind a system error code: where the stand-in turns a failed
// system call's errno into the code a caller sees, the Debug trace keeps the
// call and the errno, which the code alone would lose (a refused connect and a
// missing socket both read as ERROR_FILE_NOT_FOUND).
#pragma once

#include "platform/win32/types.h"

namespace usbscan {

// Traces "usbscan: <call> failed: <strerror> (errno N) -> error R" and
// returns result. Leaves errno as it was.
DWORD fromErrno(const char* call, int error, DWORD result);

}  // namespace usbscan
