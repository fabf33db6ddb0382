// The camera factory: a new camera device, or nullptr when memory runs out.
// The module links exactly one implementation.
#pragma once

#include "front/AbstractCamera.h"

AbstractCamera* createCamera();
