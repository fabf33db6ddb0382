/*
 * Turns each percentage into a WIA status message and acts on the callback's answer. As
 * reportProgress returns nothing, an exception carries the stop back to the code that reads from
 * the camera.
 */
#include "camera/TransferProgressSink.h"

#include "platform/trace/Trace.h"
#include "protocol/PtpCommErrors.h"

void TransferProgressSink::reportProgress(std::int32_t percent) {
    TRACE_SCOPE("TransferProgressSink", "reportProgress");
    if (transfer_ == nullptr || transfer_->pIWiaMiniDrvCallBack == nullptr) {
        return;
    }
    const HRESULT answer = transfer_->pIWiaMiniDrvCallBack->MiniDrvCallback(
        IT_MSG_STATUS, IT_STATUS_TRANSFER_FROM_DEVICE, percent, 0, 0, transfer_, 0);
    // S_FALSE is a success code, so FAILED alone would miss it.
    if (answer == S_FALSE || FAILED(answer)) {
        TRACE("the application stops the transfer at %d%% (0x%.8x)", percent,
              static_cast<unsigned>(answer));
        throw PTP_COMM_TRANSACTION_CANCELLED;
    }
}
