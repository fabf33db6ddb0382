// The module's state: its instance handle and the count of factory
// references, server locks and live device objects that keeps it loaded.
#pragma once

#include "front/DriverClass.h"
#include "platform/wia/Unknown.h"

namespace module {

HINSTANCE instance();
LONG addRef();
LONG release();
LONG count();

}  // namespace module
