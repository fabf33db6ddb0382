#include "camera/TransferProgressSink.h"

#include "platform/trace/Trace.h"

void TransferProgressSink::reportProgress(std::int32_t percent) {
    TRACE_SCOPE("TransferProgressSink", "reportProgress");
    if (transfer_ == nullptr || transfer_->pIWiaMiniDrvCallBack == nullptr) {
        return;
    }
    transfer_->pIWiaMiniDrvCallBack->MiniDrvCallback(IT_MSG_STATUS, IT_STATUS_TRANSFER_FROM_DEVICE,
                                                     percent, 0, 0, transfer_, 0);
}
