// A picture item's own properties (size, format, time stamp, thumbnail) and
// its item size. Not offered yet: the picture transfer that fills them in
// brings them.
#include "camera/PtpCamera.h"
#include "platform/trace/Trace.h"

HRESULT PtpCamera::initImageInformation(BYTE* /*context*/) {
    TRACE_SCOPE("PtpCamera", "initImageInformation");
    return E_NOTIMPL;
}

HRESULT PtpCamera::updateItemSize(BYTE* /*context*/) {
    TRACE_SCOPE("PtpCamera", "updateItemSize");
    return E_NOTIMPL;
}
