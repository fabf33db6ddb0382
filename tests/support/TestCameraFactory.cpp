// The camera factory of the driver module's test build.
#include "front/CameraFactory.h"
#include "tests/front/TestCamera.h"

AbstractCamera* createCamera() {
    return testcamera::make();
}
