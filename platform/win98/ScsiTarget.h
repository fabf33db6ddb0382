// A SCSI logical unit as the storage driver stand-in reaches it: one command
// descriptor block in, data through the given buffer, a SCSI status out.
#pragma once

#include "platform/win98/types.h"

namespace win98 {

struct ScsiOutcome {
    UCHAR scsiStatus;   // SCSISTAT_GOOD or SCSISTAT_CHECK_CONDITION
    ULONG transferred;  // bytes moved
};

class ScsiTarget {
public:
    virtual ~ScsiTarget() = default;
    // cdb holds 12 bytes; data holds length bytes; toHost is the direction.
    virtual ScsiOutcome execute(const UCHAR* cdb, UCHAR* data, ULONG length, bool toHost) = 0;
};

}  // namespace win98
