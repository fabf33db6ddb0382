// The request routine the driver inserts into its DCB's call-down chain.
#pragma once

#include "platform/win98/ios.h"

namespace qvdskpd {

void requestRoutine(IOP* iop);

// The functions of requests without an SRB that are completed at once.
extern USHORT g_funcAnsweredAtOnce[2];

}  // namespace qvdskpd
