// Receives the percentage of a bulk transfer as it arrives. A sink stops the
// transfer by throwing a _PTPCommErrors value (an application's cancel is
// PTP_COMM_TRANSACTION_CANCELLED); the link then gives up the rest.
#pragma once

#include <cstdint>

class ProgressSink {
public:
    virtual void reportProgress(std::int32_t percent) = 0;
    virtual ~ProgressSink() = default;
};
