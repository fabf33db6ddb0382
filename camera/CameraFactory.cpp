// The driver module's camera factory: every device object's camera is a
// PtpCamera on the framed protocol.
#include "front/CameraFactory.h"

#include <new>

#include "camera/PtpCamera.h"
#include "platform/trace/Trace.h"

AbstractCamera* createCamera() {
    TRACE_SCOPE("CameraFactory", "createCamera");
    return new (std::nothrow) PtpCamera();
}
