#include "platform/usbscan/ErrnoTrace.h"

#include <cerrno>
#include <cstring>

#include "platform/trace/Trace.h"

namespace usbscan {

DWORD fromErrno(const char* call, int error, DWORD result) {
#if defined(QV_TRACING)
    const int saved = errno;
    char text[128];
    // The GNU strerror_r: the text may or may not land in our buffer.
    const char* reason = ::strerror_r(error, text, sizeof text);
    TRACE("usbscan: %s failed: %s (errno %d) -> error %lu", call, reason, error,
          static_cast<unsigned long>(result));
    errno = saved;
#else
    static_cast<void>(call);
    static_cast<void>(error);
#endif
    return result;
}

}  // namespace usbscan
