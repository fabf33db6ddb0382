// The camera factory of the driver module's test builds.
#include "front/CameraFactory.h"
#include "tests/support/TestCamera.h"

AbstractCamera* createCamera() {
    return testcamera::make();
}
