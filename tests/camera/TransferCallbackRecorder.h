// The WIA application's transfer callback, recording the status messages the
// driver sends while a picture comes from the camera.
#pragma once

#include <mutex>
#include <vector>

#include "platform/wia/Wia.h"

namespace cameratest {

struct StatusMessage {
    LONG reason;
    LONG status;
    LONG percent;
    LONG offset;
    LONG length;
    PMINIDRV_TRANSFER_CONTEXT transfer;
    LONG reserved;
};

class TransferCallbackRecorder final : public IWiaMiniDrvCallBack {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Answers `answer` (S_OK unless set: S_FALSE or a failure cancels).
    HRESULT STDMETHODCALLTYPE MiniDrvCallback(LONG reason, LONG status, LONG percent, LONG offset,
                                              LONG length, PMINIDRV_TRANSFER_CONTEXT transfer,
                                              LONG reserved) override {
        std::lock_guard<std::mutex> guard(mutex_);
        messages_.push_back({reason, status, percent, offset, length, transfer, reserved});
        return answer;
    }

    HRESULT answer = S_OK;

    std::vector<StatusMessage> messages() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return messages_;
    }
    std::vector<LONG> percents() const {
        std::vector<LONG> result;
        for (const StatusMessage& m : messages()) {
            result.push_back(m.percent);
        }
        return result;
    }

private:
    mutable std::mutex mutex_;
    std::vector<StatusMessage> messages_;
};

}  // namespace cameratest
