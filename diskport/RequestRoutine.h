// The request routine the driver inserts into its DCB's call-down chain.
#pragma once

#include "platform/win98/ios.h"

namespace qvdskpd {

void requestRoutine(IOP* iop);

}  // namespace qvdskpd
