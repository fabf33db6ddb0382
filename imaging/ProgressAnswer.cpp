#include "imaging/ProgressAnswer.h"

namespace imaging {

ProgressAnswer::ProgressAnswer(MINIDRV_TRANSFER_CONTEXT& transfer)
    : transfer_(transfer), fetch_(transfer) {
    if (transfer.pIWiaMiniDrvCallBack != nullptr) {
        fetch_.pIWiaMiniDrvCallBack = this;
    }
}

HRESULT ProgressAnswer::MiniDrvCallback(LONG reason, LONG status, LONG percent, LONG offset,
                                        LONG length, PMINIDRV_TRANSFER_CONTEXT /*transfer*/,
                                        LONG reserved) {
    const HRESULT answer = transfer_.pIWiaMiniDrvCallBack->MiniDrvCallback(
        reason, status, percent, offset, length, &transfer_, reserved);
    if (answer != S_OK && answer_ == S_OK) {
        answer_ = answer;
    }
    return answer;
}

}  // namespace imaging
