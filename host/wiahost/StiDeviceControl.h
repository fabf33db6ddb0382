// The still-image service's device control as the driver sees it: it tells
// the driver its device port name. Raw I/O through it is not offered.
#pragma once

#include <atomic>
#include <string>

#include "platform/wia/Sti.h"

namespace wiahost {

class StiDeviceControl final : public IStiDeviceControl {
public:
    // One reference, held by the caller.
    static StiDeviceControl* create(std::u16string portName);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE Initialize(DWORD dwDeviceType, DWORD dwMode, LPCWSTR pwszPortName,
                                         DWORD dwFlags) override;
    HRESULT STDMETHODCALLTYPE RawReadData(LPVOID, LPDWORD, LPOVERLAPPED) override;
    HRESULT STDMETHODCALLTYPE RawWriteData(LPVOID, DWORD, LPOVERLAPPED) override;
    HRESULT STDMETHODCALLTYPE RawReadCommand(LPVOID, LPDWORD, LPOVERLAPPED) override;
    HRESULT STDMETHODCALLTYPE RawWriteCommand(LPVOID, DWORD, LPOVERLAPPED) override;
    HRESULT STDMETHODCALLTYPE RawDeviceControl(USD_CONTROL_CODE, LPVOID, DWORD, LPVOID, DWORD,
                                               LPDWORD) override;
    HRESULT STDMETHODCALLTYPE GetLastError(LPDWORD lpdwLastError) override;
    // The name and its terminator must fit: otherwise nothing is written and
    // the result is HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER).
    HRESULT STDMETHODCALLTYPE GetMyDevicePortName(LPWSTR lpszDevicePath,
                                                  DWORD cwDevicePathSize) override;
    HRESULT STDMETHODCALLTYPE GetMyDeviceHandle(HANDLE* lph) override;
    HRESULT STDMETHODCALLTYPE GetMyDeviceOpenMode(LPDWORD pdwOpenMode) override;
    HRESULT STDMETHODCALLTYPE WriteToErrorLog(DWORD dwMessageType, LPCWSTR pszMessage,
                                              DWORD dwErrorCode) override;

    LONG references() const { return references_.load(); }

private:
    explicit StiDeviceControl(std::u16string portName) : portName_(std::move(portName)) {}
    virtual ~StiDeviceControl() = default;

    std::atomic<LONG> references_{1};
    const std::u16string portName_;
};

}  // namespace wiahost
