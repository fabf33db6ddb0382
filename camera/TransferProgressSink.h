// The progress of a picture coming from the camera, passed to the WIA
// application's transfer callback as a status message. An application that
// answers S_FALSE or a failure stops the transfer: reportProgress then
// throws PTP_COMM_TRANSACTION_CANCELLED, which ends the camera's read.
#pragma once

#include <cstdint>

#include "platform/wia/Wia.h"
#include "protocol/ProgressSink.h"

class TransferProgressSink : public ProgressSink {
public:
    // transfer may be null, or have no callback: then nothing is reported.
    explicit TransferProgressSink(MINIDRV_TRANSFER_CONTEXT* transfer) : transfer_(transfer) {}

    void reportProgress(std::int32_t percent) override;

private:
    MINIDRV_TRANSFER_CONTEXT* transfer_;
};
