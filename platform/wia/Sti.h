// The still-image driver interfaces: the driver's IStiUSD and the service's
// IStiDeviceControl, with their structures and constants.
#pragma once

#include "platform/wia/Unknown.h"
#include "platform/win32/files.h"
#include "platform/win32/types.h"

#ifndef _WIN32
using HKEY = struct HKEY__*;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
#endif

// Interface ids are compared as whole 16-byte values in QueryInterface, so one changed digit
// leaves both sides compiling but makes the request end in E_NOINTERFACE.
inline constexpr IID IID_IStiUSD = {
    0x0C9BB460, 0x51AC, 0x11D0, {0x90, 0xEA, 0x00, 0xAA, 0x00, 0x60, 0xF8, 0x6C}};
inline constexpr IID IID_IStiDeviceControl = {
    0x128A9860, 0x52DC, 0x11D0, {0x9E, 0xDF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

inline constexpr DWORD STI_VERSION_REAL = 0x00000002;
inline constexpr DWORD STI_USD_GENCAP_NATIVE_PUSHSUPPORT = 0x00000001;

// These are bits for StatusMask in STI_DEVICE_STATUS. The caller sets them to say which parts of
// the status it wants: 0x0001 asks for the online state, 0x0002 for the event state, and 0x0003
// for both.
inline constexpr DWORD STI_DEVSTATUS_ONLINE_STATE = 0x0001;
inline constexpr DWORD STI_DEVSTATUS_EVENTS_STATE = 0x0002;
inline constexpr DWORD STI_ONLINESTATE_OPERATIONAL = 0x00000001;
// Bits of dwEventHandlingState, which can be combined: a polled device with an event waiting
// reports 0x1 | 0x2 | 0x4 = 0x7.
inline constexpr DWORD STI_EVENTHANDLING_ENABLED = 0x00000001;
inline constexpr DWORD STI_EVENTHANDLING_POLLING = 0x00000002;
inline constexpr DWORD STI_EVENTHANDLING_PENDING = 0x00000004;

inline constexpr size_t STI_MAX_INTERNAL_NAME_LENGTH = 128;
// Sets the length of the array in STINOTIFY, and so the size asserted below it. Changing it breaks
// the layout shared with the other side of the interface.
inline constexpr size_t MAX_NOTIFICATION_DATA = 64;

struct STI_USD_CAPS {
    DWORD dwVersion;
    DWORD dwGenericCaps;
};
using PSTI_USD_CAPS = STI_USD_CAPS*;

// Six DWORDs, 24 bytes without padding. The structure carries data both ways: StatusMask is the
// caller's request, and the state fields are the driver's answer to it.
struct STI_DEVICE_STATUS {
    DWORD dwSize;
    DWORD StatusMask;
    DWORD dwOnlineState;
    DWORD dwHardwareStatusCode;
    DWORD dwEventHandlingState;
    DWORD dwPollingInterval;
};
using PSTI_DEVICE_STATUS = STI_DEVICE_STATUS*;

struct STI_ERROR_INFOW {
    DWORD dwSize;
    DWORD dwGenericError;
    DWORD dwVendorError;
    WCHAR szExtendedErrorText[255];
};
// Three DWORDs take 12 bytes and 255 two-byte characters take 510. The sum, 522, is padded to 524
// because the DWORDs need four-byte alignment. With a four-byte character type the text alone
// would take 1020 bytes, so this check also guards the width of WCHAR.
static_assert(sizeof(STI_ERROR_INFOW) == 524);
using STI_ERROR_INFO = STI_ERROR_INFOW;

// The error record is embedded by value, not pointed to, so the size is 16 + 524 = 540 bytes and a
// change to STI_ERROR_INFOW moves this layout too.
struct STI_DIAG {
    DWORD dwSize;
    DWORD dwBasicDiagCode;
    DWORD dwVendorDiagCode;
    DWORD dwStatusMask;
    STI_ERROR_INFOW sErrorInfo;
};
using LPSTI_DIAG = STI_DIAG*;

struct STINOTIFY {
    DWORD dwSize;
    GUID guidNotificationCode;
    BYTE abNotificationData[MAX_NOTIFICATION_DATA];
};
// 4 bytes of size, 16 of GUID and 64 of data. GUID aligns to four bytes, so no gap appears after
// dwSize.
static_assert(sizeof(STINOTIFY) == 84);
using LPSTINOTIFY = STINOTIFY*;

using STI_RAW_CONTROL_CODE = DWORD;
using USD_CONTROL_CODE = DWORD;

// The helper object that a driver is handed in IStiUSD::Initialize for reaching its port. The
// three IUnknown slots come first, so Initialize is slot 3 and WriteToErrorLog slot 13. Inserting
// or moving a method would make already built callers jump to the wrong function.
struct IStiDeviceControl : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Initialize(DWORD dwDeviceType, DWORD dwMode,
                                                 LPCWSTR pwszPortName, DWORD dwFlags) = 0;
    // Reads take the count by pointer because it works both ways: it holds the room in the buffer
    // on entry and the bytes read on return. Writes take it by value.
    virtual HRESULT STDMETHODCALLTYPE RawReadData(LPVOID lpBuffer, LPDWORD lpdwNumberOfBytes,
                                                  LPOVERLAPPED lpOverlapped) = 0;
    virtual HRESULT STDMETHODCALLTYPE RawWriteData(LPVOID lpBuffer, DWORD nNumberOfBytes,
                                                   LPOVERLAPPED lpOverlapped) = 0;
    virtual HRESULT STDMETHODCALLTYPE RawReadCommand(LPVOID lpBuffer, LPDWORD lpdwNumberOfBytes,
                                                     LPOVERLAPPED lpOverlapped) = 0;
    virtual HRESULT STDMETHODCALLTYPE RawWriteCommand(LPVOID lpBuffer, DWORD nNumberOfBytes,
                                                      LPOVERLAPPED lpOverlapped) = 0;
    virtual HRESULT STDMETHODCALLTYPE RawDeviceControl(USD_CONTROL_CODE EscapeFunction,
                                                       LPVOID lpInData, DWORD cbInDataSize,
                                                       LPVOID pOutData, DWORD dwOutDataSize,
                                                       LPDWORD pdwActualData) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLastError(LPDWORD lpdwLastError) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMyDevicePortName(LPWSTR lpszDevicePath,
                                                          DWORD cwDevicePathSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMyDeviceHandle(HANDLE* lph) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMyDeviceOpenMode(LPDWORD pdwOpenMode) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteToErrorLog(DWORD dwMessageType, LPCWSTR pszMessage,
                                                      DWORD dwErrorCode) = 0;

protected:
    // Protected and not virtual: deleting through an interface pointer does not compile, and no
    // destructor entry is added to the function table, which would shift the slots of derived
    // interfaces.
    ~IStiDeviceControl() = default;
};
using PSTIDEVICECONTROL = IStiDeviceControl*;

// What the driver implements. Initialize must come before the other calls, since it brings the
// helper object that they work through. The four raw transfer methods have the same parameters as
// those of IStiDeviceControl, and Escape matches RawDeviceControl, so a driver can forward them
// unchanged.
struct IStiUSD : IUnknown {
    // A driver that keeps pHelDcb after this call must AddRef it and Release it when done, by the
    // usual COM rule for input pointers.
    virtual HRESULT STDMETHODCALLTYPE Initialize(PSTIDEVICECONTROL pHelDcb, DWORD dwStiVersion,
                                                 HKEY hParametersKey) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCapabilities(PSTI_USD_CAPS pDevCaps) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStatus(PSTI_DEVICE_STATUS pDevStatus) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeviceReset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Diagnostic(LPSTI_DIAG pBuffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE Escape(STI_RAW_CONTROL_CODE EscapeFunction, LPVOID lpInData,
                                             DWORD cbInDataSize, LPVOID pOutData,
                                             DWORD dwOutDataSize, LPDWORD pdwActualData) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLastError(LPDWORD pdwLastDeviceError) = 0;
    // Takes the device for the caller. Each successful lock needs an UnLockDevice, also on error
    // paths, or other users of the device stay shut out.
    virtual HRESULT STDMETHODCALLTYPE LockDevice() = 0;
    virtual HRESULT STDMETHODCALLTYPE UnLockDevice() = 0;
    virtual HRESULT STDMETHODCALLTYPE RawReadData(LPVOID lpBuffer, LPDWORD lpdwNumberOfBytes,
                                                  LPOVERLAPPED lpOverlapped) = 0;
    virtual HRESULT STDMETHODCALLTYPE RawWriteData(LPVOID lpBuffer, DWORD nNumberOfBytes,
                                                   LPOVERLAPPED lpOverlapped) = 0;
    virtual HRESULT STDMETHODCALLTYPE RawReadCommand(LPVOID lpBuffer, LPDWORD lpdwNumberOfBytes,
                                                     LPOVERLAPPED lpOverlapped) = 0;
    virtual HRESULT STDMETHODCALLTYPE RawWriteCommand(LPVOID lpBuffer, DWORD nNumberOfBytes,
                                                      LPOVERLAPPED lpOverlapped) = 0;
    // The driver signals this event when something happens on the device. The event itself says
    // nothing about the cause, so the caller then asks GetNotificationData for it.
    virtual HRESULT STDMETHODCALLTYPE SetNotificationHandle(HANDLE hEvent) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNotificationData(LPSTINOTIFY lpNotify) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLastErrorInfo(STI_ERROR_INFO* pLastErrorInfo) = 0;

protected:
    ~IStiUSD() = default;
};
