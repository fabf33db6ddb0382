// The camera factory of the imaging test build of the driver module.
#include "front/CameraFactory.h"
#include "tests/imaging/PictureCamera.h"

AbstractCamera* createCamera() {
    return picturecamera::make();
}
