// How the outcome of a SCSI request becomes the I/O Supervisor's status.
#pragma once

#include "platform/win98/types.h"

namespace qvdskpd {

struct MappedStatus {
    USHORT iorStatus;
    UCHAR srbStatus;  // the SRB status to set, or 0 to leave it as it is
};

// A failed command: byte 2 of the sense buffer, taken whole, and the code the
// request completed with.
MappedStatus statusFromSense(UCHAR senseByte2, NTSTATUS code);

// A failed command whose sense buffer cannot hold byte 2 (none, or shorter
// than three bytes): there is no sense key to go by.
MappedStatus statusWithoutSense();

// An SRB answered at once with an error SRB status: the status says why.
MappedStatus statusOfImmediateAnswer(UCHAR srbStatus);

}  // namespace qvdskpd
