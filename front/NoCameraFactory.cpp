// Until a camera device model is linked in, the factory makes no camera, and
// every camera operation of the device object answers as for a missing one.
#include "front/CameraFactory.h"

#include "platform/trace/Trace.h"

AbstractCamera* createCamera() {
    TRACE_SCOPE("CameraFactory", "createCamera");
    return nullptr;
}
