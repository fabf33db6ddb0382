// The asynchronous event routine named in the registration packet.
#pragma once

#include "platform/win98/ios.h"

namespace qvdskpd {

void asyncEventRoutine(AEP* aep);

// The port name field: "QVI_MSPT " and NUL bytes.
extern char g_portName[12];

// The I/O Supervisor's service routine, from the linkage block.
ULONG ilbServiceRoutine();

}  // namespace qvdskpd
