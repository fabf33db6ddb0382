#include "host/wiahost/StiDeviceControl.h"

#include <cstring>
#include <new>

#include "platform/wiaservc/Checks.h"

namespace wiahost {

StiDeviceControl* StiDeviceControl::create(std::u16string portName) {
    return new (std::nothrow) StiDeviceControl(std::move(portName));
}

HRESULT StiDeviceControl::QueryInterface(REFIID riid, void** ppvObject) {
    QV_REQUIRE_OUT(ppvObject);
    *ppvObject = nullptr;
    if (riid != IID_IUnknown && riid != IID_IStiDeviceControl) {
        return E_NOINTERFACE;
    }
    *ppvObject = static_cast<IStiDeviceControl*>(this);
    AddRef();
    return S_OK;
}

ULONG StiDeviceControl::AddRef() {
    return static_cast<ULONG>(++references_);
}

ULONG StiDeviceControl::Release() {
    const LONG left = --references_;
    if (left == 0) {
        delete this;
    }
    return static_cast<ULONG>(left);
}

HRESULT StiDeviceControl::Initialize(DWORD, DWORD, LPCWSTR, DWORD) {
    return S_OK;
}
HRESULT StiDeviceControl::RawReadData(LPVOID, LPDWORD, LPOVERLAPPED) {
    return E_NOTIMPL;
}
HRESULT StiDeviceControl::RawWriteData(LPVOID, DWORD, LPOVERLAPPED) {
    return E_NOTIMPL;
}
HRESULT StiDeviceControl::RawReadCommand(LPVOID, LPDWORD, LPOVERLAPPED) {
    return E_NOTIMPL;
}
HRESULT StiDeviceControl::RawWriteCommand(LPVOID, DWORD, LPOVERLAPPED) {
    return E_NOTIMPL;
}
HRESULT StiDeviceControl::RawDeviceControl(USD_CONTROL_CODE, LPVOID, DWORD, LPVOID, DWORD,
                                           LPDWORD) {
    return E_NOTIMPL;
}

HRESULT StiDeviceControl::GetLastError(LPDWORD lpdwLastError) {
    QV_REQUIRE_OUT(lpdwLastError);
    *lpdwLastError = 0;
    return S_OK;
}

HRESULT StiDeviceControl::GetMyDevicePortName(LPWSTR lpszDevicePath, DWORD cwDevicePathSize) {
    QV_REQUIRE_OUT(lpszDevicePath);
    if (portName_.size() + 1 > cwDevicePathSize) {
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(lpszDevicePath, portName_.c_str(), (portName_.size() + 1) * sizeof(WCHAR));
    return S_OK;
}

HRESULT StiDeviceControl::GetMyDeviceHandle(HANDLE* lph) {
    QV_REQUIRE_OUT(lph);
    *lph = INVALID_HANDLE_VALUE;
    return E_NOTIMPL;
}

HRESULT StiDeviceControl::GetMyDeviceOpenMode(LPDWORD pdwOpenMode) {
    QV_REQUIRE_OUT(pdwOpenMode);
    *pdwOpenMode = 0;
    return S_OK;
}

HRESULT StiDeviceControl::WriteToErrorLog(DWORD, LPCWSTR, DWORD) {
    return S_OK;
}

}  // namespace wiahost
