// The application's callback as the camera sees it while a picture is
// fetched: each progress message goes on to the application with the
// application's own transfer context, and the first answer other than S_OK
// is kept, so that a transfer the application stopped there returns what it
// answered rather than the camera's word for a cancel.
#pragma once

#include "platform/wia/Wia.h"

namespace imaging {

class ProgressAnswer final : public IWiaMiniDrvCallBack {
public:
    explicit ProgressAnswer(MINIDRV_TRANSFER_CONTEXT& transfer);
    virtual ~ProgressAnswer() = default;
    ProgressAnswer(const ProgressAnswer&) = delete;
    ProgressAnswer& operator=(const ProgressAnswer&) = delete;

    // The transfer to hand to the fetch: a copy of the application's with
    // this object as its callback (no callback when it had none).
    MINIDRV_TRANSFER_CONTEXT* fetchContext() { return &fetch_; }
    // The first answer other than S_OK, or S_OK.
    HRESULT answer() const { return answer_; }

    // A stack object that nobody else holds: no interfaces, no counting.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE MiniDrvCallback(LONG reason, LONG status, LONG percent, LONG offset,
                                              LONG length, PMINIDRV_TRANSFER_CONTEXT transfer,
                                              LONG reserved) override;

private:
    MINIDRV_TRANSFER_CONTEXT& transfer_;
    MINIDRV_TRANSFER_CONTEXT fetch_;
    HRESULT answer_ = S_OK;
};

}  // namespace imaging
